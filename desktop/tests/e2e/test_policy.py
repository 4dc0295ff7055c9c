"""The navigation policy and new-window requests, driven from a page.

One app process showing site/driver.html serves the refused rows (the page
stays, so it can take the next command); the rows that replace the page get
a fresh process each. A link is followed by a real click (XTEST), a script
navigation sets location.href. Every case has its own address, so the
recorder's file tells cases apart.
"""

import itertools
import urllib.parse

import pytest

import harness
from harness import settle

_ids = itertools.count(1)


def new_id():
    return f"c{next(_ids)}"


class Driver:
    """The shared app showing the driver page; started again when a case
    replaced the page (a failure of that case), so that later cases still run."""

    def __init__(self, launch, server):
        self.launch = launch
        self.server = server
        self.app = None
        self.replaced = True

    def get(self):
        if self.replaced:
            if self.app is not None:
                self.app.kill()
            self.server.reset()
            self.server.root_page = "driver.html"
            self.app = self.launch(tag="driver")
            self.app.window = self.app.wait_active()
            self.server.wait_report(kind="app", page="driver", timeout=30)
            self.replaced = False
        return self.app

    def stop(self):
        if self.app is not None:
            self.app.kill()
        self.app = None
        self.replaced = True


@pytest.fixture(scope="module")
def _driver(module_launch, _servers):
    return Driver(module_launch, _servers[0])


@pytest.fixture
def driver(_driver, app_server):
    a = _driver.get()
    app_server.reset()
    a.holder = _driver
    return a


def carry_out(desktop, server, driver_app, how, url, target=None, modifiers=(), **extra):
    """Has the driver page follow `url` and waits for its "still" report,
    which only comes when the page was not replaced. Returns the case id.
    `extra` goes with the command (make="blob": the page follows a blob:
    address of a document it made of `url`)."""
    case = driver_app.case
    if how == "link":
        server.command(kind="link", id=case, to=url, target=target, **extra)
        server.wait_report(kind="armed", id=case)
        desktop.click_window(driver_app.window, modifiers=modifiers)
        server.wait_report(kind="clicked", id=case, timeout=5)
    else:
        server.command(kind=how, id=case, to=url, target=target, **extra)
    try:
        still = server.wait_report(kind="still", id=case, timeout=15)
        assert still["href"] == f"{harness.APP_ORIGIN}/"
    finally:
        if server.find_reports(kind="pagehide"):
            driver_app.holder.replaced = True
    assert server.find_reports(kind="pagehide") == []
    return case


def foreign_connections(app_server, other_server):
    """(TCP connections to the other origin's server, TLS handshakes at the
    plain app server): the foreign hosts of the tables. The app's own host
    over https lands on the app's port, where only a TLS handshake tells it
    from the page's own connections."""
    return other_server.connections, app_server.tls_hellos


def opened_once(home, url):
    home.wait_opened(url)
    settle(1.0)  # a second, late opening would show here
    assert home.opened().count(url) == 1, home.opened()
    assert home.inherited_switches() == []


def opened_nothing_for(home, case):
    settle(1.0)
    assert [u for u in home.opened() if case in u] == []


# Foreign addresses: to the system opener, exactly once, the page stays.
FOREIGN = [
    ("other port", harness.OTHER_ORIGIN + "/page2.html?case={id}"),
    ("other host", f"http://localhost:{harness.APP_PORT}" + "/page2.html?case={id}"),
    ("other scheme", f"https://127.0.0.1:{harness.APP_PORT}" + "/page2.html?case={id}"),
    ("https", f"https://127.0.0.1:{harness.OTHER_PORT}" + "/page2.html?case={id}#fragment"),
    ("mailto", "mailto:someone@example.test?subject={id}"),
    ("tel", "tel:+3312345{id}"),
]


@pytest.mark.parametrize("how", ["link", "script"])
@pytest.mark.parametrize("name, template", FOREIGN, ids=[n for n, _ in FOREIGN])
def test_foreign_address_goes_to_the_opener(driver, desktop, app_server, other_server,
                                            module_home, how, name, template):
    driver.case = new_id()
    url = template.format(id=driver.case)
    carry_out(desktop, app_server, driver, how, url)
    opened_once(module_home, url)
    # Nothing reached a foreign server before the cancel: no request, and no
    # connection either (WebKit's own preconnect on a link press included).
    foreign = [r for r in other_server.requests + app_server.requests_to(host=f"localhost:{harness.APP_PORT}")
               if driver.case in r.query]
    print(f"{how} {name}: foreign requests {foreign}, connections {foreign_connections(app_server, other_server)}")
    assert foreign == []
    assert foreign_connections(app_server, other_server) == (0, 0)


