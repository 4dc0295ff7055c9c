#include "webview2_host.h"

#include <objbase.h>

#include <WebView2.h>
#include <wrl/client.h>

#include <atomic>
#include <cstring>
#include <exception>
#include <functional>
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
struct State {
    WebViewSettings settings;
    HWND parent {};
    ComPtr<ICoreWebView2Environment> environment;
    ComPtr<ICoreWebView2Controller> controller;
    ComPtr<ICoreWebView2> view;
    RECT bounds {};
    bool visible { true };
    std::optional<std::string> pending_navigation;
    bool failed { false };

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
    return S_OK;
}

HRESULT State::on_navigation_starting(ICoreWebView2NavigationStartingEventArgs* args)
{
    LPWSTR uri = nullptr;
    if (FAILED(args->get_Uri(&uri)))
        return S_OK;
    std::string const target = take_engine_string(uri);
    if (!settings.on_navigation(target))
        (void)args->put_Cancel(TRUE);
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
    Result<> eval(std::string_view script) override
    {
        if (!m_state->view)
            return fail("la vue web n'a pas encore de document");
        std::wstring const wide = widen(script);
        if (HRESULT const code = m_state->view->ExecuteScript(wide.c_str(), nullptr); FAILED(code))
            return std::unexpected(hresult_error("script refusé par WebView2", code));
        return {};
    }

private:
    std::shared_ptr<State> m_state;
};

// Installs the view's hooks and starts the first navigation.
void wire(std::shared_ptr<State> const& state)
{
    std::weak_ptr<State> const weak = state;
    ICoreWebView2* view = state->view.Get();

    // Dev tools (F12, the context menu's "Inspect") only in debug builds,
    // as WebKit's developer extras stay off on Linux.
    ComPtr<ICoreWebView2Settings> engine_settings;
    if (SUCCEEDED(view->get_Settings(&engine_settings)) && engine_settings)
        (void)engine_settings->put_AreDevToolsEnabled(kDevToolsEnabled ? TRUE : FALSE); // a refusal leaves the engine's default

    // Child frames run this script too: the guard keeps it to the top-level document.
    std::wstring const script = widen("if(window===window.top)" + state->settings.document_start_script);
    (void)view->AddScriptToExecuteOnDocumentCreated(script.c_str(), nullptr);

    EventRegistrationToken token {};
    auto starting = com_callback<ICoreWebView2NavigationStartingEventHandler>(
        IID_ICoreWebView2NavigationStartingEventHandler, [weak](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
            auto self = weak.lock();
            return self ? self->on_navigation_starting(args) : S_OK;
        });
    (void)view->add_NavigationStarting(starting.Get(), &token);

    auto new_window = com_callback<ICoreWebView2NewWindowRequestedEventHandler>(
        IID_ICoreWebView2NewWindowRequestedEventHandler, [weak](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
            auto self = weak.lock();
            return self ? self->on_new_window(args) : S_OK;
        });
    (void)view->add_NewWindowRequested(new_window.Get(), &token);

    std::wstring const filter(kLocalOriginFilter);
    (void)view->AddWebResourceRequestedFilter(filter.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
    auto local = com_callback<ICoreWebView2WebResourceRequestedEventHandler>(
        IID_ICoreWebView2WebResourceRequestedEventHandler, [weak](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
            auto self = weak.lock();
            return self ? self->on_local_request(args) : S_OK;
        });
    (void)view->add_WebResourceRequested(local.Get(), &token);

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
