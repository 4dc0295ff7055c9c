#include <gtest/gtest.h>

#include "fake_shell.h"

#include <uvo/core/app.h>
#include <uvo/core/window_keys.h>

namespace uvo::core {
namespace {

constexpr std::uint8_t C = static_cast<std::uint8_t>(shell::Modifier::Control);
constexpr std::uint8_t S = static_cast<std::uint8_t>(shell::Modifier::Shift);
constexpr std::uint8_t A = static_cast<std::uint8_t>(shell::Modifier::Alt);
constexpr std::uint8_t W = static_cast<std::uint8_t>(shell::Modifier::Super);
constexpr std::uint8_t P = static_cast<std::uint8_t>(shell::Modifier::Primary);

TEST(WindowKeys, KeyTable)
{
    using K = WindowKey;
    using Cmd = WindowCommand;
    struct Case {
        K key;
        std::uint8_t mods;
        Cmd expected;
    };
    Case const cases[] = {
        { K::F5, 0, Cmd::Reload }, { K::R, C, Cmd::Reload },
        { K::R, C | S, Cmd::ReloadBypassCache }, { K::F5, C, Cmd::ReloadBypassCache }, { K::F5, S, Cmd::ReloadBypassCache },
        { K::F, C, Cmd::Find }, { K::P, C, Cmd::Print },
        { K::Plus, C, Cmd::ZoomIn }, { K::Plus, C | S, Cmd::ZoomIn }, { K::Minus, C, Cmd::ZoomOut }, { K::Zero, C, Cmd::ZoomReset },
        { K::Left, A, Cmd::Back }, { K::Right, A, Cmd::Forward },
        { K::Q, C, Cmd::Quit }, { K::W, C, Cmd::Close },
        // Plain letters, other modifiers, extra modifiers: the page's.
        { K::R, 0, Cmd::None }, { K::F, 0, Cmd::None }, { K::Q, C | S, Cmd::None }, { K::W, C | A, Cmd::None },
        { K::R, C | A, Cmd::None }, { K::F5, A, Cmd::None }, { K::Left, 0, Cmd::None }, { K::Left, C, Cmd::None },
        { K::Left, A | S, Cmd::None }, { K::Plus, C | A, Cmd::None }, { K::P, C | W, Cmd::None }, { K::Other, C, Cmd::None },
        // Primary, a command key that is not Control (Command on macOS), is Ctrl.
        { K::R, P, Cmd::Reload }, { K::R, P | S, Cmd::ReloadBypassCache }, { K::Q, P, Cmd::Quit }, { K::Minus, P | S, Cmd::ZoomOut },
        { K::W, P | A, Cmd::None }, { K::Left, P, Cmd::None }, { K::F5, P, Cmd::ReloadBypassCache },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.key) * 100 + c.mods);
        EXPECT_EQ(command_for_key(c.key, c.mods), c.expected);
    }
}

TEST(WindowKeys, ButtonsWheelAndWhoGoesFirst)
{
    EXPECT_EQ(command_for_button(PointerButton::Back, 0), WindowCommand::Back);
    EXPECT_EQ(command_for_button(PointerButton::Forward, 0), WindowCommand::Forward);
    EXPECT_EQ(command_for_button(PointerButton::Back, C), WindowCommand::None);
    EXPECT_EQ(command_for_button(PointerButton::Other, 0), WindowCommand::None);
    EXPECT_EQ(command_for_wheel(WheelDirection::Up, C), WindowCommand::ZoomIn);
    EXPECT_EQ(command_for_wheel(WheelDirection::Down, C), WindowCommand::ZoomOut);
    EXPECT_EQ(command_for_wheel(WheelDirection::Up, 0), WindowCommand::None);
    EXPECT_EQ(command_for_wheel(WheelDirection::Up, C | S), WindowCommand::None);
    EXPECT_EQ(command_for_wheel(WheelDirection::Other, C), WindowCommand::None);
    EXPECT_EQ(command_for_wheel(WheelDirection::Down, P), WindowCommand::ZoomOut);
    EXPECT_EQ(command_for_wheel(WheelDirection::Down, P | S), WindowCommand::None);
    EXPECT_EQ(key_turn(WindowCommand::Back), KeyTurn::BeforePage);
    EXPECT_EQ(key_turn(WindowCommand::Forward), KeyTurn::BeforePage);
    for (auto command : { WindowCommand::Reload, WindowCommand::Find, WindowCommand::Print, WindowCommand::Quit, WindowCommand::Close })
        EXPECT_EQ(key_turn(command), KeyTurn::AfterPage);
}

TEST(WindowKeys, ZoomSteps)
{
    struct Case {
        WindowCommand command;
        double from;
        double expected;
    };
    Case const cases[] = {
        { WindowCommand::ZoomIn, 1.0, 1.1 }, { WindowCommand::ZoomIn, 1.1000001, 1.25 }, { WindowCommand::ZoomIn, 1.05, 1.1 },
        { WindowCommand::ZoomIn, 3.0, 3.0 }, { WindowCommand::ZoomOut, 1.0, 0.9 }, { WindowCommand::ZoomOut, 0.9000001, 0.8 },
        { WindowCommand::ZoomOut, 0.3, 0.3 }, { WindowCommand::ZoomOut, 1.05, 1.0 }, { WindowCommand::ZoomReset, 2.5, 1.0 },
        { WindowCommand::Reload, 1.25, 1.25 },
    };
    for (auto const& c : cases)
        EXPECT_DOUBLE_EQ(zoom_after(c.command, c.from), c.expected) << c.from;
}

}  // namespace
}  // namespace uvo::core
