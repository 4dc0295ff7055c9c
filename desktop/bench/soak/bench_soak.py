#!/usr/bin/python3
"""The soak benchmark: a week of use in about an hour, for Uvo and, on the
same page and with the cycles that apply to them, a bare WebKitGTK window and
Chromium's app window, all in the same run; then the idle cost of each.

    scripts/soak [--scale 1] [--idle-minutes 30]

(scripts/soak installs the packages, builds the release preset and runs this
in a private network namespace.) Each subject runs in a child process of its
own, on a desktop of its own (Xvfb, openbox, a session bus, a tray host and a
notification service on it), against a server of its own on loopback that
serves a stand-in of a single-page app (page.html): route changes through the
History API that rebuild the view, a list fed by a timer, an EventSource feed
from the server, images. The server drives the page through that feed.

The soak: rounds (100 at scale 1) of interleaved cycles, shuffled in a fixed
order per round. Per round: 100 route changes, 20 hide/show toggles (Uvo:
Alt+Space and the close button to hide, Alt+Space and the tray's "Ouvrir
Uvo" to show; the bare window: signals; Chromium: minimise and activate), 10
second launches (half with a sign-in link, half without, which must bring
the hidden window back), 5 full reloads, 2 downloads, 2 permission queries,
one kill of the web process (Uvo, which must come back by itself; spaced by
the engine's renderer-crash window) and, every fifth round, PrepareForSleep
sent on the session bus, true then false after a wait. Second launches and
kills apply to Uvo alone: Chromium's second launch opens another window,
and neither peer comes back from a killed renderer without the user.

Checkpoints (before the first round, after the warm-up rounds and then every
twentieth of the rounds), with the window shown and settled, per process
role (UI, web, network, and the rest of the tree): PSS, RSS, private pages
(USS) and private dirty ones, descriptors (and the timerfd, eventfd, epoll, inotify and socket ones among
them), threads; per subject: the X resources of its clients (xrestop) and
their top-level windows. GLib's sources cannot be counted from outside the
process; timerfds and eventfds are what a leaked timer or source leaves.
At the end, the slope of each figure after the warm-up, as the growth over
the soak in per cent of the warm-up value, and the UI process's mappings
whose PSS changed most between the warm-up and the end, with their RSS: a
shared library's PSS moves with the number of processes on the machine that
map it, the process's own pages do not.

The idle measure, for the three subjects at once after every soak has
ended: hidden (Uvo: closed to the tray; the bare window: hidden; Chromium:
minimised), then shown and unfocused (a window of the driver's holds the
focus), with the page's feed running: CPU seconds per hour of each process
role and of the whole tree (from /proc), and wake-ups (context switches)
per minute of the UI process's main thread and of the tree.

The second launch against this real first instance (bench_second_launch
--running) back to back and spaced, beside /bin/true and a static empty
program, and the cold start from the desktop benchmark (bench_desktop.py)
follow. The report goes to standard output and to --report.

--subjects picks some of the three, --no-kills leaves Uvo's web process
alone (to see whether it grows like the bare window's), --soak-only skips
everything after the cycles.
"""

from __future__ import annotations

import argparse
import collections
import json
import math
import os
import random
import shutil
import signal
import statistics
import struct
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse
import zlib
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from pathlib import Path

HERE = Path(__file__).resolve().parent
REPO = HERE.parents[2]
sys.path.insert(0, str(REPO / "scripts" / "lib"))
import processes  # noqa: E402  (the /proc reader of the e2e harness and the benchmarks)

PAGE = (HERE / "page.html").read_bytes()
SUBJECTS = ("uvo", "bare", "chromium")
ROLES = ("ui", "web", "network", "other")
FULL_ROUNDS = 100
# Per round; 100 rounds give the counts of a week of use.
PER_ROUND = {"routes": 2, "toggles": 10, "launch_plain": 5, "launch_link": 5, "reload": 5,
             "download": 2, "permissions": 2, "kill": 1}
ROUTES_PER_COMMAND = 50
RENDERER_AGAIN_WINDOW = 11.0  # s between kills: Uvo shows its error page for a second crash within 10 s
SLEEP_EVERY = 5


def now() -> float:
    return time.monotonic()


def wait_for(predicate, timeout: float, step: float = 0.02):
    deadline = now() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if now() >= deadline:
            return None
        time.sleep(step)


# ---------------------------------------------------------------------------
# The stand-in web app.


def png(rgb: tuple[int, int, int], size: int = 32) -> bytes:
    def chunk(kind: bytes, data: bytes) -> bytes:
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    raw = b"".join(b"\0" + bytes(rgb) * size for _ in range(size))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


IMAGES = [png(((i * 53) % 256, (i * 97) % 256, (i * 31) % 256)) for i in range(40)]
DOWNLOAD_BODY = b"id;valeur\n" + b"".join(b"%d;%d\n" % (i, i * i) for i in range(6000))


