#include "gtk_window.h"

#include <uvo/core/fatal.h>
#include <uvo/linux/glib_callback.h>

#include "error_page.h"
#include "file_drop.h"
#include "navigation_stages.h"
#include "hidden_view.h"
#include "permissions.h"
#include "engine/render_path.h"
#include "engine/web_engine.h"
#include "engine/top_level_guard.h"
#include "engine/web_process/first_edit.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

#include <gdk/gdk.h>

#include <uvo/core/main_window.h>
#include <uvo/core/page_errors.h>
#include <uvo/core/popups.h>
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

// A monitor's work area (without panels), in logical pixels of the screen.
std::optional<core::WorkArea> monitor_work_area(GdkMonitor* monitor)
{
    if (!monitor)
        return std::nullopt;
    GdkRectangle area {};
    gdk_monitor_get_workarea(monitor, &area);
    if (area.width <= 0 || area.height <= 0)
        return std::nullopt;
    return core::WorkArea { { area.x, area.y }, { static_cast<std::uint32_t>(area.width), static_cast<std::uint32_t>(area.height) } };
}

// The work area's size on the monitor a new window opens on: the primary
// one, else the first.
std::optional<shell::Size> work_area()
{
    GdkDisplay* display = gdk_display_get_default();
    if (!display)
        return std::nullopt;
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    if (!monitor && gdk_display_get_n_monitors(display) > 0)
        monitor = gdk_display_get_monitor(display, 0);
    return monitor_work_area(monitor).transform([](core::WorkArea const& area) { return area.size; });
}

// The work area of the monitor holding a point of the screen.
std::optional<core::WorkArea> work_area_at(gint x, gint y)
{
    GdkDisplay* display = gdk_display_get_default();
    return monitor_work_area(display ? gdk_display_get_monitor_at_point(display, x, y) : nullptr);
}

// WebKit opens a connection (TCP, and TLS for https) to a link's host as soon
// as the link is pressed, for a top-level or "_blank" link, while the
// navigation policy is still deciding: a foreign host would learn the user's
// address, and its name would go out in the TLS handshake, for a navigation
// the window then refuses. The same switch also turns off the pages'
// <link rel="preconnect"> hints: WebKit has one setting for both.
void turn_off_link_preconnect(WebKitSettings* settings)
{
    WebKitFeatureList* features = webkit_settings_get_all_features();
    for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
        WebKitFeature* feature = webkit_feature_list_get(features, i);
        if (g_strcmp0(webkit_feature_get_identifier(feature), "LinkPreconnect") == 0)
            webkit_settings_set_feature_enabled(settings, feature, FALSE);
    }
    webkit_feature_list_unref(features);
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
    if (m_load_timer)
        g_source_remove(m_load_timer);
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
    if (made)
        gtk_widget_realize(GTK_WIDGET((*made)->m_window.get()));
    return made;
}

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
    self->m_signals.emplace_back(self->m_view, g_signal_connect(self->m_view, "close", G_CALLBACK(glib_callback<&GtkWebWindow::on_page_close>), raw));
    self->m_signals.emplace_back(self->m_view, g_signal_connect(self->m_view, "notify::title", G_CALLBACK(glib_callback<&GtkWebWindow::on_title>), raw));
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
    // The whole window on screen at any scale: both sizes fit the work area.
    auto const room = work_area();
    auto const initial = core::fit_inner_size(s.inner_size, room);
    auto const minimum = core::fit_inner_size(s.min_inner_size, room);
    gtk_window_set_default_size(window, static_cast<gint>(initial.width), static_cast<gint>(initial.height));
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
    turn_off_link_preconnect(settings.get());
    // A related view shares its opener's context and web process.
    GtkWidget* view = related
        ? GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "settings", settings.get(), "user-content-manager", manager.get(), nullptr))
        : GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", settings.get(), "user-content-manager", manager.get(), nullptr));
    if (!view)
        return fail("création de la vue web impossible");
    self->m_view = WEBKIT_WEB_VIEW(view);
    // The minimum inner size, in logical pixels: GTK scales it with the display.
    gtk_widget_set_size_request(view, static_cast<gint>(minimum.width), static_cast<gint>(minimum.height));
    self->m_box = GTK_BOX(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0));
    gtk_box_pack_end(self->m_box, view, TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(self->m_box));
    gtk_widget_show(view);
    gtk_widget_show(GTK_WIDGET(self->m_box));
    release_memory_when_hidden(window, self->m_view);
    relay_file_drops(self->m_view);

    auto* raw = self.get();
    self->m_signals.reserve(13);
    auto connect = [&](gpointer instance, char const* signal, GCallback callback) {
        self->m_signals.emplace_back(instance, g_signal_connect(instance, signal, callback, raw));
    };
    connect(view, "decide-policy", G_CALLBACK(glib_callback<&GtkWebWindow::on_decide_policy>));
    connect(view, "load-failed", G_CALLBACK(glib_callback<&GtkWebWindow::on_load_failed>));
    connect(view, "load-failed-with-tls-errors", G_CALLBACK(glib_callback<&GtkWebWindow::on_tls_failed>));
    connect(view, "load-changed", G_CALLBACK(glib_callback<&GtkWebWindow::on_load_changed>));
    connect(view, "web-process-terminated", G_CALLBACK(glib_callback<&GtkWebWindow::on_web_process_terminated>));
    connect(view, "create", G_CALLBACK(glib_callback<&GtkWebWindow::on_create>));
    connect(view, "context-menu", G_CALLBACK(glib_callback<&GtkWebWindow::on_context_menu>));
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
    webkit_web_view_load_uri(m_view, href.c_str());
    return {};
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

