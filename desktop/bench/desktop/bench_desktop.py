#!/usr/bin/python3
"""The desktop benchmark: Uvo against a bare WebKitGTK window and, when it is
installed, Chromium's app window, on the same light page served on loopback,
interleaved round by round, each run with a fresh profile.

    unshare -n sh -c 'ip link set lo up; \
        /usr/bin/python3 desktop/bench/desktop/bench_desktop.py --build build/release'

The order of the subjects turns each round, so that none always comes
first or always follows the same one (the page cache favours whoever
follows a subject that uses the same libraries).

It starts its own virtual display (Xvfb, software GL, openbox without its
Alt+Space binding) and session bus, so nothing of the host's session is used,
with a /tmp/.X11-unix of its own where it may (as root: it runs itself again
through scripts/lib/own_x11_sockets.sh). Xvfb listens on an
abstract socket, private to the network namespace, and on the file socket
/tmp/.X11-unix/X<n>, which every namespace shares; another namespace's X
server of the same number takes the file socket over, and every connection
made through it from then on reaches that server: the sandboxed web
processes', and this script's own (python-xlib takes the file socket where it
exists), so that a window of the subject's was "gone" (BadWindow) on a
connection opened after the takeover.
It binds the app port of the build's uvo-e2e launcher (127.0.0.1:47815 by
default): run it in a private network namespace, as above, when anything else
may use that port. Not part of the test run.

Figures, medians over the rounds:
- request: from the spawn to the page's request reaching the server (the
  engine's start, up to its first request);
- load: from the spawn to the page's load event reaching the server;
- paint: from the spawn to the page's colour on screen (the root window's
  pixel at the screen's centre, which any placement of the window covers);
- band, content: from the spawn to the page's first content on screen, a
  header band of its own colour at the top of the window (band) and with its
  text drawn (content), read in the window's own place on the root window;
- load_to_paint, load_to_content: from the load event's report to the
  body's colour and to the first content on screen;
- PSS of the whole process tree, shown and hidden (Uvo: closed to the tray;
  the bare window: hidden; Chromium: minimised, since its app window cannot
  be hidden);
- wake-ups (context switches) over an idle period, shown and hidden, of the
  subject's main thread (where the application's code runs), of its whole
  process (WebKit's and GLib's own threads too) and of its process tree,
  against a bare GTK main loop;
- Uvo only: Alt+Space from the key press to the window hidden, viewable and
  painted (from the window's map, unmap and damage events: nothing polls the
  server while the window manager and Uvo answer);
- the second-launch ratio (bench_second_launch) and the stripped sizes of the
  launcher and the backend.
"""

from __future__ import annotations

import argparse
import os
import re
import select
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from pathlib import Path

import Xlib.error
from Xlib import X, XK, display as xdisplay, protocol
from Xlib.ext import damage, xtest

OWN_X11_SOCKETS = Path(__file__).resolve().parents[3] / "scripts" / "lib" / "own_x11_sockets.sh"
OWN_X11_SOCKETS_MARK = "UVO_BENCH_OWN_X11_SOCKETS"
sys.path.insert(0, str(Path(__file__).resolve().parents[3] / "scripts" / "lib"))
import processes  # noqa: E402  (the /proc reader of the e2e harness and the benchmarks)
import virtual_desktop  # noqa: E402  (the one virtual desktop of the scripts, the e2e harness and this)

