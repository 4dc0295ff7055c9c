"""The web process runs in WebKit's sandbox: namespaces of its own, a
seccomp filter, none of the user's kept files in sight, and of the build
only the extension's folder."""

import os
from pathlib import Path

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
