"""uvo: links: the scheme's registration with the desktop, links given at
start and links forwarded by a second launch."""

import subprocess

from harness import APP_PORT, IDENTIFIER, settle, wait_until
from tray_host import focus_events

SIGN_IN = "/connexion-bureau"

_VALID = "Ab3-._~xyz"
# (arguments of a second launch, query the sign-in page gets or None); the
# Wayland suite runs the same table.
FORWARDED_LINKS = [
    ([f"uvo://auth?code={_VALID}"], "code=Ab3-._%7Exyz"),
    (["uvo://auth?code=abcdefgh"], "code=abcdefgh"),
    (["uvo://auth?code=" + "a" * 200], "code=" + "a" * 200),
    (["uvo://auth?code=abcdefg"], None),
    (["uvo://auth?code=" + "a" * 201], None),
    (["uvo://auth?code=abcd+efgh"], None),
    (["uvo://auth?code=abc%2Ddefgh"], "code=abc-defgh"),
    (["uvo://auth?code=short&code=abcdefgh"], None),
    (["uvo://auth?code=firstgood&code=x"], "code=firstgood"),
    (["uvo://auth/extra/path?code=withpath#frag"], "code=withpath"),
    (["uvo://AUTH?code=abcdefgh"], None),
    (["uvo://auth?code=abcdefgh", "extra"], None),
    (["--au-demarrage", "uvo://auth?code=abcdefgh"], None),
    ([f"https://127.0.0.1:{APP_PORT}/?code=abcdefgh"], None),
]


def sign_ins(server):
    return [r.query for r in server.requests_to(SIGN_IN)]


def wait_sign_in(server, count, query):
    """The count-th sign-in page load has this query, exactly as the window
    addressed it (the page's own location; the HTTP stack may normalise the
    request line, %7E to ~), and it is the only request for it."""
    def loads():
        return server.find_reports(kind="loaded", page="connexion-bureau")
    wait_until(lambda: len(loads()) >= count, 15, what=f"sign-in page load {count}")
    assert loads()[count - 1]["search"] == "?" + query
    assert len(loads()) == count
    assert len(sign_ins(server)) == count


def check_sign_in(server, args, query, expected):
    """After the forwarded launch of `args`: the sign-in page loaded once
    more with `query`, or not at all when it is None. Returns the count."""
    if query is None:
        settle(1.0)
        assert len(sign_ins(server)) == expected, args
        return expected
    wait_sign_in(server, expected + 1, query)
    return expected + 1


def test_forwarded_links_follow_the_rules(app, app_server, launch, desktop, decoy):
    app.wait_active()
    expected = 0
    for args, query in FORWARDED_LINKS:
        decoy()
        second = launch(*args)
        assert second.wait_exit() == 0, (args, second.stderr())
        # Every second launch brings the window forward, without the page event.
        app.wait_active()
        expected = check_sign_in(app_server, args, query, expected)
    assert focus_events(app_server) == 0
    assert app.alive()


def test_link_given_at_start_is_handled_once(launch, app_server, desktop):
    a = launch("uvo://auth?code=atstart1")
    a.main_window()
    wait_sign_in(app_server, 1, "code=atstart1")
    settle(2.0)
    assert sign_ins(app_server) == ["code=atstart1"]
    assert focus_events(app_server) == 0


def test_scheme_is_registered_and_gio_open_reaches_the_window(launch, app_server, app_env, home, uvo_bin, decoy):
    a = launch()
    a.main_window()
    app_server.wait_report(kind="app", timeout=30)

    entry = home.data / "applications" / f"{IDENTIFIER}.desktop"
    wait_until(entry.exists, 10, what="the desktop entry")
    text = entry.read_text()
    assert "MimeType=x-scheme-handler/uvo;\n" in text
    assert "NoDisplay" not in text
    # The desktop's own look-up: GIO's default handler for the scheme, with %u.
    out = subprocess.run(["gio", "mime", "x-scheme-handler/uvo"], env=app_env, capture_output=True,
                         text=True, timeout=10, check=True).stdout
    default = [line for line in out.splitlines() if line.startswith("Default application")]
    assert default and default[0].endswith(f": {IDENTIFIER}.desktop"), out
    exec_line = next(line for line in text.splitlines() if line.startswith("Exec="))
    assert exec_line.endswith(" %u"), exec_line

    # Opening a link as a browser would: the desktop starts the executable
    # with the link, which forwards it to the running instance.
    decoy()
    subprocess.run(["gio", "open", "uvo://auth?code=viagioopen"], env=app_env, timeout=10, check=True)
    wait_sign_in(app_server, 1, "code=viagioopen")
    a.wait_active()
    assert focus_events(app_server) == 0