def test_redirect_to_a_foreign_address(driver, desktop, app_server, other_server, module_home):
    # A same-origin address that redirects elsewhere: the top-level load is
    # refused where the response comes in, and the final address is opened.
    for how in ("link", "script"):
        driver.case = new_id()
        target = f"{harness.OTHER_ORIGIN}/page2.html?case={driver.case}"
        carry_out(desktop, app_server, driver, how, "/redirect?to=" + urllib.parse.quote(target, safe=""))
        opened_once(module_home, target)
        assert other_server.find_reports(page="page2") == []
        assert other_server.connections == 0


# Addresses that are refused and open nothing.
REFUSED = [
    ("about with fragment", "about:blank#{id}"),
    ("about with query", "about:blank?{id}"),
    ("other about", "about:{id}"),
    ("data", "data:text/html,<p>{id}</p>"),
    ("javascript", "javascript:void('{id}')"),
    ("own scheme", "uvo://auth?code=abcdefgh{id}"),
]


@pytest.mark.parametrize("how", ["link", "script"])
@pytest.mark.parametrize("name, template", REFUSED, ids=[n for n, _ in REFUSED])
def test_refused_address_opens_nothing(driver, desktop, app_server, module_home, how, name, template):
    driver.case = new_id()
    carry_out(desktop, app_server, driver, how, template.format(id=driver.case))
    opened_nothing_for(module_home, driver.case)
    # A link of the own scheme inside the page is no deep link.
    assert app_server.requests_to("/connexion-bureau") == []


@pytest.mark.parametrize("how", ["link", "script"])
def test_blob_of_the_app_is_refused(driver, desktop, app_server, module_home, how):
    # A document the app's page made, at a blob: address of the app's origin,
    # would replace the app's page: refused like any other local address.
    driver.case = new_id()
    document = (f'<!doctype html><p>{driver.case}</p><script>fetch("{harness.APP_ORIGIN}/report", '
                f'{{ method: "POST", body: JSON.stringify({{ kind: "blob", id: "{driver.case}" }}) }});</script>')
    carry_out(desktop, app_server, driver, how, document, make="blob")
    if how == "link":
        assert app_server.find_reports(kind="clicked", id=driver.case)[0]["to"].startswith(f"blob:{harness.APP_ORIGIN}/")
    settle(1.0)
    assert app_server.find_reports(kind="blob") == []
    assert [u for u in module_home.opened() if u.startswith("blob:")] == []


# New-window requests: never a window; web, mail and phone addresses opened.
NEW_WINDOW = [
    # name, driver command, address, target, modifiers, opened
    ("target _blank, foreign", "link", harness.OTHER_ORIGIN + "/page2.html?case={id}", "_blank", (), True),
    ("target _blank, mailto", "link", "mailto:someone@example.test?subject={id}", "_blank", (), True),
    ("target _blank, data", "link", "data:text/html,<p>{id}</p>", "_blank", (), False),
    ("ctrl-click, foreign", "link", harness.OTHER_ORIGIN + "/page2.html?case={id}", None, ("Control_L",), True),
    ("shift-click, tel", "link", "tel:+3398765{id}", None, ("Shift_L",), True),
    ("window.open without gesture", "open", harness.OTHER_ORIGIN + "/page2.html?case={id}", None, (), False),
    ("click() without gesture", "click", harness.OTHER_ORIGIN + "/page2.html?case={id}", "_blank", (), False),
]


@pytest.mark.parametrize("name, how, template, target, modifiers, opens", NEW_WINDOW,
                         ids=[c[0] for c in NEW_WINDOW])
def test_new_window_request(driver, desktop, app_server, other_server, module_home,
                            name, how, template, target, modifiers, opens):
    driver.case = new_id()
    url = template.format(id=driver.case)
    carry_out(desktop, app_server, driver, how, url, target=target, modifiers=modifiers)
    if opens:
        opened_once(module_home, url)
    else:
        opened_nothing_for(module_home, driver.case)
    assert [w.id for w in driver.viewable_windows()] == [driver.window.id]
    assert other_server.find_reports(page="page2") == []
    assert foreign_connections(app_server, other_server) == (0, 0)


# Rows that stay in the window: the driver page is replaced, so each case
# gets a fresh app; the shared one goes, lest a click land on its window.
def navigate_fresh_driver(driver, launch, app_server, how, case_id, to):
    """Starts a fresh app on the driver page and has it go to `to`, by a real
    click on a link ("link") or by script ("script")."""
    driver.stop()
    app_server.root_page = "driver.html"
    a = launch()
    w = a.wait_active()
    app_server.wait_report(kind="app", page="driver", timeout=30)
    app_server.command(kind=how, id=case_id, to=to)
    if how == "link":
        app_server.wait_report(kind="armed", id=case_id)
        a.desktop.click_window(w)


