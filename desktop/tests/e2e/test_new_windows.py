"""The table of new-window cases (new_window_cases.py) on the X11 desktop:
real clicks through XTEST, the secondary windows as the window manager
shows them."""

import pytest

from new_window_cases import CASES, IDS, Screen, Shown, run_case


class X11Screen(Screen):
    places_windows = True

    def __init__(self, desktop):
        self.desktop = desktop

    def ready(self, a):
        a.window = a.wait_active()

    def click_main(self, a):
        self.desktop.click_window(a.window)

    def secondary_windows(self, a):
        shown = []
        for w in a.viewable_windows():
            if w.id == a.window.id:
                continue
            x, y, width, height = self.desktop.geometry(w)
            shown.append(Shown(self.desktop.window_title(w), (width, height), (x, y)))
        return shown


@pytest.mark.parametrize("case", CASES, ids=IDS)
def test_new_window_case(case, launch, app_server, other_server, tls_server, home, desktop):
    run_case(case, launch, app_server, other_server, tls_server, home, X11Screen(desktop))
