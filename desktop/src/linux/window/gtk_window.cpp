// The window itself: its making, the shell's window operations and its
// geometry and life events. The page's events are in page_events.cpp, new
// windows and the popup's life in popup.cpp.

#include "gtk_window.h"

#include <uvo/linux/glib_callback.h>

#include "file_drop.h"
#include "hidden_view.h"
#include "permissions.h"
#include "work_area.h"
#include "app/start_trace.h"
#include "engine/engine_features.h"
#include "engine/render_path.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include <gdk/gdk.h>

#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

namespace uvo::linux_backend {

namespace {

std::int32_t to_physical(gint logical, int scale)
{
    return static_cast<std::int32_t>(logical) * scale;
}

gint to_logical(std::int64_t physical, int scale)
{
    return static_cast<gint>(std::lround(static_cast<double>(physical) / scale));
}

}  // namespace

GtkWebWindow::GtkWebWindow(shell::WindowSpec spec, shell::Events& events, DestroyHandler on_destroyed)
    : m_spec(std::move(spec))
    , m_events(events)
    , m_on_destroyed(std::move(on_destroyed))
{
}

GtkWebWindow::~GtkWebWindow()
{
    if (m_geometry_idle)
        g_source_remove(m_geometry_idle);
    m_parts.clear();
    m_permissions.reset();
    m_signals.clear();
    if (m_window && !m_destroyed)
        gtk_widget_destroy(GTK_WIDGET(m_window.get()));
}

Result<std::unique_ptr<GtkWebWindow>> GtkWebWindow::create(shell::WindowSpec spec, WebKitWebContext* context, shell::Events& events, DestroyHandler on_destroyed)
{
    auto made = build(std::move(spec), context, nullptr, events, std::move(on_destroyed));
    // Realised now, so that the geometry store's restore (which runs before
    // the first show) can already place it.
    if (made) {
        gtk_widget_realize(GTK_WIDGET((*made)->m_window.get()));
        trace_first_frames(GTK_WIDGET((*made)->m_window.get()), GTK_WIDGET((*made)->m_view), (*made)->m_spec.label.c_str());
        trace_step("window-made", (*made)->m_spec.label.c_str());
    }
    return made;
}

Result<std::unique_ptr<GtkWebWindow>> GtkWebWindow::build(shell::WindowSpec spec, WebKitWebContext* context, WebKitWebView* related, shell::Events& events, DestroyHandler on_destroyed)
{
    std::unique_ptr<GtkWebWindow> self(new GtkWebWindow(std::move(spec), events, std::move(on_destroyed)));
    auto const& s = self->m_spec;

    // A toplevel belongs to GTK's list of toplevels; the extra reference keeps
    // the object valid for our queries until we drop it.
    self->m_window = GObjectPtr<GtkWindow>::retain(GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL)));
    if (!self->m_window)
        return fail("création de la fenêtre impossible");
    GtkWindow* window = self->m_window.get();
    gtk_window_set_title(window, s.title.c_str());
    gtk_window_set_resizable(window, TRUE);

    auto manager = GObjectPtr<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
    if (!s.document_start_script.empty()) {
        WebKitUserScript* script = webkit_user_script_new(s.document_start_script.c_str(),
            WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(manager.get(), script);
        webkit_user_script_unref(script);
    }

    // Made before the view, so that its web process starts on the chosen
    // drawing path instead of switching to it once the page exists.
    auto settings = GObjectPtr<WebKitSettings>::adopt(webkit_settings_new());
    if (render_path() == RenderPath::Software)
        webkit_settings_set_hardware_acceleration_policy(settings.get(), WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    set_engine_features(settings.get(), s.engine);
    // A related view shares its opener's context and web process.
    GtkWidget* view = related
        ? GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "settings", settings.get(), "user-content-manager", manager.get(), nullptr))
        : GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", settings.get(), "user-content-manager", manager.get(), nullptr));
    if (!view)
        return fail("création de la vue web impossible");
    self->m_view = WEBKIT_WEB_VIEW(view);
    trace_step("web-view", s.label.c_str());
    self->m_box = GTK_BOX(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0));
    gtk_box_pack_end(self->m_box, view, TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(self->m_box));
    gtk_widget_show(view);
    gtk_widget_show(GTK_WIDGET(self->m_box));
    if (s.engine.drop_memory_cache_when_hidden)
        release_memory_when_hidden(window, self->m_view);
    relay_file_drops(self->m_view);

    auto* raw = self.get();
    self->m_signals.reserve(16);
    auto connect = [&](gpointer instance, char const* signal, GCallback callback) {
        self->m_signals.emplace_back(instance, g_signal_connect(instance, signal, callback, raw));
    };
    connect(view, "decide-policy", G_CALLBACK(glib_callback<&GtkWebWindow::on_decide_policy>));
    connect(view, "load-failed", G_CALLBACK(glib_callback<&GtkWebWindow::on_load_failed>));
    connect(view, "load-failed-with-tls-errors", G_CALLBACK(glib_callback<&GtkWebWindow::on_tls_failed>));
    connect(view, "load-changed", G_CALLBACK(glib_callback<&GtkWebWindow::on_load_changed>));
    connect(view, "web-process-terminated", G_CALLBACK(glib_callback<&GtkWebWindow::on_web_process_terminated>));
    connect(view, "notify::is-web-process-responsive", G_CALLBACK(glib_callback<&GtkWebWindow::on_responsiveness>));
    connect(view, "create", G_CALLBACK(glib_callback<&GtkWebWindow::on_create>));
    connect(view, "context-menu", G_CALLBACK(glib_callback<&GtkWebWindow::on_context_menu>));
    connect(view, "notify::title", G_CALLBACK(glib_callback<&GtkWebWindow::on_title>));
    connect(view, "close", G_CALLBACK(glib_callback<&GtkWebWindow::on_page_close>));
    connect(view, "user-message-received", G_CALLBACK(glib_callback<&GtkWebWindow::on_user_message>));
    connect(window, "delete-event", G_CALLBACK(glib_callback<&GtkWebWindow::on_delete>));
    connect(window, "configure-event", G_CALLBACK(glib_callback<&GtkWebWindow::on_configure>));
    connect(window, "window-state-event", G_CALLBACK(glib_callback<&GtkWebWindow::on_window_state>));
    connect(window, "notify::scale-factor", G_CALLBACK(glib_callback<&GtkWebWindow::on_scale>));
    connect(window, "destroy", G_CALLBACK(glib_callback<&GtkWebWindow::on_destroy>));
    return self;
}

