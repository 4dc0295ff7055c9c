#include "webview2_host.h"

#include <objbase.h>
#include <shlobj.h>

#include <WebView2.h>
#include <wrl/client.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "com_callback.h"
#include "local_origin.h"
#include "win32_text.h"

namespace uvo::windows_backend {

using Microsoft::WRL::ComPtr;

namespace {

#ifdef NDEBUG
constexpr bool kDevToolsEnabled = false;
#else
constexpr bool kDevToolsEnabled = true;
#endif

// A string the engine allocated with CoTaskMemAlloc.
std::string take_engine_string(LPWSTR text)
{
    if (!text)
        return {};
    std::string out = narrow(text);
    ::CoTaskMemFree(text);
    return out;
}

using CreateEnvironmentFn = HRESULT(STDAPICALLTYPE*)(PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);

Result<CreateEnvironmentFn> load_loader()
{
    static CreateEnvironmentFn s_create = nullptr;
    if (s_create)
        return s_create;
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        DWORD const length = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0)
            return std::unexpected(win32_error("chemin d'uvo.exe inconnu"));
        if (length < path.size()) {
            path.resize(length);
            break;
        }
        path.resize(path.size() * 2);
    }
    path.resize(path.find_last_of(L'\\') + 1);
    path += L"WebView2Loader.dll";
    // Its own dependencies from its folder and System32 only.
    HMODULE const module = ::LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!module)
        return std::unexpected(win32_error("WebView2Loader.dll introuvable à côté d'uvo.exe"));
    auto* const symbol = ::GetProcAddress(module, "CreateCoreWebView2EnvironmentWithOptions");
    if (!symbol)
        return std::unexpected(win32_error("WebView2Loader.dll sans CreateCoreWebView2EnvironmentWithOptions"));
    s_create = reinterpret_cast<CreateEnvironmentFn>(reinterpret_cast<void*>(symbol));
    return s_create;
}

bool runtime_missing(HRESULT code)
{
    return code == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
}

Error engine_error(HRESULT code)
{
    if (runtime_missing(code))
        return hresult_error("WebView2 Runtime introuvable", code);
    return hresult_error("vue web WebView2 non créée", code);
}

void show_missing_runtime_dialog()
{
    std::wstring const text = missing_runtime_message();
    (void)::MessageBoxW(nullptr, text.c_str(), L"Uvo", MB_OK | MB_ICONERROR | MB_SETFOREGROUND); // only dismissal is possible
}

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
    std::optional<std::string> pending_navigation;
    bool failed { false };
    // The addresses of the top-level navigations under way that the core
    // let go on, by navigation id; a failed one's address is its load's.
    std::map<UINT64, std::string> loading;
    // The navigation whose progress the core hears: the latest one it let
    // go on, until it completes. Older ones complete as superseded.
    std::optional<UINT64> watched;
    // The core stopped the watched navigation: its cancelled completion is
    // that stop's report.
    bool stop_asked { false };
    // The core's own page (NavigateToString): its navigation is the
    // window's, not the page's, and is not asked about; its load reports
    // nothing to the core.
    bool own_page_starting { false };
    std::optional<UINT64> own_page_navigation;
    // Requests and notifications the core has yet to settle, by the id it
    // was given.
    std::uint64_t last_id { 0 };
    struct PendingPermission {
        ComPtr<ICoreWebView2PermissionRequestedEventArgs> args;
        ComPtr<ICoreWebView2Deferral> deferral;
    };
    std::map<std::uint64_t, PendingPermission> permissions;
    std::map<std::uint64_t, ComPtr<ICoreWebView2Notification>> notifications;

    [[nodiscard]] bool has_core() const { return settings.events != nullptr && settings.window != nullptr; }
    [[nodiscard]] std::string source() const
    {
        LPWSTR uri = nullptr;
        return view && SUCCEEDED(view->get_Source(&uri)) ? take_engine_string(uri) : std::string();
    }
    void show_html(std::string const& html)
    {
        if (!view)
            return;
        own_page_starting = true;
        std::wstring const wide = widen(html);
        if (FAILED(view->NavigateToString(wide.c_str())))
            own_page_starting = false;
    }

    void fail_with(HRESULT code)
    {
        if (failed)
            return;
        failed = true;
        if (runtime_missing(code))
            show_missing_runtime_dialog();
        if (settings.on_failure)
            settings.on_failure(engine_error(code));
    }

    HRESULT on_controller(HRESULT code, ICoreWebView2Controller* created);
    HRESULT on_navigation_starting(ICoreWebView2NavigationStartingEventArgs* args);
    HRESULT on_new_window(ICoreWebView2NewWindowRequestedEventArgs* args);
    HRESULT on_local_request(ICoreWebView2WebResourceRequestedEventArgs* args);
    HRESULT on_content_loading(ICoreWebView2ContentLoadingEventArgs* args);
    HRESULT on_navigation_completed(ICoreWebView2NavigationCompletedEventArgs* args);
    void report_progress(shell::LoadProgress progress, std::string_view url_text)
    {
        if (has_core())
            settings.events->on_load_progress(*settings.window, progress, url_text);
    }
    HRESULT on_process_failed(ICoreWebView2ProcessFailedEventArgs* args);
    HRESULT on_key(ICoreWebView2AcceleratorKeyPressedEventArgs* args);
    HRESULT on_permission(ICoreWebView2PermissionRequestedEventArgs* args);
    HRESULT on_download(ICoreWebView2DownloadStartingEventArgs* args);
    HRESULT on_notification(ICoreWebView2NotificationReceivedEventArgs* args);
    void carry_out(shell::PageCommand command);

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

