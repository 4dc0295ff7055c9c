#pragma once

// Which launch is the first instance: the one that holds the instance lock
// (the rules: the opening comment of claim.cpp).

#include <uvo/base/error.h>
#include <uvo/instance/paths.h>
#include <uvo/instance/unique_fd.h>

#include <string>
#include <variant>

namespace uvo::instance {

// This process holds the instance lock: keep `lock` open for the process's
// life; `listen` is the bound, listening, non-blocking endpoint.
struct FirstInstance {
    UniqueFd lock;
    UniqueFd listen;
    InstancePaths paths;
};

// Another process holds the lock. `connection` is connected to its endpoint
// and checked to belong to the same user; empty when no endpoint answered
// within the attempts or its peer was refused (`reason` says which).
struct SecondLaunch {
    UniqueFd connection;
    std::string reason;
};

using Claim = std::variant<FirstInstance, SecondLaunch>;

// Takes the lock or reaches the running instance. Between connection attempts
// the lock is tried again, so a first instance that dies meanwhile leaves its
// place to this launch. Errors: the folder, the lock file or the endpoint
// could not be set up.
[[nodiscard]] Result<Claim> claim_instance(GuardConfig const& config);

}  // namespace uvo::instance
