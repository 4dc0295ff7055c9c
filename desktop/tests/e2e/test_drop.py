"""Drops from another application: a drag source of its own process
(drag_source.py, as a file manager or a browser is) dragged onto the page's
drop zone with real input. Files reach the page as files, with their name,
type and bytes; links and text as they are."""

import json
import os
import subprocess
import sys

import pytest

from harness import HERE


class DragSource:
    def __init__(self, desktop, args):
        self.proc = subprocess.Popen([sys.executable, str(HERE / "drag_source.py"), *args],
                                     env=dict(os.environ, **desktop.env, GDK_BACKEND="x11"),
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        line = self.proc.stdout.readline().split()
        assert line and line[0] == "ready", f"the drag source did not start: {line}"
        x, y, width, height = map(int, line[2:6])
        self.centre = (x + width // 2, y + height // 2)

    def close(self):
        self.proc.stdin.close()
        try:
            self.proc.wait(5)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait(5)


@pytest.fixture
def drag_source(desktop):
    made = []

    def start(*args):
        made.append(DragSource(desktop, args))
        return made[-1]
    yield start
    for source in made:
        source.close()


def drop_from(desktop, app, source):
    x, y, width, height = desktop.geometry(app.window)
    desktop.drag(source.centre, (x + width // 2, y + height // 2))


def open_drop_page(launch, app_server, params=None):
    app_server.root_page = "drop.html"
    app_server.params = params or {}
    a = launch()
    a.window = a.wait_active()
    app_server.wait_report(kind="app", page="drop", timeout=30)
    return a


@pytest.fixture
def drop_page(launch, app_server):
    return open_drop_page(launch, app_server)


@pytest.mark.parametrize("params", [{}, {"no_effect": True}], ids=["copy effect", "platform's effect"])
def test_files_from_the_file_manager_reach_the_page(launch, desktop, app_server, drag_source, tmp_path, params):
    # A drop zone that sets dropEffect, and one that leaves it to the
    # platform, calling preventDefault alone.
    drop_page = open_drop_page(launch, app_server, params)
    # Two files, as a file manager offers a selection: a name that the
    # address escapes, and one without an extension, whose type is unknown.
    files = {"récap été.txt": "montant : 12 €\n", "LISEZMOI": ""}
    for name, text in files.items():
        (tmp_path / name).write_text(text)
    uris = [arg for name in files for arg in ("--uri", (tmp_path / name).as_uri())]
    drop_from(desktop, drop_page, drag_source(*uris))
    drop = app_server.wait_report(kind="drop", timeout=10)
    print(drop)
    assert drop["types"] == ["Files"]
    assert drop["files"] == [
        {"name": "récap été.txt", "type": "text/plain", "size": len(files["récap été.txt"].encode()), "text": files["récap été.txt"]},
        {"name": "LISEZMOI", "type": "", "size": 0, "text": ""},
    ]
    # Before the drop the page learns that files come, and nothing of them.
    for kind in ("dragenter", "dragover"):
        report = app_server.wait_report(kind=kind)
        assert (report["types"], report["files"]) == (["Files"], 0)


@pytest.mark.parametrize("args, field, expected", [
    (("--uri", "https://exemple.test/page?a=1"), "uris", "https://exemple.test/page?a=1"),
    (("--text", "bonjour à tous"), "text", "bonjour à tous"),
], ids=["link", "text"])
def test_a_link_or_text_drop_stays_as_it_was(drop_page, desktop, app_server, drag_source, args, field, expected):
    drop_from(desktop, drop_page, drag_source(*args))
    drop = app_server.wait_report(kind="drop", timeout=10)
    print(drop)
    assert drop["files"] == []
    assert "Files" not in drop["types"]
    assert drop[field].splitlines() == [expected]


def test_a_drag_of_the_page_naming_a_file_gives_no_file(launch, app_server, desktop, tmp_path):
    # A page may write a file: address into its own drag: that is no file the
    # user gave it.
    secret = tmp_path / "secret.txt"
    secret.write_text("ne pas lire\n")
    a = open_drop_page(launch, app_server, {"own": secret.as_uri()})
    x, y, width, height = desktop.geometry(a.window)
    desktop.drag((x + 100, y + 60), (x + width // 2, y + height // 2))
    drop = app_server.wait_report(kind="drop", timeout=10)
    print(drop)
    assert drop["files"] == []
    assert "Files" not in drop["types"]


def test_a_drag_that_only_crosses_the_window_gives_the_page_nothing(launch, desktop, app_server, drag_source, tmp_path):
    # The user drags a file over the window and lets it go back on its
    # source. The page tries every way it has to make a drop of its own
    # (forge in drop.html): it gets no file, and nothing of the file's.
    secret = tmp_path / "relevé.txt"
    secret.write_text("solde : 1 234 €\n")
    a = open_drop_page(launch, app_server, {"forge": True})
    source = drag_source("--uri", secret.as_uri())
    x, y, width, height = desktop.geometry(a.window)
    desktop.drag(source.centre, source.centre, via=[(x + width // 2, y + height // 2)])
    app_server.wait_report(kind="dragenter", timeout=10)
    print(app_server.wait_report(kind="forged", timeout=10))
    drops = app_server.find_reports(kind="drop")
    print(drops)
    assert [file for drop in drops for file in drop["files"]] == []
    assert not [r for r in app_server.find_reports() if "solde" in json.dumps(r, ensure_ascii=False)]
