"""Real input in a KWin session: a small Wayland client of KWin's
org_kde_kwin_fake_input interface (which KWin offers to any client with
KWIN_WAYLAND_NO_PERMISSION_CHECKS set), written against the wire protocol
directly since Debian has no Python binding of libwayland. The compositor
handles what it sends as a real keyboard's and mouse's events: shortcuts,
focus, clicks, user gestures in pages.

Keys are Linux input codes (linux/input-event-codes.h); pointer positions
are in the compositor's logical coordinates."""

from __future__ import annotations

import socket
import struct
import time

KEY = {"Alt_L": 56, "space": 57, "Tab": 15, "Return": 28, "F4": 62, "Escape": 1,
       "Control_L": 29, "Shift_L": 42, "n": 49, "F5": 63, "equal": 13}
BTN_LEFT = 0x110
# The middle of the sessions' output (1600 x 1000), which a window alone on
# it covers.
MIDDLE = (800, 500)

# org_kde_kwin_fake_input requests.
_AUTHENTICATE, _BUTTON, _MOTION_ABSOLUTE, _KEYBOARD_KEY = 0, 2, 9, 10


def _string(text):
    data = text.encode() + b"\0"
    return struct.pack("<I", len(data)) + data + b"\0" * (-len(data) % 4)


def _fixed(value):
    return struct.pack("<i", int(round(value * 256)))


class FakeInput:
    def __init__(self, socket_path, timeout=10.0):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.settimeout(timeout)
        self.sock.connect(str(socket_path))
        self._buffer = b""
        self._next_id = 2
        self.globals = {}
        registry = self._new_id()
        self._send(1, 1, struct.pack("<I", registry))  # wl_display.get_registry
        self._roundtrip(registry)
        found = [(name, version) for name, (iface, version) in self.globals.items()
                 if iface == "org_kde_kwin_fake_input"]
        if not found:
            raise RuntimeError("the compositor offers no org_kde_kwin_fake_input")
        name, version = found[0]
        self.version = min(version, 4)
        if self.version < 4:
            raise RuntimeError(f"org_kde_kwin_fake_input version {version}: no keyboard")
        self.device = self._new_id()
        self._send(registry, 0, struct.pack("<I", name) + _string("org_kde_kwin_fake_input")
                   + struct.pack("<II", self.version, self.device))  # wl_registry.bind
        self._send(self.device, _AUTHENTICATE, _string("uvo-e2e") + _string("end-to-end tests"))
        self.sync()

    def _new_id(self):
        self._next_id += 1
        return self._next_id - 1

    def _send(self, object_id, opcode, payload=b""):
        self.sock.sendall(struct.pack("<II", object_id, ((8 + len(payload)) << 16) | opcode) + payload)

    def _read_message(self):
        while True:
            if len(self._buffer) >= 8:
                object_id, word = struct.unpack_from("<II", self._buffer)
                size = word >> 16
                if len(self._buffer) >= size:
                    body = self._buffer[8:size]
                    self._buffer = self._buffer[size:]
                    return object_id, word & 0xFFFF, body
            chunk = self.sock.recv(65536)
            if not chunk:
                raise RuntimeError("the compositor closed the connection")
            self._buffer += chunk

    def _roundtrip(self, registry=None):
        callback = self._new_id()
        self._send(1, 0, struct.pack("<I", callback))  # wl_display.sync
        while True:
            object_id, opcode, body = self._read_message()
            if object_id == callback:
                return
            if object_id == 1 and opcode == 0:  # wl_display.error
                _, code, length = struct.unpack_from("<III", body)
                raise RuntimeError(f"Wayland error {code}: {body[12:12 + length - 1].decode(errors='replace')}")
            if registry is not None and object_id == registry and opcode == 0:  # wl_registry.global
                name, length = struct.unpack_from("<II", body)
                interface = body[8:8 + length - 1].decode()
                version = struct.unpack_from("<I", body, 8 + length + (-length % 4))[0]
                self.globals[name] = (interface, version)

    def sync(self):
        """Returns once the compositor has handled everything sent before."""
        self._roundtrip()

    def key(self, *names, hold=0.05):
        """Presses the keys in order, then releases them in reverse: a chord."""
        codes = [KEY[n] if isinstance(n, str) else n for n in names]
        for code in codes:
            self._send(self.device, _KEYBOARD_KEY, struct.pack("<II", code, 1))
            self.sync()
            time.sleep(hold)
        for code in reversed(codes):
            self._send(self.device, _KEYBOARD_KEY, struct.pack("<II", code, 0))
            self.sync()
            time.sleep(hold)

    def click(self, x, y, button=BTN_LEFT):
        self._send(self.device, _MOTION_ABSOLUTE, _fixed(x) + _fixed(y))
        self.sync()
        time.sleep(0.05)
        self._send(self.device, _BUTTON, struct.pack("<II", button, 1))
        self.sync()
        time.sleep(0.03)
        self._send(self.device, _BUTTON, struct.pack("<II", button, 0))
        self.sync()

    def close(self):
        self.sock.close()


