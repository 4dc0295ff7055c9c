"""window.open during a click opens a secondary window related to the page
(opener and postMessage work), with the main window's rule for schemes and
plain-http pages of other sites sent to the system opener, its title bar
naming its page's origin before the page's title, closed by window.close()
or its close button, never the main one; a _blank link keeps going to the
system opener (test_policy.py)."""

import pytest

import harness
from harness import settle, wait_until

APP_HOST = harness.APP_ORIGIN.split("://")[1]


def driver_app(launch, app_server):
    app_server.root_page = "driver.html"
    a = launch()
    a.window = a.wait_active()
    app_server.wait_report(kind="app", page="driver", timeout=30)
    return a


def open_popup(desktop, app_server, a, to, case="p1", **features):
    app_server.command(kind="popup", id=case, to=to, **features)
    app_server.wait_report(kind="armed", id=case)
    desktop.click_window(a.window)
    assert app_server.wait_report(kind="opened", id=case)["result"] == "window"
    return wait_until(lambda: [w for w in a.viewable_windows() if w.id != a.window.id], 10,
                      what="the secondary window")[0]


@pytest.mark.parametrize("how", ["window.close", "close button"])
def test_popup_is_related_and_closes(launch, app_server, desktop, home, how):
    a = driver_app(launch, app_server)
    popup = open_popup(desktop, app_server, a, "/popup.html")
    assert app_server.wait_report(kind="popup")["has_opener"] is True
    message = app_server.wait_report(kind="message", page="driver")
    assert message["data"] == "bonjour de la fenêtre"
    assert message["from"] == harness.APP_ORIGIN
    wait_until(lambda: desktop.window_title(popup) == f"{APP_HOST} (non sécurisé) — Fenêtre de connexion", 5,
               what="the popup's title")
    assert desktop.geometry(popup)[2:] == (500, 400)
    # The main window is still the one the application knows as main.
    assert desktop.window_title(a.window) == "Uvo"
    if how == "window.close":
        app_server.command(kind="tell-popup", id="t1", data="close")
    else:
        desktop.close_window(popup)
    wait_until(lambda: [w.id for w in a.viewable_windows()] == [a.window.id], 10, what="the popup to go")
    settle(0.5)
    assert a.alive()
    assert desktop.is_viewable(a.window)
    assert home.opened() == []


@pytest.mark.parametrize("features, size", [
    ("width=640,height=480,left=10,top=10", (640, 480)),
    ("width=50,height=30", (200, 150)),  # no smaller than the popups' minimum
    ("", (800, 640)),                    # no size asked: the popups' own
], ids=["asked", "too small", "none"])
def test_popup_opens_at_the_size_its_page_asked_for(launch, app_server, desktop, features, size):
    a = driver_app(launch, app_server)
    popup = open_popup(desktop, app_server, a, "/popup.html", features=features)
    app_server.wait_report(kind="popup")
    assert desktop.geometry(popup)[2:] == size
    assert desktop.geometry(a.window)[2:] == (1200, 820)


def test_popup_goes_where_its_page_asked_inside_the_screen(launch, app_server, desktop):
    a = driver_app(launch, app_server)
    x, y, width, height = desktop.geometry(a.window)
    # Centred on the main window, as sign-in pages place their popups.
    left, top = x + (width - 500) // 2, y + (height - 400) // 2
    popup = open_popup(desktop, app_server, a, "/popup.html", features=f"width=500,height=400,left={left},top={top}")
    app_server.wait_report(kind="popup")
    px, py, pw, ph = desktop.geometry(popup)
    # Asked for the frame's corner; the content sits inside the frame.
    assert (pw, ph) == (500, 400)
    assert 0 <= px - left <= 16 and 0 <= py - top <= 48, (px, py, left, top)
    # Asked for a place past the screen's corner (3000 × 2000): the whole
    # window stays on it.
    desktop.close_window(popup)
    wait_until(lambda: [w.id for w in a.viewable_windows()] == [a.window.id], 10, what="the first popup to go")
    popup = open_popup(desktop, app_server, a, "/popup.html", case="p2", features="width=500,height=400,left=2900,top=1950")
    px, py, pw, ph = wait_until(lambda: (lambda g: g if g[2:] == (500, 400) else None)(desktop.geometry(popup)), 5,
                                what="the popup's size")
    assert px + pw <= 3000 and py + ph <= 2000 and px >= 2000 and py >= 1000, (px, py, pw, ph)


