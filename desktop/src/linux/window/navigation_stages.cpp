#include "navigation_stages.h"

namespace uvo::linux_backend {

namespace {

// An about: document is made by WebKit itself: its load has no response and
// does not fail. "about:srcdoc" is only ever an iframe's document.
bool commits_without_response(std::string_view uri)
{
    return uri.starts_with("about:") && uri != "about:srcdoc";
}

}  // namespace

// A click on such a link may be a download (<a download>), which WebKit only
// starts when the navigation action goes on and which the download hook then
// decides; as a navigation it is refused at its response.
bool made_by_the_page(std::string_view uri)
{
    return uri.starts_with("blob:") || uri.starts_with("data:");
}

StageAction stage_action(StageFacts const& facts)
{
    bool const stays = facts.policy == shell::NavigationAction::Stay;
    switch (facts.stage) {
    case LoadStage::NavigationAction:
        if (stays || commits_without_response(facts.uri))
            return StageAction::Decide;
        return facts.user_click && !made_by_the_page(facts.uri) ? StageAction::Decide : StageAction::LetThrough;
    case LoadStage::MainFrameResponse:
        return stays ? StageAction::LetThrough : StageAction::Decide;
    case LoadStage::TopLevelLoadFailed:
        if (facts.stopped)
            return StageAction::Quiet;
        if (!stays)
            return facts.committed && facts.refused ? StageAction::PageReplaced : StageAction::Decide;
        return facts.error_page && !facts.refused ? StageAction::ErrorPage : StageAction::Quiet;
    }
    return StageAction::LetThrough;
}

}  // namespace uvo::linux_backend
