"""Window geometry in a Wayland session: size, maximised and full-screen
states saved and restored; the position, which a Wayland client is never
told, is neither saved as a made-up value nor written over the one an X11
session saved in the same file."""

import json

import pytest

from harness import IDENTIFIER, wait_until
from tray_host import tray  # noqa: F401  (fixture)
from wayland_session import shown_main

KEYS = ["width", "height", "x", "y", "prev_x", "prev_y", "maximized", "visible", "decorated", "fullscreen"]


def state_file(home):
    return home.config / IDENTIFIER / ".window-state.json"


def write_state(home, **entry):
    values = dict(width=1000, height=700, x=340, y=260, prev_x=120, prev_y=90, maximized=False,
                  visible=True, decorated=True, fullscreen=False)
    values.update(entry)
    state_file(home).parent.mkdir(parents=True, exist_ok=True)
    state_file(home).write_text(json.dumps({"main": {k: values[k] for k in KEYS}}, indent=2))


def read_state(home):
    return json.loads(state_file(home).read_text())["main"]


def start(launch, app_server):
    app_server.root_page = "viewport.html"
    a = launch()
    app_server.wait_report(kind="viewport", timeout=30)
    wait_until(lambda: shown_main(a.stderr()), 20, what="the window")
    return a


def viewport(app_server, width, height):
    return wait_until(lambda: app_server.find_reports(kind="viewport", width=width, height=height), 10,
                      what=f"a {width}x{height} viewport")


def decoration(desktop, a):
    """What the compositor's frame adds around the client's surface: KWin
    draws one (server-side decorations); under mutter GTK draws its own,
    inside the surface."""
    if desktop.compositor != "kwin":
        return 0, 0
    w = desktop.windows_of(a.pid)[0]
    return w["frame"][2] - w["buffer"][2], w["frame"][3] - w["buffer"][3]


def quit_app(tray, a):
    tray.click(tray.wait_item(a.pid), "Quitter Uvo")
    assert a.wait_exit() == 0


def test_a_file_saved_on_x11_restores_its_size_and_keeps_its_position(tray, launch, app_server,
                                                                      other_server, home):
    write_state(home)
    a = start(launch, app_server)
    viewport(app_server, 1000, 700)
    quit_app(tray, a)
    saved = read_state(home)
    assert (saved["width"], saved["height"]) == (1000, 700)
    assert (saved["x"], saved["y"], saved["prev_x"], saved["prev_y"]) == (340, 260, 120, 90), saved


def test_a_first_run_saves_no_made_up_position(tray, launch, app_server, other_server, home, desktop):
    a = start(launch, app_server)
    viewport(app_server, 1200, 820)
    if desktop.compositor == "kwin":
        # A resize of the compositor's (a drag of the window's edge) is kept.
        w = desktop.windows_of(a.pid)[0]
        dw, dh = decoration(desktop, a)
        desktop.resize_window(w["id"], 900 + dw, 640 + dh)
        viewport(app_server, 900, 640)
    quit_app(tray, a)
    saved = read_state(home)
    expected = (900, 640) if desktop.compositor == "kwin" else (1200, 820)
    assert (saved["width"], saved["height"]) == expected
    # The default entry's, not the offset of GTK's shadow in the surface.
    assert (saved["x"], saved["y"]) == (0, 0), saved


@pytest.mark.parametrize("state", ["maximized", "fullscreen"])
def test_maximized_and_full_screen_come_back(tray, launch, app_server, other_server, home, desktop, state):
    write_state(home, **{state: True})
    a = start(launch, app_server)
    t = shown_main(a.stderr())
    requests = t.maximized_requests if state == "maximized" else t.fullscreen_requests
    assert requests >= 1, t
    # The compositor gives the window the whole output (1600x1000, no
    # panel), less its frame when maximised.
    dw, dh = decoration(desktop, a) if state == "maximized" else (0, 0)
    wait_until(lambda: shown_main(a.stderr()).configures[-1][:2] == (1600 - dw, 1000 - dh), 10,
               what="the compositor to configure the window to the output")
    if state == "fullscreen":
        viewport(app_server, 1600, 1000)
        if desktop.compositor == "kwin":
            assert desktop.windows_of(a.pid)[0]["fullscreen"]
    quit_app(tray, a)
    saved = read_state(home)
    assert saved[state] is True
    if state == "maximized":
        # The size from before, for the next restore (a full-screen
        # window's size is recorded as any other's, on X11 alike).
        assert (saved["width"], saved["height"]) == (1000, 700)
