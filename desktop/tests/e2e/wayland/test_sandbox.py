"""The web process in WebKit's sandbox in a Wayland session too, where it
reaches the compositor through the socket the sandbox shows it."""

from harness import check_sandboxed


def test_the_web_process_runs_in_the_sandbox(launch, app_server):
    a = launch()
    app_server.wait_report(kind="app", timeout=30)
    check_sandboxed(a)
