// The application's answers to a window's page events (app.cpp), driven
// through shell::Events as a backend drives them: permission questions,
// crashes, refused loads, keys, notifications, the retry of a failed load and
// the load's time-out. The popups' and the downloads' are with their rules
// (popups_test.cpp, downloads_test.cpp).

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include <unistd.h>

#include <uvo/core/app.h>
#include <uvo/core/page_errors.h>
#include <uvo/core/preferences.h>
#include <uvo/core/shortcut.h>

#include "fake_shell.h"
#include "started_app.h"

namespace uvo::core {
namespace {

using Calls = std::vector<std::string>;
using shell::PermissionKind;
using testing::calls_of;
using testing::Started;

shell::PermissionRequest request(std::uint64_t id, std::vector<PermissionKind> kinds, std::string page = "https://uvo.example/tableau")
{
    return { id, std::move(kinds), std::move(page), false };
}

TEST(PagePermissions, QuestionsWaitInTurnAndEachAnswerIsKeptButADismissal)
{
    Started s;
    auto& events = *s.application;
    EXPECT_EQ(events.on_permission_request(s.main, request(1, { PermissionKind::Camera })), shell::PermissionReply::Pending);
    EXPECT_EQ(events.on_permission_request(s.main, request(2, { PermissionKind::Location })), shell::PermissionReply::Pending);
    EXPECT_EQ(events.on_permission_request(s.main, request(3, { PermissionKind::Camera })), shell::PermissionReply::Pending);
    // One question on the bar: the first.
    EXPECT_EQ(calls_of(s.app, "main.ask_permission").size(), 1u);
    EXPECT_EQ(s.window().question, "« uvo.example » souhaite utiliser votre caméra.");

    events.on_permission_answer(s.main, shell::PermissionAnswer::Allow);
    EXPECT_EQ(s.window().settled, (Calls { "1=granted" }));
    EXPECT_EQ(s.window().question, "« uvo.example » souhaite connaître votre position.");

    // Dismissed: refused this once, not kept; the third request is answered
    // from the first answer without a question.
    events.on_permission_answer(s.main, shell::PermissionAnswer::Dismissed);
    EXPECT_EQ(s.window().settled, (Calls { "1=granted", "2=denied", "3=granted" }));
    EXPECT_FALSE(s.window().question);
    EXPECT_EQ(calls_of(s.app, "main.end_permission_question").size(), 1u);
    EXPECT_EQ(s.application->permissions().get("https://uvo.example", PermissionKind::Camera), true);
    EXPECT_FALSE(s.application->permissions().get("https://uvo.example", PermissionKind::Location));

    // Asked again, the location is a question again; once refused, it is not.
    EXPECT_EQ(events.on_permission_request(s.main, request(4, { PermissionKind::Location })), shell::PermissionReply::Pending);
    events.on_permission_answer(s.main, shell::PermissionAnswer::Refuse);
    EXPECT_EQ(events.on_permission_request(s.main, request(5, { PermissionKind::Location })), shell::PermissionReply::Deny);
    EXPECT_EQ(events.on_permission_query(s.main, "geolocation", "https://uvo.example"), shell::PermissionState::Denied);
    EXPECT_EQ(events.on_permission_query(s.main, "camera", "https://uvo.example"), shell::PermissionState::Granted);
    EXPECT_EQ(events.on_permission_query(s.main, "microphone", "https://uvo.example"), shell::PermissionState::Prompt);
    EXPECT_EQ(events.on_permission_query(s.main, "camera", "https://ailleurs.example"), shell::PermissionState::Denied);
    EXPECT_FALSE(events.on_permission_query(s.main, "midi", "https://uvo.example")) << "the engine answers for the rest";
}

TEST(PagePermissions, ForeignPagesAndDeviceNamesAreNeverAQuestion)
{
    Started s;
    auto& events = *s.application;
    for (std::string page : { "https://ailleurs.example/", "http://uvo.example/", "about:blank", "" }) {
        SCOPED_TRACE(page);
        EXPECT_EQ(events.on_permission_request(s.main, request(7, { PermissionKind::Notifications }, page)), shell::PermissionReply::Deny);
    }
    shell::PermissionRequest devices { 8, {}, "https://uvo.example/", true };
    EXPECT_EQ(events.on_permission_request(s.main, devices), shell::PermissionReply::Deny);
    EXPECT_TRUE(calls_of(s.app, "main.ask_permission").empty());

    // Device names follow the stored camera and microphone answers.
    (void)events.on_permission_request(s.main, request(9, { PermissionKind::Camera, PermissionKind::Microphone }));
    events.on_permission_answer(s.main, shell::PermissionAnswer::Allow);
    EXPECT_EQ(events.on_permission_request(s.main, devices), shell::PermissionReply::Grant);
}

// The rules the backends kept for themselves: a kind none of the core's is
// refused, never asked; the bar's labels, focus and keys are the core's;
// the requests still waiting when their window goes, or the application
// quits, are refused by the core.
TEST(PagePermissions, AnUnknownKindIsRefusedWithoutAQuestion)
{
    Started s;
    auto& events = *s.application;
    std::vector<std::vector<PermissionKind>> const asked {
        { PermissionKind::Unknown },
        { PermissionKind::Camera, PermissionKind::Unknown },
        {},
    };
    for (auto const& kinds : asked)
        EXPECT_EQ(events.on_permission_request(s.main, request(1, kinds)), shell::PermissionReply::Deny) << kinds.size();
    EXPECT_TRUE(calls_of(s.app, "main.ask_permission").empty());
    EXPECT_TRUE(s.window().settled.empty()) << "answered at once, not settled later";
}

TEST(PagePermissions, TheBarNamesItsButtonsFocusAndEscape)
{
    Started s;
    EXPECT_EQ(s.application->on_permission_request(s.main, request(1, { PermissionKind::Location })), shell::PermissionReply::Pending);
    ASSERT_TRUE(s.window().bar);
    EXPECT_EQ(*s.window().bar, (shell::PermissionQuestion {
        "« uvo.example » souhaite connaître votre position.",
        "Autoriser",
        "Refuser",
        shell::PermissionAnswer::Refuse,     // Return refuses; Tab, then Return, allows
        shell::PermissionAnswer::Dismissed,  // Escape
    }));
}

TEST(PagePermissions, RequestsStillWaitingAreRefusedWhenTheirWindowGoesOrTheAppQuits)
{
    Started s;
    auto& events = *s.application;
    auto* popup = events.on_new_window(s.main, { shell::NewWindowSource::Script, true, "" });
    ASSERT_TRUE(popup);
    EXPECT_EQ(events.on_permission_request(*popup, request(1, { PermissionKind::Camera })), shell::PermissionReply::Pending);
    EXPECT_EQ(events.on_permission_request(*popup, request(2, { PermissionKind::Location })), shell::PermissionReply::Pending);
    EXPECT_EQ(events.on_permission_request(s.main, request(3, { PermissionKind::Notifications })), shell::PermissionReply::Pending);
    s.app.log.clear();
    s.app.destroy_window("popup-1");
    EXPECT_EQ(calls_of(s.app, "popup-1.settle_permission"), (Calls { "popup-1.settle_permission 1=denied", "popup-1.settle_permission 2=denied" }));
    EXPECT_TRUE(s.window().settled.empty()) << "the main window's waits on";

    events.on_exit();
    EXPECT_EQ(s.window().settled, (Calls { "3=denied" }));
    EXPECT_FALSE(s.application->permissions().get("https://uvo.example", PermissionKind::Notifications)) << "no answer is kept";
}

TEST(PagePermissions, AnswersAreSavedAndReadByTheNextRun)
{
    auto const data = std::filesystem::temp_directory_path() / ("uvo-page-events-" + std::to_string(::getpid()));
    std::filesystem::remove_all(data);
    {
        Started s;
        s.app.data = data;
        s.application->load_preferences();
        (void)s.application->on_permission_request(s.main, request(1, { PermissionKind::Notifications }));
        s.application->on_permission_answer(s.main, shell::PermissionAnswer::Allow);
    }
    Started next;
    next.app.data = data;
    next.application->load_preferences();
    EXPECT_EQ(next.application->on_notification_permissions(), (std::vector<std::pair<std::string, bool>> { { "https://uvo.example", true } }));
    EXPECT_EQ(next.application->on_permission_request(next.main, request(2, { PermissionKind::Notifications })), shell::PermissionReply::Grant);
    std::filesystem::remove_all(data);
}

// The engine may name no address for a page whose process died (it died
// before the first load committed): the page shown is the window's first
// address, the app's in the main window, about:blank in a secondary one.
TEST(Crashes, APageWithoutAnAddressIsTheWindowsFirst)
{
    struct Case {
        shell::Window* window;
        std::string_view reported;
        std::string shown;
    };
    Started s;
    auto& events = *s.application;
    auto* popup = events.on_new_window(s.main, { shell::NewWindowSource::Script, true, "" });
    ASSERT_TRUE(popup);
    Case const cases[] = {
        { &s.main, "", "https://uvo.example/" },
        { &s.main, "https://uvo.example/tableau", "https://uvo.example/tableau" },
        { popup, "", "about:blank" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.shown);
        auto const answer = events.on_web_process_gone(*c.window, c.reported, shell::WebProcessEnd::OutOfMemory);
        ASSERT_TRUE(answer.error_page_html);
        EXPECT_EQ(answer.page_url_text, c.shown);
        EXPECT_NE(answer.error_page_html->find("data-href=\"" + c.shown + "\""), std::string::npos) << "its button reloads the page shown";
    }
}

TEST(Crashes, TheFirstDeathReloadsASecondWithinTenSecondsShowsThePage)
{
    Started s;
    auto& events = *s.application;
    auto const first = events.on_web_process_gone(s.main, "https://uvo.example/tableau", shell::WebProcessEnd::Crashed);
    EXPECT_TRUE(first.reload);
    EXPECT_FALSE(first.error_page_html);
    auto const second = events.on_web_process_gone(s.main, "https://uvo.example/tableau", shell::WebProcessEnd::Crashed);
    EXPECT_FALSE(second.reload);
    ASSERT_TRUE(second.error_page_html);
    EXPECT_EQ(*second.error_page_html, renderer_gone_page(*url::parse("https://uvo.example/tableau"), shell::WebProcessEnd::Crashed, true));

    // Each window has its own guard; a page out of memory is shown at once.
    auto* popup = events.on_new_window(s.main, { shell::NewWindowSource::Script, true, "" });
    ASSERT_TRUE(popup);
    EXPECT_TRUE(events.on_web_process_gone(*popup, "https://paiement.example/", shell::WebProcessEnd::Crashed).reload);
    EXPECT_FALSE(events.on_web_process_gone(*popup, "", shell::WebProcessEnd::OutOfMemory).reload);
}

// A page whose process hangs: the engine says so again and again while it
// lasts; one question for the whole hang.
TEST(UnresponsivePage, RepeatedReportsAskOnceAndTheAnsweringPageTakesTheQuestionAway)
{
    Started s;
    auto& events = *s.application;
    for (int report = 0; report < 4; ++report)
        events.on_page_responsiveness(s.main, false);
    EXPECT_EQ(calls_of(s.app, "main.ask_permission").size(), 1u);
    ASSERT_TRUE(s.window().bar);
    EXPECT_EQ(*s.window().bar, unresponsive_page_bar());
    EXPECT_EQ(s.window().bar->focused, shell::PermissionAnswer::Refuse) << "Return waits";
    EXPECT_EQ(s.window().bar->refuse_label, "Attendre");
    EXPECT_EQ(s.window().bar->allow_label, "Recharger");
    // The page answers again: the question goes, nothing is ended.
    events.on_page_responsiveness(s.main, true);
    EXPECT_FALSE(s.window().question);
    EXPECT_TRUE(calls_of(s.app, "main.end_hung_page").empty());
    // A new hang is a new question.
    events.on_page_responsiveness(s.main, false);
    EXPECT_EQ(calls_of(s.app, "main.ask_permission").size(), 2u);
}

TEST(UnresponsivePage, WaitKeepsThePageAndAsksNoMoreInTheSameHang)
{
    for (auto const answer : { shell::PermissionAnswer::Refuse, shell::PermissionAnswer::Dismissed }) {
        SCOPED_TRACE(static_cast<int>(answer));
        Started s;
        auto& events = *s.application;
        events.on_page_responsiveness(s.main, false);
        events.on_permission_answer(s.main, answer);
        EXPECT_FALSE(s.window().question);
        EXPECT_TRUE(calls_of(s.app, "main.end_hung_page").empty());
        events.on_page_responsiveness(s.main, false);
        events.on_page_responsiveness(s.main, false);
        EXPECT_EQ(calls_of(s.app, "main.ask_permission").size(), 1u) << "the same hang";
        // Once it answered, the next hang asks again.
        events.on_page_responsiveness(s.main, true);
        events.on_page_responsiveness(s.main, false);
        EXPECT_EQ(calls_of(s.app, "main.ask_permission").size(), 2u);
    }
}

// Reload ends the hung page by the engine's means; an engine that ends the
// process reports it gone, and the crash rules load the page again.
TEST(UnresponsivePage, ReloadEndsTheHungPageAndTheCrashRulesBringItBack)
{
    Started s;
    auto& events = *s.application;
    std::optional<shell::WebProcessAnswer> gone;
    s.window().on_end_hung_page = [&] { gone = events.on_web_process_gone(s.main, "https://uvo.example/tableau", shell::WebProcessEnd::Crashed); };
    events.on_page_responsiveness(s.main, false);
    events.on_permission_answer(s.main, shell::PermissionAnswer::Allow);
    EXPECT_EQ(calls_of(s.app, "main.end_hung_page").size(), 1u);
    EXPECT_FALSE(s.window().question);
    ASSERT_TRUE(gone);
    EXPECT_TRUE(gone->reload);
    // The new page hangs too: asked again, with no answer of the old one's.
    events.on_page_responsiveness(s.main, true);
    events.on_page_responsiveness(s.main, false);
    EXPECT_EQ(calls_of(s.app, "main.ask_permission").size(), 2u);
    EXPECT_TRUE(s.window().settled.empty());
}

// The hang's question takes the bar from a permission question, which comes
// back once it goes; a request that comes meanwhile waits behind it.
TEST(UnresponsivePage, APermissionQuestionWaitsBehindTheHangsQuestion)
{
    Started s;
    auto& events = *s.application;
    EXPECT_EQ(events.on_permission_request(s.main, request(1, { PermissionKind::Camera })), shell::PermissionReply::Pending);
    events.on_page_responsiveness(s.main, false);
    EXPECT_EQ(s.window().question, unresponsive_page_bar().text);
    EXPECT_EQ(events.on_permission_request(s.main, request(2, { PermissionKind::Location })), shell::PermissionReply::Pending);
    EXPECT_EQ(s.window().question, unresponsive_page_bar().text);
    events.on_permission_answer(s.main, shell::PermissionAnswer::Refuse); // wait
    EXPECT_TRUE(s.window().settled.empty()) << "the hang's answer settles no request";
    EXPECT_EQ(s.window().question, "« uvo.example » souhaite utiliser votre caméra.");
    events.on_permission_answer(s.main, shell::PermissionAnswer::Allow);
    EXPECT_EQ(s.window().settled, (Calls { "1=granted" }));
    EXPECT_EQ(s.window().question, "« uvo.example » souhaite connaître votre position.");
    // A process that dies while asked about takes its question with it.
    events.on_page_responsiveness(s.main, true);
    events.on_page_responsiveness(s.main, false);
    (void)events.on_web_process_gone(s.main, "https://uvo.example/tableau", shell::WebProcessEnd::Crashed);
    EXPECT_EQ(s.window().question, "« uvo.example » souhaite connaître votre position.");
}

// The address a replaced-page answer has the backend load, if any.
std::optional<std::string> loaded(shell::ReplacedPageAnswer const& answer)
{
    if (answer.action == shell::ReplacedPageAction::Load)
        return answer.url_text;
    EXPECT_EQ(answer.action, shell::ReplacedPageAction::Nothing);
    return std::nullopt;
}

// A page the engine kept comes back as it was, however often: it is never
// loaded again, so it starts no loop, and it leaves the guard of the pages
// the engine did not keep as it was.
TEST(RefusedLoads, AKeptPageComesBackAsItWasEveryTime)
{
    Started s;
    auto& events = *s.application;
    shell::ReplacedPageAnswer const back { shell::ReplacedPageAction::BackToKeptPage, {} };
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(events.on_refused_load_replaced_page(s.main, { "https://uvo.example/tableau", true }), back);
    EXPECT_EQ(loaded(events.on_refused_load_replaced_page(s.main, { "https://uvo.example/tableau", false })), "https://uvo.example/tableau")
        << "the first refusal of a page the engine did not keep";
    EXPECT_EQ(events.on_refused_load_replaced_page(s.main, { "https://uvo.example/tableau", true }), back);
    EXPECT_EQ(loaded(events.on_refused_load_replaced_page(s.main, { "https://uvo.example/tableau", false })), "https://uvo.example/");
    EXPECT_TRUE(calls_of(s.app, "main.navigate").empty()) << "an answer, for the backend to carry out";
}

TEST(RefusedLoads, AReplacedPageComesBackThenTheHomeOnceThenNothingInEachWindow)
{
    Started s;
    auto& events = *s.application;
    auto* popup = events.on_new_window(s.main, { shell::NewWindowSource::Script, true, "" });
    ASSERT_TRUE(popup);
    struct Step {
        int at;  // seconds from the start
        shell::Window* window;
        std::string_view page;  // the address of the page the refusal replaced
        std::optional<std::string> expected;
        char const* what;
    };
    auto const start = s.app.now;
    std::vector<Step> const steps {
        { 0, &s.main, "https://uvo.example/tableau", "https://uvo.example/tableau", "first refusal: the page again" },
        { 3, &s.main, "https://uvo.example/tableau", "https://uvo.example/", "again within 10 s: the app's address" },
        { 9, &s.main, "https://uvo.example/", std::nullopt, "a third within 10 s: nothing" },
        { 14, &s.main, "https://uvo.example/agenda", "https://uvo.example/agenda", "11 s after the last load (5 s after the last refusal): the page again" },
        { 24, &s.main, "https://uvo.example/agenda", "https://uvo.example/agenda", "10 s after the last load: the page again" },
        { 24, popup, "https://paiement.example/retour", "https://paiement.example/retour", "another window's first refusal: its page" },
        { 25, popup, "https://paiement.example/retour", "about:blank", "again in a secondary window: its home" },
        { 25, &s.main, "https://uvo.example/agenda", "https://uvo.example/", "the main window's count is its own" },
        { 40, &s.main, "", std::nullopt, "a page without an address: nothing" },
    };
    for (auto const& step : steps) {
        s.app.now = start + std::chrono::seconds(step.at);
        EXPECT_EQ(loaded(events.on_refused_load_replaced_page(*step.window, { step.page, false })), step.expected) << step.what;
    }
    EXPECT_TRUE(calls_of(s.app, "main.navigate").empty()) << "an answer, for the backend to load";
}

shell::WindowInput key(shell::WindowKey which, std::initializer_list<shell::Modifier> held = {}, shell::InputTurn turn = shell::InputTurn::AfterPage)
{
    shell::WindowInput input;
    input.key = which;
    input.modifiers = shell::modifiers(held);
    input.turn = turn;
    return input;
}

TEST(WindowInput, CtrlQQuitsThroughTheQuitRequest)
{
    Started s;
    EXPECT_EQ(s.application->on_window_input(s.main, key(shell::WindowKey::Q, { shell::Modifier::Control })), shell::PageCommand::Done);
    EXPECT_EQ(s.app.exit_status, 0);
    EXPECT_TRUE(calls_of(s.app, "tray.").empty());
}

TEST(WindowInput, TheKeyTableGivesTheBackendItsCommandsAtTheirTurn)
{
    using shell::InputTurn;
    using shell::Modifier;
    using shell::PageCommand;
    using shell::WindowKey;
    Started s;
    struct Case {
        shell::WindowInput input;
        PageCommand expected;
    };
    shell::WindowInput back_button;
    back_button.kind = shell::WindowInput::Kind::Button;
    back_button.button = shell::PointerButton::Back;
    Case const cases[] = {
        { key(WindowKey::F5), PageCommand::Reload },
        { key(WindowKey::F5, {}, InputTurn::BeforePage), PageCommand::PassOn },
        { key(WindowKey::R, { Modifier::Control, Modifier::Shift }), PageCommand::ReloadBypassCache },
        { key(WindowKey::F, { Modifier::Control }), PageCommand::Find },
        { key(WindowKey::P, { Modifier::Control }), PageCommand::Print },
        { key(WindowKey::W, { Modifier::Control }), PageCommand::Close },
        { key(WindowKey::Left, { Modifier::Alt }, InputTurn::BeforePage), PageCommand::Back },
        { key(WindowKey::Left, { Modifier::Alt }), PageCommand::PassOn },
        { back_button, PageCommand::Back },
        { key(WindowKey::Other, { Modifier::Control }), PageCommand::PassOn },
        { key(WindowKey::Escape), PageCommand::PassOn },
    };
    for (auto const& c : cases)
        EXPECT_EQ(s.application->on_window_input(s.main, c.input), c.expected) << static_cast<int>(c.input.key);
}

TEST(WindowInput, ACommandTheEngineCarriesOutItselfLeavesItsKeyToTheEngine)
{
    using shell::Modifier;
    using shell::PageCommand;
    using shell::WindowKey;
    Started s;
    // An engine with its own find bar and print dialog behind their keys.
    s.app.engine_commands = { PageCommand::Find, PageCommand::Print };
    struct Case {
        shell::WindowInput input;
        PageCommand expected;
    };
    auto held = [](shell::WindowInput input) {
        input.repeat = true;
        return input;
    };
    Case const cases[] = {
        { key(WindowKey::F, { Modifier::Control }), PageCommand::PassOn },
        { key(WindowKey::P, { Modifier::Control }), PageCommand::PassOn },
        { key(WindowKey::R, { Modifier::Control }), PageCommand::Reload },
        { key(WindowKey::W, { Modifier::Control }), PageCommand::Close },
        // Held, it acts once, as every command: the engine gets no repeat.
        { held(key(WindowKey::F, { Modifier::Control })), PageCommand::Done },
    };
    for (auto const& c : cases)
        EXPECT_EQ(s.application->on_window_input(s.main, c.input), c.expected) << static_cast<int>(c.input.key);
}

TEST(WindowInput, AHeldKeyActsOnceButAZoomStepPerRepeat)
{
    using shell::Modifier;
    using shell::PageCommand;
    using shell::WindowKey;
    Started s;
    auto held = [](shell::WindowInput input) {
        input.repeat = true;
        return input;
    };
    struct Case {
        shell::WindowInput input;
        PageCommand expected;
    };
    // A repeat of a command's key is taken, so that the engine does not act
    // on it either, and nothing is done; a key of no command goes on.
    Case const cases[] = {
        { held(key(WindowKey::F5)), PageCommand::Done },
        { held(key(WindowKey::F5, {}, shell::InputTurn::BeforePage)), PageCommand::PassOn },
        { held(key(WindowKey::R, { Modifier::Control })), PageCommand::Done },
        { held(key(WindowKey::W, { Modifier::Control })), PageCommand::Done },
        { held(key(WindowKey::Q, { Modifier::Control })), PageCommand::Done },
        { held(key(WindowKey::Left, { Modifier::Alt }, shell::InputTurn::BeforePage)), PageCommand::Done },
        { held(key(WindowKey::Other)), PageCommand::PassOn },
    };
    for (auto const& c : cases)
        EXPECT_EQ(s.application->on_window_input(s.main, c.input), c.expected) << static_cast<int>(c.input.key);
    EXPECT_FALSE(s.app.exit_status.has_value());
    // F11 held does not toggle back and forth.
    EXPECT_EQ(s.application->on_window_input(s.main, held(key(WindowKey::F11, {}, shell::InputTurn::BeforePage))), PageCommand::Done);
    EXPECT_FALSE(s.window().fullscreen);
    // A held Ctrl+plus steps the zoom at each repeat.
    EXPECT_EQ(s.application->on_window_input(s.main, key(WindowKey::Plus, { Modifier::Control })), PageCommand::Done);
    EXPECT_EQ(s.application->on_window_input(s.main, held(key(WindowKey::Plus, { Modifier::Control }))), PageCommand::Done);
    EXPECT_DOUBLE_EQ(s.window().zoom_level, 1.25);
}

TEST(WindowInput, F11TogglesFullScreenAndEscapeLeavesIt)
{
    using shell::InputTurn;
    using shell::WindowKey;
    Started s;
    auto& events = *s.application;
    // F11 is taken before the page, which cannot keep it.
    EXPECT_EQ(events.on_window_input(s.main, key(WindowKey::F11)), shell::PageCommand::PassOn);
    EXPECT_EQ(events.on_window_input(s.main, key(WindowKey::F11, {}, InputTurn::BeforePage)), shell::PageCommand::Done);
    EXPECT_TRUE(s.window().fullscreen);
    EXPECT_EQ(events.on_window_input(s.main, key(WindowKey::F11, {}, InputTurn::BeforePage)), shell::PageCommand::Done);
    EXPECT_FALSE(s.window().fullscreen);
    // Escape, when the page leaves it alone, leaves full screen, and only then.
    (void)events.on_window_input(s.main, key(WindowKey::F11, {}, InputTurn::BeforePage));
    EXPECT_EQ(events.on_window_input(s.main, key(WindowKey::Escape, {}, InputTurn::BeforePage)), shell::PageCommand::PassOn);
    EXPECT_TRUE(s.window().fullscreen);
    EXPECT_EQ(events.on_window_input(s.main, key(WindowKey::Escape)), shell::PageCommand::Done);
    EXPECT_FALSE(s.window().fullscreen);
    EXPECT_EQ(events.on_window_input(s.main, key(WindowKey::Escape)), shell::PageCommand::PassOn);
    EXPECT_EQ(calls_of(s.app, "main.set_fullscreen"), (Calls { "main.set_fullscreen true", "main.set_fullscreen false", "main.set_fullscreen true", "main.set_fullscreen false" }));
}

TEST(WindowInput, ZoomStepsTheWindowAndIsKeptForTheNextWindow)
{
    auto const folder = std::filesystem::temp_directory_path() / ("uvo-zoom-" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder);
    {
        Started s;
        s.app.folder = folder;
        shell::WindowInput wheel;
        wheel.kind = shell::WindowInput::Kind::Wheel;
        wheel.wheel = shell::WheelDirection::Up;
        wheel.modifiers = shell::modifiers({ shell::Modifier::Control });
        EXPECT_EQ(s.application->on_window_input(s.main, wheel), shell::PageCommand::Done);
        EXPECT_DOUBLE_EQ(s.window().zoom_level, 1.1);
        EXPECT_DOUBLE_EQ(s.application->preferences().zoom, 1.1);
        // A window whose engine refuses the zoom keeps the kept level.
        s.window().failing = { "set_zoom" };
        (void)s.application->on_window_input(s.main, key(shell::WindowKey::Plus, { shell::Modifier::Control }));
        EXPECT_DOUBLE_EQ(s.application->preferences().zoom, 1.1);
    }
    testing::FakeApp app;
    app.folder = folder;
    auto application = testing::make_application(app);
    application->load_preferences();
    ASSERT_TRUE(application->open_main_window(true));
    EXPECT_DOUBLE_EQ(app.main_window()->zoom_level, 1.1);
    std::filesystem::remove_all(folder);
}

TEST(Notifications, APagesNotificationBringsTheWindowForwardAndTellsThePage)
{
    Started s;
    auto& events = *s.application;
    s.window().visible = false;
    events.on_page_notification(s.main, { 41, "Nouveau message", "De Ana" });
    ASSERT_EQ(s.app.notification_service.shown.size(), 1u);
    auto const [id, shown] = *s.app.notification_service.shown.begin();
    EXPECT_EQ(shown.summary, "Nouveau message");
    EXPECT_EQ(shown.body, "De Ana");
    EXPECT_EQ(shown.actions, (std::vector<std::pair<std::string, std::string>> { { "default", "Ouvrir" } }));

    events.on_notification_action(id, "default");
    EXPECT_TRUE(s.window().visible && s.window().focused);
    EXPECT_EQ(s.window().scripts.size(), 1u) << "the focus event";
    EXPECT_EQ(s.window().clicked_notifications, (std::vector<std::uint64_t> { 41 }));

    // The page closes it: the desktop's goes too.
    events.on_page_notification_closed(s.main, 41);
    EXPECT_TRUE(s.app.notification_service.shown.empty());
    EXPECT_EQ(calls_of(s.app, "notifications.withdraw"), (Calls { "notifications.withdraw " + std::to_string(id) }));
    EXPECT_TRUE(s.window().closed_notifications.empty()) << "the page's own close needs no word back";
}

TEST(Notifications, APagesNotificationOverOnTheDesktopIsClosedInItsPage)
{
    Started s;
    auto& events = *s.application;
    // Clicked, then closed by the desktop; dismissed; expired: each ends the
    // page's notification once, in the window that showed it.
    events.on_page_notification(s.main, { 41, "Clic", "" });
    events.on_page_notification(s.main, { 42, "Fermée", "" });
    ASSERT_EQ(s.app.notification_service.shown.size(), 2u);
    auto const clicked = s.app.notification_service.shown.begin()->first;
    auto const dismissed = std::next(s.app.notification_service.shown.begin())->first;
    events.on_notification_action(clicked, "default");
    events.on_notification_closed(clicked);
    events.on_notification_closed(dismissed);
    events.on_notification_closed(dismissed);  // a second word of the same end
    EXPECT_EQ(s.window().clicked_notifications, (std::vector<std::uint64_t> { 41 }));
    EXPECT_EQ(s.window().closed_notifications, (std::vector<std::uint64_t> { 41, 42 }));
    // Over on both sides: the page's later close finds nothing to withdraw.
    events.on_page_notification_closed(s.main, 42);
    EXPECT_TRUE(calls_of(s.app, "notifications.withdraw").empty());

    // One the desktop cannot show is over at once.
    s.app.notification_service.failing.insert("notify");
    events.on_page_notification(s.main, { 43, "Sans service", "" });
    EXPECT_EQ(s.window().closed_notifications, (std::vector<std::uint64_t> { 41, 42, 43 }));
}

shell::LoadError refused()
{
    return { shell::LoadErrorClass::Refused, 0, {}, 0 };
}

TEST(Retry, AFailedLoadOfTheAppIsTriedAgainAfterAGrowingWait)
{
    Started s;
    auto& events = *s.application;
    s.window().navigations.clear();
    auto const answer = events.on_load_failed(s.main, "https://uvo.example/tableau", refused());
    ASSERT_TRUE(answer.error_page_html);
    std::vector<long> waits;
    for (int i = 0; i < 12; ++i) {
        ASSERT_EQ(s.app.timers.size(), 1u);
        waits.push_back(static_cast<long>(s.app.timers.begin()->second.count()));
        ASSERT_TRUE(s.app.fire_timer());
        EXPECT_EQ(s.window().navigations.back(), "https://uvo.example/tableau");
        (void)events.on_load_failed(s.main, "https://uvo.example/tableau", refused());
    }
    EXPECT_EQ(waits, (std::vector<long> { 1000, 2000, 4000, 8000, 16000, 32000, 64000, 128000, 256000, 300000, 300000, 300000 }));

    // Once a page of the window loads, nothing more is tried.
    events.on_load_finished(s.main, "https://uvo.example/tableau");
    EXPECT_TRUE(s.app.timers.empty());
    auto const tried = s.window().navigations.size();
    events.on_network_changed(true);
    EXPECT_EQ(s.window().navigations.size(), tried);
    // The next failure starts again from a second.
    (void)events.on_load_failed(s.main, "https://uvo.example/", refused());
    EXPECT_EQ(s.app.timers.begin()->second, std::chrono::milliseconds(1000));
}

TEST(Retry, TheNetworkOrTheWindowComingBackRetriesAtOnceButNeverTwiceAtATime)
{
    Started s;
    auto& events = *s.application;
    s.window().navigations.clear();
    (void)events.on_load_failed(s.main, "https://uvo.example/", refused());
    events.on_network_changed(false);
    EXPECT_TRUE(s.window().navigations.empty());
    events.on_network_changed(true);
    EXPECT_EQ(s.window().navigations, (Calls { "https://uvo.example/" }));
    EXPECT_TRUE(s.app.timers.empty()) << "the wait is over";
    // In flight: neither the network, the window nor a stale timer starts another.
    events.on_network_changed(true);
    events.on_menu_item("ouvrir");
    events.on_timer(1);
    EXPECT_EQ(s.window().navigations.size(), 1u);

    // It fails again; a user's F5 that fails meanwhile keeps the one wait.
    (void)events.on_load_failed(s.main, "https://uvo.example/", refused());
    (void)events.on_load_failed(s.main, "https://uvo.example/", refused());
    EXPECT_EQ(s.app.timers.size(), 1u);
    EXPECT_EQ(s.app.timers.begin()->second, std::chrono::milliseconds(2000));
    // The window hidden then brought forward retries at once.
    s.window().visible = false;
    events.on_shortcut(kAltSpace, shell::ShortcutState::Pressed);
    EXPECT_EQ(s.window().navigations.size(), 2u);
    EXPECT_TRUE(s.app.timers.empty());
}

// An engine that reports a server's error answer as a failure (WebView2)
// gets what one that reports it as a load (WebKit) gets: the server's page.
TEST(Retry, AnHttpErrorAnswerIsTheServersPageAndEndsTheRetry)
{
    Started s;
    auto& events = *s.application;
    ASSERT_TRUE(events.on_load_failed(s.main, "https://uvo.example/tableau", refused()).error_page_html);
    ASSERT_EQ(s.app.timers.size(), 1u) << "the retry's wait";
    for (std::uint16_t const status : { 404, 500, 503 }) {
        SCOPED_TRACE(status);
        events.on_load_progress(s.main, shell::LoadProgress::Started, "https://uvo.example/absente");
        events.on_load_progress(s.main, shell::LoadProgress::Answered, "https://uvo.example/absente");
        events.on_load_progress(s.main, shell::LoadProgress::Ended, "");
        EXPECT_FALSE(events.on_load_failed(s.main, "https://uvo.example/absente", { shell::LoadErrorClass::HttpStatus, 0, {}, status }).error_page_html);
        EXPECT_TRUE(s.app.timers.empty()) << "the page is there: nothing is tried again";
    }
    auto* popup = events.on_new_window(s.main, { shell::NewWindowSource::Script, true, "" });
    ASSERT_TRUE(popup);
    EXPECT_FALSE(events.on_load_failed(*popup, "https://paiement.example/", { shell::LoadErrorClass::HttpStatus, 0, {}, 404 }).error_page_html);
}

TEST(Retry, OnlyTheAppsPageInTheMainWindow)
{
    Started s;
    auto& events = *s.application;
    // A foreign address gets no error page and no retry.
    EXPECT_FALSE(events.on_load_failed(s.main, "https://ailleurs.example/", refused()).error_page_html);
    auto* popup = events.on_new_window(s.main, { shell::NewWindowSource::Script, true, "" });
    ASSERT_TRUE(popup);
    EXPECT_TRUE(events.on_load_failed(*popup, "https://paiement.example/", refused()).error_page_html);
    EXPECT_TRUE(s.app.timers.empty());
}

// A window's load time-out, driven on the fake clock: each case's steps at
// their second, then the stops the core asked for, "window@second".
TEST(LoadTimeout, AnUnansweredLoadIsStoppedThirtySecondsAfterItsStartOrLastRedirect)
{
    enum class What : std::uint8_t { Started, Redirected, Answered, Ended, Destroyed };
    struct Step {
        int at;  // seconds
        std::string window;
        What what;
        std::string url = "https://uvo.example/tableau";
    };
    struct Case {
        char const* name;
        std::vector<Step> steps;
        Calls stops;
    };
    std::vector<Case> const cases {
        { "never answered", { { 0, "main", What::Started } }, { "main@30" } },
        { "answered", { { 0, "main", What::Started }, { 29, "main", What::Answered } }, {} },
        { "ended without an answer (a refusal)", { { 0, "main", What::Started }, { 5, "main", What::Ended } }, {} },
        { "redirected at 20 s", { { 0, "main", What::Started }, { 20, "main", What::Redirected, "https://uvo.example/connexion" } }, { "main@50" } },
        { "redirected, then answered", { { 0, "main", What::Started }, { 20, "main", What::Redirected }, { 45, "main", What::Answered } }, {} },
        { "a new load in place of the old", { { 0, "main", What::Started }, { 20, "main", What::Started, "https://uvo.example/" } }, { "main@50" } },
        { "each window its own", { { 0, "main", What::Started }, { 10, "popup-1", What::Started, "https://paiement.example/" } },
            { "main@30", "popup-1@40" } },
        { "a window destroyed", { { 0, "popup-1", What::Started, "https://paiement.example/" }, { 10, "popup-1", What::Destroyed } }, {} },
        { "no error page there: it goes on waiting", { { 0, "main", What::Started, "https://ailleurs.example/" } }, {} },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        Started s;
        auto& events = *s.application;
        ASSERT_TRUE(events.on_new_window(s.main, { shell::NewWindowSource::Script, true, "" }));
        s.app.log.clear();
        Calls stops;
        for (int second = 0; second < 120; ++second) {
            for (auto const& step : c.steps) {
                if (step.at != second)
                    continue;
                auto& window = *s.app.windows.at(step.window);
                switch (step.what) {
                case What::Started: events.on_load_progress(window, shell::LoadProgress::Started, step.url); break;
                case What::Redirected: events.on_load_progress(window, shell::LoadProgress::Redirected, step.url); break;
                case What::Answered: events.on_load_progress(window, shell::LoadProgress::Answered, ""); break;
                case What::Ended: events.on_load_progress(window, shell::LoadProgress::Ended, ""); break;
                case What::Destroyed: events.on_window_destroyed(window); break;
                }
            }
            s.app.log.clear();
            s.app.pass(std::chrono::seconds(1));
            for (auto const& call : s.app.log.calls) {
                if (call.ends_with(".stop_load"))
                    stops.push_back(call.substr(0, call.find('.')) + "@" + std::to_string(second + 1));
            }
        }
        EXPECT_EQ(stops, c.stops);
        EXPECT_TRUE(s.app.timers.empty()) << "no timer is left behind";
    }
}

TEST(LoadTimeout, TheStoppedLoadFailsAsTimedOutWithItsRetryAndOnlyOnce)
{
    Started s;
    auto& events = *s.application;
    shell::LoadError const stopped { shell::LoadErrorClass::Stopped, 0, {}, 0 };
    // A stop that was not the time-out's (the user's) fails quietly.
    events.on_load_progress(s.main, shell::LoadProgress::Started, "https://uvo.example/tableau");
    EXPECT_FALSE(events.on_load_failed(s.main, "https://uvo.example/tableau", stopped).error_page_html);
    EXPECT_EQ(s.app.timers.size(), 1u) << "the time-out alone";

    s.app.pass(kTopLevelLoadTimeout);
    EXPECT_EQ(calls_of(s.app, "main.stop_load").size(), 1u);
    auto const page = events.on_load_failed(s.main, "https://uvo.example/tableau", stopped);
    ASSERT_TRUE(page.error_page_html);
    EXPECT_EQ(*page.error_page_html, load_error_page(*url::parse("https://uvo.example/tableau"), { shell::LoadErrorClass::TimedOut, 0, {}, 0 }));
    ASSERT_EQ(s.app.timers.size(), 1u) << "the retry's wait";
    EXPECT_EQ(s.app.timers.begin()->second, Application::kFirstRetryDelay);
    // The same report again is no second time-out.
    EXPECT_FALSE(events.on_load_failed(s.main, "https://uvo.example/tableau", stopped).error_page_html);

    // A stop whose report comes only after a new load started is not that load's.
    s.app.fire_timer();
    events.on_load_progress(s.main, shell::LoadProgress::Started, "https://uvo.example/tableau");
    s.app.pass(kTopLevelLoadTimeout);
    events.on_load_progress(s.main, shell::LoadProgress::Started, "https://uvo.example/");
    EXPECT_FALSE(events.on_load_failed(s.main, "https://uvo.example/tableau", stopped).error_page_html);
    // Nor does a dead page process leave its load's time-out running.
    (void)events.on_web_process_gone(s.main, "https://uvo.example/", shell::WebProcessEnd::Crashed);
    EXPECT_TRUE(s.app.timers.empty());
}

// The backends report every cancel of their engine's as a stop; the one the
// core made of the load it watched is the time-out's, whatever came first.
TEST(LoadTimeout, OnlyTheCoresOwnStopOfItsLoadIsATimeOut)
{
    Started s;
    auto& events = *s.application;
    shell::LoadError const stopped { shell::LoadErrorClass::Stopped, 0, {}, 0 };
    events.on_load_progress(s.main, shell::LoadProgress::Started, "https://uvo.example/ancienne");
    events.on_load_progress(s.main, shell::LoadProgress::Started, "https://uvo.example/tableau");
    s.app.pass(kTopLevelLoadTimeout);
    ASSERT_EQ(calls_of(s.app, "main.stop_load").size(), 1u);
    // The load it replaced reports its cancel late, after the stop.
    EXPECT_FALSE(events.on_load_failed(s.main, "https://uvo.example/ancienne", stopped).error_page_html);
    auto const page = events.on_load_failed(s.main, "https://uvo.example/tableau", stopped);
    ASSERT_TRUE(page.error_page_html);
    EXPECT_EQ(*page.error_page_html, load_error_page(*url::parse("https://uvo.example/tableau"), { shell::LoadErrorClass::TimedOut, 0, {}, 0 }));
}

// The backends report the navigation and load of the core's error page as
// any other; the core knows them for its own: no policy, no time-out, and
// no "the page is there", which would end the retry.
TEST(ErrorPages, TheCoresOwnPageLoadsAsNoPageOfTheWindow)
{
    Started s;
    auto& events = *s.application;
    std::string const page = "https://uvo.example/tableau";
    ASSERT_TRUE(events.on_load_failed(s.main, page, refused()).error_page_html);
    ASSERT_EQ(s.app.timers.size(), 1u) << "the retry's wait";
    auto const retry = s.app.timers.begin()->first;

    EXPECT_EQ(events.on_navigation_query(s.main, page), (shell::NavigationVerdict { shell::NavigationAction::Stay, false }));
    EXPECT_TRUE(events.on_navigation(s.main, page));
    events.on_load_progress(s.main, shell::LoadProgress::Started, page);
    events.on_load_progress(s.main, shell::LoadProgress::Answered, page);
    events.on_load_progress(s.main, shell::LoadProgress::Ended, "");
    events.on_load_finished(s.main, page);
    EXPECT_EQ(s.app.timers.size(), 1u) << "no time-out for it";
    EXPECT_TRUE(s.app.timers.contains(retry)) << "the retry still waits";
    EXPECT_TRUE(calls_of(s.app, "opener.").empty());

    // The next load is the window's own again: watched, and its end ends the retry.
    events.on_load_progress(s.main, shell::LoadProgress::Started, page);
    EXPECT_EQ(s.app.timers.size(), 2u);
    events.on_load_progress(s.main, shell::LoadProgress::Answered, page);
    events.on_load_finished(s.main, page);
    EXPECT_TRUE(s.app.timers.empty());

    // A dead page process's page shows under the page's address, or the
    // window's home when the engine names none.
    (void)events.on_web_process_gone(s.main, "", shell::WebProcessEnd::Crashed);
    auto const gone = events.on_web_process_gone(s.main, "", shell::WebProcessEnd::Crashed);
    ASSERT_TRUE(gone.error_page_html);
    EXPECT_EQ(gone.page_url_text, "https://uvo.example/");
    events.on_load_progress(s.main, shell::LoadProgress::Started, gone.page_url_text);
    EXPECT_TRUE(s.app.timers.empty()) << "its load is the core's too";
}

}  // namespace
}  // namespace uvo::core
