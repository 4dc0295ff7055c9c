#!/usr/bin/python3
"""The one virtual desktop of the scripts, the end-to-end harness and the
benchmark: an X server of its own (Xvfb on a free display number, through
-displayfd), a private session bus (dbus-daemon) and openbox with its own
configuration minus its Alt+Space binding (the window menu), which Uvo
claims.

As a module: VirtualDesktop(workdir) starts the three and waits until
openbox manages the screen; `env` then holds DISPLAY and
DBUS_SESSION_BUS_ADDRESS for child processes, and stop() ends them, the
last started first. The logs go to `workdir` (xvfb.log, dbus.log,
openbox.log).

As a program (scripts/lib/common.sh's start_virtual_display):
    virtual_desktop.py WORKDIR [--screen WxHxD]
starts the desktop, prints "DISPLAY=…" and "DBUS_SESSION_BUS_ADDRESS=…" on
standard output once it is ready, and runs until SIGTERM, SIGINT or SIGHUP,
when it stops the desktop. Status 1 when the desktop does not start.
"""

from __future__ import annotations

import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
from pathlib import Path

OPENBOX_DEFAULT_RC = Path("/etc/xdg/openbox/rc.xml")
DEFAULT_SCREEN = "1600x1000x24"
# XTEST lets the harness and the benchmark press keys; -noreset keeps the
# server up when its last client leaves.
XVFB_ARGS = ("-nolisten", "tcp", "-noreset", "+extension", "XTEST")
START_TIMEOUT = 20.0


def openbox_rc_without_alt_space(target: Path, source: Path = OPENBOX_DEFAULT_RC) -> Path:
    """Writes openbox's configuration minus its <keybind key="A-space">
    entry to `target`."""
    text = source.read_text()
    start = text.find('<keybind key="A-space">')
    if start >= 0:
        end = text.find("</keybind>", start)
        if end < 0:
            raise RuntimeError(f'{source}: <keybind key="A-space"> without its </keybind>')
        text = text[:start] + text[end + len("</keybind>"):]
    target.write_text(text)
    return target


