// uvo.exe and its test variant as real processes under Wine: the
// missing-Runtime path of uvo.exe itself, then, through uvo_test_web.exe
// (uvo.exe with a child window in place of the WebView2 web view), the
// window, the tray, Alt+Space and the geometry file across a quit and a
// restart, all driven from this process through the windows' messages.

#include <gtest/gtest.h>

#include <windows.h>

#include <shellapi.h>
#include <shlobj.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "test_support.h"
#include "win32_text.h"

namespace uvo::windows_backend::testing {
namespace {

using namespace std::chrono_literals;

class UvoProcess {
public:
    // `program` is a name in this executable's folder, or a full path.
    explicit UvoProcess(std::filesystem::path const& program, std::wstring const& arguments = L"")
    {
        SECURITY_ATTRIBUTES inherit { sizeof inherit, nullptr, TRUE };
        HANDLE write = nullptr;
        EXPECT_TRUE(::CreatePipe(&m_stderr, &write, &inherit, 1 << 16));
        ::SetHandleInformation(m_stderr, HANDLE_FLAG_INHERIT, 0);
        STARTUPINFOW startup {};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdError = write;
        std::wstring command = L"\"" + (program.is_absolute() ? program : program_folder() / program).wstring() + L"\""
            + (arguments.empty() ? L"" : L" " + arguments);
        EXPECT_TRUE(::CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &m_process));
        ::CloseHandle(write);
    }
    ~UvoProcess()
    {
        if (m_process.hProcess && ::WaitForSingleObject(m_process.hProcess, 0) == WAIT_TIMEOUT) {
            ::TerminateProcess(m_process.hProcess, 99);
            ::WaitForSingleObject(m_process.hProcess, 10000);
        }
        for (HANDLE handle : { m_process.hProcess, m_process.hThread, m_stderr })
            if (handle)
                ::CloseHandle(handle);
    }
    UvoProcess(UvoProcess const&) = delete;
    UvoProcess& operator=(UvoProcess const&) = delete;

    [[nodiscard]] DWORD pid() const { return m_process.dwProcessId; }
    [[nodiscard]] bool running() const { return ::WaitForSingleObject(m_process.hProcess, 0) == WAIT_TIMEOUT; }
    [[nodiscard]] std::optional<DWORD> exit_code(std::chrono::milliseconds limit = 20s) const
    {
        if (::WaitForSingleObject(m_process.hProcess, static_cast<DWORD>(limit.count())) != WAIT_OBJECT_0)
            return std::nullopt;
        DWORD code = 0;
        ::GetExitCodeProcess(m_process.hProcess, &code);
        return code;
    }
    // Everything written to standard error; call once the process ended.
    [[nodiscard]] std::string standard_error()
    {
        std::string out;
        char buffer[512];
        DWORD got = 0;
        while (::ReadFile(m_stderr, buffer, sizeof buffer, &got, nullptr) && got > 0)
            out.append(buffer, got);
        return out;
    }

    [[nodiscard]] HWND main_window() const { return find_window(pid(), L"UvoMainWindow", L"Uvo"); }
    [[nodiscard]] HWND tray_window() const { return find_window(pid(), L"UvoTrayWindow"); }
    [[nodiscard]] std::wstring web_view_text() const
    {
        HWND const child = ::FindWindowExW(main_window(), nullptr, L"Static", nullptr);
        wchar_t text[512] {};
        ::GetWindowTextW(child, text, 512);
        return text;
    }
    // A click on an entry of the tray menu, as the menu reports it.
    void choose(UINT position) const { ::PostMessageW(tray_window(), WM_COMMAND, MAKEWPARAM(100 + position, 0), 0); }

private:
    PROCESS_INFORMATION m_process {};
    HANDLE m_stderr { nullptr };
};

constexpr UINT kOpen = 0;
constexpr UINT kLaunchAtLogin = 2;
constexpr UINT kQuit = 4;

std::filesystem::path state_file()
{
    wchar_t* roaming = nullptr;
    ::SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, &roaming);
    std::filesystem::path const path = std::filesystem::path(roaming) / UVO_IDENTIFIER_W / L".window-state.json";
    ::CoTaskMemFree(roaming);
    return path;
}

