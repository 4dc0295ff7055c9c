/*
 * Drives the real tray icon and its menu by sending the tray window the messages that Windows
 * would send, then reads the outcome back through Win32 calls and the in-memory services of
 * TestApp. Menu entries are reached in two ways: by position to check the layout, by command id to
 * act on them or read their mark. The login item's `registered` flag is the state behind the check
 * mark, so tests flip it directly to see when the menu queries it again. Tests that open the menu
 * need a timer to close it, because it is modal.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <shellapi.h>

#include <uvo/core/app_address.h>
#include <uvo/core/bridge.h>
#include <uvo/core/main_window.h>
#include <uvo/core/tray.h>

#include "test_app.h"

namespace uvo::windows_backend::testing {
namespace {

struct ReadItem {
    UINT type {};
    UINT state {};
    std::wstring text;
};

// Reads the entry at a zero-based position, separators included. `text` starts zeroed, so an entry
// without a string gives an empty one.
ReadItem read_item(HMENU menu, UINT position)
{
    ReadItem out;
    wchar_t text[128] {};
    MENUITEMINFOW item {};
    item.cbSize = sizeof item;
    item.fMask = MIIM_FTYPE | MIIM_STATE | MIIM_STRING;
    item.dwTypeData = text;
    item.cch = 128;
    EXPECT_TRUE(::GetMenuItemInfoW(menu, position, TRUE, &item));
    out.type = item.fType;
    out.state = item.fState;
    out.text = text;
    return out;
}

// NIM_MODIFY fails when the owner has no icon with this id, which makes it a presence test. It
// rewrites the tip as a side effect.
bool icon_present(HWND owner)
{
    NOTIFYICONDATAW data {};
    data.cbSize = sizeof data;
    data.hWnd = owner;
    data.uID = Win32Tray::kIconId;
    data.uFlags = NIF_TIP;
    std::wstring const tip = L"Uvo";
    // wstring::copy adds no terminator; the zeroed structure supplies it.
    tip.copy(data.szTip, tip.size());
    return ::Shell_NotifyIconW(NIM_MODIFY, &data) != FALSE;
}

// A high word of 0 in wParam is what a menu choice sends. SendMessageW returns after the handler,
// so callers can check effects at once.
void send_command(TestApp& app, std::string_view entry)
{
    ::SendMessageW(app.gui->tray().window(), WM_COMMAND, MAKEWPARAM(app.gui->tray().command_id(entry), 0), 0);
}

// Looks the entry up by command id (FALSE), not by position. It reads the menu as it stands and
// does not refresh the mark.
bool marked(TestApp& app, std::string_view entry)
{
    MENUITEMINFOW item {};
    item.cbSize = sizeof item;
    item.fMask = MIIM_STATE;
    ::GetMenuItemInfoW(app.gui->tray().menu(), app.gui->tray().command_id(entry), FALSE, &item);
    return (item.fState & MFS_CHECKED) != 0;
}

TEST(Tray, IconAddedWithTheFiveEntriesAndTheirAccelerators)
{
    // Both starting states are built, so the mark on the third entry is shown to follow the login
    // item.
    for (bool registered : { false, true }) {
        SCOPED_TRACE(registered);
        TempFolder folder;
        TestApp app(folder.path());
        app.login.registered = registered;
        ASSERT_TRUE(core::build_tray(app)); // Shell_NotifyIconW(NIM_ADD) succeeded
        EXPECT_TRUE(icon_present(app.gui->tray().window()));

        HMENU const menu = app.gui->tray().menu();
        ASSERT_EQ(::GetMenuItemCount(menu), 5);
        ReadItem const items[] = { read_item(menu, 0), read_item(menu, 1), read_item(menu, 2), read_item(menu, 3), read_item(menu, 4) };
        EXPECT_EQ(items[0].text, L"Ouvrir Uvo\tAlt+Space");
        EXPECT_EQ(items[1].type & MFT_SEPARATOR, static_cast<UINT>(MFT_SEPARATOR));
        EXPECT_EQ(items[2].text, L"Lancer \u00e0 l'ouverture de session");
        EXPECT_EQ(items[3].type & MFT_SEPARATOR, static_cast<UINT>(MFT_SEPARATOR));
        EXPECT_EQ(items[4].text, L"Quitter Uvo\tCtrl+Q");
        EXPECT_EQ((items[2].state & MFS_CHECKED) != 0, registered);
        // Positions 1 and 3 are separators, so only the three entries that act are checked.
        for (UINT i : { 0u, 2u, 4u })
            EXPECT_EQ(items[i].state & MFS_DISABLED, 0u);
        EXPECT_EQ(items[0].state & MFS_CHECKED, 0u);
    }
}

TEST(Tray, EachItemActsThroughTheTrayWindowsMessages)
{
    TempFolder folder;
    TestApp app(folder.path());
    ASSERT_TRUE(app.build_main(false));
    ASSERT_TRUE(core::build_tray(app));
    HWND const main = app.main()->hwnd();

    send_command(app, "ouvrir");
    EXPECT_TRUE(::IsWindowVisible(main));
    EXPECT_EQ(app.web->scripts, (std::vector<std::string> { std::string(core::kFocusScript) }));

    send_command(app, "demarrage");
    EXPECT_TRUE(app.login.registered);
    EXPECT_TRUE(marked(app, "demarrage"));
    send_command(app, "demarrage");
    EXPECT_FALSE(app.login.registered);
    EXPECT_FALSE(marked(app, "demarrage"));

    // An empty status before the command proves that the 0 below comes from this entry.
    EXPECT_FALSE(app.exit_status);
    send_command(app, "quitter");
    EXPECT_EQ(app.exit_status, 0);
}

TEST(Tray, OpeningTheMenuTakesTheMarkFromAFreshQuery)
{
    TempFolder folder;
    TestApp app(folder.path());
    ASSERT_TRUE(core::build_tray(app));
    ASSERT_FALSE(marked(app, "demarrage"));
    // Switched on outside the application (another copy, the system's list).
    app.login.registered = true;

    // The menu is modal; a timer of this thread closes it again.
    UINT_PTR const timer = ::SetTimer(nullptr, 0, 300, [](HWND, UINT, UINT_PTR, DWORD) { ::EndMenu(); });
    ::SendMessageW(app.gui->tray().window(), Win32Tray::callback_message(), Win32Tray::kIconId, WM_RBUTTONUP);
    ::KillTimer(nullptr, timer);
    // SendMessageW returned only after the menu closed, and the mark set on opening is still there
    // to read.
    EXPECT_TRUE(marked(app, "demarrage"));
}

// The mark serves as a probe: each step sets `registered` to differ from the mark, so a changed
// mark means the menu refreshed. The timer repeats every 300 ms until killed, so it closes both
// menus.
TEST(Tray, EitherButtonOpensTheMenuAndADoubleClickDoesNot)
{
    TempFolder folder;
    TestApp app(folder.path());
    ASSERT_TRUE(app.gui->tray().create(core::tray_spec(false)));
    // The mark shows whether the menu was about to open.
    UINT_PTR const timer = ::SetTimer(nullptr, 0, 300, [](HWND, UINT, UINT_PTR, DWORD) { ::EndMenu(); });
    app.login.registered = true;
    ::SendMessageW(app.gui->tray().window(), Win32Tray::callback_message(), Win32Tray::kIconId, WM_LBUTTONDBLCLK);
    // The login item is already on, so an unmarked entry shows that the double click queried
    // nothing.
    EXPECT_FALSE(marked(app, "demarrage"));
    ::SendMessageW(app.gui->tray().window(), Win32Tray::callback_message(), Win32Tray::kIconId, WM_LBUTTONUP);
    EXPECT_TRUE(marked(app, "demarrage"));
    // Switched back so that the right click has a visible change to make; the mark is on from the
    // left click.
    app.login.registered = false;
    ::SendMessageW(app.gui->tray().window(), Win32Tray::callback_message(), Win32Tray::kIconId, WM_RBUTTONUP);
    ::KillTimer(nullptr, timer);
    EXPECT_FALSE(marked(app, "demarrage"));
}

TEST(Tray, TaskbarCreatedAddsTheIconAgain)
{
    TempFolder folder;
    TestApp app(folder.path());
    ASSERT_TRUE(core::build_tray(app));
    HWND const owner = app.gui->tray().window();

    // Explorer restarted: its new taskbar has no icon until we add ours again.
    NOTIFYICONDATAW data {};
    data.cbSize = sizeof data;
    data.hWnd = owner;
    data.uID = Win32Tray::kIconId;
    ASSERT_TRUE(::Shell_NotifyIconW(NIM_DELETE, &data));
    // Confirms that the icon is really gone, otherwise the final check would pass without the
    // message doing anything.
    ASSERT_FALSE(icon_present(owner));
    ::SendMessageW(owner, ::RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
    EXPECT_TRUE(icon_present(owner));
}

TEST(Tray, AcceleratorsAreShownAsWindowsWritesThem)
{
    using shell::Key;
    using shell::Modifier;
    struct Case {
        shell::Shortcut accelerator;
        std::string text;
    };
    // The text order is fixed whatever order the modifiers are given in: Shift, Control, Alt with
    // A gives "Ctrl+Alt+Shift+A". Key::Other gives an empty text, not a bare "Alt+".
    Case const cases[] = {
        { { shell::modifiers({ Modifier::Alt }), Key::Space }, "Alt+Space" },
        { { shell::modifiers({ Modifier::Primary }), Key::Q }, "Ctrl+Q" },
        { { shell::modifiers({ Modifier::Shift, Modifier::Control, Modifier::Alt }), Key::A }, "Ctrl+Alt+Shift+A" },
        { { shell::modifiers({ Modifier::Super }), Key::Z }, "Win+Z" },
        { { shell::modifiers({ Modifier::Alt }), Key::Other }, "" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(Win32Tray::accelerator_text(c.accelerator), c.text);
}

}  // namespace
}  // namespace uvo::windows_backend::testing
