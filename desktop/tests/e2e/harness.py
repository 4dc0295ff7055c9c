"""Support for the end-to-end tests: a virtual desktop, the fixture web
servers, the recording URL handler and a handle on a running Uvo process.

Everything here is plain Python from Debian (python3-xlib for X11). Every wait
takes a deadline and every loop ends by itself; the fixtures in conftest.py
tie these pieces to pytest's life cycle.
"""

from __future__ import annotations

import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from pathlib import Path

from Xlib import X, XK, Xatom, display as xdisplay, error as xerror, protocol
from Xlib.ext import xtest

HERE = Path(__file__).resolve().parent
SITE = HERE / "site"
REPO = HERE.parents[2]

# The one virtual desktop of the scripts, this harness and the benchmark,
# and the /proc reader this harness and the benchmarks share.
sys.path.insert(0, str(REPO / "scripts" / "lib"))
import processes  # noqa: E402
import virtual_desktop  # noqa: E402


def find_binary():
    """The `uvo-e2e` launcher: UVO_E2E_BIN, else build/{e2e,dev}/bin."""
    env = os.environ.get("UVO_E2E_BIN")
    if env:
        return env
    for preset in ("e2e", "dev"):
        candidate = REPO / "build" / preset / "bin" / "uvo-e2e"
        if candidate.exists():
            return str(candidate)
    return None


def load_settings():
    """The build settings the e2e launcher was built with: the file the build
    writes (UVO_E2E_SETTINGS, set by CTest; else e2e-settings.json at the top
    of the launcher's build folder)."""
    path = os.environ.get("UVO_E2E_SETTINGS")
    if not path:
        binary = find_binary()
        if not binary:
            raise RuntimeError("uvo-e2e not found: build the dev preset, or set UVO_E2E_BIN or UVO_E2E_SETTINGS")
        path = Path(binary).resolve().parents[1] / "e2e-settings.json"
    try:
        with open(path, encoding="utf-8") as f:
            return json.load(f)
    except OSError as e:
        raise RuntimeError(f"cannot read the e2e build settings {path}: {e}") from e


SETTINGS = load_settings()
IDENTIFIER = SETTINGS["identifier"]
APP_PORT = SETTINGS["app_port"]
OTHER_PORT = SETTINGS["other_port"]
TLS_PORT = SETTINGS.get("tls_port", APP_PORT + 2)
APP_ORIGIN = f"http://127.0.0.1:{APP_PORT}"
OTHER_ORIGIN = f"http://127.0.0.1:{OTHER_PORT}"
OPENBOX_DEFAULT_RC = virtual_desktop.OPENBOX_DEFAULT_RC


class Timeout(AssertionError):
    pass


def wait_until(predicate, timeout=10.0, interval=0.05, what="condition"):
    """Calls predicate until it returns something truthy, at most `timeout` s;
    then raises Timeout (an AssertionError)."""
    return virtual_desktop.wait_until(predicate, timeout, interval, what, error=Timeout)


def settle(seconds):
    """A deliberate pause, for asserting that something does NOT happen."""
    time.sleep(seconds)


# --------------------------------------------------------------------------
# The virtual desktop: Xvfb, openbox, a private session bus
# (scripts/lib/virtual_desktop.py).

openbox_rc_without_alt_space = virtual_desktop.openbox_rc_without_alt_space
kill_process_group = virtual_desktop.kill_process_group


