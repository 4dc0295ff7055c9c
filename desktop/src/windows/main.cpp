// The process entry of uvo.exe, a GUI-subsystem program: no console opens.
// The C runtime splits the UTF-16 command line (wWinMain, with __wargv); the
// arguments become UTF-8 for the core. A command line that the scheme record
// made ("<exe>" --lien <link>) gives the program and the link alone, the
// link as it stands on the raw line (url_schemes.h). The static configuration is made on
// a thread of its own with an 8 MiB stack, then the single-instance guard
// claims the instance: a second launch hands over and ends with status 0
// before anything else is made (the default window icon included, which only
// a first instance needs). A first instance builds the backend and gives it
// to the core. Fatal stops write to the standard error handle when the
// parent gave one (uvo/core/fatal.h) and end with a non-zero status; no
// dialog.

#include <windows.h>

#include <cstdlib>
#include <string>
#include <variant>
#include <vector>

#include <uvo/core/app.h>
#include <uvo/core/fatal.h>
#include <uvo/core/launch_forward.h>
#include <uvo/system/stderr.h>

#include "monitors.h"
#include "process.h"
#include "static_config.h"
#include "url_schemes.h"
#include "win32_text.h"
#include "windows_backend.h"

namespace {

using namespace uvo;
using namespace uvo::windows_backend;

struct ConfigBuild {
    StaticConfig config;
    bool built { false };
};

DWORD WINAPI build_config_thread(void* arg)
{
    // SetThreadDescription exists from Windows 10 1607 on: looked up, not imported.
    using SetThreadDescriptionFn = HRESULT(WINAPI*)(HANDLE, PCWSTR);
    if (HMODULE const kernel = ::GetModuleHandleW(L"kernel32.dll"); kernel != nullptr) {
        auto const set_description = reinterpret_cast<SetThreadDescriptionFn>(reinterpret_cast<void*>(::GetProcAddress(kernel, "SetThreadDescription")));
        if (set_description != nullptr)
            (void)set_description(::GetCurrentThread(), L"build-config"); // a name only helps debugging
    }
    auto* build = static_cast<ConfigBuild*>(arg);
    try {
        build->config = launcher::build_static_config();
        build->built = !build->config.identity.identifier.empty();
    } catch (...) {
        build->built = false;
    }
    return 0;
}

ConfigBuild build_config()
{
    ConfigBuild build;
    HANDLE const thread = ::CreateThread(nullptr, core::kConfigThreadStackSize, build_config_thread, &build,
                                         STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (thread == nullptr)
        core::fatal_stop(core::kConfigThreadCreateFailureMessage, win32_error("CreateThread").message);
    DWORD const waited = ::WaitForSingleObject(thread, INFINITE);
    (void)::CloseHandle(thread); // the thread has ended
    if (waited != WAIT_OBJECT_0 || !build.built) {
        (void)system::write_stderr_line(std::string(core::kConfigThreadFailureMessage) + "\n");
        ::ExitProcess(core::kConfigThreadFailureStatus);
    }
    return build;
}

int run(int argc, wchar_t** argv)
{
    // Lives as long as the process: the shell keeps pointers to it.
    static ConfigBuild const build = build_config();
    StaticConfig const& config = build.config;
    std::vector<std::string> args = utf8_arguments(argc, argv);
    if (auto link = link_of_command_line(narrow(::GetCommandLineW())))
        args = { args.empty() ? std::string() : std::move(args.front()), std::move(*link) };

    // Per-monitor DPI awareness before the first window, the guard's included.
    become_dpi_aware();

    // The single-instance guard, before anything else exists. The receiver
    // of hand-overs is bound once the backend exists; none can arrive before
    // its loop turns.
    GuardNames const names = GuardNames::for_identifier(config.identity.identifier);
    SecondLaunchCallback receiver;
    auto claim = claim_instance(names, [&receiver](std::vector<std::string> const& forwarded, std::string const& working_directory) {
        if (receiver)
            receiver(forwarded, working_directory);
    });
    if (!claim)
        core::fatal_stop(core::kStartupFailureMessage, claim.error().message);
    if (std::holds_alternative<SecondLaunch>(*claim)) {
        (void)forward_launch(names, GuardTiming {}, core::encode_launch_forward(working_directory(), args)); // lost or not, a second launch ends with 0
        ::ExitProcess(0);
    }

    auto executable = executable_path();
    if (!executable)
        core::fatal_stop(core::kStartupFailureMessage, executable.error().message);
    auto folders = UserFolders::for_identifier(config.identity.identifier);
    if (!folders)
        core::fatal_stop(core::kStartupFailureMessage, folders.error().message);
    WindowsBackend backend(WindowsStart {
        .config = &config,
        .args = args,
        .executable_path = std::move(*executable),
        .folders = std::move(*folders),
    });
    backend.keep_instance(std::move(std::get<std::unique_ptr<FirstInstance>>(*claim)));
    receiver = backend.hand_over_receiver();
    int const status = core::run_first_instance(backend, config, std::move(args));
    receiver = nullptr;
    return status;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int)
{
    return core::guarded([] { return run(__argc, __wargv); });
}
