// A stand-in of the WebView2 Runtime at its COM interface, for the tests
// only: built as WebView2Loader.dll and placed beside the release uvo.exe in
// a test folder, it lets the real program run its whole web-view code under
// Wine, which has no Runtime. It implements, against the SDK's own
// WebView2.h, the environment, the controller, ICoreWebView2 (every numbered
// version, so that a QueryInterface for one succeeds as on a current
// Runtime), its settings, the event arguments and the web resource
// request and response. Every other method answers E_NOTIMPL and is logged
// (webview2_stubs.h, generated from the header), and so is a QueryInterface
// for anything else, so that a test sees what the real code asked for.
//
// Where it lives: the folder named by UVO_WEBVIEW2_STANDIN_DIR (else the
// DLL's own folder) holds
// - scenario.json, read once when the environment is created (optional):
//   {"environment_result": "0x80004005"} or {"controller_result": "…"} makes
//   that completion fail with the HRESULT, {"create_result": "…"} makes the
//   creation call itself fail;
// - steps.jsonl, lines a test appends: what the page, the server or the
//   Runtime does next (view.cpp lists the steps). It is read every 25 ms on
//   the window's thread, and each step runs from the message loop;
// - log.jsonl, written here: one JSON object per line for every call
//   uvo.exe makes, every event raised and what the handlers answered in
//   reply (cancel, handled, the response's status, headers and bytes), every
//   method or interface not implemented, and at unload the objects still
//   alive.
//
// What it follows from Microsoft's WebView2 documentation:
// - CreateCoreWebView2EnvironmentWithOptions returns at once and completes
//   later; the environment and controller completions, like every event,
//   are called on the thread that created the environment (an STA whose
//   message loop runs them), never inside the call that started them.
// - The navigation events come in the documented order: NavigationStarting,
//   SourceChanged, ContentLoading, NavigationCompleted. A server redirect
//   raises NavigationStarting again, with IsRedirected and the same
//   NavigationId. A navigation cancelled in NavigationStarting leaves the
//   current page intact and completes with IsSuccess FALSE and
//   COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED. Navigate,
//   NavigateToString and Reload count as user-initiated, as navigations
//   started through the API do.
// - NavigationCompleted (ICoreWebView2NavigationCompletedEventArgs,
//   get_IsSuccess): IsSuccess is FALSE for a navigation that ended in an
//   error page, an HTTP server's 4xx answer included, and for navigations
//   that did not reach their expected end for other reasons: the
//   application's cancel, a navigation away before the first completed,
//   window.stop() run on the navigated page. Its WebErrorStatus
//   (COREWEBVIEW2_WEB_ERROR_STATUS) says which, OPERATION_CANCELED and
//   CONNECTION_ABORTED being the non-catastrophic ones the documentation
//   names. As the Runtime reports them (its public issue tracker,
//   WebView2Feedback, shows them where the documentation is short):
//   CONNECTION_ABORTED ends a navigation replaced by a newer one before it
//   committed, one whose page ran window.stop(), and one whose answer
//   turned into a download (before DownloadStarting is raised, with
//   HttpStatusCode 0); Stop ends those under way with either code, which a
//   step chooses.
//   ICoreWebView2NavigationCompletedEventArgs2::get_HttpStatusCode gives
//   the answer's HTTP status (200, 404, …), 0 for a navigation that had
//   no answer.
// - Every handler of an event is called in the order it was added, with the
//   same arguments object; add_* keeps a reference to the handler, remove_*
//   and Close release it.
// - AddScriptToExecuteOnDocumentCreated (ICoreWebView2) runs its script in
//   every new document, child frames included, before the document's own
//   scripts, once the script is added: in the documents created after its
//   completion handler was called with the script's id (here five turns of
//   the message loop after the call, later than a navigation asked for at
//   once makes its document). ExecuteScript completes with the JSON result
//   ("null" here, there is no script engine).
// - WebResourceRequested is raised for every request matching an added
//   filter (URI with * and ? wildcards, and resource context); a response
//   put by a handler is what the page gets. The filter is matched against
//   the request's address once normalised, and the handler gets that
//   address (scheme and host in lower case, the default port and the
//   fragment left out). AddWebResourceRequestedFilter is deprecated and
//   sees only the requests of the main frame and of frames of its origin;
//   ICoreWebView2_22::AddWebResourceRequestedFilterWithRequestSourceKinds
//   sees every frame's, and those of shared and service workers as its
//   kinds ask (ICoreWebView2WebResourceRequestedEventArgs2 names the
//   source).
// - NewWindowRequested (ICoreWebView2NewWindowRequestedEventArgs,
//   learn.microsoft.com/microsoft-edge/webview2/reference/win32/
//   icorewebview2newwindowrequestedeventargs, and the NewWindow property's
//   remarks, learn.microsoft.com/dotnet/api/microsoft.web.webview2.core.
//   corewebview2newwindowrequestedeventargs.newwindow): the request is read
//   back once the handlers returned and every deferral taken completed, so
//   NewWindow must be set before Complete. A view set as NewWindow must be
//   of the opener's environment and never navigated (a second controller's
//   fresh view); it becomes the opened window, its page's window.opener the
//   requesting page, and it then loads the request's Uri. Handled set and
//   no NewWindow opens nothing that loads (window.open gives the page a
//   window that never loads). Neither set: the Runtime opens a popup window
//   of its own, which the application cannot control (logged as a fault).
//   WindowFeatures (ICoreWebView2WindowFeatures) has the position and size
//   window.open asked for (HasPosition, HasSize, Left, Top, Width, Height).
// - WindowCloseRequested (ICoreWebView2::add_WindowCloseRequested) is
//   raised when the page runs window.close(), once: back-to-back calls
//   raise nothing more; the application closes the view and its window.
// - DocumentTitleChanged (ICoreWebView2::add_DocumentTitleChanged) is
//   raised when DocumentTitle changes; a document without a title has a
//   default one, "that may or may not match the URI": here its URI.
// - CreateCoreWebView2EnvironmentWithOptions called from a thread that is
//   not a single-threaded apartment fails with RPC_E_CHANGED_MODE.
// - NavigateToString refuses (E_INVALIDARG) a document over 2 MB.
// - PermissionRequested, DownloadStarting and NotificationReceived are
//   read back once the handlers returned and every deferral they took
//   completed. A permission left at COREWEBVIEW2_PERMISSION_STATE_DEFAULT
//   is the Runtime's to ask with its own prompt; a notification not
//   handled is the Runtime's to show; a download not cancelled goes to its
//   ResultFilePath, by default the Downloads folder and the suggested name.
//   The view keeps its download operations, ended ones included, and with
//   them their StateChanged handlers until removed, until it closes.
// - ProcessFailed with BROWSER_PROCESS_EXITED leaves the view unusable:
//   only a new environment brings one back (the loader makes one again
//   whenever asked, each with its own controller). A render process that
//   exited leaves the view: "a new render process is created automatically
//   and navigated to an error page" (COREWEBVIEW2_PROCESS_FAILED_KIND), a
//   navigation the Runtime starts once the event's handlers returned, which
//   supersedes one they started; Reload then loads the page again.
//   RENDER_PROCESS_UNRESPONSIVE "will continue to be raised every few
//   seconds until the renderer process has become responsive again", with
//   Reason UNRESPONSIVE and ExitCode STILL_ACTIVE; nothing is raised when it
//   answers again.
// - AcceleratorKeyPressed is raised on the controller for key presses that
//   may be accelerators, each auto-repeat of a held key included, whose
//   PhysicalKeyStatus has WasKeyDown set (bit 30 of KeyEventLParam);
//   Handled keeps the key from the page and the browser. "A key is
//   considered an accelerator if either Ctrl or Alt is currently being held
//   or the pressed key does not map to a character. A few specific keys are
//   never considered accelerators, such as Shift": Ctrl's and Alt's own
//   presses and releases are raised, Shift's never. The Runtime reads the
//   keys in its own process, so the host thread's keyboard state has not
//   seen them.
// Where the documentation is silent, the stand-in chooses, and says so here:
// - the completions of superseded and stopped navigations come from the
//   message loop, not inside the call;
// - a navigation with no response from a filter and no error step counts
//   as loaded (there is no network), and has HTTP status 200; an answer
//   with an error status (a step's) loads the server's page, and completes
//   with WebErrorStatus UNKNOWN, no network error having occurred;
// - the response's body is read from the stream's current position to its
//   end;
// - a navigation that fails (an error step) raises no ContentLoading;
// - NavigateToString's document reports the URI "about:blank" in its
//   events;
// - put_NewWindow with a view it cannot take answers E_INVALIDARG, and once
//   the request is settled ERROR_INVALID_STATE;
// - the Runtime's error page after a dead render process is a navigation
//   to the page's address, not user-initiated, that raises the navigation
//   events and no WebResourceRequested, and completes successfully; its
//   document's log line says runtime_error_page;
// - a download completed at a path that holds a file replaces it (a test
//   sees whether the application chose a free name);
// - during AcceleratorKeyPressed the modifiers are down on the keyboard
//   (pressed with SendInput, as GetAsyncKeyState reports them); the window's
//   thread has not read their messages yet, so its own keyboard state
//   (GetKeyState) does not have them, as with the Runtime's other process.
// - a page that hangs runs no script: ExecuteScript's completion waits
//   until the hang ends; a Reload or Navigate ends it (the page loaded
//   again in a process that answers).
// There is no script engine and no rendering: the page's actions are steps.

