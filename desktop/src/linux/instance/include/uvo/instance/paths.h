#pragma once

// Where the single-instance guard's lock and endpoint live, and what it takes
// from the environment (the rules: the opening comment of paths.cpp).

#include <uvo/base/error.h>

#include <chrono>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace uvo::instance {

// Everything the guard takes from outside, so that tests can point it
// anywhere. config_from_environment() fills it for the running process.
struct GuardConfig {
    std::string identifier;
    std::string runtime_dir;               // $XDG_RUNTIME_DIR; empty when unset
    std::string cache_home;                // the user's cache folder ($XDG_CACHE_HOME, ~/.cache)
    std::string fallback_parent { "/tmp" };  // where the endpoint goes without runtime_dir
    uid_t uid { 0 };                       // owner of the folder and the only accepted peer
    int connect_attempts { 40 };
    std::chrono::milliseconds connect_interval { 25 };
    std::chrono::milliseconds ack_timeout { 10'000 };
    std::string activation_token;          // XDG_ACTIVATION_TOKEN, else DESKTOP_STARTUP_ID; empty: none
};

[[nodiscard]] GuardConfig config_from_environment(std::string_view identifier);

// Where the rendezvous is. With a runtime folder, the endpoint is a socket
// in it. Without one, the folder is <cache_home>/<identifier>/instance and
// `rendezvous` a symbolic link in it to the socket, which lives in a fresh
// mkdtemp folder <fallback_parent>/<identifier>-XXXXXX (a socket path must
// stay short, and a home folder may not hold sockets). Without a runtime
// folder or a cache folder: <fallback_parent>/<identifier>-<uid>, as a last
// resort.
struct InstancePaths {
    std::string folder;      // private, 0700, owned by the user
    std::string lock;        // folder/<identifier>-sim
    std::string rendezvous;  // folder/<identifier>-sic: the socket, or a link to it
    std::string endpoint;    // the socket itself; known to the first instance only when linked
    bool linked { false };   // rendezvous is a link into a folder of fallback_parent
};

inline constexpr char kEndpointSuffix[] = "-sic";

// Creates the private folder if missing (with its parents, in the cache
// folder); refuses a link, a folder of another owner and one with any group
// or other permission bit.
[[nodiscard]] Result<InstancePaths> prepare_private_folder(GuardConfig const& config);

// Whether `folder` is a folder (not a link) of `uid` that no one else may
// enter: no group or other permission.
[[nodiscard]] bool is_private_folder_of(std::string const& folder, uid_t uid);

}  // namespace uvo::instance