def wait_until(predicate, timeout=10.0, interval=0.05, what="condition", error=RuntimeError):
    """Calls predicate until it returns something truthy, at most `timeout`
    seconds, `interval` apart; then raises `error`."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() >= deadline:
            raise error(f"timed out after {timeout:.1f} s waiting for {what}")
        time.sleep(interval)


def start_session_bus(workdir: Path, env: dict[str, str] | None = None) -> tuple[subprocess.Popen, str]:
    """A private session bus (dbus-daemon, its log in workdir/dbus.log) in a
    session of its own: the process and its address. Services the bus starts
    inherit `env` (this process's environment when None)."""
    with open(Path(workdir) / "dbus.log", "wb") as log:
        proc = subprocess.Popen(
            ["dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1"],
            env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=log, start_new_session=True)
    line = proc.stdout.readline().decode().strip()
    proc.stdout.close()
    if not line:
        kill_process_group(proc)
        raise RuntimeError("dbus-daemon gave no address: " + (Path(workdir) / "dbus.log").read_text())
    return proc, line


class VirtualDesktop:
    """Xvfb, a session bus and (unless window_manager is False) openbox.
    `openbox_rc` replaces the configuration without Alt+Space; `xvfb_args`
    are added to the server's command line."""

    def __init__(self, workdir: Path, screen: str = DEFAULT_SCREEN, window_manager: bool = True,
                 openbox_rc: Path | None = None, xvfb_args: tuple[str, ...] = ()):
        self.workdir = Path(workdir)
        self.workdir.mkdir(parents=True, exist_ok=True)
        self.procs: list[subprocess.Popen] = []
        self.env: dict[str, str] = {}
        self.display_name = ""
        self.runtime: Path | None = None
        try:
            self._start_xvfb(screen, xvfb_args)
            self._start_session_bus()
            if window_manager:
                self._start_openbox(openbox_rc or openbox_rc_without_alt_space(self.workdir / "openbox-rc.xml"))
        except BaseException:
            self.stop()
            raise

    def _start_xvfb(self, screen, extra_args):
        read_fd, write_fd = os.pipe()
        with open(self.workdir / "xvfb.log", "wb") as log:
            proc = subprocess.Popen(
                ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", screen, *XVFB_ARGS, *extra_args],
                pass_fds=(write_fd,), stdin=subprocess.DEVNULL, stdout=log, stderr=log, start_new_session=True)
        os.close(write_fd)
        self.procs.append(proc)
        number = b""
        deadline = time.monotonic() + START_TIMEOUT
        with os.fdopen(read_fd, "rb", buffering=0) as f:
            os.set_blocking(f.fileno(), False)
            while not number.endswith(b"\n"):
                if time.monotonic() > deadline or proc.poll() is not None:
                    raise RuntimeError("Xvfb did not start: " + (self.workdir / "xvfb.log").read_text())
                try:
                    chunk = f.read(16)
                except BlockingIOError:
                    chunk = None
                if chunk:
                    number += chunk
                else:
                    time.sleep(0.02)
        self.display_name = ":" + number.decode().strip()
        self.env["DISPLAY"] = self.display_name

    def _start_session_bus(self):
        # The services the bus starts get a runtime folder of this desktop's
        # own. Without one the accessibility bus keeps its socket at
        # ~/.cache/at-spi/bus, one path for every desktop of the user, where
        # the next desktop's replaces it and the end of any removes it. A
        # short one under /tmp: a socket's path must fit in sun_path.
        self.runtime = Path(tempfile.mkdtemp(prefix="uvo-desktop-"))
        proc, address = start_session_bus(self.workdir, env=dict(os.environ, XDG_RUNTIME_DIR=str(self.runtime)))
        self.procs.append(proc)
        self.env["DBUS_SESSION_BUS_ADDRESS"] = address

    def _start_openbox(self, rc: Path):
        from Xlib import X, display as xdisplay

        with open(self.workdir / "openbox.log", "wb") as log:
            proc = subprocess.Popen(
                ["openbox", "--sm-disable", "--config-file", str(rc)],
                env=dict(os.environ, **self.env), stdin=subprocess.DEVNULL, stdout=log,
                stderr=subprocess.STDOUT, start_new_session=True)
        self.procs.append(proc)
        # Openbox manages the screen once it owns the WM selection and has
        # set its _NET_SUPPORTING_WM_CHECK window.
        x = xdisplay.Display(self.display_name)
        try:
            wm_selection = x.intern_atom("WM_S0")
            check = x.intern_atom("_NET_SUPPORTING_WM_CHECK")
            root = x.screen().root

            def managed():
                if proc.poll() is not None:
                    raise RuntimeError("openbox ended: " + (self.workdir / "openbox.log").read_text())
                return x.get_selection_owner(wm_selection) != X.NONE and root.get_full_property(check, X.AnyPropertyType)

            wait_until(managed, START_TIMEOUT, 0.02, "openbox")
        finally:
            x.close()

    def stop(self):
        """Ends what was started, the last first; a second call does nothing."""
        for proc in reversed(self.procs):
            kill_process_group(proc)
        self.procs.clear()
        if self.runtime is not None:
            shutil.rmtree(self.runtime, ignore_errors=True)
            self.runtime = None


def kill_process_group(proc: subprocess.Popen, grace: float = 2.0):
    """Ends the process and its process group: SIGTERM, then SIGKILL after
    `grace` seconds; a process that has already ended is left as it is."""
    if proc.poll() is not None:
        return
    try:
        os.killpg(proc.pid, signal.SIGTERM)
    except ProcessLookupError:
        return
    try:
        proc.wait(grace)
    except subprocess.TimeoutExpired:
        try:
            os.killpg(proc.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        proc.wait(5)


def main(argv: list[str]) -> int:
    import argparse

    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("workdir", type=Path)
    parser.add_argument("--screen", default=DEFAULT_SCREEN)
    args = parser.parse_args(argv)

    stopping = []
    for number in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(number, lambda *_: stopping.append(True))
    try:
        desktop = VirtualDesktop(args.workdir, screen=args.screen)
    except (OSError, RuntimeError) as e:
        print(f"virtual desktop: {e}", file=sys.stderr)
        return 1
    try:
        sys.stdout.write("".join(f"{name}={value}\n" for name, value in desktop.env.items()))
        sys.stdout.flush()
        # The reader sees the end of the lines: standard output becomes
        # /dev/null (closing sys.stdout would leave descriptor 1 open).
        null = os.open(os.devnull, os.O_WRONLY)
        os.dup2(null, sys.stdout.fileno())
        os.close(null)
        # Blocked only now, so that the desktop's processes did not inherit
        # the mask; one that came during the start is pending, not lost.
        ends = {signal.SIGTERM, signal.SIGINT, signal.SIGHUP}
        signal.pthread_sigmask(signal.SIG_BLOCK, ends)
        if not stopping:
            signal.sigwait(ends)
    finally:
        desktop.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
