"""The table of new-window cases (desktop/tests/new_window_cases.json, which
the Windows build's test reads too) run against the real launcher: each row
on a fresh driver page, with the placeholders this build fills in, and its
answer checked on the screen (a new window with its size, place and title),
in the main window's page, and at the system opener's recorder.

`run_case` takes a `Screen`: how a session clicks the main window and which
secondary windows it sees (test_new_windows.py for X11, the one in wayland/
for the Wayland sessions)."""

from __future__ import annotations

import json
from dataclasses import dataclass
from pathlib import Path

import pytest

import harness
from harness import settle, wait_until

TABLE = json.loads((Path(__file__).resolve().parents[1] / "new_window_cases.json").read_text())
CASES = TABLE["cases"]
IDS = [c["name"] for c in CASES]

# The content of the document the app's page makes for {app_blob}.
BLOB_DOCUMENT = "<!doctype html><title>Aperçu</title><p>Aperçu d'un reçu</p>"
NOT_SECURE = " (non sécurisé)"
SEPARATOR = " — "
# Where the content sits inside a frame whose corner was placed.
FRAME_ACROSS, FRAME_DOWN = 16, 48


def placeholders():
    """This build's values; None for a placeholder it has none of."""
    return {
        "{app}": harness.APP_ORIGIN,
        "{other_https}": f"https://127.0.0.1:{harness.TLS_PORT}",
        "{other_http}": harness.OTHER_ORIGIN,
        "{app_http}": None,  # the e2e app is itself plain http
    }


def fill(text):
    for name, value in placeholders().items():
        if name in text:
            if value is None:
                pytest.skip(f"this build has no {name}")
            text = text.replace(name, value)
    return text


def title_origin_part(origin):
    """What a secondary window's title begins with for a page of `origin`."""
    if origin == "about:blank":
        return origin
    scheme, host = origin.split("://")
    return host + (NOT_SECURE if scheme == "http" else "")


@dataclass
class Shown:
    """A secondary window as the session shows it."""
    title: str | None
    size: tuple[int, int] | None  # content, logical pixels
    place: tuple[int, int] | None  # the content's corner on the screen, where the session tells
    # The least width the toolkit lets the window have, where the session
    # tells: GTK's own under Wayland is a few pixels over the popups' least.
    least_width: int = 0


class Screen:
    """What a session does and sees; see test_new_windows.py."""
    places_windows = False

    def ready(self, a):
        """The driver's window is shown and takes clicks."""

    def click_main(self, a):
        raise NotImplementedError

    def secondary_windows(self, a) -> list[Shown]:
        raise NotImplementedError

    def debug(self, a):
        return ""


def start_driver(launch, app_server, screen):
    app_server.root_page = "driver.html"
    a = launch()
    app_server.wait_report(kind="app", page="driver", timeout=30)
    screen.ready(a)
    return a


def ask(app_server, screen, a, case, address):
    """Makes the row's request; returns the command's id."""
    cid = "c1"
    command = {"id": cid}
    if address == "{app_blob}":
        command.update(make="blob", to=BLOB_DOCUMENT)
    else:
        command["to"] = fill(address)
    request = case["request"]
    if request == "link":
        app_server.command(kind="link", target="_blank", **command)
        app_server.wait_report(kind="armed", id=cid)
        screen.click_main(a)
        app_server.wait_report(kind="clicked", id=cid)
    elif request == "click_open":
        app_server.command(kind="popup", features=case["features"], **command)
        app_server.wait_report(kind="armed", id=cid)
        screen.click_main(a)
    elif request == "script_open":
        app_server.command(kind="open", features=case["features"], **command)
    else:
        raise AssertionError(f"unknown request {request!r}")
    return cid


def run_case(case, launch, app_server, other_server, tls_server, home, screen):
    address = case["address"]
    if address != "{app_blob}":
        fill(address)  # skips a row this build has no address for
    a = start_driver(launch, app_server, screen)
    cid = ask(app_server, screen, a, case, address)
    expect = case["expect"]
    if case["request"] != "link":
        opened = app_server.wait_report(kind="opened", id=cid)["result"]
        assert opened == ("window" if expect == "window" else "null"), (case["name"], opened)

    if expect == "window":
        check_window(case, screen, a)
    else:
        wanted = fill(address) if address != "{app_blob}" else None
        if expect == "navigation":
            page = app_server.wait_report(kind="loaded", page="page2", timeout=10)
            assert page["href"] == wanted and page["top"] is True, page
        else:
            # The driver's page is still the one shown two seconds on.
            app_server.wait_report(kind="still", id=cid, timeout=10)
        if expect == "opener":
            home.wait_opened(wanted)
        settle(1.0)  # a late window or a second opening would show here
        assert screen.secondary_windows(a) == [], case["name"]
        assert home.opened() == ([wanted] if expect == "opener" else []), case["name"]
        if expect != "navigation":
            assert app_server.find_reports(kind="pagehide", page="driver") == []
    # Nothing the opener was handed was loaded by the app.
    assert other_server.find_reports(page="page2") == []
    assert a.alive()


def check_window(case, screen, a):
    origin = case["title_origin"]
    part = title_origin_part(fill(origin) if origin != "about:blank" else origin)

    def shown():
        found = [w for w in screen.secondary_windows(a)
                 if w.title and (w.title == part or w.title.startswith(part + SEPARATOR))
                 and w.size == (max(case["size"][0], w.least_width), case["size"][1])]
        return found[0] if len(found) == 1 else None

    try:
        w = wait_until(shown, 20, what=f"one secondary window titled {part!r} of {case['size']}")
    except AssertionError:
        raise AssertionError(f"{case['name']}: {screen.secondary_windows(a)} {screen.debug(a)}") from None
    assert len(screen.secondary_windows(a)) == 1
    if "place" in case and screen.places_windows:
        left, top = case["place"]
        x, y = w.place
        assert 0 <= x - left <= FRAME_ACROSS and 0 <= y - top <= FRAME_DOWN, (w.place, case["place"])