HRESULT State::on_controller(HRESULT code, ICoreWebView2Controller* created)
{
    if (FAILED(code) || !created) {
        fail_with(FAILED(code) ? code : E_FAIL);
        return S_OK;
    }
    controller = created;
    if (FAILED(controller->get_CoreWebView2(&view)) || !view) {
        fail_with(E_NOINTERFACE);
        return S_OK;
    }
    (void)controller->put_Bounds(bounds);
    (void)controller->put_IsVisible(visible ? TRUE : FALSE);
    if (zoom != 1)
        (void)controller->put_ZoomFactor(zoom); // refused, the page shows at 100 %
    return S_OK;
}

HRESULT State::on_navigation_starting(ICoreWebView2NavigationStartingEventArgs* args)
{
    LPWSTR uri = nullptr;
    if (FAILED(args->get_Uri(&uri)))
        return S_OK;
    std::string const target = take_engine_string(uri);
    UINT64 id = 0;
    (void)args->get_NavigationId(&id);
    // The core's own page, shown in place of a failed one: the first
    // navigation after NavigateToString, to the document it made.
    if (std::exchange(own_page_starting, false) && (target == "about:blank" || target.starts_with("data:"))) {
        own_page_navigation = id;
        return S_OK;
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
    stop_asked = false;
    report_progress(shell::LoadProgress::Started, target);
    return S_OK;
}

// The first answer: the Runtime loads the response's document.
HRESULT State::on_content_loading(ICoreWebView2ContentLoadingEventArgs* args)
{
    UINT64 id = 0;
    if (SUCCEEDED(args->get_NavigationId(&id)) && watched == id)
        report_progress(shell::LoadProgress::Answered, {});
    return S_OK;
}

// Why a navigation failed, in the core's classes.
shell::LoadError load_error(COREWEBVIEW2_WEB_ERROR_STATUS status)
{
    shell::LoadError error;
    switch (status) {
    case COREWEBVIEW2_WEB_ERROR_STATUS_DISCONNECTED:
        error.kind = shell::LoadErrorClass::Offline;
        break;
    case COREWEBVIEW2_WEB_ERROR_STATUS_HOST_NAME_NOT_RESOLVED:
        error.kind = shell::LoadErrorClass::HostNotFound;
        break;
    case COREWEBVIEW2_WEB_ERROR_STATUS_CANNOT_CONNECT:
    case COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_RESET:
    case COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_ABORTED:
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

HRESULT State::on_navigation_completed(ICoreWebView2NavigationCompletedEventArgs* args)
{
    BOOL success = FALSE;
    COREWEBVIEW2_WEB_ERROR_STATUS status = COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN;
    UINT64 id = 0;
    (void)args->get_IsSuccess(&success);
    (void)args->get_WebErrorStatus(&status);
    (void)args->get_NavigationId(&id);
    if (own_page_navigation == id) {
        own_page_navigation.reset();
        return S_OK;
    }
    std::string uri;
    if (auto const it = loading.find(id); it != loading.end()) {
        uri = std::move(it->second);
        loading.erase(it);
    }
    bool const stopped = watched == id && std::exchange(stop_asked, false);
    if (watched == id) {
        watched.reset();
        report_progress(shell::LoadProgress::Ended, {});
    }
    if (!has_core())
        return S_OK;
    if (success) {
        settings.events->on_load_finished(*settings.window, source());
        return S_OK;
    }
    shell::LoadError error = load_error(status);
    // Cancelled: refused by the core, replaced by a newer navigation, or
    // stopped, which only the core's own stop reports.
    if (status == COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED) {
        if (!stopped)
            return S_OK;
        error = { shell::LoadErrorClass::Stopped, 0, {}, 0 };
    }
    if (uri.empty())
        return S_OK;
    auto const answer = settings.events->on_load_failed(*settings.window, uri, error);
    if (answer.error_page_html)
        show_html(*answer.error_page_html);
    return S_OK;
}

HRESULT State::on_process_failed(ICoreWebView2ProcessFailedEventArgs* args)
{
    COREWEBVIEW2_PROCESS_FAILED_KIND kind {};
    if (FAILED(args->get_ProcessFailedKind(&kind)) || !has_core())
        return S_OK;
    // Only the page's own process: a frame's, a helper's or the GPU's
    // leaves the page, and the Runtime starts those again itself.
    if (kind != COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED)
        return S_OK;
    loading.clear(); // nothing under way outlives the page's process
    watched.reset();
    stop_asked = false;
    own_page_starting = false;
    own_page_navigation.reset();
    auto const answer = settings.events->on_web_process_gone(*settings.window, source(), shell::WebProcessEnd::Crashed);
    if (answer.reload)
        (void)view->Reload();
    else if (answer.error_page_html)
        show_html(*answer.error_page_html);
    return S_OK;
}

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

std::optional<shell::PermissionKind> permission_kind(COREWEBVIEW2_PERMISSION_KIND kind)
{
    switch (kind) {
    case COREWEBVIEW2_PERMISSION_KIND_NOTIFICATIONS: return shell::PermissionKind::Notifications;
    case COREWEBVIEW2_PERMISSION_KIND_CAMERA: return shell::PermissionKind::Camera;
    case COREWEBVIEW2_PERMISSION_KIND_MICROPHONE: return shell::PermissionKind::Microphone;
    case COREWEBVIEW2_PERMISSION_KIND_GEOLOCATION: return shell::PermissionKind::Location;
    case COREWEBVIEW2_PERMISSION_KIND_CLIPBOARD_READ: return shell::PermissionKind::ClipboardRead;
    default: return std::nullopt;
    }
}

HRESULT State::on_permission(ICoreWebView2PermissionRequestedEventArgs* args)
{
    // The core's store answers, never the Runtime's prompt or profile.
    ComPtr<ICoreWebView2PermissionRequestedEventArgs2> handled;
    if (SUCCEEDED(args->QueryInterface(IID_ICoreWebView2PermissionRequestedEventArgs2, reinterpret_cast<void**>(handled.GetAddressOf()))) && handled)
        (void)handled->put_Handled(TRUE);
    ComPtr<ICoreWebView2PermissionRequestedEventArgs3> profile;
    if (SUCCEEDED(args->QueryInterface(IID_ICoreWebView2PermissionRequestedEventArgs3, reinterpret_cast<void**>(profile.GetAddressOf()))) && profile)
        (void)profile->put_SavesInProfile(FALSE);
    COREWEBVIEW2_PERMISSION_KIND engine_kind {};
    LPWSTR uri = nullptr;
    if (FAILED(args->get_PermissionKind(&engine_kind)) || FAILED(args->get_Uri(&uri)) || !has_core()) {
        (void)args->put_State(COREWEBVIEW2_PERMISSION_STATE_DENY);
        return S_OK;
    }
    std::string const page_uri = take_engine_string(uri);
    auto const kind = permission_kind(engine_kind);
    if (!kind) {
        (void)args->put_State(COREWEBVIEW2_PERMISSION_STATE_DENY); // none the core knows: never granted
        return S_OK;
    }
    shell::PermissionRequest request { ++last_id, { *kind }, page_uri, false };
    switch (settings.events->on_permission_request(*settings.window, request)) {
    case shell::PermissionReply::Grant:
        (void)args->put_State(COREWEBVIEW2_PERMISSION_STATE_ALLOW);
        break;
    case shell::PermissionReply::Deny:
        (void)args->put_State(COREWEBVIEW2_PERMISSION_STATE_DENY);
        break;
    case shell::PermissionReply::Pending: {
        PendingPermission pending { args, nullptr };
        if (FAILED(args->GetDeferral(&pending.deferral)) || !pending.deferral) {
            (void)args->put_State(COREWEBVIEW2_PERMISSION_STATE_DENY);
            break;
        }
        permissions.emplace(request.id, std::move(pending));
        break;
    }
    }
    return S_OK;
}

HRESULT State::on_download(ICoreWebView2DownloadStartingEventArgs* args)
{
    ComPtr<ICoreWebView2DownloadOperation> operation;
    if (FAILED(args->get_DownloadOperation(&operation)) || !operation || !has_core())
        return S_OK;
    (void)args->put_Handled(TRUE); // the core tells the user, not the Runtime's download bubble
    LPWSTR uri = nullptr;
    std::string const address = SUCCEEDED(operation->get_Uri(&uri)) ? take_engine_string(uri) : std::string();
    std::uint64_t const id = ++last_id;
    shell::Events& events = *settings.events;
    if (!events.on_download_started({ id, address, source() })) {
        (void)args->put_Cancel(TRUE);
        return S_OK;
    }
    // The Runtime's suggestion is a whole path in the Downloads folder:
    // its file name is the suggested name.
    LPWSTR suggested_path = nullptr;
    std::string const suggested = SUCCEEDED(args->get_ResultFilePath(&suggested_path))
        ? narrow(std::filesystem::path(widen(take_engine_string(suggested_path))).filename().wstring())
        : std::string();
    shell::DownloadPlaces places;
    PWSTR folder = nullptr;
    if (SUCCEEDED(::SHGetKnownFolderPath(FOLDERID_Downloads, 0, nullptr, &folder)))
        places.user_download_folder = std::filesystem::path(folder);
    ::CoTaskMemFree(folder);
    folder = nullptr;
    if (SUCCEEDED(::SHGetKnownFolderPath(FOLDERID_Profile, 0, nullptr, &folder)))
        places.home = std::filesystem::path(folder);
    ::CoTaskMemFree(folder);
    auto const destination = events.on_download_destination(id, suggested, places);
    if (!destination) {
        (void)args->put_Cancel(TRUE);
        return S_OK;
    }
    std::wstring const path = destination->wstring();
    (void)args->put_ResultFilePath(path.c_str());
    // Its end, once: the operation reports each change of state.
    auto ended = std::make_shared<bool>(false);
    shell::Events* const core = settings.events;
    auto changed = com_callback<ICoreWebView2StateChangedEventHandler>(IID_ICoreWebView2StateChangedEventHandler,
        [core, id, ended](ICoreWebView2DownloadOperation* sender, IUnknown*) {
            COREWEBVIEW2_DOWNLOAD_STATE state {};
            if (*ended || FAILED(sender->get_State(&state)) || state == COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS)
                return S_OK;
            *ended = true;
            shell::DownloadEnd end = shell::DownloadEnd::Finished;
            if (state == COREWEBVIEW2_DOWNLOAD_STATE_INTERRUPTED) {
                COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON reason {};
                (void)sender->get_InterruptReason(&reason);
                end = reason == COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_USER_CANCELED ? shell::DownloadEnd::Cancelled : shell::DownloadEnd::Failed;
            }
            core->on_download_ended(id, end);
            return S_OK;
        });
    EventRegistrationToken token {};
    (void)operation->add_StateChanged(changed.Get(), &token);
    return S_OK;
}

HRESULT State::on_notification(ICoreWebView2NotificationReceivedEventArgs* args)
{
    ComPtr<ICoreWebView2Notification> notification;
    if (FAILED(args->get_Notification(&notification)) || !notification || !has_core())
        return S_OK;
    (void)args->put_Handled(TRUE); // the core shows it, the Runtime does not
    LPWSTR title = nullptr;
    LPWSTR body = nullptr;
    shell::PageNotification shown { ++last_id, SUCCEEDED(notification->get_Title(&title)) ? take_engine_string(title) : std::string(),
        SUCCEEDED(notification->get_Body(&body)) ? take_engine_string(body) : std::string() };
    notifications.emplace(shown.id, notification);
    // The page closes it (Notification.close()): the desktop's goes too.
    std::weak_ptr<State> const weak = weak_from_this();
    std::uint64_t const id = shown.id;
    auto closed = com_callback<ICoreWebView2NotificationCloseRequestedEventHandler>(
        IID_ICoreWebView2NotificationCloseRequestedEventHandler, [weak, id](ICoreWebView2Notification*, IUnknown*) {
            auto self = weak.lock();
            if (self && self->notifications.erase(id) && self->has_core())
                self->settings.events->on_page_notification_closed(*self->settings.window, id);
            return S_OK;
        });
    EventRegistrationToken token {};
    (void)notification->add_CloseRequested(closed.Get(), &token);
    (void)notification->ReportShown();
    settings.events->on_page_notification(*settings.window, shown);
    return S_OK;
}

HRESULT State::on_new_window(ICoreWebView2NewWindowRequestedEventArgs* args)
{
    // Handled without a new window: window.open() gives the page null.
    (void)args->put_Handled(TRUE);
    LPWSTR uri = nullptr;
    if (FAILED(args->get_Uri(&uri)))
        return S_OK;
    // Reported as a script's without a user action: the core then opens no
    // secondary window and decides the address as a navigation of this one.
    settings.on_new_window({ shell::NewWindowSource::Script, false, take_engine_string(uri) });
    return S_OK;
}

HRESULT State::on_local_request(ICoreWebView2WebResourceRequestedEventArgs* args)
{
    ComPtr<ICoreWebView2WebResourceRequest> request;
    if (FAILED(args->get_Request(&request)) || !request || !environment)
        return S_OK;
    LPWSTR uri = nullptr;
    if (FAILED(request->get_Uri(&uri)))
        return S_OK;
    LocalResponse const answer = local_response(take_engine_string(uri));
    // The stream owns a copy of the body, freed with it.
    ComPtr<IStream> body;
    HGLOBAL const memory = ::GlobalAlloc(GMEM_MOVEABLE, answer.body.size() ? answer.body.size() : 1);
    if (!memory)
        return S_OK;
    if (void* bytes = ::GlobalLock(memory)) {
        std::memcpy(bytes, answer.body.data(), answer.body.size());
        ::GlobalUnlock(memory);
    }
    if (FAILED(::CreateStreamOnHGlobal(memory, TRUE, &body))) {
        ::GlobalFree(memory);
        return S_OK;
    }
    ULARGE_INTEGER size {};
    size.QuadPart = answer.body.size();
    (void)body->SetSize(size); // the allocation may be larger than the body
    std::wstring const reason = widen(answer.reason);
    std::wstring const headers = widen(answer.headers);
    ComPtr<ICoreWebView2WebResourceResponse> response;
    if (SUCCEEDED(environment->CreateWebResourceResponse(body.Get(), answer.status, reason.c_str(), headers.c_str(), &response)))
        (void)args->put_Response(response.Get());
    return S_OK;
}

class WebView2View final : public WebView {
public:
    explicit WebView2View(std::shared_ptr<State> state)
        : m_state(std::move(state))
    {
    }
    ~WebView2View() override
    {
        // Requests left unanswered are denied as the window goes.
        for (auto& [id, pending] : std::exchange(m_state->permissions, {})) {
            (void)pending.args->put_State(COREWEBVIEW2_PERMISSION_STATE_DENY);
            (void)pending.deferral->Complete();
        }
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
        if (!m_state->view) {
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
        m_state->stop_asked = true;
        (void)m_state->view->Stop(); // refused, the load goes on and ends as it will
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
    void settle_permission(std::uint64_t request_id, bool granted) override
    {
        auto const it = m_state->permissions.find(request_id);
        if (it == m_state->permissions.end())
            return;
        auto pending = std::move(it->second);
        m_state->permissions.erase(it);
        (void)pending.args->put_State(granted ? COREWEBVIEW2_PERMISSION_STATE_ALLOW : COREWEBVIEW2_PERMISSION_STATE_DENY);
        (void)pending.deferral->Complete();
    }
    void page_notification_clicked(std::uint64_t notification_id) override
    {
        auto const it = m_state->notifications.find(notification_id);
        if (it != m_state->notifications.end())
            (void)it->second->ReportClicked();
    }
    void close_page_notification(std::uint64_t notification_id) override
    {
        auto const it = m_state->notifications.find(notification_id);
        if (it == m_state->notifications.end())
            return;
        auto const notification = std::move(it->second);
        m_state->notifications.erase(it);
        (void)notification->ReportClosed(); // the page's close event; a page already gone has none to get
    }

private:
    std::shared_ptr<State> m_state;
};

// Installs the view's hooks and starts the first navigation.
void wire(std::shared_ptr<State> const& state)
{
    ICoreWebView2* view = state->view.Get();

    // Dev tools (F12, the context menu's "Inspect") only in debug builds,
    // as WebKit's developer extras stay off on Linux.
    // The Runtime's own error page and zoom keys give way to the core's
    // (each refusal leaves the engine's default).
    ComPtr<ICoreWebView2Settings> engine_settings;
    if (SUCCEEDED(view->get_Settings(&engine_settings)) && engine_settings) {
        (void)engine_settings->put_AreDevToolsEnabled(kDevToolsEnabled ? TRUE : FALSE);
        (void)engine_settings->put_IsBuiltInErrorPageEnabled(FALSE);
        (void)engine_settings->put_IsZoomControlEnabled(FALSE);
    }

    // Child frames run this script too: the guard keeps it to the top-level document.
    std::wstring const script = widen("if(window===window.top)" + state->settings.document_start_script);
    (void)view->AddScriptToExecuteOnDocumentCreated(script.c_str(), nullptr);

    state->subscribe(view, &ICoreWebView2::add_NavigationStarting, IID_ICoreWebView2NavigationStartingEventHandler, &State::on_navigation_starting);
    state->subscribe(view, &ICoreWebView2::add_NewWindowRequested, IID_ICoreWebView2NewWindowRequestedEventHandler, &State::on_new_window);
    std::wstring const filter(kLocalOriginFilter);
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

    // The core's first navigation, asked for before the engine was ready.
    if (auto const first = std::exchange(state->pending_navigation, std::nullopt)) {
        std::wstring const wide = widen(*first);
        (void)view->Navigate(wide.c_str());
    }
}

Result<std::unique_ptr<WebView>> create_webview2(HWND parent, WebViewSettings settings)
{
    // WebView2 wants a single-threaded apartment on the thread that owns the window.
    if (HRESULT const code = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); FAILED(code) && code != RPC_E_CHANGED_MODE)
        return std::unexpected(hresult_error("COM indisponible", code));
    auto create = load_loader();
    if (!create)
        return std::unexpected(create.error());

    auto state = std::make_shared<State>();
    state->settings = std::move(settings);
    state->parent = parent;
    std::weak_ptr<State> const weak = state;

    auto on_controller = com_callback<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
        IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, [weak](HRESULT code, ICoreWebView2Controller* controller) {
            auto self = weak.lock();
            if (!self)
                return S_OK;
            (void)self->on_controller(code, controller);
            if (self->view)
                wire(self);
            return S_OK;
        });
    auto on_environment = com_callback<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
        IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, [weak, on_controller](HRESULT code, ICoreWebView2Environment* environment) {
            auto self = weak.lock();
            if (!self)
                return S_OK;
            if (FAILED(code) || !environment) {
                self->fail_with(FAILED(code) ? code : E_FAIL);
                return S_OK;
            }
            self->environment = environment;
            if (HRESULT const started = environment->CreateCoreWebView2Controller(self->parent, on_controller.Get()); FAILED(started))
                self->fail_with(started);
            return S_OK;
        });

    std::wstring const data_folder = state->settings.data_folder.wstring();
    HRESULT const code = (*create)(nullptr, data_folder.c_str(), nullptr, on_environment.Get());
    if (FAILED(code)) {
        if (runtime_missing(code))
            show_missing_runtime_dialog();
        return std::unexpected(engine_error(code));
    }
    return std::unique_ptr<WebView>(new WebView2View(std::move(state)));
}

}  // namespace

std::wstring missing_runtime_message()
{
    return widen(
        "Uvo ne peut pas s'ouvrir : le runtime Microsoft Edge WebView2 n'est pas installé sur cet ordinateur.\n\n"
        "Téléchargez-le gratuitement sur https://developer.microsoft.com/microsoft-edge/webview2/ "
        "(programme « Evergreen Bootstrapper »), installez-le, puis relancez Uvo.");
}

WebViewFactory webview2_factory()
{
    return create_webview2;
}

}  // namespace uvo::windows_backend
