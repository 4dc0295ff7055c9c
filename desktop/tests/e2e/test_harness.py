"""Checks of the harness itself, so that an app test failing means the app."""

import subprocess

import harness


def test_gio_default_handler_is_the_recorder(desktop, home, app_env):
    # The app's opener goes through GIO's default handler for the scheme;
    # `gio open` takes that same path.
    urls = ["http://example.test/a?b=c#d", "https://example.test/", "mailto:a@example.test", "tel:+33123456789"]
    for url in urls:
        subprocess.run(["gio", "open", url], env=app_env, check=True, timeout=10)
    for url in urls:
        home.wait_opened(url)
    assert sorted(home.opened()) == sorted(urls)


def test_servers_record_requests_and_reports(app_server, other_server):
    import json
    import urllib.request
    urllib.request.urlopen(f"{harness.OTHER_ORIGIN}/frame.html?name=x", timeout=5).read()
    urllib.request.urlopen(urllib.request.Request(
        f"{harness.APP_ORIGIN}/report", data=json.dumps({"kind": "probe"}).encode(), method="POST"), timeout=5)
    assert [r.query for r in other_server.requests_to("/frame.html")] == ["name=x"]
    assert app_server.wait_report(kind="probe", timeout=2)["_server"] == "app"