void GtkWebWindow::attach_permissions(std::unique_ptr<PagePermissions> permissions)
{
    m_permissions = std::move(permissions);
}

Result<> GtkWebWindow::alive() const
{
    if (m_destroyed || !m_window)
        return fail("la fenêtre " + m_spec.label + " n'existe plus");
    return {};
}

int GtkWebWindow::scale() const
{
    int const factor = m_window ? gtk_widget_get_scale_factor(GTK_WIDGET(m_window.get())) : 1;
    return factor > 0 ? factor : 1;
}

// -- Window operations -------------------------------------------------------

Result<> GtkWebWindow::unminimize()
{
    if (auto ok = alive(); !ok)
        return ok;
    gtk_window_deiconify(m_window.get());
    return {};
}

Result<> GtkWebWindow::show()
{
    if (auto ok = alive(); !ok)
        return ok;
    trace_step("window-show", m_spec.label.c_str());
    gtk_widget_show(GTK_WIDGET(m_window.get()));
    return {};
}

Result<> GtkWebWindow::set_focus(shell::ActivationToken const& activation)
{
    if (auto ok = alive(); !ok)
        return ok;
    GtkWindow* window = m_window.get();
    guint32 timestamp = GDK_CURRENT_TIME;
    if (!activation.empty()) {
        // On X11 a startup id carries "_TIME<timestamp>" of the user's action
        // that started the launch; on Wayland it is the activation token.
        gtk_window_set_startup_id(window, activation.text.c_str());
    }
#ifdef GDK_WINDOWING_X11
    // A focus request needs a real time stamp: window managers that prevent
    // focus stealing refuse one with CurrentTime or an old time.
    if (GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window)); gdk_window && GDK_IS_X11_WINDOW(gdk_window))
        timestamp = gdk_x11_get_server_time(gdk_window);
#endif
    gtk_window_present_with_time(window, timestamp);
    return {};
}

Result<> GtkWebWindow::hide()
{
    if (auto ok = alive(); !ok)
        return ok;
    gtk_widget_hide(GTK_WIDGET(m_window.get()));
    return {};
}

Result<bool> GtkWebWindow::is_visible()
{
    if (auto ok = alive(); !ok)
        return std::unexpected(ok.error());
    return gtk_widget_get_visible(GTK_WIDGET(m_window.get())) != FALSE;
}

Result<bool> GtkWebWindow::is_focused()
{
    if (auto ok = alive(); !ok)
        return std::unexpected(ok.error());
    return gtk_window_is_active(m_window.get()) != FALSE;
}