@pytest.mark.parametrize("how", ["link", "script"])
def test_blank_page_stays_in_the_window(_driver, launch, app_server, home, how):
    navigate_fresh_driver(_driver, launch, app_server, how, "blank", "about:blank")
    app_server.wait_report(kind="pagehide", page="driver", timeout=10)
    settle(2.5)
    assert app_server.find_reports(kind="still", id="blank") == []
    assert home.opened() == []


@pytest.mark.parametrize("how", ["link", "script"])
def test_same_origin_stays_in_the_window(_driver, launch, app_server, home, how):
    navigate_fresh_driver(_driver, launch, app_server, how, "same", "/page2.html?from=driver")
    page2 = app_server.wait_report(kind="loaded", page="page2", timeout=10)
    assert page2["href"] == f"{harness.APP_ORIGIN}/page2.html?from=driver"
    # The new top-level document of the app origin has the object again.
    assert page2["bridge"]["value"] == {"version": "0.1.0", "platform": "linux"}
    assert home.opened() == []


# Top-level navigations a page starts without a user's click, and redirects:
# each is decided before its request is sent, so the foreign server records
# nothing, the opener gets the address once and the page stays.
def _quoted(url):
    return urllib.parse.quote(url, safe="")


TOP_LEVEL = [
    # name, driver command, address (None: the foreign one itself), extra fields of the command
    ("location.href", "script", None, {}),
    ("location.replace", "replace", None, {}),
    ("script click()", "click", None, {}),
    ("form GET", "form", None, {"method": "get"}),
    ("form POST", "form", None, {"method": "post"}),
    ("meta refresh", "meta", None, {}),
    ("302 from the app", "script", "/redirect?to={foreign}", {}),
    ("307 of a POST from the app", "form", "/redirect?status=307&to={foreign}", {"method": "post"}),
]


@pytest.mark.parametrize("name, how, template, extra", TOP_LEVEL, ids=[c[0] for c in TOP_LEVEL])
def test_top_level_navigation_is_decided_before_its_request(driver, desktop, app_server, other_server,
                                                           module_home, name, how, template, extra):
    driver.case = new_id()
    foreign = f"{harness.OTHER_ORIGIN}/page2.html?case={driver.case}"
    url = foreign if template is None else template.format(foreign=_quoted(foreign))
    app_server.command(kind=how, id=driver.case, to=url, **extra)
    try:
        still = app_server.wait_report(kind="still", id=driver.case, timeout=15)
        assert still["href"] == f"{harness.APP_ORIGIN}/"
    finally:
        if app_server.find_reports(kind="pagehide"):
            driver.holder.replaced = True
    opened_once(module_home, foreign)
    seen = list(other_server.requests)
    print(f"{name}: requests seen by the foreign server {len(seen)} (TCP connections "
          f"{other_server.connections}), opener calls {module_home.opened().count(foreign)}")
    assert seen == []
    assert foreign_connections(app_server, other_server) == (0, 0)


# Redirects from the app to what the policy refuses: nothing opened, and the
# page stays as it was, whichever stage refuses it: the same document, with
# the state it keeps in memory, in the same web process, never loaded again.
# For a redirect to data: or about: WebKit itself shows an empty document in
# the page's place before any hook hears of the redirect; the window goes
# back to the page, which WebKit's back-forward cache keeps as it was (its
# pagehide and pageshow say "persisted"). Every other refused redirect never
# leaves the page.
REFUSED_REDIRECTS = [
    # name, driver command (a form posts), redirect target, WebKit's empty document first
    ("data", "script", "data:text/html,<p>{id}</p>", True),
    ("data after a POST", "form", "data:text/html,<p>{id}</p>", True),
    ("other about", "script", "about:{id}", True),
    ("about:config", "script", "about:config#{id}", True),
    ("ftp", "script", "ftp://127.0.0.1/{id}", False),
    ("javascript", "script", "javascript:void('{id}')", False),
    ("own scheme", "script", "uvo://auth?code=abcdefgh{id}", False),
    ("unknown scheme", "script", "inconnu:{id}", False),
]


