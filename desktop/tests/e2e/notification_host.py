"""A test notification service on the desktop's private session bus.

It owns org.freedesktop.Notifications and records every Notify call
(app_name, replaces_id, app_icon, summary, body, actions as a dict of key to
label, hints, expire_timeout) and every CloseNotification. `invoke(id, key)`
emits ActionInvoked(id, key) and then NotificationClosed(id, 2), as a
desktop does when the user clicks an action; `close(id, reason)` the
NotificationClosed alone (dismissed, expired). GDBus (python3-gi) serves it
from a thread of its own; every wait has a deadline.
"""

from __future__ import annotations

import threading

import pytest
from gi.repository import Gio, GLib

from harness import Timeout, wait_until

NAME = "org.freedesktop.Notifications"
PATH = "/org/freedesktop/Notifications"

_XML = """
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
  </interface>
</node>
"""


def _connect(address):
    flags = (Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT
             | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION)
    return Gio.DBusConnection.new_for_address_sync(address, flags, None, None)


class NotificationHost:
    def __init__(self, bus_address):
        self.address = bus_address
        self.lock = threading.Condition()
        self.shown: list[dict] = []
        self.closed: list[int] = []
        self._next_id = 1
        self._ready = threading.Event()
        self._error = None
        self._loop = None
        self._conn = None
        self._thread = threading.Thread(target=self._serve, daemon=True, name="notification-host")
        self._thread.start()
        if not self._ready.wait(10):
            raise Timeout("the notification host did not start")
        if self._error:
            raise RuntimeError(f"notification host: {self._error}")

    def _serve(self):
        context = GLib.MainContext()
        context.push_thread_default()
        try:
            conn = _connect(self.address)
            info = Gio.DBusNodeInfo.new_for_xml(_XML).interfaces[0]
            conn.register_object(PATH, info, self._on_call, None, None)
            reply = conn.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                   "RequestName", GLib.Variant("(su)", (NAME, 4)),  # DO_NOT_QUEUE
                                   GLib.VariantType("(u)"), Gio.DBusCallFlags.NONE, 5000, None)
            if reply.unpack()[0] != 1:
                raise RuntimeError(f"{NAME} is already owned on this bus")
            self._conn = conn
            self._loop = GLib.MainLoop(context)
        except Exception as e:
            self._error = e
            self._ready.set()
            return
        self._ready.set()
        self._loop.run()
        conn.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                       "ReleaseName", GLib.Variant("(s)", (NAME,)), None, Gio.DBusCallFlags.NONE, 2000, None)
        conn.close_sync(None)
        context.pop_thread_default()

    def _on_call(self, conn, sender, path, interface, method, params, invocation):
        if method == "Notify":
            app_name, replaces_id, icon, summary, body, actions, hints, timeout = params.unpack()
            with self.lock:
                nid = self._next_id
                self._next_id += 1
                self.shown.append({
                    "id": nid, "app_name": app_name, "replaces_id": replaces_id, "app_icon": icon,
                    "summary": summary, "body": body,
                    "actions": dict(zip(actions[0::2], actions[1::2])), "hints": hints,
                    "expire_timeout": timeout, "sender": sender,
                })
                self.lock.notify_all()
            invocation.return_value(GLib.Variant("(u)", (nid,)))
        elif method == "CloseNotification":
            with self.lock:
                self.closed.append(params.unpack()[0])
                self.lock.notify_all()
            invocation.return_value(None)
        elif method == "GetCapabilities":
            invocation.return_value(GLib.Variant("(as)", (["actions", "body", "icon-static"],)))
        else:
            invocation.return_value(GLib.Variant("(ssss)", ("uvo-test", "uvo", "1", "1.2")))

    def stop(self):
        if self._loop is not None:
            self._loop.quit()
            self._thread.join(5)

    # ---- what tests call

    def wait_shown(self, timeout=15.0, **match):
        """The first notification whose fields equal `match`."""
        def find():
            with self.lock:
                for n in self.shown:
                    if all(n.get(k) == v for k, v in match.items()):
                        return n
            return None
        return wait_until(find, timeout, 0.1, what=f"a notification {match}; shown: {self.shown}")

    def invoke(self, nid, key):
        """The user clicks the action `key` ("default": the notification)."""
        self._conn.emit_signal(None, PATH, NAME, "ActionInvoked", GLib.Variant("(us)", (nid, key)))
        self.close(nid)

    def close(self, nid, reason=2):
        """The notification goes: 1 expired, 2 dismissed by the user."""
        self._conn.emit_signal(None, PATH, NAME, "NotificationClosed", GLib.Variant("(uu)", (nid, reason)))
        self._conn.flush_sync(None)


@pytest.fixture
def notifications(desktop):
    """A NotificationHost on the shared desktop's bus; ask for it before
    `launch` so that it runs before the app starts."""
    host = NotificationHost(desktop.env["DBUS_SESSION_BUS_ADDRESS"])
    yield host
    host.stop()
