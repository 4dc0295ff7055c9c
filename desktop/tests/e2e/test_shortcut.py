"""The global shortcut Alt+Space, pressed through XTEST on the virtual desktop."""

import time

import pytest
from Xlib import X, XK
from Xlib import display as xdisplay
from Xlib import error as xerror
from Xlib.ext import xtest

from harness import settle, wait_until
from tray_host import focus_events

REFUSAL = "[uvo] raccourci ⌥ Espace indisponible : "


def alt_space(desktop):
    # The pointer away from every window: GTK then knows the focus only from
    # focus events, which the grab itself disturbs.
    d = desktop.x()
    xtest.fake_input(d, X.MotionNotify, x=2990, y=1990)
    d.sync()
    desktop.key("Alt_L", "space")


def wait_hidden(desktop, w):
    wait_until(lambda: not desktop.is_viewable(w), 5, what="the window to hide")
    # The next press must wait for the window manager: a press sent while the
    # focus is None is dropped by the server before any grab sees it.
    wait_until(lambda: desktop.focus_left(w), 5, what="the window manager to move the focus off the hidden window")


def test_alt_space_toggles_and_tells_the_page_on_show(alt_space_free, app, app_server, desktop, decoy):
    w = app.wait_active()

    # In front with the focus: hidden, the page not told.
    alt_space(desktop)
    wait_hidden(desktop, w)
    settle(0.5)
    assert focus_events(app_server) == 0

    # Hidden: shown, focused, the page told once.
    alt_space(desktop)
    assert app.wait_active().id == w.id
    app_server.wait_report(kind="focus", count=1)

    # Visible behind another window: brought forward, told again.
    decoy()
    alt_space(desktop)
    app.wait_active()
    app_server.wait_report(kind="focus", count=2)

    # Minimised: restored and focused.
    desktop.xdotool("windowminimize", "--sync", w.id)
    wait_hidden(desktop, w)
    alt_space(desktop)
    app.wait_active()
    app_server.wait_report(kind="focus", count=3)
    settle(1.0)
    assert focus_events(app_server) == 3
    assert app.alive()


def test_holding_the_keys_toggles_once(alt_space_free, app, app_server, desktop):
    w = app.wait_active()
    desktop.close_window(w)
    wait_hidden(desktop, w)

    d = desktop.x()
    alt = d.keysym_to_keycode(XK.string_to_keysym("Alt_L"))
    space = d.keysym_to_keycode(XK.string_to_keysym("space"))
    xtest.fake_input(d, X.KeyPress, alt)
    xtest.fake_input(d, X.KeyPress, space)
    d.sync()
    # Held: the repeats a keyboard sends, then a while longer.
    for _ in range(10):
        time.sleep(0.05)
        xtest.fake_input(d, X.KeyPress, space)
        d.sync()
    time.sleep(1.0)
    xtest.fake_input(d, X.KeyRelease, space)
    xtest.fake_input(d, X.KeyRelease, alt)
    d.sync()

    app.wait_active()
    settle(1.0)
    assert desktop.is_viewable(w), "a second toggle hid the window again"
    assert focus_events(app_server) == 1


def try_grab_alt_space(display):
    """Grabs Alt+Space on the root window for every lock combination, as
    another program holding the shortcut does; False (and nothing held) when
    some client holds it already."""
    root = display.screen().root
    code = display.keysym_to_keycode(XK.string_to_keysym("space"))
    combos = [X.Mod1Mask | locks for locks in (0, X.LockMask, X.Mod2Mask, X.LockMask | X.Mod2Mask)]
    catch = xerror.CatchError(xerror.BadAccess)
    for modifiers in combos:
        root.grab_key(code, modifiers, False, X.GrabModeAsync, X.GrabModeAsync, onerror=catch)
    display.sync()
    if catch.get_error() is None:
        return True
    for modifiers in combos:
        root.ungrab_key(code, modifiers)
    display.sync()
    return False