Result<> GtkWebWindow::ask_permission(std::string_view text)
{
    if (auto ok = alive(); !ok)
        return ok;
    if (!m_permissions)
        return fail("la fenêtre " + m_spec.label + " n'a pas de barre de question");
    m_permissions->ask(text);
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
    if (m_load_timer) {
        g_source_remove(m_load_timer);
        m_load_timer = 0;
    }
    if (m_on_destroyed)
        m_on_destroyed(*this);
}

// -- Navigation --------------------------------------------------------------

shell::NavigationVerdict GtkWebWindow::verdict(char const* uri)
{
    return m_events.on_navigation_query(*this, uri ? uri : "");
}

bool GtkWebWindow::decide(char const* uri)
{
    return m_events.on_navigation(*this, uri ? uri : "");
}

bool GtkWebWindow::show_load_error(char const* uri, shell::LoadError const& error)
{
    auto const answer = m_events.on_load_failed(*this, uri ? uri : "", error);
    if (!answer.error_page_html)
        return false;
    m_error_page_pending = true;
    show_error_html(m_view, *answer.error_page_html, uri);
    return true;
}

gboolean GtkWebWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type)
{
    switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
        auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        char const* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        auto const policy = verdict(uri).action;
        StageFacts const facts {
            .stage = LoadStage::NavigationAction,
            .uri = uri ? uri : "",
            .policy = policy,
            .user_click = webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED
                && webkit_navigation_action_is_user_gesture(action),
        };
        auto const action_here = stage_action(facts);
        if (action_here == StageAction::Decide && !decide(uri)) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        if (action_here == StageAction::LetThrough && policy != shell::NavigationAction::Stay && !made_by_the_page(facts.uri))
            hold_top_level(uri);  // sent before the go-ahead, so the web process has it first
        webkit_policy_decision_use(decision);
        return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
        // "create" follows, where the core decides what the request becomes.
        webkit_policy_decision_use(decision);
        return TRUE;
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
        auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
        if (!webkit_response_policy_decision_is_main_frame_main_resource(response))
            return FALSE;  // a sub-frame's or a sub-resource's: WebKit's default
        char const* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
        StageFacts const facts { .stage = LoadStage::MainFrameResponse, .uri = uri ? uri : "", .policy = verdict(uri).action };
        if (stage_action(facts) != StageAction::Decide)
            return FALSE;  // WebKit's default: show it
        webkit_policy_decision_ignore(decision);
        (void)m_held.take(uri ? uri : ""); // decided here: a late word from the web process changes nothing
        (void)decide(uri); // never Stay here: only the opener's side effect remains
        return TRUE;
    }
    default:
        return FALSE;
    }
}

