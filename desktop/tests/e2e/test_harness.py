"""Checks of the harness itself, so that an app test failing means the app."""

import os
import shutil
import signal
import subprocess
import sys
import time

import dbus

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


def test_descendants_are_every_process_below_with_its_name(tmp_path):
    # The harness and the benchmarks count an app's processes through this
    # reader. A name may hold spaces and ")" (the kernel's name of a process
    # is its executable's), and a grandchild is a descendant too.
    odd = tmp_path / "a) (b"
    shutil.copy("/bin/sleep", odd)
    shell = subprocess.Popen(["sh", "-c", f"'{odd}' 30 & sh -c 'sleep 30; true' & wait"], start_new_session=True)
    try:
        found = harness.wait_until(lambda: len(d := harness.processes.descendants(shell.pid)) == 3 and d,
                                   5, what="the shell's three descendants")
        assert sorted(found.values()) == ["a) (b", "sh", "sleep"]
        inner = next(pid for pid, name in found.items() if name == "sh")
        assert list(harness.processes.descendants(inner).values()) == ["sleep"]
        assert harness.processes.tree(shell.pid) == [shell.pid, *sorted(found)]
    finally:
        harness.kill_process_group(shell)


def test_thread_switches_are_each_threads_own_wake_ups():
    # The benchmarks' wake-ups per minute add these up: a thread that sleeps
    # in short steps is switched out at each, one blocked on a read is not,
    # and a process that has ended has none.
    code = ("import sys, threading, time\n"
            "t = threading.Thread(target=lambda: [time.sleep(0.01) for _ in range(1000)], daemon=True)\n"
            "t.start()\n"
            "print(t.native_id, flush=True)\n"
            "sys.stdin.read()\n")
    child = subprocess.Popen([sys.executable, "-c", code], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    try:
        sleeper = int(child.stdout.readline())
        time.sleep(0.2)
        before = harness.processes.thread_switches(child.pid)
        assert set(before) == {child.pid, sleeper}
        time.sleep(0.5)
        after = harness.processes.thread_switches(child.pid)
        assert after[sleeper] - before[sleeper] >= 20  # some 50 steps of 10 ms
        assert after[child.pid] - before[child.pid] <= 2
    finally:
        child.stdin.close()
        child.wait(10)
    assert harness.processes.thread_switches(child.pid) == {}


def test_each_desktop_has_an_accessibility_bus_of_its_own(desktop, desktop_factory):
    # Each desktop's session bus starts an accessibility bus of its own, so
    # that another desktop (another test's, another suite's at the same time)
    # neither takes it over nor removes it when it ends.
    def accessibility_bus(d):
        session = dbus.bus.BusConnection(d.env["DBUS_SESSION_BUS_ADDRESS"])
        try:
            return str(session.get_object("org.a11y.Bus", "/org/a11y/bus").GetAddress(dbus_interface="org.a11y.Bus"))
        finally:
            session.close()

    def socket(address):
        return dict(part.split("=", 1) for part in address.split(":", 1)[1].split(",")).get("path")

    ours = accessibility_bus(desktop)
    other = desktop_factory(window_manager=False)
    assert socket(accessibility_bus(other)) != socket(ours)
    other.stop()
    dbus.bus.BusConnection(ours).close()


def test_the_scripts_virtual_desktop_is_the_harness_one_and_a_kill_ends_all_of_it(tmp_path):
    # scripts/lib/common.sh's start_virtual_display, as scripts/run and
    # scripts/check-package call it: openbox without Alt+Space manages the
    # screen, the session bus answers, and the one pid it records ends it all.
    script = f"""
        set -euo pipefail
        . {harness.REPO}/scripts/lib/common.sh
        UVO_STARTED_PIDS=()
        start_virtual_display {tmp_path} >/dev/null
        echo "pid=${{UVO_STARTED_PIDS[0]}} display=$DISPLAY bus=$DBUS_SESSION_BUS_ADDRESS"
        xprop -root _NET_SUPPORTING_WM_CHECK
        dbus-send --session --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.GetId >/dev/null
        echo bus-answers
    """
    # The shell and the starter it leaves share a process group: whatever
    # fails below, the group's end stops the desktop too.
    shell = subprocess.Popen(["bash", "-c", script], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                             start_new_session=True,
                             env={k: v for k, v in os.environ.items() if k not in ("DISPLAY", "DBUS_SESSION_BUS_ADDRESS")})
    try:
        _check_the_scripts_desktop(shell, tmp_path)
    finally:
        try:
            os.killpg(shell.pid, signal.SIGTERM)
        except ProcessLookupError:
            pass


def _check_the_scripts_desktop(shell, tmp_path):
    stdout, stderr = shell.communicate(timeout=60)
    assert shell.returncode == 0, stderr
    assert "window id" in stdout and "bus-answers" in stdout
    assert 'key="A-space"' not in (tmp_path / "openbox-rc.xml").read_text()
    started = dict(word.split("=", 1) for word in stdout.split("\n")[0].split())

    def answers(*command, **env):
        return subprocess.run(command, capture_output=True, timeout=10, env=dict(os.environ, **env)).returncode == 0

    # The shell left, the desktop stays until its starter is told to stop.
    assert answers("xprop", "-display", started["display"], "-root", "_NET_SUPPORTING_WM_CHECK")
    subprocess.run(["kill", started["pid"]], check=True)
    harness.wait_until(lambda: not answers("xprop", "-display", started["display"], "-root"), 10, what="Xvfb to end")
    harness.wait_until(lambda: not answers("dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus", "/",
                                           "org.freedesktop.DBus.GetId", DBUS_SESSION_BUS_ADDRESS=started["bus"]),
                       10, what="the session bus to end")
    # The starter stops Xvfb last, then exits itself: nothing of it stays.
    harness.wait_until(lambda: subprocess.run(["pgrep", "-f", str(tmp_path)], capture_output=True).returncode != 0,
                       10, what="openbox and the starter to end")
