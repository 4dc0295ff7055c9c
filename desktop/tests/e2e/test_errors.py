"""Errors that recover: the window's own error page when the app cannot be
reached or its certificate does not pass, and the "page had a problem" page
when the rendering process dies. Each page is told apart by its colours (a
light grey page, a blue button for network trouble, red for a certificate);
its button has the focus, so Return presses it, and F5 reloads it too. A
page whose process stops answering gets a question on the bar above it:
wait (Return) or reload (Tab, Return).
"""

from pathlib import Path

import pytest

import harness
from harness import settle, wait_until

PAGE = (0xF6, 0xF5, 0xF4)
NETWORK_ACCENT = (0x1A, 0x5F, 0xB4)
SECURITY_ACCENT = (0xB3, 0x26, 0x1E)


def shows(desktop, w, accent):
    """The window shows one of the error pages drawn with `accent`."""
    return desktop.colour_share(w, PAGE) > 0.5 and desktop.colour_share(w, accent) > 0.001


def wait_error_page(desktop, w, accent, timeout=20):
    wait_until(lambda: shows(desktop, w, accent), timeout, 0.5, what="the error page")


@pytest.mark.parametrize("how", ["button", "f5"])
def test_unreachable_at_start_then_retry(launch, app_server, desktop, how):
    app_server.stop_listening()
    a = launch()
    w = a.wait_active()
    wait_error_page(desktop, w, NETWORK_ACCENT)
    assert app_server.find_reports(kind="app") == []

    app_server.start_listening()
    desktop.key("Return" if how == "button" else "F5")
    app_server.wait_report(kind="app", timeout=20)
    wait_until(lambda: not shows(desktop, w, NETWORK_ACCENT), 10, 0.5, what="the app page")


def test_unreachable_at_start_comes_back_by_itself(launch, app_server, desktop):
    # Started before the server, as at login before the network: the window
    # tries again by itself (after 1 s, 2 s, 4 s…) and shows the app once
    # the server answers, with no key pressed.
    app_server.stop_listening()
    a = launch()
    w = a.wait_active()
    wait_error_page(desktop, w, NETWORK_ACCENT)
    settle(3)
    app_server.start_listening()
    app_server.wait_report(kind="app", timeout=20)
    wait_until(lambda: not shows(desktop, w, NETWORK_ACCENT), 10, 0.5, what="the app page")
    assert len(app_server.find_reports(kind="app")) == 1


def test_server_gone_later_the_page_the_user_was_on_comes_back(app, app_server, desktop):
    w = app.wait_active()
    app_server.stop_listening()
    desktop.key("F5")  # the reload meets the refused connection
    wait_error_page(desktop, w, NETWORK_ACCENT)
    assert app.alive()

    app_server.start_listening()
    desktop.key("Return")
    # The app page again, as a fresh document.
    wait_until(lambda: len(app_server.find_reports(kind="app")) >= 2, 20, what="the app page to come back")


def test_untrusted_certificate_shows_the_security_page_and_no_way_past(launch, uvo_bin, tls_server, desktop):
    binary = Path(uvo_bin).with_name("uvo-e2e-tls")
    a = launch(binary=str(binary))
    w = a.wait_active()
    wait_error_page(desktop, w, SECURITY_ACCENT)
    # The handshake failed: no request of the page ever reached the server.
    assert tls_server.requests_to("/") == []
    # Retrying meets the same certificate and the same page.
    desktop.key("Return")
    settle(2.0)
    # The retried load may still be on its way under load: the same page
    # comes back, and no page of the app ever arrives.
    wait_error_page(desktop, w, SECURITY_ACCENT)
    assert tls_server.requests_to("/") == []
    assert tls_server.find_reports(kind="app") == []


