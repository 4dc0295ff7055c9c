#pragma once

// Factories of the Linux desktop services that the GTK backend assembles.
// Each service runs on the GTK main loop and calls back on the main thread.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <uvo/shell/app.h>
#include <uvo/shell/events.h>
#include <uvo/shell/types.h>

typedef struct _GdkPixbuf GdkPixbuf;

namespace uvo::linux_backend {

// Tray icon (StatusNotifierItem through libayatana-appindicator) and its menu;
// activated entries go to `events`, which outlives the service. `icon` may be
// null: the icon is then created without an image.
[[nodiscard]] std::unique_ptr<shell::TrayService> make_tray_service(GdkPixbuf* icon, shell::Events& events);

// Global shortcut: X11 key grab on the root window, or the desktop portal's
// GlobalShortcuts on Wayland. Presses and releases go to `events`, on the
// main thread; `events` outlives the service.
[[nodiscard]] std::unique_ptr<shell::ShortcutService> make_shortcut_service(std::string identifier, shell::Events& events);

// Launch at login through XDG autostart entries.
struct AutostartSettings {
    std::string identifier;            // names the entry file: <identifier>.desktop
    std::string entry_name;            // Name=
    std::string executable_path;
    std::vector<std::string> arguments;  // exactly {"--au-demarrage"}
    std::string icon;                  // Icon=
    std::filesystem::path user_config_home;              // $XDG_CONFIG_HOME
    std::vector<std::filesystem::path> system_config_dirs;  // $XDG_CONFIG_DIRS
};
[[nodiscard]] std::unique_ptr<shell::LoginItemService> make_login_item_service(AutostartSettings settings);

// Registration of the application's URL schemes with the desktop: the
// entries of the identifier in these folders, under core::XdgSchemeHandler's
// rules (scheme_handler.h).
struct SchemeRegistration {
    std::string identifier;
    std::string product_name;
    std::string executable_path;
    std::string icon;
    std::vector<std::string> schemes;
    std::filesystem::path user_data_home;  // $XDG_DATA_HOME
    std::vector<std::filesystem::path> system_data_dirs;  // $XDG_DATA_DIRS, where installed entries live
    std::string search_path;  // $PATH, on which an installed entry's Exec program is looked up
};
[[nodiscard]] Result<> register_url_schemes(SchemeRegistration const& registration);

// Desktop Entry command lines (Exec=). An argument is quoted when it is empty
// or holds a reserved or a control character; inside the quotes `"`, `` ` ``, `$` and `\`
// are preceded by a backslash. A `%` becomes `%%` so that it is never read as
// a field code. The result is the value before the key file's own string
// escaping, which GKeyFile adds when the value is written.
[[nodiscard]] std::string quote_exec_argument(std::string_view argument);
// The executable's quoted path followed by each argument, quoted the same way.
[[nodiscard]] std::string exec_line(std::string_view executable, std::vector<std::string> const& arguments);
// The command a desktop starts from an Exec line, as GIO reads it: the field
// codes expanded first (%% a percent sign; %u and %U the link, quoted for the
// shell, when one is given; every other code nothing: the entries here use
// none), then the line split by the shell's quoting rules. None when it does
// not split (an unclosed quote, no word at all).
[[nodiscard]] std::optional<std::vector<std::string>> exec_arguments(std::string_view exec, std::optional<std::string_view> link = std::nullopt);

// The GTK key and modifiers of a menu accelerator: Alt+Space gives space with
// GDK_MOD1_MASK, Primary+Q gives q with GDK_CONTROL_MASK. An error for
// Key::Other.
struct GtkAccelerator {
    unsigned key;        // a GDK key value
    unsigned modifiers;  // GdkModifierType bits
    friend bool operator==(GtkAccelerator, GtkAccelerator) = default;
};
[[nodiscard]] Result<GtkAccelerator> gtk_accelerator(shell::Shortcut accelerator);

}  // namespace uvo::linux_backend
