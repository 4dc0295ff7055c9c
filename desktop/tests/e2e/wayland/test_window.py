"""The main window in a Wayland session: title, app id, content and minimum
sizes at output scale 1 and 2, what the compositor shows of it, closing hides
it, the tray's "Ouvrir Uvo" shows it again, and no toolkit criticals."""

import pytest

from harness import IDENTIFIER, settle, wait_until
from tray_host import tray  # noqa: F401  (fixture)
from wayland_input import session_input
from wayland_session import colour_box, criticals, find_messages, int_args, main_toplevels, shown_main

OPEN = "Ouvrir Uvo"


def shown(app):
    return wait_until(lambda: shown_main(app.stderr()), 20, what="the Uvo toplevel")


PAGE_BLUE = (0x2F, 0x6F, 0xD0)  # viewport.html's background


def painted(session, path):
    session.screenshot(path)
    box = colour_box(session.last_shot, PAGE_BLUE)
    return box and box[2:]


def compositor_window(session, app):
    return wait_until(lambda: next(iter(session.windows_of(app.pid)), None), 20,
                      what="KWin to list the Uvo window")


@pytest.mark.parametrize("scale", [1, 2])
def test_title_app_id_and_sizes(launch, app_server, other_server, desktop, session_factory, scale, shot_dir):
    session = desktop if scale == 1 else session_factory(scale=scale)
    app_server.root_page = "viewport.html"
    a = launch(on=session)
    # The page's viewport: the window's content in logical (CSS) pixels.
    page = app_server.wait_report(kind="viewport", timeout=30)
    wait_until(lambda: app_server.find_reports(kind="viewport", width=1200, height=820), 10,
               what="a 1200x820 viewport")
    assert page["ratio"] == scale

    t = shown(a)
    assert (t.title, t.app_id) == ("Uvo", IDENTIFIER)
    # The window geometry the client gives the compositor includes what GTK
    # draws itself around the page (a title bar where the compositor leaves
    # the decorations to the client); the minimum size counts it too.
    gx, gy, gw, gh = t.geometry
    chrome = gh - 820
    assert gw == 1200 and chrome >= 0, t
    assert t.min_size == (400, 560 + chrome), t
    # The compositor's own answer: the size it configured the window to.
    assert t.configures and t.configures[-1][:2] == (1200, 820 + chrome), t
    # Drawn at the output's scale: buffers of 1200 x 820 times the scale.
    assert [int_args(m)[0] for m in find_messages(a.stderr(), "wl_surface", "set_buffer_scale", outgoing=True)
            ][-1] == scale

    if session.compositor == "kwin":
        w = compositor_window(session, a)
        assert (w["title"], w["app_id"]) == ("Uvo", IDENTIFIER)
        # The client's surface, inside the frame KWin draws around it.
        assert w["buffer"][2:] == [1200, 820 + chrome], w
        assert w["min"] == [400, 560 + chrome], w
    # The compositor's own picture: the page's colour over exactly the
    # content area, in the output's pixels.
    folder = shot_dir or session.workdir
    shot = folder / f"{session.compositor}-scale{scale}.png"
    wait_until(lambda: painted(session, shot) == (1200 * scale, 820 * scale), 20, 0.5,
               what="the page to be painted at its size")
    assert a.alive()


def test_the_whole_window_fits_a_small_output_at_scale_2(launch, app_server, other_server, session_factory):
    # 2560x1440 at scale 2 is 1280x720 logical pixels: room for the 1200
    # the window asks for across, not for its 820 down. Mutter (in its
    # physical layout, GNOME's default) describes that output to clients
    # in device pixels, KWin in logical ones.
    session = session_factory(scale=2, size=(1280, 720))
    app_server.root_page = "viewport.html"
    a = launch(on=session)
    assert app_server.wait_report(kind="viewport", timeout=30)["ratio"] == 2
    t = shown(a)
    # The size the window chose before the compositor had a say: its page
    # cut to the work area less the frame's allowance (16 x 48), 1200 x 672,
    # and what GTK draws around it where the client draws its title bar.
    _, _, width, height = t.first_geometry
    assert width == 1200 and 672 <= height <= 720, t.first_geometry
    if session.compositor == "kwin":
        app_server.wait_report(kind="viewport", width=1200, height=672, timeout=10)
        fx, fy, fw, fh = compositor_window(session, a)["frame"]
        assert fw <= 1280 and fh <= 720, (fx, fy, fw, fh)
    else:
        # Mutter maximises a new window that nearly fills the work area
        # (its auto-maximise), to the whole output less GTK's title bar.
        app_server.wait_report(kind="viewport", width=1280, height=720 - (height - 672), timeout=10)
    assert a.alive()


def close(session, app):
    if session.compositor == "kwin":
        session.close_window(compositor_window(session, app)["id"])
    else:
        # Mutter's own binding for closing the focused window, from a real
        # keyboard (mutter's remote desktop).
        device = session_input(session)
        try:
            device.key("Alt_L", "F4")
        finally:
            device.close()


def test_close_hides_and_the_tray_shows_it_again(tray, viewport_app, app_server, desktop):  # noqa: F811
    a = viewport_app
    first = shown(a)
    item = tray.wait_item(a.pid)
    close(desktop, a)
    wait_until(lambda: shown_main(a.stderr()) is None, 10, what="the window to hide")
    app_server.wait_report(kind="visibility", state="hidden", timeout=10)
    settle(0.5)
    assert a.alive()
    assert app_server.find_reports(kind="pagehide") == []
    if desktop.compositor == "kwin":
        assert desktop.windows_of(a.pid) == []

    tray.click(item, OPEN)
    again = shown(a)
    assert again is not first and (again.title, again.app_id) == ("Uvo", IDENTIFIER)
    app_server.wait_report(kind="visibility", state="visible", timeout=10)
    if desktop.compositor == "kwin":
        wait_until(lambda: compositor_window(desktop, a)["active"], 10, what="the window to be active")
    # The same document, not a new load.
    assert len(app_server.find_reports(kind="viewport", why="load")) == 1
    assert len(main_toplevels(a.stderr())) == 2
    # Mutter's keyboard went with the remote-desktop session that pressed
    # Alt+F4: the seat has none left, and no toolkit complains.
    assert criticals(a.stderr()) == []


def test_no_toolkit_criticals_without_a_tray_host(viewport_app, desktop):
    """No tray host runs: the item waits for one, without the X11-only
    fallback icon, which only fails on Wayland."""
    a = viewport_app
    shown(a)
    settle(3.0)
    assert a.alive()
    assert criticals(a.stderr()) == []