def test_dead_web_process_comes_back_then_shows_its_page(app, app_server, desktop):
    w = app.wait_active()
    # Once: the page is loaded again at once.
    app.kill_web_process()
    wait_until(lambda: len(app_server.find_reports(kind="app")) == 2, 20, what="the page loaded again")
    assert app.alive()
    # Again right away: no loop, the window says what happened…
    app.kill_web_process()
    wait_error_page(desktop, w, NETWORK_ACCENT)
    settle(1.0)
    assert len(app_server.find_reports(kind="app")) == 2
    # …and its button loads the page again.
    desktop.key("Return")
    wait_until(lambda: len(app_server.find_reports(kind="app")) == 3, 20, what="the page reloaded by the user")


def test_a_server_that_never_answers_times_out(launch, app_server, desktop):
    # The server takes the connection and says nothing, like a hung one.
    app_server.routes["/"] = ("text/html", b"", (), "hang")
    a = launch()
    w = a.wait_active()
    settle(20)
    assert not shows(desktop, w, NETWORK_ACCENT)  # still waiting
    wait_error_page(desktop, w, NETWORK_ACCENT, timeout=25)  # given up after 30 s
    app_server.release_hung()
    del app_server.routes["/"]
    desktop.key("Return")
    app_server.wait_report(kind="app", timeout=20)


def test_an_http_error_answer_of_the_app_is_its_page(launch, app_server, desktop):
    # The app's server answers its address with 404 and a page of its own
    # ("not found"): that page is the window's, as any page. No error page
    # of Uvo's, and nothing is tried again (a retry would come after 1 s,
    # then 2 s).
    app_server.root_page = "absente.html"
    a = launch()
    w = a.wait_active()
    wait_until(lambda: app_server.requests_to("/"), 20, what="the app's address asked")
    settle(4)
    assert not shows(desktop, w, NETWORK_ACCENT)
    assert desktop.colour_share(w, PAGE) < 0.5
    assert len(app_server.requests_to("/")) == 1


QUESTION_BAR = (0xF1, 0xE6, 0xD9)  # the theme's colour of a question bar


def bar_shown(desktop, w):
    return desktop.colour_share(w, QUESTION_BAR) > 0.02


def hang(app_server, desktop, w, case, **cmd):
    """Has the page's script loop, then types into it until the bar asks:
    WebKit counts the process unresponsive once such an event has had no
    answer for a while (3 s, not always from the first key after an earlier
    hang), so a bounded loop lasts well past that."""
    app_server.command(kind="hang", id=case, **cmd)
    app_server.wait_report(kind="hanging", id=case)

    def asked():
        if bar_shown(desktop, w):
            return True
        desktop.key("a")
        return False
    wait_until(asked, 20, 1.0, what="the question of the hung page")


def test_a_hung_page_is_asked_about_and_reloaded_on_the_users_word(launch, app_server, desktop):
    app_server.root_page = "driver.html"
    a = launch()
    w = a.wait_active()
    app_server.wait_report(kind="app", page="driver", timeout=30)
    # Return waits (the focused button): the question goes, the page keeps
    # its process; once it answers, the next hang is asked about again.
    hang(app_server, desktop, w, "h1", ms=12000)
    settle(0.3)
    desktop.key("Return")
    wait_until(lambda: not bar_shown(desktop, w), 10, 0.2, what="the question gone")
    app_server.wait_report(kind="answering", id="h1", timeout=30)
    # The page answers again by itself: its question goes by itself.
    hang(app_server, desktop, w, "h2", ms=12000)
    app_server.wait_report(kind="answering", id="h2", timeout=30)
    wait_until(lambda: not bar_shown(desktop, w), 10, 0.2, what="the question taken away")
    assert len(app_server.find_reports(kind="app", page="driver")) == 1
    # A page that loops for good: Tab, Return reloads it, in a new process.
    hang(app_server, desktop, w, "h3")
    settle(0.3)
    desktop.key("Tab")
    desktop.key("Return")
    wait_until(lambda: len(app_server.find_reports(kind="app", page="driver")) == 2, 20, what="the page loaded again")
    wait_until(lambda: not bar_shown(desktop, w), 10, 0.2, what="the question gone")
    assert a.alive()
