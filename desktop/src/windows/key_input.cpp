#include "key_input.h"

#include <cstdint>

namespace uvo::windows_backend {

namespace {

shell::WindowKey window_key(UINT key)
{
    switch (key) {
    case VK_F5: return shell::WindowKey::F5;
    case VK_F11: return shell::WindowKey::F11;
    case VK_ESCAPE: return shell::WindowKey::Escape;
    case 'R': return shell::WindowKey::R;
    case 'F': return shell::WindowKey::F;
    case 'P': return shell::WindowKey::P;
    case VK_OEM_PLUS:
    case VK_ADD: return shell::WindowKey::Plus;
    case VK_OEM_MINUS:
    case VK_SUBTRACT: return shell::WindowKey::Minus;
    case '0':
    case VK_NUMPAD0: return shell::WindowKey::Zero;
    case VK_LEFT: return shell::WindowKey::Left;
    case VK_RIGHT: return shell::WindowKey::Right;
    case 'Q': return shell::WindowKey::Q;
    case 'W': return shell::WindowKey::W;
    default: return shell::WindowKey::Other;
    }
}

// The modifiers among `down`'s keys.
template<typename Down>
std::uint8_t modifiers_where(Down down, bool alt)
{
    std::uint8_t bits = 0;
    if (down(VK_CONTROL))
        bits |= static_cast<std::uint8_t>(shell::Modifier::Control);
    if (alt)
        bits |= static_cast<std::uint8_t>(shell::Modifier::Alt);
    if (down(VK_SHIFT))
        bits |= static_cast<std::uint8_t>(shell::Modifier::Shift);
    if (down(VK_LWIN) || down(VK_RWIN))
        bits |= static_cast<std::uint8_t>(shell::Modifier::Super);
    return bits;
}

}  // namespace

std::uint8_t queued_key_modifiers()
{
    auto down = [](int key) { return (::GetKeyState(key) & 0x8000) != 0; };
    return modifiers_where(down, down(VK_MENU));
}

std::uint8_t accelerator_key_modifiers(INT key_lparam)
{
    auto down = [](int key) { return (::GetAsyncKeyState(key) & 0x8000) != 0; };
    return modifiers_where(down, (key_lparam & (1 << 29)) != 0);
}

std::optional<shell::WindowInput> key_input(UINT virtual_key, std::uint8_t modifiers, bool repeat)
{
    shell::WindowInput input;
    input.kind = shell::WindowInput::Kind::Key;
    input.key = window_key(virtual_key);
    if (input.key == shell::WindowKey::Other)
        return std::nullopt;
    input.modifiers = modifiers;
    input.repeat = repeat;
    return input;
}

shell::PageCommand key_command(shell::Events& events, shell::Window& window, shell::WindowInput input)
{
    input.turn = shell::InputTurn::BeforePage;
    shell::PageCommand const before = events.on_window_input(window, input);
    if (before != shell::PageCommand::PassOn)
        return before;
    input.turn = shell::InputTurn::AfterPage;
    return events.on_window_input(window, input);
}

}  // namespace uvo::windows_backend
