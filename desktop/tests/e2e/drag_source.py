"""A drag source of its own process, as a file manager or a browser is: a
small GTK 3 window that offers what it is told when a drag starts on it.

    drag_source.py --uri file:///tmp/a.txt [--uri …] [--text "…"]

--uri adds an address to the text/uri-list it offers (a file manager offers
its files so); --text offers plain text (UTF8_STRING, text/plain…), alone or
beside the list. Prints "ready <window id> <x> <y> <width> <height>" once its
window is mapped (the test then drags from its centre with real input), and
"sent <target>" for each target a drop asked for. It ends when stdin closes.
"""

import argparse
import sys

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("GdkX11", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, GdkX11, GLib, Gtk  # noqa: E402

URIS, TEXT = 1, 2


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--uri", action="append", default=[])
    parser.add_argument("--text")
    args = parser.parse_args()

    window = Gtk.Window(title="drag source")
    window.move(40, 40)
    window.set_default_size(200, 160)
    box = Gtk.EventBox()
    box.add(Gtk.Label(label="glisser"))
    window.add(box)

    targets = Gtk.TargetList.new([])
    if args.uri:
        targets.add_uri_targets(URIS)
    if args.text is not None:
        targets.add_text_targets(TEXT)
    box.drag_source_set(Gdk.ModifierType.BUTTON1_MASK, [], Gdk.DragAction.COPY)
    box.drag_source_set_target_list(targets)

    def data_get(_widget, _context, data, info, _time):
        if info == URIS:
            data.set_uris(args.uri)
        else:
            data.set_text(args.text, -1)
        print(f"sent {data.get_target().name()}", flush=True)

    box.connect("drag-data-get", data_get)
    window.connect("destroy", Gtk.main_quit)

    def mapped(_widget, _event):
        # Once the window manager has placed it, so that the position is final.
        def report():
            gdk_window = window.get_window()
            _, x, y = gdk_window.get_origin()
            print(f"ready {GdkX11.X11Window.get_xid(gdk_window)} {x} {y} "
                  f"{window.get_allocated_width()} {window.get_allocated_height()}", flush=True)
            return GLib.SOURCE_REMOVE
        GLib.timeout_add(300, report)
        return False

    window.connect("map-event", mapped)
    GLib.io_add_watch(GLib.IOChannel.unix_new(sys.stdin.fileno()), GLib.PRIORITY_DEFAULT,
                      GLib.IOCondition.HUP | GLib.IOCondition.IN, lambda *_: Gtk.main_quit())
    window.show_all()
    Gtk.main()


if __name__ == "__main__":
    main()
