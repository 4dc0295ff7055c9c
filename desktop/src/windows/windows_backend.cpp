#include "windows_backend.h"

#include <algorithm>

#include <uvo/core/fatal.h>
#include <uvo/system/stderr.h>

#include "process.h"
#include "window_icon.h"
#include "win32_text.h"

namespace uvo::windows_backend {

namespace {

// The loop's own message: the loop turns, the set-up step may run.
constexpr UINT kReadyMessage = WM_APP + 1;

constexpr std::string_view kNetworkEventsMissingPrefix = "[uvo] suivi du réseau indisponible : ";

}  // namespace

WindowsBackend::WindowsBackend(WindowsStart start)
    : m_start(std::move(start))
    , m_default_icon(load_default_window_icon(::GetModuleHandleW(nullptr)))
    , m_icon(icon_from_rgba(m_default_icon))
{
}

WindowsBackend::~WindowsBackend()
{
    m_gui.reset(); // windows and tray icon before the icon they show
    if (m_icon)
        ::DestroyIcon(m_icon);
}

void WindowsBackend::attach(shell::Events& events)
{
    m_events = &events;
    m_gui = std::make_unique<Win32Gui>(events, GuiSettings { m_icon, m_start.folders.web_data, linked_web_view_factory() });
}

SecondLaunchCallback WindowsBackend::hand_over_receiver()
{
    return [this](std::vector<std::string> const& args, std::string const& working_directory) {
        if (!m_guard_started || m_events == nullptr)
            return;
        // No activation token on Windows: the second launch granted the
        // foreground right itself (AllowSetForegroundWindow).
        m_events->on_forwarded_launch(shell::ForwardedLaunch { .working_directory = working_directory, .args = args, .activation = {} });
    };
}

Result<> WindowsBackend::start_instance_guard()
{
    if (!m_instance)
        return fail("garde d'instance absente");
    m_guard_started = true;
    return {};
}

Result<> WindowsBackend::start_url_schemes(std::vector<std::string> const& schemes)
{
    // The record names the plain path whenever it is valid without the
    // extended-length prefix.
    m_url_schemes = std::make_unique<WindowsUrlSchemeService>(
        m_registry,
        SchemeRegistration {
            .schemes = schemes,
            .identifier = std::string(m_start.config->identity.identifier),
            .executable_path = narrow(without_extended_length_prefix(m_start.executable_path)),
        });
    return {};
}

Result<> WindowsBackend::start_opener()
{
    m_opener = std::make_unique<ShellExecuteOpener>();
    return {};
}

Result<> WindowsBackend::start_login_item(std::vector<std::string> const& args)
{
    m_login_item = std::make_unique<core::RegistryLoginItem>(
        m_registry,
        core::system_install_scope(),
        core::LoginItemSettings {
            .entry_name = std::string(m_start.config->identity.product_name),
            .executable_path = narrow(m_start.executable_path),
            .args = args,
        });
    return {};
}

Result<> WindowsBackend::start_shortcuts()
{
    if (!m_gui)
        return fail("raccourci global sans application");
    return {}; // the hotkey window is made when the set-up step registers Alt+Space
}

Result<> WindowsBackend::start_tray()
{
    if (!m_gui)
        return fail("zone de notification sans application");
    return {}; // the icon is made by the set-up step
}

int WindowsBackend::run_loop()
{
    if (m_exit_before_loop)
        return *m_exit_before_loop;
    m_loop_running = true;
    // The network's comings and goings, for as long as the loop runs; without
    // them the application runs on, with one line that says so.
    auto network = NetworkListMonitor::start(*m_events);
    if (!network)
        (void)system::write_stderr_line(std::string(kNetworkEventsMissingPrefix) + network.error().message + "\n");
    // The thread has a queue: it made the hand-over window.
    (void)::PostThreadMessageW(::GetCurrentThreadId(), kReadyMessage, 0, 0);
    MSG message {};
    int status = 0;
    for (;;) {
        BOOL const got = ::GetMessageW(&message, nullptr, 0, 0);
        if (got == 0) {
            status = static_cast<int>(message.wParam);
            break;
        }
        if (got == -1) {
            status = 1;
            break;
        }
        if (message.hwnd == nullptr && message.message == kReadyMessage) {
            if (m_events != nullptr)
                m_events->on_ready();
            continue;
        }
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
    }
    m_loop_running = false;
    if (network)
        network->reset(); // unsubscribed while the thread's COM is as it was
    return status;
}

shell::Window* WindowsBackend::window(std::string_view label)
{
    return m_gui ? m_gui->window(label) : nullptr;
}

Result<shell::Window*> WindowsBackend::create_window(shell::WindowSpec spec)
{
    return m_gui->create_window(std::move(spec));
}

namespace {

// The backend whose loop the thread timers fire in: one per process.
shell::Events* s_timer_events = nullptr;

void CALLBACK timer_fired(HWND, UINT, UINT_PTR timer, DWORD) noexcept
{
    ::KillTimer(nullptr, timer); // one-shot
    core::guarded([&] {
        if (s_timer_events != nullptr)
            s_timer_events->on_timer(static_cast<shell::TimerId>(timer));
    });
}

}  // namespace

shell::TimerId WindowsBackend::start_timer(std::chrono::milliseconds delay)
{
    s_timer_events = m_events;
    auto const interval = static_cast<UINT>(std::clamp<std::chrono::milliseconds::rep>(delay.count(), USER_TIMER_MINIMUM, USER_TIMER_MAXIMUM));
    return static_cast<shell::TimerId>(::SetTimer(nullptr, 0, interval, timer_fired));
}

void WindowsBackend::cancel_timer(shell::TimerId timer)
{
    if (timer != 0)
        (void)::KillTimer(nullptr, static_cast<UINT_PTR>(timer)); // one that fired is gone already
}

std::vector<shell::Monitor> WindowsBackend::monitors()
{
    return m_gui->monitors();
}

void WindowsBackend::exit(int status)
{
    if (m_loop_running)
        ::PostQuitMessage(status);
    else
        m_exit_before_loop = status;
}

shell::TrayService& WindowsBackend::tray()
{
    return m_gui->tray();
}

shell::NotificationService& WindowsBackend::notifications()
{
    return m_gui->tray();
}

shell::ShortcutService& WindowsBackend::shortcuts()
{
    return m_gui->shortcuts();
}

shell::LoginItemService& WindowsBackend::login_item()
{
    return *m_login_item;
}

shell::UrlSchemeService& WindowsBackend::url_schemes()
{
    return *m_url_schemes;
}

shell::SystemOpener& WindowsBackend::opener()
{
    return *m_opener;
}

}  // namespace uvo::windows_backend
