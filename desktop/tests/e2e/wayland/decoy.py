"""A plain GTK window of the test's own in the Wayland session. Prints
"active" and "inactive" as the compositor activates it or not, and, once
active, "token <text>": an activation token for a launch, asked of the
compositor as a desktop's launcher asks for one (GDK's launch context)."""

import sys

import gi

gi.require_version("Gtk", "3.0")
from gi.repository import Gio, Gtk  # noqa: E402

window = Gtk.Window(title="decoy")
window.set_default_size(300, 200)
given = False


def on_active(*_):
    global given
    print("active" if window.is_active() else "inactive", flush=True)
    if window.is_active() and not given:
        given = True
        context = window.get_display().get_app_launch_context()
        info = Gio.AppInfo.create_from_commandline("true", "decoy", Gio.AppInfoCreateFlags.NONE)
        print("token", context.get_startup_notify_id(info, []) or "", flush=True)


window.connect("notify::is-active", on_active)
window.connect("destroy", Gtk.main_quit)
window.show_all()
sys.stdout.flush()
Gtk.main()