std::optional<std::wstring> login_item_command()
{
    for (HKEY root : { HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER }) {
        wchar_t value[1024] {};
        DWORD size = sizeof value;
        if (::RegGetValueW(root, L"Software\\Microsoft\\Windows\\CurrentVersion\\Run", L"Uvo", RRF_RT_REG_SZ, nullptr, value, &size) == ERROR_SUCCESS)
            return std::wstring(value);
    }
    return std::nullopt;
}

void clean_slate()
{
    std::error_code ignored;
    std::filesystem::remove(state_file(), ignored);
    for (HKEY root : { HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER })
        ::RegDeleteKeyValueW(root, L"Software\\Microsoft\\Windows\\CurrentVersion\\Run", L"Uvo");
}

bool visible(HWND hwnd)
{
    return hwnd && ::IsWindowVisible(hwnd);
}

TEST(AppProcess, WithoutTheRuntimeUvoSaysWhereToGetItAndStopsBeforeTheTray)
{
    clean_slate();
    UvoProcess uvo(L"uvo.exe");
    HWND dialog = nullptr;
    ASSERT_TRUE(wait_until([&] { return (dialog = find_window(uvo.pid(), L"#32770", L"Uvo")) != nullptr; }));
    wchar_t text[1024] {};
    ::GetDlgItemTextW(dialog, 0xFFFF, text, 1024);
    EXPECT_NE(std::wstring_view(text).find(L"WebView2"), std::wstring_view::npos) << narrow(text);
    EXPECT_NE(std::wstring_view(text).find(L"https://developer.microsoft.com/microsoft-edge/webview2/"), std::wstring_view::npos);
    EXPECT_EQ(uvo.tray_window(), nullptr);

    ::PostMessageW(dialog, WM_COMMAND, IDOK, 0);
    EXPECT_EQ(uvo.exit_code(), std::optional<DWORD>(1));
    std::string const error = uvo.standard_error();
    EXPECT_TRUE(error.starts_with("mise en place d'Uvo impossible: WebView2 Runtime introuvable: ")) << error;
    EXPECT_NE(error.find("(0x80070002)\n"), std::string::npos) << error;
    EXPECT_EQ(std::count(error.begin(), error.end(), '\n'), 1);
}

