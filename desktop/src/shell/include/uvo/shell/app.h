#pragma once

// The application handle and the desktop services it offers the core: the
// tray, the global shortcut, the login item, the URL schemes, the system
// opener, notifications, and the main loop's timers.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <uvo/base/error.h>
#include <uvo/shell/types.h>
#include <uvo/shell/window.h>

namespace uvo::shell {

class TrayService {
public:
    virtual ~TrayService() = default;
    // Creates the icon (with the default window icon as its image) and its
    // menu; the service keeps both alive until the process ends. Each
    // activated entry reaches Events::on_menu_item with its id.
    [[nodiscard]] virtual Result<> create(TraySpec const& spec) = 0;
    // Sets the mark of a check item of the menu without firing the handler.
    [[nodiscard]] virtual Result<> set_checked(std::string_view entry_id, bool checked) = 0;
};

// The outcome of a registration; the error says why the combination could
// not be claimed.
using ShortcutRegistered = std::function<void(Result<>)>;

class ShortcutService {
public:
    virtual ~ShortcutService() = default;
    // Claims the combination system-wide and calls `done` once with the
    // outcome, on the main thread: at once, or later when the desktop first
    // asks the user (the loop keeps running meanwhile). Presses and releases
    // then reach Events::on_shortcut.
    virtual void register_shortcut(Shortcut shortcut, ShortcutRegistered done) = 0;
};

// Launch at login.
class LoginItemService {
public:
    virtual ~LoginItemService() = default;
    [[nodiscard]] virtual Result<bool> is_registered() = 0;
    [[nodiscard]] virtual Result<> register_item() = 0;
    [[nodiscard]] virtual Result<> unregister_item() = 0;
};

// The URL-scheme service registers the schemes it was started with as this
// executable's with the system. Links reach the running process on a
// command line, its own or a forwarded one, and those are the core's;
// Events::on_link waits for a backend whose platform hands links to the
// running process itself (macOS), and no backend of today calls it.
class UrlSchemeService {
public:
    virtual ~UrlSchemeService() = default;
    [[nodiscard]] virtual Result<> register_schemes() = 0;
};

class SystemOpener {
public:
    virtual ~SystemOpener() = default;
    // Opens the URL with the system's handler for its scheme.
    [[nodiscard]] virtual Result<> open_url(std::string const& url_text) = 0;
    // Opens a file with its default application.
    [[nodiscard]] virtual Result<> open_file(std::filesystem::path const& file) = 0;
    // Shows the file selected in its folder (the file manager), else the folder.
    [[nodiscard]] virtual Result<> show_in_folder(std::filesystem::path const& file) = 0;
};

// Desktop notifications. Each action the user takes on one reaches
// Events::on_notification_action with its id and key, its end
// Events::on_notification_closed. A desktop without the service refuses.
class NotificationService {
public:
    virtual ~NotificationService() = default;
    [[nodiscard]] virtual Result<> notify(Notification const& notification) = 0;
    // Withdraws a notification shown earlier; nothing for one already gone.
    virtual void withdraw(std::uint32_t id) = 0;
};

// The application handle, through which the core reaches windows and services.
class App {
public:
    virtual ~App() = default;

    // The window with this label, or null. Never keep the pointer.
    [[nodiscard]] virtual Window* window(std::string_view label) = 0;
    // Makes the window and its web view, realised but hidden and loading
    // nothing; the core then sets its initial and minimum size
    // (Window::set_initial_size), restores its geometry, shows it and loads its
    // address (a window with an opener loads and shows by itself). A label
    // already in use is an error. The window lives until the process ends
    // or it is closed for good (Events::on_window_destroyed).
    [[nodiscard]] virtual Result<Window*> create_window(WindowSpec spec) = 0;
    // Whether create_window can make a secondary window, one with an opener
    // whose page it is related to (window.opener), for the engine to load.
    [[nodiscard]] virtual bool makes_secondary_windows() const = 0;
    // Whether the engine carries `command` out itself, from the key that
    // asks for it (its own find bar, its own print dialog): the core then
    // lets the key go on to the engine rather than ask for the command.
    [[nodiscard]] virtual bool engine_carries_out(PageCommand command) const = 0;
    [[nodiscard]] virtual std::vector<Monitor> monitors() = 0;

    // Ends the event loop: Backend::run_loop returns `status`. Safe to call
    // before the loop runs (it then returns at once).
    virtual void exit(int status) = 0;

    // The application's per-user configuration folder, named after the
    // identifier ($XDG_CONFIG_HOME/<identifier>, %APPDATA%\<identifier>).
    [[nodiscard]] virtual std::filesystem::path config_folder() const = 0;
    // The application's per-user data folder, named after the identifier
    // ($XDG_DATA_HOME/<identifier>, %LOCALAPPDATA%\<identifier>).
    [[nodiscard]] virtual std::filesystem::path data_folder() const = 0;

    [[nodiscard]] virtual TrayService& tray() = 0;
    [[nodiscard]] virtual ShortcutService& shortcuts() = 0;
    [[nodiscard]] virtual LoginItemService& login_item() = 0;
    [[nodiscard]] virtual UrlSchemeService& url_schemes() = 0;
    [[nodiscard]] virtual SystemOpener& opener() = 0;
    [[nodiscard]] virtual NotificationService& notifications() = 0;

    // Calls Events::on_timer with the returned id once `delay` has passed,
    // unless cancelled before. Cancelling a timer that has fired does nothing.
    [[nodiscard]] virtual TimerId start_timer(std::chrono::milliseconds delay) = 0;
    virtual void cancel_timer(TimerId timer) = 0;
};

}  // namespace uvo::shell
