// New-window requests and secondary windows: each request is deferred
// while the core decides; a window the core makes for it gets a view of a
// second controller in the opener's environment, which becomes the
// request's NewWindow (the page's window.open gets it, its page's
// window.opener is the opener's) before the deferral completes. A request
// no view answers is handled without a window, so that the Runtime never
// opens a window of its own. Every window's page title and window.close()
// go to the core.
//
// The Runtime does not say whether a link with a target or a script asked
// for the window (IsUserInitiated is true for both in a click, and the
// window features of a link are those of a script's window.open without
// any): the request reaches the core with an unknown source, which the core
// decides as a script's, so a target="_blank" link that the popup policy
// lets in opens a secondary window here, where a link on Linux is decided
// as a navigation of its window.

#include "host_state.h"

#include <utility>


namespace uvo::windows_backend::webview2 {

HRESULT State::on_new_window(ICoreWebView2NewWindowRequestedEventArgs* args)
{
    LPWSTR uri = nullptr;
    if (FAILED(args->get_Uri(&uri))) {
        (void)args->put_Handled(TRUE);
        return S_OK;
    }
    std::string target = take_engine_string(uri);
    BOOL user = FALSE;
    (void)args->get_IsUserInitiated(&user); // unread, it was no user's
    NewWindowAnswer request { args, nullptr, {}, {} };
    (void)args->GetDeferral(&request.deferral); // none: the view must come while the core decides, as it cannot here
    ComPtr<ICoreWebView2WindowFeatures> features;
    if (SUCCEEDED(args->get_WindowFeatures(&features)) && features) {
        BOOL has_size = FALSE;
        BOOL has_position = FALSE;
        UINT32 left = 0, top = 0, width = 0, height = 0;
        if (SUCCEEDED(features->get_HasSize(&has_size)) && has_size && SUCCEEDED(features->get_Width(&width)) && SUCCEEDED(features->get_Height(&height)))
            request.inner = { width, height };
        if (SUCCEEDED(features->get_HasPosition(&has_position)) && has_position && SUCCEEDED(features->get_Left(&left))
            && SUCCEEDED(features->get_Top(&top)))
            request.place = { static_cast<std::int32_t>(left), static_cast<std::int32_t>(top) };
    }
    new_window_request = std::move(request);
    settings.on_new_window({ shell::NewWindowSource::Unknown, user != FALSE, std::move(target) });
    // No window took it: handled without one, window.open gives the page a
    // window that never loads.
    if (auto const left = std::exchange(new_window_request, std::nullopt)) {
        (void)left->args->put_Handled(TRUE);
        if (left->deferral)
            (void)left->deferral->Complete();
    }
    return S_OK;
}

HRESULT start_secondary(std::shared_ptr<State> const& state, State& opener)
{
    if (!opener.new_window_request || !opener.environment)
        return E_UNEXPECTED;
    if (!opener.new_window_request->deferral) {
        // Without a deferral the request ends before a view can exist.
        opener.new_window_request.reset();
        return E_NOTIMPL;
    }
    state->environment = opener.environment;
    state->answering = std::exchange(opener.new_window_request, std::nullopt);
    auto on_controller = controller_completion(state, [](std::shared_ptr<State> const& self) { self->answer_new_window(); });
    return state->environment->CreateCoreWebView2Controller(state->parent, on_controller.Get());
}

// The settings first, then the view as the new window, then its events:
// the order the Runtime asks for. A secondary window has no bridge script.
void State::answer_new_window()
{
    if (!answering)
        return;
    apply_settings(*this);
    if (!settings.document_start_script.empty()) {
        fail_with(E_NOTIMPL); // never asked for: the core gives its secondary windows none
        return;
    }
    bridge_ready = true;
    shell::Size const inner = answering->inner;
    shell::Position const place = answering->place;
    if (FAILED(answering->args->put_NewWindow(view.Get()))) {
        fail_with(E_INVALIDARG);
        return;
    }
    subscribe_events(*this);
    settle_new_window(view.Get());
    if (settings.on_popup_ready)
        settings.on_popup_ready(inner, place);
}

void State::settle_new_window(ICoreWebView2* new_view)
{
    auto const request = std::exchange(answering, std::nullopt);
    if (!request)
        return;
    if (!new_view)
        (void)request->args->put_Handled(TRUE);
    (void)request->deferral->Complete();
}

// Posted: the core closes the window once the engine's handler returned.
HRESULT State::on_window_close_requested(IUnknown*)
{
    (void)::PostMessageW(parent, kPageCloseMessage, 0, 0); // refused, the page stays open
    return S_OK;
}

// A document without a title has the Runtime's default one, its address:
// the core hears no title then.
HRESULT State::on_title_changed(IUnknown*)
{
    LPWSTR text = nullptr;
    if (!has_core() || FAILED(view->get_DocumentTitle(&text)))
        return S_OK;
    std::string title = take_engine_string(text);
    if (title == source())
        title.clear();
    settings.events->on_page_title(*settings.window, title);
    return S_OK;
}

}  // namespace uvo::windows_backend::webview2
