"""One instance per user: a second launch hands over and ends.

What is observable from outside: exit statuses, which processes live, the
window's X11 state (_NET_ACTIVE_WINDOW), the pages the web view loads, and,
for the acknowledgement, the launcher's own system calls (strace).
"""

import os
import re
import resource
import signal
import socket
import struct
import subprocess
import time

import pytest

from harness import IDENTIFIER, settle, wait_until
from tray_host import tray  # noqa: F401  (fixture)


def test_second_launch_brings_the_window_forward_without_the_page_event(app, launch, decoy, desktop, app_server):
    w = app.wait_active()
    decoy()
    second = launch()
    assert second.wait_exit() == 0
    assert app.wait_active().id == w.id
    settle(1.0)
    assert app_server.find_reports(kind="focus") == []
    assert [x.id for x in desktop.viewable_titled("Uvo")] == [w.id]
    assert second.stderr() == ""


def acknowledged(trace: str) -> bool:
    """True when the traced launcher connected to the endpoint and then read
    at least one byte (the acknowledgement) from that socket."""
    fd = None
    for line in trace.splitlines():
        m = re.search(r'connect\((\d+), \{sa_family=AF_UNIX, sun_path="[^"]*-sic"\}, \d+\) = 0', line)
        if m:
            fd = m.group(1)
            continue
        if fd is not None:
            m = re.search(rf"(?:recvfrom|recv|read)\({fd}, .*\) = ([1-9]\d*)$", line)
            if m:
                return True
    return False


def test_twenty_launches_at_once(app, launch, decoy, desktop, home, tmp_path):
    # Each launch runs under strace, so that its acknowledgement is seen:
    # a second launch exits 0 whether or not it was delivered.
    w = app.wait_active()
    decoy()
    traces = [tmp_path / f"launch-{i}.trace" for i in range(20)]
    launches = [launch(f"--e2e-launch-{i}", tag=f"launch{i}",
                       wrapper=("strace", "-f", "-qq", "-e", "trace=connect,recvfrom,read",
                                "-o", str(traces[i])))
                for i in range(20)]
    statuses = [l.wait_exit(30) for l in launches]
    assert statuses == [0] * 20
    assert app.alive()
    assert home.lock_holders() == [app.pid]
    not_acknowledged = [i for i, t in enumerate(traces) if not acknowledged(t.read_text())]
    assert not_acknowledged == []
    assert app.wait_active().id == w.id
    assert [x.id for x in desktop.viewable_titled("Uvo")] == [w.id]


def test_after_kill_9_the_next_launch_is_first(app, launch, decoy, home):
    os.kill(app.pid, signal.SIGKILL)
    app.wait_exit(10)
    assert home.endpoint.exists()  # left behind by the killed instance

    successor = launch()
    successor.main_window()
    assert successor.alive()
    assert home.lock_holders() == [successor.pid]
    # Its endpoint replaced the stale one: a further launch reaches it.
    decoy()
    third = launch()
    assert third.wait_exit() == 0
    successor.wait_active()


def test_a_launch_whose_first_instance_is_killed_during_the_hand_over_takes_its_place(app, launch, home, app_server):
    # Stopped, the first instance leaves the hand-over unanswered; killed
    # then, it resets the connection. The launch must not be lost.
    os.kill(app.pid, signal.SIGSTOP)
    second = launch("uvo://auth?code=apres-la-chute")
    settle(0.5)
    assert second.alive(), "waits for the acknowledgement"
    os.kill(app.pid, signal.SIGKILL)
    app.wait_exit(10)
    wait_until(lambda: home.lock_holders() == [second.pid], 10, what="the launch to take the lock")
    second.main_window()
    page = app_server.wait_report(kind="loaded", page="connexion-bureau", timeout=30)
    assert page["code"] == "apres-la-chute"


def test_a_launch_while_the_first_instance_quits_takes_its_place(tray, app, launch, home, app_server):
    # The window's state is written once the quitting instance's loop has
    # ended; a launch from then on must not be answered by it, which would
    # end the launch with 0 and nobody to act on it.
    item = tray.wait_item(app.pid)
    state = home.config / IDENTIFIER / ".window-state.json"
    assert not state.exists()
    tray.click(item, "Quitter Uvo")
    wait_until(state.exists, 15, 0.001, what="the quitting instance to write its window's state")
    late = launch("uvo://auth?code=pendant-la-fin")
    assert app.wait_exit() == 0
    wait_until(lambda: not late.alive() or home.lock_holders() == [late.pid], 10, what="the launch to take the lock")
    assert late.alive(), "answered by the quitting instance, the launch ended with nobody to act on it"
    late.main_window()
    page = app_server.wait_report(kind="loaded", page="connexion-bureau", timeout=30)
    assert page["code"] == "pendant-la-fin"


def test_argument_with_a_bar_arrives_intact(app, launch, decoy, app_server, tmp_path):
    # The link's second query pair and the working directory hold "|". Split
    # at "|", the argument list would have three entries and the link would
    # not be recognised; intact, the sign-in link navigates to its page.
    cwd = tmp_path / "dossier|avec|barres"
    cwd.mkdir()
    decoy()
    second = launch("uvo://auth?code=barre-verticale-01&x=a|b", cwd=cwd)
    assert second.wait_exit() == 0
    page = app_server.wait_report(kind="loaded", page="connexion-bureau", timeout=15)
    assert page["code"] == "barre-verticale-01"
    app.wait_active()