#include "standin.h"

#include <objbase.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>

#include "view.h"

namespace uvo::webview2_standin {

namespace {

constexpr UINT kTaskMessage = WM_APP + 21;
constexpr UINT_PTR kStepTimer = 1;

HMODULE s_module = nullptr;

std::mutex s_log_mutex;
HANDLE s_log = INVALID_HANDLE_VALUE;
long long s_sequence = 0;
std::map<std::string, int> s_live;

std::wstring s_folder;
HWND s_dispatcher = nullptr;
std::size_t s_steps_read = 0;
std::function<void(Json const&)> s_step_runner;

std::wstring module_folder()
{
    wchar_t path[MAX_PATH] {};
    DWORD const length = ::GetModuleFileNameW(s_module, path, MAX_PATH);
    std::wstring folder(path, length);
    return folder.substr(0, folder.find_last_of(L'\\'));
}

std::wstring folder()
{
    if (s_folder.empty()) {
        wchar_t value[MAX_PATH] {};
        DWORD const length = ::GetEnvironmentVariableW(L"UVO_WEBVIEW2_STANDIN_DIR", value, MAX_PATH);
        s_folder = length > 0 && length < MAX_PATH ? std::wstring(value, length) : module_folder();
    }
    return s_folder;
}

std::string read_whole(std::wstring const& path)
{
    HANDLE const file = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return {};
    std::string text;
    char buffer[4096];
    DWORD got = 0;
    while (::ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0)
        text.append(buffer, got);
    ::CloseHandle(file);
    return text;
}

// New complete lines of steps.jsonl, each run as it is read.
void read_steps()
{
    std::string const text = read_whole(folder() + L"\\steps.jsonl");
    while (s_steps_read < text.size()) {
        std::size_t const end = text.find('\n', s_steps_read);
        if (end == std::string::npos)
            break; // a line still being written
        std::string const line = text.substr(s_steps_read, end - s_steps_read);
        s_steps_read = end + 1;
        if (line.find_first_not_of(" \r\t") == std::string::npos)
            continue;
        Json step = Json::parse(line, nullptr, false);
        if (step.is_discarded() || !step.is_object()) {
            log_line({ { "bad_step", line } });
            continue;
        }
        log_line({ { "step", step } });
        if (s_step_runner)
            s_step_runner(step);
        else
            log_line({ { "step_ignored", "no web view yet" } });
    }
}

LRESULT CALLBACK dispatcher_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam)
{
    if (message == kTaskMessage) {
        std::unique_ptr<std::function<void()>> task(reinterpret_cast<std::function<void()>*>(lparam));
        (*task)();
        return 0;
    }
    if (message == WM_TIMER && wparam == kStepTimer) {
        read_steps();
        return 0;
    }
    return ::DefWindowProcW(hwnd, message, wparam, lparam);
}

bool make_dispatcher()
{
    if (s_dispatcher)
        return true;
    WNDCLASSEXW window_class {};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = dispatcher_proc;
    window_class.hInstance = s_module;
    window_class.lpszClassName = L"UvoWebView2StandIn";
    ::RegisterClassExW(&window_class);
    s_dispatcher = ::CreateWindowExW(0, window_class.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, s_module, nullptr);
    if (!s_dispatcher)
        return false;
    ::SetTimer(s_dispatcher, kStepTimer, 25, nullptr);
    return true;
}

std::optional<HRESULT> scenario_result(Json const& scenario, char const* name)
{
    auto const it = scenario.find(name);
    if (it == scenario.end() || !it->is_string())
        return std::nullopt;
    return static_cast<HRESULT>(std::stoul(it->get<std::string>(), nullptr, 16));
}

}  // namespace

