#include <uvo/core/app.h>

#include <algorithm>
#include <system_error>

#include <uvo/core/app_address.h>
#include <uvo/core/deep_link.h>
#include <uvo/core/downloads.h>
#include <uvo/core/fatal.h>
#include <uvo/core/main_window.h>
#include <uvo/core/navigation.h>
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

shell::PageCommand page_command(WindowCommand command)
{
    switch (command) {
    case WindowCommand::Reload: return shell::PageCommand::Reload;
    case WindowCommand::ReloadBypassCache: return shell::PageCommand::ReloadBypassCache;
    case WindowCommand::Find: return shell::PageCommand::Find;
    case WindowCommand::Print: return shell::PageCommand::Print;
    case WindowCommand::Back: return shell::PageCommand::Back;
    case WindowCommand::Forward: return shell::PageCommand::Forward;
    case WindowCommand::Close: return shell::PageCommand::Close;
    default: return shell::PageCommand::PassOn;
    }
}

WindowCommand command_for(shell::WindowInput const& input)
{
    switch (input.kind) {
    case shell::WindowInput::Kind::Key: {
        // A key counts at its own turn only: before the page for the few
        // that precede it, after the page for the rest.
        auto const command = command_for_key(input.key, input.modifiers);
        return key_turn(command) == input.turn ? command : WindowCommand::None;
    }
    case shell::WindowInput::Kind::Button:
        return command_for_button(input.button, input.modifiers);
    case shell::WindowInput::Kind::Wheel:
        return command_for_wheel(input.wheel, input.modifiers);
    }
    return WindowCommand::None;
}

}  // namespace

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
{
    for (auto scheme : m_config.schemes)
        m_schemes.emplace_back(scheme);
    m_current_link = recognise_link(m_args, m_schemes);
}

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
    backend.attach(*this);
    // The services, in this order: the single-instance guard first, so that
    // nothing else exists yet should it hand a launch over.
    started_or_stop(backend.start_instance_guard());
    started_or_stop(backend.start_url_schemes(m_schemes));
    started_or_stop(backend.start_opener());
    started_or_stop(backend.start_login_item({ std::string(kStartupFlag) }));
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
    m_permissions = PermissionStore::load(m_app.data_folder() / PermissionStore::kFileName);
}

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
    m_windows[window.label()];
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
    if (auto found = m_windows.find(window.label()); found != m_windows.end()) {
        stop_watching(found->second.load);
        m_windows.erase(found);
    }
    if (is_main(window))
        stop_retrying();
}

void Application::on_forwarded_launch(shell::ForwardedLaunch const& launch)
{
    // Links are absolute: nothing is resolved against the working directory.
    if (auto link = recognise_link(launch.args, m_schemes)) {
        m_current_link = std::move(*link);
        handle_deep_link(m_app, m_address, *m_current_link, BringForward::Never);
    }
    show_main_window(m_app, false, launch.activation);
    window_brought_forward();
}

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

void Application::on_tray_menu_opening()
{
    sync_login_item_mark(m_app);
}

void Application::on_shortcut(shell::Shortcut shortcut, shell::ShortcutState state)
{
    handle_shortcut(m_app, shortcut, state);
    window_brought_forward();
}

void Application::on_quit_request()
{
    m_app.exit(0);
}

// -- Pages -------------------------------------------------------------------

bool Application::is_main(shell::Window const& window) const
{
    return window.label() == kMainWindowLabel;
}

url::Url Application::home(shell::Window const& window) const
{
    return is_main(window) ? m_address : *url::parse("about:blank");
}

shell::NavigationDecision Application::decide(shell::Window const& window, url::Url const& target) const
{
    return is_main(window) ? allow_navigation(m_address, target) : popup_navigation(m_address, target);
}

bool Application::wants_error_page(shell::Window const& window, url::Url const& target) const
{
    return is_main(window) ? shows_error_page(m_address, target) : popup_shows_error_page(target);
}

