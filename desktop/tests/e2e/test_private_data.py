"""The folders of the signed-in session are the user's alone: another
account on the machine reads neither the cookies nor anything else of them,
after a first start and after a start over the open folders an older
version left."""

import os
import shutil
import stat
import tempfile
from pathlib import Path

import pytest

from harness import IDENTIFIER, Home, wait_until

OTHER_UID = 65534  # nobody


def read_as(uid, path: Path) -> str:
    """Reads `path` in a child process as `uid`: "read", or the error's name."""
    r, w = os.pipe()
    pid = os.fork()
    if pid == 0:
        os.close(r)
        try:
            os.setgroups([])
            os.setgid(uid)
            os.setuid(uid)
            try:
                if path.is_dir():
                    os.listdir(path)
                else:
                    path.read_bytes()
                said = b"read"
            except OSError as e:
                said = type(e).__name__.encode()
            os.write(w, said)
        finally:
            os._exit(0)
    os.close(w)
    with os.fdopen(r, "rb") as f:
        said = f.read().decode()
    os.waitpid(pid, 0)
    return said


@pytest.fixture
def open_home():
    """A home as `useradd` makes it: 0755, in folders anyone may cross."""
    base = Path(tempfile.mkdtemp(prefix="uvo-open-home-", dir="/tmp"))
    base.chmod(0o755)
    h = Home(base)
    for folder in (h.home, h.home / ".local", h.data, h.config, h.cache):
        folder.chmod(0o755)
    yield h
    h.close()
    shutil.rmtree(base, ignore_errors=True)


def private_folders(h):
    return [h.config / IDENTIFIER, h.data / IDENTIFIER, h.cache / IDENTIFIER]


@pytest.mark.skipif(os.geteuid() != 0, reason="needs root to act as another user")
@pytest.mark.parametrize("left_by_older_version", [False, True], ids=["first-start", "over-open-folders"])
def test_another_user_cannot_read_the_session(launch, app_server, open_home, left_by_older_version):
    cookies = open_home.data / IDENTIFIER / "cookies.sqlite"
    if left_by_older_version:
        # What an older Uvo left: the folders 0755 and the cookie database 0644.
        for folder in private_folders(open_home):
            folder.mkdir(mode=0o755)
            folder.chmod(0o755)
        cookies.write_bytes(b"")
        cookies.chmod(0o644)
    a = launch(env=open_home.env())
    app_server.wait_report(kind="app", timeout=30)
    wait_until(cookies.exists, 10, what="the cookie database")
    for folder in private_folders(open_home):
        assert stat.S_IMODE(folder.stat().st_mode) == 0o700, folder
    # The home itself stays readable to others (the fixture reaches them),
    # the session does not.
    assert read_as(OTHER_UID, open_home.data) == "read"
    assert read_as(OTHER_UID, cookies) == "PermissionError"
    assert read_as(OTHER_UID, open_home.data / IDENTIFIER) == "PermissionError"
    a.kill()


@pytest.mark.skipif(os.geteuid() != 0, reason="needs root to give a folder to another account")
def test_a_session_folder_of_another_account_opens_no_window(launch, open_home):
    # Whoever owns the folder could read the session Uvo would keep in it.
    folder = open_home.data / IDENTIFIER
    folder.mkdir(mode=0o755)
    os.chown(folder, OTHER_UID, OTHER_UID)
    a = launch(env=open_home.env())
    assert a.wait_exit(30) == 1
    assert f"mise en place d'Uvo impossible: dossier {folder} : appartient à un autre utilisateur" in a.stderr()
    assert stat.S_IMODE(folder.stat().st_mode) == 0o755 and folder.stat().st_uid == OTHER_UID
