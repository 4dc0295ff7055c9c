#pragma once

// The application: one object that owns what the application knows (the app
// address, parsed once; the window-geometry store; the current link; the
// settings of the desktop services) and hears every event through
// shell::Events. A backend starts it with run_first_instance and from then on
// only forwards toolkit events and carries out requests.

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <uvo/core/window_state.h>
#include <uvo/base/config.h>
#include <uvo/base/error.h>
#include <uvo/shell/shell.h>
#include <uvo/url/url.h>

namespace uvo::core {

// The argument the login item adds to the command line.
inline constexpr std::string_view kStartupFlag = "--au-demarrage";

// What the application gives its desktop services.
struct ServiceSettings {
    std::vector<std::string> login_item_args;  // exactly the startup flag
    std::string state_file_name;               // in the configuration folder
    std::vector<std::string> schemes;          // the configured URL schemes
};

// True when some argument, executable path included, equals the startup flag
// exactly (same bytes; no prefix, suffix or value).
[[nodiscard]] bool started_at_login(std::vector<std::string> const& args);

// A build setting that cannot serve: the fatal message and its cause.
struct AddressFault {
    std::string_view message;  // kAppUrlInvalidMessage or kSignInAddressFailureMessage
    std::string cause;         // the parser's or the resolver's reason
};

class Application final : public shell::Events {
public:
    // Parses the app address of `config` and checks that the sign-in address
    // resolves against it, so that a faulty build stops at start, never on a
    // later link. `args` is this process's command line, executable path
    // first; a link on it becomes the current link now. `app` and `config`
    // outlive the application.
    [[nodiscard]] static std::expected<std::unique_ptr<Application>, AddressFault> create(shell::App& app, StaticConfig const& config, std::vector<std::string> args);

    // The life of a first instance: the services in their order, the event
    // loop (whose readiness runs the set-up step), the exit. A service that
    // cannot start is a fatal stop. Returns the exit status.
    [[nodiscard]] int run(shell::Backend& backend);

    // In order: the main window (hidden when started at login), the tray, the
    // shortcut, the deep links. Returns the error of the window or the tray.
    [[nodiscard]] Result<> set_up();

    // shell::Events
    void on_ready() override;  // set_up(); an error is a fatal stop
    void on_window_created(shell::Window& window) override;
    [[nodiscard]] shell::CloseResponse on_window_event(shell::Window& window, shell::WindowEvent const& event) override;
    // A link alone on the forwarded command line becomes the current link and
    // is acted on; then the window comes forward once, without the page
    // event, with the launch's activation token. The directory is not used.
    void on_forwarded_launch(shell::ForwardedLaunch const& launch) override;
    void on_link(std::string_view url_text) override;
    void on_menu_item(std::string_view entry_id) override;
    // The check mark of "demarrage" from a fresh query of the login item.
    void on_tray_menu_opening() override;
    void on_shortcut(shell::Shortcut shortcut, shell::ShortcutState state) override;
    // The same quit as the tray's: status 0, so the geometry is saved.
    void on_quit_request() override;
    // Saves the window geometry (failures dropped).
    void on_exit() override;

    [[nodiscard]] ServiceSettings const& service_settings() const { return m_settings; }
    [[nodiscard]] url::Url const& app_address() const { return m_address; }
    [[nodiscard]] std::optional<url::Url> const& current_link() const { return m_current_link; }
    // Empty until run() has started the services.
    [[nodiscard]] std::optional<WindowStateStore> const& window_state() const { return m_store; }
    // Loads the geometry store from the configuration folder; run() does it
    // in its place among the services.
    void load_window_state();

private:
    Application(shell::App& app, StaticConfig const& config, std::vector<std::string> args, url::Url address);

    shell::App& m_app;
    StaticConfig const& m_config;
    std::vector<std::string> m_args;
    url::Url m_address;
    ServiceSettings m_settings;
    std::optional<url::Url> m_current_link;
    std::optional<WindowStateStore> m_store;
};

// Application::create and run; a faulty app address stops the process with
// the fault's message and cause before any service starts.
[[nodiscard]] int run_first_instance(shell::Backend& backend, StaticConfig const& config, std::vector<std::string> args);

}  // namespace uvo::core
