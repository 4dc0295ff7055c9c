#pragma once

// The second launch's side: its launch sent to the first instance, and the
// whole rule for one launch (the rules: the opening comment of hand_over.cpp).

#include <uvo/base/error.h>
#include <uvo/instance/claim.h>
#include <uvo/instance/paths.h>
#include <uvo/instance/unique_fd.h>

#include <string>
#include <string_view>
#include <variant>

namespace uvo::instance {

enum class ForwardOutcome {
    Acknowledged,
    NotConnected,
    SendFailed,
    PeerGone,           // closed or reset before its acknowledgement: it died, or dropped us
    NoAcknowledgement,  // silent until the time-out
};

// Sends the activation token (if any) then the LaunchForward payload of format
// 1543 over `connection`, and waits for the acknowledgement of the latter.
[[nodiscard]] ForwardOutcome forward_launch(GuardConfig const& config, UniqueFd const& connection, std::string_view payload);

// A second launch that is done: delivered, or given up as `outcome` says.
struct HandedOver {
    ForwardOutcome outcome { ForwardOutcome::NotConnected };
    std::string reason;  // why nothing was connected, when nothing was
};

using LaunchClaim = std::variant<FirstInstance, HandedOver>;

// The whole single-instance rule for one launch: takes the lock, or hands
// `payload` over to the running instance. A running instance that goes away
// before acknowledging (killed during the hand-over, or dying as this launch
// connected) does not lose the launch: it goes back to the lock, and becomes
// the first instance once the lock is free, or hands over to whoever took it.
// It gives up only as the rules allow: the lock held and no endpoint within
// the connection attempts, a peer of another user, or no acknowledgement
// within ack_timeout of the first connection. At most kHandOverRounds rounds.
inline constexpr int kHandOverRounds = 10;
[[nodiscard]] Result<LaunchClaim> claim_or_hand_over(GuardConfig const& config, std::string_view payload);

}  // namespace uvo::instance
