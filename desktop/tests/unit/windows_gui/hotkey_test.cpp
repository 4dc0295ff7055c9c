/*
 * Exercises the Alt+Space shortcut from its claim to the window it toggles, then the case where
 * another process already holds it. The first test claims it, then sends WM_HOTKEY straight to the
 * shortcut window and reads the result from window visibility and the scripts recorded by the web
 * view double. The second drives a helper process through two named events, claiming only once the
 * helper has answered. Both need the combination to be free in the session when they start.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include <uvo/core/app_address.h>
#include <uvo/core/bridge.h>
#include <uvo/core/main_window.h>
#include <uvo/core/shortcut.h>

#include "test_app.h"
#include "win32_text.h"

namespace uvo::windows_backend::testing {
namespace {

// What `body` writes to the standard error handle.
std::string captured_stderr(std::function<void()> const& body)
{
    HANDLE read = nullptr;
    HANDLE write = nullptr;
    // Nothing reads the pipe until `body` returns, so its output has to fit the 64 KiB (1 << 16)
    // requested here.
    EXPECT_TRUE(::CreatePipe(&read, &write, nullptr, 1 << 16));
    HANDLE const saved = ::GetStdHandle(STD_ERROR_HANDLE);
    ::SetStdHandle(STD_ERROR_HANDLE, write);
    body();
    ::SetStdHandle(STD_ERROR_HANDLE, saved);
    ::CloseHandle(write);
    std::string out;
    char buffer[512];
    DWORD got = 0;
    // The write end is closed by now, so ReadFile fails once the pipe is drained and ends the loop
    // instead of blocking.
    while (::ReadFile(read, buffer, sizeof buffer, &got, nullptr) && got > 0)
        out.append(buffer, got);
    ::CloseHandle(read);
    return out;
}

// Sent rather than posted, so the handler has finished on return. The low word carries the
// modifiers and the high word the key: 0x00200001.
void press_alt_space(TestApp& app)
{
    ::SendMessageW(app.gui->shortcuts().window(), WM_HOTKEY, 1, MAKELPARAM(MOD_ALT, VK_SPACE));
}

TEST(Hotkey, AltSpaceIsClaimedAndTogglesTheWindow)
{
    TempFolder folder;
    TestApp app(folder.path());
    ASSERT_TRUE(app.build_main(false));
    EXPECT_EQ(captured_stderr([&] { core::claim_shortcut(app); }), "");

    // The session now holds it for us: nobody, this thread included, gets it again.
    EXPECT_FALSE(::RegisterHotKey(nullptr, 7, MOD_ALT | MOD_NOREPEAT, VK_SPACE));
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_HOTKEY_ALREADY_REGISTERED));

    HWND const main = app.main()->hwnd();
    press_alt_space(app);
    EXPECT_TRUE(::IsWindowVisible(main));
    EXPECT_EQ(app.web->scripts, (std::vector<std::string> { std::string(core::kFocusScript) }));
    ASSERT_EQ(::GetForegroundWindow(), main);

    press_alt_space(app);
    EXPECT_FALSE(::IsWindowVisible(main));
    // Hiding runs no focus script: the count stays at 1 and reaches 2 only on the next showing.
    EXPECT_EQ(app.web->scripts.size(), 1u);

    press_alt_space(app);
    EXPECT_TRUE(::IsWindowVisible(main));
    EXPECT_EQ(app.web->scripts.size(), 2u);
}

TEST(Hotkey, HeldByAnotherProgramGivesTheOneDiagnosticLine)
{
    std::wstring const ready_name = L"uvo-test-hotkey-ready-" + std::to_wstring(::GetCurrentProcessId());
    std::wstring const release_name = L"uvo-test-hotkey-release-" + std::to_wstring(::GetCurrentProcessId());
    // Both events must exist before the helper starts, because it opens them by name and creates
    // none.
    HANDLE const ready = ::CreateEventW(nullptr, TRUE, FALSE, ready_name.c_str());
    HANDLE const release = ::CreateEventW(nullptr, TRUE, FALSE, release_name.c_str());
    std::wstring command = L"\"" UVO_HOTKEY_HOLDER_W L"\" " + ready_name + L" " + release_name;
    STARTUPINFOW startup {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process {};
    ASSERT_TRUE(::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process));
    ASSERT_EQ(::WaitForSingleObject(ready, 20000), WAIT_OBJECT_0);
    // READY is also set when registration failed, so the wait alone proves nothing; a helper that
    // holds the combination keeps running.
    DWORD holder_status = STILL_ACTIVE;
    ::GetExitCodeProcess(process.hProcess, &holder_status);
    ASSERT_EQ(holder_status, STILL_ACTIVE) << "the holder could not register Alt+Space";

    {
        TempFolder folder;
        TestApp app(folder.path());
        EXPECT_EQ(captured_stderr([&] { core::claim_shortcut(app); }),
            "[uvo] raccourci \u2325 Espace indisponible : la combinaison est d\u00e9j\u00e0 r\u00e9serv\u00e9e par un autre programme\n");
    }

    ::SetEvent(release);
    EXPECT_EQ(::WaitForSingleObject(process.hProcess, 20000), WAIT_OBJECT_0);
    ::GetExitCodeProcess(process.hProcess, &holder_status);
    EXPECT_EQ(holder_status, 0u);
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
    ::CloseHandle(ready);
    ::CloseHandle(release);
}

}  // namespace
}  // namespace uvo::windows_backend::testing