shell::NavigationVerdict Application::on_navigation_query(shell::Window& window, std::string_view url_text)
{
    auto target = url::parse(url_text);
    if (!target)
        return { shell::NavigationAction::Refuse, false };
    return { decide(window, *target).action, wants_error_page(window, *target) };
}

bool Application::on_navigation(shell::Window& window, std::string_view url_text)
{
    auto target = url::parse(url_text);
    if (!target)
        return false;
    return apply_navigation(m_app, decide(window, *target));
}

shell::Window* Application::on_new_window(shell::Window& window, shell::NewWindowRequest const& request)
{
    std::optional<url::Url> target;
    if (!request.url_text.empty()) {
        auto parsed = url::parse(request.url_text);
        if (!parsed)
            return nullptr;
        target = std::move(*parsed);
    }
    if (opens_popup(m_address, request.source, request.user_gesture, target ? &*target : nullptr)) {
        auto made = open_window(popup_window_spec(popup_label(++m_popup_count), window.label(), target ? &*target : nullptr));
        if (!made)
            return nullptr; // no window: the page's window.open gets null
        m_windows[(*made)->label()].page_url = target ? target->href() : "about:blank";
        return *made;
    }
    if (!target)
        return nullptr;
    auto const decision = is_main(window) ? allow_new_window(m_address, *target) : popup_new_window(m_address, *target);
    if (apply_navigation(m_app, decision))
        (void)window.navigate(*target); // a refused load leaves the page as it was
    return nullptr;
}

shell::PopupGeometry Application::on_popup_ready(shell::Window&, shell::PopupAsked const& asked)
{
    return popup_geometry(asked);
}

void Application::on_load_progress(shell::Window& window, shell::LoadProgress progress, std::string_view url_text)
{
    auto& record = m_windows[window.label()];
    auto& load = record.load;
    stop_watching(load);
    switch (progress) {
    case shell::LoadProgress::Started:
        load.stopped = false; // a new load: an earlier stop's report is not its
        [[fallthrough]];
    case shell::LoadProgress::Redirected:
        load.url_text = std::string(url_text);
        load.timer = m_app.start_timer(kTopLevelLoadTimeout);
        break;
    case shell::LoadProgress::Answered:
        if (!url_text.empty()) {
            // Another page: its title is its own, none until it says one.
            record.page_url = std::string(url_text);
            record.page_title.clear();
            show_page_origin(window);
        }
        break;
    case shell::LoadProgress::Ended:
        break;
    }
}

void Application::on_page_title(shell::Window& window, std::string_view title)
{
    m_windows[window.label()].page_title = std::string(title);
    show_page_origin(window);
}

void Application::on_page_close(shell::Window& window)
{
    if (!is_main(window))
        window.close();
}

void Application::show_page_origin(shell::Window& window)
{
    if (is_main(window))
        return;
    auto const& record = m_windows[window.label()];
    auto page = url::parse(record.page_url);
    (void)window.set_title(popup_title(page ? *page : *url::parse("about:blank"), record.page_title)); // a failed title leaves the one before
}

void Application::stop_watching(LoadWatch& load)
{
    if (load.timer)
        m_app.cancel_timer(std::exchange(load.timer, 0));
}

void Application::load_timed_out(std::string const& label, LoadWatch& load)
{
    auto* window = m_app.window(label);
    auto target = url::parse(load.url_text);
    if (!window || !target)
        return;
    // Only a load whose failure shows the error page is given up: any other
    // would end with nothing to show for it.
    if (decide(*window, *target).action != shell::NavigationAction::Stay || !wants_error_page(*window, *target))
        return;
    load.stopped = true;
    window->stop_load();
}

void Application::on_load_finished(shell::Window& window, std::string_view)
{
    if (is_main(window))
        stop_retrying();
}

