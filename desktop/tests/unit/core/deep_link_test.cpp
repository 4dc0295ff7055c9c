/*
 * Checks the path of a uvo: link from the command line to the main window. recognise_link picks
 * the link out of the arguments, and handle_deep_link then ignores it, raises the window, or sends
 * the window to the sign-in page and raises it. The handling tests run on a FakeApp and compare
 * its ordered call log, so both the calls and their sequence are fixed.
 */
#include <gtest/gtest.h>

#include "fake_shell.h"

#include <uvo/core/deep_link.h>

namespace uvo::core {
namespace {

using Calls = std::vector<std::string>;

std::vector<std::string> const kUvo { "uvo" };

TEST(DeepLink, Recognition)
{
    struct Case {
        std::vector<std::string> args;
        std::optional<std::string> link;
    };
    Case const cases[] = {
        { { "/usr/bin/uvo", "uvo://auth?code=abcdefgh" }, "uvo://auth?code=abcdefgh" },
        { { "/usr/bin/uvo", "UVO://x" }, "uvo://x" },
        { { "/usr/bin/uvo" }, std::nullopt },
        { {}, std::nullopt },
        { { "/usr/bin/uvo", "uvo://auth?code=abcdefgh", "--au-demarrage" }, std::nullopt },
        { { "/usr/bin/uvo", "--au-demarrage" }, std::nullopt },
        { { "/usr/bin/uvo", "https://uvo.example/" }, std::nullopt },
        { { "/usr/bin/uvo", "auth?code=abcdefgh" }, std::nullopt },
        { { "/usr/bin/uvo", "uvox://auth" }, std::nullopt },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        auto const link = recognise_link(c.args, kUvo);
        ASSERT_EQ(link.has_value(), c.link.has_value());
        if (link) {
            EXPECT_EQ(link->href(), *c.link);
        }
    }
}

TEST(DeepLink, SignInCodeRules)
{
    EXPECT_TRUE(is_valid_sign_in_code(std::string(8, 'a')));
    EXPECT_TRUE(is_valid_sign_in_code(std::string(200, 'Z')));
    EXPECT_FALSE(is_valid_sign_in_code(std::string(7, 'a')));
    EXPECT_FALSE(is_valid_sign_in_code(std::string(201, 'a')));
    EXPECT_TRUE(is_valid_sign_in_code("aZ09-._~"));
    // Each entry has at least eight bytes, so length cannot be what rejects it. The last view
    // gives its size because one built from the bare literal would stop at the NUL, leaving seven
    // characters.
    std::string_view const bad_codes[] = { "abcdefg ", "abcdefg+", "abcdefg/", "abcdefg%", "abcdefg\xc3\xa9", std::string_view("abcdefg\0", 8) };
    for (auto bad : bad_codes)
        EXPECT_FALSE(is_valid_sign_in_code(bad)) << ::testing::PrintToString(std::string(bad));
}

enum class Effect { Nothing, ShowOnly, SignIn };

TEST(DeepLink, Handling)
{
    struct Case {
        std::string link;
        Effect effect;
        std::string code;  // the encoded code on the sign-in page
    };
    // The code is decoded before it is judged: + becomes a space and is rejected, while %2D
    // becomes a hyphen and passes. The first code parameter decides, so "first" (five characters)
    // fails although a valid one follows. The host must match auth exactly, so AUTH merely raises
    // the window.
    Case const cases[] = {
        { "uvo://auth?code=abcdefgh", Effect::SignIn, "abcdefgh" },
        { "uvo://auth?code=abcdefg~", Effect::SignIn, "abcdefg%7E" },
        { "uvo://auth?code=abc%2Ddefgh", Effect::SignIn, "abc-defgh" },
        { "uvo://auth/extra/path?x=1&&code=abcdefgh#frag", Effect::SignIn, "abcdefgh" },
        { "uvo://auth?code=" + std::string(200, 'a'), Effect::SignIn, std::string(200, 'a') },
        { "uvo://auth?code=first&code=secondvalid", Effect::Nothing, {} },
        { "uvo://auth?code=abcdefghi&code=x", Effect::SignIn, "abcdefghi" },
        { "uvo://auth?code=abcd+efgh", Effect::Nothing, {} },
        { "uvo://auth?code=abcdefg", Effect::Nothing, {} },
        { "uvo://auth?code=" + std::string(201, 'a'), Effect::Nothing, {} },
        { "uvo://auth?code=%FFabcdefgh", Effect::Nothing, {} },
        { "uvo://auth?cod=abcdefgh", Effect::Nothing, {} },
        { "uvo://auth?code", Effect::Nothing, {} },
        { "uvo://auth?", Effect::Nothing, {} },
        { "uvo://auth", Effect::Nothing, {} },
        { "uvo://AUTH?code=abcdefgh", Effect::ShowOnly, {} },
        { "uvo://autre?code=abcdefgh", Effect::ShowOnly, {} },
        { "uvo:auth?code=abcdefgh", Effect::ShowOnly, {} },
        { "uvo:///x", Effect::ShowOnly, {} },
        { "https://auth/?code=abcdefgh", Effect::Nothing, {} },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.link);
        testing::FakeApp app;
        auto& window = app.add_window("main");
        window.visible = false;
        auto link = url::parse(c.link);
        ASSERT_TRUE(link);
        // The path, query and fragment of this address must not reach the sign-in URL expected
        // below.
        handle_deep_link(app, *url::parse("https://uvo.example/app?q=1#f"), *link);
        switch (c.effect) {
        case Effect::Nothing:
            // Queries such as is_visible are logged as well, so an empty log means the window was
            // not even asked for its state.
            EXPECT_TRUE(app.log.calls.empty());
            break;
        case Effect::ShowOnly:
            EXPECT_EQ(app.log.calls, (Calls { "main.unminimize", "main.show", "main.set_focus" }));
            break;
        case Effect::SignIn:
            EXPECT_EQ(app.log.calls, (Calls { "main.navigate https://uvo.example/connexion-bureau?code=" + c.code, "main.unminimize", "main.show", "main.set_focus" }));
            break;
        }
    }
}

TEST(DeepLink, SignInWithoutAWindowOrWithAFailedNavigation)
{
    auto link = url::parse("uvo://auth?code=abcdefgh");
    auto address = url::parse("https://uvo.example");
    testing::FakeApp without_window;
    handle_deep_link(without_window, *address, *link);
    EXPECT_TRUE(without_window.log.calls.empty());

    testing::FakeApp refused;
    refused.add_window("main").failing = { "navigate" };
    handle_deep_link(refused, *address, *link);
    // The window is raised even though the navigation was refused.
    EXPECT_EQ(refused.log.calls.back(), "main.set_focus");
}

}  // namespace
}  // namespace uvo::core
