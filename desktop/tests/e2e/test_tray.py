"""The tray icon and its menu, seen and clicked through a test tray host."""

import os

from gi.repository import Gio, GLib

from harness import IDENTIFIER, settle, wait_until
from tray_host import focus_events, tray  # noqa: F401  (fixture)

OPEN = "Ouvrir Uvo"
LOGIN = "Lancer à l'ouverture de session"
QUIT = "Quitter Uvo"


def autostart_entries(home):
    """The autostart entries of the app that exist: user, then system."""
    name = f"{IDENTIFIER}.desktop"
    paths = [home.config / "autostart" / name, home.config_dirs / "autostart" / name]
    return [p for p in paths if p.exists()]


def wait_mark(tray, item, state):
    return wait_until(lambda: tray.entry(item, LOGIN).toggle_state == state, 5,
                      what=f"the check mark to be {state}")


def test_item_and_menu_as_specified(tray, app):
    item = tray.wait_item(app.pid)
    assert item[1] == "/org/ayatana/NotificationItem/uvo"
    props = tray.properties(item)
    assert props["Id"] == "uvo"
    assert props["Title"] == "Uvo"
    assert props["Status"] == "Active"
    icon = props["IconName"]
    assert os.path.isabs(icon), icon
    with open(icon, "rb") as f:
        assert f.read(8) == b"\x89PNG\r\n\x1a\n"

    menu = tray.menu(item)
    assert [e.label for e in menu if not e.is_separator] == [OPEN, LOGIN, QUIT]
    assert [e.is_separator for e in menu] == [False, True, False, True, False]
    assert menu[0].shortcut == [["Alt", "space"]]
    assert menu[4].shortcut == [["Control", "q"]]
    assert menu[2].shortcut is None
    assert menu[2].props.get("toggle-type") == "checkmark"
    assert menu[2].toggle_state == 0  # never registered in this fresh home
    assert all(e.props.get("enabled", True) for e in menu)


def test_open_shows_focuses_and_tells_the_page_once(tray, app, app_server, desktop, decoy):
    item = tray.wait_item(app.pid)
    w = app.wait_active()

    # Hidden to the tray, then opened from the menu.
    desktop.close_window(w)
    wait_until(lambda: not desktop.is_viewable(w), 5, what="the window to hide")
    tray.click(item, OPEN)
    assert app.wait_active().id == w.id
    app_server.wait_report(kind="focus", count=1)
    settle(1.0)
    assert focus_events(app_server) == 1

    # Behind another window: brought to the front, the page told again.
    decoy()
    tray.click(item, OPEN)
    app.wait_active()
    app_server.wait_report(kind="focus", count=2)

    # Already in front: the page is still told.
    tray.click(item, OPEN)
    app_server.wait_report(kind="focus", count=3)
    settle(1.0)
    assert focus_events(app_server) == 3
    assert app.alive()


def test_login_item_toggles_and_the_mark_follows(tray, app, home, uvo_bin):
    item = tray.wait_item(app.pid)
    assert autostart_entries(home) == []

    tray.click(item, LOGIN)
    wait_mark(tray, item, 1)
    entries = autostart_entries(home)
    assert len(entries) == 1, entries
    text = entries[0].read_text()
    assert "Type=Application\n" in text
    assert "Name=Uvo\n" in text
    assert f"Exec={os.path.realpath(uvo_bin)} --au-demarrage\n" in text
    assert "X-GNOME-Autostart-enabled=true\n" in text
    assert "Hidden" not in text

    tray.click(item, LOGIN)
    wait_mark(tray, item, 0)
    assert autostart_entries(home) == []
    assert app.alive()


def test_login_item_registered_before_start_opens_checked(tray, launch, app_server, home, uvo_bin):
    entry = home.config / "autostart" / f"{IDENTIFIER}.desktop"
    entry.parent.mkdir(parents=True)
    entry.write_text(f"[Desktop Entry]\nType=Application\nName=Uvo\nExec={uvo_bin} --au-demarrage\n")
    a = launch()
    item = tray.wait_item(a.pid)
    assert tray.entry(item, LOGIN).toggle_state == 1

    tray.click(item, LOGIN)
    wait_mark(tray, item, 0)
    assert autostart_entries(home) == []


def test_refused_login_item_leaves_the_mark_and_shows_nothing(tray, launch, app_server, home):
    # Both autostart folders are regular files: no entry can be written, not even by root.
    for folder in (home.config / "autostart", home.config_dirs / "autostart"):
        folder.write_text("not a folder\n")
    a = launch()
    w = a.main_window()
    app_server.wait_report(kind="app", timeout=30)
    item = tray.wait_item(a.pid)
    stderr_before = a.stderr()
    windows_before = [x.id for x in a.viewable_windows()]

    tray.click(item, LOGIN)
    settle(1.5)
    assert tray.entry(item, LOGIN).toggle_state == 0
    assert [x.id for x in a.viewable_windows()] == windows_before == [w.id]
    assert a.stderr() == stderr_before
    assert a.alive()


def test_quit_ends_with_status_0_and_writes_the_state_file(tray, app, home, desktop):
    item = tray.wait_item(app.pid)
    w = app.wait_active()
    # Hidden first: quitting works without the window on screen.
    desktop.close_window(w)
    wait_until(lambda: not desktop.is_viewable(w), 5, what="the window to hide")

    tray.click(item, QUIT)
    assert app.wait_exit() == 0
    state = home.config / IDENTIFIER / ".window-state.json"
    text = state.read_text()
    assert text.startswith('{\n  "main": {\n    "width": 1200,\n    "height": 820,\n    "x": ')
    lines = text.split("\n")
    assert [line.split(":")[0].strip() for line in lines[2:12]] == [
        '"width"', '"height"', '"x"', '"y"', '"prev_x"', '"prev_y"',
        '"maximized"', '"visible"', '"decorated"', '"fullscreen"']
    assert lines[8:12] == ['    "maximized": false,', '    "visible": true,',
                           '    "decorated": true,', '    "fullscreen": false']
    assert lines[12:] == ["  }", "}"]  # no line end after the last brace


def test_icon_has_no_action_of_its_own(tray, app, app_server, desktop):
    item = tray.wait_item(app.pid)
    w = app.wait_active()
    desktop.close_window(w)
    wait_until(lambda: not desktop.is_viewable(w), 5, what="the window to hide")
    name, path = item
    for method in ("Activate", "SecondaryActivate"):
        try:
            tray.bus.call_sync(name, path, "org.kde.StatusNotifierItem", method, GLib.Variant("(ii)", (10, 10)),
                               None, Gio.DBusCallFlags.NONE, 5000, None)
        except GLib.Error:
            pass  # the library may not answer them at all
    settle(1.0)
    assert not desktop.is_viewable(w)
    assert focus_events(app_server) == 0
    assert app.alive()
