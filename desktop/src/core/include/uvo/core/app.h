#pragma once

// The set-up step that creates everything the user sees, and the handlers the
// single-instance guard calls. The start-up sequence around them (services,
// configuration thread, event loop) belongs to the launcher and the backend.

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include <uvo/shell/error.h>
#include <uvo/shell/shell.h>

namespace uvo::core {

// The argument the login item adds to the command line.
inline constexpr std::string_view kStartupFlag = "--au-demarrage";

// The fixed options the application gives its desktop services.
struct ServiceOptions {
    // The login item's extra launch arguments: exactly the startup flag.
    static constexpr std::array<std::string_view, 1> kLoginItemArgs { kStartupFlag };
    // The window-geometry store's file, in the per-user configuration folder.
    static constexpr std::string_view kStateFileName = ".window-state.json";
};

// True when some argument, executable path included, equals the startup flag
// exactly (same bytes; no prefix, suffix or value).
[[nodiscard]] bool started_at_login(std::vector<std::string> const& args);

// In order: the app address, started_at_login, the main window (hidden when
// started at login), the tray, the shortcut, the deep links. An error of the
// main window or the tray is returned; a bad app address stops the process.
[[nodiscard]] Result<> set_up_app(shell::App& app);

// set_up_app, and on error a fatal stop with "mise en place d'Uvo impossible"
// and the error's description.
void set_up_or_stop(shell::App& app);

// A forwarded launch: the argument list (executable path first) goes to the
// URL-scheme service's hand-over, then the window comes forward without the
// page event. The working directory is not used.
void on_second_launch(shell::App& app, std::vector<std::string> const& args, std::string const& working_directory);

// The session ends or the user interrupts the process (on Linux SIGTERM,
// SIGHUP, SIGINT): the same quit as the tray's, status 0, geometry saved.
void on_quit_request(shell::App& app);

}  // namespace uvo::core
