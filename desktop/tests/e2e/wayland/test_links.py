"""uvo: links and the hand-over in a Wayland session: the X11 suite's table
of forwarded links, and a link given at start."""

from harness import settle
from test_deep_links import FORWARDED_LINKS, check_sign_in, sign_ins, wait_sign_in
from tray_host import focus_events
from wayland_session import focus_requests, shown_main


def test_forwarded_links_follow_the_rules(launch, app_server, other_server):
    a = launch()
    app_server.wait_report(kind="app", timeout=30)
    expected = 0
    for args, query in FORWARDED_LINKS:
        before = len(focus_requests(a.stderr()))
        second = launch(*args)
        assert second.wait_exit() == 0, (args, second.stderr())
        expected = check_sign_in(app_server, args, query, expected)
        # Every second launch asks for the window to come forward, without
        # the page event.
        assert len(focus_requests(a.stderr())) > before, args
        assert shown_main(a.stderr()) is not None
    assert focus_events(app_server) == 0
    assert a.alive()


def test_link_given_at_start_is_handled_once(launch, app_server, other_server):
    a = launch("uvo://auth?code=atstart1")
    wait_sign_in(app_server, 1, "code=atstart1")
    settle(2.0)
    assert sign_ins(app_server) == ["code=atstart1"]
    assert focus_events(app_server) == 0
    assert shown_main(a.stderr()) is not None
