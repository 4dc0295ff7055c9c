#pragma once

// Fatal stops and the exception policy. A stop writes its line to standard
// error through uvo/system/stderr.h, which never blocks and never raises
// SIGPIPE: a windowed program usually has no standard error attached.

#include <cstddef>
#include <exception>
#include <string_view>

namespace uvo::core {

// The application's fatal messages; each is followed by ": " and a cause.
inline constexpr std::string_view kStartupFailureMessage = "démarrage d'Uvo impossible";
inline constexpr std::string_view kSetUpFailureMessage = "mise en place d'Uvo impossible";
inline constexpr std::string_view kAppUrlInvalidMessage = "UVO_APP_URL invalide";
inline constexpr std::string_view kSignInAddressFailureMessage = "adresse d'Uvo valide";

// The static configuration is built on a thread of its own with this stack.
inline constexpr std::size_t kConfigThreadStackSize = 8 * 1024 * 1024;
inline constexpr std::string_view kConfigThreadCreateFailureMessage = "unable to create thread with 8MiB stack";
// Building the static configuration failed on its thread: this line (no
// cause), then the process ends with this status.
inline constexpr std::string_view kConfigThreadFailureMessage = "building the static configuration failed";
inline constexpr int kConfigThreadFailureStatus = 101;

// The stop of an exception that reached a C boundary.
inline constexpr std::string_view kInternalErrorMessage = "erreur interne d'Uvo";

// Writes "message: cause\n" to standard error and ends the process at once
// with `status` (no atexit handlers, no static destructors).
[[noreturn]] void fatal_stop(std::string_view message, std::string_view cause, int status = 1);

// The one exception policy of every place where C calls the application: a
// toolkit or D-Bus callback, a window procedure, the backend's entry. No
// exception may cross back into C, and one that escaped the application's
// code leaves its state untrustworthy, so the process stops with
// "erreur interne d'Uvo: " and the exception's text.
template<typename Body>
auto guarded(Body&& body) noexcept -> decltype(body())
{
    try {
        return body();
    } catch (std::exception const& e) {
        fatal_stop(kInternalErrorMessage, e.what());
    } catch (...) {
        fatal_stop(kInternalErrorMessage, "exception inconnue");
    }
}

}  // namespace uvo::core