shell::LoadFailedAnswer Application::on_load_failed(shell::Window& window, std::string_view url_text, shell::LoadError const& reported)
{
    shell::LoadError error = reported;
    if (error.kind == shell::LoadErrorClass::Stopped) {
        // Stopped by anyone but the time-out (the user, the engine):
        // decided already, it fails quietly.
        if (!std::exchange(m_windows[window.label()].load.stopped, false))
            return {};
        error = { shell::LoadErrorClass::TimedOut, 0, {}, 0 };
    }
    auto target = url::parse(url_text);
    if (!target || !wants_error_page(window, *target))
        return {};
    if (is_main(window))
        retry_after_failure(url_text);
    // The window shows the core's page under the failed address from now on.
    auto& record = m_windows[window.label()];
    record.page_url = target->href();
    record.page_title.clear();
    show_page_origin(window);
    return { load_error_page(*target, error) };
}

shell::WebProcessAnswer Application::on_web_process_gone(shell::Window& window, std::string_view url_text, shell::WebProcessEnd end)
{
    auto& record = m_windows[window.label()];
    stop_watching(record.load); // no load outlives the page's process
    auto const verdict = record.crash_guard.decide(m_now(), end);
    if (verdict.action == RendererAction::Reload)
        return { true, std::nullopt };
    auto shown = url::parse(url_text);
    return { false, renderer_gone_page(shown ? *shown : home(window), end, verdict.again) };
}

std::optional<std::string> Application::on_refused_load_replaced_page(shell::Window& window, std::string_view page_url_text)
{
    return m_windows[window.label()].replaced_page.decide(m_now(), page_url_text, home(window));
}

shell::PageCommand Application::on_window_input(shell::Window& window, shell::WindowInput const& input)
{
    auto const command = command_for(input);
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
    default:
        return page_command(command);
    }
}

// -- Permissions ---------------------------------------------------------------

shell::PermissionReply Application::on_permission_request(shell::Window& window, shell::PermissionRequest const& request)
{
    auto kinds = request.device_labels ? std::vector<PermissionKind> { PermissionKind::Camera, PermissionKind::Microphone } : request.kinds;
    auto const answer = answer_permission(m_address, request.page_uri, kinds, m_permissions);
    if (answer == PermissionAnswer::Grant)
        return shell::PermissionReply::Grant;
    if (answer == PermissionAnswer::Deny || request.device_labels)
        return shell::PermissionReply::Deny;
    auto& questions = m_windows[window.label()].questions;
    questions.push_back({ request.id, std::move(kinds), request.page_uri });
    if (questions.size() == 1)
        ask_next_question(window);
    return shell::PermissionReply::Pending;
}

void Application::ask_next_question(shell::Window& window)
{
    auto& questions = m_windows[window.label()].questions;
    // A question whose answer came meanwhile (the same kind asked twice) is
    // answered from the store without showing it.
    while (!questions.empty()) {
        auto const& question = questions.front();
        auto const answer = answer_permission(m_address, question.page_uri, question.kinds, m_permissions);
        if (answer == PermissionAnswer::Ask)
            break;
        window.settle_permission(question.request_id, answer == PermissionAnswer::Grant);
        questions.pop_front();
    }
    if (questions.empty()) {
        window.end_permission_question();
        return;
    }
    (void)window.ask_permission(permission_question(m_address, questions.front().kinds)); // no bar: the request waits until its window goes
}

void Application::on_permission_answer(shell::Window& window, shell::PermissionAnswer answer)
{
    auto found = m_windows.find(window.label());
    if (found == m_windows.end() || found->second.questions.empty())
        return;
    auto question = std::move(found->second.questions.front());
    found->second.questions.pop_front();
    bool const granted = answer == shell::PermissionAnswer::Allow;
    if (answer != shell::PermissionAnswer::Dismissed) {
        auto const origin = m_address.origin().serialize();
        for (auto kind : question.kinds)
            m_permissions.set(origin, kind, granted);
        (void)m_permissions.save(); // unsaved, the answer holds for this run
    }
    window.settle_permission(question.request_id, granted);
    ask_next_question(window);
}

