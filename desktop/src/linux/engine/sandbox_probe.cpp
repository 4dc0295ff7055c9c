#include "sandbox_probe.h"

#include <cerrno>
#include <string>
#include <utility>

#include <glib.h>
#include <sys/wait.h>
#include <unistd.h>

namespace uvo::linux_backend {

SandboxPrograms webkit_sandbox_programs()
{
    return { UVO_WEBKIT_BWRAP, UVO_WEBKIT_DBUS_PROXY };
}

core::SandboxProbe probe_sandbox(SandboxPrograms const& programs)
{
    auto pending = PendingSandboxProbe::start(programs);
    return pending.answer();
}

PendingSandboxProbe PendingSandboxProbe::start(SandboxPrograms const& programs)
{
    using Outcome = core::SandboxProbe::Outcome;
    PendingSandboxProbe pending;
    for (auto const* program : { &programs.bwrap, &programs.dbus_proxy }) {
        if (program->empty() || ::access(program->c_str(), X_OK) != 0) {
            pending.m_answer = core::SandboxProbe { Outcome::ProgramMissing, program->string() };
            return pending;
        }
    }
    // The program run inside is bwrap itself, by the path just checked: a
    // name would be looked up on PATH inside the sandbox.
    std::string const bwrap = programs.bwrap.string();
    char const* const probe[] = { bwrap.c_str(), "--ro-bind", "/", "/", "--proc", "/proc", "--dev", "/dev", "--unshare-all",
        "--die-with-parent", bwrap.c_str(), "--version", nullptr };
    GPid pid = -1;
    int said = -1;
    g_autoptr(GError) error = nullptr;
    if (!g_spawn_async_with_pipes(nullptr, const_cast<char**>(probe), nullptr,
            static_cast<GSpawnFlags>(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_CLOEXEC_PIPES), nullptr,
            nullptr, &pid, nullptr, nullptr, &said, &error)) {
        pending.m_answer = core::SandboxProbe { Outcome::Refused, error->message };
        return pending;
    }
    pending.m_pid = pid;
    pending.m_said = said;
    return pending;
}

PendingSandboxProbe::PendingSandboxProbe(PendingSandboxProbe&& other) noexcept
    : m_pid(std::exchange(other.m_pid, -1))
    , m_said(std::exchange(other.m_said, -1))
    , m_answer(std::move(other.m_answer))
{
}

PendingSandboxProbe::~PendingSandboxProbe()
{
    if (m_pid >= 0)
        (void)answer();
}

core::SandboxProbe const& PendingSandboxProbe::answer()
{
    using Outcome = core::SandboxProbe::Outcome;
    if (m_answer)
        return *m_answer;
    // Everything bwrap says, to its end (it closes the pipe as it exits).
    std::string said;
    char chunk[512];
    for (;;) {
        ssize_t const got = ::read(m_said, chunk, sizeof chunk);
        if (got > 0)
            said.append(chunk, static_cast<std::size_t>(got));
        else if (got == 0 || errno != EINTR)
            break;
    }
    ::close(std::exchange(m_said, -1));
    int status = 0;
    pid_t ended = -1;
    do
        ended = ::waitpid(m_pid, &status, 0);
    while (ended < 0 && errno == EINTR);
    m_pid = -1;
    if (ended < 0 || !g_spawn_check_wait_status(status, nullptr))
        m_answer = core::SandboxProbe { Outcome::Refused, said };
    else
        m_answer = core::SandboxProbe { Outcome::Starts, {} };
    return *m_answer;
}

}  // namespace uvo::linux_backend
