#pragma once

// Launch at login, the rules of both systems side by side, each against a
// small interface to where the system keeps its login items, so that they are
// tested with an in-memory double; the backends plug the real ones in (the
// Windows registry, the Linux services' desktop entries).
//
// Where an item is registered: machine-wide, for every account, only for a
// machine-wide install, that is an executable that no ordinary account can
// replace: the executable and every folder above it may be changed by the
// system's administrators alone (InstallScope, which the system answers in
// uvo/system/ownership.h). Any other executable (a per-user install, a build
// folder, a path the system cannot judge) gets the current user's item, even
// when the process may write the machine-wide one: every account would
// otherwise start a file that one user can swap. The query and unregister
// look at both places whatever the install.
//
// Windows: the login item is a value named after the product in the
// registry's Run key, under HKEY_LOCAL_MACHINE for a machine-wide install
// when the process may write there, else under HKEY_CURRENT_USER. Beside it the system keeps an approval
// record (StartupApproved\Run) in which the user can disable the entry; a
// record of 8 bytes or more whose last 8 bytes are not all zero means
// disabled.
//
// XDG autostart (Linux and the other free desktops): the user entry is
// $XDG_CONFIG_HOME/autostart/<id>.desktop, the system entry <first folder of
// $XDG_CONFIG_DIRS>/autostart/<id>.desktop (/etc/xdg when the list is empty).
// A session starts an entry of either folder at log-in; a user entry
// overrides the system entry of the same name. An entry with Hidden=true or
// X-GNOME-Autostart-enabled=false (what the desktops' start-up settings write
// into the user folder) is disabled. The item is registered when the entry
// that wins exists and is not disabled. Register writes the system entry
// for a machine-wide install when the system lets this process write there,
// and then removes a user entry that would hide it; otherwise (another
// install, permission refused, read-only file system) the user entry. Unregister removes the system entry
// when allowed and the user entry; when a system entry stays that this user
// may not remove, it writes a user entry with Hidden=true instead, so that
// the application really stops starting for this user. Every other failure is
// returned as an error.

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <uvo/base/error.h>
#include <uvo/shell/app.h>

namespace uvo::core {

enum class RegistryRoot : std::uint8_t {
    LocalMachine,
    CurrentUser,
};

enum class RegistryFailure : std::uint8_t {
    NotFound,      // the key or the value does not exist
    AccessDenied,  // ERROR_ACCESS_DENIED
    Other,
};

struct RegistryError {
    RegistryFailure kind { RegistryFailure::Other };
    std::string message;
};

template<typename T = void>
using RegistryResult = std::expected<T, RegistryError>;

// Texts are UTF-8; the Windows implementation converts to UTF-16.
class Registry {
public:
    virtual ~Registry() = default;
    // The data of a value, whatever its type.
    [[nodiscard]] virtual RegistryResult<std::vector<std::uint8_t>> read_value(RegistryRoot root, std::string_view key, std::string_view name) = 0;
    // Opens the key for reading and writing, creating it (and its parents)
    // when missing, and sets a REG_SZ value.
    [[nodiscard]] virtual RegistryResult<> write_string(RegistryRoot root, std::string_view key, std::string_view name, std::string_view data) = 0;
    // Opens an existing key for writing (NotFound when missing; never created)
    // and sets a REG_BINARY value.
    [[nodiscard]] virtual RegistryResult<> write_binary_existing_key(RegistryRoot root, std::string_view key, std::string_view name, std::span<std::uint8_t const> data) = 0;
    // Deletes a value; NotFound when the key or the value is missing.
    [[nodiscard]] virtual RegistryResult<> delete_value(RegistryRoot root, std::string_view key, std::string_view name) = 0;
};

inline constexpr std::string_view kRunKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr std::string_view kStartupApprovedKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";
// The approval record that marks an entry enabled.
inline constexpr std::array<std::uint8_t, 12> kApprovedRecord { 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0 };

// Whether an approval record approves its entry.
[[nodiscard]] bool approval_record_approves(std::span<std::uint8_t const> record);

// The quoted executable path, then for each argument a space and the argument,
// quoted by the Windows command-line rules when it is empty or holds a space,
// a tab or a double quote.
[[nodiscard]] std::string windows_command_line(std::string_view executable, std::vector<std::string> const& args);

// Whether an executable (its path in UTF-8) is a machine-wide install: it
// and every folder above it may be changed by the system's administrators
// alone (system::only_administrators_may_replace). Anything the system
// cannot judge is not. A double for the tests.
class InstallScope {
public:
    virtual ~InstallScope() = default;
    [[nodiscard]] virtual bool is_machine_wide(std::string_view executable) = 0;
};

// The system's own answer, one for the process.
[[nodiscard]] InstallScope& system_install_scope();

struct LoginItemSettings {
    std::string entry_name;       // the product name, "Uvo"
    std::string executable_path;  // as the system reports it at start-up
    std::vector<std::string> args;  // exactly {"--au-demarrage"}
};

class RegistryLoginItem final : public shell::LoginItemService {
public:
    // `registry` and `scope` must outlive the service.
    RegistryLoginItem(Registry& registry, InstallScope& scope, LoginItemSettings settings);

    [[nodiscard]] Result<bool> is_registered() override;
    [[nodiscard]] Result<> register_item() override;
    [[nodiscard]] Result<> unregister_item() override;

private:
    [[nodiscard]] RegistryResult<> register_under(RegistryRoot root, std::string const& command_line);

    Registry& m_registry;
    InstallScope& m_scope;
    LoginItemSettings m_settings;
};

// The two autostart folders.
enum class AutostartPlace : std::uint8_t {
    User,
    System,
};

enum class AutostartEntryState : std::uint8_t {
    Missing,
    Enabled,
    Disabled,  // Hidden=true or X-GNOME-Autostart-enabled=false
};

// A failed change of an entry; `denied` when the system refused it for lack
// of permission or a read-only file system, the case in which the rules fall
// back to the user's folder.
struct AutostartFailure {
    bool denied {};
    Error error;
};

template<typename T = void>
using AutostartResult = std::expected<T, AutostartFailure>;

// The application's autostart entry in each folder, as the desktop keeps it.
class AutostartEntries {
public:
    virtual ~AutostartEntries() = default;
    // An entry that cannot be read is an error.
    [[nodiscard]] virtual Result<AutostartEntryState> state(AutostartPlace place) = 0;
    // Writes the application's entry (with Hidden=true when `hidden`),
    // making the folder when missing.
    [[nodiscard]] virtual AutostartResult<> write(AutostartPlace place, bool hidden) = 0;
    // Removes the entry; a missing entry counts as removed.
    [[nodiscard]] virtual AutostartResult<> remove(AutostartPlace place) = 0;
};

class AutostartLoginItem final : public shell::LoginItemService {
public:
    // `executable` is the one the entries start; `scope` must outlive the
    // service.
    AutostartLoginItem(std::unique_ptr<AutostartEntries> entries, std::string executable, InstallScope& scope);

    [[nodiscard]] Result<bool> is_registered() override;
    [[nodiscard]] Result<> register_item() override;
    [[nodiscard]] Result<> unregister_item() override;

private:
    std::unique_ptr<AutostartEntries> m_entries;
    std::string m_executable;
    InstallScope& m_scope;
};

}  // namespace uvo::core
