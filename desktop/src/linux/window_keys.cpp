#include "window_keys.h"

#include <utility>

#include <uvo/core/fatal.h>

namespace uvo::linux_backend {

namespace {

core::WindowKey window_key(guint keyval)
{
    switch (gdk_keyval_to_lower(keyval)) {
    case GDK_KEY_F5: return core::WindowKey::F5;
    case GDK_KEY_r: return core::WindowKey::R;
    case GDK_KEY_f: return core::WindowKey::F;
    case GDK_KEY_p: return core::WindowKey::P;
    case GDK_KEY_plus:
    case GDK_KEY_equal:
    case GDK_KEY_KP_Add:
        return core::WindowKey::Plus;
    case GDK_KEY_minus:
    case GDK_KEY_underscore:
    case GDK_KEY_KP_Subtract:
        return core::WindowKey::Minus;
    case GDK_KEY_0:
    case GDK_KEY_KP_0:
    case GDK_KEY_KP_Insert:
        return core::WindowKey::Zero;
    case GDK_KEY_Left:
    case GDK_KEY_KP_Left:
        return core::WindowKey::Left;
    case GDK_KEY_Right:
    case GDK_KEY_KP_Right:
        return core::WindowKey::Right;
    case GDK_KEY_q: return core::WindowKey::Q;
    case GDK_KEY_w: return core::WindowKey::W;
    default: return core::WindowKey::Other;
    }
}

std::uint8_t modifiers(guint state)
{
    std::uint8_t bits = 0;
    if (state & GDK_CONTROL_MASK)
        bits |= static_cast<std::uint8_t>(shell::Modifier::Control);
    if (state & GDK_SHIFT_MASK)
        bits |= static_cast<std::uint8_t>(shell::Modifier::Shift);
    if (state & GDK_MOD1_MASK)
        bits |= static_cast<std::uint8_t>(shell::Modifier::Alt);
    if (state & (GDK_SUPER_MASK | GDK_MOD4_MASK))
        bits |= static_cast<std::uint8_t>(shell::Modifier::Super);
    return bits;
}

}  // namespace

WindowKeys::WindowKeys(GtkWebWindow& window, WindowKeyActions actions)
    : m_window(window)
    , m_actions(std::move(actions))
{
    WebKitWebView* view = m_window.web_view();
    m_bar = gtk_search_bar_new();
    m_entry = gtk_search_entry_new();
    gtk_entry_set_placeholder_text(GTK_ENTRY(m_entry), "Rechercher dans la page");
    // 32 characters wide where there is room; its minimum (the window's too,
    // even while the bar is hidden) is 10, so that a small popup stays small.
    gtk_entry_set_width_chars(GTK_ENTRY(m_entry), 10);
    gtk_entry_set_max_width_chars(GTK_ENTRY(m_entry), 32);
    gtk_container_add(GTK_CONTAINER(m_bar), m_entry);
    gtk_search_bar_connect_entry(GTK_SEARCH_BAR(m_bar), GTK_ENTRY(m_entry));
    gtk_search_bar_set_show_close_button(GTK_SEARCH_BAR(m_bar), TRUE);
    gtk_box_pack_start(m_window.content_box(), m_bar, FALSE, FALSE, 0);
    gtk_box_reorder_child(m_window.content_box(), m_bar, 0);
    gtk_widget_show_all(m_bar);

    auto connect = [&](gpointer instance, char const* signal, GCallback callback, bool after = false) {
        gulong const id = after ? g_signal_connect_after(instance, signal, callback, this) : g_signal_connect(instance, signal, callback, this);
        m_signals.emplace_back(instance, id);
    };
    // Before the page for the few keys that precede it; after the view's
    // own handler for the rest, so only the presses the page left alone.
    connect(view, "key-press-event", G_CALLBACK(key_before_page_cb));
    connect(view, "key-press-event", G_CALLBACK(key_cb), true);
    connect(view, "button-press-event", G_CALLBACK(button_cb));
    connect(view, "scroll-event", G_CALLBACK(scroll_cb));
    connect(m_entry, "search-changed", G_CALLBACK(search_changed_cb));
    connect(m_entry, "next-match", G_CALLBACK(next_match_cb));
    connect(m_entry, "previous-match", G_CALLBACK(previous_match_cb));
    connect(m_entry, "activate", G_CALLBACK(activate_cb));
    connect(m_entry, "key-press-event", G_CALLBACK(entry_key_cb));
    connect(m_bar, "notify::search-mode-enabled", G_CALLBACK(search_mode_cb));
}

WindowKeys::~WindowKeys() = default;

void WindowKeys::run(core::WindowCommand command)
{
    using core::WindowCommand;
    WebKitWebView* view = m_window.web_view();
    if (m_window.destroyed() || !view)
        return;
    switch (command) {
    case WindowCommand::None:
        return;
    case WindowCommand::Reload:
        webkit_web_view_reload(view);
        return;
    case WindowCommand::ReloadBypassCache:
        webkit_web_view_reload_bypass_cache(view);
        return;
    case WindowCommand::Find:
        show_find_bar();
        return;
    case WindowCommand::Print: {
        auto operation = GObjectPtr<WebKitPrintOperation>::adopt(webkit_print_operation_new(view));
        (void)webkit_print_operation_run_dialog(operation.get(), m_window.gtk_window()); // a cancelled dialog prints nothing
        return;
    }
    case WindowCommand::ZoomIn:
    case WindowCommand::ZoomOut:
    case WindowCommand::ZoomReset: {
        double const before = webkit_web_view_get_zoom_level(view);
        double const after = core::zoom_after(command, before);
        if (after == before)
            return;
        webkit_web_view_set_zoom_level(view, after);
        if (m_actions.zoom_changed)
            m_actions.zoom_changed(after);
        return;
    }
    case WindowCommand::Back:
        webkit_web_view_go_back(view);
        return;
    case WindowCommand::Forward:
        webkit_web_view_go_forward(view);
        return;
    case WindowCommand::Quit:
        if (m_actions.application_command)
            (void)m_actions.application_command(command); // the core's; nothing is left to do here
        return;
    case WindowCommand::Close:
        // The close button's path: the main window hides, a popup goes.
        gtk_window_close(m_window.gtk_window());
        return;
    }
}

gboolean WindowKeys::on_key(GdkEventKey const* event, core::KeyTurn turn)
{
    auto const command = core::command_for_key(window_key(event->keyval), modifiers(event->state));
    if (command == core::WindowCommand::None || core::key_turn(command) != turn)
        return FALSE;
    run(command);
    return TRUE;
}

gboolean WindowKeys::on_button(GdkEventButton const* event)
{
    if (event->type != GDK_BUTTON_PRESS)
        return FALSE;
    auto const button = event->button == 8 ? core::PointerButton::Back
        : event->button == 9                ? core::PointerButton::Forward
                                            : core::PointerButton::Other;
    auto const command = core::command_for_button(button, modifiers(event->state));
    if (command == core::WindowCommand::None)
        return FALSE;
    run(command);
    return TRUE;
}

gboolean WindowKeys::on_scroll(GdkEventScroll const* event)
{
    auto direction = core::WheelDirection::Other;
    if (event->direction == GDK_SCROLL_UP)
        direction = core::WheelDirection::Up;
    else if (event->direction == GDK_SCROLL_DOWN)
        direction = core::WheelDirection::Down;
    else if (event->direction == GDK_SCROLL_SMOOTH && event->delta_y != 0)
        direction = event->delta_y < 0 ? core::WheelDirection::Up : core::WheelDirection::Down;
    auto const command = core::command_for_wheel(direction, modifiers(event->state));
    if (command == core::WindowCommand::None)
        return FALSE;
    run(command);
    return TRUE;
}

void WindowKeys::show_find_bar()
{
    gtk_search_bar_set_search_mode(GTK_SEARCH_BAR(m_bar), TRUE);
    gtk_widget_grab_focus(m_entry);
    // What was typed before is selected, so typing replaces it.
    gtk_editable_select_region(GTK_EDITABLE(m_entry), 0, -1);
    search(false);
}

void WindowKeys::close_find_bar()
{
    gtk_search_bar_set_search_mode(GTK_SEARCH_BAR(m_bar), FALSE);
}

void WindowKeys::search(bool backwards)
{
    WebKitFindController* finder = webkit_web_view_get_find_controller(m_window.web_view());
    char const* text = gtk_entry_get_text(GTK_ENTRY(m_entry));
    if (!text || !*text) {
        webkit_find_controller_search_finish(finder);
        return;
    }
    if (g_strcmp0(webkit_find_controller_get_search_text(finder), text) == 0) {
        if (backwards)
            webkit_find_controller_search_previous(finder);
        else
            webkit_find_controller_search_next(finder);
        return;
    }
    auto const options = WEBKIT_FIND_OPTIONS_CASE_INSENSITIVE | WEBKIT_FIND_OPTIONS_WRAP_AROUND
        | (backwards ? WEBKIT_FIND_OPTIONS_BACKWARDS : WEBKIT_FIND_OPTIONS_NONE);
    webkit_find_controller_search(finder, text, options, G_MAXUINT);
}

// -- Trampolines ---------------------------------------------------------------

gboolean WindowKeys::key_before_page_cb(GtkWidget*, GdkEventKey* event, gpointer self) noexcept
{
    return core::guarded([&] { return static_cast<WindowKeys*>(self)->on_key(event, core::KeyTurn::BeforePage); });
}

gboolean WindowKeys::key_cb(GtkWidget*, GdkEventKey* event, gpointer self) noexcept
{
    return core::guarded([&] { return static_cast<WindowKeys*>(self)->on_key(event, core::KeyTurn::AfterPage); });
}

gboolean WindowKeys::button_cb(GtkWidget*, GdkEventButton* event, gpointer self) noexcept
{
    return core::guarded([&] { return static_cast<WindowKeys*>(self)->on_button(event); });
}

gboolean WindowKeys::scroll_cb(GtkWidget*, GdkEventScroll* event, gpointer self) noexcept
{
    return core::guarded([&] { return static_cast<WindowKeys*>(self)->on_scroll(event); });
}

void WindowKeys::search_changed_cb(GtkSearchEntry*, gpointer self) noexcept
{
    core::guarded([&] { static_cast<WindowKeys*>(self)->search(false); });
}

void WindowKeys::next_match_cb(GtkSearchEntry*, gpointer self) noexcept
{
    core::guarded([&] { static_cast<WindowKeys*>(self)->search(false); });
}

void WindowKeys::previous_match_cb(GtkSearchEntry*, gpointer self) noexcept
{
    core::guarded([&] { static_cast<WindowKeys*>(self)->search(true); });
}

void WindowKeys::activate_cb(GtkEntry*, gpointer self) noexcept
{
    core::guarded([&] { static_cast<WindowKeys*>(self)->search(false); });
}

gboolean WindowKeys::entry_key_cb(GtkWidget*, GdkEventKey* event, gpointer self) noexcept
{
    return core::guarded([&]() -> gboolean {
        auto* keys = static_cast<WindowKeys*>(self);
        if (event->keyval == GDK_KEY_Escape) {
            keys->close_find_bar();
            return TRUE;
        }
        if ((event->keyval == GDK_KEY_Return || event->keyval == GDK_KEY_KP_Enter) && (event->state & GDK_SHIFT_MASK)) {
            keys->search(true);
            return TRUE;
        }
        // The window's keys work while typing a search, but for those the
        // entry needs itself (Ctrl+minus and the like are not among them).
        auto const command = core::command_for_key(window_key(event->keyval), modifiers(event->state));
        if (command == core::WindowCommand::None || command == core::WindowCommand::Back || command == core::WindowCommand::Forward)
            return FALSE;
        keys->run(command);
        return TRUE;
    });
}

void WindowKeys::search_mode_cb(GObject*, GParamSpec*, gpointer self) noexcept
{
    core::guarded([&] {
        auto* keys = static_cast<WindowKeys*>(self);
        if (gtk_search_bar_get_search_mode(GTK_SEARCH_BAR(keys->m_bar)))
            return;
        webkit_find_controller_search_finish(webkit_web_view_get_find_controller(keys->m_window.web_view()));
        // The keys go back to the page.
        gtk_widget_grab_focus(GTK_WIDGET(keys->m_window.web_view()));
    });
}

}  // namespace uvo::linux_backend
