#pragma once

// The endpoint's socket: made by the lock holder, reached by a second launch
// (the rules: the opening comment of rendezvous.cpp).

#include <uvo/base/error.h>
#include <uvo/instance/paths.h>
#include <uvo/instance/unique_fd.h>

#include <optional>
#include <string>
#include <sys/types.h>
#include <sys/un.h>

namespace uvo::instance {

[[nodiscard]] Result<sockaddr_un> socket_address(std::string const& path);

// For the lock holder only: the bound, listening, non-blocking endpoint,
// in place of whatever an instance before left. Behind a link, the socket
// goes into a fresh private folder and `paths.endpoint` names it.
[[nodiscard]] Result<UniqueFd> listen_endpoint(GuardConfig const& config, InstancePaths& paths);

// The socket a rendezvous link names, when it is one the first instance can
// have made: <fallback_parent>/<identifier>-XXXXXX/<identifier>-sic, in a
// private folder of the user. Empty otherwise.
[[nodiscard]] std::string linked_socket(GuardConfig const& config, std::string const& link);

enum class ConnectState { Connected, Absent, PeerRefused };

// Connects to the endpoint at `address`; a listener of another user than
// `uid` is refused.
[[nodiscard]] ConnectState connect_endpoint(sockaddr_un const& address, uid_t uid, UniqueFd& out);

// At a first instance's normal end, while it still holds the lock: removes
// the socket folder of a linked endpoint from /tmp. A killed instance leaves
// it to the next one, which removes it.
void remove_linked_endpoint(InstancePaths const& paths);

}  // namespace uvo::instance
