#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include <uvo/core/app_address.h>
#include <uvo/core/main_window.h>

#include "test_app.h"
#include "webview2/webview2_host.h"

namespace uvo::windows_backend::testing {
namespace {

// Wine has no WebView2 Runtime: the real loader, beside this executable as
// beside uvo.exe, says so. The dialog is answered as a user would, through
// its window, from another thread while the main thread waits in it.
TEST(MissingRuntime, DialogSaysWhereToGetTheRuntimeThenTheWindowFails)
{
    TempFolder folder;
    TestApp app(folder.path(), webview2_factory());

    std::wstring dialog_text;
    std::atomic<bool> answered { false };
    std::thread user([&] {
        for (int attempt = 0; attempt < 400 && !answered; ++attempt) {
            HWND const dialog = ::FindWindowW(L"#32770", L"Uvo");
            DWORD owner = 0;
            if (dialog && ::GetWindowThreadProcessId(dialog, &owner) && owner == ::GetCurrentProcessId()) {
                wchar_t text[1024] {};
                ::GetDlgItemTextW(dialog, 0xFFFF, text, 1024);
                dialog_text = text;
                ::PostMessageW(dialog, WM_COMMAND, IDOK, 0);
                answered = true;
                break;
            }
            ::Sleep(50);
        }
    });
    auto const built = app.build_main(true);
    answered = true; // stops the user thread if no dialog came
    user.join();

    ASSERT_FALSE(built);
    EXPECT_NE(built.error().message.find("WebView2 Runtime introuvable"), std::string::npos) << built.error().message;
    EXPECT_NE(built.error().message.find("0x80070002"), std::string::npos) << built.error().message;
    EXPECT_EQ(dialog_text, missing_runtime_message());
    EXPECT_NE(dialog_text.find(L"WebView2"), std::wstring::npos);
    EXPECT_NE(dialog_text.find(L"https://developer.microsoft.com/microsoft-edge/webview2/"), std::wstring::npos);
    // No window is left behind under the label.
    EXPECT_EQ(app.main(), nullptr);
    EXPECT_EQ(::FindWindowW(Win32WebWindow::kClassName, nullptr), nullptr);
}

}  // namespace
}  // namespace uvo::windows_backend::testing
