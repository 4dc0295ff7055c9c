"""Downloads of the app's pages: attachments, <a download>, blob: and data:
content the page made; free names, never an overwrite; no file left under
the final name after a failure; a notification at the end whose actions
open the file or show it in its folder."""

import os
import signal

import pytest

import harness

from harness import settle, wait_until
from notification_host import notifications  # noqa: F401  (fixture)

CSV = b"nom,montant\nA,1\nB,2\n"


@pytest.fixture
def downloads_dir(home):
    folder = home.home / "Téléchargements"
    folder.mkdir()
    (home.config / "user-dirs.dirs").write_text('XDG_DOWNLOAD_DIR="$HOME/Téléchargements"\n')
    return folder


def start(launch, app_server, **params):
    app_server.root_page = "downloads.html"
    app_server.params = params
    a = launch()
    a.window = a.wait_active()
    app_server.wait_report(kind="downloads", timeout=30)
    return a


def click(desktop, app_server, a, times):
    for n in range(times):
        desktop.click_window(a.window)
        wait_until(lambda: len(app_server.find_reports(kind="clicked")) == n + 1, 5, what="the click")
        settle(0.5)


def files(folder):
    return sorted(p.name for p in folder.iterdir())


def test_attachment_twice_gets_two_names_and_notifications(launch, app_server, desktop, downloads_dir, notifications, home):
    app_server.routes["/export"] = ("text/csv", CSV, [("Content-Disposition", 'attachment; filename="export.csv"')])
    a = start(launch, app_server, href="/export")
    click(desktop, app_server, a, 2)
    wait_until(lambda: files(downloads_dir) == ["export (1).csv", "export.csv"], 10,
               what=f"two files; now {files(downloads_dir)}")
    assert (downloads_dir / "export.csv").read_bytes() == CSV
    assert (downloads_dir / "export (1).csv").read_bytes() == CSV
    first = notifications.wait_shown(summary="Téléchargement terminé : export.csv")
    notifications.wait_shown(summary="Téléchargement terminé : export (1).csv")
    assert first["app_name"] == "Uvo"
    assert first["app_icon"] == harness.IDENTIFIER
    assert first["actions"]["open"] == "Ouvrir"
    assert first["actions"]["show-in-folder"] == "Afficher dans le dossier"
    # A download is no navigation: the page stayed.
    assert app_server.find_reports(kind="pagehide") == []

    # "Ouvrir" hands the file to its default application.
    apps = home.data / "applications"
    mimeapps = home.config / "mimeapps.list"
    mimeapps.write_text(mimeapps.read_text() + "text/csv=uvo-e2e-recorder.desktop\n"
                        + "inode/directory=uvo-e2e-recorder.desktop\n")
    desktop_file = apps / "uvo-e2e-recorder.desktop"
    desktop_file.write_text(desktop_file.read_text().replace("MimeType=", "MimeType=text/csv;inode/directory;"))
    notifications.invoke(first["id"], "open")
    wait_until(lambda: any(line.endswith("/export.csv") for line in home.opened()), 10,
               what=f"the file to be opened; opened {home.opened()}")
    # "Afficher dans le dossier": no file manager on this bus, so the folder
    # itself is opened.
    second = notifications.wait_shown(summary="Téléchargement terminé : export (1).csv")
    notifications.invoke(second["id"], "show-in-folder")
    wait_until(lambda: any(line.rstrip("/").endswith("/Téléchargements") for line in home.opened()), 10,
               what=f"the folder to be opened; opened {home.opened()}")


@pytest.mark.parametrize("make", ["blob", "data"])
def test_content_made_by_the_page(launch, app_server, desktop, downloads_dir, notifications, make):
    a = start(launch, app_server, make=make, text="Bonjour\n", download="rapport.txt")
    click(desktop, app_server, a, 1)
    wait_until(lambda: files(downloads_dir) == ["rapport.txt"], 10, what=f"the file; now {files(downloads_dir)}")
    wait_until(lambda: (downloads_dir / "rapport.txt").read_text() == "Bonjour\n", 5, what="its content")
    notifications.wait_shown(summary="Téléchargement terminé : rapport.txt")
    assert app_server.find_reports(kind="pagehide") == []


def test_a_dangerous_suggested_name_stays_in_the_folder(launch, app_server, desktop, downloads_dir, notifications):
    app_server.routes["/export"] = ("text/plain", b"x", [("Content-Disposition", 'attachment; filename="../../.bashrc"')])
    a = start(launch, app_server, href="/export")
    click(desktop, app_server, a, 1)
    wait_until(lambda: files(downloads_dir) == ["bashrc"], 10, what=f"the file; now {files(downloads_dir)}")


