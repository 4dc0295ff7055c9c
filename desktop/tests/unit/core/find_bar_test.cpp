#include <gtest/gtest.h>

#include <string>

#include "fake_shell.h"

#include <uvo/core/find_bar.h>

namespace uvo::core {
namespace {

using shell::FindAction;
using shell::FindBarInput;

// What the find bar's events become, through the application.
TEST(FindBar, SearchRules)
{
    auto const shift = shell::modifiers({ shell::Modifier::Shift });
    struct Case {
        char const* what;
        shell::FindBarEvent event;
        shell::FindStep step;
    };
    Case const cases[] = {
        { "typing starts a search, whatever the case, wrapping", { FindBarInput::TextChanged, 0, "Facture", "" }, { FindAction::Search, "Facture", false, true, false } },
        { "a changed text starts over", { FindBarInput::TextChanged, 0, "Factures", "Facture" }, { FindAction::Search, "Factures", false, true, false } },
        { "the same text goes on", { FindBarInput::TextChanged, 0, "Facture", "Facture" }, { FindAction::Next } },
        { "Return: the next match", { FindBarInput::Return, 0, "Facture", "Facture" }, { FindAction::Next } },
        { "Shift+Return: the previous match", { FindBarInput::Return, shift, "Facture", "Facture" }, { FindAction::Previous } },
        { "Shift+Return on a new text searches backwards", { FindBarInput::Return, shift, "Facture", "" }, { FindAction::Search, "Facture", false, true, true } },
        { "the toolkit's next", { FindBarInput::NextMatch, 0, "Facture", "Facture" }, { FindAction::Next } },
        { "the toolkit's previous", { FindBarInput::PreviousMatch, 0, "Facture", "Facture" }, { FindAction::Previous } },
        { "opened again with the text it kept", { FindBarInput::Opened, 0, "Facture", "Facture" }, { FindAction::Next } },
        { "opened again after the search ended", { FindBarInput::Opened, 0, "Facture", "" }, { FindAction::Search, "Facture", false, true, false } },
        { "an empty text ends the search", { FindBarInput::TextChanged, 0, "", "Facture" }, { FindAction::Finish } },
        { "Return on an empty text", { FindBarInput::Return, 0, "", "" }, { FindAction::Finish } },
        { "Escape closes the bar", { FindBarInput::Escape, 0, "Facture", "Facture" }, { FindAction::CloseBar } },
        { "a closed bar leaves no highlight", { FindBarInput::Closed, 0, "Facture", "Facture" }, { FindAction::Finish } },
    };
    testing::FakeApp app;
    auto application = testing::make_application(app);
    application->on_ready();
    auto& window = *app.main_window();
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(application->on_find_bar(window, c.event), c.step);
    }
}

}  // namespace
}  // namespace uvo::core
