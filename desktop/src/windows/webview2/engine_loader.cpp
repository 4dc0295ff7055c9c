// The engine loader: WebView2Loader.dll from uvo.exe's folder, the
// environment and the controller made asynchronously, and the message of a
// missing Runtime.

#include "webview2_host.h"
#include "host_state.h"

#include <objbase.h>

#include <memory>
#include <string>
#include <utility>

#include <uvo/core/missing_engine.h>

#include "win32_text.h"

namespace uvo::windows_backend::webview2 {

namespace {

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
    std::wstring const title = widen(core::missing_engine_message(core::WebEngine::WebView2).title);
    (void)::MessageBoxW(nullptr, text.c_str(), title.c_str(), MB_OK | MB_ICONERROR | MB_SETFOREGROUND); // only dismissal is possible
}

}  // namespace

void State::fail_with(HRESULT code)
{
    if (failed)
        return;
    failed = true;
    settle_new_window(nullptr);
    if (runtime_missing(code))
        show_missing_runtime_dialog();
    if (settings.on_failure)
        settings.on_failure(engine_error(code));
}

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

ComPtr<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler> controller_completion(std::weak_ptr<State> state,
    void (*with_view)(std::shared_ptr<State> const& state))
{
    return com_callback<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
        IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, [state = std::move(state), with_view](HRESULT code, ICoreWebView2Controller* controller) {
            auto self = state.lock();
            if (!self)
                return S_OK;
            (void)self->on_controller(code, controller);
            if (self->view)
                with_view(self);
            return S_OK;
        });
}

namespace {

// The environment, then the controller in `state`'s window, each completed
// later; wired once both exist.
HRESULT start_engine(std::shared_ptr<State> const& state, CreateEnvironmentFn create)
{
    std::weak_ptr<State> const weak = state;
    auto on_controller = controller_completion(weak, wire);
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
    return create(nullptr, data_folder.c_str(), nullptr, on_environment.Get());
}

Result<std::unique_ptr<WebView>> create_webview2(HWND parent, WebViewSettings settings)
{
    // WebView2 wants a single-threaded apartment on the thread that owns the
    // window: on a thread already of the multithreaded one it answers
    // RPC_E_CHANGED_MODE, as CoInitializeEx does here.
    if (HRESULT const code = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); FAILED(code))
        return std::unexpected(hresult_error("COM indisponible dans un appartement monothread", code));
    auto create = load_loader();
    if (!create)
        return std::unexpected(create.error());

    auto state = std::make_shared<State>();
    state->settings = std::move(settings);
    state->parent = parent;
    // A secondary window's view is of its opener's engine.
    if (WebView* const opener = std::exchange(state->settings.opener, nullptr)) { // the opener may go before this view
        auto const opener_state = state_of(opener);
        if (HRESULT const code = opener_state ? start_secondary(state, *opener_state) : E_INVALIDARG; FAILED(code)) {
            state->settle_new_window(nullptr);
            return std::unexpected(hresult_error("vue web de la fenêtre secondaire non créée", code));
        }
        return make_view(std::move(state));
    }
    if (HRESULT const code = start_engine(state, *create); FAILED(code)) {
        if (runtime_missing(code))
            show_missing_runtime_dialog();
        return std::unexpected(engine_error(code));
    }
    return make_view(std::move(state));
}

}  // namespace

// The view is gone with the Runtime's browser process: a new environment and
// controller in the same window, at the same zoom level; what the core asked
// for waits for their bridge script.
void State::restart_engine()
{
    if (controller) {
        (void)controller->get_ZoomFactor(&zoom); // unread, the level the view started with
        (void)controller->Close();
    }
    controller.Reset();
    view.Reset();
    environment.Reset();
    bridge_ready = false;
    auto create = load_loader();
    if (!create) {
        fail_with(E_FAIL);
        return;
    }
    if (HRESULT const code = start_engine(shared_from_this(), *create); FAILED(code))
        fail_with(code);
}

}  // namespace uvo::windows_backend::webview2

namespace uvo::windows_backend {

std::wstring missing_runtime_message()
{
    auto const message = core::missing_engine_message(core::WebEngine::WebView2);
    return widen(message.text + "\n\n" + message.detail);
}

WebViewFactory webview2_factory()
{
    return webview2::create_webview2;
}

}  // namespace uvo::windows_backend
