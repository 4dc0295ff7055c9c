#include <uvo/core/app.h>

#include <algorithm>

#include <uvo/core/app_address.h>
#include <uvo/core/deep_link.h>
#include <uvo/core/engine_policy.h>
#include <uvo/core/fatal.h>
#include <uvo/core/find_bar.h>
#include <uvo/core/main_window.h>
#include <uvo/core/popups.h>
#include <uvo/core/shortcut.h>
#include <uvo/core/tray.h>
#include <uvo/core/window_keys.h>

namespace uvo::core {

namespace {

// The window-geometry store's file, in the per-user configuration folder.
constexpr std::string_view kStateFileName = ".window-state.json";

// Stops the start when a service could not be started.
void started_or_stop(Result<> const& started)
{
    if (!started)
        fatal_stop(kStartupFailureMessage, started.error().message);
}

}  // namespace

// Looks for the exact flag at any position. run hands the same flag to the login item, so both
// must keep using one constant.
bool started_at_login(std::vector<std::string> const& args)
{
    return std::find(args.begin(), args.end(), kStartupFlag) != args.end();
}

Application::Application(shell::App& app, StaticConfig const& config, std::vector<std::string> args, url::Url address, Clock now)
    : m_app(app)
    , m_config(config)
    , m_now(now ? std::move(now) : Clock([] { return std::chrono::steady_clock::now(); }))
    , m_args(std::move(args))
    , m_address(std::move(address))
    , m_permissions(m_address)
    , m_notifications(app)
    , m_downloads(m_address, m_notifications)
    , m_timers(app)
{
    for (auto scheme : m_config.schemes)
        m_schemes.emplace_back(scheme);
    m_current_link = recognise_link(m_args, m_schemes);
}

// Checks before constructing, so an Application holds an address that parsed and against which the
// sign-in path resolves. The fault pairs the message to show with the underlying cause.
std::expected<std::unique_ptr<Application>, AddressFault> Application::create(shell::App& app, StaticConfig const& config, std::vector<std::string> args, Clock now)
{
    auto address = parse_app_url(config.app_url_text);
    if (!address)
        return std::unexpected(AddressFault { kAppUrlInvalidMessage, std::move(address.error().message) });
    // Any valid code gives the same resolution; only the base can fail.
    if (auto sign_in = sign_in_address(*address, "verification"); !sign_in)
        return std::unexpected(AddressFault { kSignInAddressFailureMessage, std::move(sign_in.error().message) });
    return std::unique_ptr<Application>(new Application(app, config, std::move(args), std::move(*address), std::move(now)));
}

int Application::run(shell::Backend& backend)
{
    // Attached before the services start, so that whatever they report has a handler.
    backend.attach(*this);
    // The services, in this order: the single-instance guard first, so that
    // nothing else exists yet should it hand a launch over.
    started_or_stop(backend.start_instance_guard());
    started_or_stop(backend.start_url_schemes(m_schemes));
    started_or_stop(backend.start_opener());
    // This is the flag started_at_login looks for: a start at login then opens the main window
    // hidden.
    started_or_stop(backend.start_login_item({ std::string(kStartupFlag) }));
    // Both loads come before the loop, because open_window reads the geometry store and the zoom
    // while on_ready runs.
    load_window_state();
    load_preferences();
    started_or_stop(backend.start_shortcuts());
    started_or_stop(backend.start_tray());

    // The loop calls on_ready once, then every handler, until an exit request.
    int const status = backend.run_loop();
    on_exit();
    return status;
}

void Application::load_window_state()
{
    m_store = WindowStateStore::load(m_app.config_folder() / kStateFileName);
}

void Application::load_preferences()
{
    m_preferences = Preferences::load(m_app.config_folder() / Preferences::kFileName);
    m_permissions.load(m_app.data_folder() / PermissionStore::kFileName);
}

// Only the window and the tray can make the set-up fail. The window is opened first, so that the
// link given at start has one to act on.
Result<> Application::set_up()
{
    bool const at_login = started_at_login(m_args);
    if (auto built = open_main_window(!at_login); !built)
        return std::unexpected(built.error());
    if (auto tray = build_tray(m_app); !tray)
        return tray;
    claim_shortcut(m_app);
    // Deep links: register the schemes, then act on the link given at start.
    // Links opened later arrive as forwarded launches.
    (void)m_app.url_schemes().register_schemes(); // links then only reach a running instance through a second launch
    if (m_current_link)
        handle_deep_link(m_app, m_address, *m_current_link);
    return {};
}

Result<shell::Window*> Application::open_window(shell::WindowSpec spec)
{
    spec.engine = engine_policy();
    bool const opened_by_a_page = !spec.opener.empty();
    bool const visible = spec.visible;
    url::Url const address = spec.url;
    shell::Size const inner = spec.inner_size;
    shell::Size const minimum = spec.min_inner_size;
    auto made = m_app.create_window(std::move(spec));
    if (!made)
        return made;
    shell::Window& window = **made;
    (void)set_initial_size(window, inner, minimum); // fails only for a window already gone
    (void)session(window);
    (void)window.set_zoom(m_preferences.zoom); // the engine's own level then stays
    if (opened_by_a_page)
        return made;
    // Before the first show: a hidden window stays hidden, a shown one
    // appears with its restored geometry.
    if (m_store)
        m_store->on_window_ready(m_app, window);
    if (visible)
        (void)window.show(); // a window that does not show stays reachable from the tray
    (void)window.navigate(address); // a refused load leaves the window empty; the user reloads
    return made;
}

Result<shell::Window*> Application::open_main_window(bool visible)
{
    return open_window(main_window_spec(m_address, m_config.identity.version, visible));
}

void Application::on_ready()
{
    if (auto set_up_done = set_up(); !set_up_done)
        fatal_stop(kSetUpFailureMessage, set_up_done.error().message);
}

shell::CloseResponse Application::on_window_event(shell::Window& window, shell::WindowEvent const& event)
{
    // The store records the geometry of a close request before the close
    // handling hides the window.
    if (m_store)
        m_store->on_window_event(window, event);
    return handle_window_event(window, event);
}

void Application::on_window_destroyed(shell::Window& window)
{
    if (auto found = m_sessions.find(window.label()); found != m_sessions.end()) {
        found->second->end(window);
        m_sessions.erase(found);
    }
}

void Application::on_forwarded_launch(shell::ForwardedLaunch const& launch)
{
    // Links are absolute: nothing is resolved against the working directory.
    if (auto link = recognise_link(launch.args, m_schemes)) {
        m_current_link = std::move(*link);
        // The link need not raise the window: show_main_window below does so with or without a
        // link, and with the launch's own activation.
        handle_deep_link(m_app, m_address, *m_current_link, BringForward::Never);
    }
    show_main_window(m_app, false, launch.activation);
    window_brought_forward();
}

// Text that does not parse, or whose scheme is not exactly one of the configured ones, is dropped
// without touching the remembered link.
void Application::on_link(std::string_view url_text)
{
    auto link = url::parse(url_text);
    if (!link || std::find(m_schemes.begin(), m_schemes.end(), link->scheme()) == m_schemes.end())
        return;
    m_current_link = std::move(*link);
    handle_deep_link(m_app, m_address, *m_current_link);
    window_brought_forward();
}

void Application::on_menu_item(std::string_view entry_id)
{
    handle_menu_event(m_app, entry_id);
    if (entry_id == kMenuOpen)
        window_brought_forward();
}

// Refreshed at each opening, so the mark follows the login item's present state and not the one at
// start.
void Application::on_tray_menu_opening()
{
    sync_login_item_mark(m_app);
}

void Application::on_shortcut(shell::Shortcut shortcut, shell::ShortcutState state)
{
    if (!m_shortcut_presses.is_new_press(shortcut, state))
        return; // a release, or the keys held down
    handle_shortcut(m_app, shortcut, state);
    window_brought_forward();
}

void Application::on_quit_request()
{
    m_app.exit(0);
}

// -- Pages: each window's goes to its session -------------------------------

PageSession& Application::session(shell::Window const& window)
{
    auto& found = m_sessions[window.label()];
    if (!found)
        found = std::make_unique<PageSession>(PageSession::Context { m_app, m_address, m_timers, m_permissions, m_now }, window.label());
    return *found;
}

PageSession* Application::main_session()
{
    auto found = m_sessions.find(kMainWindowLabel);
    return found == m_sessions.end() ? nullptr : found->second.get();
}

shell::NavigationVerdict Application::on_navigation_query(shell::Window& window, std::string_view url_text)
{
    return session(window).navigation_query(url_text);
}

bool Application::on_navigation(shell::Window& window, std::string_view url_text)
{
    return session(window).navigation(url_text);
}

shell::Window* Application::on_new_window(shell::Window& window, shell::NewWindowRequest const& request)
{
    // A request no user action made is held back, as a browser's popup
    // blocker holds it: it neither replaces the asking page nor sends the
    // user elsewhere behind their back.
    if (!request.user_gesture)
        return nullptr;
    std::optional<url::Url> target;
    if (!request.url_text.empty()) {
        auto parsed = url::parse(request.url_text);
        if (!parsed)
            return nullptr;
        target = std::move(*parsed);
    }
    // Where the shell cannot make a secondary window, the request is decided
    // as a navigation of the window that made it, as any other.
    if (m_app.makes_secondary_windows() && opens_popup(m_address, request.source, request.user_gesture, target ? &*target : nullptr)) {
        auto made = open_window(popup_window_spec(popup_label(++m_popup_count), window.label(), target ? &*target : nullptr));
        if (!made)
            return nullptr; // no window: the page's window.open gets null
        session(**made).first_page(target ? target->href() : "about:blank");
        return *made;
    }
    if (target)
        session(window).new_window_here(window, *target);
    return nullptr;
}

shell::PopupGeometry Application::on_popup_ready(shell::Window&, shell::PopupAsked const& asked)
{
    return popup_geometry(asked);
}

void Application::on_load_progress(shell::Window& window, shell::LoadProgress progress, std::string_view url_text)
{
    session(window).load_progress(window, progress, url_text);
}

void Application::on_load_finished(shell::Window& window, std::string_view)
{
    session(window).load_finished();
}

shell::LoadFailedAnswer Application::on_load_failed(shell::Window& window, std::string_view url_text, shell::LoadError const& error)
{
    return session(window).load_failed(window, url_text, error);
}

void Application::on_page_title(shell::Window& window, std::string_view title)
{
    session(window).page_title(window, title);
}

void Application::on_page_close(shell::Window& window)
{
    session(window).page_close(window);
}

shell::WebProcessAnswer Application::on_web_process_gone(shell::Window& window, std::string_view url_text, shell::WebProcessEnd end)
{
    return session(window).web_process_gone(window, url_text, end);
}

void Application::on_page_responsiveness(shell::Window& window, bool responsive)
{
    session(window).page_responsiveness(window, responsive);
}

shell::ReplacedPageAnswer Application::on_refused_load_replaced_page(shell::Window& window, shell::ReplacedPage const& page)
{
    return session(window).refused_load_replaced_page(page);
}

shell::PageCommand Application::on_window_input(shell::Window& window, shell::WindowInput const& input)
{
    auto const command = command_for(input);
    if (input.kind == shell::WindowInput::Kind::Key && input.repeat && command != WindowCommand::None && !acts_on_repeat(command))
        return shell::PageCommand::Done;
    switch (command) {
    case WindowCommand::None:
        return shell::PageCommand::PassOn;
    case WindowCommand::ZoomIn:
    case WindowCommand::ZoomOut:
    case WindowCommand::ZoomReset: {
        double const before = window.zoom().value_or(m_preferences.zoom);
        double const after = zoom_after(command, before);
        if (after != before && window.set_zoom(after)) {
            m_preferences.zoom = after;
            (void)m_preferences.save(m_app.config_folder() / Preferences::kFileName); // the zoom then lasts this run only
        }
        return shell::PageCommand::Done;
    }
    case WindowCommand::Quit:
        on_quit_request();
        return shell::PageCommand::Done;
    case WindowCommand::ToggleFullscreen: {
        bool const fullscreen = window.is_fullscreen().value_or(false);
        (void)window.set_fullscreen(!fullscreen); // a refusal leaves the window as it was
        return shell::PageCommand::Done;
    }
    case WindowCommand::LeaveFullscreen:
        // Escape is the page's own outside full screen.
        if (!window.is_fullscreen().value_or(false))
            return shell::PageCommand::PassOn;
        (void)window.set_fullscreen(false); // a refusal leaves the window as it was
        return shell::PageCommand::Done;
    default: {
        // A command the engine carries out from its own key is left to it.
        auto const page = page_command(command);
        return m_app.engine_carries_out(page) ? shell::PageCommand::PassOn : page;
    }
    }
}

shell::FindStep Application::on_find_bar(shell::Window&, shell::FindBarEvent const& event)
{
    return find_step(event);
}

// -- Permissions ---------------------------------------------------------------

shell::PermissionReply Application::on_permission_request(shell::Window& window, shell::PermissionRequest const& request)
{
    return session(window).permission_request(window, request);
}

void Application::on_permission_answer(shell::Window& window, shell::PermissionAnswer answer)
{
    if (auto found = m_sessions.find(window.label()); found != m_sessions.end())
        found->second->permission_answer(window, answer);
}

std::vector<std::pair<std::string, bool>> Application::on_notification_permissions()
{
    return m_permissions.notification_answers();
}

std::optional<shell::PermissionState> Application::on_permission_query(shell::Window&, std::string_view name, std::string_view origin)
{
    return m_permissions.query(name, origin);
}

// -- Downloads -----------------------------------------------------------------

bool Application::on_download_started(shell::DownloadStart const& download)
{
    return m_downloads.started(download);
}

std::optional<std::filesystem::path> Application::on_download_destination(std::uint64_t id, std::string_view suggested_name, shell::DownloadPlaces const& places)
{
    return m_downloads.destination(id, suggested_name, places);
}

void Application::on_download_ended(std::uint64_t id, shell::DownloadEnd end)
{
    m_downloads.ended(id, end);
}

// -- Notifications -------------------------------------------------------------

void Application::on_page_notification(shell::Window& window, shell::PageNotification const& notification)
{
    m_notifications.show_page_notification(window, notification);
}

void Application::on_page_notification_closed(shell::Window& window, std::uint64_t notification_id)
{
    m_notifications.page_notification_closed(window, notification_id);
}

void Application::on_notification_action(std::uint32_t id, std::string_view key)
{
    auto const page = m_notifications.action(id, key);
    if (!page)
        return;
    show_main_window(m_app, true);
    window_brought_forward();
    if (auto* window = m_app.window(page->window_label))
        window->page_notification_clicked(page->page_notification_id);
}

void Application::on_notification_closed(std::uint32_t id)
{
    m_notifications.closed(id);
}

// -- The system ----------------------------------------------------------------

void Application::window_brought_forward()
{
    if (auto* main = main_session())
        main->brought_forward();
}

void Application::on_network_changed(bool available)
{
    if (auto* main = main_session(); main && available)
        main->network_back();
}

void Application::on_timer(shell::TimerId timer)
{
    auto const owner = m_timers.fired(timer);
    if (!owner)
        return;
    if (auto found = m_sessions.find(owner->window_label); found != m_sessions.end())
        found->second->timer_fired(owner->purpose);
}

void Application::on_exit()
{
    if (m_store)
        m_store->on_exit(m_app);
    for (auto const& [label, page] : m_sessions) {
        if (auto* window = m_app.window(label))
            page->refuse_waiting_requests(*window);
    }
}

int run_first_instance(shell::Backend& backend, StaticConfig const& config, std::vector<std::string> args)
{
    auto application = Application::create(backend.app(), config, std::move(args));
    if (!application)
        fatal_stop(application.error().message, application.error().cause);
    return (*application)->run(backend);
}

}  // namespace uvo::core
