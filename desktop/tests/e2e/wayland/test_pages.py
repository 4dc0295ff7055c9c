"""What the app's pages do through the desktop, in a Wayland session, with
real input (KWin's fake input, mutter's remote desktop): a popup opened from
a click, a download, a permission question answered from the keyboard, a
notification, and a hung page reloaded from its question. The window is the
only one on the output and covers its middle, where the clicks go."""

import json

import pytest

import harness
from harness import settle, wait_until
from notification_host import notifications  # noqa: F401  (fixture)
from wayland_input import MIDDLE
from wayland_session import main_toplevels, shown_main, toplevels



def start(launch, app_server, page, report, **params):
    app_server.root_page = page
    app_server.params = params
    a = launch()
    a.page = app_server.wait_report(timeout=30, **report)
    wait_until(lambda: shown_main(a.stderr()), 20, what="the window")
    settle(0.5)
    return a


@pytest.mark.parametrize("features, size", [
    ("width=640,height=480", (640, 480)),
    ("", (800, 640)),  # no size asked: the popups' own
], ids=["asked", "none"])
def test_a_click_opens_a_related_popup_at_its_size(launch, app_server, other_server, real_input, features, size):
    a = start(launch, app_server, "driver.html", {"kind": "app", "page": "driver"})
    app_server.command(kind="popup", id="p1", to="/popup.html", features=features)
    app_server.wait_report(kind="armed", id="p1")
    real_input.click(*MIDDLE)
    assert app_server.wait_report(kind="opened", id="p1")["result"] == "window"
    assert app_server.wait_report(kind="popup")["has_opener"] is True
    assert app_server.wait_report(kind="message", page="driver")["data"] == "bonjour de la fenêtre"

    def popup():
        found = [t for t in toplevels(a.stderr()) if t.alive and t.title == f"{harness.APP_ORIGIN.split('://')[1]} (non sécurisé) — Fenêtre de connexion"]
        return found[-1] if found else None
    p = wait_until(popup, 10, what="the popup's toplevel")
    chrome = p.geometry[3] - size[1]
    assert p.geometry[2] == size[0] and chrome >= 0, p
    wait_until(lambda: popup().configures and popup().configures[-1][:2] == (size[0], size[1] + chrome), 10,
               what="the compositor to configure the popup at its size")

    app_server.command(kind="tell-popup", id="t1", data="close")
    wait_until(lambda: popup() is None, 10, what="the popup to close")
    settle(0.5)
    assert a.alive() and shown_main(a.stderr()) is not None
    assert len(main_toplevels(a.stderr())) == 1


def test_a_download_from_a_click_lands_in_the_folder(launch, app_server, other_server, home, notifications,
                                                     real_input):
    folder = home.home / "Téléchargements"
    folder.mkdir()
    (home.config / "user-dirs.dirs").write_text('XDG_DOWNLOAD_DIR="$HOME/Téléchargements"\n')
    body = b"nom,montant\nA,1\n"
    app_server.routes["/export"] = ("text/csv", body, [("Content-Disposition", 'attachment; filename="export.csv"')])
    a = start(launch, app_server, "downloads.html", {"kind": "downloads"}, href="/export")
    real_input.click(*MIDDLE)
    app_server.wait_report(kind="clicked", timeout=10)
    # The name is taken as the download starts; the notification says it is done.
    shown = notifications.wait_shown(summary="Téléchargement terminé : export.csv")
    assert (folder / "export.csv").read_bytes() == body
    assert shown["app_name"] == "Uvo"
    assert app_server.find_reports(kind="pagehide") == []
    assert a.alive()


@pytest.mark.parametrize("keys, answer", [
    ([("Return",)], "denied"),
    ([("Tab",), ("Return",)], "granted"),
], ids=["refused", "allowed"])
def test_a_permission_question_answered_from_the_keyboard(launch, app_server, other_server, home, notifications,
                                                         real_input, keys, answer):
    a = start(launch, app_server, "perms.html", {"kind": "perms"})
    app_server.command(kind="ask", id="q1", what="notifications", gesture=True)
    app_server.wait_report(kind="armed", id="q1")
    real_input.click(*MIDDLE)
    settle(1.5)  # the bar shows above the page and takes the keyboard focus
    for chord in keys:
        real_input.key(*chord)
        settle(0.2)
    assert app_server.wait_report(kind="answer", id="q1", timeout=10)["result"] == answer
    stored = json.loads((home.data / harness.IDENTIFIER / "permissions.json").read_text())
    assert stored == {harness.APP_ORIGIN: {"notifications": answer == "granted"}}
    if answer == "granted":
        app_server.command(kind="notify", id="n1", title="Bonjour")
        notifications.wait_shown(summary="Bonjour")
    assert a.alive()


def test_a_hung_page_is_reloaded_from_its_question(launch, app_server, real_input):
    a = start(launch, app_server, "driver.html", {"kind": "app", "page": "driver"})
    # The page's script loops for good; input it does not answer makes the
    # process unresponsive for WebKit (after 3 s), and the bar asks and takes
    # the focus (the keys that come after it do nothing there).
    app_server.command(kind="hang", id="h1")
    app_server.wait_report(kind="hanging", id="h1")
    real_input.click(*MIDDLE)
    for _ in range(7):
        real_input.key("n")
        settle(1.0)
    # Tab, then Return: "Recharger"; the hung process is ended and the page
    # comes back in a new one.
    real_input.key("Tab")
    settle(0.2)
    real_input.key("Return")
    wait_until(lambda: len(app_server.find_reports(kind="app", page="driver")) == 2, 30, what="the page loaded again")
    assert a.alive()
