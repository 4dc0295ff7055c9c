// New-window requests (window.open, target="_blank", Ctrl or Shift-click,
// the context menu's "Open Link in New Window"), which the core answers, and
// the life of a secondary window that WebKit's "create" gets as its view:
// shown at the asked size and place once its page is ready. Every window's
// page title and window.close() go to the core, which sets the title bar
// and closes the window.

#include "gtk_window.h"

#include <uvo/linux/glib_callback.h>

#include "work_area.h"

#include <algorithm>
#include <string>
#include <utility>

namespace uvo::linux_backend {

// A popup's window stays unrealised until its page is ready: WebKitGTK
// works window.open's size out against the toplevel's current size once that
// exists, and then reports a size the page never asked for.
Result<std::unique_ptr<GtkWebWindow>> GtkWebWindow::create_popup(shell::WindowSpec spec, WebKitWebView* opener, shell::Events& events, DestroyHandler on_destroyed)
{
    auto made = build(std::move(spec), nullptr, opener, events, std::move(on_destroyed));
    if (!made)
        return made;
    auto& self = *made;
    auto* raw = self.get();
    self->m_signals.emplace_back(self->m_view, g_signal_connect(self->m_view, "ready-to-show", G_CALLBACK(glib_callback<&GtkWebWindow::on_ready_to_show>), raw));
    return made;
}

shell::NewWindowRequest GtkWebWindow::new_window_request(WebKitNavigationAction* action) const
{
    char const* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    return {
        .source = webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED
            ? shell::NewWindowSource::LinkClick
            : shell::NewWindowSource::Script,
        .user_gesture = webkit_navigation_action_is_user_gesture(action) != FALSE,
        .url_text = uri ? uri : "",
    };
}

GtkWidget* GtkWebWindow::on_new_window_request(shell::NewWindowRequest const& request)
{
    auto* made = static_cast<GtkWebWindow*>(m_events.on_new_window(*this, request));
    return made ? GTK_WIDGET(made->web_view()) : nullptr;
}

GtkWidget* GtkWebWindow::on_create(WebKitWebView*, WebKitNavigationAction* action)
{
    return on_new_window_request(new_window_request(action));
}

gboolean GtkWebWindow::on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult* hit)
{
    // "Open Link in New Window" goes where a target="_blank" click goes.
    char const* link = hit ? webkit_hit_test_result_get_link_uri(hit) : nullptr;
    GList* items = webkit_context_menu_get_items(menu);
    for (GList* entry = items; entry; entry = entry->next) {
        auto* item = WEBKIT_CONTEXT_MENU_ITEM(entry->data);
        if (webkit_context_menu_item_get_stock_action(item) != WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW)
            continue;
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        GtkAction* stock = webkit_context_menu_item_get_action(item);
        std::string const label = stock && gtk_action_get_label(stock) ? gtk_action_get_label(stock) : "Ouvrir le lien dans une nouvelle fenêtre";
        G_GNUC_END_IGNORE_DEPRECATIONS
        gint const position = g_list_position(items, entry);
        m_context_link = link ? link : "";
        auto action = GObjectPtr<GSimpleAction>::adopt(g_simple_action_new("open-link-in-new-window", nullptr));
        g_signal_connect(action.get(), "activate", G_CALLBACK(glib_callback<&GtkWebWindow::on_open_link_in_new_window>), this);
        webkit_context_menu_remove(menu, item);
        webkit_context_menu_insert(menu, webkit_context_menu_item_new_from_gaction(G_ACTION(action.get()), label.c_str(), nullptr), position);
        break;
    }
    return FALSE;  // the menu shows
}

void GtkWebWindow::on_open_link_in_new_window(GSimpleAction*, GVariant*)
{
    if (m_destroyed || m_context_link.empty())
        return;
    auto const link = std::exchange(m_context_link, std::string());
    (void)on_new_window_request({ shell::NewWindowSource::LinkClick, true, link }); // a link's request makes no window
}

void GtkWebWindow::on_ready_to_show(WebKitWebView*)
{
    if (m_destroyed)
        return;
    // The size and place the opener asked for (window.open's features),
    // in CSS pixels, which are GTK's logical ones.
    GdkRectangle asked {};
    webkit_window_properties_get_geometry(webkit_web_view_get_window_properties(m_view), &asked);
    auto const side = [](gint value) { return static_cast<std::uint32_t>(std::max(value, 0)); };
    auto const geometry = m_events.on_popup_ready(*this, {
        .inner = { side(asked.width), side(asked.height) },
        .place = { asked.x, asked.y },
        .work_area = work_area_at(asked.x, asked.y),
    });
    if (m_destroyed)
        return;
    gtk_window_set_default_size(m_window.get(), static_cast<gint>(geometry.inner.width), static_cast<gint>(geometry.inner.height));
    if (geometry.place)
        gtk_window_move(m_window.get(), geometry.place->x, geometry.place->y);
    gtk_window_present(m_window.get());
}

void GtkWebWindow::on_page_close(WebKitWebView*)
{
    if (!m_destroyed)
        m_events.on_page_close(*this);
}

void GtkWebWindow::on_title(GObject*, GParamSpec*)
{
    char const* title = webkit_web_view_get_title(m_view);
    if (!m_destroyed)
        m_events.on_page_title(*this, title ? title : "");
}

}  // namespace uvo::linux_backend