std::vector<std::pair<std::string, bool>> Application::on_notification_permissions()
{
    std::vector<std::pair<std::string, bool>> answers;
    for (bool granted : { true, false }) {
        for (auto& origin : m_permissions.origins_with(PermissionKind::Notifications, granted))
            answers.emplace_back(std::move(origin), granted);
    }
    return answers;
}

std::optional<shell::PermissionState> Application::on_permission_query(shell::Window&, std::string_view name, std::string_view origin)
{
    auto const kind = permission_kind_named(name);
    if (!kind)
        return std::nullopt;
    switch (answer_permission(m_address, origin, { *kind }, m_permissions)) {
    case PermissionAnswer::Grant: return shell::PermissionState::Granted;
    case PermissionAnswer::Deny: return shell::PermissionState::Denied;
    case PermissionAnswer::Ask: break;
    }
    return shell::PermissionState::Prompt;
}

// -- Downloads -----------------------------------------------------------------

bool Application::on_download_started(shell::DownloadStart const& download)
{
    if (!download_allowed(m_address, download.uri, download.page_uri))
        return false;
    m_downloads[download.id] = {};
    return true;
}

std::optional<std::filesystem::path> Application::on_download_destination(std::uint64_t id, std::string_view suggested_name, shell::DownloadPlaces const& places)
{
    auto found = m_downloads.find(id);
    if (found == m_downloads.end())
        return std::nullopt;
    auto const name = plain_download_name(suggested_name);
    auto reserved = reserve_download_file(download_folder(places.user_download_folder, places.home), name);
    if (!reserved) {
        found->second.told = true;
        (void)notify({ 0, download_failed_summary(name), {}, {} }, {}); // the download's end stands without it
        return std::nullopt;
    }
    found->second.reserved = *reserved;
    return *reserved;
}

void Application::on_download_ended(std::uint64_t id, shell::DownloadEnd end)
{
    auto found = m_downloads.find(id);
    if (found == m_downloads.end())
        return;
    auto const transfer = std::move(found->second);
    m_downloads.erase(found);
    if (end == shell::DownloadEnd::Finished) {
        if (transfer.reserved.empty())
            return;
        auto const file_name = transfer.reserved.filename().string();
        (void)notify({ 0, download_finished_summary(file_name), transfer.reserved.parent_path().string(),
                   {
                       { "default", std::string(kOpenFileActionLabel) },
                       { "open", std::string(kOpenFileActionLabel) },
                       { "show-in-folder", std::string(kShowInFolderActionLabel) },
                   } },
            { {}, 0, transfer.reserved }); // the file is there without it
        return;
    }
    // Nothing is left under the final name.
    if (!transfer.reserved.empty()) {
        std::error_code ec;
        std::filesystem::remove(transfer.reserved, ec); // already gone is as good
    }
    if (end == shell::DownloadEnd::Failed && !transfer.told) {
        auto const name = transfer.reserved.empty() ? std::string(kDefaultDownloadName) : transfer.reserved.filename().string();
        (void)notify({ 0, download_failed_summary(name), {}, {} }, {}); // the download's end stands without it
    }
}

// -- Notifications -------------------------------------------------------------

bool Application::notify(shell::Notification notification, ShownNotification shown)
{
    notification.id = ++m_last_notification;
    bool const acts = !notification.actions.empty();
    if (!m_app.notifications().notify(notification))
        return false; // a notification is a courtesy: the work it tells of is done
    if (acts)
        m_notifications[notification.id] = std::move(shown);
    return true;
}

void Application::on_page_notification(shell::Window& window, shell::PageNotification const& notification)
{
    // One the desktop cannot show is over at once, as a dismissed one.
    if (!notify({ 0, notification.title, notification.body, { { "default", std::string(kOpenFileActionLabel) } } },
            { window.label(), notification.id, {} }))
        window.close_page_notification(notification.id);
}

