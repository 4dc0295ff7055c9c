// A web view's top-level navigations, each decided by the core, its loads'
// progress and failures, the core's page in place of a failed one, and the
// death of the page's process (new-window requests are popups.cpp's).

#include "host_state.h"

#include <cstdint>
#include <string>
#include <utility>

#include "win32_text.h"

namespace uvo::windows_backend::webview2 {

namespace {

// Why a navigation failed, in the core's classes: the Runtime's cancels
// (OPERATION_CANCELED: a cancel in NavigationStarting, Stop;
// CONNECTION_ABORTED: a newer navigation in its place, the page's
// window.stop(), an answer that became a download, and Stop too) as a
// stop, whoever stopped it; an answer with an HTTP error status as that
// status; the rest by the network's error.
shell::LoadError load_error(COREWEBVIEW2_WEB_ERROR_STATUS status, int http_status)
{
    shell::LoadError error;
    if (status == COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED || status == COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_ABORTED) {
        error.kind = shell::LoadErrorClass::Stopped;
        return error;
    }
    if (http_status >= 400 && http_status <= 0xffff) {
        error.kind = shell::LoadErrorClass::HttpStatus;
        error.http_status = static_cast<std::uint16_t>(http_status);
        return error;
    }
    switch (status) {
    case COREWEBVIEW2_WEB_ERROR_STATUS_DISCONNECTED:
        error.kind = shell::LoadErrorClass::Offline;
        break;
    case COREWEBVIEW2_WEB_ERROR_STATUS_HOST_NAME_NOT_RESOLVED:
        error.kind = shell::LoadErrorClass::HostNotFound;
        break;
    case COREWEBVIEW2_WEB_ERROR_STATUS_CANNOT_CONNECT:
    case COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_RESET:
    case COREWEBVIEW2_WEB_ERROR_STATUS_SERVER_UNREACHABLE:
        error.kind = shell::LoadErrorClass::Refused;
        break;
    case COREWEBVIEW2_WEB_ERROR_STATUS_TIMEOUT:
        error.kind = shell::LoadErrorClass::TimedOut;
        break;
    case COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_COMMON_NAME_IS_INCORRECT:
        error.kind = shell::LoadErrorClass::Tls;
        error.tls_problems = shell::kTlsBadIdentity;
        break;
    case COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_EXPIRED:
        error.kind = shell::LoadErrorClass::Tls;
        error.tls_problems = shell::kTlsExpired;
        break;
    case COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_REVOKED:
        error.kind = shell::LoadErrorClass::Tls;
        error.tls_problems = shell::kTlsRevoked;
        break;
    case COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_IS_INVALID:
    case COREWEBVIEW2_WEB_ERROR_STATUS_CLIENT_CERTIFICATE_CONTAINS_ERRORS:
        error.kind = shell::LoadErrorClass::Tls;
        error.tls_problems = shell::kTlsGenericError;
        break;
    default:
        error.kind = shell::LoadErrorClass::Other;
        break;
    }
    return error;
}

}  // namespace

HRESULT State::on_navigation_starting(ICoreWebView2NavigationStartingEventArgs* args)
{
    LPWSTR uri = nullptr;
    if (FAILED(args->get_Uri(&uri)))
        return S_OK;
    std::string target = take_engine_string(uri);
    UINT64 id = 0;
    (void)args->get_NavigationId(&id);
    // The Runtime's own error page after a dead page process: not the
    // window's load.
    if (crash_recovery) {
        if (!crash_recovery->error_page)
            crash_recovery->error_page = id;
        return S_OK;
    }
    // The core's error page: the first navigation after NavigateToString,
    // to the document it made, is reported under the page's address.
    if (auto const page = std::exchange(error_page_starting, std::nullopt); page && (target == "about:blank" || target.starts_with("data:"))) {
        target = *page;
        error_page_navigation = id;
    }
    if (!settings.on_navigation(target)) {
        (void)args->put_Cancel(TRUE);
        return S_OK;
    }
    loading[id] = target; // a redirect keeps the id and updates the address
    BOOL redirected = FALSE;
    (void)args->get_IsRedirected(&redirected);
    if (redirected && watched == id) {
        report_progress(shell::LoadProgress::Redirected, target);
        return S_OK;
    }
    watched = id;
    report_progress(shell::LoadProgress::Started, target);
    return S_OK;
}

// The first answer: the Runtime loads the response's document.
HRESULT State::on_content_loading(ICoreWebView2ContentLoadingEventArgs* args)
{
    UINT64 id = 0;
    if (FAILED(args->get_NavigationId(&id)))
        return S_OK;
    // A new document: the core's error page, or the page's own again.
    error_page_shown.reset();
    if (error_page_navigation == id) {
        if (auto const it = loading.find(id); it != loading.end())
            error_page_shown = it->second;
    }
    if (watched == id)
        report_progress(shell::LoadProgress::Answered, {});
    return S_OK;
}

HRESULT State::on_navigation_completed(ICoreWebView2NavigationCompletedEventArgs* args)
{
    BOOL success = FALSE;
    COREWEBVIEW2_WEB_ERROR_STATUS status = COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN;
    UINT64 id = 0;
    (void)args->get_IsSuccess(&success);
    (void)args->get_WebErrorStatus(&status);
    (void)args->get_NavigationId(&id);
    if (crash_recovery && crash_recovery->error_page == id) {
        // The Runtime's error page is there: the core's answer replaces it.
        auto const recovery = *std::exchange(crash_recovery, std::nullopt);
        recover(recovery.answer);
        return S_OK;
    }
    // The answer's status, from a Runtime that gives it.
    int http_status = 0;
    ComPtr<ICoreWebView2NavigationCompletedEventArgs2> args2;
    if (SUCCEEDED(args->QueryInterface(IID_ICoreWebView2NavigationCompletedEventArgs2, reinterpret_cast<void**>(args2.GetAddressOf()))) && args2)
        (void)args2->get_HttpStatusCode(&http_status); // unread, 0: no status
    std::string uri;
    if (auto const it = loading.find(id); it != loading.end()) {
        uri = std::move(it->second);
        loading.erase(it);
    }
    if (watched == id) {
        watched.reset();
        report_progress(shell::LoadProgress::Ended, {});
    }
    if (!has_core())
        return S_OK;
    if (success) {
        settings.events->on_load_finished(*settings.window, page_address());
        return S_OK;
    }
    // A navigation the core refused has no address here: it was never the
    // window's load, and its cancel is no news to the core.
    if (uri.empty())
        return S_OK;
    // Every cancel is reported as a stop: the core says which it stopped
    // itself.
    auto const answer = settings.events->on_load_failed(*settings.window, uri, load_error(status, http_status));
    if (answer.error_page_html)
        show_error_page(*answer.error_page_html, uri);
    return S_OK;
}

HRESULT State::on_process_failed(ICoreWebView2ProcessFailedEventArgs* args)
{
    COREWEBVIEW2_PROCESS_FAILED_KIND kind {};
    if (FAILED(args->get_ProcessFailedKind(&kind)) || !has_core())
        return S_OK;
    // Only the page's own process and the browser's: a frame's, a helper's
    // or the GPU's leaves the page, and the Runtime starts those again
    // itself. The browser's takes the view with it for good.
    bool const view_gone = kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED;
    if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE) {
        page_hangs();
        return S_OK;
    }
    if (kind != COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED && !view_gone)
        return S_OK;
    loading.clear(); // nothing under way outlives the page's process
    watched.reset();
    error_page_starting.reset();
    crash_recovery.reset();
    std::string const page = page_address();
    error_page_navigation.reset();
    error_page_shown.reset();
    hang_probe.reset(); // a hang ends with its process
    auto const answer = settings.events->on_web_process_gone(*settings.window, page, shell::WebProcessEnd::Crashed);
    if (view_gone) {
        if (answer.reload && !page.empty())
            pending_navigation = page;
        else if (!answer.reload && answer.error_page_html)
            pending_error_page = { *answer.error_page_html, answer.page_url_text };
        restart_engine();
        return S_OK;
    }
    // The Runtime now loads its own error page in a new render process
    // (the documentation of COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED:
    // "a new render process is created automatically and navigated to an
    // error page"; Reload recovers from there): the answer waits for it.
    crash_recovery = CrashRecovery { answer, std::nullopt };
    return S_OK;
}

