// A web view's keys: the engine's accelerator keys, given to the core at
// both turns, and the commands the core returns carried out.

#include "host_state.h"

#include <cstdint>

namespace uvo::windows_backend::webview2 {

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

std::uint8_t held_modifiers()
{
    auto down = [](int key) { return (::GetKeyState(key) & 0x8000) != 0; };
    std::uint8_t bits = 0;
    if (down(VK_CONTROL))
        bits |= static_cast<std::uint8_t>(shell::Modifier::Control);
    if (down(VK_MENU))
        bits |= static_cast<std::uint8_t>(shell::Modifier::Alt);
    if (down(VK_SHIFT))
        bits |= static_cast<std::uint8_t>(shell::Modifier::Shift);
    if (down(VK_LWIN) || down(VK_RWIN))
        bits |= static_cast<std::uint8_t>(shell::Modifier::Super);
    return bits;
}

}  // namespace

// WebView2 raises AcceleratorKeyPressed before the page sees the key, and
// tells nothing of what the page did with it afterwards: the core hears the
// key at both turns at once, so that its whole table applies; a key it
// leaves alone goes on to the page and then to the Runtime's own keys.
HRESULT State::on_key(ICoreWebView2AcceleratorKeyPressedEventArgs* args)
{
    COREWEBVIEW2_KEY_EVENT_KIND kind {};
    UINT key = 0;
    if (FAILED(args->get_KeyEventKind(&kind)) || FAILED(args->get_VirtualKey(&key)) || !has_core())
        return S_OK;
    if (kind != COREWEBVIEW2_KEY_EVENT_KIND_KEY_DOWN && kind != COREWEBVIEW2_KEY_EVENT_KIND_SYSTEM_KEY_DOWN)
        return S_OK;
    shell::WindowInput input;
    input.kind = shell::WindowInput::Kind::Key;
    input.key = window_key(key);
    input.modifiers = held_modifiers();
    COREWEBVIEW2_PHYSICAL_KEY_STATUS status {};
    input.repeat = SUCCEEDED(args->get_PhysicalKeyStatus(&status)) && status.WasKeyDown;
    if (input.key == shell::WindowKey::Other)
        return S_OK;
    input.turn = shell::InputTurn::BeforePage;
    shell::PageCommand command = settings.events->on_window_input(*settings.window, input);
    if (command == shell::PageCommand::PassOn) {
        input.turn = shell::InputTurn::AfterPage;
        command = settings.events->on_window_input(*settings.window, input);
    }
    // Find and print are the Runtime's own bar and dialog, left to it.
    if (command == shell::PageCommand::PassOn || command == shell::PageCommand::Find || command == shell::PageCommand::Print)
        return S_OK;
    (void)args->put_Handled(TRUE);
    carry_out(command);
    return S_OK;
}

void State::carry_out(shell::PageCommand command)
{
    switch (command) {
    case shell::PageCommand::Reload:
    case shell::PageCommand::ReloadBypassCache: // WebView2 has no reload past its cache but through its dev tools protocol
        (void)view->Reload();
        break;
    case shell::PageCommand::Back:
        (void)view->GoBack();
        break;
    case shell::PageCommand::Forward:
        (void)view->GoForward();
        break;
    case shell::PageCommand::Close:
        (void)::PostMessageW(parent, WM_CLOSE, 0, 0); // as the close button
        break;
    default:
        break;
    }
}

}  // namespace uvo::windows_backend::webview2
