"""Fixtures of the Wayland end-to-end tests (see ../README.md).

The parent folder's fixtures (servers, home, launch, the tray host) run here
unchanged; `desktop` is a `wayland_session.WaylandSession` instead of an X11
desktop, under the compositor CTest names in UVO_WAYLAND_COMPOSITOR (both,
one after the other, without it). Launches get WAYLAND_DEBUG=client (through
`client_env`), so that each App's stderr holds its Wayland traffic
(`wayland_session.Toplevels`), which the launcher leaves out of a failure's
output.
"""

from __future__ import annotations

import os
import re
import sys
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))

import harness  # noqa: E402
from launching import Launcher  # noqa: E402
from wayland_input import session_input  # noqa: E402
from wayland_session import COMPOSITORS, WaylandSession  # noqa: E402

_chosen = os.environ.get("UVO_WAYLAND_COMPOSITOR")
_COMPOSITORS = [_chosen] if _chosen else list(COMPOSITORS)


@pytest.fixture(scope="session", params=_COMPOSITORS)
def compositor(request):
    return request.param


@pytest.fixture(scope="session")
def desktop(tmp_path_factory, compositor):
    """The shared Wayland session at scale 1 (1600x1000)."""
    s = WaylandSession(tmp_path_factory.mktemp(f"wayland-{compositor}"), compositor)
    yield s
    s.stop()


@pytest.fixture
def session_factory(tmp_path, compositor):
    """`session_factory(scale=2)`: another session of the same compositor,
    stopped at teardown."""
    yield from harness.stopped_at_teardown(
        lambda n, **kwargs: WaylandSession(tmp_path / f"session-{n}", compositor, **kwargs))


@pytest.fixture(scope="session")
def client_env():
    """GTK finds Wayland in the session's variables; WAYLAND_DEBUG=client
    puts each process's Wayland traffic on its stderr."""
    return {"WAYLAND_DEBUG": "client"}


@pytest.fixture
def real_input(desktop):
    """The session's real input (wayland_input.session_input)."""
    device = session_input(desktop)
    yield device
    device.close()


@pytest.fixture
def viewport_app(launch, app_server, other_server):
    """A first instance showing site/viewport.html, loaded and reported."""
    app_server.root_page = "viewport.html"
    a = launch()
    a.page = app_server.wait_report(kind="viewport", timeout=30)
    return a


@pytest.fixture
def shot_dir():
    """Where the screenshots the tests take are kept: UVO_WAYLAND_SHOTS, or
    the test's own folder."""
    folder = os.environ.get("UVO_WAYLAND_SHOTS")
    if folder:
        Path(folder).mkdir(parents=True, exist_ok=True)
        return Path(folder)
    return None


def skip_unless(desktop, compositor, why):
    if desktop.compositor != compositor:
        pytest.skip(why)


harness  # the parent's module, imported for its settings


class _WaylandLauncher(Launcher):
    """The parent folder's launcher, printing each process's stderr without
    its Wayland traffic on failure."""

    def failure_output(self, a):
        lines = [line for line in a.stderr().splitlines() if not _TRAFFIC.match(line)]
        return (f"--- stderr of {a.pid} {a.args} (exit {a.proc.poll()}), Wayland traffic left out:\n"
                + "\n".join(lines[-200:]))


_TRAFFIC = re.compile(r"^\[\s*\d+\.\d+\]")


@pytest.fixture(scope="session")
def launcher_class():
    return _WaylandLauncher
