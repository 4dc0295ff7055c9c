#include <uvo/core/app.h>

#include <algorithm>

#include <uvo/core/app_address.h>
#include <uvo/core/deep_link.h>
#include <uvo/core/fatal.h>
#include <uvo/core/main_window.h>
#include <uvo/core/shortcut.h>
#include <uvo/core/tray.h>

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

bool started_at_login(std::vector<std::string> const& args)
{
    return std::find(args.begin(), args.end(), kStartupFlag) != args.end();
}

Application::Application(shell::App& app, StaticConfig const& config, std::vector<std::string> args, url::Url address)
    : m_app(app)
    , m_config(config)
    , m_args(std::move(args))
    , m_address(std::move(address))
{
    m_settings.login_item_args = { std::string(kStartupFlag) };
    m_settings.state_file_name = std::string(kStateFileName);
    for (auto scheme : m_config.schemes)
        m_settings.schemes.emplace_back(scheme);
    m_current_link = recognise_link(m_args, m_settings.schemes);
}

std::expected<std::unique_ptr<Application>, AddressFault> Application::create(shell::App& app, StaticConfig const& config, std::vector<std::string> args)
{
    auto address = parse_app_url(config.app_url_text);
    if (!address)
        return std::unexpected(AddressFault { kAppUrlInvalidMessage, std::move(address.error().message) });
    // Any valid code gives the same resolution; only the base can fail.
    if (auto sign_in = sign_in_address(*address, "verification"); !sign_in)
        return std::unexpected(AddressFault { kSignInAddressFailureMessage, std::move(sign_in.error().message) });
    return std::unique_ptr<Application>(new Application(app, config, std::move(args), std::move(*address)));
}

int Application::run(shell::Backend& backend)
{
    backend.attach(*this);
    // The services, in this order: the single-instance guard first, so that
    // nothing else exists yet should it hand a launch over.
    started_or_stop(backend.start_instance_guard());
    started_or_stop(backend.start_url_schemes(m_settings.schemes));
    started_or_stop(backend.start_opener());
    started_or_stop(backend.start_login_item(m_settings.login_item_args));
    load_window_state();
    started_or_stop(backend.start_shortcuts());
    started_or_stop(backend.start_tray());

    // The loop calls on_ready once, then every handler, until an exit request.
    int const status = backend.run_loop();
    on_exit();
    return status;
}

void Application::load_window_state()
{
    m_store = WindowStateStore::load(m_app.config_folder() / m_settings.state_file_name);
}

Result<> Application::set_up()
{
    bool const at_login = started_at_login(m_args);
    if (auto built = build_main_window(m_app, m_address, m_config.identity.version, !at_login); !built)
        return built;
    if (auto tray = build_tray(m_app); !tray)
        return tray;
    claim_shortcut(m_app);
    // Deep links: register the schemes, then act on the link given at start.
    // Links opened later arrive as forwarded launches or platform links.
    (void)m_app.url_schemes().register_schemes(); // links then only reach a running instance through a second launch
    if (m_current_link)
        handle_deep_link(m_app, m_address, *m_current_link);
    return {};
}

void Application::on_ready()
{
    if (auto set_up_done = set_up(); !set_up_done)
        fatal_stop(kSetUpFailureMessage, set_up_done.error().message);
}

void Application::on_window_created(shell::Window& window)
{
    // Before the first show: a hidden window stays hidden, a shown one
    // appears with its restored geometry.
    if (m_store)
        m_store->on_window_ready(m_app, window);
}

shell::CloseResponse Application::on_window_event(shell::Window& window, shell::WindowEvent const& event)
{
    // The store records the geometry of a close request before the close
    // handling hides the window.
    if (m_store)
        m_store->on_window_event(window, event);
    return handle_window_event(window, event);
}

void Application::on_forwarded_launch(shell::ForwardedLaunch const& launch)
{
    // Links are absolute: nothing is resolved against the working directory.
    if (auto link = recognise_link(launch.args, m_settings.schemes)) {
        m_current_link = std::move(*link);
        handle_deep_link(m_app, m_address, *m_current_link, BringForward::Never);
    }
    show_main_window(m_app, false, launch.activation);
}

void Application::on_link(std::string_view url_text)
{
    auto link = url::parse(url_text);
    if (!link || std::find(m_settings.schemes.begin(), m_settings.schemes.end(), link->scheme()) == m_settings.schemes.end())
        return;
    m_current_link = std::move(*link);
    handle_deep_link(m_app, m_address, *m_current_link);
}

void Application::on_menu_item(std::string_view entry_id)
{
    handle_menu_event(m_app, entry_id);
}

void Application::on_shortcut(shell::Shortcut shortcut, shell::ShortcutState state)
{
    handle_shortcut(m_app, shortcut, state);
}

void Application::on_quit_request()
{
    m_app.exit(0);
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
