#!/usr/bin/python3
# A window for the Wayland tests: GTK 3 on whichever backend GDK_BACKEND names. It prints one line
# for each thing that reaches it, flushed at once:
#   ready                  mapped and drawn once
#   text <entry text>      the entry's whole text after each change (typing tests)
#   click <x> <y>          a button press, in window coordinates
#   focus in | focus out
# Options: --title T, --app-id ID, --size WxH, --color RRGGBB (a plain window of that colour, no
# entry), --position X,Y (X11 only: asks to be placed there), --fullscreen, --maximize.
import argparse
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402


def say(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--title", default="Test window")
    parser.add_argument("--app-id", default="brimvale-test-window")
    parser.add_argument("--size", default="400x300")
    parser.add_argument("--color")
    parser.add_argument("--position")
    parser.add_argument("--fullscreen", action="store_true")
    parser.add_argument("--maximize", action="store_true")
    args = parser.parse_args()

    GLib.set_prgname(args.app_id)
    window = Gtk.Window(title=args.title)
    width, height = (int(v) for v in args.size.split("x"))
    window.set_default_size(width, height)
    if args.position:
        x, y = (int(v) for v in args.position.split(","))
        window.move(x, y)

    if args.color:
        area = Gtk.DrawingArea()
        red, green, blue = (int(args.color[i:i + 2], 16) / 255 for i in (0, 2, 4))

        def draw(_widget, cr):
            cr.set_source_rgb(red, green, blue)
            cr.paint()
            return False

        area.connect("draw", draw)
        window.add(area)
    else:
        entry = Gtk.Entry()
        entry.connect("changed", lambda e: say("text " + e.get_text()))
        window.add(entry)

    window.add_events(Gdk.EventMask.BUTTON_PRESS_MASK)

    def pressed(_widget, event):
        say("click %d %d" % (int(event.x), int(event.y)))
        return False

    window.connect("button-press-event", pressed)
    if not args.color:
        # The entry fills the window and takes its presses for itself: they are told before it does.
        entry.connect("button-press-event", pressed)
    window.connect("focus-in-event", lambda *_: say("focus in") or False)
    window.connect("focus-out-event", lambda *_: say("focus out") or False)
    window.connect("destroy", Gtk.main_quit)

    drawn = {"done": False}

    def first_draw(*_):
        if not drawn["done"]:
            drawn["done"] = True
            GLib.idle_add(lambda: say("ready") or False)
        return False

    window.connect_after("draw", first_draw)
    if args.fullscreen:
        window.fullscreen()
    if args.maximize:
        window.maximize()
    window.show_all()
    Gtk.main()


if __name__ == "__main__":
    main()
