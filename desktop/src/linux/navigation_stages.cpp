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

StageAction stage_action(StageFacts const& facts)
{
    bool const stays = facts.policy == shell::NavigationAction::Stay;
    switch (facts.stage) {
    case LoadStage::NavigationAction:
        return stays || facts.user_click || commits_without_response(facts.uri) ? StageAction::Decide : StageAction::LetThrough;
    case LoadStage::MainFrameResponse:
        return stays ? StageAction::LetThrough : StageAction::Decide;
    case LoadStage::TopLevelLoadFailed:
        if (facts.stopped)
            return StageAction::Quiet;
        if (!stays)
            return facts.committed && facts.refused ? StageAction::BackToPage : StageAction::Decide;
        return facts.error_page && !facts.refused ? StageAction::ErrorPage : StageAction::Quiet;
    }
    return StageAction::LetThrough;
}

}  // namespace uvo::linux_backend
