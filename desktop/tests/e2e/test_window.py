"""The main window: title, sizes, the start-at-login flag, closing."""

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
