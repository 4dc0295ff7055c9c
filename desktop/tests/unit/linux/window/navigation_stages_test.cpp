#include "navigation_stages.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace uvo::linux_backend {
namespace {

using shell::NavigationAction;

struct StageCase {
    char const* name;
    StageFacts facts;
    StageAction expected;
};

TEST(NavigationStages, EachStageDecidesWhatOnlyItCanTell)
{
    auto const nav = LoadStage::NavigationAction;
    auto const response = LoadStage::MainFrameResponse;
    auto const failed = LoadStage::TopLevelLoadFailed;
    std::vector<StageCase> const cases {
        { "app origin goes on at once", { nav, "http://app/x", NavigationAction::Stay }, StageAction::Decide },
        { "foreign script navigation waits for the top level", { nav, "http://other/", NavigationAction::OpenOutside }, StageAction::LetThrough },
        { "foreign click is decided before the network", { nav, "http://other/", NavigationAction::OpenOutside, true }, StageAction::Decide },
        { "refused click", { nav, "uvo://auth?code=x", NavigationAction::Refuse, true }, StageAction::Decide },
        { "about with fragment has no response", { nav, "about:blank#x", NavigationAction::Refuse }, StageAction::Decide },
        { "other about has no response", { nav, "about:config", NavigationAction::Refuse }, StageAction::Decide },
        { "srcdoc is a sub-frame's", { nav, "about:srcdoc", NavigationAction::Refuse }, StageAction::LetThrough },
        { "blob may be a sub-frame's", { nav, "blob:http://app/1", NavigationAction::Refuse }, StageAction::LetThrough },
        { "a clicked blob link may be a download", { nav, "blob:http://app/1", NavigationAction::Refuse, true }, StageAction::LetThrough },
        { "a clicked data link may be a download", { nav, "data:text/csv,a", NavigationAction::Refuse, true }, StageAction::LetThrough },
        { "foreign top level at its response", { response, "http://other/", NavigationAction::OpenOutside }, StageAction::Decide },
        { "refused top level at its response", { response, "data:text/html,x", NavigationAction::Refuse }, StageAction::Decide },
        { "app origin response was decided", { response, "http://app/x", NavigationAction::Stay }, StageAction::LetThrough },
        { "offline foreign", { failed, "http://other/", NavigationAction::OpenOutside }, StageAction::Decide },
        { "unknown scheme", { failed, "tel:+331", NavigationAction::OpenOutside }, StageAction::Decide },
        { "offline app origin shows the error page", { failed, "http://app/x", NavigationAction::Stay, false, false, true }, StageAction::ErrorPage },
        { "a failed page that stays without an error page keeps the window's", { failed, "about:blank", NavigationAction::Stay }, StageAction::Quiet },
        { "app origin redirected where WebKit refuses to go", { failed, "http://app/x", NavigationAction::Stay, false, false, true, true }, StageAction::Quiet },
        { "foreign refused by WebKit still goes to the opener", { failed, "http://other:25/", NavigationAction::OpenOutside, false, false, false, true }, StageAction::Decide },
        { "redirect to data shown as WebKit's empty document", { failed, "data:text/html,x", NavigationAction::Refuse, false, false, false, true, true }, StageAction::PageReplaced },
        { "app origin refused after its commit keeps it", { failed, "http://app/x", NavigationAction::Stay, false, false, true, true, true }, StageAction::Quiet },
        { "foreign failed after its commit (never shown)", { failed, "http://other/", NavigationAction::OpenOutside, false, false, false, false, true }, StageAction::Decide },
        { "our own cancel", { failed, "http://other/", NavigationAction::OpenOutside, false, true }, StageAction::Quiet },
    };
    for (auto const& c : cases)
        EXPECT_EQ(stage_action(c.facts), c.expected) << c.name;
}

// A load as WebKitGTK reports it: the stages it would pass through if nothing
// stopped it. A decision other than Stay cancels the load: only WebKit's
// report of the interruption (a stopped load-failed) still follows.
struct Step {
    LoadStage stage;
    bool stopped { false };
};

struct Load {
    char const* name;
    char const* uri;
    NavigationAction policy;
    bool user_click;
    std::vector<Step> steps;
    int expected_decisions;
    int expected_openings;
};

TEST(NavigationStages, EveryLoadIsDecidedOnceAndOpensAtMostOnce)
{
    using enum LoadStage;
    auto const out = NavigationAction::OpenOutside;
    std::vector<Load> const loads {
        { "clicked foreign link", "http://other/", out, true, { { NavigationAction }, { MainFrameResponse } }, 1, 1 },
        { "script to foreign", "http://other/", out, false, { { NavigationAction }, { MainFrameResponse }, { TopLevelLoadFailed, true } }, 1, 1 },
        { "script to foreign, offline", "http://other/", out, false, { { NavigationAction }, { TopLevelLoadFailed } }, 1, 1 },
        { "script to mailto", "mailto:a@b", out, false, { { NavigationAction }, { TopLevelLoadFailed } }, 1, 1 },
        { "clicked tel", "tel:+331", out, true, { { NavigationAction }, { TopLevelLoadFailed } }, 1, 1 },
        { "app page", "http://app/", NavigationAction::Stay, false, { { NavigationAction }, { MainFrameResponse } }, 1, 0 },
        { "app page offline", "http://app/", NavigationAction::Stay, false, { { NavigationAction }, { TopLevelLoadFailed } }, 1, 0 },
        { "foreign iframe", "http://other/frame", out, false, { { NavigationAction } }, 0, 0 },
        { "own scheme by script", "uvo://auth", NavigationAction::Refuse, false, { { NavigationAction }, { TopLevelLoadFailed } }, 1, 0 },
        { "about with query", "about:blank?x", NavigationAction::Refuse, false, { { NavigationAction } }, 1, 0 },
    };
    for (auto const& load : loads) {
        int decisions = 0;
        int openings = 0;
        bool cancelled = false;
        for (auto const& step : load.steps) {
            if (cancelled && !step.stopped)
                continue;
            auto const action = stage_action({ step.stage, load.uri, load.policy, load.user_click, step.stopped });
            if (action != StageAction::Decide)
                continue;
            ++decisions;
            openings += load.policy == NavigationAction::OpenOutside;
            cancelled = load.policy != NavigationAction::Stay;
        }
        EXPECT_EQ(decisions, load.expected_decisions) << load.name;
        EXPECT_EQ(openings, load.expected_openings) << load.name;
    }
}

}  // namespace
}  // namespace uvo::linux_backend