class SoakServer:
    """Serves the page at every path but its own; the feed of the newest page
    carries the driver's commands. Everything it keeps is bounded."""

    def __init__(self, port: int):
        self.cond = threading.Condition()
        self.reports: collections.deque = collections.deque(maxlen=4000)
        self.paths: collections.deque = collections.deque(maxlen=4000)
        self.pending: dict[str, list[dict]] = {}  # feed serial -> commands not yet sent
        self.newest: str | None = None
        self.next_id = 0
        self.stopping = threading.Event()
        server = self

        class Handler(BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def send(self, status, ctype, body, extra=()):
                try:
                    self.send_response(status)
                    self.send_header("Content-Type", ctype)
                    self.send_header("Content-Length", str(len(body)))
                    for k, v in extra:
                        self.send_header(k, v)
                    self.end_headers()
                    self.wfile.write(body)
                except OSError:
                    pass  # a page that reloads drops its last report's answer

            def do_GET(self):
                parsed = urllib.parse.urlsplit(self.path)
                with server.cond:
                    server.paths.append(self.path)
                if parsed.path == "/feed":
                    serial = urllib.parse.parse_qs(parsed.query).get("serial", [""])[0]
                    return server.serve_feed(self, serial)
                if parsed.path.startswith("/img/"):
                    index = int(parsed.path[5:].split(".")[0] or 0) % len(IMAGES)
                    return self.send(200, "image/png", IMAGES[index], [("Cache-Control", "max-age=3600")])
                if parsed.path.startswith("/download/"):
                    name = urllib.parse.unquote(parsed.path[len("/download/"):])
                    return self.send(200, "text/csv", DOWNLOAD_BODY,
                                     [("Content-Disposition", f'attachment; filename="{name}"'),
                                      ("Cache-Control", "no-store")])
                if parsed.path == "/favicon.ico":
                    return self.send(404, "text/plain", b"")
                self.send(200, "text/html; charset=utf-8", PAGE, [("Cache-Control", "no-store")])

            def do_POST(self):
                length = int(self.headers.get("Content-Length") or 0)
                body = self.rfile.read(min(length, 1 << 20))
                try:
                    report = json.loads(body)
                except ValueError:
                    report = {"kind": "bad"}
                report["at"] = now()
                with server.cond:
                    server.reports.append(report)
                    server.cond.notify_all()
                self.send(204, "text/plain", b"")

        class Server(ThreadingHTTPServer):
            daemon_threads = True

            def handle_error(self, request, client_address):
                pass  # a page that goes away mid-request, as reloads and kills do

        self.httpd = Server(("127.0.0.1", port), Handler)
        threading.Thread(target=self.httpd.serve_forever, daemon=True, name="soak-server").start()

    def serve_feed(self, handler, serial: str):
        handler.send_response(200)
        handler.send_header("Content-Type", "text/event-stream")
        handler.send_header("Cache-Control", "no-store")
        handler.end_headers()
        with self.cond:
            self.pending[serial] = []
            self.newest = serial
            self.cond.notify_all()
        last_tick = 0.0
        try:
            while not self.stopping.is_set():
                with self.cond:
                    self.cond.wait_for(lambda: self.pending.get(serial) or self.stopping.is_set()
                                       or now() - last_tick >= 1.0, timeout=max(0.0, 1.0 - (now() - last_tick)))
                    commands = self.pending.get(serial, [])
                    if serial in self.pending:
                        self.pending[serial] = []
                out = b"".join(b"event: command\ndata: " + json.dumps(c).encode() + b"\n\n" for c in commands)
                if now() - last_tick >= 1.0:
                    last_tick = now()
                    out += b"event: tick\ndata: " + time.strftime("%H:%M:%S").encode() + b"\n\n"
                if out:
                    handler.wfile.write(out)
                    handler.wfile.flush()
        except OSError:
            pass
        finally:
            with self.cond:
                self.pending.pop(serial, None)
                if self.newest == serial:
                    self.newest = None

    def find(self, since: float = 0.0, **match):
        with self.cond:
            for r in reversed(self.reports):
                if r["at"] < since:
                    break
                if all(r.get(k) == v for k, v in match.items()):
                    return r
        return None

    def wait_report(self, timeout: float, since: float = 0.0, predicate=None, **match):
        deadline = now() + timeout
        with self.cond:
            while True:
                for r in reversed(self.reports):
                    if r["at"] < since:
                        break
                    if all(r.get(k) == v for k, v in match.items()) and (predicate is None or predicate(r)):
                        return r
                left = deadline - now()
                if left <= 0:
                    return None
                self.cond.wait(left)

    def wait_page(self, timeout: float, since: float, predicate=None):
        """A page loaded since `since` whose feed is open: its serial."""
        ready = self.wait_report(timeout, since, predicate, kind="ready")
        if ready is None:
            return None
        with self.cond:
            if self.cond.wait_for(lambda: self.newest == ready["serial"], timeout):
                return ready["serial"]
        return None

    def command(self, serial: str, op: str, timeout: float, **args):
        """Sends a command to the page with that serial; its report or None."""
        with self.cond:
            if serial not in self.pending:
                return None
            self.next_id += 1
            command = dict(args, op=op, id=self.next_id)
            self.pending[serial].append(command)
            self.cond.notify_all()
        return self.wait_report(timeout, 0.0, kind="done", id=command["id"])

    def stop(self):
        self.stopping.set()
        with self.cond:
            self.cond.notify_all()
        self.httpd.shutdown()
        self.httpd.server_close()


# ---------------------------------------------------------------------------
# /proc.


def cmdline(pid: int) -> str:
    try:
        return Path(f"/proc/{pid}/cmdline").read_bytes().replace(b"\0", b" ").decode(errors="replace")
    except OSError:
        return ""


def comm(pid: int) -> str:
    try:
        return Path(f"/proc/{pid}/comm").read_text().strip()
    except OSError:
        return ""


FD_KINDS = {"timerfd": "anon_inode:[timerfd]", "eventfd": "anon_inode:[eventfd]",
            "epoll": "anon_inode:[eventpoll]", "inotify": "anon_inode:inotify", "socket": "socket:"}


def process_figures(pid: int) -> dict | None:
    # PSS charges each shared page to the processes that map it in equal
    # shares, so a process's PSS moves when any other process on the machine
    # maps or drops the same library pages; RSS and the private pages (USS)
    # are the process's own.
    figures = {"pss": 0, "rss": 0, "uss": 0, "private_dirty": 0}
    try:
        for line in Path(f"/proc/{pid}/smaps_rollup").read_text().splitlines():
            key, _, rest = line.partition(":")
            if key == "Pss":
                figures["pss"] = int(rest.split()[0])
            elif key == "Rss":
                figures["rss"] = int(rest.split()[0])
            elif key == "Private_Dirty":
                figures["private_dirty"] = int(rest.split()[0])
                figures["uss"] += figures["private_dirty"]
            elif key == "Private_Clean":
                figures["uss"] += int(rest.split()[0])
        for line in Path(f"/proc/{pid}/status").read_text().splitlines():
            if line.startswith("Threads:"):
                figures["threads"] = int(line.split()[1])
        fds = os.listdir(f"/proc/{pid}/fd")
    except OSError:
        return None
    figures["fds"] = len(fds)
    for kind in FD_KINDS:
        figures[kind] = 0
    for fd in fds:
        try:
            target = os.readlink(f"/proc/{pid}/fd/{fd}")
        except OSError:
            continue
        for kind, prefix in FD_KINDS.items():
            if target.startswith(prefix):
                figures[kind] += 1
    return figures


def mappings(pid: int) -> dict[str, dict[str, int]]:
    """RSS, PSS and private dirty KiB of each mapped file ("[anon]" for the
    rest) of one process, summed over its mappings."""
    out: dict[str, collections.Counter] = collections.defaultdict(collections.Counter)
    name = "[anon]"
    try:
        lines = Path(f"/proc/{pid}/smaps").read_text().splitlines()
    except OSError:
        return {}
    for line in lines:
        fields = line.split()
        if fields and "-" in fields[0] and not fields[0].endswith(":"):
            name = fields[5] if len(fields) > 5 and fields[5].startswith("/") else "[anon]"
        elif fields and fields[0] in ("Rss:", "Pss:", "Private_Dirty:"):
            out[name][fields[0][:-1].lower()] += int(fields[1])
    return {k: dict(v) for k, v in out.items()}


def cpu_ticks(pid: int) -> int | None:
    try:
        fields = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    except OSError:
        return None
    return int(fields[11]) + int(fields[12])  # utime + stime


# ---------------------------------------------------------------------------
# The subjects.


class Subject:
    name = ""
    can_second_launch = False
    can_kill = False

    def __init__(self, run: "Run"):
        self.run = run
        self.desk = run.desk
        self.profile = run.tmp / f"{self.name}-profile"
        self.profile.mkdir(parents=True, exist_ok=True)
        self.downloads = self.profile / "home" / "Downloads"
        self.downloads.mkdir(parents=True, exist_ok=True)
        self.proc: subprocess.Popen | None = None
        self._window = None

    def home_env(self) -> dict:
        home = self.profile / "home"
        env = {"HOME": str(home), "XDG_CONFIG_HOME": str(home / ".config"),
               "XDG_DATA_HOME": str(home / ".local/share"), "XDG_CACHE_HOME": str(home / ".cache")}
        for folder in env.values():
            Path(folder).mkdir(parents=True, exist_ok=True)
        (home / ".config" / "user-dirs.dirs").write_text('XDG_DOWNLOAD_DIR="$HOME/Downloads"\n')
        return env

    def command(self) -> tuple[list[str], dict]:
        raise NotImplementedError

    def start(self):
        args, env = self.command()
        self.stderr = open(self.run.tmp / f"{self.name}.stderr", "wb")
        self.proc = subprocess.Popen(args, env=dict(os.environ, **self.desk.env, **env), stdin=subprocess.DEVNULL,
                                     stdout=self.stderr, stderr=self.stderr, start_new_session=True)

    def stop(self):
        if self.proc and self.proc.poll() is None:
            os.killpg(self.proc.pid, signal.SIGKILL)
            self.proc.wait(10)

    def window(self):
        # The managed window of the process (GTK's unmapped client leader
        # carries the pid too); kept once found, since a hidden window leaves
        # the window manager's list.
        if self._window is None:
            for wid in self.desk.root_property("_NET_CLIENT_LIST") or []:
                w = self.desk.x().create_resource_object("window", wid)
                if self.desk.window_pid(w) == self.proc.pid:
                    self._window = w
                    break
        return self._window

    def shown(self) -> bool:
        w = self.window()
        return w is not None and self.desk.is_viewable(w)

    def hide(self, way: int):
        raise NotImplementedError

    def show(self, way: int):
        raise NotImplementedError

    def roles(self) -> dict[str, list[int]]:
        out = {role: [] for role in ROLES}
        for pid in processes.tree(self.proc.pid):
            out[self.role_of(pid)].append(pid)
        return out

    def role_of(self, pid: int) -> str:
        if pid == self.proc.pid:
            return "ui"
        name = comm(pid)
        if name.startswith("WebKitWeb"):
            return "web"
        if name.startswith("WebKitNet"):
            return "network"
        return "other"


class Uvo(Subject):
    name = "uvo"
    can_second_launch = True
    can_kill = True

    def command(self):
        env = self.home_env()
        runtime = Path(tempfile.mkdtemp(prefix="uvo-soak-rt-", dir="/tmp"))
        os.chmod(runtime, 0o700)
        env["XDG_RUNTIME_DIR"] = str(runtime)
        # The app's origin has answered for notifications (yes) and location
        # (no) once already: the queries are answered from the store, as
        # they are for a user after the first day.
        store = Path(env["XDG_DATA_HOME"]) / self.run.identifier / "permissions.json"
        store.parent.mkdir(parents=True, exist_ok=True)
        store.write_text(json.dumps({self.run.url.rstrip("/"): {"notifications": True, "geolocation": False}}))
        self.env = env
        return [str(self.run.build / "bin" / "uvo-e2e")], env

    def hide(self, way):
        if way % 2:
            self.desk.close_window(self.window())
        else:
            self.desk.key("Alt_L", "space")

    def show(self, way):
        if way % 2:
            self.run.tray.click(self.run.tray_item, "Ouvrir Uvo")
        else:
            self.desk.key("Alt_L", "space")

    def second_launch(self, *args) -> tuple[bool, float]:
        env = dict(os.environ, **self.desk.env, **self.env)
        started = now()
        try:
            done = subprocess.run([str(self.run.build / "bin" / "uvo-e2e"), *args], env=env, timeout=15,
                                  stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        except subprocess.TimeoutExpired:
            return False, now() - started
        return done.returncode == 0 and not done.stderr, now() - started


class Bare(Subject):
    name = "bare"

    def command(self):
        return [str(self.run.build / "bin" / "bench_bare_window"), self.run.url, str(self.profile)], self.home_env()

    def hide(self, way):
        self.proc.send_signal(signal.SIGUSR1)

    def show(self, way):
        self.proc.send_signal(signal.SIGUSR2)


class Chromium(Subject):
    name = "chromium"

    def command(self):
        env = self.home_env()
        data = self.profile / "chromium"
        (data / "Default").mkdir(parents=True, exist_ok=True)
        origin = self.run.url.rstrip("/")
        # What a user of the app has answered once: downloads go without a
        # question (several from one page included), notifications allowed.
        (data / "Default" / "Preferences").write_text(json.dumps({
            "download": {"default_directory": str(self.downloads), "prompt_for_download": False,
                         "directory_upgrade": True},
            "profile": {"default_content_setting_values": {"automatic_downloads": 1},
                        "content_settings": {"exceptions": {
                            "notifications": {f"{origin},*": {"setting": 1}},
                            "geolocation": {f"{origin},*": {"setting": 2}}}}},
        }))
        args = [shutil.which("chromium"), f"--app={self.run.url}", f"--user-data-dir={data}", "--no-first-run",
                "--no-default-browser-check", "--disable-background-networking", "--disable-component-update",
                "--disable-sync", "--password-store=basic", "--window-size=1200,820", "--window-position=200,90"]
        if os.geteuid() == 0:
            args.append("--no-sandbox")  # Chromium refuses to start as root with its sandbox
        return args, env

    def hide(self, way):
        self.desk.xdotool("windowminimize", self.window().id, check=False)

    def show(self, way):
        self.desk.xdotool("windowactivate", self.window().id, check=False)

    def role_of(self, pid):
        if pid == self.proc.pid:
            return "ui"
        line = cmdline(pid)
        if "--type=renderer" in line:
            return "web"
        if "network.mojom.NetworkService" in line:
            return "network"
        return "other"


# ---------------------------------------------------------------------------
# One subject's run (a child process of the benchmark).


class Run:
    def __init__(self, options):
        self.options = options
        self.build = options.build
        self.identifier = options.identifier
        self.port = options.port
        self.url = f"http://127.0.0.1:{self.port}/"
        self.tmp = Path(tempfile.mkdtemp(prefix=f"uvo-soak-{options.subject}-"))
        self.desk = harness.Desktop(self.tmp / "desktop", screen="1600x1000x24")
        self.server = SoakServer(self.port)
        self.tray = None
        self.notifications = None
        if options.subject == "uvo":
            self.tray = tray_host.TrayHost(self.desk.env["DBUS_SESSION_BUS_ADDRESS"])
            self.notifications = notification_host.NotificationHost(self.desk.env["DBUS_SESSION_BUS_ADDRESS"])
        self.subject: Subject = {"uvo": Uvo, "bare": Bare, "chromium": Chromium}[options.subject](self)
        self.failures: collections.Counter = collections.Counter()
        self.done: collections.Counter = collections.Counter()
        self.errors: list[str] = []
        self.serial: str | None = None
        self.last_kill = 0.0
        self.launch_times: list[float] = []
        self.answers: collections.Counter = collections.Counter()

    def fail(self, kind: str, text: str):
        self.failures[kind] += 1
        if len(self.errors) < 40:
            self.errors.append(f"{kind}: {text}")

    # ---- the page and the window

    def wait_page(self, since: float, timeout: float = 30.0, predicate=None) -> bool:
        serial = self.server.wait_page(timeout, since, predicate)
        if serial:
            self.serial = serial
        return serial is not None

    def set_shown(self, shown: bool, way: int, timeout: float = 5.0) -> bool:
        s = self.subject
        if s.shown() == shown:
            return True
        (s.show if shown else s.hide)(way)
        if wait_for(lambda: s.shown() == shown, timeout) is None:
            return False
        # What a user waits for before the next key: the window manager done
        # with the focus. Until then the X server may hold no focus at all,
        # between the hidden window's frame going and the next window taking
        # the focus, and drops every key press, the shortcut's included; and
        # a window shown but not yet focused takes the shortcut for "bring
        # forward", not "hide". Not part of the toggle: bounded, not counted.
        w = s.window()
        if shown:
            wait_for(lambda: self.desk.active_window() == w.id, timeout)
        else:
            wait_for(lambda: self.desk.focus_left(w), timeout)
        return True

    # ---- the cycles

    def toggle_pair(self, way: int):
        for shown in (False, True):
            if self.set_shown(shown, way):
                self.done["toggles"] += 1
            else:
                self.fail("toggles", f"{'show' if shown else 'hide'} (way {way}) not seen within 5 s")
                self.set_shown(True, 0)

    def routes(self):
        report = self.server.command(self.serial, "routes", 60, count=ROUTES_PER_COMMAND) if self.serial else None
        if report and not report.get("error"):
            self.done["routes"] += ROUTES_PER_COMMAND
        else:
            self.fail("routes", f"no report ({report})")

    def reload(self):
        since = now()
        if self.serial and self.server.command(self.serial, "reload", 15) is not None and self.wait_page(since):
            self.done["reload"] += 1
        else:
            self.fail("reload", "the page did not come back")
            self.recover()

    def download(self, number: int):
        name = f"export-{number:04d}.csv"
        if not self.serial or not self.server.command(self.serial, "download", 15, name=name):
            return self.fail("download", f"{name}: no report")
        target = self.subject.downloads / name
        if wait_for(lambda: target.exists() and target.stat().st_size == len(DOWNLOAD_BODY), 20, 0.05):
            self.done["download"] += 1
        else:
            found = sorted(p.name for p in self.subject.downloads.iterdir())[-3:]
            self.fail("download", f"{name} not complete within 20 s (last files: {found})")

    def permissions(self):
        report = self.server.command(self.serial, "permissions", 15) if self.serial else None
        if report and not report.get("error"):
            self.done["permissions"] += 1
            self.answers[json.dumps(report.get("answers"), sort_keys=True)] += 1
        else:
            self.fail("permissions", f"no answer ({report})")

    def launch_plain(self):
        if not self.set_shown(False, 0):
            return self.fail("launch_plain", "could not hide before the launch")
        ok, took = self.subject.second_launch()
        self.launch_times.append(took)
        if not ok:
            return self.fail("launch_plain", "the second launch failed")
        if wait_for(self.subject.shown, 5) is None:
            self.fail("launch_plain", "the window did not come back")
            return self.set_shown(True, 0)
        self.done["launch_plain"] += 1

    def launch_link(self, number: int):
        code = f"soak{number:08d}"
        since = now()
        ok, took = self.subject.second_launch(f"uvo://auth?code={code}")
        self.launch_times.append(took)
        if not ok:
            return self.fail("launch_link", "the second launch failed")
        if self.wait_page(since, 20, lambda r: code in r.get("href", "")):
            self.done["launch_link"] += 1
        else:
            self.fail("launch_link", f"no page loaded with {code}")
            self.recover()

    def kill(self):
        wait = RENDERER_AGAIN_WINDOW - (now() - self.last_kill)
        if wait > 0:
            time.sleep(wait)
        web = self.subject.roles()["web"]
        if not web:
            return self.fail("kill", "no web process")
        since = now()
        for pid in web:
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        self.last_kill = now()
        if self.wait_page(since, 30):
            self.done["kill"] += 1
        else:
            self.fail("kill", "the page did not come back after the web process's end")
            self.recover()

    def prepare_for_sleep(self):
        for going in ("true", "false"):
            subprocess.run(["dbus-send", "--session", "--type=signal", "/org/freedesktop/login1",
                            "org.freedesktop.login1.Manager.PrepareForSleep", f"boolean:{going}"],
                           env=dict(os.environ, **self.desk.env), check=False, timeout=10)
            time.sleep(2)
        self.done["sleep"] += 1

    def recover(self):
        """After a failed cycle: the window shown and a page with its feed."""
        self.set_shown(True, 0)
        if self.server.newest:
            self.serial = self.server.newest

    # ---- checkpoints

    def checkpoint(self, round_number: int) -> dict:
        self.set_shown(True, 0)
        time.sleep(self.options.settle)
        roles = self.subject.roles()
        point = {"round": round_number, "cycles": sum(self.done.values()), "roles": {}}
        for role, pids in roles.items():
            total: dict = collections.Counter()
            for pid in pids:
                figures = process_figures(pid)
                if figures:
                    total.update(figures)
            total["processes"] = len(pids)
            point["roles"][role] = dict(total)
        point["x"] = self.x_resources(set(p for pids in roles.values() for p in pids))
        if round_number in (self.options.warm, self.options.rounds):
            point["ui_mappings"] = mappings(self.subject.proc.pid)
        return point

    def x_resources(self, pids: set[int]) -> dict:
        out = subprocess.run(["xrestop", "-d", self.desk.display_name, "-b", "-m", "1"], capture_output=True,
                             text=True, timeout=30).stdout
        clients, current = [], None
        for line in out.splitlines():
            if not line.startswith("\t"):
                pid = line.split("PID:")[-1].split(")")[0].strip() if "PID:" in line else "?"
                current = {"pid": int(pid) if pid.isdigit() else None}
                clients.append(current)
            elif current is not None and ":" in line:
                key, value = line.strip().split(":", 1)
                value = value.strip().lstrip("~")
                current[key.strip()] = int(value, 16) if value.startswith("0x") else int(value) if value.isdigit() else value
        ours = [c for c in clients if c.get("pid") in pids]
        totals: dict = collections.Counter()
        for c in ours:
            for key in ("windows", "GCs", "pixmaps", "pictures", "cursors", "pixmap bytes", "total bytes"):
                if isinstance(c.get(key), int):
                    totals[key] += c[key]
        totals["clients"] = len(ours)
        totals["toplevels"] = self.toplevels(ours)
        return dict(totals)

    def toplevels(self, clients: list[dict]) -> int:
        """Top-level windows of the subject's X clients: children of the root
        and of the window manager's frames that lie in a client's resource
        range, mapped or not."""
        ranges = [(c.get("res_base", 0), c.get("res_mask", 0x1FFFFF)) for c in clients if c.get("res_base")]

        def ours(w):
            return any((w.id & ~mask) == base for base, mask in ranges)
        count = 0
        for w in self.desk.root().query_tree().children:
            if ours(w):
                count += 1
                continue
            try:
                count += sum(1 for child in w.query_tree().children if ours(child))
            except Exception:
                pass
        return count

    # ---- the soak and the idle measure

    def soak(self) -> dict:
        s = self.subject
        started = now()
        s.start()
        if self.tray is not None:
            self.tray_item = self.tray.wait_item(s.proc.pid, 30)
        if not self.wait_page(started, 60) or wait_for(s.window, 20) is None:
            raise RuntimeError(f"{s.name}: the page never loaded ({(self.tmp / (s.name + '.stderr')).read_text()[-2000:]})")
        if wait_for(s.shown, 10) is None:
            raise RuntimeError(f"{s.name}: the window never showed")
        time.sleep(3)
        rounds = self.options.rounds
        warm = self.options.warm
        every = max(1, rounds // 20)
        points = [self.checkpoint(0)]
        # Each step of a round, given its place in the round and how many of
        # its kind have run so far, itself included.
        steps = {
            "toggles": lambda way, _: self.toggle_pair(way),
            "routes": lambda *_: self.routes(),
            "reload": lambda *_: self.reload(),
            "download": lambda _, number: self.download(number),
            "permissions": lambda *_: self.permissions(),
            "launch_plain": lambda *_: self.launch_plain(),
            "launch_link": lambda _, number: self.launch_link(number),
            "kill": lambda *_: self.kill(),
        }
        numbers = collections.Counter()
        for round_number in range(1, rounds + 1):
            actions = []
            for kind, count in PER_ROUND.items():
                if kind.startswith("launch") and not s.can_second_launch or kind == "kill" and not (
                        s.can_kill and not self.options.no_kills):
                    continue
                actions += [kind] * count
            random.Random(round_number).shuffle(actions)
            for way, kind in enumerate(actions):
                numbers[kind] += 1
                steps[kind](way, numbers[kind])
            if round_number % SLEEP_EVERY == 0:
                self.prepare_for_sleep()
            if s.proc.poll() is not None:
                raise RuntimeError(f"{s.name} ended during round {round_number}")
            if round_number == warm or round_number % every == 0 or round_number == rounds:
                points.append(self.checkpoint(round_number))
                print(f"[{s.name}] round {round_number}/{rounds}: {dict(self.done)}; failures {dict(self.failures)}; "
                      f"UI PSS {points[-1]['roles']['ui'].get('pss', 0) / 1024:.1f} MiB", flush=True)
        return {"points": points, "warm_round": warm, "done": dict(self.done), "failures": dict(self.failures),
                "errors": self.errors, "seconds": now() - started,
                "answers": dict(self.answers),
                "launch_ms": sorted(t * 1000 for t in self.launch_times)}

    def idle_period(self, minutes: float) -> dict:
        seconds = minutes * 60
        start_cpu: dict[int, int] = {}
        last_cpu: dict[int, int] = {}
        start_sw: dict[tuple[int, int], int] = {}
        last_sw: dict[tuple[int, int], int] = {}
        role_of: dict[int, str] = {}

        def sample(first: bool):
            for role, pids in self.subject.roles().items():
                for pid in pids:
                    role_of[pid] = role
                    ticks = cpu_ticks(pid)
                    if ticks is not None:
                        if first:
                            start_cpu[pid] = ticks
                        last_cpu[pid] = ticks
                    for tid, count in processes.thread_switches(pid).items():
                        if first:
                            start_sw[(pid, tid)] = count
                        last_sw[(pid, tid)] = count
        sample(True)
        begun = now()
        while now() - begun < seconds:
            time.sleep(min(10.0, max(0.0, seconds - (now() - begun))))
            sample(False)
        took = now() - begun
        hz = os.sysconf("SC_CLK_TCK")
        cpu = collections.Counter()
        for pid, ticks in last_cpu.items():
            cpu[role_of[pid]] += (ticks - start_cpu.get(pid, 0)) / hz
        wake = collections.Counter()
        ui = self.subject.proc.pid
        for key, count in last_sw.items():
            delta = count - start_sw.get(key, 0)
            wake["tree"] += delta
            if key == (ui, ui):
                wake["main"] += delta
        return {"seconds": took,
                "cpu_s_per_hour": {**{r: cpu[r] * 3600 / took for r in ROLES}, "tree": sum(cpu.values()) * 3600 / took},
                "wakeups_per_min": {k: wake[k] * 60 / took for k in ("main", "tree")}}

    def idle(self) -> dict:
        minutes = self.options.idle_minutes
        self.set_shown(False, 0)
        hid = now()
        time.sleep(10)
        hidden = self.idle_period(minutes)
        self.set_shown(True, 0)
        # What the page got while hidden, as it tells on being shown again:
        # its one-second timer's runs and the feed's one-second ticks.
        told = self.server.wait_report(10, hid, kind="visibility", state="visible")
        hidden["page"] = {"timer": told["timer"], "ticks": told["ticks"], "seconds": told["at"] - hid} if told else None
        decoy = self.desk.decoy_window("ailleurs")
        time.sleep(10)
        shown = self.idle_period(minutes)
        decoy.destroy()
        return {"hidden": hidden, "shown": shown}

    def close(self):
        self.subject.stop()
        for host in (self.tray, self.notifications):
            if host is not None:
                host.stop()
        self.server.stop()
        self.desk.stop()
        shutil.rmtree(self.tmp, ignore_errors=True)


def child(options) -> int:
    run = Run(options)
    result = {"subject": options.subject}
    try:
        result["soak"] = run.soak()
        # Every subject's idle measure starts at once, after all soaks.
        Path(options.state, f"{options.subject}.soaked").touch()
        if not options.soak_only:
            wait_for(lambda: Path(options.state, "idle").exists(), 6 * 3600, 1.0)
            result["idle"] = run.idle()
            if options.subject == "uvo":
                result["second_launch"] = run_second_launch_bench(options, run)
    except Exception as e:  # reported in the parent's report
        result["error"] = f"{type(e).__name__}: {e}"
        Path(options.state, f"{options.subject}.soaked").touch()
    finally:
        run.close()
    Path(options.state, f"{options.subject}.json").write_text(json.dumps(result))
    return 0


def run_second_launch_bench(options, run: Run) -> str:
    bench = options.build / "bin" / "bench_second_launch"
    env = dict(os.environ, **run.desk.env, **run.subject.env)
    run.set_shown(True, 0)
    compare = [arg for other in (getattr(options, "compare", None) or []) for arg in ("--compare", str(other))]
    out = subprocess.run([str(bench), "--running", str(options.build / "bin" / "uvo-e2e"), str(options.launches)] + compare,
                         env=env, capture_output=True, text=True, timeout=1800)
    return out.stdout + out.stderr


def handover(options) -> int:
    """The hand-over alone: a fresh Uvo on its desktop, its page loaded, then
    the second-launch bench against it."""
    options.subject = "uvo"
    run = Run(options)
    try:
        s = run.subject
        started = now()
        s.start()
        run.tray_item = run.tray.wait_item(s.proc.pid, 30)
        if not run.wait_page(started, 60) or wait_for(s.shown, 20) is None:
            raise SystemExit("uvo: the page never loaded")
        time.sleep(3)
        print(run_second_launch_bench(options, run), end="")
    finally:
        run.close()
    return 0


# ---------------------------------------------------------------------------
# The parent: runs the three children, then writes the report.


def slope_growth(points: list[dict], warm_round: int, get) -> tuple[float, float, float] | None:
    """(value after warm-up, value at the end, growth of the fitted line over
    the rounds after warm-up in per cent of the warm-up value)."""
    rows = [(p["round"], get(p)) for p in points if p["round"] >= warm_round]
    rows = [(x, y) for x, y in rows if y is not None]
    if len(rows) < 2:
        return None
    xs, ys = zip(*rows)
    mean_x, mean_y = statistics.fmean(xs), statistics.fmean(ys)
    var = sum((x - mean_x) ** 2 for x in xs)
    slope = sum((x - mean_x) * (y - mean_y) for x, y in rows) / var if var else 0.0
    base = ys[0]
    growth = slope * (xs[-1] - xs[0]) / base * 100 if base else (0.0 if slope == 0 else math.inf)
    return base, ys[-1], growth


def report(results: dict, options, out) -> None:
    def say(text=""):
        print(text, file=out)
    say(f"soak: {options.rounds} rounds (scale {options.scale}), "
        + ("no idle measure" if options.soak_only else f"idle {options.idle_minutes:g} + {options.idle_minutes:g} minutes")
        + ("; Uvo's web process never killed" if options.no_kills else "") + f"; build {options.build}")
    for name in SUBJECTS:
        r = results.get(name)
        if r is None:
            continue
        if "error" in r:
            say(f"\n{name}: ERROR {r['error']}")
        soak = r.get("soak")
        if not soak:
            continue
        say(f"\n== {name}: soak of {soak['seconds'] / 60:.1f} min")
        say(f"  cycles done: {soak['done']}")
        say(f"  failures: {soak['failures'] or 'none'}")
        for line in soak["errors"][:10]:
            say(f"    {line}")
        for answers, count in (soak.get("answers") or {}).items():
            say(f"  permission answers {answers}: {count} times")
        warm = soak["warm_round"]
        points = soak["points"]
        say(f"  checkpoints: rounds {[p['round'] for p in points]}; after warm-up (round {warm}) -> end, growth of the fitted line")
        for role in ROLES:
            for key, unit in (("pss", "KiB"), ("rss", "KiB"), ("uss", "KiB"), ("private_dirty", "KiB"),
                              ("fds", ""), ("threads", ""),
                              ("timerfd", ""), ("eventfd", ""), ("epoll", ""), ("inotify", ""), ("socket", ""),
                              ("processes", "")):
                fit = slope_growth(points, warm, lambda p: p["roles"].get(role, {}).get(key))
                if fit and (fit[0] or fit[1]):
                    say(f"    {role:8} {key:14} {fit[0]:>10.0f} -> {fit[1]:>10.0f} {unit:4} {fit[2]:+7.2f} %")
        for key in ("clients", "toplevels", "windows", "pixmaps", "GCs", "pictures", "pixmap bytes", "total bytes"):
            fit = slope_growth(points, warm, lambda p: p["x"].get(key))
            if fit:
                say(f"    X        {key:14} {fit[0]:>10.0f} -> {fit[1]:>10.0f}      {fit[2]:+7.2f} %")
        fit = slope_growth(points, warm, lambda p: sum(v.get("pss", 0) for v in p["roles"].values()))
        if fit:
            say(f"    tree     pss            {fit[0]:>10.0f} -> {fit[1]:>10.0f} KiB  {fit[2]:+7.2f} %")
        maps = [p["ui_mappings"] for p in points if "ui_mappings" in p]
        if len(maps) == 2:
            say("  UI process by mapping, after warm-up -> end (KiB; the largest changes of PSS):")
            rows = []
            for name in set(maps[0]) | set(maps[1]):
                a, b = maps[0].get(name, {}), maps[1].get(name, {})
                rows.append((b.get("pss", 0) - a.get("pss", 0), name, a, b))
            rows.sort(key=lambda r: -abs(r[0]))
            for change, name, a, b in rows[:8]:
                say(f"    PSS {a.get('pss', 0):>7} -> {b.get('pss', 0):>7} ({change:+6})  RSS {a.get('rss', 0):>7} -> "
                    f"{b.get('rss', 0):>7}  private dirty {a.get('private_dirty', 0):>6} -> {b.get('private_dirty', 0):>6}  {name}")
        if soak.get("launch_ms"):
            times = soak["launch_ms"]
            say(f"  second launches from the driver (Python's spawn included): median {statistics.median(times):.1f} ms, "
                f"p95 {times[int(len(times) * 0.95)]:.1f} ms, max {times[-1]:.1f} ms")
    if not any(results.get(n, {}).get("idle") for n in SUBJECTS):
        return
    say("\n== idle (CPU seconds per hour; wake-ups per minute)")
    for phase in ("hidden", "shown"):
        say(f"  {phase}:")
        say(f"    {'':22}" + "".join(f"{n:>12}" for n in SUBJECTS if results.get(n, {}).get("idle")))
        rows = [("CPU s/h " + r, lambda i, r=r: i["cpu_s_per_hour"][r]) for r in (*ROLES, "tree")]
        rows += [("wake-ups/min " + k, lambda i, k=k: i["wakeups_per_min"][k]) for k in ("main", "tree")]
        for label, get in rows:
            say(f"    {label:22}" + "".join(f"{get(results[n]['idle'][phase]):12.1f}" for n in SUBJECTS
                                           if results.get(n, {}).get("idle")))
        if phase == "hidden":
            for n in SUBJECTS:
                page = results.get(n, {}).get("idle", {}).get("hidden", {}).get("page")
                if page:
                    say(f"    {n}: the page while hidden ({page['seconds']:.0f} s): its 1 s timer ran {page['timer']} times, "
                        f"{page['ticks']} feed messages (one a second) arrived")
        u = results.get("uvo", {}).get("idle")
        for other in ("bare", "chromium"):
            o = results.get(other, {}).get("idle")
            if u and o and o[phase]["cpu_s_per_hour"]["tree"]:
                say(f"    uvo / {other}: CPU {u[phase]['cpu_s_per_hour']['tree'] / o[phase]['cpu_s_per_hour']['tree']:.2f}x, "
                    f"wake-ups {u[phase]['wakeups_per_min']['tree'] / max(o[phase]['wakeups_per_min']['tree'], 1e-9):.2f}x")
    second = results.get("uvo", {}).get("second_launch")
    if second:
        say("\n== second launch against the soaked first instance")
        for line in second.splitlines():
            say("  " + line)


def cold_start(options) -> str:
    """The desktop benchmark's cold start (spawn to the page's colour on
    screen), after the soak so that nothing else runs beside it."""
    out = subprocess.run([sys.executable, str(REPO / "desktop" / "bench" / "desktop" / "bench_desktop.py"),
                          "--build", str(options.build), "--port", str(options.port),
                          "--rounds", str(options.cold_rounds), "--idle", "10",
                          *(["--no-chromium"] if options.no_chromium else [])],
                         capture_output=True, text=True, timeout=3600)
    return "\n== cold start (bench_desktop.py)\n" + "".join("  " + line + "\n" for line in (out.stdout + out.stderr).splitlines())


def build_settings(build: Path) -> tuple[str, int]:
    cache = {}
    for line in (build / "CMakeCache.txt").read_text().splitlines():
        if ":" in line and "=" in line and not line.startswith(("#", "//")):
            key, value = line.split("=", 1)
            cache[key.split(":")[0]] = value
    port = int(cache["UVO_E2E_APP_URL"].rstrip("/").rsplit(":", 1)[1])
    return cache["UVO_IDENTIFIER"], port


def parent(options) -> int:
    state = Path(tempfile.mkdtemp(prefix="uvo-soak-state-"))
    base = [sys.executable, str(Path(__file__).resolve()), "--build", str(options.build),
            "--scale", str(options.scale), "--idle-minutes", str(options.idle_minutes),
            "--settle", str(options.settle), "--launches", str(options.launches), "--state", str(state),
            *(["--no-kills"] if options.no_kills else []), *(["--soak-only"] if options.soak_only else [])]
    subjects = [s for s in SUBJECTS if s in options.subjects
                and not (s == "chromium" and (options.no_chromium or not shutil.which("chromium")))]
    children = {}
    for offset, name in enumerate(subjects):
        # uvo-e2e's app address is fixed at build time; the peers take the next ports.
        port = options.port + 10 * offset
        children[name] = subprocess.Popen([*base, "--subject", name, "--port", str(port)])
    started = now()
    while not all(Path(state, f"{n}.soaked").exists() or children[n].poll() is not None for n in subjects):
        time.sleep(2)
    print(f"soaks done in {(now() - started) / 60:.1f} min"
          + ("" if options.soak_only else f"; idle measure of {2 * options.idle_minutes:g} min starts"), flush=True)
    Path(state, "idle").touch()
    for proc in children.values():
        proc.wait()
    results = {}
    for name in subjects:
        path = Path(state, f"{name}.json")
        results[name] = json.loads(path.read_text()) if path.exists() else {"error": "no result"}
    (options.report.parent).mkdir(parents=True, exist_ok=True)
    (options.report.with_suffix(".json")).write_text(json.dumps(results, indent=1))
    cold = cold_start(options) if options.cold_rounds and not options.soak_only else ""
    with open(options.report, "w") as f:
        report(results, options, f)
        f.write(cold)
    report(results, options, sys.stdout)
    sys.stdout.write(cold)
    shutil.rmtree(state, ignore_errors=True)
    return 0


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", type=Path, default=REPO / "build" / "release")
    parser.add_argument("--scale", type=float, default=1.0, help="share of the full soak's 100 rounds")
    parser.add_argument("--idle-minutes", type=float, default=30.0, help="each of the two idle periods")
    parser.add_argument("--settle", type=float, default=3.0, help="seconds before each checkpoint")
    parser.add_argument("--launches", type=int, default=200, help="second launches per row of the hand-over bench")
    parser.add_argument("--no-chromium", action="store_true")
    parser.add_argument("--subjects", default=",".join(SUBJECTS), help="comma-separated, of: " + ", ".join(SUBJECTS))
    parser.add_argument("--no-kills", action="store_true", help="Uvo's web process is never killed")
    parser.add_argument("--soak-only", action="store_true", help="the cycles alone: no idle measure, hand-over or cold start")
    parser.add_argument("--cold-rounds", type=int, default=3, help="rounds of the cold-start measure (0: none)")
    parser.add_argument("--handover", action="store_true",
                        help="only the second launch against a fresh first instance")
    parser.add_argument("--compare", type=Path, action="append",
                        help="with --handover: another build's uvo-e2e, timed in the same rounds (may be repeated)")
    parser.add_argument("--report", type=Path, help="default: BUILD/soak-report.txt")
    parser.add_argument("--subject", choices=SUBJECTS, help=argparse.SUPPRESS)
    parser.add_argument("--port", type=int, help=argparse.SUPPRESS)
    parser.add_argument("--state", help=argparse.SUPPRESS)
    options = parser.parse_args()
    options.build = options.build.resolve()
    options.rounds = max(2, round(FULL_ROUNDS * options.scale))
    options.warm = max(1, options.rounds // 10)
    options.subjects = [name.strip() for name in options.subjects.split(",")]
    if unknown := set(options.subjects) - set(SUBJECTS):
        parser.error(f"unknown subjects: {', '.join(sorted(unknown))}")
    options.report = options.report or options.build / "soak-report.txt"
    options.identifier, app_port = build_settings(options.build)
    if options.port is None:
        options.port = app_port
    if options.handover:
        return handover(options)
    if options.subject:
        return child(options)
    for needed in ("bin/uvo-e2e", "bin/bench_bare_window", "bin/bench_second_launch"):
        if not (options.build / needed).exists():
            raise SystemExit(f"{options.build / needed} is missing: build the tree first")
    return parent(options)


if __name__ == "__main__":
    if "--subject" in sys.argv or "--handover" in sys.argv:
        # The end-to-end suite's desktop, tray host and notification service.
        settings = Path(tempfile.mkdtemp(prefix="uvo-soak-settings-")) / "settings.json"
        build_arg = sys.argv[sys.argv.index("--build") + 1] if "--build" in sys.argv else REPO / "build" / "release"
        identifier, port = build_settings(Path(build_arg).resolve())
        settings.write_text(json.dumps({"identifier": identifier, "app_port": port, "other_port": port + 1}))
        os.environ["UVO_E2E_SETTINGS"] = str(settings)
        sys.path.insert(0, str(REPO / "desktop" / "tests" / "e2e"))
        import harness  # noqa: E402
        import notification_host  # noqa: E402
        import tray_host  # noqa: E402
    sys.exit(main())