void log_line(Json line)
{
    std::lock_guard lock(s_log_mutex);
    if (s_log == INVALID_HANDLE_VALUE) {
        std::wstring const path = folder() + L"\\log.jsonl";
        s_log = ::CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
            FILE_ATTRIBUTE_NORMAL, nullptr);
        if (s_log == INVALID_HANDLE_VALUE)
            return;
    }
    Json out = { { "seq", ++s_sequence } };
    for (auto& [key, value] : line.items())
        out[key] = std::move(value);
    std::string const text = out.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
    DWORD written = 0;
    ::WriteFile(s_log, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

void post(std::function<void()> task)
{
    auto* heap = new std::function<void()>(std::move(task));
    if (!s_dispatcher || !::PostMessageW(s_dispatcher, kTaskMessage, 0, reinterpret_cast<LPARAM>(heap))) {
        log_line({ { "lost_task", "no message queue" } });
        delete heap;
    }
}

void set_step_runner(std::function<void(Json const&)> runner)
{
    s_step_runner = std::move(runner);
}

std::string utf8(std::wstring_view text)
{
    if (text.empty())
        return {};
    int const size = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr, nullptr);
    return out;
}

std::string utf8(LPCWSTR text)
{
    return text ? utf8(std::wstring_view(text)) : std::string();
}