Result<> GtkWebWindow::eval(std::string_view script)
{
    if (auto ok = alive(); !ok)
        return ok;
    std::string const text(script);
    webkit_web_view_evaluate_javascript(m_view, text.c_str(), static_cast<gssize>(text.size()), nullptr, nullptr, nullptr, nullptr, nullptr);
    return {};
}

Result<> GtkWebWindow::navigate(url::Url const& url)
{
    if (auto ok = alive(); !ok)
        return ok;
    auto const href = url.href();
    trace_step("navigate", m_spec.label.c_str());
    webkit_web_view_load_uri(m_view, href.c_str());
    trace_step("navigate-returned", m_spec.label.c_str());
    return {};
}

Result<> GtkWebWindow::set_title(std::string_view title)
{
    if (auto ok = alive(); !ok)
        return ok;
    std::string const text(title);
    gtk_window_set_title(m_window.get(), text.c_str());
    return {};
}

void GtkWebWindow::close()
{
    if (!m_destroyed)
        gtk_widget_destroy(GTK_WIDGET(m_window.get()));
}

void GtkWebWindow::stop_load()
{
    if (!alive())
        return;
    webkit_web_view_stop_loading(m_view); // its load-failed, a cancel, is the stop's report
}

// -- Geometry ----------------------------------------------------------------

Result<shell::Size> GtkWebWindow::inner_size()
{
    if (auto ok = alive(); !ok)
        return std::unexpected(ok.error());
    gint width = 0;
    gint height = 0;
    gtk_window_get_size(m_window.get(), &width, &height);
    int const factor = scale();
    return shell::Size { static_cast<std::uint32_t>(std::max(width, 0) * factor), static_cast<std::uint32_t>(std::max(height, 0) * factor) };
}

Result<shell::Position> GtkWebWindow::outer_position()
{
    if (auto ok = alive(); !ok)
        return std::unexpected(ok.error());
    // A Wayland client is never told where its window is; GTK would answer
    // with the offset of its own shadow in the surface, which is no position.
    bool known = false;
#ifdef GDK_WINDOWING_X11
    known = GDK_IS_X11_DISPLAY(gtk_widget_get_display(GTK_WIDGET(m_window.get())));
#endif
    if (!known)
        return fail("position de la fenêtre inconnue sur cet affichage");
    gint x = 0;
    gint y = 0;
    // With the default north-west gravity: the frame's top-left corner once
    // mapped, the requested position before.
    gtk_window_get_position(m_window.get(), &x, &y);
    int const factor = scale();
    return shell::Position { to_physical(x, factor), to_physical(y, factor) };
}

Result<bool> GtkWebWindow::is_maximized()
{
    if (auto ok = alive(); !ok)
        return std::unexpected(ok.error());
    return gtk_window_is_maximized(m_window.get()) != FALSE;
}