gboolean GtkWebWindow::on_load_timeout()
{
    m_load_timer = 0;
    char const* uri = webkit_web_view_get_uri(m_view);
    auto const said = verdict(uri);
    StageFacts const facts {
        .stage = LoadStage::TopLevelLoadFailed,
        .uri = uri ? uri : "",
        .policy = said.action,
        .error_page = said.error_page,
    };
    if (stage_action(facts) != StageAction::ErrorPage)
        return G_SOURCE_REMOVE;  // not ours to give up: WebKit goes on waiting
    m_timed_out_uri = uri ? uri : "";
    webkit_web_view_stop_loading(m_view);  // its load-failed shows the page
    return G_SOURCE_REMOVE;
}

gboolean GtkWebWindow::on_load_failed(WebKitWebView*, WebKitLoadEvent load_event, gchar* failing_uri, GError* error)
{
    m_load_failed = true;
    if (!m_timed_out_uri.empty()) {
        auto const uri = std::exchange(m_timed_out_uri, std::string());
        shell::LoadError timed_out;
        timed_out.kind = shell::LoadErrorClass::TimedOut;
        if (show_load_error(uri.c_str(), timed_out))
            return TRUE;
    }
    auto const said = verdict(failing_uri);
    StageFacts const facts {
        .stage = LoadStage::TopLevelLoadFailed,
        .uri = failing_uri ? failing_uri : "",
        .policy = said.action,
        // Our own refusals (a request the web process extension stopped
        // included) and the user's stop.
        .stopped = g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE)
            || g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED)
            || g_strcmp0(failing_uri, kStoppedAddress) == 0,
        .error_page = said.error_page,
        // WebKit's own refusals (a redirect to a scheme it does not follow,
        // FTP) are no failure of the network.
        .refused = error && (error->domain == WEBKIT_POLICY_ERROR || error->domain == g_quark_from_static_string("WebKitInternal")),
        // WebKit shows an empty document of its own in place of the page when
        // it refuses a redirect to a data: or about: address.
        .committed = load_event == WEBKIT_LOAD_COMMITTED,
    };
    switch (stage_action(facts)) {
    case StageAction::ErrorPage:
        // WebKit's own text for an address the core gives no page for.
        return show_load_error(failing_uri, load_failure_facts(error)) ? TRUE : FALSE;
    case StageAction::Decide:
        (void)m_held.take(facts.uri); // decided here: a late word from the web process changes nothing
        (void)decide(failing_uri); // never Stay here: only the opener's side effect remains
        return TRUE;   // the window keeps its page
    case StageAction::BackToPage:
        (void)decide(failing_uri); // never Stay here: only the opener's side effect remains
        back_to_page_before_load();
        return TRUE;
    case StageAction::Quiet:
    case StageAction::LetThrough:
        break;
    }
    return TRUE;
}

gboolean GtkWebWindow::on_tls_failed(WebKitWebView*, gchar* failing_uri, GTlsCertificate*, GTlsCertificateFlags flags)
{
    auto const said = verdict(failing_uri);
    StageFacts const facts {
        .stage = LoadStage::TopLevelLoadFailed,
        .uri = failing_uri ? failing_uri : "",
        .policy = said.action,
        .error_page = said.error_page,
    };
    if (stage_action(facts) != StageAction::ErrorPage)
        return FALSE;  // "load-failed" follows and decides
    m_load_failed = true;
    return show_load_error(failing_uri, tls_failure_facts(flags)) ? TRUE : FALSE;
}

void GtkWebWindow::on_load_changed(WebKitWebView*, WebKitLoadEvent load_event)
{
    if (load_event == WEBKIT_LOAD_STARTED) {
        m_page_before_load = GObjectPtr<WebKitBackForwardListItem>::retain(
            webkit_back_forward_list_get_current_item(webkit_web_view_get_back_forward_list(m_view)));
        // The core's error page loads like a page: it is not the page.
        m_error_page_loading = std::exchange(m_error_page_pending, false);
        if (!m_error_page_loading)
            m_load_failed = false;
    }
    if (m_load_timer) {
        g_source_remove(m_load_timer);
        m_load_timer = 0;
    }
    // A new load: a stop of ours that reported no failure is over.
    if (load_event == WEBKIT_LOAD_STARTED)
        m_timed_out_uri.clear();
    // From the start of a load (and its redirects) until its first answer.
    if ((load_event == WEBKIT_LOAD_STARTED && !m_error_page_loading) || load_event == WEBKIT_LOAD_REDIRECTED) {
        auto const seconds = static_cast<guint>(core::kTopLevelLoadTimeout.count());
        m_load_timer = g_timeout_add_seconds(seconds, glib_callback<&GtkWebWindow::on_load_timeout>, this);
    }
    if (load_event == WEBKIT_LOAD_FINISHED && !m_load_failed && !m_error_page_loading) {
        char const* uri = webkit_web_view_get_uri(m_view);
        m_events.on_load_finished(*this, uri ? uri : "");
    }
}