std::wstring wide(std::string_view text)
{
    if (text.empty())
        return {};
    int const size = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(size), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
    return out;
}

LPWSTR co_string(std::wstring_view text)
{
    auto* out = static_cast<LPWSTR>(::CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
    if (!out)
        return nullptr;
    std::wmemcpy(out, text.data(), text.size());
    out[text.size()] = L'\0';
    return out;
}

std::string hresult_text(HRESULT code)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%08lx", static_cast<unsigned long>(code));
    return text;
}

void count_object(char const* kind, int delta)
{
    std::lock_guard lock(s_log_mutex);
    s_live[kind] += delta;
}

Json live_objects()
{
    std::lock_guard lock(s_log_mutex);
    Json out = Json::object();
    for (auto const& [kind, count] : s_live)
        if (count != 0)
            out[kind] = count;
    return out;
}

void log_refused(char const* kind, REFIID iid)
{
    std::string name;
    for (auto const& known : kKnownInterfaces)
        if (IsEqualIID(iid, *known.iid))
            name = known.name;
    if (name.empty()) {
        wchar_t text[40] {};
        ::StringFromGUID2(iid, text, 40);
        name = utf8(text);
    }
    log_line({ { "no_interface", name }, { "object", kind } });
}

HRESULT not_implemented(char const* interface_name, char const* method)
{
    log_line({ { "not_implemented", std::string(interface_name) + "." + method } });
    return E_NOTIMPL;
}

HRESULT property_type_mismatch(char const* interface_name, std::string_view method)
{
    log_line({ { "property_type_mismatch", std::string(interface_name) + "." + std::string(method) } });
    return E_FAIL;
}