def grab_alt_space(display):
    # A client of the previous test may still hold it until the server has
    # seen that client go.
    wait_until(lambda: try_grab_alt_space(display), 10, what="Alt+Space to be free for the test's grab")


@pytest.fixture
def alt_space_free(desktop):
    """Waits until no client holds Alt+Space (the previous test's app ends
    asynchronously for the server); ask for it before `app` or `launch`."""
    probe = xdisplay.Display(desktop.display_name)
    try:
        grab_alt_space(probe)
    finally:
        probe.close()


def connected(display):
    """True while the server keeps the connection: a round trip answers."""
    try:
        display.get_input_focus()
        return True
    except xerror.ConnectionClosedError:
        return False


def close_quietly(display):
    try:
        display.close()
    except xerror.ConnectionClosedError:
        pass


def launch_while_another_client_holds_it(launch, app_server, desktop):
    """Grabs Alt+Space from a client of the test's own, then starts the app;
    returns (other, app, window) once the app's page has loaded, the grab still
    held. The server has been seen to cut the grabbing client's connection
    in the middle of this (cause not established; the client had sent nothing
    since its grab). A cut connection takes its grab with it, which voids the
    scenario, so it is started again with a fresh client, three times at most."""
    for _ in range(3):
        other = xdisplay.Display(desktop.display_name)
        grab_alt_space(other)
        pages = len(app_server.find_reports(kind="app"))
        a = launch()
        w = a.main_window()
        wait_until(lambda: len(app_server.find_reports(kind="app")) > pages, 30, what="the app's page")
        # The app claims the shortcut before its page can load: a connection
        # alive now held its grab all along.
        if connected(other):
            return other, a, w
        a.kill()
        close_quietly(other)
    pytest.fail("the X server cut the grabbing client's connection three times")


def test_refused_when_another_client_holds_it(launch, app_server, desktop, decoy):
    other, a, w = launch_while_another_client_holds_it(launch, app_server, desktop)
    try:
        wait_until(lambda: REFUSAL in a.stderr(), 10, what="the refusal line")
        lines = [line for line in a.stderr().splitlines() if line.startswith(REFUSAL)]
        assert len(lines) == 1, a.stderr()
        assert "déjà réservée par un autre programme" in lines[0]

        # The app runs on; the combination reaches the other client, not the app.
        decoy()
        alt_space(desktop)
        settle(1.0)
        assert a.alive()
        assert desktop.is_viewable(w)
        assert desktop.active_window() != w.id
        assert focus_events(app_server) == 0
        def other_got_the_press():
            while other.pending_events() > 0:
                if other.next_event().type == X.KeyPress:
                    return True
            return False
        wait_until(other_got_the_press, 5, what="the other client to receive the press")
    finally:
        close_quietly(other)


def test_refused_under_a_window_manager_that_binds_it(launch, app_server, desktop_factory, openbox_default_rc):
    own = desktop_factory(openbox_rc=openbox_default_rc)
    a = launch(on=own)
    a.main_window()
    app_server.wait_report(kind="app", timeout=30)
    wait_until(lambda: REFUSAL in a.stderr(), 10, what="the refusal line")
    settle(0.5)
    assert a.alive()


def test_works_whatever_the_lock_keys(alt_space_free, app, app_server, desktop):
    w = app.wait_active()
    for n, locks in enumerate((["Caps_Lock"], ["Num_Lock"], ["Caps_Lock", "Num_Lock"])):
        for lock in locks:
            desktop.key(lock)
        alt_space(desktop)
        try:
            wait_hidden(desktop, w)
        except AssertionError as e:
            raise AssertionError(f"{locks}: {e}; focus events {focus_events(app_server)} (expected {n}); "
                                 f"active {desktop.active_window():#x}, window {w.id:#x}")
        alt_space(desktop)
        try:
            app.wait_active()
        except AssertionError as e:
            raise AssertionError(f"{locks}: {e}; focus events {focus_events(app_server)} (expected {n + 1})")
        for lock in locks:
            desktop.key(lock)
    app_server.wait_report(kind="focus", count=3)