def test_a_link_planted_at_the_engines_temporary_name_is_left_alone(launch, app_server, desktop, downloads_dir, notifications, home):
    # Whoever may write in the download folder plants a link where the engine
    # would write its temporary file beside the final name.
    victim = home.home / "victim"
    victim.write_bytes(b"intact")
    planted = downloads_dir / "export.csv.wkdownload"
    planted.symlink_to(victim)
    app_server.routes["/export"] = ("text/csv", CSV * 2000, [("Content-Disposition", 'attachment; filename="export.csv"')])
    a = start(launch, app_server, href="/export")
    click(desktop, app_server, a, 1)
    notifications.wait_shown(summary="Téléchargement terminé : export.csv")
    wait_until(lambda: files(downloads_dir) == ["export.csv", "export.csv.wkdownload"], 10,
               what=f"the file beside the link, nothing else; now {files(downloads_dir)}")
    landed = downloads_dir / "export.csv"
    assert not landed.is_symlink()
    assert landed.read_bytes() == CSV * 2000
    assert planted.is_symlink() and planted.readlink() == victim
    assert victim.read_bytes() == b"intact"


def test_without_a_download_folder_files_go_to_downloads_in_home(launch, app_server, desktop, notifications, home):
    app_server.routes["/export"] = ("text/csv", CSV, [("Content-Disposition", 'attachment; filename="export.csv"')])
    a = start(launch, app_server, href="/export")
    click(desktop, app_server, a, 1)
    notifications.wait_shown(summary="Téléchargement terminé : export.csv")
    folder = home.home / "Downloads"
    wait_until(lambda: folder.is_dir() and files(folder) == ["export.csv"], 10,
               what=f"the file in ~/Downloads; home holds {files(home.home)}")
    assert (folder / "export.csv").read_bytes() == CSV
    assert not (home.home / "export.csv").exists()


def test_failed_download_leaves_nothing_and_says_so(launch, app_server, desktop, downloads_dir, notifications):
    (downloads_dir / "export.csv").write_bytes(b"earlier")
    app_server.routes["/export"] = ("text/csv", CSV * 50, [("Content-Disposition", 'attachment; filename="export.csv"')], "truncate")
    a = start(launch, app_server, href="/export")
    click(desktop, app_server, a, 1)
    notifications.wait_shown(summary="Échec du téléchargement : export (1).csv")
    settle(1.0)
    # The earlier file is untouched and nothing else remains.
    assert files(downloads_dir) == ["export.csv"]
    assert (downloads_dir / "export.csv").read_bytes() == b"earlier"


def test_what_a_killed_run_left_beside_a_download_goes_at_the_next_runs_first(launch, app_server, desktop, downloads_dir,
                                                                              notifications, home):
    app_server.routes["/export"] = ("text/csv", CSV * 2000, [("Content-Disposition", 'attachment; filename="export.csv"')], "stall")
    a = start(launch, app_server, href="/export")
    click(desktop, app_server, a, 1)

    def staging():
        return [p for p in downloads_dir.iterdir() if p.name.startswith(".uvo-")]
    # Half written, then the whole app is killed, as a crash or a power cut ends it.
    wait_until(lambda: len(staging()) == 1 and any(f.stat().st_size > 0 for f in staging()[0].iterdir()), 10,
               what=f"the download under way; now {files(downloads_dir)}")
    left = staging()[0]
    os.killpg(a.pid, signal.SIGKILL)
    a.wait_exit()
    app_server.reset()  # the stalled answer goes, and the first run's reports
    assert left.is_dir() and files(downloads_dir) == sorted([left.name, "export.csv"])
    # Beside it, what only bears the name.
    victim = home.home / "victim"
    victim.mkdir(mode=0o700)
    (victim / "export.csv").write_bytes(b"intact")
    (downloads_dir / ".uvo-LINKED").symlink_to(victim)
    (downloads_dir / ".uvo-mes-lettres").mkdir(mode=0o700)
    (downloads_dir / ".uvo-mes-lettres" / "lettre.txt").write_bytes(b"mine")

    app_server.routes["/export"] = ("text/csv", CSV, [("Content-Disposition", 'attachment; filename="export.csv"')])
    b = start(launch, app_server, href="/export")
    click(desktop, app_server, b, 1)
    # The killed run's folder went with its partial file; its reservation
    # stays, as any empty file of the user's would.
    wait_until(lambda: files(downloads_dir) == [".uvo-LINKED", ".uvo-mes-lettres", "export (1).csv", "export.csv"], 10,
               what=f"the killed run's folder to go; now {files(downloads_dir)}")
    notifications.wait_shown(summary="Téléchargement terminé : export (1).csv")
    assert (downloads_dir / "export (1).csv").read_bytes() == CSV
    assert (downloads_dir / "export.csv").read_bytes() == b""
    assert (downloads_dir / ".uvo-LINKED").is_symlink() and (victim / "export.csv").read_bytes() == b"intact"
    assert (downloads_dir / ".uvo-mes-lettres" / "lettre.txt").read_bytes() == b"mine"
