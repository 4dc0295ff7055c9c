// The process entry of `uvo`. It decides, the GUI lives in a library: build
// the static configuration, run the single-instance guard, and only as first
// instance load the GTK backend (../lib/uvo/libuvo-gtk.so beside the real
// executable) and hand it the guard's listening endpoint. A second launch
// forwards its command line and ends with status 0 without ever loading the
// toolkit. Nothing here links more than the C++ runtime.

#include "static_config.h"

#include <uvo/core/fatal.h>
#include <uvo/core/launch_forward.h>
#include <uvo/instance/endpoint.h>
#include <uvo/instance/hand_over.h>
#include <uvo/instance/paths.h>
#include <uvo/instance/rendezvous.h>
#include <uvo/shell/backend_entry.h>
#include <uvo/system/stderr.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <dlfcn.h>
#include <pthread.h>
#include <string>
#include <string_view>
#include <unistd.h>
#include <variant>
#include <vector>

namespace {

using uvo::core::fatal_stop;
using uvo::core::kStartupFailureMessage;

constexpr std::string_view kBackendRelativePath = "/../lib/uvo/libuvo-gtk.so";

struct ConfigBuild {
    uvo::StaticConfig config;
    bool built { false };
};

void* build_config_thread(void* arg)
{
    (void)pthread_setname_np(pthread_self(), "build-config");  // a name only helps debugging
    auto* build = static_cast<ConfigBuild*>(arg);
    build->config = uvo::launcher::build_static_config();
    build->built = !build->config.identity.identifier.empty();
    return nullptr;
}

// Builds the configuration on its own thread with an 8 MiB stack, as on every
// platform, and waits for it.
uvo::StaticConfig build_config()
{
    ConfigBuild build;
    pthread_attr_t attributes;
    int rc = pthread_attr_init(&attributes);
    if (rc == 0)
        rc = pthread_attr_setstacksize(&attributes, uvo::core::kConfigThreadStackSize); // the same stack on every system, never the main thread's (1 MiB on Windows, `ulimit -s` here)
    pthread_t thread {};
    if (rc == 0)
        rc = pthread_create(&thread, &attributes, build_config_thread, &build);
    (void)pthread_attr_destroy(&attributes);  // nothing left to release on failure
    if (rc != 0)
        fatal_stop(uvo::core::kConfigThreadCreateFailureMessage, std::strerror(rc));
    rc = pthread_join(thread, nullptr);
    if (rc != 0 || !build.built) {
        (void)uvo::system::write_stderr_line(std::string(uvo::core::kConfigThreadFailureMessage) + " on its thread\n"); // the status says it too
        ::_exit(uvo::core::kConfigThreadFailureStatus);
    }
    return build.config;
}

std::string executable_path()
{
    char buffer[PATH_MAX + 1];
    ssize_t const length = ::readlink("/proc/self/exe", buffer, PATH_MAX);
    if (length <= 0)
        return {};
    return std::string(buffer, static_cast<std::size_t>(length));
}

std::string working_directory()
{
    std::vector<char> buffer(PATH_MAX + 1);
    for (;;) {
        if (::getcwd(buffer.data(), buffer.size()) != nullptr)
            return buffer.data();
        if (errno != ERANGE || buffer.size() > (1u << 20))
            return {};  // an unreadable working directory is sent as empty text
        buffer.resize(buffer.size() * 2);
    }
}

int run_backend(uvo::StaticConfig const& config, uvo::instance::FirstInstance& first, int argc, char** argv)
{
    std::string const executable = executable_path();
    if (executable.empty())
        fatal_stop(kStartupFailureMessage, std::string("/proc/self/exe: ") + std::strerror(errno));
    std::string const folder = executable.substr(0, executable.rfind('/'));
    std::string const backend_path = folder + std::string(kBackendRelativePath);

    void* backend = ::dlopen(backend_path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (backend == nullptr)
        fatal_stop(kStartupFailureMessage, ::dlerror());
    ::dlerror();
    void* entry = ::dlsym(backend, kUvoBackendEntryName);
    if (entry == nullptr) {
        char const* reason = ::dlerror();
        fatal_stop(kStartupFailureMessage, reason != nullptr ? reason : "uvo_backend_run absent");
    }
    auto const run = reinterpret_cast<UvoBackendRunFn>(entry);

    UvoInstanceEndpoint endpoint { .listen_fd = first.listen.release() };
    UvoBackendStart const start {
        .abi_version = kUvoBackendAbi,
        .config = &config,
        .argc = argc,
        .argv = argv,
        .instance_endpoint = &endpoint,
        .executable_path = executable.c_str(),
    };
    // The lock stays held in `first` until the process ends.
    return run(&start);
}

}  // namespace

int main(int argc, char** argv)
{
    // Lives as long as the process: the backend keeps a pointer to it.
    static uvo::StaticConfig const config = build_config();

    auto const guard = uvo::instance::config_from_environment(config.identity.identifier);
    std::vector<std::string> const args(argv, argv + argc);
    std::string const payload = uvo::core::encode_launch_forward(working_directory(), args);
    auto claim = uvo::instance::claim_or_hand_over(guard, payload);
    if (!claim)
        fatal_stop(kStartupFailureMessage, claim.error().message);
    if (auto* first = std::get_if<uvo::instance::FirstInstance>(&*claim)) {
        int const status = run_backend(config, *first, argc, argv);
        uvo::instance::remove_linked_endpoint(first->paths);
        return status;
    }
    ::_exit(0);  // handed over or lost, a second launch ends with 0
}