// The loader's entry.
HRESULT create_environment(PCWSTR browser_folder, PCWSTR user_data_folder, ICoreWebView2EnvironmentOptions* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler)
{
    std::string const scenario_text = read_whole(folder() + L"\\scenario.json");
    Json scenario = scenario_text.empty() ? Json::object() : Json::parse(scenario_text, nullptr, false);
    if (scenario.is_discarded())
        scenario = Json::object();
    // S_FALSE: the thread already was a single-threaded apartment, as the
    // Runtime requires; either way the count goes back to what it was.
    HRESULT const apartment = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    if (SUCCEEDED(apartment))
        ::CoUninitialize();
    log_line({ { "call", "CreateCoreWebView2EnvironmentWithOptions" },
        { "browser_folder", browser_folder ? Json(utf8(browser_folder)) : Json(nullptr) },
        { "user_data_folder", user_data_folder ? Json(utf8(user_data_folder)) : Json(nullptr) },
        { "options", options != nullptr }, { "sta", apartment == S_FALSE } });
    if (apartment != S_FALSE)
        return RPC_E_CHANGED_MODE;
    if (!handler)
        return E_POINTER;
    if (auto const failure = scenario_result(scenario, "create_result"))
        return *failure;
    if (!make_dispatcher())
        return HRESULT_FROM_WIN32(::GetLastError());
    ComPtr<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler> done(handler);
    std::optional<HRESULT> const environment_failure = scenario_result(scenario, "environment_result");
    std::optional<HRESULT> const controller_failure = scenario_result(scenario, "controller_result");
    post([done, environment_failure, controller_failure] {
        if (environment_failure) {
            log_line({ { "event", "EnvironmentCompleted" }, { "hresult", hresult_text(*environment_failure) } });
            (void)done->Invoke(*environment_failure, nullptr);
            return;
        }
        ComPtr<ICoreWebView2Environment> environment = make_environment(controller_failure);
        log_line({ { "event", "EnvironmentCompleted" }, { "hresult", hresult_text(S_OK) } });
        HRESULT const code = done->Invoke(S_OK, environment.Get());
        if (FAILED(code))
            log_line({ { "handler_failed", "EnvironmentCompleted" }, { "hresult", hresult_text(code) } });
    });
    return S_OK;
}

}  // namespace uvo::webview2_standin

using namespace uvo::webview2_standin;

extern "C" {

__declspec(dllexport) HRESULT STDAPICALLTYPE CreateCoreWebView2EnvironmentWithOptions(PCWSTR browser_folder, PCWSTR user_data_folder,
    ICoreWebView2EnvironmentOptions* options, ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler)
{
    try {
        return create_environment(browser_folder, user_data_folder, options, handler);
    } catch (...) {
        return E_UNEXPECTED;
    }
}

// The loader's other exports, which uvo.exe does not call: logged, E_NOTIMPL.
// The two cluster functions are not in the SDK's header; their arguments
// are left unread.
__declspec(dllexport) HRESULT STDAPICALLTYPE CreateCoreWebView2Environment(ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*)
{
    return not_implemented("WebView2Loader", "CreateCoreWebView2Environment");
}
__declspec(dllexport) HRESULT STDAPICALLTYPE GetAvailableCoreWebView2BrowserVersionString(PCWSTR, LPWSTR*)
{
    return not_implemented("WebView2Loader", "GetAvailableCoreWebView2BrowserVersionString");
}
__declspec(dllexport) HRESULT STDAPICALLTYPE GetAvailableCoreWebView2BrowserVersionStringWithOptions(PCWSTR, ICoreWebView2EnvironmentOptions*, LPWSTR*)
{
    return not_implemented("WebView2Loader", "GetAvailableCoreWebView2BrowserVersionStringWithOptions");
}
__declspec(dllexport) HRESULT STDAPICALLTYPE CompareBrowserVersions(PCWSTR, PCWSTR, int*)
{
    return not_implemented("WebView2Loader", "CompareBrowserVersions");
}
__declspec(dllexport) HRESULT STDAPICALLTYPE CreateOrJoinCoreWebView2ClusterEnvironment(void*, void*, void*, void*)
{
    return not_implemented("WebView2Loader", "CreateOrJoinCoreWebView2ClusterEnvironment");
}
__declspec(dllexport) HRESULT STDAPICALLTYPE GetCoreWebView2ClusterEnvironmentOptions(void*, void*)
{
    return not_implemented("WebView2Loader", "GetCoreWebView2ClusterEnvironmentOptions");
}

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH) {
        s_module = instance;
        ::DisableThreadLibraryCalls(instance);
    } else if (reason == DLL_PROCESS_DETACH) {
        log_line({ { "unload", true }, { "live", live_objects() } });
    }
    return TRUE;
}

}  // extern "C"
