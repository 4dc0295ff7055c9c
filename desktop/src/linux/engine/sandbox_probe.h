#pragma once

// The probe of WebKit's sandbox of the web process, before its first web
// process: whether the two programs WebKit runs it with are there (bwrap,
// and xdg-dbus-proxy for the session and accessibility buses), and whether
// that bwrap can make its namespaces, tried as WebKit will run it (a user
// namespace needs the kernel's leave, and a root entered with chroot is
// refused one). The try takes a few milliseconds.
//
// WebKit runs the paths its own build found (its CMake's find_program for
// bwrap and xdg-dbus-proxy, compiled into the library as BWRAP_EXECUTABLE
// and DBUS_PROXY_EXECUTABLE; /usr/bin/… in Debian's) and never searches
// PATH; so does the probe, with the paths our build read from the library
// it links. A program of the same name earlier on PATH changes nothing.
//
// What the probe found is the core's to judge (core/web_process_sandbox.h).

#include <filesystem>
#include <optional>

#include <sys/types.h>

#include <uvo/core/web_process_sandbox.h>

namespace uvo::linux_backend {

struct SandboxPrograms {
    std::filesystem::path bwrap;
    std::filesystem::path dbus_proxy;
};

// The paths compiled into the WebKitGTK library this backend links.
[[nodiscard]] SandboxPrograms webkit_sandbox_programs();

// Runs `programs.bwrap` once, with no search of PATH, the way WebKit runs
// it: a read-only view of the root, its own proc and dev, every namespace
// unshared, a program run inside.
[[nodiscard]] core::SandboxProbe probe_sandbox(SandboxPrograms const& programs);

// The same try, answered later, so that start-up goes on while bwrap runs:
// start() checks the programs and starts bwrap; answer() reads what bwrap
// said and waits for its end (once: later calls give the same answer).
// probe_sandbox() is start() then answer().
class PendingSandboxProbe {
public:
    [[nodiscard]] static PendingSandboxProbe start(SandboxPrograms const& programs);

    PendingSandboxProbe(PendingSandboxProbe&& other) noexcept;
    PendingSandboxProbe& operator=(PendingSandboxProbe&&) = delete;
    PendingSandboxProbe(PendingSandboxProbe const&) = delete;
    PendingSandboxProbe& operator=(PendingSandboxProbe const&) = delete;
    // A try never answered is still waited for: no child is left unreaped.
    ~PendingSandboxProbe();

    [[nodiscard]] core::SandboxProbe const& answer();

private:
    PendingSandboxProbe() = default;

    pid_t m_pid = -1;
    int m_said = -1;  // bwrap's standard error
    std::optional<core::SandboxProbe> m_answer;
};

}  // namespace uvo::linux_backend
