// The shell's web view over WebView2's controller and view, and the hooks
// the view is given once the controller exists: its settings, the bridge
// script and every event the other files of this folder handle.

#include "host_state.h"

#include <objbase.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "local_origin.h"
#include "win32_text.h"

namespace uvo::windows_backend::webview2 {

std::string take_engine_string(LPWSTR text)
{
    if (!text)
        return {};
    std::string out = narrow(text);
    ::CoTaskMemFree(text);
    return out;
}

namespace {

class WebView2View final : public WebView {
public:
    explicit WebView2View(std::shared_ptr<State> state)
        : m_state(std::move(state))
    {
    }
    ~WebView2View() override
    {
        m_state->settle_new_window(nullptr); // a window gone before its view came
        if (m_state->controller)
            (void)m_state->controller->Close();
        m_state->settings = {};
    }

    void set_bounds(RECT const& bounds) override
    {
        m_state->bounds = bounds;
        if (m_state->controller)
            (void)m_state->controller->put_Bounds(bounds);
    }
    void set_visible(bool visible) override
    {
        m_state->visible = visible;
        if (m_state->controller)
            (void)m_state->controller->put_IsVisible(visible ? TRUE : FALSE);
    }
    void take_focus() override
    {
        if (m_state->controller)
            (void)m_state->controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
    }
    void parent_moved() override
    {
        if (m_state->controller)
            (void)m_state->controller->NotifyParentWindowPositionChanged();
    }
    Result<> navigate(std::string const& url_text) override
    {
        if (!m_state->view || !m_state->bridge_ready) {
            m_state->pending_navigation = url_text;
            return {};
        }
        std::wstring const wide = widen(url_text);
        if (HRESULT const code = m_state->view->Navigate(wide.c_str()); FAILED(code))
            return std::unexpected(hresult_error("navigation refusée par WebView2", code));
        return {};
    }
    void stop_load() override
    {
        if (!m_state->view)
            return;
        (void)m_state->view->Stop(); // refused, the load goes on and ends as it will; done, its cancelled completion is the stop's report
    }
    Result<> eval(std::string_view script) override
    {
        if (!m_state->view)
            return fail("la vue web n'a pas encore de document");
        std::wstring const wide = widen(script);
        if (HRESULT const code = m_state->view->ExecuteScript(wide.c_str(), nullptr); FAILED(code))
            return std::unexpected(hresult_error("script refusé par WebView2", code));
        return {};
    }

    // Before the controller exists, the level waits for it.
    Result<double> zoom() override
    {
        double level = m_state->zoom;
        if (m_state->controller && FAILED(m_state->controller->get_ZoomFactor(&level)))
            return fail("zoom de la vue web illisible");
        return level;
    }
    Result<> set_zoom(double level) override
    {
        if (m_state->controller) {
            if (HRESULT const code = m_state->controller->put_ZoomFactor(level); FAILED(code))
                return std::unexpected(hresult_error("zoom refusé par WebView2", code));
        }
        m_state->zoom = level;
        return {};
    }
    void settle_permission(std::uint64_t request_id, bool granted) override { m_state->settle_permission(request_id, granted); }
    void page_notification_clicked(std::uint64_t notification_id) override { m_state->page_notification_clicked(notification_id); }
    void close_page_notification(std::uint64_t notification_id) override { m_state->close_page_notification(notification_id); }
    void run_command(shell::PageCommand command) override
    {
        if (m_state->view)
            m_state->carry_out(command);
    }
    void end_hung_page() override { m_state->end_hung_page(); }

