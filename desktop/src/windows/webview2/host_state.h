#pragma once

// What the WebView2 adapter's parts share (webview2_host.h says what the
// adapter does): the state of one web view, which the engine's callbacks
// reach, and the helpers of more than one part. Each concern is a file of
// this folder: engine_loader.cpp (the loader, the environment and the
// controller, the missing Runtime), view.cpp (the shell's web view and the
// view's hooks), loads.cpp (navigations, new-window requests, loads and
// process failure), keys.cpp, permissions.cpp (permissions and
// notifications), downloads.cpp and local_content.cpp.

#include <windows.h>

#include <WebView2.h>
#include <wrl/client.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include <uvo/base/error.h>
#include <uvo/shell/events.h>
#include <uvo/shell/types.h>

#include "com_callback.h"
#include "web_view.h"

namespace uvo::windows_backend::webview2 {

using Microsoft::WRL::ComPtr;

// A string the engine allocated with CoTaskMemAlloc.
[[nodiscard]] std::string take_engine_string(LPWSTR text);

// Everything the engine's callbacks reach; they hold it weakly, since the
// window (and so the view) may be gone when a late callback arrives.
struct State : std::enable_shared_from_this<State> {
    WebViewSettings settings;
    HWND parent {};
    ComPtr<ICoreWebView2Environment> environment;
    ComPtr<ICoreWebView2Controller> controller;
    ComPtr<ICoreWebView2> view;
    RECT bounds {};
    bool visible { true };
    double zoom { 1 };  // applied when the controller comes
    // The core's navigations and its own page wait for the view and its
    // bridge script.
    std::optional<std::string> pending_navigation;
    struct ErrorPage {
        std::string html;
        std::string url_text;  // the address it shows under
    };
    std::optional<ErrorPage> pending_error_page;
    bool bridge_ready { false };
    bool failed { false };
    // The addresses of the top-level navigations under way that the core
    // let go on, by navigation id; a failed one's address is its load's.
    std::map<UINT64, std::string> loading;
    // The navigation whose progress the core hears: the latest one it let
    // go on, until it completes. Older ones complete as superseded.
    std::optional<UINT64> watched;
    // The address the core's error page shows under, from show_error_page
    // until the navigation NavigateToString makes for it starts: that
    // navigation (to about:blank or a data: address) is reported under it.
    std::optional<std::string> error_page_starting;
    // The core's answer to a dead page process, waiting for the Runtime's
    // own error page: after ProcessFailed the Runtime navigates a new
    // render process to it, which would replace anything loaded from the
    // event's handler. That navigation (the first to start after the
    // event, its id once started) is the Runtime's alone; the answer is
    // carried out once it completed.
    struct CrashRecovery {
        shell::WebProcessAnswer answer;
        std::optional<UINT64> error_page;
    };
    std::optional<CrashRecovery> crash_recovery;
    // The core's error page as the view's document: the navigation that
    // loads it, then, from its first answer until the next navigation's,
    // the address it shows under, which the Runtime names about:blank.
    std::optional<UINT64> error_page_navigation;
    std::optional<std::string> error_page_shown;
    // Requests and notifications the core has yet to settle, by the id it
    // was given.
    std::uint64_t last_id { 0 };
    struct PendingPermission {
        ComPtr<ICoreWebView2PermissionRequestedEventArgs> args;
        ComPtr<ICoreWebView2Deferral> deferral;
    };
    std::map<std::uint64_t, PendingPermission> permissions;
    std::map<std::uint64_t, ComPtr<ICoreWebView2Notification>> notifications;
    // A page's request for a new window, deferred while the core decides
    // (popups.cpp): on the opener's state during on_new_window, then on the
    // state of the secondary window's view that answers it, until that
    // view is its NewWindow (or the request ends without a window).
    struct NewWindowAnswer {
        ComPtr<ICoreWebView2NewWindowRequestedEventArgs> args;
        ComPtr<ICoreWebView2Deferral> deferral;
        shell::Size inner;       // window.open's size, 0 where it asked none
        shell::Position place;   // and its place
    };
    std::optional<NewWindowAnswer> new_window_request;
    std::optional<NewWindowAnswer> answering;

    [[nodiscard]] bool has_core() const { return settings.events != nullptr && settings.window != nullptr; }
    [[nodiscard]] std::string source() const
    {
        LPWSTR uri = nullptr;
        return view && SUCCEEDED(view->get_Source(&uri)) ? take_engine_string(uri) : std::string();
    }
    // The address of the page shown, as the core knows it: the one the
    // core's error page shows under while it is there.
    [[nodiscard]] std::string page_address() const { return error_page_shown ? *error_page_shown : source(); }
    // Shows the core's error page in place of the page, under `url_text`
    // (loads.cpp).
    void show_error_page(std::string const& html, std::string const& url_text);
    // The engine could not start or make the view (engine_loader.cpp).
    void fail_with(HRESULT code);
    // A new environment and view in place of a dead one (engine_loader.cpp).
    void restart_engine();