TEST(AppProcess, WithoutItsLoaderUvoStopsWithTheSetUpFailureAndNoDialog)
{
    clean_slate();
    auto const folder = std::filesystem::temp_directory_path() / ("uvo-no-loader-" + std::to_string(::GetCurrentProcessId()));
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    std::filesystem::copy_file(program_folder() / "uvo.exe", folder / "uvo.exe");
    {
        UvoProcess uvo(folder / "uvo.exe");
        EXPECT_EQ(uvo.exit_code(), std::optional<DWORD>(1));
        std::string const error = uvo.standard_error();
        EXPECT_TRUE(error.starts_with("mise en place d'Uvo impossible: WebView2Loader.dll introuvable \u00e0 c\u00f4t\u00e9 d'uvo.exe: ")) << error;
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

TEST(AppProcess, CloseHidesTheProcessLivesAndASecondLaunchBringsTheWindowBack)
{
    clean_slate();
    UvoProcess uvo(L"uvo_test_web.exe");
    ASSERT_TRUE(wait_until([&] { return visible(uvo.main_window()); }));
    ASSERT_TRUE(wait_until([&] { return uvo.tray_window() != nullptr; }));
    HWND const main = uvo.main_window();
    EXPECT_NE(uvo.web_view_text().find(L"url=https://"), std::wstring::npos) << narrow(uvo.web_view_text());

    ::PostMessageW(main, WM_CLOSE, 0, 0);
    ASSERT_TRUE(wait_until([&] { return !::IsWindowVisible(main); }));
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(uvo.running());
    EXPECT_TRUE(::IsWindow(main));

    UvoProcess second(L"uvo_test_web.exe");
    EXPECT_EQ(second.exit_code(), std::optional<DWORD>(0));
    EXPECT_TRUE(wait_until([&] { return ::IsWindowVisible(main) != FALSE; }));
    EXPECT_NE(uvo.web_view_text().find(L"focus_events=0"), std::wstring::npos) << narrow(uvo.web_view_text());
    EXPECT_NE(uvo.web_view_text().find(L"navigations=1"), std::wstring::npos) << narrow(uvo.web_view_text());

    uvo.choose(kQuit);
    EXPECT_EQ(uvo.exit_code(), std::optional<DWORD>(0));
}

// uvo.exe started by a link as the shell starts it from the scheme record,
// the link in place of %1 as it is: the whole link is the one link, and no
// startup flag comes from it, for a first instance (its window shows, on the
// sign-in page of the link's code) and for a second launch (the window goes
// to the second link's code).
TEST(AppProcess, ALinkHoldingQuotesBackslashesOrTheStartupFlagArrivesWhole)
{
    std::wstring const links[] = {
        L"uvo://auth?code=abcdefgh&x=\" --au-demarrage \"y",
        L"uvo://auth?code=abcdefgh&x=\\",
        L"uvo://auth?code=abcdefgh&x= --au-demarrage ",
    };
    for (std::wstring const& link : links) {
        clean_slate();
        UvoProcess uvo(L"uvo_test_web.exe", L"--lien " + link);
        ASSERT_TRUE(wait_until([&] { return visible(uvo.main_window()) && uvo.tray_window() != nullptr; })) << narrow(link);
        EXPECT_TRUE(wait_until([&] { return uvo.web_view_text().ends_with(L"?code=abcdefgh"); })) << narrow(uvo.web_view_text());

        std::wstring second_link = link;
        second_link.replace(second_link.find(L"abcdefgh"), 8, L"ijklmnop");
        UvoProcess second(L"uvo_test_web.exe", L"--lien " + second_link);
        EXPECT_EQ(second.exit_code(), std::optional<DWORD>(0));
        EXPECT_TRUE(wait_until([&] { return uvo.web_view_text().ends_with(L"?code=ijklmnop"); })) << narrow(uvo.web_view_text());

        uvo.choose(kQuit);
        EXPECT_EQ(uvo.exit_code(), std::optional<DWORD>(0));
    }
}

TEST(AppProcess, TrayItemsOpenSwitchTheLoginItemAndQuitWithZero)
{
    clean_slate();
    UvoProcess uvo(L"uvo_test_web.exe", L"--au-demarrage");
    ASSERT_TRUE(wait_until([&] { return uvo.tray_window() != nullptr; }));
    HWND const main = uvo.main_window();
    ASSERT_NE(main, nullptr);
    EXPECT_FALSE(::IsWindowVisible(main)); // started at login

    uvo.choose(kOpen);
    ASSERT_TRUE(wait_until([&] { return ::IsWindowVisible(main) != FALSE; }));
    EXPECT_TRUE(wait_until([&] { return uvo.web_view_text().find(L"focus_events=1") != std::wstring::npos; }));

    uvo.choose(kLaunchAtLogin);
    ASSERT_TRUE(wait_until([&] { return login_item_command().has_value(); }));
    EXPECT_TRUE(login_item_command()->ends_with(L"uvo_test_web.exe\" --au-demarrage")) << narrow(*login_item_command());
    uvo.choose(kLaunchAtLogin);
    EXPECT_TRUE(wait_until([&] { return !login_item_command().has_value(); }));

    uvo.choose(kQuit);
    EXPECT_EQ(uvo.exit_code(), std::optional<DWORD>(0));
    EXPECT_TRUE(std::filesystem::exists(state_file()));
}

TEST(AppProcess, GeometryComesBackAfterAQuitAndARestart)
{
    clean_slate();
    RECT moved {};
    {
        UvoProcess uvo(L"uvo_test_web.exe");
        ASSERT_TRUE(wait_until([&] { return visible(uvo.main_window()); }));
        ASSERT_TRUE(wait_until([&] { return uvo.tray_window() != nullptr; }));
        HWND const main = uvo.main_window();
        ::SetWindowPos(main, nullptr, 150, 120, 1000, 700, SWP_NOZORDER | SWP_NOACTIVATE);
        ::GetWindowRect(main, &moved);
        uvo.choose(kQuit);
        ASSERT_EQ(uvo.exit_code(), std::optional<DWORD>(0));
    }
    EXPECT_EQ(moved.left, 150);
    std::ifstream in(state_file());
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find("\"x\": 150"), std::string::npos) << text.str();

    UvoProcess again(L"uvo_test_web.exe");
    ASSERT_TRUE(wait_until([&] { return visible(again.main_window()); }));
    RECT restored {};
    ::GetWindowRect(again.main_window(), &restored);
    EXPECT_EQ(restored.left, moved.left);
    EXPECT_EQ(restored.top, moved.top);
    EXPECT_EQ(restored.right - restored.left, moved.right - moved.left);
    EXPECT_EQ(restored.bottom - restored.top, moved.bottom - moved.top);
    ASSERT_TRUE(wait_until([&] { return again.tray_window() != nullptr; }));
    again.choose(kQuit);
    EXPECT_EQ(again.exit_code(), std::optional<DWORD>(0));
}

TEST(AppProcess, AltSpaceIsHeldWhileUvoRunsAndTogglesTheWindow)
{
    clean_slate();
    UvoProcess uvo(L"uvo_test_web.exe", L"--au-demarrage");
    // The shortcut is claimed right after the tray, on the hotkey window.
    HWND hotkeys = nullptr;
    ASSERT_TRUE(wait_until([&] { return (hotkeys = ::FindWindowExW(HWND_MESSAGE, nullptr, L"UvoHotkeyWindow", nullptr)) != nullptr; }));
    std::this_thread::sleep_for(200ms);
    if (::RegisterHotKey(nullptr, 1, MOD_ALT | MOD_NOREPEAT, VK_SPACE)) {
        ::UnregisterHotKey(nullptr, 1);
        FAIL() << "Alt+Space was free while Uvo ran";
    }
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_HOTKEY_ALREADY_REGISTERED));

    HWND const main = uvo.main_window();
    ::PostMessageW(hotkeys, WM_HOTKEY, 1, MAKELPARAM(MOD_ALT, VK_SPACE));
    ASSERT_TRUE(wait_until([&] { return ::IsWindowVisible(main) != FALSE; }));
    EXPECT_TRUE(wait_until([&] { return uvo.web_view_text().find(L"focus_events=1") != std::wstring::npos; }));
    // In front with the focus: the next press hides it, without a page event.
    ASSERT_TRUE(wait_until([&] { return ::GetForegroundWindow() == main; }));
    ::PostMessageW(hotkeys, WM_HOTKEY, 1, MAKELPARAM(MOD_ALT, VK_SPACE));
    EXPECT_TRUE(wait_until([&] { return !::IsWindowVisible(main); }));
    EXPECT_NE(uvo.web_view_text().find(L"focus_events=1"), std::wstring::npos);

    uvo.choose(kQuit);
    EXPECT_EQ(uvo.exit_code(), std::optional<DWORD>(0));
    EXPECT_EQ(uvo.standard_error(), "");
}

