"""The web process runs in WebKit's sandbox: namespaces of its own, a
seccomp filter, none of the user's kept files in sight, and of the build
only the extension's folder. Where the sandbox cannot start, no page
opens: a dialog and one line say why."""

import os
from pathlib import Path

import pytest

from harness import IDENTIFIER, check_sandboxed


def test_the_web_process_runs_in_the_sandbox(app, home):
    cookies = home.data / IDENTIFIER / "cookies.sqlite"
    assert cookies.exists()
    extension = Path(os.environ["UVO_E2E_BIN"]).resolve().parent.parent / "lib" / "uvo" / "web-process"
    for pid in check_sandboxed(app):
        def seen(path):
            return (Path(f"/proc/{pid}/root") / str(path).lstrip("/")).exists()
        # The UI process keeps the session's cookies, the permission answers
        # and the preferences; the web process sees none of them, nor the
        # home's own files.
        assert not seen(cookies)
        assert not seen(home.config / "mimeapps.list")
        assert not seen(home.config / IDENTIFIER)
        # Of the build, it sees the extension's folder alone.
        assert seen(extension / "libuvo-web-process.so")
        assert not seen(Path(os.environ["UVO_E2E_BIN"]).resolve())
        assert not seen(extension.parent / "libuvo-gtk.so")


@pytest.mark.skipif(os.geteuid() != 0, reason="needs root to enter a root of its own")
def test_where_the_sandbox_cannot_start_no_page_opens(launch, app_server, desktop, tmp_path):
    # The whole file system again, entered with chroot: the kernel makes no
    # user namespace there, for root as well, so bubblewrap cannot start.
    top = tmp_path / "root"
    top.mkdir()
    wrapper = ("unshare", "--mount", "--propagation", "private", "sh", "-c",
               f'mount --rbind / "{top}" && exec chroot "{top}" "$@"', "sh")
    a = launch(wrapper=wrapper)
    dialog = a.main_window()  # the dialog saying why, titled as the window would be
    assert not a.descendants("WebKitWebProces")
    desktop.close_window(dialog)
    assert a.wait_exit() == 1
    said = [line for line in a.stderr().splitlines() if "bac à sable" in line]
    assert len(said) == 1 and said[0].startswith("mise en place d'Uvo impossible: bac à sable des pages impossible : "), a.stderr()
    assert not app_server.reports
