#include "sandbox_probe.h"

#include <string>

#include <glib.h>
#include <unistd.h>

namespace uvo::linux_backend {

SandboxPrograms webkit_sandbox_programs()
{
    return { UVO_WEBKIT_BWRAP, UVO_WEBKIT_DBUS_PROXY };
}

core::SandboxProbe probe_sandbox(SandboxPrograms const& programs)
{
    using Outcome = core::SandboxProbe::Outcome;
    for (auto const* program : { &programs.bwrap, &programs.dbus_proxy }) {
        if (program->empty() || ::access(program->c_str(), X_OK) != 0)
            return { Outcome::ProgramMissing, program->string() };
    }
    // The program run inside is bwrap itself, by the path just checked: a
    // name would be looked up on PATH inside the sandbox.
    std::string const bwrap = programs.bwrap.string();
    char const* const probe[] = { bwrap.c_str(), "--ro-bind", "/", "/", "--proc", "/proc", "--dev", "/dev", "--unshare-all",
        "--die-with-parent", bwrap.c_str(), "--version", nullptr };
    g_autofree char* said = nullptr;
    int status = 0;
    g_autoptr(GError) error = nullptr;
    if (!g_spawn_sync(nullptr, const_cast<char**>(probe), nullptr, G_SPAWN_STDOUT_TO_DEV_NULL, nullptr, nullptr, nullptr, &said,
            &status, &error))
        return { Outcome::Refused, error->message };
    if (!g_spawn_check_wait_status(status, nullptr))
        return { Outcome::Refused, said ? said : "" };
    return { Outcome::Starts, {} };
}

}  // namespace uvo::linux_backend