@pytest.mark.parametrize("name, how, template, swapped", REFUSED_REDIRECTS, ids=[c[0] for c in REFUSED_REDIRECTS])
def test_refused_redirect_leaves_the_page(driver, desktop, app_server, module_home, name, how, template, swapped):
    driver.case = new_id()
    target = template.format(id=driver.case)
    web_processes = driver.descendants("WebKitWebProces")
    app_server.command(kind="mark", id=driver.case)
    marked = app_server.wait_report(kind="marked", id=driver.case)
    app_server.command(kind=how, id=driver.case, to="/redirect?to=" + _quoted(target), method="post")
    try:
        still = app_server.wait_report(kind="still", id=driver.case, timeout=15)
        assert still["href"] == f"{harness.APP_ORIGIN}/"
        # The state the page keeps in memory: the commands it ran, the mark
        # and this one among them.
        assert still["done"] == marked["done"] + 1
        assert app_server.find_reports(kind="app") == [], "the page was loaded again"
        assert driver.descendants("WebKitWebProces") == web_processes
        hidden = app_server.find_reports(kind="pagehide")
        if swapped:
            assert [r["persisted"] for r in hidden] == [True]
            assert len(app_server.find_reports(kind="pageshow", persisted=True)) == 1
        else:
            assert hidden == []
    except BaseException:
        driver.holder.replaced = True
        raise
    opened_nothing_for(module_home, driver.case)


@pytest.mark.parametrize("target", ["data:text/html,<p>{id}</p>", "about:{id}"], ids=["data", "about"])
def test_replaced_page_comes_back_after_a_refused_redirect(driver, app_server, module_home, target):
    # location.replace gives the page's place in the history to the load, so
    # no copy of the page is kept: when WebKit shows its empty document for
    # the redirect, the window loads the page's address again rather than stay
    # on an empty page.
    driver.case = new_id()
    driver.holder.replaced = True  # a new document
    app_server.root_page = "driver.html"
    app_server.command(kind="replace", id=driver.case, to="/redirect?to=" + _quoted(target.format(id=driver.case)))
    back = app_server.wait_report(kind="app", page="driver", timeout=15)
    assert back["href"] == f"{harness.APP_ORIGIN}/"
    settle(2.0)
    assert len(app_server.find_reports(kind="app")) == 1
    opened_nothing_for(module_home, driver.case)


def test_page_that_keeps_redirecting_away_is_not_loaded_in_a_loop(launch, app_server, home):
    # An app page that replaces itself with such a redirect each time it
    # loads: it is loaded again once, then the app's address once, and then
    # the window stays as WebKit left it.
    page = f"""<!doctype html><meta charset="utf-8"><script src="/report.js"></script>
<script>
report({{ kind: "app", page: "away" }});
setTimeout(() => location.replace("/redirect?to={_quoted('data:text/html,<p>away</p>')}"), 300);
</script>"""
    app_server.routes["/"] = ("text/html; charset=utf-8", page.encode())
    a = launch()
    a.main_window()
    loads = lambda: len(app_server.find_reports(kind="app", page="away"))
    harness.wait_until(lambda: loads() >= 3, timeout=30, what="three loads")
    settle(4.0)
    assert loads() == 3
    assert a.alive()
    assert home.opened() == []


def test_redirect_that_kills_the_web_process_brings_the_page_back(driver, app_server, module_home):
    # WebKit's web process dies on a redirect to a file: address (it refuses
    # the address as local content, and the UI process then ends the web
    # process for naming a file it was never given): the page cannot stay as
    # it was, but it comes back, at its address, in place of an empty window.
    driver.case = new_id()
    driver.holder.replaced = True  # a new document either way
    app_server.root_page = "driver.html"
    app_server.command(kind="script", id=driver.case, to="/redirect?to=" + _quoted(f"file:///etc/hostname?{driver.case}"))
    back = app_server.wait_report(kind="app", page="driver", timeout=20)
    assert back["href"] == f"{harness.APP_ORIGIN}/"
    opened_nothing_for(module_home, driver.case)


def test_foreign_frames_still_load(launch, app_server, other_server, home):
    # A frame of another origin, one that a redirect of the app takes there,
    # and one a script sends there: each loads in its frame, nothing opens.
    other = harness.OTHER_ORIGIN
    page = f"""<!doctype html><meta charset="utf-8"><script src="/report.js"></script>
<iframe src="{other}/frame.html?name=direct"></iframe>
<iframe src="/redirect?to={_quoted(other + '/frame.html?name=redirected')}"></iframe>
<iframe id="moved" src="/frame.html?name=same"></iframe>
<script>
window.addEventListener("load", () => {{
  document.getElementById("moved").src = "{other}/frame.html?name=moved";
  report({{ kind: "app", page: "frames" }});
}});
</script>"""
    app_server.routes["/"] = ("text/html; charset=utf-8", page.encode())
    a = launch()
    a.main_window()
    app_server.wait_report(kind="app", page="frames", timeout=30)
    for name in ("direct", "redirected", "moved"):
        report = other_server.wait_report(kind="frame", name=name, timeout=15)
        assert report["top"] is False
    settle(1.0)
    assert home.opened() == []
