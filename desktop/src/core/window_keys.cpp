#include <uvo/core/window_keys.h>

#include <algorithm>


namespace uvo::core {

namespace {

constexpr std::uint8_t kCtrl = static_cast<std::uint8_t>(shell::Modifier::Control);
constexpr std::uint8_t kShift = static_cast<std::uint8_t>(shell::Modifier::Shift);
constexpr std::uint8_t kAlt = static_cast<std::uint8_t>(shell::Modifier::Alt);
constexpr std::uint8_t kPrimary = static_cast<std::uint8_t>(shell::Modifier::Primary);

// The platform's command key, which a backend reports as Primary where it is
// not Control (Command on macOS), is the table's Control.
std::uint8_t primary_as_control(std::uint8_t modifiers)
{
    return (modifiers & kPrimary) != 0 ? static_cast<std::uint8_t>((modifiers & ~kPrimary) | kCtrl) : modifiers;
}

}  // namespace

WindowCommand command_for_key(WindowKey key, std::uint8_t modifiers)
{
    modifiers = primary_as_control(modifiers);
    switch (key) {
    case WindowKey::F5:
        if (modifiers == 0)
            return WindowCommand::Reload;
        if (modifiers == kCtrl || modifiers == kShift)
            return WindowCommand::ReloadBypassCache;
        return WindowCommand::None;
    case WindowKey::R:
        if (modifiers == kCtrl)
            return WindowCommand::Reload;
        if (modifiers == (kCtrl | kShift))
            return WindowCommand::ReloadBypassCache;
        return WindowCommand::None;
    case WindowKey::F:
        return modifiers == kCtrl ? WindowCommand::Find : WindowCommand::None;
    case WindowKey::P:
        return modifiers == kCtrl ? WindowCommand::Print : WindowCommand::None;
    case WindowKey::Plus:
        return (modifiers & ~kShift) == kCtrl ? WindowCommand::ZoomIn : WindowCommand::None;
    case WindowKey::Minus:
        return (modifiers & ~kShift) == kCtrl ? WindowCommand::ZoomOut : WindowCommand::None;
    case WindowKey::Zero:
        return (modifiers & ~kShift) == kCtrl ? WindowCommand::ZoomReset : WindowCommand::None;
    case WindowKey::Left:
        return modifiers == kAlt ? WindowCommand::Back : WindowCommand::None;
    case WindowKey::Right:
        return modifiers == kAlt ? WindowCommand::Forward : WindowCommand::None;
    case WindowKey::Q:
        return modifiers == kCtrl ? WindowCommand::Quit : WindowCommand::None;
    case WindowKey::W:
        return modifiers == kCtrl ? WindowCommand::Close : WindowCommand::None;
    case WindowKey::F11:
        return modifiers == 0 ? WindowCommand::ToggleFullscreen : WindowCommand::None;
    case WindowKey::Escape:
        return modifiers == 0 ? WindowCommand::LeaveFullscreen : WindowCommand::None;
    case WindowKey::Other:
        break;
    }
    return WindowCommand::None;
}

KeyTurn key_turn(WindowCommand command)
{
    bool const first = command == WindowCommand::Back || command == WindowCommand::Forward || command == WindowCommand::ToggleFullscreen;
    return first ? KeyTurn::BeforePage : KeyTurn::AfterPage;
}

WindowCommand command_for_button(PointerButton button, std::uint8_t modifiers)
{
    if (modifiers != 0)
        return WindowCommand::None;
    switch (button) {
    case PointerButton::Back:
        return WindowCommand::Back;
    case PointerButton::Forward:
        return WindowCommand::Forward;
    case PointerButton::Other:
        break;
    }
    return WindowCommand::None;
}

WindowCommand command_for_wheel(WheelDirection direction, std::uint8_t modifiers)
{
    if (primary_as_control(modifiers) != kCtrl)
        return WindowCommand::None;
    switch (direction) {
    case WheelDirection::Up:
        return WindowCommand::ZoomIn;
    case WheelDirection::Down:
        return WindowCommand::ZoomOut;
    case WheelDirection::Other:
        break;
    }
    return WindowCommand::None;
}

WindowCommand command_for(shell::WindowInput const& input)
{
    switch (input.kind) {
    case shell::WindowInput::Kind::Key: {
        // A key counts at its own turn only: before the page for the few
        // that precede it, after the page for the rest.
        auto const command = command_for_key(input.key, input.modifiers);
        return key_turn(command) == input.turn ? command : WindowCommand::None;
    }
    case shell::WindowInput::Kind::Button:
        return command_for_button(input.button, input.modifiers);
    case shell::WindowInput::Kind::Wheel:
        return command_for_wheel(input.wheel, input.modifiers);
    }
    return WindowCommand::None;
}

bool acts_on_repeat(WindowCommand command)
{
    return command == WindowCommand::ZoomIn || command == WindowCommand::ZoomOut;
}

shell::PageCommand page_command(WindowCommand command)
{
    switch (command) {
    case WindowCommand::Reload: return shell::PageCommand::Reload;
    case WindowCommand::ReloadBypassCache: return shell::PageCommand::ReloadBypassCache;
    case WindowCommand::Find: return shell::PageCommand::Find;
    case WindowCommand::Print: return shell::PageCommand::Print;
    case WindowCommand::Back: return shell::PageCommand::Back;
    case WindowCommand::Forward: return shell::PageCommand::Forward;
    case WindowCommand::Close: return shell::PageCommand::Close;
    default: return shell::PageCommand::PassOn;
    }
}

double zoom_after(WindowCommand command, double current)
{
    // A level counts as reached within this tolerance, so that 1.1 read back
    // from the engine as 1.1000000001 steps to 1.25, not to 1.1.
    constexpr double kEpsilon = 1e-3;
    switch (command) {
    case WindowCommand::ZoomReset:
        return 1.0;
    case WindowCommand::ZoomIn:
        for (double level : kZoomLevels) {
            if (level > current + kEpsilon)
                return level;
        }
        return current;
    case WindowCommand::ZoomOut:
        for (auto it = kZoomLevels.rbegin(); it != kZoomLevels.rend(); ++it) {
            if (*it < current - kEpsilon)
                return *it;
        }
        return current;
    default:
        return current;
    }
}

}  // namespace uvo::core
