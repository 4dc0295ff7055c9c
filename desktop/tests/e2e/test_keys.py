"""Browser keys and buttons in the main window, pressed for real (XTEST):
reload, reload bypassing the cache, find, print, zoom (kept for the next run),
back and forward, Ctrl+Q and Ctrl+W; and a key the page takes for itself
stays the page's."""

import json

import pytest

import harness

from harness import settle, wait_until


def loads(server):
    return len(server.find_reports(kind="keys"))


def start_keys(launch, app_server, cwd=None):
    app_server.root_page = "keys.html"
    a = launch(cwd=cwd)
    a.window = a.wait_active()
    app_server.wait_report(kind="keys", timeout=30)
    return a


@pytest.mark.parametrize("chord", [("F5",), ("Control_L", "r")])
def test_reload(launch, app_server, desktop, chord):
    start_keys(launch, app_server)
    desktop.key(*chord)
    wait_until(lambda: loads(app_server) == 2, 10, what="the reloaded page")
    request = app_server.requests_to("/")[-1]
    assert "no-cache" not in request.headers.get("cache-control", "")


def test_reload_bypassing_the_cache(launch, app_server, desktop):
    start_keys(launch, app_server)
    desktop.key("Control_L", "Shift_L", "r")
    wait_until(lambda: loads(app_server) == 2, 10, what="the reloaded page")
    request = app_server.requests_to("/")[-1]
    assert "no-cache" in request.headers.get("cache-control", "") + request.headers.get("pragma", "")


def test_a_key_the_page_takes_stays_the_pages(launch, app_server, desktop):
    app_server.params = {"take": ["F5", "p"]}
    a = start_keys(launch, app_server)
    desktop.key("F5")
    desktop.key("Control_L", "p")
    app_server.wait_report(kind="keydown", key="F5", prevented=True, timeout=5)
    app_server.wait_report(kind="keydown", key="p", prevented=True, timeout=5)
    settle(1.5)
    assert loads(app_server) == 1
    # No print dialog either: the page took Ctrl+P.
    assert a.viewable_windows() == [a.window]


def test_find_bar_takes_the_typing_and_esc_gives_it_back(launch, app_server, desktop):
    start_keys(launch, app_server)
    desktop.key("Control_L", "f")
    settle(0.5)
    for k in ("g", "i", "r"):
        desktop.key(k)
    settle(1.0)
    assert [r["key"] for r in app_server.find_reports(kind="keydown") if not r["ctrl"]] == []
    desktop.key("Escape")
    settle(0.5)
    desktop.key("x")
    app_server.wait_report(kind="keydown", key="x", timeout=5)


def test_print_opens_the_print_dialog(launch, app_server, desktop):
    a = start_keys(launch, app_server)
    desktop.key("Control_L", "p")
    dialog = wait_until(lambda: [w for w in a.viewable_windows() if w.id != a.window.id], 10,
                        what="the print dialog")[0]
    assert desktop.window_title(dialog) != "Uvo"
    desktop.key("Escape")
    wait_until(lambda: not desktop.is_viewable(dialog), 10, what="the print dialog to close")
    assert a.alive()


def test_print_to_a_file_writes_the_page(launch, app_server, desktop, tmp_path):
    # The print dialog's one printer here is GTK's "Print to File", whose
    # default file is output.pdf in the working folder; the page is drawn by
    # the sandboxed web process and written by the UI process.
    a = start_keys(launch, app_server, cwd=tmp_path)
    desktop.key("Control_L", "p")
    dialog = wait_until(lambda: [w for w in a.viewable_windows() if w.id != a.window.id], 10,
                        what="the print dialog")[0]
    settle(1.0)
    x, y, width, height = desktop.geometry(dialog)
    desktop.click(x + int(0.13 * width), y + int(0.2 * height))  # the printer list's first row
    settle(0.5)
    desktop.key("Return")
    output = tmp_path / "output.pdf"
    wait_until(lambda: not desktop.is_viewable(dialog), 10, what="the print dialog to close")
    wait_until(lambda: output.exists() and b"%%EOF" in output.read_bytes()[-64:], 20, what="the printed file")
    assert output.read_bytes().startswith(b"%PDF") and b"/Type /Page" in output.read_bytes()


