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
    m_gui.reset();
    if (m_icon)
        ::DestroyIcon(m_icon);
}

Result<InstanceRole> WindowsApp::assemble()
{
    StaticConfig const& config = *m_start.config;
    // Before the first window of the process, the guard's included.
    become_dpi_aware();

    // 1. The single-instance guard, before anything else exists.
    GuardNames const names = GuardNames::for_identifier(config.identity.identifier);
    auto claim = claim_instance(names, [this](std::vector<std::string> const& args, std::string const& working_directory) {
        core::on_second_launch(*this, args, working_directory);
    });
    if (!claim)
        return std::unexpected(claim.error());
    if (std::holds_alternative<SecondLaunch>(*claim)) {
        std::string const payload = core::encode_launch_forward(working_directory(), m_start.args);
        (void)forward_launch(names, GuardTiming {}, payload); // lost or not, a second launch ends with 0
        return InstanceRole::Second;
    }
    m_instance = std::move(std::get<std::unique_ptr<FirstInstance>>(*claim));
    m_default_icon = load_default_window_icon(::GetModuleHandleW(nullptr));

    auto folders = UserFolders::for_identifier(config.identity.identifier);
    if (!folders)
        return std::unexpected(folders.error());
    m_folders = std::move(*folders);

    // 2. The URL-scheme service; the record names the plain path.
    std::vector<std::string> schemes;
    for (std::string_view scheme : config.schemes)
        schemes.emplace_back(scheme);
    m_url_schemes = std::make_unique<WindowsUrlSchemeService>(
        m_registry,
        SchemeRegistration {
            .schemes = std::move(schemes),
            .identifier = std::string(config.identity.identifier),
            .executable_path = narrow(without_extended_length_prefix(m_start.executable_path)),
        },
        m_start.args);

    // 3. The system opener has no state. 4. The login item.
    std::vector<std::string> login_args;
    for (std::string_view arg : core::ServiceOptions::kLoginItemArgs)
        login_args.emplace_back(arg);
    m_login_item = std::make_unique<core::RegistryLoginItem>(
        m_registry,
        core::LoginItemSettings {
            .entry_name = std::string(config.identity.product_name),
            .executable_path = narrow(m_start.executable_path),
            .args = std::move(login_args),
        });

    // 5. The window-geometry store reads its file now.
    m_window_state = std::make_unique<core::WindowStateStore>(
        core::WindowStateStore::load(m_folders.config / std::filesystem::path(core::ServiceOptions::kStateFileName)));

    // 6. The global shortcut, with the windows, the web view and the tray
    // that the set-up step creates.
    m_icon = icon_from_rgba(m_default_icon);
    m_gui = std::make_unique<Win32Gui>(*this, *m_window_state, GuiSettings { m_icon, m_folders.web_data, linked_web_view_factory() });
    return InstanceRole::First;
}

int WindowsApp::run()
{
    m_loop_running = true;
    (void)::PostThreadMessageW(::GetCurrentThreadId(), kSetUpMessage, 0, 0); // the queue exists: this thread made a window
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
        if (message.hwnd == nullptr && message.message == kSetUpMessage) {
            core::set_up_or_stop(*this);
            continue;
        }
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
    }
    m_loop_running = false;
    run_exit_services();
    return status;
}

void WindowsApp::run_exit_services()
{
    if (m_exited)
        return;
    m_exited = true;
    if (m_window_state)
        m_window_state->on_exit(*this);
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
    if (m_loop_running) {
        ::PostQuitMessage(status);
        return;
    }
    run_exit_services();
    ::ExitProcess(static_cast<UINT>(status));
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
