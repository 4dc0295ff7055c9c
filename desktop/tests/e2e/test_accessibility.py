"""Accessibility: on where the session has an accessibility bus, quiet where
it cannot have one."""

import subprocess

import dbus

from harness import IDENTIFIER, wait_until


def accessible_app_names(bus_address):
    """Names of the applications registered with the AT-SPI registry of the
    session bus at `bus_address` (which starts the accessibility bus)."""
    session = dbus.bus.BusConnection(bus_address)
    try:
        address = session.get_object("org.a11y.Bus", "/org/a11y/bus").GetAddress(dbus_interface="org.a11y.Bus")
        a11y = dbus.bus.BusConnection(address)
        try:
            root = a11y.get_object("org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root")
            names = []
            for name, path in root.GetChildren(dbus_interface="org.a11y.atspi.Accessible"):
                child = a11y.get_object(name, path)
                names.append(str(child.Get("org.a11y.atspi.Accessible", "Name",
                                           dbus_interface="org.freedesktop.DBus.Properties")))
            return names
        finally:
            a11y.close()
    finally:
        session.close()


def test_registered_with_the_accessibility_bus(launch, app_server, desktop):
    # The desktop's session bus can start org.a11y.Bus (at-spi2-core): the
    # bridge stays on and screen readers see the application (under its
    # program name, the identifier).
    launch.env.pop("NO_AT_BRIDGE", None)
    a = launch()
    a.main_window()
    app_server.wait_report(kind="app", timeout=30)
    def registered():
        try:
            return IDENTIFIER in accessible_app_names(desktop.env["DBUS_SESSION_BUS_ADDRESS"])
        except dbus.exceptions.DBusException:  # the accessibility bus or registry still starting
            return False

    wait_until(registered, 15, interval=0.5, what="the application in the AT-SPI registry")
    assert "AT-SPI" not in a.stderr()


def test_no_warning_without_an_accessibility_bus(launch, app_server, tmp_path):
    # A session bus that knows no service at all, so no org.a11y.Bus: the
    # bridge would only print its dbind warning at every start.
    config = tmp_path / "session.conf"
    with open("/usr/share/dbus-1/session.conf", encoding="utf-8") as f:
        config.write_text(f.read().replace("<standard_session_servicedirs />", "")
                          .replace("<standard_session_servicedirs/>", ""))
    bus = subprocess.Popen(["dbus-daemon", f"--config-file={config}", "--nofork", "--nopidfile",
                            "--print-address=1"], stdout=subprocess.PIPE, text=True)
    try:
        address = bus.stdout.readline().strip()
        launch.env.pop("NO_AT_BRIDGE", None)
        a = launch(env={"DBUS_SESSION_BUS_ADDRESS": address})
        a.main_window()
        app_server.wait_report(kind="app", timeout=30)
        err = a.stderr()
        assert "dbind-WARNING" not in err and "org.a11y.Bus" not in err, err
    finally:
        bus.terminate()
        bus.wait(timeout=10)
