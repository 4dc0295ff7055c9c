// The process entry of `uvo`. It decides, the GUI lives in a library: build
// the static configuration, run the single-instance guard, and only as first
// instance load the GTK backend (../lib/uvo/libuvo-gtk.so beside the real
// executable) and hand it the guard's listening endpoint. A second launch
// forwards its command line and ends with status 0 without ever loading the
// toolkit. Nothing here links more than the C++ runtime.

#include "static_config.h"

#include <uvo/core/launch_forward.h>
#include <uvo/instance/instance.h>
#include <uvo/shell/backend_entry.h>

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

constexpr int kConfigThreadFailureStatus = 101;
constexpr std::size_t kConfigThreadStack = 8 * 1024 * 1024;
constexpr std::string_view kStartFailure = "démarrage d'Uvo impossible";
constexpr std::string_view kBackendRelativePath = "/../lib/uvo/libuvo-gtk.so";

// Writes the whole text to standard error, giving up quietly when it is
// closed or broken: a stop must never fail or block on its message.
void write_stderr(std::string_view text)
{
    while (!text.empty()) {
        ssize_t const written = ::write(STDERR_FILENO, text.data(), text.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return;
        text.remove_prefix(static_cast<std::size_t>(written));
    }
}

// The launcher's own small equivalent of the core's fatal stop, so that it
// does not link the core.
[[noreturn]] void fatal_stop(std::string_view message, std::string_view cause, int status = 1)
{
    std::string line;
    line.append(message).append(": ").append(cause).push_back('\n');
    write_stderr(line);
    ::_exit(status);
}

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
        rc = pthread_attr_setstacksize(&attributes, kConfigThreadStack);
    pthread_t thread {};
    if (rc == 0)
        rc = pthread_create(&thread, &attributes, build_config_thread, &build);
    (void)pthread_attr_destroy(&attributes);  // nothing left to release on failure
    if (rc != 0)
        fatal_stop("unable to create thread with 8MiB stack", std::strerror(rc));
    rc = pthread_join(thread, nullptr);
    if (rc != 0 || !build.built) {
        write_stderr("building the static configuration failed on its thread\n");
        ::_exit(kConfigThreadFailureStatus);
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
        fatal_stop(kStartFailure, std::string("/proc/self/exe: ") + std::strerror(errno));
    std::string const folder = executable.substr(0, executable.rfind('/'));
    std::string const backend_path = folder + std::string(kBackendRelativePath);

    void* backend = ::dlopen(backend_path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (backend == nullptr)
        fatal_stop(kStartFailure, ::dlerror());
    ::dlerror();
    void* entry = ::dlsym(backend, kUvoBackendEntryName);
    if (entry == nullptr) {
        char const* reason = ::dlerror();
        fatal_stop(kStartFailure, reason != nullptr ? reason : "uvo_backend_run absent");
    }
    auto const run = reinterpret_cast<UvoBackendRunFn>(entry);

    UvoBackendStart const start {
        .abi_version = kUvoBackendAbi,
        .config = &config,
        .argc = argc,
        .argv = argv,
        .instance_listen_fd = first.listen.release(),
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
        fatal_stop(kStartFailure, claim.error().message);
    if (auto* first = std::get_if<uvo::instance::FirstInstance>(&*claim)) {
        int const status = run_backend(config, *first, argc, argv);
        uvo::instance::remove_linked_endpoint(*first);
        return status;
    }
    ::_exit(0);  // handed over or lost, a second launch ends with 0
}