def test_popup_follows_the_scheme_rule(launch, app_server, other_server, desktop, home):
    a = driver_app(launch, app_server)
    popup = open_popup(desktop, app_server, a, "/popup.html")
    app_server.wait_report(kind="popup")
    # A mail link goes to the system's handler, a file address nowhere; the
    # popup keeps its page both times.
    app_server.command(kind="tell-popup", id="t1", data={"go": "mailto:aide@uvo.test?subject=popup"})
    home.wait_opened("mailto:aide@uvo.test?subject=popup")
    app_server.command(kind="tell-popup", id="t2", data={"go": "file:///etc/hostname"})
    settle(1.5)
    assert app_server.find_reports(kind="pagehide", page="popup") == []
    # Another site over plain http goes to the system opener too.
    foreign = f"{harness.OTHER_ORIGIN}/page2.html?in=popup"
    app_server.command(kind="tell-popup", id="t3", data={"go": foreign})
    home.wait_opened(foreign)
    # The app's own pages stay.
    app_server.command(kind="tell-popup", id="t4", data={"go": f"{harness.APP_ORIGIN}/page2.html?in=popup"})
    page = app_server.wait_report(kind="loaded", page="page2", timeout=10)
    assert page["href"].endswith("?in=popup") and page["top"] is True
    assert desktop.is_viewable(popup)
    assert other_server.find_reports(page="page2") == []
    assert home.opened() == ["mailto:aide@uvo.test?subject=popup", foreign]


def test_the_title_bar_names_the_popups_origin_before_its_pages_title(launch, app_server, tls_server, desktop):
    a = driver_app(launch, app_server)
    # The app's own page over http: its host, marked as not secure.
    popup = open_popup(desktop, app_server, a, "/popup.html")
    app_server.wait_report(kind="popup")
    wait_until(lambda: desktop.window_title(popup) == f"{APP_HOST} (non sécurisé) — Fenêtre de connexion", 5,
               what="the popup's title")
    # A page that names another site, or the app, in its title comes after
    # its own origin all the same.
    app_server.command(kind="tell-popup", id="t1", data={"title": "uvo.app — Connexion sécurisée"})
    app_server.wait_report(kind="titled")
    wait_until(lambda: desktop.window_title(popup) == f"{APP_HOST} (non sécurisé) — uvo.app — Connexion sécurisée", 5,
               what="the misleading title after the origin")
    desktop.close_window(popup)
    wait_until(lambda: [w.id for w in a.viewable_windows()] == [a.window.id], 10, what="the popup to go")
    # Another site over https: its host, without the mark (its certificate
    # does not pass, so the window's own page says so under its address).
    tls_host = f"127.0.0.1:{harness.TLS_PORT}"
    popup = open_popup(desktop, app_server, a, f"https://{tls_host}/popup.html", case="p2")
    wait_until(lambda: desktop.window_title(popup) == f"{tls_host} — Connexion non sécurisée", 20,
               what="the https popup's title")
    assert tls_server.find_reports(kind="popup") == []


def test_a_plain_http_popup_of_another_site_goes_to_the_system_opener(launch, app_server, other_server, desktop, home):
    a = driver_app(launch, app_server)
    to = f"{harness.OTHER_ORIGIN}/popup.html"
    app_server.command(kind="popup", id="p1", to=to)
    app_server.wait_report(kind="armed", id="p1")
    desktop.click_window(a.window)
    assert app_server.wait_report(kind="opened", id="p1")["result"] == "null"
    home.wait_opened(to)
    settle(1.0)
    assert [w.id for w in a.viewable_windows()] == [a.window.id]
    assert other_server.find_reports(kind="popup") == []


def test_a_script_without_a_click_opens_no_window(launch, app_server, desktop, home):
    a = driver_app(launch, app_server)
    app_server.command(kind="open", id="o1", to="/popup.html")
    assert app_server.wait_report(kind="opened", id="o1")["result"] == "null"
    settle(1.0)
    assert [w.id for w in a.viewable_windows()] == [a.window.id]


@pytest.mark.parametrize("where", ["foreign", "own"])
def test_open_link_in_new_window_follows_the_blank_rule(launch, app_server, other_server, desktop, home, where):
    a = driver_app(launch, app_server)
    to = (f"{harness.OTHER_ORIGIN}/page2.html?menu=1" if where == "foreign"
          else f"{harness.APP_ORIGIN}/page2.html?menu=1")
    app_server.command(kind="link", id="m1", to=to)
    app_server.wait_report(kind="armed", id="m1")
    x, y, w, h = desktop.geometry(a.window)
    desktop.click(x + w // 2, y + h // 2, button=3)
    settle(1.0)
    # The link's menu: "Open Link", then "Open Link in New Window".
    desktop.key("Down")
    desktop.key("Down")
    desktop.key("Return")
    if where == "foreign":
        home.wait_opened(to)
        settle(1.0)
        assert other_server.find_reports(page="page2") == []
    else:
        page = app_server.wait_report(kind="loaded", page="page2", timeout=10)
        assert page["href"] == to and page["top"] is True
        assert home.opened() == []
    assert [w.id for w in a.viewable_windows()] == [a.window.id]