def test_zoom_keys_wheel_and_the_next_run(launch, app_server, desktop, home):
    a = start_keys(launch, app_server)
    width = app_server.find_reports(kind="keys")[0]["width"]
    desktop.key("Control_L", "plus")
    wait_until(lambda: app_server.find_reports(kind="resize", width=round(width / 1.1)) or
               app_server.find_reports(kind="resize", width=int(width / 1.1)), 5, what="zoom 110 %")
    # Ctrl+wheel up: 125 %.
    x, y, w, h = desktop.geometry(a.window)
    desktop.click(x + w // 2, y + h // 2, button=4, modifiers=("Control_L",))
    settle(1.0)
    saved = json.loads((home.config / harness.IDENTIFIER / ".preferences.json").read_text())
    assert saved["zoom"] == pytest.approx(1.25)

    # The next run opens at 125 %.
    desktop.key("Control_L", "q")
    assert a.wait_exit() == 0
    app_server.reset()
    start_keys(launch, app_server)
    assert app_server.find_reports(kind="keys")[0]["width"] in (int(width / 1.25), round(width / 1.25))

    desktop.key("Control_L", "0")
    wait_until(lambda: app_server.find_reports(kind="resize", width=width), 5, what="zoom 100 %")


def zoom_widths(server, width):
    """The page's widths after each zoom change, in order, from 100 %."""
    return [r["width"] for r in server.find_reports(kind="resize") if r["width"] != width]


def check_held_keys(app_server, hold):
    """A held F5 reloads once: its repeats do nothing. A held Ctrl+= steps
    the zoom once per press and repeat, up to the last level (300 %), which
    the repeats of a key held well past the auto-repeat delay reach."""
    width = app_server.find_reports(kind="keys")[0]["width"]
    hold("F5")
    wait_until(lambda: loads(app_server) >= 2, 10, what="the reloaded page")
    settle(2.0)
    assert loads(app_server) == 2
    hold("Control_L", "equal")
    wait_until(lambda: zoom_widths(app_server, width)[-1:] in ([int(width / 3)], [round(width / 3)]), 10,
               what="zoom 300 %")
    assert len(set(zoom_widths(app_server, width))) == 7, zoom_widths(app_server, width)
    assert loads(app_server) == 2


def test_a_held_key_acts_once_but_a_held_zoom_key_steps(launch, app_server, desktop):
    start_keys(launch, app_server)
    check_held_keys(app_server, desktop.key_held)


@pytest.mark.parametrize("how", ["keys", "buttons"])
def test_back_and_forward(launch, app_server, desktop, how):
    a = start_keys(launch, app_server)
    desktop.key("n")
    app_server.wait_report(kind="loaded", page="page2", timeout=10)
    x, y, w, h = desktop.geometry(a.window)
    if how == "keys":
        desktop.key("Alt_L", "Left")
    else:
        desktop.click(x + w // 2, y + h // 2, button=8)
    wait_until(lambda: loads(app_server) == 2, 10, what="back to the first page")
    if how == "keys":
        desktop.key("Alt_L", "Right")
    else:
        desktop.click(x + w // 2, y + h // 2, button=9)
    wait_until(lambda: len(app_server.find_reports(kind="loaded", page="page2")) == 2, 10,
               what="forward to the second page")


def test_ctrl_q_quits_like_the_tray_and_ctrl_w_hides(launch, app_server, desktop, home):
    a = start_keys(launch, app_server)
    desktop.key("Control_L", "w")
    wait_until(lambda: not desktop.is_viewable(a.window), 5, what="the window to hide")
    assert a.alive()
    assert launch().wait_exit() == 0
    a.wait_active()
    desktop.key("Control_L", "q")
    assert a.wait_exit() == 0
    # Like "Quitter Uvo": the geometry file is written on the way out.
    assert (home.config / harness.IDENTIFIER / ".window-state.json").exists()


def fullscreen(desktop, w):
    state = w.get_full_property(desktop.atom("_NET_WM_STATE"), 0)
    return state is not None and desktop.atom("_NET_WM_STATE_FULLSCREEN") in state.value


def test_f11_toggles_full_screen_and_escape_leaves_it(launch, app_server, desktop):
    a = start_keys(launch, app_server)
    screen = desktop.x().screen()
    desktop.key("F11")
    wait_until(lambda: fullscreen(desktop, a.window), 10, what="full screen")
    wait_until(lambda: desktop.geometry(a.window)[2:] == (screen.width_in_pixels, screen.height_in_pixels), 10,
               what="the window to fill the screen")
    desktop.key("F11")
    wait_until(lambda: not fullscreen(desktop, a.window), 10, what="the window back from full screen")
    # No page can keep F11; Escape, which the page left alone, leaves full screen.
    desktop.key("F11")
    wait_until(lambda: fullscreen(desktop, a.window), 10, what="full screen again")
    desktop.key("Escape")
    wait_until(lambda: not fullscreen(desktop, a.window), 10, what="Escape to leave full screen")
    assert app_server.find_reports(kind="keydown", key="Escape")
