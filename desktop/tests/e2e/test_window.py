"""The main window: title, sizes, the start-at-login flag, closing, what it
draws with."""

import glob
import os
from pathlib import Path

import pytest

from harness import settle, wait_until


def content_size(desktop, w):
    _, _, width, height = desktop.geometry(w)
    return width, height


def resize_and_settle(desktop, w, width, height):
    desktop.request_resize(w, width, height)
    # The window manager applies the request, clamped to the size hints.
    settle(0.7)
    return content_size(desktop, w)


@pytest.mark.parametrize("scale", [1, 2])
def test_title_initial_and_minimum_size(launch, app_server, desktop, scale):
    a = launch(env={"GDK_SCALE": str(scale)})
    w = a.main_window()
    app_server.wait_report(kind="app", timeout=30)
    assert desktop.window_title(w) == "Uvo"
    wait_until(lambda: content_size(desktop, w) == (1200 * scale, 820 * scale), 5,
               what=f"the content area to be {1200 * scale}x{820 * scale}")

    # A larger-than-minimum request is honoured, so the path works...
    assert resize_and_settle(desktop, w, 700 * scale, 900 * scale) == (700 * scale, 900 * scale)
    # ...and a smaller one stops at the minimum, in physical pixels.
    assert resize_and_settle(desktop, w, 100, 100) == (400 * scale, 560 * scale)
    desktop.xdotool("windowsize", w.id, 50, 50)
    settle(0.7)
    assert content_size(desktop, w) == (400 * scale, 560 * scale)
    assert a.alive()


def test_start_at_login_stays_hidden_until_a_second_launch(launch, app_server, desktop):
    a = launch("--au-demarrage")
    # The page loads in the hidden window.
    app_server.wait_report(kind="app", timeout=30)
    settle(1.0)
    assert a.alive()
    # The window exists, unmapped.
    a.main_window(timeout=5, viewable=False)
    assert a.viewable_windows() == []

    second = launch()
    assert second.wait_exit() == 0
    w = a.wait_active()
    assert desktop.is_viewable(w)
    assert content_size(desktop, w) == (1200, 820)


@pytest.mark.parametrize("how", ["net_close_window", "alt_f4"])
def test_close_hides_and_keeps_the_page(app, app_server, desktop, launch, how):
    w = app.wait_active()
    if how == "net_close_window":
        desktop.close_window(w)
    else:
        desktop.key("Alt_L", "F4")
    wait_until(lambda: not desktop.is_viewable(w), 5, what="the window to hide")
    settle(1.0)
    assert app.alive()
    assert app_server.find_reports(kind="pagehide") == []

    # Brought back, it shows the same document, not a fresh load.
    assert launch().wait_exit() == 0
    assert app.wait_active().id == w.id
    settle(0.5)
    assert len(app_server.find_reports(kind="app")) == 1
    assert app_server.find_reports(kind="pagehide") == []


def test_the_whole_window_fits_a_small_screen_at_scale_2(launch, app_server, desktop_factory):
    # 1920x1080 at scale 2 is 960x540 logical pixels: less than the
    # 1200x820 the window asks for, and less than its 560 minimum height.
    small = desktop_factory(screen="1920x1080x24")
    a = launch(env={"GDK_SCALE": "2"}, on=small)
    w = a.main_window()
    app_server.wait_report(kind="app", timeout=30)
    settle(1.0)
    frame = small.lineage(w)[-1]
    fx, fy, fw, fh = small.geometry(small.x().create_resource_object("window", frame))
    assert fx >= 0 and fy >= 0, (fx, fy)
    assert fx + fw <= 1920 and fy + fh <= 1080, (fx, fy, fw, fh)
    width, height = content_size(small, w)
    assert width >= 1600 and height >= 800, (width, height)
    # The smallest size allowed fits too.
    small.xdotool("windowsize", w.id, 50, 50)
    settle(0.7)
    fx, fy, fw, fh = small.geometry(small.x().create_resource_object("window", frame))
    assert fy + fh <= 1080
    assert content_size(small, w)[0] == 800


def has_gpu_device():
    return bool(glob.glob("/dev/dri/renderD*") or os.path.exists("/dev/nvidiactl") or os.path.exists("/dev/dxg"))


@pytest.mark.skipif(has_gpu_device(), reason="a GPU device exists: the renderer is probed through EGL")
def test_without_a_gpu_the_window_process_loads_no_gl_driver(app, app_server):
    app.wait_active()
    app_server.wait_report(kind="app", timeout=30)
    settle(1.0)  # loaded, shown and drawn by then
    mapped = {line.split()[-1] for line in Path(f"/proc/{app.pid}/maps").read_text().splitlines()
              if line.count(" ") >= 5 and "/" in line}
    drivers = sorted(m for m in mapped if "LLVM" in m or m.endswith("_dri.so") or "libgallium" in m
                     or "libEGL_mesa" in m or "libGLX_mesa" in m)
    assert drivers == []
    assert app.alive()


def hide(desktop, w):
    desktop.close_window(w)
    wait_until(lambda: not desktop.is_viewable(w), 5, what="the window to hide")


def hidden_for_a_while(launch, app_server, a):
    """The page's counts over 20 s hidden, reported when a second launch
    shows the window again: long enough for the engine's hold on a hidden
    page's timers to grow past its first step of one run a second."""
    settle(20.0)
    assert launch().wait_exit() == 0
    a.wait_active()
    return app_server.wait_report(kind="visibility", state="visible", timeout=10)


def assert_feed_kept_and_clock_slowed(hidden):
    # The messages kept coming at the server's pace (four a second) ...
    assert hidden["messages"] >= 0.8 * 4 * hidden["seconds"], hidden
    # ... while the clock, ten runs a second when shown, ran less than once a
    # second: the engine's first hold on a hidden page's timers, which then
    # grows for as long as the page stays hidden.
    assert hidden["ticks"] < hidden["seconds"], hidden


def test_a_hidden_page_keeps_its_feed_and_slows_its_clock(launch, app_server, desktop):
    app_server.root_page = "feed.html"
    a = launch()
    w = a.wait_active()
    app_server.wait_report(kind="feed-open", timeout=30)

    hide(desktop, w)
    app_server.wait_report(kind="visibility", state="hidden", timeout=10)
    hidden = hidden_for_a_while(launch, app_server, a)
    assert_feed_kept_and_clock_slowed(hidden)
    # All on the same connection.
    assert len(app_server.find_reports(kind="feed-open")) == 1
    assert a.alive()


@pytest.mark.parametrize("hidden_at_the_kill", [False, True], ids=["shown", "hidden"])
def test_a_page_in_a_web_process_started_again_slows_its_clock_when_hidden(launch, app_server, desktop, hidden_at_the_kill):
    # The page loaded again after its web process died, in the one that
    # replaces it: hidden afterwards, or hidden all along.
    app_server.root_page = "feed.html"
    a = launch()
    w = a.wait_active()
    app_server.wait_report(kind="feed-open", timeout=30)
    if hidden_at_the_kill:
        hide(desktop, w)
    a.kill_web_process()
    wait_until(lambda: len(app_server.find_reports(kind="feed-open")) == 2, 20, what="the page loaded again")
    if not hidden_at_the_kill:
        hide(desktop, w)
        app_server.wait_report(kind="visibility", state="hidden", timeout=10)
    assert_feed_kept_and_clock_slowed(hidden_for_a_while(launch, app_server, a))
    assert a.alive()