void Application::on_page_notification_closed(shell::Window& window, std::uint64_t notification_id)
{
    auto found = std::find_if(m_notifications.begin(), m_notifications.end(), [&](auto const& entry) {
        return entry.second.window_label == window.label() && entry.second.page_notification_id == notification_id;
    });
    if (found == m_notifications.end())
        return;
    m_app.notifications().withdraw(found->first);
    m_notifications.erase(found);
}

void Application::on_notification_action(std::uint32_t id, std::string_view key)
{
    auto found = m_notifications.find(id);
    if (found == m_notifications.end())
        return;
    auto const shown = found->second;
    if (!shown.file.empty()) {
        if (key == "show-in-folder")
            (void)m_app.opener().show_in_folder(shown.file); // no file manager: nothing to show it in
        else
            (void)m_app.opener().open_file(shown.file); // no application for the type: nothing opens
        return;
    }
    show_main_window(m_app, true);
    window_brought_forward();
    if (auto* window = m_app.window(shown.window_label))
        window->page_notification_clicked(shown.page_notification_id);
}

void Application::on_notification_closed(std::uint32_t id)
{
    auto found = m_notifications.find(id);
    if (found == m_notifications.end())
        return;
    auto const shown = std::move(found->second);
    m_notifications.erase(found);
    // A page's notification lives in its window until the page hears it closed.
    if (!shown.window_label.empty())
        if (auto* window = m_app.window(shown.window_label))
            window->close_page_notification(shown.page_notification_id);
}

// -- Retrying a failed load ----------------------------------------------------

void Application::retry_after_failure(std::string_view url_text)
{
    m_retry.url_text = std::string(url_text);
    m_retry.loading = false;
    if (m_retry.timer)
        return; // a load of the user's failed while a retry waits: the wait goes on
    m_retry.timer = m_app.start_timer(m_retry.next_delay);
    m_retry.next_delay = std::min(m_retry.next_delay * 2, kLongestRetryDelay);
}

void Application::retry_now()
{
    if (m_retry.url_text.empty() || m_retry.loading)
        return;
    if (m_retry.timer)
        m_app.cancel_timer(std::exchange(m_retry.timer, 0));
    auto* window = m_app.window(kMainWindowLabel);
    auto target = url::parse(m_retry.url_text);
    if (!window || !target)
        return;
    m_retry.loading = true;
    if (!window->navigate(*target))
        m_retry.loading = false; // the next wait is the user's or the network's
}

void Application::stop_retrying()
{
    if (m_retry.timer)
        m_app.cancel_timer(m_retry.timer);
    m_retry = {};
}

void Application::window_brought_forward()
{
    if (m_retry.url_text.empty() || m_retry.loading)
        return;
    auto* window = m_app.window(kMainWindowLabel);
    if (window && window->is_visible().value_or(false))
        retry_now();
}

void Application::on_network_changed(bool available)
{
    if (available)
        retry_now();
}

void Application::on_timer(shell::TimerId timer)
{
    if (timer == 0)
        return;
    if (timer == m_retry.timer) {
        m_retry.timer = 0;
        retry_now();
        return;
    }
    for (auto& [label, record] : m_windows) {
        if (record.load.timer == timer) {
            record.load.timer = 0;
            load_timed_out(label, record.load);
            return;
        }
    }
}

void Application::on_exit()
{
    if (m_store)
        m_store->on_exit(m_app);
}

int run_first_instance(shell::Backend& backend, StaticConfig const& config, std::vector<std::string> args)
{
    auto application = Application::create(backend.app(), config, std::move(args));
    if (!application)
        fatal_stop(application.error().message, application.error().cause);
    return (*application)->run(backend);
}

}  // namespace uvo::core