TEST(AppProcess, AltSpaceHeldByAnotherProgramGivesOneLineAndUvoRunsOn)
{
    clean_slate();
    std::wstring const ready = L"uvo-app-test-ready-" + std::to_wstring(::GetCurrentProcessId());
    std::wstring const release = L"uvo-app-test-release-" + std::to_wstring(::GetCurrentProcessId());
    HANDLE const ready_event = ::CreateEventW(nullptr, TRUE, FALSE, ready.c_str());
    HANDLE const release_event = ::CreateEventW(nullptr, TRUE, FALSE, release.c_str());
    UvoProcess holder(L"uvo_hold_hotkey.exe", ready + L" " + release);
    ASSERT_EQ(::WaitForSingleObject(ready_event, 20000), WAIT_OBJECT_0);
    ASSERT_TRUE(holder.running());

    UvoProcess uvo(L"uvo_test_web.exe");
    ASSERT_TRUE(wait_until([&] { return visible(uvo.main_window()) && uvo.tray_window() != nullptr; }));
    uvo.choose(kQuit);
    EXPECT_EQ(uvo.exit_code(), std::optional<DWORD>(0));
    EXPECT_EQ(uvo.standard_error(),
        "[uvo] raccourci \u2325 Espace indisponible : la combinaison est d\u00e9j\u00e0 r\u00e9serv\u00e9e par un autre programme\n");

    ::SetEvent(release_event);
    EXPECT_EQ(holder.exit_code(), std::optional<DWORD>(0));
    ::CloseHandle(ready_event);
    ::CloseHandle(release_event);
}

}  // namespace
}  // namespace uvo::windows_backend::testing
