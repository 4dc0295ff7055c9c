"""Alt+Space on Wayland, through the desktop portal's GlobalShortcuts.

KDE Plasma 5.27: the portal registers the shortcuts that CreateSession brings
in kglobalaccel, under a component named after the session's token, with
their preferred keys where free; BindShortcuts opens the desktop's shortcut
settings and answers with the keys kglobalaccel gave. The test presses a
real Alt+Space (KWin's fake input) and sees the portal's real Activated
signal toggle the window. Where kglobalaccel refuses the preferred
key (another component holds it, as KRunner does with Alt+Space on a default
Plasma desktop), Plasma 5.27's portal still answers with that key (it reports
its own copy of the shortcut, not kglobalaccel's), so a portal client cannot
tell: that case has no test here. GNOME 43's portal has no GlobalShortcuts."""

import re
import subprocess
import time

import pytest

from harness import settle, wait_until
from wayland_input import FakeInput
from wayland_session import shown_main

PREFIX = "[uvo] raccourci ⌥ Espace indisponible : "
ALT_SPACE = 0x08000000 | 0x20  # Qt::ALT | Qt::Key_Space
COMPONENT = "uvo_session"  # KDE names the component after the portal session's token


def diagnostics(app):
    return [line for line in app.stderr().splitlines() if line.startswith(PREFIX)]


def wait_diagnostic(app, timeout):
    return wait_until(lambda: diagnostics(app), timeout, what="the shortcut's diagnostic line")


@pytest.fixture
def kde(desktop, session_factory):
    """A KDE session of the test's own: kglobalaccel's state starts empty."""
    if desktop.compositor != "kwin":
        pytest.skip("GlobalShortcuts: KDE's portal only")
    return session_factory()


@pytest.fixture
def portal_signals(kde, tmp_path):
    """The Activated signals the portal emits on the session bus, as
    dbus-monitor prints them."""
    log = tmp_path / "portal-signals.log"
    proc = subprocess.Popen(
        ["dbus-monitor", "--session", "type='signal',interface='org.freedesktop.portal.GlobalShortcuts'"],
        env=kde.session_env, stdout=open(log, "w"), stderr=subprocess.STDOUT)
    time.sleep(0.3)
    yield lambda: [line for line in log.read_text().splitlines() if "member=Activated" in line]
    proc.terminate()
    proc.wait(5)


def test_gnome_has_no_portal_shortcut_and_says_so_at_once(desktop, launch, app_server, other_server):
    if desktop.compositor != "mutter":
        pytest.skip("GNOME's portal only")
    started = time.monotonic()
    a = launch()
    line = wait_diagnostic(a, 10)
    elapsed = time.monotonic() - started
    assert line == [PREFIX + "le portail du bureau n'offre pas les raccourcis globaux"]
    # Well before the 30 s the registration would wait for a portal's answer.
    assert elapsed < 10, elapsed
    settle(1.0)
    assert diagnostics(a) == line and a.alive()


def shortcut_keys(kde, component, action):
    ids = f"['{component}', '{action}', '{component}', '{action}']"
    out = kde.gdbus("call", "--dest", "org.kde.kglobalaccel", "--object-path", "/kglobalaccel",
                    "--method", "org.kde.KGlobalAccel.shortcut", ids, check=False)
    return [int(x) for x in re.findall(r"\d+", out)]


def active(kde, app):
    windows = kde.windows_of(app.pid)
    return bool(windows) and windows[0]["active"]


def test_kde_binds_alt_space_and_the_portals_activated_toggles(kde, launch, app_server, other_server,
                                                                 portal_signals):
    app_server.root_page = "viewport.html"
    a = launch(on=kde)
    app_server.wait_report(kind="viewport", timeout=30)
    shown = wait_until(lambda: shown_main(a.stderr()), 20, what="the window")
    wait_until(lambda: active(kde, a), 10, what="the window to be active")
    # The portal gave the session's shortcut Alt+Space in kglobalaccel, and
    # the application says nothing.
    wait_until(lambda: shortcut_keys(kde, COMPONENT, "toggle") == [ALT_SPACE], 10,
               what="kglobalaccel to hold Alt+Space for the portal's session")
    settle(1.0)
    assert diagnostics(a) == []

    # A real Alt+Space (KWin's fake input) reaches kglobalaccel and the
    # portal, whose Activated hides the window, shown and active...
    keyboard = FakeInput(kde.socket)
    keyboard.key("Alt_L", "space")
    wait_until(lambda: shown_main(a.stderr()) is None, 10, what="the window to hide")
    app_server.wait_report(kind="visibility", state="hidden", timeout=10)
    assert kde.windows_of(a.pid) == []
    assert len(portal_signals()) == 1
    # ...and the next one shows it again, active.
    keyboard.key("Alt_L", "space")
    again = wait_until(lambda: shown_main(a.stderr()), 10, what="the window to show")
    assert again is not shown
    wait_until(lambda: active(kde, a), 10, what="the shown window to be active")
    assert len(portal_signals()) == 2
    keyboard.close()
    assert a.alive()
