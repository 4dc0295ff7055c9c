/*
 * Runs the Windows application on its main thread: claims the single instance, builds the GUI and
 * services, and pumps messages until an exit request. Control goes from claim to attach, through
 * the start steps, then to run_loop, which posts itself a message so that on_ready comes from
 * inside the loop. Later steps rest on earlier ones: claim leaves the icon and folders that attach
 * gives the GUI, and accessors such as tray and login_item dereference what attach and the start
 * steps made.
 */
#include "windows_app.h"

#include "monitors.h"
#include "process.h"
#include "window_icon.h"
#include "win32_text.h"

#include <uvo/core/app.h>
#include <uvo/core/launch_forward.h>

namespace uvo::windows_backend {

namespace {

// The loop's own message: the loop turns, the set-up step may run.
constexpr UINT kSetUpMessage = WM_APP + 1;

}  // namespace

WindowsApp::WindowsApp(WindowsStart start)
    : m_start(std::move(start))
{
}

WindowsApp::~WindowsApp()
{
    m_gui.reset(); // windows and tray icon before the icon they show
    if (m_icon)
        ::DestroyIcon(m_icon);
}

Result<InstanceRole> WindowsApp::claim()
{
    StaticConfig const& config = *m_start.config;
    // Before the first window of the process, the guard's included.
    become_dpi_aware();

    GuardNames const names = GuardNames::for_identifier(config.identity.identifier);
    // Runs for launches handed over by later processes. m_events is null until attach, so a launch
    // that came in earlier would be dropped here.
    auto claim = claim_instance(names, [this](std::vector<std::string> const& args, std::string const& working_directory) {
        if (m_events)
            m_events->on_forwarded_launch(shell::ForwardedLaunch { working_directory, args, {} });
    });
    if (!claim)
        return std::unexpected(claim.error());
    if (std::holds_alternative<SecondLaunch>(*claim)) {
        std::string const payload = core::encode_launch_forward(working_directory(), m_start.args);
        (void)forward_launch(names, GuardTiming {}, payload); // lost or not, a second launch ends with 0
        return InstanceRole::Second;
    }
    // Held in a member so that the claim outlives this call. The icon and folders below are made
    // only for the first instance, and attach needs both.
    m_instance = std::move(std::get<std::unique_ptr<FirstInstance>>(*claim));
    m_default_icon = load_default_window_icon(::GetModuleHandleW(nullptr));
    m_icon = icon_from_rgba(m_default_icon);

    auto folders = UserFolders::for_identifier(config.identity.identifier);
    if (!folders)
        return std::unexpected(folders.error());
    m_folders = std::move(*folders);
    return InstanceRole::First;
}

void WindowsApp::attach(shell::Events& events)
{
    m_events = &events;
    m_gui = std::make_unique<Win32Gui>(*this, events, GuiSettings { m_icon, m_folders.web_data, linked_web_view_factory() });
}

Result<> WindowsApp::start_instance_guard()
{
    return {}; // claimed first thing; hand-overs reach the events from the loop
}

Result<> WindowsApp::start_url_schemes(std::vector<std::string> const& schemes)
{
    // The record names the plain path.
    m_url_schemes = std::make_unique<WindowsUrlSchemeService>(
        m_registry,
        SchemeRegistration {
            .schemes = schemes,
            .identifier = std::string(m_start.config->identity.identifier),
            .executable_path = narrow(without_extended_length_prefix(m_start.executable_path)),
        });
    return {};
}

Result<> WindowsApp::start_opener()
{
    return {}; // ShellExecuteW needs no set-up
}

Result<> WindowsApp::start_login_item(std::vector<std::string> const& args)
{
    // The path goes in as the process entry gave it, an extended-length prefix included, where the
    // URL-scheme record has it removed.
    m_login_item = std::make_unique<core::RegistryLoginItem>(
        m_registry,
        core::LoginItemSettings {
            .entry_name = std::string(m_start.config->identity.product_name),
            .executable_path = narrow(m_start.executable_path),
            .args = args,
        });
    return {};
}

Result<> WindowsApp::start_shortcuts()
{
    if (!m_gui)
        return fail("raccourci global sans application");
    return {}; // the hotkey window is made when the set-up step registers Alt+Space
}

Result<> WindowsApp::start_tray()
{
    if (!m_gui)
        return fail("zone de notification sans application");
    return {}; // the icon is made by the set-up step
}

int WindowsApp::run_loop()
{
    // An exit requested during start-up ends here with its status, before the set-up message is
    // posted, so on_ready does not run.
    if (m_exit_requested)
        return m_exit_status;
    m_loop_running = true;
    (void)::PostThreadMessageW(::GetCurrentThreadId(), kSetUpMessage, 0, 0); // the queue exists: this thread made a window
    MSG message {};
    int status = 0;
    for (;;) {
        BOOL const got = ::GetMessageW(&message, nullptr, 0, 0);
        // GetMessageW gives 0 for WM_QUIT, whose wParam is the status handed to PostQuitMessage:
        // exit(3) during the loop makes run_loop return 3.
        if (got == 0) {
            status = static_cast<int>(message.wParam);
            break;
        }
        if (got == -1) {
            status = 1;
            break;
        }
        // Windows may use the same WM_APP number for messages of their own, so only one without a
        // window counts. A thread message has no window procedure to be dispatched to, hence the
        // direct call and the continue.
        if (message.hwnd == nullptr && message.message == kSetUpMessage) {
            m_events->on_ready();
            continue;
        }
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
    }
    m_loop_running = false;
    return status;
}

shell::Window* WindowsApp::window(std::string_view label)
{
    return m_gui ? m_gui->window(label) : nullptr;
}

Result<> WindowsApp::create_window(shell::WindowSpec spec)
{
    return m_gui->create_window(std::move(spec));
}

std::vector<shell::Monitor> WindowsApp::monitors()
{
    return m_gui->monitors();
}

void WindowsApp::exit(int status)
{
    // PostQuitMessage only queues the quit: this call returns and the loop ends at a later
    // GetMessageW. Before the loop the status is kept for run_loop to return.
    if (m_loop_running) {
        ::PostQuitMessage(status);
        return;
    }
    m_exit_requested = true;
    m_exit_status = status;
}

shell::TrayService& WindowsApp::tray()
{
    return m_gui->tray();
}

shell::ShortcutService& WindowsApp::shortcuts()
{
    return m_gui->shortcuts();
}

shell::LoginItemService& WindowsApp::login_item()
{
    return *m_login_item;
}

shell::UrlSchemeService& WindowsApp::url_schemes()
{
    return *m_url_schemes;
}

shell::SystemOpener& WindowsApp::opener()
{
    return m_opener;
}

}  // namespace uvo::windows_backend