void GtkWebWindow::back_to_page_before_load()
{
    // Only to the very page the load replaced, which WebKit's back-forward
    // cache keeps as it was; when the load took its place in the history (a
    // location.replace), that page is gone and WebKit's empty document stays.
    WebKitBackForwardList* history = webkit_web_view_get_back_forward_list(m_view);
    WebKitBackForwardListItem* page = m_page_before_load.get();
    if (!page || page == webkit_back_forward_list_get_current_item(history))
        return;
    GList* back = webkit_back_forward_list_get_back_list(history);
    bool const in_history = g_list_find(back, page) != nullptr;
    g_list_free(back);
    if (in_history)
        webkit_web_view_go_to_back_forward_list_item(m_view, page);
}

void GtkWebWindow::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason)
{
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API || m_destroyed)
        return;  // our own doing, e.g. at exit
    // WebKit's web process dies on some loads the page cannot help (a
    // redirect to a file: address among them) and on faults of its own.
    char const* current = webkit_web_view_get_uri(m_view);
    std::string const shown = current && *current ? current : m_spec.url.href();
    auto const answer = m_events.on_web_process_gone(*this, shown, renderer_end(reason));
    if (answer.reload) {
        webkit_web_view_reload(m_view);
        return;
    }
    if (answer.error_page_html) {
        m_error_page_pending = true;
        show_error_html(m_view, *answer.error_page_html, shown.c_str());
    }
}

void GtkWebWindow::hold_top_level(char const* uri)
{
    if (!uri)
        return;
    m_held.hold(uri);
    webkit_web_view_send_message_to_page(m_view, webkit_user_message_new(kHoldMessage, g_variant_new_string(uri)), nullptr, nullptr, nullptr);
}

gboolean GtkWebWindow::on_user_message(WebKitWebView*, WebKitUserMessage* message)
{
    if (g_strcmp0(webkit_user_message_get_name(message), kFirstEditMessage) == 0) {
        start_spelling(webkit_web_view_get_context(m_view));
        return TRUE;
    }
    if (g_strcmp0(webkit_user_message_get_name(message), kStoppedMessage) != 0)
        return FALSE;
    GVariant* parameters = webkit_user_message_get_parameters(message);
    if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE_STRING))
        return TRUE;
    // Only an address this window held back: the web process runs the pages'
    // code and is no authority on what the desktop opens.
    auto const address = m_held.take(g_variant_get_string(parameters, nullptr));
    if (!address)
        return TRUE;
    // The main frame's request was stopped before it was sent; its load
    // fails quietly. Never Stay here (only such addresses are held): what
    // remains is the opener's side effect.
    (void)decide(address->c_str());
    return TRUE;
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

// -- Signal handlers -----------------------------------------------------------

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
    auto const size = core::fit_inner_size(core::popup_inner_size({ side(asked.width), side(asked.height) }), work_area());
    gtk_window_set_default_size(m_window.get(), static_cast<gint>(size.width), static_cast<gint>(size.height));
    if (auto const area = work_area_at(asked.x, asked.y))
        if (auto const place = core::popup_position({ asked.x, asked.y }, size, *area))
            gtk_window_move(m_window.get(), place->x, place->y);
    gtk_window_present(m_window.get());
}

void GtkWebWindow::on_page_close(WebKitWebView*)
{
    if (!m_destroyed)
        gtk_widget_destroy(GTK_WIDGET(m_window.get()));
}

void GtkWebWindow::on_title(GObject*, GParamSpec*)
{
    char const* title = webkit_web_view_get_title(m_view);
    if (!m_destroyed && title && *title)
        gtk_window_set_title(m_window.get(), title);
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