class Desktop:
    """An X server of its own (free display number through -displayfd), a
    window manager and a session bus. `env` holds DISPLAY and
    DBUS_SESSION_BUS_ADDRESS for child processes."""

    def __init__(self, workdir: Path, openbox_rc: Path | None = None,
                 screen="3000x2000x24", window_manager=True):
        self.workdir = Path(workdir)
        self.workdir.mkdir(parents=True, exist_ok=True)
        self.procs: list[subprocess.Popen] = []
        self.env: dict[str, str] = {}
        self._x = None
        self._started = virtual_desktop.VirtualDesktop(
            self.workdir, screen=screen, window_manager=window_manager, openbox_rc=openbox_rc)
        self.display_name = self._started.display_name
        self.env.update(self._started.env)
        # The desktop's own processes; tests add theirs, stopped first.
        self.procs.extend(self._started.procs)

    # ---- X11 queries

    def x(self):
        if self._x is None:
            self._x = xdisplay.Display(self.display_name)
        return self._x

    def atom(self, name):
        return self.x().intern_atom(name)

    def root(self):
        return self.x().screen().root

    def root_property(self, name):
        prop = self.root().get_full_property(self.atom(name), X.AnyPropertyType)
        return list(prop.value) if prop else None

    def active_window(self):
        v = self.root_property("_NET_ACTIVE_WINDOW")
        return v[0] if v else 0

    def all_windows(self):
        """Every window of the tree, depth first (bounded by the tree)."""
        out, stack = [], [self.root()]
        while stack:
            w = stack.pop()
            try:
                children = w.query_tree().children
            except xerror.XError:
                continue
            out.extend(children)
            stack.extend(children)
        return out

    def window_pid(self, w):
        try:
            p = w.get_full_property(self.atom("_NET_WM_PID"), Xatom.CARDINAL)
        except xerror.XError:
            return None
        return p.value[0] if p else None

    def window_title(self, w):
        try:
            p = w.get_full_property(self.atom("_NET_WM_NAME"), self.atom("UTF8_STRING"))
            if p:
                return p.value.decode() if isinstance(p.value, bytes) else str(p.value)
            name = w.get_wm_name()
            return name if isinstance(name, str) else None
        except xerror.XError:
            return None

    def client_windows(self):
        """Top-level client windows: those that carry WM_CLASS."""
        for w in self.all_windows():
            try:
                if w.get_wm_class() is not None:
                    yield w
            except xerror.XError:
                continue

    def windows_of(self, pid):
        """Top-level client windows of a process."""
        return [w for w in self.client_windows() if self.window_pid(w) == pid]

    def viewable_titled(self, title="Uvo"):
        """Viewable client windows with that title, of any process."""
        return [w for w in self.client_windows() if self.window_title(w) == title and self.is_viewable(w)]

    def input_focus(self):
        """The X input focus: a window id, X.NONE or X.PointerRoot."""
        focus = self.x().get_input_focus().focus
        return focus if isinstance(focus, int) else focus.id

    def lineage(self, w):
        """Ids of the window and of its ancestors below the root (the window
        manager's frame), innermost first; empty once the window is gone."""
        ids, root = [], self.root().id
        while w.id != root:
            ids.append(w.id)
            try:
                w = w.query_tree().parent
            except xerror.XError:
                return ids
        return ids

    def focus_left(self, w):
        """True once the window manager has put the input focus somewhere
        other than the window, its frame or nothing. Hiding a focused window
        moves the focus to its frame, then to None when the window manager
        unmaps the frame, until the window manager focuses another window;
        while it is None the server drops every key press, grabbed ones
        included, so no program's shortcut can work in that moment."""
        focus = self.input_focus()
        return focus != X.NONE and focus not in self.lineage(w)

    def is_viewable(self, w):
        try:
            return w.get_attributes().map_state == X.IsViewable
        except xerror.XError:
            return False

    def geometry(self, w):
        """(x, y, width, height) of the window's own area (GTK's content area
        under a window manager that decorates), x and y on the root."""
        g = w.get_geometry()
        t = w.translate_coords(self.root(), 0, 0)
        return (-t.x, -t.y, g.width, g.height)

    def normal_hints(self, w):
        return w.get_wm_normal_hints()

    def send_client_message(self, w, type_name, data32):
        ev = protocol.event.ClientMessage(
            window=w, client_type=self.atom(type_name),
            data=(32, (list(data32) + [0] * 5)[:5]))
        self.root().send_event(ev, event_mask=X.SubstructureRedirectMask | X.SubstructureNotifyMask)
        self.x().flush()

    def close_window(self, w):
        """Asks the window manager to close the window, as its close button does."""
        self.send_client_message(w, "_NET_CLOSE_WINDOW", [X.CurrentTime, 2])

    def request_resize(self, w, width, height):
        """A plain ConfigureWindow request, which the window manager vets
        against the window's size hints."""
        w.configure(width=width, height=height)
        self.x().flush()

    # ---- real input (XTEST)

    def click(self, x, y, button=1, modifiers=()):
        """A real click at (x, y) on the root, with modifier keysyms held."""
        d = self.x()
        mods = [self.keycode(k) for k in modifiers]
        xtest.fake_input(d, X.MotionNotify, x=x, y=y)
        d.sync()
        time.sleep(0.05)
        for c in mods:
            xtest.fake_input(d, X.KeyPress, c)
        d.sync()
        xtest.fake_input(d, X.ButtonPress, button)
        d.sync()
        time.sleep(0.03)
        xtest.fake_input(d, X.ButtonRelease, button)
        for c in reversed(mods):
            xtest.fake_input(d, X.KeyRelease, c)
        d.sync()

    def drag(self, start, end, steps=24, via=()):
        """A real drag with the first button from `start` to `end` ((x, y) on
        the root), in steps, as a hand moves: past the drag threshold first,
        then over each point of `via` in turn, where it lingers, then over
        the target, where it waits before the release."""
        d = self.x()
        xtest.fake_input(d, X.MotionNotify, x=start[0], y=start[1])
        d.sync()
        time.sleep(0.1)
        xtest.fake_input(d, X.ButtonPress, 1)
        d.sync()
        time.sleep(0.1)
        for (x0, y0), (x1, y1) in zip((start, *via), (*via, end)):
            for i in range(1, steps + 1):
                xtest.fake_input(d, X.MotionNotify, x=x0 + (x1 - x0) * i // steps, y=y0 + (y1 - y0) * i // steps)
                d.sync()
                time.sleep(0.03)
            for dx in (4, 8, 4):  # a few moves over each place, so that the drop target there takes the drag
                xtest.fake_input(d, X.MotionNotify, x=x1 + dx, y=y1)
                d.sync()
                time.sleep(0.2)
        xtest.fake_input(d, X.ButtonRelease, 1)
        d.sync()

    def click_window(self, w, rel_x=None, rel_y=None, modifiers=()):
        x, y, width, height = self.geometry(w)
        self.click(x + (width // 2 if rel_x is None else rel_x),
                   y + (height // 2 if rel_y is None else rel_y), modifiers=modifiers)

    def keycode(self, name):
        code = self.x().keysym_to_keycode(XK.string_to_keysym(name))
        if not code:
            raise ValueError(f"no key for {name}")
        return code

    def key(self, *keysyms):
        """Presses the keys (keysym names: "Alt_L", "F4") in order, then
        releases them in reverse: a chord."""
        d = self.x()
        codes = [self.keycode(k) for k in keysyms]
        for c in codes:
            xtest.fake_input(d, X.KeyPress, c)
            d.sync()
        for c in reversed(codes):
            xtest.fake_input(d, X.KeyRelease, c)
            d.sync()

    def key_held(self, *keysyms, seconds=1.5):
        """Holds a chord as a hand does: the keys pressed in order, held for
        `seconds` (past the server's auto-repeat delay, so that the last one
        repeats: more presses without a release), then released in reverse."""
        d = self.x()
        codes = [self.keycode(k) for k in keysyms]
        for c in codes:
            xtest.fake_input(d, X.KeyPress, c)
            d.sync()
        time.sleep(seconds)
        for c in reversed(codes):
            xtest.fake_input(d, X.KeyRelease, c)
            d.sync()

    def xdotool(self, *args, check=True):
        env = dict(os.environ, **self.env)
        return subprocess.run(["xdotool", *map(str, args)], env=env, check=check,
                              capture_output=True, timeout=10)

    def screenshot(self, path: Path):
        env = dict(os.environ, **self.env)
        subprocess.run(["import", "-window", "root", str(path)], env=env,
                       capture_output=True, timeout=20, check=False)
        return path

    def pixels(self, w):
        """The window's content as (width, height, RGB bytes), read from the
        X server (ImageMagick's import)."""
        env = dict(os.environ, **self.env)
        _, _, width, height = self.geometry(w)
        out = subprocess.run(["import", "-window", str(w.id), "-depth", "8", "rgb:-"], env=env,
                             capture_output=True, timeout=20, check=True).stdout
        return width, height, out

    def colour_share(self, w, rgb, tolerance=6):
        """The share (0..1) of the window's pixels within `tolerance` of the
        colour (r, g, b) on each channel."""
        _, _, data = self.pixels(w)
        total = len(data) // 3
        if not total:
            return 0.0
        r, g, b = rgb
        hits = sum(1 for pr, pg, pb in zip(data[0::3], data[1::3], data[2::3])
                   if abs(pr - r) <= tolerance and abs(pg - g) <= tolerance and abs(pb - b) <= tolerance)
        return hits / total

    def decoy_window(self, title="decoy"):
        """Maps a plain window of the test's own and waits until the window
        manager makes it active, so that a later activation can be seen."""
        d = self.x()
        w = self.root().create_window(10, 10, 300, 200, 0, X.CopyFromParent,
                                      X.InputOutput, X.CopyFromParent,
                                      event_mask=X.StructureNotifyMask)
        w.set_wm_name(title)
        w.set_wm_class("decoy", "Decoy")
        w.map()
        d.sync()
        try:
            wait_until(lambda: self.active_window() == w.id, 5, what="decoy active")
        except Timeout:
            self.xdotool("windowactivate", "--sync", w.id, check=False)
            wait_until(lambda: self.active_window() == w.id, 5, what="decoy active")
        return w

    def stop(self):
        if self._x is not None:
            try:
                self._x.close()
            except Exception:
                pass
            self._x = None
        for proc in reversed(self.procs):
            kill_process_group(proc)
        self.procs.clear()
        self._started.stop()  # its processes ended above; its runtime folder goes


def stopped_at_teardown(start):
    """The body of a factory fixture (`yield from`): yields `make(**kwargs)`,
    which returns `start(n, **kwargs)` for the n-th one made (from 0), and
    stops every one made once the test is over."""
    made = []

    def make(**kwargs):
        thing = start(len(made), **kwargs)
        made.append(thing)
        return thing

    yield make
    for thing in made:
        thing.stop()


# --------------------------------------------------------------------------
# The fixture web servers.


class Request:
    def __init__(self, server, method, path, query, headers, body):
        self.server = server
        self.method = method
        self.path = path
        self.query = query
        self.headers = headers
        self.body = body

    @property
    def host(self):
        return self.headers.get("host", "")

    def __repr__(self):
        return f"<{self.method} {self.host}{self.path}{'?' + self.query if self.query else ''} on {self.server}>"


def opens_with_tls(conn, wait=1.0):
    """Whether the first byte a client sends on a fresh connection (waiting at
    most `wait` s) starts a TLS record (a ClientHello), left unread."""
    previous = conn.gettimeout()
    conn.settimeout(wait)
    try:
        return conn.recv(1, socket.MSG_PEEK) == b"\x16"
    except OSError:  # the time-out included
        return False
    finally:
        conn.settimeout(previous)


class FixtureServer:
    """A small web server on a loopback port. Serves desktop/tests/e2e/site/,
    records every request, takes page reports (POST /report, JSON) and lets a
    test replace any path's content (`routes`) or queue commands for the
    driver page (`command`, fetched by the page at GET /next)."""

    def __init__(self, name, port, tls=None):
        self.name = name
        self.port = port
        self.tls = tls  # an ssl.SSLContext: serve https
        self.origin = f"{'https' if tls else 'http'}://127.0.0.1:{port}"
        self.lock = threading.Condition()
        self.requests: list[Request] = []
        self.reports: list[dict] = []
        self.routes: dict[str, tuple[str, bytes]] = {}
        self.params: dict = {}
        self.commands: list[dict] = []
        self.root_page = "app.html"
        self.httpd = None
        self.open_sockets: set = set()  # the connections being served, to cut them
        self.hung = threading.Event()
        self.connections = 0  # TCP connections accepted, a request on them or not
        self.tls_hellos = 0  # of those, on a plain server: the ones opened by a TLS handshake
        self.start_listening()

    def start_listening(self):
        """Listens (again) on the port; see stop_listening()."""
        if self.httpd is not None:
            return
        fixture = self

        class Server(ThreadingHTTPServer):
            def process_request(self, request, client_address):
                with fixture.lock:
                    fixture.connections += 1
                super().process_request(request, client_address)

        self.httpd = Server(("127.0.0.1", self.port), self._handler_class())
        self.httpd.daemon_threads = True
        if self.tls is not None:
            self.httpd.socket = self.tls.wrap_socket(self.httpd.socket, server_side=True)
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True,
                                       name=f"fixture-{self.name}")
        self.thread.start()

    def stop_listening(self):
        """Closes the listening socket: connections are then refused, as from
        a server that went away."""
        if self.httpd is None:
            return
        self.httpd.shutdown()
        self.httpd.server_close()
        self.httpd = None
        # Kept-alive connections too: a server that went away answers nothing.
        with self.lock:
            open_ones = list(self.open_sockets)
            self.open_sockets.clear()
        for conn in open_ones:
            try:
                conn.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    def release_hung(self):
        """Lets every request of a "hang" route go (without an answer)."""
        self.hung.set()
        self.hung = threading.Event()

    def reset(self):
        self.start_listening()
        self.release_hung()
        with self.lock:
            self.requests.clear()
            self.connections = 0
            self.tls_hellos = 0
            self.reports.clear()
            self.routes.clear()
            self.params = {}
            self.commands.clear()
            self.root_page = "app.html"

    def stop(self):
        self.stop_listening()

    # ---- what tests call

    def command(self, **cmd):
        """Queues a command for the driver page (site/driver.html)."""
        with self.lock:
            self.commands.append(cmd)
            self.lock.notify_all()

    def wait_report(self, timeout=15.0, **match):
        """Waits for a report whose fields equal `match`; returns it."""
        deadline = time.monotonic() + timeout
        with self.lock:
            while True:
                for r in self.reports:
                    if all(r.get(k) == v for k, v in match.items()):
                        return r
                left = deadline - time.monotonic()
                if left <= 0:
                    raise Timeout(f"no report {match} on {self.name} within {timeout:.1f} s; "
                                  f"reports: {self.reports}")
                self.lock.wait(left)

    def find_reports(self, **match):
        with self.lock:
            return [r for r in self.reports if all(r.get(k) == v for k, v in match.items())]

    def requests_to(self, path=None, host=None):
        with self.lock:
            return [r for r in self.requests
                    if (path is None or r.path == path) and (host is None or r.host == host)]

    # ---- the HTTP side

    def _handler_class(self):
        fixture = self

        class Handler(BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def setup(self):
                super().setup()
                with fixture.lock:
                    fixture.open_sockets.add(self.connection)
                if fixture.tls is None and opens_with_tls(self.connection):
                    with fixture.lock:
                        fixture.tls_hellos += 1

            def finish(self):
                with fixture.lock:
                    fixture.open_sockets.discard(self.connection)
                try:
                    super().finish()
                except OSError:
                    pass

            def _record(self, body=b""):
                parsed = urllib.parse.urlsplit(self.path)
                req = Request(fixture.name, self.command, parsed.path, parsed.query,
                              {k.lower(): v for k, v in self.headers.items()}, body)
                with fixture.lock:
                    fixture.requests.append(req)
                    fixture.lock.notify_all()
                return parsed

            def _send(self, status, ctype, body, extra=()):
                self.send_response(status)
                self.send_header("Content-Type", ctype)
                self.send_header("Content-Length", str(len(body)))
                self.send_header("Cache-Control", "no-store")
                self.send_header("Access-Control-Allow-Origin", "*")
                for k, v in extra:
                    self.send_header(k, v)
                self.end_headers()
                if self.command != "HEAD":
                    self.wfile.write(body)

            def do_POST(self):
                length = int(self.headers.get("Content-Length") or 0)
                body = self.rfile.read(min(length, 1 << 20))
                parsed = self._record(body)
                if parsed.path == "/report":
                    try:
                        report = json.loads(body.decode() or "{}")
                    except ValueError:
                        report = {"kind": "unparsable", "raw": body.decode(errors="replace")}
                    report["_server"] = fixture.name
                    report["_host"] = self.headers.get("Host", "")
                    with fixture.lock:
                        fixture.reports.append(report)
                        fixture.lock.notify_all()
                if parsed.path == "/redirect":
                    return self._redirect(parsed)
                self._send(204 if parsed.path == "/report" else 404, "text/plain", b"")

            def _send_part(self, route, extra, length):
                """Headers promising `length` bytes, then the route's body alone."""
                self.send_response(200)
                self.send_header("Content-Type", route[0])
                self.send_header("Content-Length", str(length))
                for k, v in extra:
                    self.send_header(k, v)
                self.end_headers()
                self.wfile.write(route[1])
                self.wfile.flush()

            def _redirect(self, parsed):
                # /redirect?to=URL[&status=307]: 302 unless told otherwise.
                query = urllib.parse.parse_qs(parsed.query)
                status = int(query.get("status", ["302"])[0])
                self._send(status, "text/plain", b"", [("Location", query.get("to", ["/"])[0])])

            def do_OPTIONS(self):
                self._record()
                self._send(204, "text/plain", b"", [("Access-Control-Allow-Headers", "*"),
                                                     ("Access-Control-Allow-Methods", "POST, GET")])

            def do_GET(self):
                parsed = self._record()
                path = parsed.path
                with fixture.lock:
                    route = fixture.routes.get(path)
                    root_page = fixture.root_page
                    params = dict(fixture.params)
                if route is not None:
                    # (content type, body[, extra headers[, "truncate" |
                    # "stall" | "hang"]]): a truncated route promises twice
                    # its body, sends it and hangs up, as a server that fails
                    # midway.
                    extra = route[2] if len(route) > 2 else ()
                    if len(route) > 3 and route[3] == "hang":
                        # Says nothing until released (at most a minute).
                        with fixture.lock:
                            hung = fixture.hung
                        hung.wait(60)
                        self.close_connection = True
                        return
                    if len(route) > 3 and route[3] == "stall":
                        # Promises twice its body, sends it, then says
                        # nothing more until released (at most a minute):
                        # a download under way.
                        self._send_part(route, extra, 2 * len(route[1]))
                        with fixture.lock:
                            hung = fixture.hung
                        hung.wait(60)
                        self.close_connection = True
                        return
                    if len(route) > 3 and route[3] == "truncate":
                        self._send_part(route, extra, 2 * len(route[1]) + 1)
                        self.close_connection = True
                        return
                    return self._send(200, route[0], route[1], extra)
                if path == "/next":
                    return self._next()
                if path == "/feed":
                    return self._feed()
                if path == "/redirect":
                    return self._redirect(parsed)
                if path == "/favicon.ico":
                    return self._send(404, "text/plain", b"")
                name = root_page if path == "/" else path.lstrip("/")
                if path == "/connexion-bureau":
                    name = "connexion-bureau.html"
                file = (SITE / name).resolve()
                if SITE not in file.parents or not file.is_file():
                    return self._send(404, "text/plain", b"not found")
                body = file.read_bytes()
                if file.suffix == ".html":
                    params.update(server=fixture.name, app_origin=APP_ORIGIN,
                                  other_origin=OTHER_ORIGIN)
                    body = body.replace(b"/*PARAMS*/null", json.dumps(params).encode())
                ctype = {".html": "text/html; charset=utf-8",
                         ".js": "text/javascript; charset=utf-8"}.get(file.suffix, "text/plain")
                self._send(200, ctype, body)

            def _feed(self):
                # An EventSource stream: a message every 250 ms for a minute
                # at most, or until the page goes.
                self.send_response(200)
                self.send_header("Content-Type", "text/event-stream")
                self.send_header("Cache-Control", "no-store")
                self.end_headers()
                self.close_connection = True
                try:
                    for n in range(240):
                        self.wfile.write(b"data: %d\n\n" % n)
                        self.wfile.flush()
                        time.sleep(0.25)
                except OSError:
                    pass

            def _next(self):
                # Long poll: hands the driver page its next command, or
                # {"kind": "none"} after a few seconds so the page asks again.
                deadline = time.monotonic() + 5
                with fixture.lock:
                    while not fixture.commands and time.monotonic() < deadline:
                        fixture.lock.wait(deadline - time.monotonic())
                    cmd = fixture.commands.pop(0) if fixture.commands else {"kind": "none"}
                try:
                    self._send(200, "application/json", json.dumps(cmd).encode())
                except OSError:
                    # The page dropped its request (a cancelled top-level load
                    # stops the document's loads too): keep the command for
                    # the page's next poll.
                    if cmd.get("kind") != "none":
                        with fixture.lock:
                            fixture.commands.insert(0, cmd)
                    self.close_connection = True

        return Handler


# --------------------------------------------------------------------------
# Per-test folders and the recording URL handler.

SCHEMES = ("http", "https", "mailto", "tel")
# Set by Uvo for GTK and WebKit where the machine has no GPU; never passed on.
OWN_SWITCHES = ("GDK_GL", "WEBKIT_DISABLE_DMABUF_RENDERER", "WEBKIT_WEB_RENDER_DEVICE_FILE")


class Home:
    """Fresh HOME and XDG folders, with the recording handler as the default
    for http, https, mailto and tel. `opened()` lists what it was asked to open."""

    def __init__(self, base: Path):
        self.base = Path(base)
        self.home = self.base / "home"
        self.config = self.home / ".config"
        self.data = self.home / ".local" / "share"
        self.cache = self.home / ".cache"
        # A short path: the endpoint's socket path must fit in sun_path.
        self.runtime = Path(tempfile.mkdtemp(prefix="uvo-rt-", dir="/tmp"))
        self.config_dirs = self.base / "xdg-config-dirs"
        for d in (self.home, self.config, self.data, self.cache, self.config_dirs):
            d.mkdir(parents=True, exist_ok=True)
        os.chmod(self.runtime, 0o700)
        self.opened_file = self.base / "opened.txt"
        self.switches_file = self.base / "inherited-switches.txt"
        self._install_recorder()

    def _install_recorder(self):
        script = self.base / "record-url"
        script.write_text("#!/bin/sh\n"
                          "# Records each address it is asked to open, one a line, and\n"
                          "# the drawing switches Uvo may set for itself alone.\n"
                          f"env | grep -E '^({'|'.join(OWN_SWITCHES)})=' >> '{self.switches_file}'\n"
                          f"printf '%s\\n' \"$1\" >> '{self.opened_file}'\n")
        script.chmod(0o755)
        apps = self.data / "applications"
        apps.mkdir(parents=True, exist_ok=True)
        mimes = ";".join(f"x-scheme-handler/{s}" for s in SCHEMES) + ";"
        (apps / "uvo-e2e-recorder.desktop").write_text(
            "[Desktop Entry]\nType=Application\nName=Recorder\n"
            f"Exec={script} %u\nMimeType={mimes}\nNoDisplay=true\nTerminal=false\n")
        (self.config / "mimeapps.list").write_text(
            "[Default Applications]\n"
            + "".join(f"x-scheme-handler/{s}=uvo-e2e-recorder.desktop\n" for s in SCHEMES))
        subprocess.run(["update-desktop-database", str(apps)], capture_output=True, check=False)

    def close(self):
        shutil.rmtree(self.runtime, ignore_errors=True)

    def env(self):
        return {
            "HOME": str(self.home),
            "XDG_CONFIG_HOME": str(self.config),
            "XDG_DATA_HOME": str(self.data),
            "XDG_CACHE_HOME": str(self.cache),
            "XDG_RUNTIME_DIR": str(self.runtime),
            "XDG_CONFIG_DIRS": str(self.config_dirs),
            "XDG_DATA_DIRS": "/usr/local/share:/usr/share",
        }

    def opened(self):
        try:
            return self.opened_file.read_text().splitlines()
        except FileNotFoundError:
            return []

    def inherited_switches(self):
        try:
            return self.switches_file.read_text().splitlines()
        except FileNotFoundError:
            return []

    def wait_opened(self, url, timeout=10.0):
        return wait_until(lambda: url in self.opened(), timeout, what=f"the recorder to receive {url}")

    def lock_holders(self):
        """Pids holding a flock on the instance lock file (from /proc/locks)."""
        try:
            inode = os.stat(self.lock_file).st_ino
        except FileNotFoundError:
            return []
        holders = []
        with open("/proc/locks") as f:
            for line in f:
                fields = line.split()
                if len(fields) >= 6 and fields[1] == "FLOCK" and fields[5].split(":")[-1] == str(inode):
                    holders.append(int(fields[4]))
        return sorted(holders)

    @property
    def instance_dir(self):
        return self.runtime / IDENTIFIER

    @property
    def endpoint(self):
        return self.instance_dir / f"{IDENTIFIER}-sic"

    @property
    def lock_file(self):
        return self.instance_dir / f"{IDENTIFIER}-sim"


# --------------------------------------------------------------------------
# A running Uvo.


class App:
    """One `uvo-e2e` process. stderr goes to a file (`stderr()`)."""

    def __init__(self, binary, args, env, desktop: Desktop, logdir: Path, tag="app",
                 cwd=None, wrapper=()):
        self.desktop = desktop
        self.args = list(args)
        self.stderr_path = logdir / f"{tag}-{time.monotonic_ns()}.stderr"
        self._err = open(self.stderr_path, "wb")
        self.proc = subprocess.Popen([*wrapper, binary, *self.args], env=env, cwd=cwd,
                                     stdin=subprocess.DEVNULL, stdout=self._err,
                                     stderr=self._err, start_new_session=True)
        self.pid = self.proc.pid

    def stderr(self):
        return self.stderr_path.read_text(errors="replace")

    def alive(self):
        return self.proc.poll() is None

    def wait_exit(self, timeout=15.0):
        try:
            return self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            raise Timeout(f"process {self.pid} {self.args} still running after {timeout} s")

    def windows(self):
        return self.desktop.windows_of(self.pid)

    def main_window(self, timeout=20.0, viewable=True):
        """The top-level window titled "Uvo" (viewable unless told otherwise)."""
        def find():
            if not self.alive():
                raise AssertionError(f"uvo exited with {self.proc.returncode}: {self.stderr()}")
            for w in self.windows():
                if self.desktop.window_title(w) == "Uvo" and (not viewable or self.desktop.is_viewable(w)):
                    return w
            return None
        return wait_until(find, timeout, 0.1, what="the Uvo window")

    def viewable_windows(self):
        return [w for w in self.windows() if self.desktop.is_viewable(w)]

    def wait_active(self, timeout=10.0):
        w = self.main_window(timeout)
        wait_until(lambda: self.desktop.active_window() == w.id, timeout,
                   what="_NET_ACTIVE_WINDOW to be the Uvo window")
        return w

    def kill(self):
        kill_process_group(self.proc)
        self._err.close()

    def descendants(self, name=None):
        """Pids of the process's descendants (named `name` when given)."""
        return [pid for pid, comm in processes.descendants(self.pid).items() if name is None or comm == name]

    def web_processes(self, timeout=10.0):
        """Pids of the app's web processes, once there is one."""
        return wait_until(lambda: self.descendants("WebKitWebProces"), timeout, what="the web process")

    def kill_web_process(self):
        """Kills the app's web process as a crash would (SIGKILL)."""
        renderers = wait_until(lambda: self.descendants("WebKitWebProces"), 10, what="the web process")
        for pid in renderers:
            os.kill(pid, signal.SIGKILL)


CONFINING_NAMESPACES = ("pid", "net", "mnt", "uts")


def confinement(pid):
    """How `pid` is confined: its namespaces of CONFINING_NAMESPACES (the
    kernel's names for them, which differ between two processes exactly when
    the namespaces do) and its seccomp mode (0 none, 2 a filter)."""
    namespaces = {kind: os.readlink(f"/proc/{pid}/ns/{kind}") for kind in CONFINING_NAMESPACES}
    with open(f"/proc/{pid}/status") as f:
        seccomp = next(int(line.split()[1]) for line in f if line.startswith("Seccomp:"))
    return namespaces, seccomp


def check_sandboxed(app):
    """Every web process of `app` in namespaces of its own, none shared with
    the UI process, under a seccomp filter; returns their pids."""
    ui, ui_seccomp = confinement(app.pid)
    pids = app.web_processes()
    for pid in pids:
        namespaces, seccomp = confinement(pid)
        shared = [kind for kind in CONFINING_NAMESPACES if namespaces[kind] == ui[kind]]
        assert not shared, f"web process {pid} shares the UI process's {shared} namespaces"
        assert seccomp == 2, f"web process {pid}: Seccomp {seccomp}"
    assert ui_seccomp == 0
    return pids


def free_port_check(port):
    """True when nothing listens on 127.0.0.1:port."""
    with socket.socket() as s:
        return s.connect_ex(("127.0.0.1", port)) != 0


def which(name):
    return shutil.which(name)
