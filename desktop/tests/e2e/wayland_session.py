"""A private Wayland session for the end-to-end tests: a headless compositor
of a real desktop (KDE Plasma's kwin_wayland or GNOME's mutter), a session
bus of its own, and the desktop portal frontend with that desktop's backend.

It stands where `harness.Desktop` stands for X11: `env` holds what a client
of the session needs (WAYLAND_DISPLAY as an absolute path, so that the
client's own XDG_RUNTIME_DIR may differ; DBUS_SESSION_BUS_ADDRESS;
XDG_CURRENT_DESKTOP; GDK_BACKEND=wayland; no DISPLAY), `workdir` its folder,
`stop()` ends it. What a test reads of the windows comes from the compositor
where it tells (KWin's scripting and screenshot interfaces on its bus) and
otherwise from the client's own Wayland traffic as libwayland prints it
(WAYLAND_DEBUG=client), which holds every request the client made and every
event the compositor sent it.

Every wait has a deadline; every process started here, and every process the
session bus started for it (portals, kglobalaccel), ends with `stop()`.
"""

from __future__ import annotations

import json
import os
import re
import shutil
import signal
import subprocess
import tempfile
import threading
import time
from pathlib import Path

from harness import Timeout, kill_process_group, wait_until
import virtual_desktop  # noqa: E402  (on the path through harness)

COMPOSITORS = ("kwin", "mutter")
# What each compositor's desktop calls itself, for the portal's choice of backend.
CURRENT_DESKTOP = {"kwin": "KDE", "mutter": "GNOME"}
# The portal backends each desktop installs (GNOME's uses GTK's for the rest).
PORTALS = {"kwin": ("kde.portal",), "mutter": ("gnome.portal", "gtk.portal")}


class NotOffered(Exception):
    """The compositor has no interface for what was asked."""


def _has_unheld_file_capabilities(path):
    """True when exec of `path` would fail because it carries file
    capabilities outside this process's bounding set (as in a container)."""
    try:
        out = subprocess.run(["getcap", path], capture_output=True, text=True, timeout=5).stdout
    except (OSError, subprocess.TimeoutExpired):
        return False
    if "cap_" not in out:
        return False
    with open("/proc/self/status") as f:
        bounding = next((int(line.split()[1], 16) for line in f if line.startswith("CapBnd:")), 0)
    names = {"cap_sys_nice": 23, "cap_sys_resource": 24}
    wanted = re.findall(r"cap_[a-z_]+", out)
    return any(name in names and not bounding & (1 << names[name]) for name in wanted)


