"""A held key in a Wayland session, pressed for real (KWin's fake input,
mutter's remote desktop) and repeated by GTK's own timer at the rate the
compositor gives: the X11 suite's check (test_keys.py)."""

from harness import settle, wait_until
from test_keys import check_held_keys
from wayland_input import MIDDLE
from wayland_session import shown_main


def test_a_held_key_acts_once_but_a_held_zoom_key_steps(launch, app_server, real_input):
    app_server.root_page = "keys.html"
    a = launch()
    app_server.wait_report(kind="keys", timeout=30)
    wait_until(lambda: shown_main(a.stderr()), 20, what="the window")
    settle(0.5)
    real_input.click(*MIDDLE)  # the keys go to the window
    # Each key of the chord held 1.5 s, well past the repeat delay.
    check_held_keys(app_server, lambda *keys: real_input.key(*keys, hold=1.5))