void State::page_hangs()
{
    settings.events->on_page_responsiveness(*settings.window, false);
    if (hang_probe || !view)
        return;
    unsigned const probe = ++last_hang_probe;
    auto const answered = com_callback<ICoreWebView2ExecuteScriptCompletedHandler>(
        IID_ICoreWebView2ExecuteScriptCompletedHandler, [weak = weak_from_this(), probe](HRESULT, LPCWSTR) {
            auto self = weak.lock();
            if (!self || self->hang_probe != probe)
                return S_OK;
            self->hang_probe.reset();
            if (self->has_core())
                self->settings.events->on_page_responsiveness(*self->settings.window, true);
            return S_OK;
        });
    if (SUCCEEDED(view->ExecuteScript(L"0", answered.Get())))
        hang_probe = probe;
}

// What the documentation of COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE
// offers the user besides waiting: reload the page.
void State::end_hung_page()
{
    if (view)
        (void)view->Reload();
}

void State::recover(shell::WebProcessAnswer const& answer)
{
    if (!view)
        return;
    if (answer.reload)
        (void)view->Reload();
    else if (answer.error_page_html)
        show_error_page(*answer.error_page_html, answer.page_url_text);
}

void State::show_error_page(std::string const& html, std::string const& url_text)
{
    if (!view)
        return;
    error_page_starting = url_text;
    std::wstring const wide = widen(html);
    if (FAILED(view->NavigateToString(wide.c_str())))
        error_page_starting.reset();
}

}  // namespace uvo::windows_backend::webview2