    HRESULT on_controller(HRESULT code, ICoreWebView2Controller* created);
    // The bridge script's completion (view.cpp).
    void on_bridge_added(HRESULT code);
    HRESULT on_navigation_starting(ICoreWebView2NavigationStartingEventArgs* args);
    HRESULT on_new_window(ICoreWebView2NewWindowRequestedEventArgs* args);
    // The secondary window's view exists: it becomes the request's new
    // window (popups.cpp).
    void answer_new_window();
    // The request this view answers ends, with `view` as its window or
    // (null) with none.
    void settle_new_window(ICoreWebView2* new_view);
    HRESULT on_window_close_requested(IUnknown* args);
    HRESULT on_title_changed(IUnknown* args);
    HRESULT on_local_request(ICoreWebView2WebResourceRequestedEventArgs* args);
    HRESULT on_content_loading(ICoreWebView2ContentLoadingEventArgs* args);
    HRESULT on_navigation_completed(ICoreWebView2NavigationCompletedEventArgs* args);
    void report_progress(shell::LoadProgress progress, std::string_view url_text)
    {
        if (has_core())
            settings.events->on_load_progress(*settings.window, progress, url_text);
    }
    HRESULT on_process_failed(ICoreWebView2ProcessFailedEventArgs* args);
    // Loads the page again or shows the core's page, as the core answered
    // a dead page process.
    void recover(shell::WebProcessAnswer const& answer);
    // The page's process does not answer (loads.cpp): the Runtime says so
    // again every few seconds while it hangs, and says nothing when it
    // answers again; a script sent to the page meanwhile completes only
    // once the page answers, and is the sign that it does.
    void page_hangs();
    // The script sent while the page hangs, by number; none once it
    // answered or its process is gone.
    std::optional<unsigned> hang_probe;
    unsigned last_hang_probe { 0 };
    void end_hung_page();
    HRESULT on_key(ICoreWebView2AcceleratorKeyPressedEventArgs* args);
    HRESULT on_permission(ICoreWebView2PermissionRequestedEventArgs* args);
    HRESULT on_download(ICoreWebView2DownloadStartingEventArgs* args);
    HRESULT on_notification(ICoreWebView2NotificationReceivedEventArgs* args);
    void carry_out(shell::PageCommand command);
    // The core's answers to the requests and notifications it was given
    // (permissions.cpp).
    void settle_permission(std::uint64_t request_id, bool granted);
    void page_notification_clicked(std::uint64_t notification_id);
    void close_page_notification(std::uint64_t notification_id);

    // Subscribes `member` to an event of `source` through its add_ function:
    // the handler holds this state weakly and calls the member while it
    // lives; once it is gone, `when_gone` (when given) has the event's
    // arguments, and the engine hears S_OK either way.
    template<typename Source, typename Handler, typename Args>
    void subscribe(std::type_identity_t<Source>* source, HRESULT (Source::*add)(Handler*, EventRegistrationToken*), GUID const& iid,
        HRESULT (State::*member)(Args*), std::type_identity_t<void (*)(Args*)> when_gone = nullptr)
    {
        auto handler = com_callback<Handler>(iid, [weak = weak_from_this(), member, when_gone](auto*, Args* args) {
            if (auto self = weak.lock())
                return (self.get()->*member)(args);
            if (when_gone)
                when_gone(args);
            return S_OK;
        });
        EventRegistrationToken token {};
        (void)(source->*add)(handler.Get(), &token); // not subscribed, the engine's default holds
    }
};

// Installs the view's hooks and starts the first navigation (view.cpp):
// the engine's settings, the bridge script, then the events.
void wire(std::shared_ptr<State> const& state);
void apply_settings(State& state);
void subscribe_events(State& state);
// The state behind one of this folder's web views, else null (view.cpp).
[[nodiscard]] std::shared_ptr<State> state_of(WebView* view);
// The controller's completion for `state`: the view set up, then
// `with_view` once it exists (engine_loader.cpp).
[[nodiscard]] ComPtr<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler> controller_completion(std::weak_ptr<State> state,
    void (*with_view)(std::shared_ptr<State> const& state));
// A secondary window's view, answering its opener's request: a controller
// of the opener's environment in the state's window (popups.cpp).
[[nodiscard]] HRESULT start_secondary(std::shared_ptr<State> const& state, State& opener);
// The shell's web view over the state (view.cpp).
[[nodiscard]] std::unique_ptr<WebView> make_view(std::shared_ptr<State> state);

}  // namespace uvo::windows_backend::webview2
