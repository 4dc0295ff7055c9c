"""Window geometry kept across runs: the state file written on "Quitter Uvo"
and applied to the next run's window before it is shown."""

import json
import os
import signal

import pytest

from harness import IDENTIFIER, settle, wait_until
from tray_host import tray  # noqa: F401  (fixture)

KEYS = ["width", "height", "x", "y", "prev_x", "prev_y", "maximized", "visible", "decorated", "fullscreen"]


def state_file(home):
    return home.config / IDENTIFIER / ".window-state.json"


def start(launch, app_server):
    a = launch()
    w = a.main_window()
    app_server.wait_report(kind="app", timeout=30)
    app_server.reset()
    settle(0.5)  # the window manager's placement and the restore are over
    return a, w


def quit_app(tray, a):
    tray.click(tray.wait_item(a.pid), "Quitter Uvo")
    assert a.wait_exit() == 0


def net_wm_state(desktop, w):
    prop = w.get_full_property(desktop.atom("_NET_WM_STATE"), 0)
    names = set()
    for atom in (prop.value if prop else []):
        names.add(desktop.x().get_atom_name(atom))
    return names


def read_state(home):
    pairs = json.loads(state_file(home).read_text(), object_pairs_hook=lambda p: p)
    assert [k for k, _ in pairs] == ["main"]
    entry = pairs[0][1]
    assert [k for k, _ in entry] == KEYS
    return dict(entry)


def test_size_and_position_come_back(tray, launch, app_server, desktop, home):
    a, w = start(launch, app_server)
    desktop.xdotool("windowmove", "--sync", w.id, 340, 260)
    desktop.request_resize(w, 900, 640)
    wait_until(lambda: desktop.geometry(w)[2:] == (900, 640), 5, what="the resize")
    settle(0.5)
    before = desktop.geometry(w)
    assert before[:2] != (0, 0)
    quit_app(tray, a)
    saved = read_state(home)
    assert (saved["width"], saved["height"]) == (900, 640)

    b, w2 = start(launch, app_server)
    assert desktop.geometry(w2) == before
    quit_app(tray, b)


def test_maximised_comes_back_maximised(tray, launch, app_server, desktop, home):
    maximised = {"_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ"}
    a, w = start(launch, app_server)
    desktop.send_client_message(w, "_NET_WM_STATE", [1, desktop.atom("_NET_WM_STATE_MAXIMIZED_VERT"),
                                                     desktop.atom("_NET_WM_STATE_MAXIMIZED_HORZ"), 1])
    wait_until(lambda: maximised <= net_wm_state(desktop, w), 5, what="the window to be maximised")
    settle(0.5)
    quit_app(tray, a)
    saved = read_state(home)
    assert saved["maximized"] is True
    assert (saved["width"], saved["height"]) == (1200, 820), "the size from before maximising is kept"

    b, w2 = start(launch, app_server)
    wait_until(lambda: maximised <= net_wm_state(desktop, w2), 5, what="the window to come back maximised")
    quit_app(tray, b)


def test_position_off_every_monitor_keeps_the_size_only(tray, launch, app_server, desktop, home):
    state_file(home).parent.mkdir(parents=True)
    state_file(home).write_text(json.dumps({"main": {
        "width": 900, "height": 600, "x": 20000, "y": -20000, "prev_x": 0, "prev_y": 0,
        "maximized": False, "visible": True, "decorated": True, "fullscreen": False}}, indent=2))
    a, w = start(launch, app_server)
    x, y, width, height = desktop.geometry(w)
    assert (width, height) == (900, 600)
    assert 0 <= x < 3000 and 0 <= y < 2000, (x, y)
    quit_app(tray, a)


@pytest.mark.parametrize("content", [
    "{ not json",
    json.dumps({"main": {"width": 900, "height": 600, "x": 100, "y": 100, "prev_x": 0, "prev_y": 0,
                         "maximized": False, "visible": True, "decorated": True}}),
], ids=["malformed", "without-fullscreen"])
def test_bad_file_is_ignored_and_rewritten_whole(tray, launch, app_server, desktop, home, content):
    state_file(home).parent.mkdir(parents=True)
    state_file(home).write_text(content)
    a, w = start(launch, app_server)
    assert desktop.geometry(w)[2:] == (1200, 820)
    quit_app(tray, a)
    saved = read_state(home)
    assert (saved["width"], saved["height"]) == (1200, 820)
    assert saved["fullscreen"] is False and saved["decorated"] is True


@pytest.mark.parametrize("sig", [signal.SIGTERM, signal.SIGHUP, signal.SIGINT], ids=lambda s: s.name)
def test_end_of_session_signal_quits_and_keeps_the_geometry(launch, app_server, desktop, home, sig):
    a, w = start(launch, app_server)
    desktop.xdotool("windowmove", "--sync", w.id, 410, 330)
    desktop.request_resize(w, 880, 610)
    wait_until(lambda: desktop.geometry(w)[2:] == (880, 610), 5, what="the resize")
    settle(0.5)
    before = desktop.geometry(w)
    os.kill(a.pid, sig)
    assert a.wait_exit() == 0
    saved = read_state(home)
    assert (saved["width"], saved["height"]) == (880, 610)

    b, w2 = start(launch, app_server)
    assert desktop.geometry(w2) == before
    os.kill(b.pid, signal.SIGTERM)
    assert b.wait_exit() == 0
