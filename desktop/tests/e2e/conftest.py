"""Fixtures of the end-to-end tests. See README.md in this folder.

Session-wide: one virtual desktop (Xvfb + openbox + session bus) and the two
fixture web servers. Per test: fresh HOME/XDG folders with the recording URL
handler, and a `launch` factory whose processes are all killed at teardown
(launching.py, which the Wayland conftest shares).
"""

from __future__ import annotations

import os
import shutil
import ssl
import subprocess
from pathlib import Path

import pytest

import harness
from harness import Desktop, FixtureServer, Home
from launching import Launcher, launch_env


@pytest.hookimpl(tryfirst=True, hookwrapper=True)
def pytest_runtest_makereport(item, call):
    # Keeps each phase's report on the item, so that fixtures can tell at
    # teardown whether the test failed (for the screenshot and the logs).
    outcome = yield
    rep = outcome.get_result()
    setattr(item, "rep_" + rep.when, rep)
    # The screen as the failure left it, before teardown kills the app.
    if rep.when == "call" and rep.failed:
        d = item.funcargs.get("desktop")
        if d is None:
            for value in item.funcargs.values():
                d = getattr(value, "desktop", None)
                if isinstance(d, Desktop):
                    break
            else:
                d = None
        if d is not None:
            folder = item.funcargs.get("tmp_path") or d.workdir
            try:
                shot = str(d.screenshot(Path(folder) / "screen.png"))
            except Exception as e:  # a desktop that takes none (mutter)
                shot = f"none: {e}"
            rep.sections.append(("screenshot", shot))


def _failed(request):
    rep = getattr(request.node, "rep_call", None)
    return rep is not None and rep.failed


@pytest.fixture(scope="session")
def uvo_bin():
    """Path of the `uvo-e2e` launcher (UVO_E2E_BIN, else build/{e2e,dev}/bin)."""
    path = harness.find_binary()
    if not path or not os.access(path, os.X_OK):
        pytest.fail(f"uvo-e2e not found (UVO_E2E_BIN={os.environ.get('UVO_E2E_BIN')!r})")
    return path


@pytest.fixture(scope="session")
def openbox_default_rc():
    """Openbox's own configuration, which binds Alt+Space to the window menu."""
    return harness.OPENBOX_DEFAULT_RC


@pytest.fixture(scope="session")
def desktop(tmp_path_factory):
    """The shared virtual desktop: Xvfb 3000x2000, openbox without its Alt+Space
    binding, a private session bus. `desktop.env` has DISPLAY and
    DBUS_SESSION_BUS_ADDRESS."""
    d = Desktop(tmp_path_factory.mktemp("desktop"))
    yield d
    d.stop()


@pytest.fixture
def desktop_factory(tmp_path):
    """Makes extra desktops, e.g. `desktop_factory(openbox_rc=openbox_default_rc)`
    or `desktop_factory(window_manager=False)`; stopped at teardown."""
    yield from harness.stopped_at_teardown(lambda n, **kwargs: Desktop(tmp_path / f"desktop-{n}", **kwargs))


@pytest.fixture(scope="session")
def _servers():
    for port in (harness.APP_PORT, harness.OTHER_PORT):
        if not harness.free_port_check(port):
            pytest.fail(f"127.0.0.1:{port} is taken; the fixture servers need it")
    app_server = FixtureServer("app", harness.APP_PORT)
    other_server = FixtureServer("other", harness.OTHER_PORT)
    yield app_server, other_server
    app_server.stop()
    other_server.stop()


@pytest.fixture
def app_server(_servers):
    """The fixture app at harness.APP_ORIGIN (the e2e launcher's app
    address), emptied of requests, reports, routes and commands."""
    _servers[0].reset()
    return _servers[0]


@pytest.fixture
def other_server(_servers):
    """A second origin, harness.OTHER_ORIGIN, serving the same site."""
    _servers[1].reset()
    return _servers[1]


@pytest.fixture
def home(tmp_path):
    """Fresh HOME and XDG_* folders with the recording handler installed."""
    h = Home(tmp_path / "user")
    yield h
    h.close()


@pytest.fixture(scope="session")
def client_env():
    """What the kind of display asks of a client's environment: GTK on X11."""
    return {"GDK_BACKEND": "x11"}


@pytest.fixture(scope="session")
def launcher_class():
    """The launcher of `launch` and `module_launch` (`launching.Launcher`)."""
    return Launcher


@pytest.fixture
def app_env(desktop, home, client_env):
    """The environment a launch gets: display, bus, HOME and XDG folders."""
    return launch_env(desktop, home, client_env)


@pytest.fixture
def launch(request, launcher_class, uvo_bin, app_env, desktop, tmp_path):
    """`launch(*args, env=None, on=None, cwd=None)` starts uvo-e2e and returns
    an App. Every process started here is killed at teardown; on failure every
    launched process's stderr is printed."""
    launcher = launcher_class(uvo_bin, app_env, desktop, tmp_path)
    yield launcher
    launcher.finish(_failed(request))


@pytest.fixture
def decoy(desktop):
    """`decoy()` maps a window of the test's own and waits until it is the
    active one, so that a later activation of Uvo can be seen; destroyed at
    teardown."""
    made = []

    def make():
        w = desktop.decoy_window()
        made.append(w)
        return w

    yield make
    for w in made:
        w.destroy()
    desktop.x().sync()


@pytest.fixture(scope="module")
def module_home(tmp_path_factory):
    """A Home shared by the tests of one module (with `module_launch`)."""
    h = Home(tmp_path_factory.mktemp("module-user"))
    yield h
    h.close()


@pytest.fixture(scope="module")
def module_launch(request, launcher_class, uvo_bin, desktop, module_home, client_env, tmp_path_factory):
    """`launch` for a process shared by the tests of one module."""
    launcher = launcher_class(uvo_bin, launch_env(desktop, module_home, client_env), desktop,
                              tmp_path_factory.mktemp("module-logs"))
    yield launcher
    launcher.finish(request.session.testsfailed > 0)


@pytest.fixture
def app(launch, app_server, other_server):
    """A first instance showing the app page, ready: its window is viewable
    and the page has sent its "app" report (kept on `app.page`)."""
    a = launch()
    a.main_window()
    a.page = app_server.wait_report(kind="app", timeout=30)
    return a


@pytest.fixture
def tls_server(tmp_path):
    """A server of its own at harness.TLS_PORT (uvo-e2e-tls's app address,
    another origin for uvo-e2e) with a self-signed certificate, which no
    client trusts."""
    if not shutil.which("openssl"):
        pytest.skip("openssl is needed for the self-signed certificate")
    key, cert = tmp_path / "key.pem", tmp_path / "cert.pem"
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                    "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
                    "-keyout", str(key), "-out", str(cert)], check=True, capture_output=True, timeout=60)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server = FixtureServer("tls", harness.TLS_PORT, tls=context)
    yield server
    server.stop()
