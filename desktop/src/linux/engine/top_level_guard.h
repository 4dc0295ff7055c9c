#pragma once

// What the UI process and the web process extension (web_process/) share to
// stop a top-level navigation before its request leaves the machine: the
// names of their two messages, the short list of addresses the UI process
// holds back, and the test by which the extension tells the main frame's
// document request from the rest. No toolkit here, so that both sides link
// it and the unit tests check it without a display.
//
// The exchange, for a navigation that WebKit's navigation action cannot place
// (the policy does not let it stay, and only the main frame's load would be
// refused):
// 1. UI process, navigation action: it sends kHoldMessage with the address to
//    the page, then lets the action go on. Both travel on the page's one IPC
//    connection, in that order, so the web process knows the address before
//    it starts the load.
// 2. Web process, "send-request": a held address that the main frame is about
//    to request (its first request or the one a redirect makes) is stopped,
//    so nothing of it is sent, and kStoppedMessage goes to the UI process.
//    The load then fails quietly and the page stays as it was.
//    A sub-frame requesting the same address goes on: it is the page's own.
// 3. UI process, kStoppedMessage: an address it holds is decided by the
//    core's policy exactly once (the system opener for a web address); an
//    address it does not hold is ignored, so a web process cannot make the
//    desktop open what the policy never saw.

#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

namespace uvo::linux_backend {

// UI process → web process, parameter "s": hold this address back from the
// main frame.
inline constexpr char kHoldMessage[] = "uvo.retenir-navigation";
// Web process → UI process, parameter "s": the main frame's request for this
// held address was cancelled before it was sent.
inline constexpr char kStoppedMessage[] = "uvo.navigation-retenue";

// What a stopped first request of the main frame asks for instead: a scheme
// nothing serves, so that WebKit fails the load before the network.
inline constexpr char kStoppedAddress[] = "uvo-retenu:";

// The web extension's folder, beside the backend: lib/uvo/<this>/.
inline constexpr char kWebProcessFolder[] = "web-process";

// The address without its fragment, which no request carries.
[[nodiscard]] std::string_view without_fragment(std::string_view address);

// A short list of held addresses, oldest first. Navigations of sub-frames are
// held too (the UI process cannot tell them apart) and never taken, so the
// list keeps at most kCapacity and forgets the oldest.
class HeldAddresses {
public:
    static constexpr std::size_t kCapacity = 16;

    void hold(std::string address);
    // Removes and returns the held address that `address` requests (equal but
    // for the fragment), if any.
    [[nodiscard]] std::optional<std::string> take(std::string_view address);
    [[nodiscard]] bool empty() const { return m_held.empty(); }
    [[nodiscard]] std::size_t size() const { return m_held.size(); }

private:
    std::deque<std::string> m_held;
};

struct RequestFacts {
    std::string_view uri;                        // what is about to be requested
    std::string_view page_uri;                   // WebKitWebPage's uri: the main frame's provisional (else committed) address
    std::optional<std::string_view> redirected;  // the response that redirected here, when a redirect made the request
    std::optional<std::string_view> fetch_dest;  // its Sec-Fetch-Dest header, when WebKit sets one
};

// Whether the request is the main frame's document. WebKit's web process API
// does not name the frame of a request; the page's uri does: it becomes the
// main frame's new address when its load starts, before that load's first
// request, and stays the address a redirect leaves until the redirect's
// request. Sec-Fetch-Dest, which WebKit sets for potentially trustworthy
// targets, rules out sub-frames ("iframe", "frame") and sub-resources.
[[nodiscard]] bool is_main_frame_document(RequestFacts const& facts);

}  // namespace uvo::linux_backend
