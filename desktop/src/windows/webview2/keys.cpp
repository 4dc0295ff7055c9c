// A web view's keys: the engine's accelerator keys, given to the core at
// both turns, and the commands the core returns carried out.

#include "host_state.h"

#include "key_input.h"

namespace uvo::windows_backend::webview2 {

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
    COREWEBVIEW2_PHYSICAL_KEY_STATUS status {};
    INT lparam = 0;
    (void)args->get_KeyEventLParam(&lparam); // unread, no Alt
    auto const input = key_input(key, accelerator_key_modifiers(lparam), SUCCEEDED(args->get_PhysicalKeyStatus(&status)) && status.WasKeyDown);
    if (!input)
        return S_OK;
    shell::PageCommand const command = key_command(*settings.events, *settings.window, *input);
    if (command == shell::PageCommand::PassOn)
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
