#pragma once

// The single-instance guard of the Windows build.
//
// Objects, named from the application identifier and passed as UTF-16:
//   "<identifier>-sim"  a named kernel mutex, no namespace prefix, so it lives
//                       in the local namespace of the user's session;
//   "<identifier>-sic"  the class of the hand-over window;
//   "<identifier>-siw"  the hand-over window's title.
//
// A launch creates the mutex, initially owned. When Windows answers
// ERROR_ALREADY_EXISTS another instance runs: this is a second launch.
// Otherwise this is the first instance: it registers the class (window
// procedure only: no icon, cursor, brush or menu) and creates the hand-over
// window at (0, 0), 0 × 0, no parent or menu, with WS_EX_NOACTIVATE,
// WS_EX_LAYERED, WS_EX_TOOLWINDOW and WS_EX_TRANSPARENT, no style at
// creation and then WS_POPUP | WS_VISIBLE. It never shows: no area, never
// activated, no taskbar button. The mutex and the window live as long as the
// process; Windows releases the mutex when the process ends, however it ends,
// and the next launch is first.
//
// A second launch looks for the window by class and title (FindWindowW), 40
// times 25 ms apart; not found, the launch is lost. Found, it lets the owner
// take the foreground (AllowSetForegroundWindow) and sends LaunchForward:
// WM_COPYDATA, wParam 0, dwData 1543, the payload of uvo/core/launch_forward.h,
// with SendMessageTimeoutW, SMTO_NORMAL, 10 s, its outcome not examined. Then
// the process ends with status 0.
//
// The window procedure takes dwData 1543 (the cbData bytes) and the older
// 1542 (up to the first NUL), decodes the payload, calls the callback with
// the arguments and the working directory, and answers 1. Any other dwData
// is answered 1 and ignored. An exception that reaches the procedure is the
// core's fatal stop (core::guarded).

#include <windows.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <uvo/base/error.h>

#include "process.h"

namespace uvo::windows_backend {

struct GuardNames {
    std::wstring mutex;
    std::wstring window_class;
    std::wstring window_title;

    [[nodiscard]] static GuardNames for_identifier(std::string_view identifier);
};

struct GuardTiming {
    int find_attempts { 40 };
    DWORD find_interval_ms { 25 };
    UINT send_timeout_ms { 10'000 };
};

inline constexpr DWORD kHandOverExStyle = WS_EX_NOACTIVATE | WS_EX_LAYERED | WS_EX_TOOLWINDOW | WS_EX_TRANSPARENT;
inline constexpr DWORD kHandOverStyle = WS_POPUP | WS_VISIBLE;  // 0x90000000

// Called on the thread that owns the hand-over window, once per accepted
// LaunchForward: the arguments (executable path first), the working directory.
using SecondLaunchCallback = std::function<void(std::vector<std::string> const& args, std::string const& working_directory)>;

// The first instance's objects; destroying it destroys the window and
// releases the mutex (the process's end does the same).
class FirstInstance {
public:
    FirstInstance(UniqueHandle mutex, HWND window, std::wstring window_class);
    ~FirstInstance();
    FirstInstance(FirstInstance const&) = delete;
    FirstInstance& operator=(FirstInstance const&) = delete;

    [[nodiscard]] HWND window() const { return m_window; }

private:
    UniqueHandle m_mutex;
    HWND m_window { nullptr };
    std::wstring m_window_class;
};

struct SecondLaunch {};

using InstanceClaim = std::variant<std::unique_ptr<FirstInstance>, SecondLaunch>;

// Creates the mutex and, as first instance, the hand-over window on the
// calling thread, whose message loop then delivers the hand-overs.
[[nodiscard]] Result<InstanceClaim> claim_instance(GuardNames const& names, SecondLaunchCallback on_second_launch);

// The second launch's part: find the window, allow it the foreground, send
// the payload. False when no window was found (the launch is lost).
bool forward_launch(GuardNames const& names, GuardTiming const& timing, std::string const& payload);

}  // namespace uvo::windows_backend