KEYSYM = {"Alt_L": 0xFFE9, "space": 0x20, "Tab": 0xFF09, "Return": 0xFF0D, "F4": 0xFFC1, "Escape": 0xFF1B,
          "Control_L": 0xFFE3, "Shift_L": 0xFFE1, "n": 0x6E, "F5": 0xFFC2, "equal": 0x3D}


class MutterInput:
    """Mutter's RemoteDesktop session: a virtual keyboard and pointer for as
    long as this object keeps its bus connection. The pointer moves
    relatively (absolute moves need a screen cast stream), so a position is
    reached from the top-left corner, where a large move clamps it."""

    def __init__(self, session):
        from gi.repository import Gio, GLib

        self._GLib = GLib
        self.bus = Gio.DBusConnection.new_for_address_sync(
            session.bus_address,
            Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
            None, None)
        reply = self.bus.call_sync("org.gnome.Mutter.RemoteDesktop", "/org/gnome/Mutter/RemoteDesktop",
                                   "org.gnome.Mutter.RemoteDesktop", "CreateSession", None,
                                   GLib.VariantType("(o)"), 0, 5000, None)
        self.path = reply.unpack()[0]
        self._call("Start")
        # Mutter adds the virtual keyboard to the seat on its first key; a
        # tap of Shift makes it there for the clients from now on.
        self.key("Shift_L")
        time.sleep(0.3)

    def _call(self, method, args=None):
        self.bus.call_sync("org.gnome.Mutter.RemoteDesktop", self.path, "org.gnome.Mutter.RemoteDesktop.Session",
                           method, args, None, 0, 5000, None)

    def key(self, *names, hold=0.05):
        syms = [KEYSYM[n] for n in names]
        for sym in syms:
            self._call("NotifyKeyboardKeysym", self._GLib.Variant("(ub)", (sym, True)))
            time.sleep(hold)
        for sym in reversed(syms):
            self._call("NotifyKeyboardKeysym", self._GLib.Variant("(ub)", (sym, False)))
            time.sleep(hold)

    def click(self, x, y, button=BTN_LEFT):
        self._call("NotifyPointerMotionRelative", self._GLib.Variant("(dd)", (-100000.0, -100000.0)))
        time.sleep(0.05)
        self._call("NotifyPointerMotionRelative", self._GLib.Variant("(dd)", (float(x), float(y))))
        time.sleep(0.05)
        self._call("NotifyPointerButton", self._GLib.Variant("(ib)", (button, True)))
        time.sleep(0.03)
        self._call("NotifyPointerButton", self._GLib.Variant("(ib)", (button, False)))
        time.sleep(0.05)

    def close(self):
        try:
            self._call("Stop")
        except Exception:
            pass
        self.bus.close_sync(None)


def session_input(session):
    """The session's real input: KWin's fake input or mutter's remote desktop."""
    return FakeInput(session.socket) if session.compositor == "kwin" else MutterInput(session)
