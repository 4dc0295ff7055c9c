"""Bringing the window forward on Wayland: a second launch hands over the
XDG_ACTIVATION_TOKEN its launcher got from the compositor, and the window
becomes active with it; without a token the window is shown and GTK asks
for a token of its own, which KWin refuses (it marks the window as demanding
attention) and mutter grants without activating the window."""

import os
import subprocess
import threading
from pathlib import Path

import pytest

from harness import settle, wait_until
from wayland_input import MutterInput
from wayland_session import focus_requests, shown_main

DECOY = Path(__file__).resolve().parent / "decoy.py"


class Decoy:
    def __init__(self, session, folder):
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "LANG": "C.UTF-8", "NO_AT_BRIDGE": "1",
               "HOME": str(folder), "XDG_RUNTIME_DIR": str(session.runtime), **session.env}
        self.lines = []
        self.proc = subprocess.Popen(["/usr/bin/python3", str(DECOY)], env=env, stdout=subprocess.PIPE,
                                     stderr=open(folder / "decoy.stderr", "wb"), text=True,
                                     start_new_session=True)
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            self.lines.append(line.strip())

    def token(self):
        line = wait_until(lambda: next((x for x in self.lines if x.startswith("token")), None), 15,
                          what="the decoy's activation token")
        return line.partition(" ")[2]

    def active(self):
        return self.lines and self.lines[-1].startswith(("active", "token"))

    def stop(self):
        self.proc.kill()
        self.proc.wait(5)


@pytest.fixture
def keyboard(desktop):
    """A keyboard on the session's seat: GTK 3 counts a window as active
    only once it has the keyboard focus, and headless mutter has no
    keyboard of its own (its remote-desktop session brings one)."""
    device = MutterInput(desktop) if desktop.compositor == "mutter" else None
    yield
    if device:
        device.close()


@pytest.fixture
def decoy(desktop, tmp_path, keyboard):
    made = []

    def make():
        d = Decoy(desktop, tmp_path)
        made.append(d)
        return d

    yield make
    for d in made:
        d.stop()


def focus_state(app_server):
    reports = app_server.find_reports(kind="window-focus")
    return reports[-1]["state"] if reports else None


def uvo_active(desktop, app, app_server):
    if desktop.compositor == "kwin":
        w = desktop.windows_of(app.pid)
        return bool(w) and w[0]["active"]
    return focus_state(app_server) == "focus"


def test_a_launch_with_a_token_hands_it_over_and_the_window_becomes_active(
        keyboard, viewport_app, app_server, launch, desktop, decoy):
    a = viewport_app
    wait_until(lambda: shown_main(a.stderr()), 20, what="the window")
    d = decoy()
    token = d.token()
    assert token, d.lines
    wait_until(lambda: not uvo_active(desktop, a, app_server), 10, what="the decoy to take the activation")

    second = launch(env={"XDG_ACTIVATION_TOKEN": token})
    assert second.wait_exit() == 0
    wait_until(lambda: any(t == token for _, t in focus_requests(a.stderr())), 10,
               what="the first instance to use the launch's token")
    wait_until(lambda: uvo_active(desktop, a, app_server), 10, what="the window to be active")
    wait_until(lambda: not d.active(), 10, what="the decoy to lose the activation")


def test_without_a_token_the_window_is_shown_and_the_compositor_decides(
        keyboard, viewport_app, app_server, launch, desktop, decoy):
    a = viewport_app
    wait_until(lambda: shown_main(a.stderr()), 20, what="the window")
    d = decoy()
    d.token()
    wait_until(lambda: not uvo_active(desktop, a, app_server), 10, what="the decoy to take the activation")
    before = len(focus_requests(a.stderr()))

    second = launch(env={"XDG_ACTIVATION_TOKEN": ""})
    assert second.wait_exit() == 0
    wait_until(lambda: len(focus_requests(a.stderr())) > before, 10, what="a request to come forward")
    # GTK asks the compositor for a token of its own and activates with it.
    assert [kind for kind, _ in focus_requests(a.stderr())[before:]] == ["activate"]
    assert shown_main(a.stderr()) is not None
    if desktop.compositor == "kwin":
        # KWin grants no token to a window that is not active, and marks
        # the window as demanding attention instead.
        assert focus_requests(a.stderr())[-1][1] == "not-granted-666"
        wait_until(lambda: desktop.windows_of(a.pid)[0]["attention"], 10, what="KWin's attention mark")
        assert not desktop.windows_of(a.pid)[0]["active"]
    else:
        # Mutter grants the token but does not activate with it: the decoy
        # keeps the focus (its attention mark is for GNOME Shell to show).
        settle(2.0)
        assert focus_state(app_server) == "blur"
        assert d.active()
