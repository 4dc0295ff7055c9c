"""A test tray host on the desktop's private session bus.

It owns org.kde.StatusNotifierWatcher, the name that StatusNotifierItem
libraries look for, so it must run before the app starts. The app registers
its item by calling RegisterStatusNotifierItem with an object path (what
libayatana-appindicator passes); the item's bus name is the caller's unique
name. The host then reads the item's properties and its com.canonical.dbusmenu
layout and clicks entries with Event(id, "clicked", int32 0, uint32 0), the
way a desktop's tray does.

GDBus (python3-gi) serves the watcher from a thread of its own with its own
main context; the test's reads and clicks are plain synchronous calls on a
second connection. Every wait has a deadline.
"""

from __future__ import annotations

import threading

from gi.repository import Gio, GLib

from harness import Timeout, wait_until

WATCHER = "org.kde.StatusNotifierWatcher"
ITEM_INTERFACE = "org.kde.StatusNotifierItem"
MENU_INTERFACE = "com.canonical.dbusmenu"

_WATCHER_XML = """
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>
"""


def _connect(address):
    flags = (Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT
             | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION)
    return Gio.DBusConnection.new_for_address_sync(address, flags, None, None)


class MenuEntry:
    """One entry of the item's menu layout: id and its dbusmenu properties."""

    def __init__(self, entry_id, props):
        self.id = entry_id
        self.props = props

    @property
    def label(self):
        return self.props.get("label")

    @property
    def is_separator(self):
        return self.props.get("type") == "separator"

    @property
    def shortcut(self):
        return self.props.get("shortcut")

    @property
    def toggle_state(self):
        return self.props.get("toggle-state")

    def __repr__(self):
        return f"<MenuEntry {self.id} {self.props}>"


class TrayHost:
    def __init__(self, bus_address):
        self.address = bus_address
        self._lock = threading.Condition()
        self.items: list[tuple[str, str]] = []  # (bus name, object path)
        self._ready = threading.Event()
        self._error = None
        self._loop = None
        self._thread = threading.Thread(target=self._serve, daemon=True, name="tray-host")
        self._thread.start()
        if not self._ready.wait(10):
            raise Timeout("the tray host did not start")
        if self._error:
            raise RuntimeError(f"tray host: {self._error}")
        self.bus = _connect(bus_address)

    # ---- the watcher, in its own thread

    def _serve(self):
        context = GLib.MainContext()
        context.push_thread_default()
        try:
            conn = _connect(self.address)
            info = Gio.DBusNodeInfo.new_for_xml(_WATCHER_XML).interfaces[0]
            conn.register_object("/StatusNotifierWatcher", info, self._on_call, self._on_get, None)
            reply = conn.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                   "RequestName", GLib.Variant("(su)", (WATCHER, 4)),  # DO_NOT_QUEUE
                                   GLib.VariantType("(u)"), Gio.DBusCallFlags.NONE, 5000, None)
            if reply.unpack()[0] != 1:  # PRIMARY_OWNER
                raise RuntimeError(f"{WATCHER} is already owned on this bus")
            self._conn = conn
            self._loop = GLib.MainLoop(context)
        except Exception as e:  # reported to the constructor
            self._error = e
            self._ready.set()
            return
        self._ready.set()
        self._loop.run()
        conn.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                       "ReleaseName", GLib.Variant("(s)", (WATCHER,)), None, Gio.DBusCallFlags.NONE, 2000, None)
        conn.close_sync(None)
        context.pop_thread_default()

    def _on_call(self, conn, sender, path, interface, method, params, invocation):
        if method == "RegisterStatusNotifierItem":
            service = params.unpack()[0]
            # A path means "this object of the caller"; a bus name means its default object.
            item = (sender, service) if service.startswith("/") else (service, "/StatusNotifierItem")
            with self._lock:
                self.items.append(item)
                self._lock.notify_all()
            conn.emit_signal(None, "/StatusNotifierWatcher", WATCHER, "StatusNotifierItemRegistered",
                             GLib.Variant("(s)", (item[0] + item[1],)))
        invocation.return_value(None)

    def _on_get(self, conn, sender, path, interface, name):
        if name == "RegisteredStatusNotifierItems":
            with self._lock:
                return GLib.Variant("as", [n + p for n, p in self.items])
        if name == "IsStatusNotifierHostRegistered":
            return GLib.Variant("b", True)
        return GLib.Variant("i", 0)

    def stop(self):
        if self._loop is not None:
            self._loop.quit()
            self._thread.join(5)
        self.bus.close_sync(None)

    # ---- what tests call

    def wait_item(self, owner_pid=None, timeout=20.0):
        """The (bus name, path) of the first item registered by a process
        with that pid (any process when None)."""
        def find():
            with self._lock:
                items = list(self.items)
            for name, path in items:
                if owner_pid is None or self._pid_of(name) == owner_pid:
                    return name, path
            return None
        return wait_until(find, timeout, 0.1, what="a StatusNotifierItem to register")

    def _pid_of(self, name):
        try:
            reply = self.bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                       "GetConnectionUnixProcessID", GLib.Variant("(s)", (name,)),
                                       GLib.VariantType("(u)"), Gio.DBusCallFlags.NONE, 2000, None)
            return reply.unpack()[0]
        except GLib.Error:
            return None

    def _call(self, name, path, interface, method, params, reply_type=None):
        return self.bus.call_sync(name, path, interface, method, params,
                                  GLib.VariantType(reply_type) if reply_type else None,
                                  Gio.DBusCallFlags.NONE, 5000, None).unpack()

    def properties(self, item):
        name, path = item
        return self._call(name, path, "org.freedesktop.DBus.Properties", "GetAll",
                          GLib.Variant("(s)", (ITEM_INTERFACE,)), "(a{sv})")[0]

    def menu(self, item):
        """The top level of the item's menu as a list of MenuEntry."""
        name, _ = item
        menu_path = self.properties(item)["Menu"]
        # Hosts announce an opening menu first; the library may fill it in then.
        try:
            self._call(name, menu_path, MENU_INTERFACE, "AboutToShow", GLib.Variant("(i)", (0,)))
        except GLib.Error:
            pass
        _revision, layout = self._call(name, menu_path, MENU_INTERFACE, "GetLayout",
                                       GLib.Variant("(iias)", (0, -1, [])), "(u(ia{sv}av))")
        _root_id, _root_props, children = layout
        return [MenuEntry(child[0], child[1]) for child in children]

    def entry(self, item, label):
        for e in self.menu(item):
            if e.label == label:
                return e
        raise AssertionError(f"no menu entry labelled {label!r}: {self.menu(item)}")

    def click(self, item, label):
        """Activates the entry with that label as a tray host does on a click."""
        name, _ = item
        menu_path = self.properties(item)["Menu"]
        e = self.entry(item, label)
        self._call(name, menu_path, MENU_INTERFACE, "Event",
                   GLib.Variant("(isvu)", (e.id, "clicked", GLib.Variant("i", 0), 0)))
        return e


# ---- fixtures (import them into a test module)

import pytest  # noqa: E402


@pytest.fixture
def tray(desktop):
    """A TrayHost on the shared desktop's bus. Ask for it before `app` or
    `launch`, so that it runs before the app starts and stops after it."""
    host = TrayHost(desktop.env["DBUS_SESSION_BUS_ADDRESS"])
    yield host
    host.stop()


def focus_events(server):
    return len(server.find_reports(kind="focus"))
