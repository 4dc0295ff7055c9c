#pragma once

// Where a window's navigation policy is applied, given what WebKitGTK
// reports at each stage of a load. WebKitGTK's navigation action does not say
// which frame navigates; only the main frame's response (and "load-failed",
// emitted for the top level only) knows the top-level load. So a navigation
// is decided at the first stage that can tell, and at exactly one stage:
//
// | stage                | decided there when                              |
// |----------------------|-------------------------------------------------|
// | navigation action    | the policy lets it stay; a link the user clicked |
// |                      | (but for blob: and data: links, which may be     |
// |                      | downloads: decided at their response, if any);   |
// |                      | an about: address other than about:srcdoc (WebKit|
// |                      | makes it without a response)                     |
// | main-frame response  | the policy does not let it stay (a target that   |
// |                      | may stay was decided at its navigation action)   |
// | top-level load failed| it failed before any response and the policy does|
// |                      | not let it stay; a target for which the core     |
// |                      | wants an error page shows the window's own when  |
// |                      | network failed (not when WebKit refused, as a    |
// |                      | redirect to FTP); a load we or the user stopped  |
// |                      | was decided already; a refused one that WebKit   |
// |                      | committed as an empty document replaced the page:|
// |                      | the core says what comes in its place            |
//
// New-window requests are decided where WebKit makes them ("create"), by
// the core's new-window event.
//
// No toolkit here, so that the rule is tested on its own.

#include <cstdint>
#include <string_view>

#include <uvo/shell/types.h>

namespace uvo::linux_backend {

enum class LoadStage : std::uint8_t {
    NavigationAction,
    MainFrameResponse,
    TopLevelLoadFailed,
};

struct StageFacts {
    LoadStage stage {};
    std::string_view uri;
    shell::NavigationAction policy {};  // what the policy says of `uri`
    bool user_click { false };          // navigation action: a link the user clicked
    bool stopped { false };             // load failed: interrupted by a policy decision or cancelled
    bool error_page { false };          // load failed: the core shows an error page for `uri`
    bool refused { false };             // load failed: WebKit refused it (not the network)
    bool committed { false };           // load failed: after WebKit committed a document of its own
};

enum class StageAction : std::uint8_t {
    LetThrough,  // not decided here: WebKit goes on (a later stage decides, or the load is a sub-frame's)
    Decide,      // apply the decision now; the load goes on only for Stay
    Quiet,       // a failed load decided earlier: no error page, the window keeps its page
    ErrorPage,   // a failed load the core wants an error page for: WebKit's
    PageReplaced,  // apply the decision; WebKit's empty document replaced the page, the core says what comes
};

[[nodiscard]] StageAction stage_action(StageFacts const& facts);

// blob: and data: content is made in the page itself: nothing leaves the
// computer to load it, so there is no request to hold back.
[[nodiscard]] bool made_by_the_page(std::string_view uri);

}  // namespace uvo::linux_backend
