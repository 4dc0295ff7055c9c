"""The table of new-window cases (new_window_cases.py) in a Wayland session:
real clicks (KWin's fake input, mutter's remote desktop) on the window,
which is the only one on the output and covers its middle; the secondary
windows are the client's toplevels other than the main one, from its
Wayland traffic. A client cannot place its windows there, so a row's place
is not checked."""

import pytest

from harness import settle, wait_until
from new_window_cases import CASES, IDS, Screen, Shown, run_case
from wayland_input import MIDDLE
from wayland_session import shown_main, toplevels

MAIN_CONTENT_HEIGHT = 820
MAIN_TITLE = "Uvo"  # a secondary window's title begins with its page's origin


class WaylandScreen(Screen):
    places_windows = False

    def __init__(self, device):
        self.device = device

    def ready(self, a):
        wait_until(lambda: shown_main(a.stderr()) and shown_main(a.stderr()).geometry, 20, what="the window")
        settle(0.5)

    def debug(self, a):
        return toplevels(a.stderr())

    def click_main(self, a):
        self.device.click(*MIDDLE)

    def secondary_windows(self, a):
        text = a.stderr()
        main = shown_main(text, MAIN_TITLE)
        # What the window's decorations add to its content, the same for
        # every window of the client.
        chrome = main.geometry[3] - MAIN_CONTENT_HEIGHT
        return [Shown(t.title, (t.geometry[2], t.geometry[3] - chrome) if t.geometry else None, None,
                      t.min_size[0] if t.min_size else 0)
                for t in toplevels(text) if t.alive and t.title != MAIN_TITLE]


@pytest.mark.parametrize("case", CASES, ids=IDS)
def test_new_window_case(case, launch, app_server, other_server, tls_server, home, real_input):
    run_case(case, launch, app_server, other_server, tls_server, home, WaylandScreen(real_input))
