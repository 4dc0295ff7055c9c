"""A page's file field: the chooser opens on a click, and the chosen file's
name and bytes reach the page (read by the engine on the page's behalf:
the sandboxed web process sees none of the user's files itself)."""

from harness import Timeout, settle, wait_until


def test_a_chosen_file_reaches_the_page(launch, app_server, desktop, tmp_path):
    chosen = tmp_path / "releve.txt"
    chosen.write_text("solde : 42 €\n")
    app_server.root_page = "upload.html"
    a = launch()
    w = a.wait_active()
    app_server.wait_report(kind="app", page="upload", timeout=30)
    x, y, width, height = desktop.geometry(w)
    desktop.click(x + width // 2, y + height // 2)
    def chooser():
        return [c for c in a.viewable_windows() if c.id != w.id]
    wait_until(chooser, 10, what="the file chooser")
    wait_until(lambda: desktop.active_window() != w.id, 10, what="the chooser to take the focus")
    # GTK's chooser takes a typed path in its location field (Ctrl+L), once
    # the field has the focus (keys before go to the list's search); a Return
    # may first close the field's completion.
    settle(0.5)
    desktop.key("Control_L", "l")
    settle(0.5)
    desktop.key("Control_L", "a")
    desktop.xdotool("type", "--delay", "10", str(chosen))
    settle(0.5)
    for _ in range(3):
        desktop.key("Return")
        try:
            wait_until(lambda: not chooser(), 2, what="the chooser to close")
            break
        except Timeout:
            continue
    report = app_server.wait_report(kind="chosen", timeout=15)
    assert report["files"] == [{"name": "releve.txt", "size": len(chosen.read_bytes()), "text": "solde : 42 €\n"}]