class WaylandSession:
    def __init__(self, workdir: Path, compositor: str, scale: int = 1, size=(1600, 1000)):
        if compositor not in COMPOSITORS:
            raise ValueError(compositor)
        self.compositor = compositor
        self.scale = scale
        self.size = size
        self.workdir = Path(workdir)
        self.workdir.mkdir(parents=True, exist_ok=True)
        self.procs: list[subprocess.Popen] = []
        self._scripts = 0
        self._lock = threading.Lock()
        # The session's own runtime folder (sockets must fit in sun_path) and home.
        self.runtime = Path(tempfile.mkdtemp(prefix="uvo-wl-", dir="/tmp"))
        os.chmod(self.runtime, 0o700)
        self.home = self.workdir / "session-home"
        (self.home / ".config").mkdir(parents=True, exist_ok=True)
        self.socket = self.runtime / "wayland-uvo"
        # What the desktop's own services ask to open (KDE's portal opens its
        # shortcut settings) goes to a recorder first on their PATH, so that
        # no program of the machine's starts.
        self.opened_file = self.workdir / "desktop-opened.txt"
        bin_dir = self.workdir / "session-bin"
        bin_dir.mkdir(exist_ok=True)
        opener = bin_dir / "xdg-open"
        opener.write_text(f"#!/bin/sh\nprintf '%s\\n' \"$1\" >> '{self.opened_file}'\n")
        opener.chmod(0o755)
        self.compositor_log = self.workdir / f"{compositor}.log"
        # The desktop's own portal backends only, as on a machine with that
        # desktop alone: the frontend would otherwise fall back to another
        # desktop's backend for an interface its own lacks.
        portals = self.workdir / "portals"
        portals.mkdir(exist_ok=True)
        for name in PORTALS[compositor]:
            source = Path("/usr/share/xdg-desktop-portal/portals") / name
            if source.exists():
                shutil.copyfile(source, portals / name)
        base = {
            "PATH": f"{bin_dir}:" + os.environ.get("PATH", "/usr/bin:/bin"),
            "LANG": "C.UTF-8",
            "HOME": str(self.home),
            "XDG_RUNTIME_DIR": str(self.runtime),
            "XDG_CONFIG_HOME": str(self.home / ".config"),
            "XDG_DATA_DIRS": "/usr/local/share:/usr/share",
            "XDG_SESSION_TYPE": "wayland",
            "XDG_CURRENT_DESKTOP": CURRENT_DESKTOP[compositor],
            "WAYLAND_DISPLAY": self.socket.name,
            "QT_QPA_PLATFORM": "wayland",
            "GSETTINGS_BACKEND": "memory",
            "XDG_DESKTOP_PORTAL_DIR": str(portals),
            "GDK_BACKEND": "wayland",
            "NO_AT_BRIDGE": "1",
            "LIBGL_ALWAYS_SOFTWARE": "1",
            # The scripting and screenshot interfaces answer any client.
            "KWIN_WAYLAND_NO_PERMISSION_CHECKS": "1",
            "KWIN_SCREENSHOT_NO_PERMISSION_CHECKS": "1",
            # Scripts' print() lines reach the compositor's log.
            "QT_LOGGING_RULES": "kwin_scripting.debug=true;xdp-kde-GlobalShortcuts.debug=true",
        }
        self.session_env = base
        try:
            self._start_bus()
            if compositor == "kwin":
                self._start_kwin()
            else:
                self._start_mutter()
            self._start_portal()
        except BaseException:
            self.stop()
            raise
        self.env = {
            "WAYLAND_DISPLAY": str(self.socket),
            "DBUS_SESSION_BUS_ADDRESS": self.bus_address,
            "XDG_CURRENT_DESKTOP": CURRENT_DESKTOP[compositor],
            "XDG_SESSION_TYPE": "wayland",
            "GDK_BACKEND": "wayland",
        }

    # ---- start and stop

    def _spawn(self, argv, log_name, env=None):
        log = open(self.workdir / log_name, "wb")
        proc = subprocess.Popen(argv, env=env or self.session_env, stdin=subprocess.DEVNULL,
                                stdout=log, stderr=subprocess.STDOUT, start_new_session=True)
        self.procs.append(proc)
        return proc

    def _start_bus(self):
        # Services the bus starts inherit its environment: the compositor's
        # socket, the desktop's name and the session's folders.
        proc, address = virtual_desktop.start_session_bus(self.workdir, env=self.session_env)
        self.procs.append(proc)
        self.bus_address = address
        self.session_env["DBUS_SESSION_BUS_ADDRESS"] = address

    def _wait_socket(self, proc, what):
        def ready():
            if proc.poll() is not None:
                raise RuntimeError(f"{what} exited with {proc.returncode}: "
                                   + self.compositor_log.read_text(errors="replace")[-3000:])
            return self.socket.exists()
        wait_until(ready, 30, 0.05, what=f"{what}'s Wayland socket")

    def _start_kwin(self):
        binary = shutil.which("kwin_wayland") or "/usr/bin/kwin_wayland"
        if _has_unheld_file_capabilities(binary):
            # The installed binary carries a capability (for real-time
            # scheduling) that this container may not grant: a copy without it.
            copy = self.workdir / "kwin_wayland"
            shutil.copyfile(binary, copy)
            copy.chmod(0o755)
            binary = str(copy)
        w, h = self.size
        proc = self._spawn([binary, "--virtual", "--socket", self.socket.name,
                            "--width", str(w), "--height", str(h), "--scale", str(self.scale),
                            "--no-lockscreen"], self.compositor_log.name)
        self._wait_socket(proc, "kwin_wayland")
        wait_until(lambda: self._has_name("org.kde.KWin") and self._has_name("org.kde.kglobalaccel"),
                   30, 0.1, what="KWin and kglobalaccel on the session bus")

    def _start_mutter(self):
        w, h = self.size
        proc = self._spawn(["mutter", "--headless", "--wayland", "--no-x11",
                            "--wayland-display", self.socket.name,
                            # In physical pixels: the same logical size as KWin's at any scale.
                            "--virtual-monitor", f"{w * self.scale}x{h * self.scale}"], self.compositor_log.name)
        self._wait_socket(proc, "mutter")
        self._start_pipewire()
        wait_until(lambda: self._has_name("org.gnome.Mutter.DisplayConfig"), 30, 0.1,
                   what="mutter's DisplayConfig on the session bus")
        if self.scale != 1:
            self._mutter_set_scale(self.scale)

    def _start_portal(self):
        # Started through the bus, as a desktop session starts it; the call
        # returns once the frontend has its name. The backend it picks from
        # XDG_CURRENT_DESKTOP starts on its first use.
        self.gdbus("call", "--dest", "org.freedesktop.portal.Desktop",
                   "--object-path", "/org/freedesktop/portal/desktop",
                   "--method", "org.freedesktop.DBus.Peer.Ping", timeout=30)

    def stop(self):
        for proc in reversed(self.procs):
            kill_process_group(proc)
        self.procs.clear()
        # What the bus started (portals, their document store) left with it:
        # every process whose environment names this session's runtime folder.
        self._kill_session_processes()
        # The document portal's FUSE mount, dead once its process is.
        subprocess.run(["fusermount3", "-u", "-z", str(self.runtime / "doc")], capture_output=True,
                       timeout=10, check=False)
        shutil.rmtree(self.runtime, ignore_errors=True)

    def _kill_session_processes(self):
        marker = f"XDG_RUNTIME_DIR={self.runtime}".encode()
        for _ in range(3):
            found = []
            for entry in os.listdir("/proc"):
                if not entry.isdigit() or int(entry) == os.getpid():
                    continue
                try:
                    environ = Path(f"/proc/{entry}/environ").read_bytes()
                except OSError:
                    continue
                if marker in environ.split(b"\0"):
                    found.append(int(entry))
            if not found:
                return
            for pid in found:
                try:
                    os.kill(pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
            time.sleep(0.2)

    # ---- the session bus

    def gdbus(self, *args, timeout=10, check=True):
        out = subprocess.run(["gdbus", args[0], "--session", *args[1:]],
                             env=self.session_env, capture_output=True, text=True, timeout=timeout)
        if check and out.returncode != 0:
            raise RuntimeError(f"gdbus {' '.join(args)}: {out.stderr.strip()}")
        return out.stdout.strip()

    def _has_name(self, name):
        out = self.gdbus("call", "--dest", "org.freedesktop.DBus", "--object-path", "/org/freedesktop/DBus",
                         "--method", "org.freedesktop.DBus.NameHasOwner", name, check=False)
        return "true" in out

    # ---- KWin: scripts, windows, screenshots, shortcuts

    def kwin_script(self, body, timeout=10.0):
        """Runs a KWin script whose `report(value)` call hands a JSON value
        back; returns it."""
        if self.compositor != "kwin":
            raise NotOffered(f"{self.compositor} runs no scripts")
        with self._lock:
            self._scripts += 1
            name = f"uvo_probe_{self._scripts}"
        marker = f"UVO-PROBE-{self._scripts}"
        path = self.workdir / f"{name}.js"
        path.write_text(f"function report(v) {{ print('{marker} ' + JSON.stringify(v)); }}\n{body}\n")
        start = self.compositor_log.stat().st_size
        self.gdbus("call", "--dest", "org.kde.KWin", "--object-path", "/Scripting",
                   "--method", "org.kde.kwin.Scripting.loadScript", str(path), name)
        self.gdbus("call", "--dest", "org.kde.KWin", "--object-path", "/Scripting",
                   "--method", "org.kde.kwin.Scripting.start")

        def result():
            with open(self.compositor_log, "rb") as f:
                f.seek(start)
                text = f.read().decode(errors="replace")
            for line in text.splitlines():
                at = line.find(marker + " ")
                if at >= 0:
                    return [json.loads(line[at + len(marker) + 1:])]
                if f"{path.name}:" in line and "error" in line:
                    raise RuntimeError(f"KWin script failed: {line}")
            return None
        try:
            return wait_until(result, timeout, 0.05, what="the KWin script's answer")[0]
        finally:
            self.gdbus("call", "--dest", "org.kde.KWin", "--object-path", "/Scripting",
                       "--method", "org.kde.kwin.Scripting.unloadScript", name, check=False)

    _WINDOWS_JS = """
    function rect(r) { return r ? [r.x, r.y, r.width, r.height] : null; }
    var out = [];
    var list = workspace.clientList();
    for (var i = 0; i < list.length; i++) {
      var c = list[i];
      out.push({title: c.caption, app_id: c.desktopFileName, resource_class: String(c.resourceClass),
                pid: c.pid, frame: rect(c.frameGeometry), buffer: rect(c.bufferGeometry),
                min: c.minSize ? [c.minSize.width, c.minSize.height] : null,
                active: c.active, attention: c.demandsAttention, minimized: c.minimized,
                fullscreen: c.fullScreen, id: String(c.internalId)});
    }
    report(out);
    """

    def windows(self):
        """The compositor's windows (KWin): title, app_id, pid, frame and
        buffer rectangles (logical pixels), min size, active, attention,
        minimized, fullscreen. A hidden window is unmapped, hence absent."""
        return self.kwin_script(self._WINDOWS_JS)

    def windows_of(self, pid):
        return [w for w in self.windows() if w["pid"] == pid]

    def close_window(self, window_id):
        """Asks the window to close, as its close button does (KWin)."""
        self.kwin_script(f"""
        var list = workspace.clientList();
        for (var i = 0; i < list.length; i++)
          if (String(list[i].internalId) == {json.dumps(window_id)}) list[i].closeWindow();
        report(true);
        """)

    def resize_window(self, window_id, width, height):
        """Resizes the window's frame, as a drag of its edge does (KWin)."""
        self.kwin_script(f"""
        var list = workspace.clientList();
        for (var i = 0; i < list.length; i++)
          if (String(list[i].internalId) == {json.dumps(window_id)}) {{
            var g = list[i].frameGeometry;
            list[i].frameGeometry = {{x: g.x, y: g.y, width: {int(width)}, height: {int(height)}}};
          }}
        report(true);
        """)

    def screenshot(self, path: Path):
        """The whole output as a PNG, taken by the compositor: KWin's
        ScreenShot2, or one frame of a screen cast of mutter's (PipeWire).
        `last_shot` then holds (width, height, BGRA rows)."""
        if self.compositor == "mutter":
            return self._mutter_screenshot(path)
        from gi.repository import Gio, GLib  # python3-gi

        bus = Gio.DBusConnection.new_for_address_sync(
            self.bus_address,
            Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
            None, None)
        read_fd, write_fd = os.pipe()
        fds = Gio.UnixFDList.new()
        fds.append(write_fd)
        os.close(write_fd)
        chunks = []
        reader = threading.Thread(target=lambda: chunks.append(_read_all(read_fd)), daemon=True)
        reader.start()
        reply, _ = bus.call_with_unix_fd_list_sync(
            "org.kde.KWin.ScreenShot2", "/org/kde/KWin/ScreenShot2", "org.kde.KWin.ScreenShot2",
            "CaptureWorkspace", GLib.Variant("(a{sv}h)", ({"native-resolution": GLib.Variant("b", True)}, 0)),
            GLib.VariantType("(a{sv})"),
            Gio.DBusCallFlags.NONE, 20000, fds, None)
        del fds
        bus.close_sync(None)
        reader.join(20)
        info = reply.unpack()[0]
        raw = chunks[0] if chunks else b""
        width, height, stride = info["width"], info["height"], info["stride"]
        rows = b"".join(raw[y * stride:y * stride + width * 4] for y in range(height))
        # QImage's 32-bit formats are 0xAARRGGBB words: B, G, R, A in memory.
        subprocess.run(["convert", "-size", f"{width}x{height}", "-depth", "8", "bgra:-", str(path)],
                       input=rows, check=True, timeout=30)
        self.last_shot = (width, height, rows)
        return path

    # ---- mutter: screen casts

    def _start_pipewire(self):
        # Mutter casts its screen through PipeWire, whose streams a session
        # manager links; both of the session's own.
        self._spawn(["pipewire"], "pipewire.log")
        wait_until(lambda: (self.runtime / "pipewire-0").exists(), 10, 0.05, what="PipeWire's socket")
        self._spawn(["wireplumber"], "wireplumber.log")

    def _mutter_screenshot(self, path: Path):
        from gi.repository import Gio, GLib

        bus = Gio.DBusConnection.new_for_address_sync(
            self.bus_address,
            Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
            None, None)
        name = "org.gnome.Mutter.ScreenCast"
        try:
            session = bus.call_sync(name, "/org/gnome/Mutter/ScreenCast", name, "CreateSession",
                                    GLib.Variant("(a{sv})", ({},)), GLib.VariantType("(o)"), 0, 5000, None).unpack()[0]
            stream = bus.call_sync(name, session, name + ".Session", "RecordMonitor",
                                   GLib.Variant("(sa{sv})", ("", {})), GLib.VariantType("(o)"), 0, 5000,
                                   None).unpack()[0]
            nodes = []
            bus.signal_subscribe(name, name + ".Stream", "PipeWireStreamAdded", stream, None, 0,
                                 lambda *args: nodes.append(args[5].unpack()[0]))
            bus.call_sync(name, session, name + ".Session", "Start", None, None, 0, 5000, None)
            context = GLib.MainContext.default()
            deadline = time.monotonic() + 10
            while not nodes and time.monotonic() < deadline:
                context.iteration(False)
                time.sleep(0.01)
            if not nodes:
                raise Timeout("mutter's screen cast gave no PipeWire stream")
            subprocess.run(["gst-launch-1.0", "-q", "pipewiresrc", f"path={nodes[0]}", "num-buffers=1", "!",
                            "videoconvert", "!", "pngenc", "!", "filesink", f"location={path}"],
                           env=self.session_env, capture_output=True, check=True, timeout=30)
            bus.call_sync(name, session, name + ".Session", "Stop", None, None, 0, 5000, None)
        finally:
            bus.close_sync(None)
        width, height = (int(v) for v in subprocess.run(
            ["identify", "-format", "%w %h", str(path)], capture_output=True, text=True, check=True,
            timeout=20).stdout.split())
        rows = subprocess.run(["convert", str(path), "-depth", "8", "bgra:-"], capture_output=True, check=True,
                              timeout=30).stdout
        self.last_shot = (width, height, rows)
        return path

    # ---- mutter: display configuration

    def _mutter_set_scale(self, scale):
        out = self.gdbus("call", "--dest", "org.gnome.Mutter.DisplayConfig",
                         "--object-path", "/org/gnome/Mutter/DisplayConfig",
                         "--method", "org.gnome.Mutter.DisplayConfig.GetCurrentState")
        serial = int(re.match(r"\(uint32 (\d+),", out).group(1))
        connector = re.search(r"\(\('([^']+)',", out).group(1)
        mode = re.search(r"\[\('([^']+)',", out[out.find(connector):]).group(1)
        self.gdbus("call", "--dest", "org.gnome.Mutter.DisplayConfig",
                   "--object-path", "/org/gnome/Mutter/DisplayConfig",
                   "--method", "org.gnome.Mutter.DisplayConfig.ApplyMonitorsConfig",
                   str(serial), "1",
                   f"[(0, 0, {float(scale)}, uint32 0, true, [('{connector}', '{mode}', @a{{sv}} {{}})])]",
                   "@a{sv} {}")


def _read_all(fd):
    parts = []
    with os.fdopen(fd, "rb") as f:
        while True:
            chunk = f.read(1 << 20)
            if not chunk:
                break
            parts.append(chunk)
    return b"".join(parts)


# --------------------------------------------------------------------------
# A client's Wayland traffic, as libwayland prints it with WAYLAND_DEBUG=client.

_LINE = re.compile(r"^\[\s*[\d.]+\]\s+(->\s+)?([a-z_0-9]+)@(\d+)\.([a-z_0-9]+)\((.*)\)\s*$")


class Message:
    def __init__(self, outgoing, interface, object_id, name, args):
        self.outgoing = outgoing  # a request of the client's; else an event from the compositor
        self.interface = interface
        self.object_id = object_id
        self.name = name
        self.args = args

    def __repr__(self):
        return f"{'->' if self.outgoing else '<-'} {self.interface}@{self.object_id}.{self.name}({self.args})"


def wayland_messages(text):
    out = []
    for line in text.splitlines():
        m = _LINE.match(line)
        if m:
            out.append(Message(bool(m.group(1)), m.group(2), int(m.group(3)), m.group(4), m.group(5)))
    return out


def find_messages(text, interface, name, outgoing=None):
    return [m for m in wayland_messages(text)
            if m.interface == interface and m.name == name and (outgoing is None or m.outgoing == outgoing)]


def int_args(message):
    return [int(x) for x in re.findall(r"-?\d+", message.args)]


def string_args(message):
    return re.findall(r'"((?:[^"\\]|\\.)*)"', message.args)


def criticals(text):
    """GLib criticals and warnings of GTK, GDK and GLib in a process's stderr."""
    return [line for line in text.splitlines()
            if re.search(r"\b(Gtk|Gdk|GLib|GLib-GObject)-(CRITICAL|WARNING)\b", line)]


class Toplevel:
    def __init__(self, object_id):
        self.object_id = object_id
        self.title = None
        self.app_id = None
        self.min_size = None
        self.max_size = None
        self.configures: list[tuple[int, int, int]] = []  # (width, height, bytes of states)
        self.geometry = None  # the last set_window_geometry: (x, y, width, height)
        self.first_geometry = None  # the first one: the size the client chose, before any of the compositor's
        self.alive = True
        self.maximized_requests = 0
        self.fullscreen_requests = 0

    def __repr__(self):
        return (f"<toplevel@{self.object_id} {self.title!r} {self.app_id!r} alive={self.alive} "
                f"min={self.min_size} geometry={self.geometry} configures={self.configures[-3:]}>")


def toplevels(text):
    """Every xdg_toplevel the client made, in order, from its Wayland traffic.
    Object ids are reused once destroyed, so each creation starts a new one."""
    made: list[Toplevel] = []
    live: dict[int, Toplevel] = {}
    surfaces: dict[int, int] = {}  # xdg_surface id -> toplevel id
    for m in wayland_messages(text):
        if m.outgoing and m.interface == "xdg_surface" and m.name == "get_toplevel":
            tid = int(re.search(r"xdg_toplevel@(\d+)", m.args).group(1))
            t = Toplevel(tid)
            made.append(t)
            live[tid] = t
            surfaces[m.object_id] = tid
            continue
        if m.interface == "xdg_surface" and m.outgoing and m.name == "set_window_geometry":
            t = live.get(surfaces.get(m.object_id, -1))
            if t:
                t.geometry = tuple(int_args(m))
                t.first_geometry = t.first_geometry or t.geometry
            continue
        if m.interface != "xdg_toplevel":
            continue
        t = live.get(m.object_id)
        if t is None:
            continue
        if m.outgoing:
            if m.name == "set_title":
                t.title = (string_args(m) or [None])[0]
            elif m.name == "set_app_id":
                t.app_id = (string_args(m) or [None])[0]
            elif m.name == "set_min_size":
                t.min_size = tuple(int_args(m))
            elif m.name == "set_max_size":
                t.max_size = tuple(int_args(m))
            elif m.name == "set_maximized":
                t.maximized_requests += 1
            elif m.name == "set_fullscreen":
                t.fullscreen_requests += 1
            elif m.name == "destroy":
                t.alive = False
                del live[m.object_id]
        elif m.name == "configure":
            nums = int_args(m)
            states = re.search(r"array\[(\d+)\]", m.args)
            t.configures.append((nums[0], nums[1], int(states.group(1)) if states else 0))
    return made


def main_toplevels(text, title="Uvo"):
    return [t for t in toplevels(text) if t.title == title]


def shown_main(text, title="Uvo"):
    """The main window's toplevel while it is shown (GTK makes a toplevel
    when it maps a window and destroys it when it hides it), else None."""
    alive = [t for t in main_toplevels(text, title) if t.alive]
    return alive[-1] if alive else None


def focus_requests(text):
    """The client's requests to be brought forward, in order: ("activate",
    token) through xdg_activation_v1, ("request_focus", token) and
    ("present", time) through GNOME's gtk_shell1."""
    out = []
    for m in wayland_messages(text):
        if not m.outgoing:
            continue
        if m.interface == "xdg_activation_v1" and m.name == "activate":
            out.append(("activate", (string_args(m) or [None])[0]))
        elif m.interface == "gtk_surface1" and m.name in ("request_focus", "present"):
            out.append((m.name, (string_args(m) or int_args(m) or [None])[0]))
    return out


def activation_tokens_requested(text):
    """How many activation tokens the client asked the compositor for."""
    return len(find_messages(text, "xdg_activation_v1", "get_activation_token", outgoing=True))


def colour_box(shot, rgb, tolerance=8):
    """The bounding box (x, y, width, height) of the pixels of a screenshot
    (width, height, BGRA rows) within `tolerance` of the colour, or None."""
    width, height, data = shot
    r, g, b = rgb
    xs, ys = [], []
    for y in range(0, height):
        row = data[y * width * 4:(y + 1) * width * 4]
        hits = [x for x in range(0, width, 1)
                if abs(row[4 * x + 2] - r) <= tolerance and abs(row[4 * x + 1] - g) <= tolerance
                and abs(row[4 * x] - b) <= tolerance]
        if hits:
            xs += (hits[0], hits[-1])
            ys.append(y)
    if not ys:
        return None
    return (min(xs), ys[0], max(xs) - min(xs) + 1, ys[-1] - ys[0] + 1)