def launch_forward_frame(payload: bytes) -> bytes:
    return struct.pack("<II", 1543, len(payload)) + payload


def connect_and_forward(path: str, uid=None, timeout=3.0) -> str:
    """In a child process (as `uid` if given): connects to the endpoint and
    sends a LaunchForward. Returns "ack", "refused" (closed or no answer) or
    "unreachable" (could not connect)."""
    pid = os.fork()
    if pid == 0:
        code = 3
        try:
            if uid is not None:
                os.setgroups([])
                os.setgid(uid)
                os.setuid(uid)
            s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            s.settimeout(timeout)
            try:
                s.connect(path)
            except OSError:
                os._exit(2)
            try:
                s.sendall(launch_forward_frame(b"/\0/usr/bin/uvo-e2e"))
                code = 0 if s.recv(1) else 1
            except OSError:
                code = 1
        finally:
            os._exit(code)
    _, status = os.waitpid(pid, 0)
    return {0: "ack", 1: "refused", 2: "unreachable"}.get(os.waitstatus_to_exitcode(status), "error")


@pytest.mark.skipif(os.geteuid() != 0, reason="needs root to act as another user")
def test_connection_from_another_user_is_refused(app, decoy, desktop, home):
    w = app.wait_active()
    endpoint = home.endpoint
    folders = [home.runtime, home.instance_dir]
    modes = [f.stat().st_mode & 0o777 for f in folders]
    # Let the other user reach the socket at all; what is tested is the
    # app's check of its peer's credentials.
    for f in folders:
        os.chmod(f, 0o711)
    os.chmod(endpoint, 0o777)
    try:
        decoy_window = decoy()
        assert connect_and_forward(str(endpoint), uid=65534) == "refused"
        settle(1.0)
        assert desktop.active_window() == decoy_window.id
    finally:
        for f, m in zip(folders, modes):
            os.chmod(f, m)
    # The same bytes from the same user are acknowledged and bring it forward.
    assert connect_and_forward(str(endpoint)) == "ack"
    assert app.wait_active().id == w.id


def cpu_seconds(pid):
    fields = open(f"/proc/{pid}/stat").read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


@pytest.mark.parametrize("limit,count", [(None, 1000), (1024, 1100)], ids=["1000-idle", "at-the-1024-descriptor-limit"])
def test_a_launch_gets_through_a_flood_of_idle_connections(launch, app_server, home, limit, count):
    # Connections that never send a byte; with `limit`, the app runs under
    # `ulimit -n 1024`, which they would exhaust if all were kept.
    wrapper = ("prlimit", f"--nofile={limit}:{limit}", "--") if limit else ()
    a = launch(wrapper=wrapper)
    a.main_window()
    app_server.wait_report(kind="app", timeout=30)
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (max(soft, min(hard, 4096)), hard))
    flood = []
    try:
        for _ in range(count):
            s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            s.connect(str(home.endpoint))
            flood.append(s)
        settle(0.3)
        cpu, start = cpu_seconds(a.pid), time.monotonic()
        settle(1.0)
        busy = (cpu_seconds(a.pid) - cpu) / (time.monotonic() - start)
        assert busy < 0.5, f"the app spins at {busy:.0%} of a core under the flood"

        second = launch("uvo://auth?code=deluge-01")
        assert second.wait_exit() == 0
        page = app_server.wait_report(kind="loaded", page="connexion-bureau", timeout=15)
        assert page["code"] == "deluge-01"

        # Connections that never deliver are closed by the app.
        def closed(s):
            s.setblocking(False)
            try:
                return s.recv(1) == b""
            except BlockingIOError:
                return False
            except ConnectionResetError:
                return True
        wait_until(lambda: all(closed(s) for s in flood), 10, what="the idle connections to be closed")
        assert a.alive()
    finally:
        for s in flood:
            s.close()
        resource.setrlimit(resource.RLIMIT_NOFILE, (soft, hard))


def test_out_of_descriptors_a_launch_still_gets_through(app, launch, home, decoy):
    # The app's descriptor limit lowered to what it uses plus three, then
    # connections that never send a byte: accept() meets EMFILE.
    w = app.wait_active()
    used = len(os.listdir(f"/proc/{app.pid}/fd"))
    subprocess.run(["prlimit", "--pid", str(app.pid), f"--nofile={used + 3}:{used + 3}"], check=True)
    flood = []
    try:
        for _ in range(200):
            s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            s.connect(str(home.endpoint))
            flood.append(s)
        settle(0.3)
        cpu, start = cpu_seconds(app.pid), time.monotonic()
        settle(1.0)
        busy = (cpu_seconds(app.pid) - cpu) / (time.monotonic() - start)
        assert busy < 0.5, f"the app spins at {busy:.0%} of a core"

        decoy()
        second = launch()
        assert second.wait_exit() == 0
        assert app.wait_active().id == w.id
    finally:
        for s in flood:
            s.close()
