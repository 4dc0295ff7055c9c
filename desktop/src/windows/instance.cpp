/*
 * Decides whether this process is the first instance for an identifier, and carries a later
 * launch's arguments to the one that is. claim_instance takes a named mutex and, when that is new,
 * creates the hand-over window. forward_launch, run by the other process, finds this window by
 * class and title and sends it WM_COPYDATA, which the window's procedure decodes and passes to the
 * callback. The two processes share nothing but the names, so both must build GuardNames from the
 * same identifier.
 */
#include "instance.h"

#include "win32_text.h"
#include "window_procedure.h"

#include <uvo/core/launch_forward.h>

#include <climits>

namespace uvo::windows_backend {

namespace {

LRESULT on_copy_data(COPYDATASTRUCT const* data, SecondLaunchCallback const& on_second_launch)
{
    if (data == nullptr)
        return 1;
    auto const format = static_cast<std::uint32_t>(data->dwData);
    if (format != core::kLaunchForwardFormat && format != core::kLaunchForwardLegacyFormat)
        return 1; // acknowledged and ignored
    // A view into the message's own buffer, which lasts only while WM_COPYDATA is being handled;
    // null data leaves it empty.
    std::string_view bytes;
    if (data->lpData != nullptr)
        bytes = std::string_view(static_cast<char const*>(data->lpData), data->cbData);
    // The legacy format's text ends at the first NUL; the decoder cuts it there.
    auto forward = core::decode_launch_forward(format, bytes);
    // A payload that does not decode is dropped, and the sender still gets 1, so the answer does
    // not tell it whether the callback ran.
    if (forward && on_second_launch)
        on_second_launch(forward->args, forward->working_directory);
    return 1;
}

// The block the hand-over window owns: released on WM_DESTROY.
struct HandOverBlock {
    SecondLaunchCallback on_second_launch;

    // The window's messages (window_procedure.h).
    LRESULT handle(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
    {
        switch (message) {
        case WM_COPYDATA:
            return on_copy_data(reinterpret_cast<COPYDATASTRUCT const*>(lparam), on_second_launch);
        case WM_DESTROY:
            ::SetWindowLongPtrW(window, GWLP_USERDATA, 0);
            // The user data is cleared first because WM_NCDESTROY still follows WM_DESTROY and
            // must not find the deleted block. No member may be touched after this.
            delete this;
            return 0;
        default:
            return ::DefWindowProcW(window, message, wparam, lparam);
        }
    }
};

}  // namespace

GuardNames GuardNames::for_identifier(std::string_view identifier)
{
    std::wstring const base = widen(identifier);
    return GuardNames { .mutex = base + L"-sim", .window_class = base + L"-sic", .window_title = base + L"-siw" };
}

FirstInstance::FirstInstance(UniqueHandle mutex, HWND window, std::wstring window_class)
    : m_mutex(std::move(mutex))
    , m_window(window)
    , m_window_class(std::move(window_class))
{
}

FirstInstance::~FirstInstance()
{
    // The window goes before its class, since UnregisterClassW fails while a window of the class
    // exists. m_mutex is a member and so is destroyed after this body, which keeps the claim until
    // the window is gone.
    if (m_window != nullptr)
        (void)::DestroyWindow(m_window); // the process ends soon after in any case
    (void)::UnregisterClassW(m_window_class.c_str(), ::GetModuleHandleW(nullptr));
}

Result<InstanceClaim> claim_instance(GuardNames const& names, SecondLaunchCallback on_second_launch)
{
    UniqueHandle mutex(::CreateMutexW(nullptr, TRUE, names.mutex.c_str()));
    // Saved before any other call can change it: CreateMutexW also returns a valid handle for an
    // existing mutex, and only the last error tells the two cases apart.
    DWORD const created = ::GetLastError();
    if (!mutex)
        return std::unexpected(win32_error("CreateMutexW", created));
    if (created == ERROR_ALREADY_EXISTS)
        return InstanceClaim { SecondLaunch {} };

    HINSTANCE const module = ::GetModuleHandleW(nullptr);
    WNDCLASSEXW window_class {};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = window_procedure<&HandOverBlock::handle>;
    window_class.hInstance = module;
    window_class.lpszClassName = names.window_class.c_str();
    if (::RegisterClassExW(&window_class) == 0)
        return std::unexpected(win32_error("RegisterClassExW"));

    auto block = std::make_unique<HandOverBlock>(HandOverBlock { std::move(on_second_launch) });
    HWND const window = ::CreateWindowExW(kHandOverExStyle, names.window_class.c_str(), names.window_title.c_str(), 0,
                                          0, 0, 0, 0, nullptr, nullptr, module, block.get());
    if (window == nullptr) {
        // Captured before UnregisterClassW, which may overwrite the last error.
        Error error = win32_error("CreateWindowExW");
        (void)::UnregisterClassW(names.window_class.c_str(), module); // the start fails anyway
        return std::unexpected(std::move(error));
    }
    (void)block.release(); // the window owns it now, until WM_DESTROY
    ::SetWindowLongPtrW(window, GWL_STYLE, static_cast<LONG_PTR>(kHandOverStyle));
    return InstanceClaim { std::make_unique<FirstInstance>(std::move(mutex), window, names.window_class) };
}

bool forward_launch(GuardNames const& names, GuardTiming const& timing, std::string const& payload)
{
    HWND window = nullptr;
    // Another launch may hold the mutex before its window exists, so the search is repeated. The
    // default timing sleeps 40 times 25 ms, about one second, before giving up.
    for (int attempt = 0; attempt < timing.find_attempts; ++attempt) {
        window = ::FindWindowW(names.window_class.c_str(), names.window_title.c_str());
        if (window != nullptr)
            break;
        ::Sleep(timing.find_interval_ms);
    }
    if (window == nullptr)
        return false;

    DWORD owner = 0;
    (void)::GetWindowThreadProcessId(window, &owner);
    if (owner != 0)
        (void)::AllowSetForegroundWindow(owner); // without it the window may only flash

    COPYDATASTRUCT data {};
    data.dwData = core::kLaunchForwardFormat;
    // cbData has 32 bits, so the size is capped at ULONG_MAX rather than wrapping to a small
    // number.
    data.cbData = payload.size() > ULONG_MAX ? ULONG_MAX : static_cast<DWORD>(payload.size());
    data.lpData = payload.empty() ? nullptr : const_cast<char*>(payload.data());
    DWORD_PTR answer = 0;
    // Time-out or failure: not reported; the first instance may still act on it.
    (void)::SendMessageTimeoutW(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data), SMTO_NORMAL, timing.send_timeout_ms, &answer);
    // True means that a window was found, not that it handled the message.
    return true;
}

}  // namespace uvo::windows_backend
