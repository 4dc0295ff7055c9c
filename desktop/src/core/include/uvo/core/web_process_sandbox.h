#pragma once

// Pages are shown only by a sandboxed web process. Where the engine's
// sandbox cannot start (the kernel gives no user namespace, a root entered
// with chroot, a program of the sandbox missing), no window is made and
// Uvo does not open, as a browser refuses to: the window and its popups
// show pages of other sites (sign-in, payment, embedded frames), and an
// unsandboxed renderer that one of them took over would hold all the
// user's rights; running on would be a fall-back the user never learns of.
//
// The backend probes (the programs the engine runs the sandbox with, and
// one try of them) and shows; the core names the set-up failure, which
// goes to standard error as the one line of the stop, and what the dialog
// says.

#include <cstdint>
#include <string>

#include <uvo/base/error.h>
#include <uvo/core/missing_engine.h>

namespace uvo::core {

// What the backend's probe of the sandbox found.
struct SandboxProbe {
    enum class Outcome : std::uint8_t {
        Starts,          // the sandbox program made its namespaces and ran a program in them
        ProgramMissing,  // `detail`: the path of the program the engine runs, not there
        Refused,         // `detail`: what the sandbox program said, or could not be started with
    };
    Outcome outcome = Outcome::Starts;
    std::string detail;
};

// Nothing when the pages may be shown; else the set-up failure, "bac à
// sable des pages impossible : " and the reason (its first line).
[[nodiscard]] Result<> pages_may_be_shown(SandboxProbe const& probe);

// The dialog shown with that failure: why, what to install or allow, and
// the failure's text.
[[nodiscard]] CannotOpenMessage sandbox_unavailable_message(Error const& failure);

}  // namespace uvo::core
