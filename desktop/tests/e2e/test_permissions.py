"""Permissions and web notifications: the app's origin asks once per kind
with a bar above the page (Return refuses, Tab then Return allows), the
answer is kept for later runs, a foreign frame is refused without a question;
notifications reach the desktop's service with the application's name and
icon, a click brings the window forward and tells the page, and one the
desktop no longer shows is closed in the page."""

import itertools
import json

import pytest

import harness
from harness import settle, wait_until
from notification_host import notifications  # noqa: F401  (fixture)

_ids = itertools.count(1)
QUESTION_BAR = (0xF1, 0xE6, 0xD9)  # the theme's colour of a question bar


def start(launch, app_server, **params):
    app_server.root_page = "perms.html"
    app_server.params = params
    a = launch()
    a.window = a.wait_active()
    a.page = app_server.wait_report(kind="perms", timeout=30)
    return a


def ask(app_server, what, answer_keys, desktop, timeout=10, window=None, main=None):
    """Has the page ask for `what` (from a real click on `window` when given),
    presses the answer keys and returns what the page got."""
    case = f"p{next(_ids)}"
    app_server.command(kind="ask", id=case, what=what, gesture=window is not None)
    if window is not None:
        app_server.wait_report(kind="armed", id=case)
        desktop.click_window(window)
    if answer_keys:
        # The bar shows above the page and takes the keyboard focus.
        wait_until(lambda: desktop.colour_share(main, QUESTION_BAR) > 0.02, 10, 0.2, what="the question bar")
        settle(0.3)
        for keys in answer_keys:
            desktop.key(*keys)
    return app_server.wait_report(kind="answer", id=case, timeout=timeout)["result"]


def stored(home):
    return json.loads((home.data / harness.IDENTIFIER / "permissions.json").read_text())


def test_asked_once_then_remembered_across_runs(launch, app_server, desktop, home, notifications):
    a = start(launch, app_server)
    assert a.page["permission"] == "default"
    assert ask(app_server, "notifications", [("Tab",), ("Return",)], desktop, window=a.window, main=a.window) == "granted"
    assert stored(home) == {harness.APP_ORIGIN: {"notifications": True}}
    # Asked again in the same run: no question.
    assert ask(app_server, "notifications", [], desktop, timeout=5, window=a.window) == "granted"
    assert ask(app_server, "state", [], desktop, timeout=5) == "granted"

    desktop.key("Control_L", "q")
    assert a.wait_exit() == 0
    app_server.reset()
    a = start(launch, app_server)
    assert a.page["permission"] == "granted"
    assert ask(app_server, "notifications", [], desktop, timeout=5, window=a.window) == "granted"


def test_a_refusal_is_remembered_too(launch, app_server, desktop, home, notifications):
    a = start(launch, app_server)
    assert ask(app_server, "geolocation", [("Return",)], desktop, main=a.window) == "denied"
    assert stored(home) == {harness.APP_ORIGIN: {"geolocation": False}}
    assert ask(app_server, "geolocation", [], desktop, timeout=5) == "denied"


def test_escape_dismisses(launch, app_server, desktop, home, notifications):
    # Refused this once and kept nowhere, where Return's refusal is kept.
    # (WebKit itself asks no more for the same document once refused.)
    a = start(launch, app_server)
    assert ask(app_server, "geolocation", [("Escape",)], desktop, main=a.window) == "denied"
    wait_until(lambda: desktop.colour_share(a.window, QUESTION_BAR) < 0.02, 10, 0.2, what="the bar gone")
    assert not (home.data / harness.IDENTIFIER / "permissions.json").exists(), "a dismissal keeps no answer"


def test_a_foreign_frame_is_refused_without_a_question(launch, app_server, other_server, desktop, home, notifications):
    start(launch, app_server, frame=True)
    answers = other_server.wait_report(kind="frame-answers", timeout=15)
    assert answers["notifications"] == "denied"
    assert answers["geolocation"] == "denied"
    assert not (home.data / harness.IDENTIFIER / "permissions.json").exists()


def test_notification_reaches_the_desktop_and_its_click_comes_back(launch, app_server, desktop, home, notifications):
    a = start(launch, app_server)
    assert ask(app_server, "notifications", [("Tab",), ("Return",)], desktop, window=a.window, main=a.window) == "granted"
    app_server.command(kind="notify", id="n1", title="Bonjour", body="Nouveau message")
    shown = notifications.wait_shown(summary="Bonjour")
    assert shown["body"] == "Nouveau message"
    assert shown["app_name"] == "Uvo"
    assert shown["app_icon"] == harness.IDENTIFIER
    assert "default" in shown["actions"]

    # Hidden, then the click on the notification.
    desktop.key("Control_L", "w")
    wait_until(lambda: not desktop.is_viewable(a.window), 5, what="the window to hide")
    focus_before = len(app_server.find_reports(kind="focus"))
    notifications.invoke(shown["id"], "default")
    a.wait_active()
    app_server.wait_report(kind="notification-click", id="n1", timeout=10)
    wait_until(lambda: len(app_server.find_reports(kind="focus")) == focus_before + 1, 5, what="the focus event")


@pytest.mark.parametrize("reason", [1, 2], ids=["expired", "dismissed"])
def test_a_notification_gone_from_the_desktop_is_closed_in_the_page(launch, app_server, desktop, home, notifications, reason):
    a = start(launch, app_server)
    assert ask(app_server, "notifications", [("Tab",), ("Return",)], desktop, window=a.window, main=a.window) == "granted"
    app_server.command(kind="notify", id="n2", title="Rappel", body="Réunion à 10 h")
    shown = notifications.wait_shown(summary="Rappel")
    settle(0.5)
    assert not app_server.find_reports(kind="notification-close", id="n2")
    notifications.close(shown["id"], reason)
    app_server.wait_report(kind="notification-close", id="n2", timeout=10)
    assert not app_server.find_reports(kind="notification-click", id="n2")
    # Closed on the desktop already: nothing is withdrawn there.
    settle(0.5)
    assert shown["id"] not in notifications.closed
