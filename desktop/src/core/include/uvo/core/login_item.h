#pragma once

// Launch at login, the rules of both systems side by side, each against a
// small interface to where the system keeps its login items, so that they are
// tested with an in-memory double; the backends plug the real ones in (the
// Windows registry, the Linux services' desktop entries).
//
// Windows: the login item is a value named after the product in the
// registry's Run key, under HKEY_LOCAL_MACHINE when the process may write
// there, else under HKEY_CURRENT_USER. Beside it the system keeps an approval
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
// when the system lets this process write there, otherwise (permission
// refused, read-only file system) the user entry, and then removes a user
// entry that would hide the system one. Unregister removes the system entry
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

struct LoginItemSettings {
    std::string entry_name;       // the product name, "Uvo"
    std::string executable_path;  // as the system reports it at start-up
    std::vector<std::string> args;  // exactly {"--au-demarrage"}
};

class RegistryLoginItem final : public shell::LoginItemService {
public:
    // `registry` must outlive the service.
    RegistryLoginItem(Registry& registry, LoginItemSettings settings);

    [[nodiscard]] Result<bool> is_registered() override;
    [[nodiscard]] Result<> register_item() override;
    [[nodiscard]] Result<> unregister_item() override;

private:
    [[nodiscard]] RegistryResult<> register_under(RegistryRoot root, std::string const& command_line);

    Registry& m_registry;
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
    explicit AutostartLoginItem(std::unique_ptr<AutostartEntries> entries);

    [[nodiscard]] Result<bool> is_registered() override;
    [[nodiscard]] Result<> register_item() override;
    [[nodiscard]] Result<> unregister_item() override;

private:
    std::unique_ptr<AutostartEntries> m_entries;
};

}  // namespace uvo::core
