#include "windows_backend.h"

#include "process.h"
#include "win32_text.h"

namespace uvo::windows_backend {

namespace {

// The loop's own message: the loop turns, the set-up step may run.
constexpr UINT kReadyMessage = WM_APP + 1;

// FIXME: the tray and the global shortcut of the Windows build are not
// written yet; until they are, their services say so.
class MissingTray final : public shell::TrayService {
public:
    [[nodiscard]] Result<> create(shell::TraySpec const&) override
    {
        return fail("zone de notification absente de cette version Windows");
    }
    [[nodiscard]] Result<> set_checked(std::string_view, bool) override
    {
        return fail("zone de notification absente de cette version Windows");
    }
};

class MissingShortcuts final : public shell::ShortcutService {
public:
    void register_shortcut(shell::Shortcut, shell::ShortcutRegistered done) override
    {
        if (done)
            done(fail("raccourci global absent de cette version Windows"));
    }
};

BOOL CALLBACK add_monitor(HMONITOR monitor, HDC, LPRECT, LPARAM data)
{
    MONITORINFO info {};
    info.cbSize = sizeof info;
    if (::GetMonitorInfoW(monitor, &info) != 0) {
        RECT const& r = info.rcMonitor;
        reinterpret_cast<std::vector<shell::Monitor>*>(data)->push_back(shell::Monitor {
            .position = { r.left, r.top },
            .size = { static_cast<std::uint32_t>(r.right - r.left), static_cast<std::uint32_t>(r.bottom - r.top) },
        });
    }
    return TRUE;
}

}  // namespace

WindowsBackend::WindowsBackend(WindowsStart start)
    : m_start(std::move(start))
    , m_default_icon(load_default_window_icon(::GetModuleHandleW(nullptr)))
{
}

WindowsBackend::~WindowsBackend() = default;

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
        core::LoginItemSettings {
            .entry_name = std::string(m_start.config->identity.product_name),
            .executable_path = narrow(m_start.executable_path),
            .args = args,
        });
    return {};
}

Result<> WindowsBackend::start_shortcuts()
{
    m_shortcuts = std::make_unique<MissingShortcuts>();
    return {};
}

Result<> WindowsBackend::start_tray()
{
    m_tray = std::make_unique<MissingTray>();
    return {};
}

int WindowsBackend::run_loop()
{
    if (m_exit_before_loop)
        return *m_exit_before_loop;
    m_loop_running = true;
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
    return status;
}

shell::Window* WindowsBackend::window(std::string_view)
{
    return nullptr;
}

Result<> WindowsBackend::create_window(shell::WindowSpec)
{
    // FIXME: the Win32 main window and its web view are not written yet.
    return fail("fenêtre et vue web absentes de cette version Windows");
}

std::vector<shell::Monitor> WindowsBackend::monitors()
{
    std::vector<shell::Monitor> result;
    (void)::EnumDisplayMonitors(nullptr, nullptr, add_monitor, reinterpret_cast<LPARAM>(&result)); // none listed: none known
    return result;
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
    return *m_tray;
}

shell::ShortcutService& WindowsBackend::shortcuts()
{
    return *m_shortcuts;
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