Result<bool> GtkWebWindow::is_minimized()
{
    if (auto ok = alive(); !ok)
        return std::unexpected(ok.error());
    return (m_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
}

Result<bool> GtkWebWindow::is_fullscreen()
{
    if (auto ok = alive(); !ok)
        return std::unexpected(ok.error());
    return (m_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
}

Result<bool> GtkWebWindow::is_decorated()
{
    if (auto ok = alive(); !ok)
        return std::unexpected(ok.error());
    return gtk_window_get_decorated(m_window.get()) != FALSE;
}

Result<> GtkWebWindow::set_decorations(bool decorated)
{
    if (auto ok = alive(); !ok)
        return ok;
    gtk_window_set_decorated(m_window.get(), decorated ? TRUE : FALSE);
    return {};
}

Result<> GtkWebWindow::set_outer_position(shell::Position position)
{
    if (auto ok = alive(); !ok)
        return ok;
    int const factor = scale();
    gtk_window_move(m_window.get(), to_logical(position.x, factor), to_logical(position.y, factor));
    // The configure event this causes is the window doing what it was told,
    // not a move of the user's.
    m_last_position = position;
    return {};
}

Result<> GtkWebWindow::set_inner_size(shell::Size size)
{
    if (auto ok = alive(); !ok)
        return ok;
    if (size.width == 0 || size.height == 0)
        return fail("taille de fenêtre nulle");
    int const factor = scale();
    gtk_window_resize(m_window.get(), std::max(to_logical(size.width, factor), 1), std::max(to_logical(size.height, factor), 1));
    m_last_size = size;
    return {};
}

std::optional<shell::Size> GtkWebWindow::work_area()
{
    return linux_backend::work_area();
}

Result<> GtkWebWindow::set_initial_size(shell::Size inner, shell::Size minimum)
{
    if (auto ok = alive(); !ok)
        return ok;
    // Logical pixels, which GTK scales with the display. The default size
    // applies at the first show, unless a resize came before it.
    gtk_window_set_default_size(m_window.get(), static_cast<gint>(inner.width), static_cast<gint>(inner.height));
    gtk_widget_set_size_request(GTK_WIDGET(m_view), static_cast<gint>(minimum.width), static_cast<gint>(minimum.height));
    return {};
}

Result<> GtkWebWindow::maximize()
{
    if (auto ok = alive(); !ok)
        return ok;
    gtk_window_maximize(m_window.get());
    return {};
}

Result<> GtkWebWindow::set_fullscreen(bool fullscreen)
{
    if (auto ok = alive(); !ok)
        return ok;
    if (fullscreen)
        gtk_window_fullscreen(m_window.get());
    else
        gtk_window_unfullscreen(m_window.get());
    return {};
}

Result<double> GtkWebWindow::zoom()
{
    if (auto ok = alive(); !ok)
        return std::unexpected(ok.error());
    return webkit_web_view_get_zoom_level(m_view);
}

Result<> GtkWebWindow::set_zoom(double level)
{
    if (auto ok = alive(); !ok)
        return ok;
    webkit_web_view_set_zoom_level(m_view, level);
    return {};
}

Result<> GtkWebWindow::ask_permission(shell::PermissionQuestion const& question)
{
    if (auto ok = alive(); !ok)
        return ok;
    if (!m_permissions)
        return fail("la fenêtre " + m_spec.label + " n'a pas de barre de question");
    m_permissions->ask(question);
    return {};
}

void GtkWebWindow::end_permission_question()
{
    if (m_permissions && !m_destroyed)
        m_permissions->end_question();
}

void GtkWebWindow::settle_permission(std::uint64_t request_id, bool granted)
{
    if (m_permissions)
        m_permissions->settle(request_id, granted);
}

void GtkWebWindow::page_notification_clicked(std::uint64_t notification_id)
{
    if (m_permissions)
        m_permissions->notification_clicked(notification_id);
}

void GtkWebWindow::close_page_notification(std::uint64_t notification_id)
{
    if (m_permissions)
        m_permissions->close_notification(notification_id);
}

// -- Events ------------------------------------------------------------------

gboolean GtkWebWindow::on_delete(GtkWidget*, GdkEvent*)
{
    auto const response = m_events.on_window_event(*this, shell::WindowEvent { shell::WindowEventKind::CloseRequested, {}, {} });
    return response == shell::CloseResponse::Prevent ? TRUE : FALSE;
}

gboolean GtkWebWindow::on_window_state(GtkWidget*, GdkEventWindowState* event)
{
    m_state = event->new_window_state;
    schedule_geometry_check();
    return FALSE;
}

void GtkWebWindow::schedule_geometry_check()
{
    // After GTK has handled the configure event and laid the window out.
    if (!m_geometry_idle && !m_destroyed)
        m_geometry_idle = g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, glib_callback<&GtkWebWindow::on_geometry_idle>, this, nullptr);
}

void GtkWebWindow::check_geometry()
{
    if (m_destroyed || !gtk_widget_get_mapped(GTK_WIDGET(m_window.get())))
        return;
    if (auto size = inner_size(); size && size->width > 0 && size->height > 0 && m_last_size != *size) {
        m_last_size = *size;
        (void)m_events.on_window_event(*this, shell::WindowEvent { shell::WindowEventKind::Resized, *size, {} }); // only a close has an answer
    }
    if (m_destroyed)
        return;
    if (auto position = outer_position(); position && m_last_position != *position) {
        m_last_position = *position;
        (void)m_events.on_window_event(*this, shell::WindowEvent { shell::WindowEventKind::Moved, {}, *position }); // only a close has an answer
    }
}

void GtkWebWindow::on_destroy(GtkWidget*)
{
    m_destroyed = true;
    if (m_geometry_idle) {
        g_source_remove(m_geometry_idle);
        m_geometry_idle = 0;
    }
    if (m_on_destroyed)
        m_on_destroyed(*this);
}

gboolean GtkWebWindow::on_configure(GtkWidget*, GdkEvent*)
{
    schedule_geometry_check();
    return FALSE;
}

void GtkWebWindow::on_scale(GObject*, GParamSpec*)
{
    schedule_geometry_check();
}

gboolean GtkWebWindow::on_geometry_idle()
{
    m_geometry_idle = 0;
    check_geometry();
    return G_SOURCE_REMOVE;
}

}  // namespace uvo::linux_backend