SCREEN = (1600, 1000)
PROBE = (SCREEN[0] // 2, SCREEN[1] // 2)
PAGE_RGB = (0x1E, 0x6F, 0xD9)
# The page's first content: a header band of its own colour and text at the
# top of the page, over the body's colour (which the centre pixel reads).
HEADER_HEIGHT = 64
HEADER_SEARCH = 160  # the client window's rows searched for the band (under a title bar of its own)
HEADER_RGB = (0xF2, 0xA9, 0x00)
HEADER_TEXT_RGB = (0x14, 0x21, 0x3D)
PAGE = b"""<!doctype html>
<html lang="fr"><head><meta charset="utf-8"><title>Banc d'essai</title>
<style>html,body{margin:0;height:100%;background:#1e6fd9;color:#fff;font:18px sans-serif}
header{height:64px;background:#f2a900;color:#14213d;font:bold 30px sans-serif;line-height:64px;text-align:center}
main{padding:24px;max-width:30em}</style></head>
<body><header>Tableau de bord</header><main><h1>Uvo</h1><p>Une page l\xc3\xa9g\xc3\xa8re, servie en local.</p>
<ul><li>un</li><li>deux</li><li>trois</li></ul></main>
<script>addEventListener("load", () => fetch("/loaded", {method: "POST"}));</script>
</body></html>
"""


options_verbose = False
options_trace = False
options_strace = False
# The GLib debug domain of the start-up steps Uvo's backend and the bare
# window log with the monotonic clock (which time.monotonic() reads too).
TRACE_DOMAIN = "uvo-start"
TRACE_LINE = re.compile(rf"{TRACE_DOMAIN}-DEBUG: [0-9:.]+: (\d+) (\S+)")
# strace -f -ttt -e trace=execve: "PID SECONDS.MICROS execve("PATH", …" and, for a
# call another process's line interrupted, "PID SECONDS.MICROS <... execve resumed>… = RESULT".
STRACE_CALL = re.compile(r'^(\d+) +([0-9.]+) execve\("([^"]*)"')
STRACE_RESULT = re.compile(r"^(\d+) .*= (-?\d+)")


def now() -> float:
    return time.monotonic()


class PageServer:
    """Serves PAGE on / and records when the load event's POST arrives."""

    def __init__(self, port: int):
        self.loaded_at: float | None = None
        self.requested_at: float | None = None
        self.lock = threading.Lock()
        server = self

        class Handler(BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def do_GET(self):
                with server.lock:
                    if server.requested_at is None and self.path.split("?")[0] == "/":
                        server.requested_at = now()
                body = PAGE if self.path.split("?")[0] == "/" else b""
                self.send_response(200 if body else 404)
                self.send_header("Content-Type", "text/html; charset=utf-8")
                self.send_header("Content-Length", str(len(body)))
                self.send_header("Cache-Control", "no-store")
                self.end_headers()
                self.wfile.write(body)

            def do_POST(self):
                length = int(self.headers.get("Content-Length") or 0)
                if length:
                    self.rfile.read(length)
                if self.path == "/loaded":
                    with server.lock:
                        if server.loaded_at is None:
                            server.loaded_at = now()
                self.send_response(204)
                self.end_headers()

        self.httpd = ThreadingHTTPServer(("127.0.0.1", port), Handler)
        self.httpd.daemon_threads = True
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def reset(self):
        with self.lock:
            self.loaded_at = None
            self.requested_at = None

    def stop(self):
        self.httpd.shutdown()
        self.httpd.server_close()


class Desktop:
    """The virtual desktop of scripts/lib/virtual_desktop.py (Xvfb, a private
    session bus, openbox without Alt+Space) with a black root, so that the
    probe pixel tells the page's colour from nothing drawn yet."""

    def __init__(self, tmp: Path):
        self.started = virtual_desktop.VirtualDesktop(tmp / "desktop", screen=f"{SCREEN[0]}x{SCREEN[1]}x24",
                                                      xvfb_args=("-br",))
        self.env = dict(os.environ, **self.started.env, GDK_BACKEND="x11", NO_AT_BRIDGE="1")
        self.x = xdisplay.Display(self.env["DISPLAY"])
        self.root = self.x.screen().root

    def pixel(self) -> tuple[int, int, int]:
        data = self.root.get_image(PROBE[0], PROBE[1], 1, 1, X.ZPixmap, 0xFFFFFFFF).data
        return data[2], data[1], data[0]

    def page_shown(self) -> bool:
        return near(self.pixel(), PAGE_RGB)

    def header_shown(self, window) -> tuple[bool, bool]:
        """Whether the client window's top shows the header band's colour
        (a column at its left, where the centred text never reaches; below
        a title bar the subject may draw itself), and whether its text is
        drawn too (enough pixels of the text's colour in the band's middle)."""
        try:
            origin = self.root.translate_coords(window, 0, 0)
            width = window.get_geometry().width
            column = self.root.get_image(origin.x + 8, origin.y, 1, HEADER_SEARCH, X.ZPixmap, 0xFFFFFFFF).data
            rows = [near((column[i + 2], column[i + 1], column[i]), HEADER_RGB) for i in range(0, len(column), 4)]
            top = band_top(rows)
            if top is None:
                return False, False
            box = self.root.get_image(origin.x + width // 2 - 120, origin.y + top + 8, 240, HEADER_HEIGHT - 16,
                                      X.ZPixmap, 0xFFFFFFFF).data
            # Every other pixel of every other row, which is plenty for 30-pixel glyphs.
            text = sum(near((box[i + 2], box[i + 1], box[i]), HEADER_TEXT_RGB, 40)
                       for row in range(0, HEADER_HEIGHT - 16, 2) for i in range(row * 960, row * 960 + 960, 8))
            return True, text >= 40
        except Xlib.error.XError:  # the window went, or is not mapped yet
            return False, False

    def client_of(self, pid: int):
        clients = self.root.get_full_property(self.x.intern_atom("_NET_CLIENT_LIST"), X.AnyPropertyType)
        for wid in (clients.value if clients else []):
            w = self.x.create_resource_object("window", wid)
            prop = w.get_full_property(self.x.intern_atom("_NET_WM_PID"), X.AnyPropertyType)
            if prop and prop.value and prop.value[0] == pid:
                return w
        return None

    def viewable(self, window) -> bool:
        return window.get_attributes().map_state == X.IsViewable

    def close(self, window):
        event = protocol.event.ClientMessage(window=window, client_type=self.x.intern_atom("_NET_CLOSE_WINDOW"),
                                             data=(32, [X.CurrentTime, 2, 0, 0, 0]))
        self.root.send_event(event, event_mask=X.SubstructureRedirectMask | X.SubstructureNotifyMask)
        self.x.sync()

    def alt_space(self):
        alt = self.x.keysym_to_keycode(XK.XK_Alt_L)
        space = self.x.keysym_to_keycode(XK.XK_space)
        for kind, code in ((X.KeyPress, alt), (X.KeyPress, space), (X.KeyRelease, space), (X.KeyRelease, alt)):
            xtest.fake_input(self.x, kind, code)
        self.x.sync()

    def stop(self):
        self.x.close()
        self.started.stop()


def band_top(rows: list[bool]) -> int | None:
    """The first row of a run of the header's colour as tall as the header
    (but for its edges, which a bar above it may shade), or None."""
    run = 0
    for row, inside in enumerate(rows):
        run = run + 1 if inside else 0
        if run >= HEADER_HEIGHT - 12:
            return row - run + 1
    return None


def near(rgb, reference, tolerance: int = 8) -> bool:
    return all(abs(a - b) <= tolerance for a, b in zip(rgb, reference))


def pss_mib(pids: list[int]) -> float:
    total = 0
    for p in pids:
        try:
            for line in Path(f"/proc/{p}/smaps_rollup").read_text().splitlines():
                if line.startswith("Pss:"):
                    total += int(line.split()[1])
        except OSError:
            pass
    return total / 1024


def switches(pids: list[int]) -> dict[tuple[int, int], int]:
    """Context switches of every thread of the processes, by (pid, tid)."""
    return {(pid, tid): count for pid in pids for tid, count in processes.thread_switches(pid).items()}


def idle_wakeups(pid: int, seconds: float) -> tuple[int, int, int]:
    """Context switches of the process's main thread (where the application's
    code runs), of the whole process and of its whole tree. A thread that
    starts during the period counts from zero; one that ends counts up to its
    last reading."""
    tree = processes.tree(pid)
    before = switches(tree)
    last = dict(before)
    deadline = now() + seconds
    while now() < deadline:
        time.sleep(min(1.0, max(0.0, deadline - now())))
        last.update(switches(tree))
    delta = {key: value - before.get(key, 0) for key, value in last.items()}
    main = delta.get((pid, pid), 0)
    own = sum(v for (p, _), v in delta.items() if p == pid)
    return main, own, sum(delta.values())


def wait_until(predicate, timeout: float, step: float = 0.002) -> float | None:
    deadline = now() + timeout
    while now() < deadline:
        if predicate():
            return now()
        time.sleep(step)
    return None


def executions(path: Path, realtime_offset: float) -> list[tuple[float, str]]:
    """The programs the subject's tree executed (strace's log of execve), each
    at its call's start on the monotonic clock, but for the subject itself and
    for calls that failed (the PATH searched)."""
    called: dict[str, tuple[float, str]] = {}
    done = []
    for line in path.read_text(errors="replace").splitlines():
        if found := STRACE_CALL.match(line):
            called[found.group(1)] = (float(found.group(2)) - realtime_offset, "exec:" + Path(found.group(3)).name)
        if (result := STRACE_RESULT.match(line)) and "unfinished" not in line and result.group(1) in called:
            call = called.pop(result.group(1))
            if result.group(2) == "0":
                done.append(call)
    return sorted(done)[1:]


def print_trace(name: str, path: Path, start: float, server: PageServer, painted, band, content,
                extra: list[tuple[float, str]] = ()):
    """The steps the subject logged (and, with --strace, the programs its tree
    executed), in ms from the spawn, with the load event's report and what the
    screen showed among them, in order."""
    steps = list(extra)
    for line in path.read_text(errors="replace").splitlines():
        if found := TRACE_LINE.search(line):
            steps.append((int(found.group(1)) / 1e6, found.group(2)))
    for at, what in (((server.loaded_at), "LOAD-EVENT"), (painted, "SCREEN-BODY"), (band, "SCREEN-BAND"),
                     (content, "SCREEN-CONTENT")):
        if at is not None:
            steps.append((at, what))
    steps.sort()
    print(f"  trace {name}: " + ", ".join(f"{what} {(at - start) * 1000:.1f}" for at, what in steps), flush=True)


def first_content(desk: Desktop, pid: int, timeout: float) -> tuple[float | None, float | None, float | None]:
    """When the body's colour (the centre pixel), the header band's colour and
    the band with its text first showed on the screen, read together: what one
    reading finds counts at the time it began, so that the three figures differ
    only by what the screen showed, never by the order of the reads."""
    painted = band = content = None
    window = None
    deadline = now() + timeout
    while now() < deadline and (painted is None or content is None):
        began = now()
        if painted is None and desk.page_shown():
            painted = began
        if window is None:
            window = desk.client_of(pid)
        if window is not None:
            has_band, has_text = desk.header_shown(window)
            if has_band and band is None:
                band = began
            if has_text:
                content = began
        time.sleep(0.001)
    return painted, band, content


class Subject:
    name = ""

    def __init__(self, build: Path, tmp: Path, url: str):
        self.build, self.tmp, self.url = build, tmp, url

    def command(self, profile: Path, env: dict) -> tuple[list[str], dict]:
        raise NotImplementedError

    def hide(self, desk: Desktop, pid: int, window):
        raise NotImplementedError


class Uvo(Subject):
    name = "uvo"

    def __init__(self, build: Path, tmp: Path, url: str, name: str = "uvo"):
        super().__init__(build, tmp, url)
        self.name = name

    def command(self, profile, env):
        home = dict(HOME=profile, XDG_CONFIG_HOME=profile / "config", XDG_DATA_HOME=profile / "data",
                    XDG_CACHE_HOME=profile / "cache", XDG_RUNTIME_DIR=profile / "run")
        for folder in home.values():
            Path(folder).mkdir(parents=True, exist_ok=True)
        os.chmod(home["XDG_RUNTIME_DIR"], 0o700)
        return [str(self.build / "bin" / "uvo-e2e")], dict(env, **{k: str(v) for k, v in home.items()})

    def hide(self, desk, pid, window):
        desk.close(window)


class Bare(Subject):
    name = "bare"

    def command(self, profile, env):
        return [str(self.build / "bin" / "bench_bare_window"), self.url, str(profile)], env

    def hide(self, desk, pid, window):
        os.kill(pid, signal.SIGUSR1)


class Chromium(Subject):
    name = "chromium"

    def command(self, profile, env):
        args = [shutil.which("chromium"), f"--app={self.url}", f"--user-data-dir={profile}", "--no-first-run",
                "--no-default-browser-check", "--disable-background-networking", "--disable-component-update",
                "--disable-sync", "--window-size=1200,820", "--window-position=200,90"]
        if os.geteuid() == 0:
            args.append("--no-sandbox")  # Chromium refuses to start as root with its sandbox
        return args, env

    def hide(self, desk, pid, window):
        subprocess.run(["xdotool", "windowminimize", str(window.id)], env=desk.env, check=False)


def run_once(subject: Subject, desk: Desktop, server: PageServer, idle: float, alt_space_rounds: int) -> dict:
    profile = Path(tempfile.mkdtemp(prefix=f"{subject.name}-", dir=subject.tmp))
    args, env = subject.command(profile, desk.env)
    server.reset()
    figures: dict = {}
    # The previous subject's window must be gone from the screen.
    if wait_until(lambda: not desk.page_shown(), 10, 0.02) is None:
        raise RuntimeError("the screen still shows the page before the start")
    trace_file = None
    strace_log = profile / "strace"
    if options_trace and not isinstance(subject, Chromium):
        env = dict(env, G_MESSAGES_DEBUG=TRACE_DOMAIN)
        trace_file = open(profile / "trace", "wb")
        if options_strace:
            args = ["strace", "-f", "-qq", "-ttt", "-e", "trace=execve", "-e", "signal=none", "-o", str(strace_log)] + args
    realtime_offset = time.clock_gettime(time.CLOCK_REALTIME) - now()
    start = now()
    # GLib writes debug messages to the standard output.
    proc = subprocess.Popen(args, env=env, stdout=trace_file or subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                            start_new_session=True)
    pid = proc.pid
    try:
        if args[0] == "strace":  # the subject is the process of strace's tree that runs its program
            program = Path(args[args.index("-o") + 2]).name[:15]
            subject_pid = lambda: next((p for p, name in processes.descendants(proc.pid).items() if name == program), None)
            wait_until(subject_pid, 10)
            pid = subject_pid() or proc.pid
        painted, band, content = first_content(desk, pid, 60)
        if painted is None or content is None:
            raise RuntimeError(f"{subject.name}: the page never showed")
        figures["paint_ms"] = (painted - start) * 1000
        if band is not None:
            figures["band_ms"] = (band - start) * 1000
        figures["content_ms"] = (content - start) * 1000
        wait_until(lambda: server.loaded_at is not None, 30)
        if server.loaded_at is not None:
            figures["load_ms"] = (server.loaded_at - start) * 1000
            figures["load_to_paint_ms"] = (painted - server.loaded_at) * 1000
            figures["load_to_content_ms"] = (content - server.loaded_at) * 1000
        if server.requested_at is not None:
            figures["request_ms"] = (server.requested_at - start) * 1000
        if trace_file is not None:
            trace_file.flush()
            extra = executions(strace_log, realtime_offset) if strace_log.exists() else []
            print_trace(subject.name, profile / "trace", start, server, painted, band, content, extra)
        window = None
        wait_until(lambda: (window := desk.client_of(pid)) is not None, 10, 0.02)
        window = desk.client_of(pid)
        time.sleep(3)
        figures["pss_shown"] = pss_mib(processes.tree(pid))
        if options_verbose:
            print("  " + ", ".join(f"{Path(f'/proc/{p}/comm').read_text().strip()} {pss_mib([p]):.0f}"
                                   for p in processes.tree(pid)))
        figures["wake_main_shown"], figures["wake_own_shown"], figures["wake_tree_shown"] = idle_wakeups(pid, idle)
        if window is None:
            return figures
        subject.hide(desk, pid, window)
        time.sleep(3)
        figures["pss_hidden"] = pss_mib(processes.tree(pid))
        figures["wake_main_hidden"], figures["wake_own_hidden"], figures["wake_tree_hidden"] = idle_wakeups(pid, idle)
        if isinstance(subject, Uvo):
            try:
                figures.update(alt_space(desk, window, alt_space_rounds))
            except Xlib.error.XError:
                print(f"  {subject.name}: its window {window.id:#x} went while hidden: no Alt+Space figures this round")
        return figures
    finally:
        os.killpg(proc.pid, signal.SIGKILL)
        proc.wait()
        if trace_file is not None:
            trace_file.close()
        shutil.rmtree(profile, ignore_errors=True)


class WindowWatch:
    """Map, unmap and damage events of one client window, on a connection of
    its own, so that the measurement adds no polling round trips to the
    server the window manager and the subject share. The window's content is
    drawn into its own X window (GTK 3 draws its widgets into the toplevel),
    so a damage event on it marks a paint; the pixel is read only then."""

    def __init__(self, desk: Desktop, window_id: int):
        self.desk = desk
        self.x = xdisplay.Display(desk.env["DISPLAY"])
        self.x.damage_query_version()
        self.window = self.x.create_resource_object("window", window_id)
        self.window.change_attributes(event_mask=X.StructureNotifyMask)
        self.damage = self.window.damage_create(damage.DamageReportNonEmpty)
        self.last_event = now()
        self.x.sync()

    def viewable(self) -> bool:
        return self.window.get_attributes().map_state == X.IsViewable

    def drain(self):
        while self.x.pending_events():
            self.x.next_event()
        self.x.damage_subtract(self.damage)
        self.x.sync()

    def wait(self, predicate, timeout: float, at_once: bool = False) -> float | None:
        """The time of the first event after which predicate() holds; with
        `at_once`, the last event already seen when it holds before any."""
        if at_once and predicate():
            return self.last_event
        deadline = now() + timeout
        while now() < deadline:
            if not self.x.pending_events():
                ready, _, _ = select.select([self.x.fileno()], [], [], max(0.0, deadline - now()))
                if not ready:
                    return None
            self.x.next_event()
            self.last_event = now()
            while self.x.pending_events():
                self.x.next_event()
            self.x.damage_subtract(self.damage)
            self.x.sync()
            if predicate():
                return self.last_event
        return None

    def close(self):
        self.x.damage_destroy(self.damage)
        self.x.close()


def alt_space(desk: Desktop, window, rounds: int) -> dict:
    watch = WindowWatch(desk, window.id)
    viewables, paints, hides = [], [], []
    try:
        for _ in range(rounds):
            if watch.viewable():
                desk.close(window)
                wait_until(lambda: not watch.viewable(), 5, 0.01)
            time.sleep(0.5)
            watch.drain()
            pressed = now()
            desk.alt_space()
            viewable = watch.wait(watch.viewable, 5)
            painted = watch.wait(desk.page_shown, 5, at_once=True) if viewable is not None else None
            if viewable is None or painted is None:
                continue
            viewables.append((viewable - pressed) * 1000)
            paints.append((painted - pressed) * 1000)
            time.sleep(0.5)
            watch.drain()
            pressed = now()
            desk.alt_space()
            hidden = watch.wait(lambda: not watch.viewable(), 5)
            if hidden is not None:
                hides.append((hidden - pressed) * 1000)
    finally:
        watch.close()
    result = {}
    for key, values in (("alt_viewable_ms", viewables), ("alt_painted_ms", paints), ("alt_hidden_ms", hides)):
        if values:
            result[key] = statistics.median(values)
    return result


def stripped_size(path: Path, tmp: Path) -> int:
    out = tmp / (path.name + ".stripped")
    subprocess.run(["strip", "--strip-all", "-o", str(out), str(path)], check=True)
    return out.stat().st_size


def run_with_own_x11_sockets():
    """Runs this script again through own_x11_sockets.sh (once): with a
    /tmp/.X11-unix of its own as root, else as it is. The mark holds the mount
    namespace it was started in."""
    if os.environ.get(OWN_X11_SOCKETS_MARK):
        return
    os.environ[OWN_X11_SOCKETS_MARK] = os.readlink("/proc/self/ns/mnt")
    os.execv(str(OWN_X11_SOCKETS), [str(OWN_X11_SOCKETS), sys.executable, *sys.argv])


def x11_sockets_private() -> bool:
    """Whether /tmp/.X11-unix is a mount of a mount namespace of the
    benchmark's own."""
    entered = os.readlink("/proc/self/ns/mnt") != os.environ.get(OWN_X11_SOCKETS_MARK)
    mounts = {line.split()[4] for line in Path("/proc/self/mountinfo").read_text().splitlines()}
    return entered and "/tmp/.X11-unix" in mounts


def main() -> int:
    run_with_own_x11_sockets()
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", type=Path, default=Path("build/release"), help="a configured and built tree")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--warm-up", type=int, default=1,
                        help="uncounted starts of each subject before the rounds: the first start on a fresh "
                             "desktop pays alone for what every later one finds ready (twice the time or more)")
    parser.add_argument("--idle", type=float, default=20.0, help="seconds of each idle measurement")
    parser.add_argument("--alt-space", type=int, default=10, help="Alt+Space presses per Uvo round")
    parser.add_argument("--port", type=int, default=47815, help="the port of uvo-e2e's app address")
    parser.add_argument("--no-chromium", action="store_true")
    parser.add_argument("--compare", type=Path, action="append", default=[], metavar="OTHER_BUILD",
                        help="another build's uvo-e2e too, in the same rounds (named uvo@FOLDER); may be repeated")
    parser.add_argument("--verbose", action="store_true", help="PSS of each process too")
    parser.add_argument("--trace", action="store_true",
                        help=f"print the steps Uvo and the bare window log (G_MESSAGES_DEBUG={TRACE_DOMAIN}) "
                             "beside the load event and the screen's changes, in ms from the spawn")
    parser.add_argument("--strace", action="store_true",
                        help="with --trace, run Uvo and the bare window under strace -f -e trace=execve and print "
                             "when their processes executed each program (bwrap, xdg-dbus-proxy, WebKit's "
                             "processes) among the steps; strace slows every process start of theirs")
    options = parser.parse_args()
    global options_verbose
    options_verbose = options.verbose
    global options_trace
    options_trace = options.trace
    global options_strace
    options_strace = options.strace
    build = options.build.resolve()
    for needed in ("bin/uvo-e2e", "bin/bench_bare_window"):
        if not (build / needed).exists():
            raise SystemExit(f"{build / needed} is missing: build the tree first")

    print("X11 sockets: " + ("a /tmp/.X11-unix of its own" if x11_sockets_private() else
                             "the shared /tmp/.X11-unix (not root, or no mount namespace)"))
    print("the bare window's web process runs in WebKit's sandbox (bubblewrap, xdg-dbus-proxy), as Uvo's")
    tmp = Path(tempfile.mkdtemp(prefix="uvo-bench-"))
    url = f"http://127.0.0.1:{options.port}/"
    server = PageServer(options.port)
    desk = Desktop(tmp)
    try:
        subjects: list[Subject] = [Uvo(build, tmp, url), Bare(build, tmp, url)]
        subjects += [Uvo(other.resolve(), tmp, url, f"uvo@{other.name}") for other in options.compare]
        if not options.no_chromium and shutil.which("chromium"):
            subjects.append(Chromium(build, tmp, url))
        results: dict[str, list[dict]] = {s.name: [] for s in subjects}
        loops: list[tuple[int, int]] = []
        for _ in range(options.warm_up):
            for subject in subjects:
                figures = run_once(subject, desk, server, 0, 0)
                print(f"warm-up {subject.name}: content_ms {figures['content_ms']:.1f} (not counted)", flush=True)
        for round_number in range(options.rounds):
            # The order turns each round: on a machine that drops its page
            # cache quickly, whoever starts first after a while reads the
            # engine's libraries from disk and whoever follows it finds them
            # warm, so no subject may always come first or follow the same one.
            shift = round_number % len(subjects)
            for subject in subjects[shift:] + subjects[:shift]:
                figures = run_once(subject, desk, server, options.idle, options.alt_space)
                results[subject.name].append(figures)
                print(f"round {round_number + 1} {subject.name}: "
                      + ", ".join(f"{k} {v:.1f}" for k, v in figures.items()), flush=True)
            loop = subprocess.Popen([str(build / "bin" / "bench_bare_window"), "--main-loop-only"], env=desk.env,
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            time.sleep(2)
            loops.append(idle_wakeups(loop.pid, options.idle))
            loop.kill()
            loop.wait()

        report(results, loops, options, build, tmp)
    finally:
        desk.stop()
        server.stop()
        shutil.rmtree(tmp, ignore_errors=True)
    return 0


def report(results, loops, options, build: Path, tmp: Path):
    keys = ["request_ms", "load_ms", "paint_ms", "band_ms", "content_ms", "load_to_paint_ms", "load_to_content_ms", "pss_shown", "pss_hidden", "wake_main_shown", "wake_main_hidden",
            "wake_own_shown", "wake_own_hidden",
            "wake_tree_shown", "wake_tree_hidden", "alt_hidden_ms", "alt_viewable_ms", "alt_painted_ms"]
    medians = {name: {k: statistics.median([r[k] for r in rows if k in r]) for k in keys
                      if any(k in r for r in rows)} for name, rows in results.items()}
    names = list(results)
    print(f"\nmedians over {options.rounds} rounds (idle periods of {options.idle:.0f} s; PSS in MiB):")
    print(f"  {'':18}" + "".join(f"{n:>12}" for n in names))
    for k in keys:
        if any(k in medians[n] for n in names):
            print(f"  {k:18}" + "".join(f"{medians[n].get(k, float('nan')):12.1f}" for n in names))
    loop_main = statistics.median([main for main, _, _ in loops])
    loop_own = statistics.median([own for _, own, _ in loops])
    print(f"  {'bare GTK main loop':18}{loop_main:12.1f} (main thread), {loop_own:.1f} (process) wake-ups per idle period")
    uvos = [n for n in names if n.startswith("uvo")]
    for other in ("chromium", "bare"):
        if other not in medians:
            continue
        print(f"ratios {' and '.join(uvos)} / {other}:")
        for k in ("request_ms", "load_ms", "paint_ms", "content_ms", "load_to_content_ms", "pss_shown", "pss_hidden"):
            if medians[other].get(k):
                print(f"  {k:18}" + "".join(f"{medians[u][k] / medians[other][k]:8.2f}x" for u in uvos if k in medians[u]))
    if "wake_main_hidden" in medians["uvo"]:
        print(f"uvo's main thread hidden: {medians['uvo']['wake_main_hidden']:.0f} wake-ups, "
              f"a bare GTK main loop: {loop_main:.0f}, per {options.idle:.0f} s")

    second = build / "bin" / "bench_second_launch"
    if second.exists():
        out = subprocess.run([str(second), "200"], capture_output=True, text=True).stdout
        for line in out.splitlines():
            if line.startswith("second launch"):
                print(line)
    for binary in (build / "bin" / "uvo", build / "lib" / "uvo" / "libuvo-gtk.so"):
        if binary.exists():
            print(f"stripped size of {binary.name}: {stripped_size(binary, tmp) / 1024:.0f} KiB")


if __name__ == "__main__":
    sys.exit(main())