    [[nodiscard]] std::shared_ptr<State> const& state() const { return m_state; }

private:
    std::shared_ptr<State> m_state;
};

}  // namespace

std::shared_ptr<State> state_of(WebView* view)
{
    auto const* ours = dynamic_cast<WebView2View*>(view);
    return ours ? ours->state() : nullptr;
}

// Dev tools (F12, the context menu's "Inspect") as the core's engine
// policy says. The Runtime's own error page and zoom keys give way to the core's
// (each refusal leaves the engine's default).
void apply_settings(State& state)
{
    ComPtr<ICoreWebView2Settings> engine_settings;
    if (SUCCEEDED(state.view->get_Settings(&engine_settings)) && engine_settings) {
        (void)engine_settings->put_AreDevToolsEnabled(state.settings.dev_tools ? TRUE : FALSE);
        (void)engine_settings->put_IsBuiltInErrorPageEnabled(FALSE);
        (void)engine_settings->put_IsZoomControlEnabled(FALSE);
    }
}

void wire(std::shared_ptr<State> const& state)
{
    ICoreWebView2* view = state->view.Get();
    apply_settings(*state);

    // Child frames run this script too: the guard keeps it to the top-level
    // document. It runs in the documents created once its completion has
    // come: the first navigation waits for that.
    std::wstring const script = widen("if(window===window.top)" + state->settings.document_start_script);
    auto const added = com_callback<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(
        IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler, [weak = std::weak_ptr<State>(state)](HRESULT code, LPCWSTR) {
            if (auto self = weak.lock())
                self->on_bridge_added(code);
            return S_OK;
        });
    if (HRESULT const code = view->AddScriptToExecuteOnDocumentCreated(script.c_str(), added.Get()); FAILED(code)) {
        state->fail_with(code);
        return;
    }
    subscribe_events(*state);
}

void subscribe_events(State& state_ref)
{
    State* const state = &state_ref;
    ICoreWebView2* view = state->view.Get();
    state->subscribe(view, &ICoreWebView2::add_NavigationStarting, IID_ICoreWebView2NavigationStartingEventHandler, &State::on_navigation_starting);
    state->subscribe(view, &ICoreWebView2::add_NewWindowRequested, IID_ICoreWebView2NewWindowRequestedEventHandler, &State::on_new_window);
    // The local origin's requests, from every frame and worker; a Runtime
    // older than the form with request sources has only the main frame's
    // and its origin's frames'.
    std::wstring const filter(kLocalOriginFilter);
    ComPtr<ICoreWebView2_22> view22;
    if (SUCCEEDED(view->QueryInterface(IID_ICoreWebView2_22, reinterpret_cast<void**>(view22.GetAddressOf()))) && view22)
        (void)view22->AddWebResourceRequestedFilterWithRequestSourceKinds(
            filter.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL, COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_ALL);
    else
        (void)view->AddWebResourceRequestedFilter(filter.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
    state->subscribe(view, &ICoreWebView2::add_WebResourceRequested, IID_ICoreWebView2WebResourceRequestedEventHandler, &State::on_local_request);
    state->subscribe(view, &ICoreWebView2::add_ContentLoading, IID_ICoreWebView2ContentLoadingEventHandler, &State::on_content_loading);
    state->subscribe(view, &ICoreWebView2::add_NavigationCompleted, IID_ICoreWebView2NavigationCompletedEventHandler, &State::on_navigation_completed);
    state->subscribe(view, &ICoreWebView2::add_ProcessFailed, IID_ICoreWebView2ProcessFailedEventHandler, &State::on_process_failed);
    state->subscribe(state->controller.Get(), &ICoreWebView2Controller::add_AcceleratorKeyPressed, IID_ICoreWebView2AcceleratorKeyPressedEventHandler, &State::on_key);
    // A page's request that arrives once the window is gone is refused.
    state->subscribe(view, &ICoreWebView2::add_PermissionRequested, IID_ICoreWebView2PermissionRequestedEventHandler, &State::on_permission,
        [](ICoreWebView2PermissionRequestedEventArgs* args) { (void)args->put_State(COREWEBVIEW2_PERMISSION_STATE_DENY); });

    // Downloads and notifications are of later versions of the view.
    ComPtr<ICoreWebView2_4> view4;
    if (SUCCEEDED(view->QueryInterface(IID_ICoreWebView2_4, reinterpret_cast<void**>(view4.GetAddressOf()))) && view4)
        state->subscribe(view4.Get(), &ICoreWebView2_4::add_DownloadStarting, IID_ICoreWebView2DownloadStartingEventHandler, &State::on_download);
    ComPtr<ICoreWebView2_24> view24;
    if (SUCCEEDED(view->QueryInterface(IID_ICoreWebView2_24, reinterpret_cast<void**>(view24.GetAddressOf()))) && view24)
        state->subscribe(view24.Get(), &ICoreWebView2_24::add_NotificationReceived, IID_ICoreWebView2NotificationReceivedEventHandler, &State::on_notification);
    // The page's window.close() and its title, for every window: the core
    // closes secondary windows and shows their page's origin and title.
    state->subscribe(view, &ICoreWebView2::add_WindowCloseRequested, IID_ICoreWebView2WindowCloseRequestedEventHandler, &State::on_window_close_requested);
    state->subscribe(view, &ICoreWebView2::add_DocumentTitleChanged, IID_ICoreWebView2DocumentTitleChangedEventHandler, &State::on_title_changed);
}

// A page without the bridge would lack what the app's pages rely on: the
// view fails as one the engine could not make.
void State::on_bridge_added(HRESULT code)
{
    if (FAILED(code)) {
        fail_with(code);
        return;
    }
    bridge_ready = true;
    // The core's first navigation or page, asked for before the view was ready.
    if (auto const first = std::exchange(pending_navigation, std::nullopt)) {
        std::wstring const wide = widen(*first);
        (void)view->Navigate(wide.c_str());
    } else if (auto const page = std::exchange(pending_error_page, std::nullopt)) {
        show_error_page(page->html, page->url_text);
    }
}

std::unique_ptr<WebView> make_view(std::shared_ptr<State> state)
{
    return std::unique_ptr<WebView>(new WebView2View(std::move(state)));
}

}  // namespace uvo::windows_backend::webview2
