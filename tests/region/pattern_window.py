#!/usr/bin/python3
'''A fullscreen window of four coloured quarters, split at the middle of the window.

Prints "shown" once it has drawn.
'''
import sys

import gi
gi.require_version('Gtk', '3.0')
from gi.repository import Gtk, GLib  # noqa: E402

QUARTERS = ((1.0, 0.0, 0.0), (0.0, 1.0, 0.0), (0.0, 0.0, 1.0), (1.0, 1.0, 1.0))


def draw(widget, cr):
    w = widget.get_allocated_width()
    h = widget.get_allocated_height()
    hw, hh = w // 2, h // 2
    for i, (x, y, cw, ch) in enumerate(((0, 0, hw, hh), (hw, 0, w - hw, hh), (0, hh, hw, h - hh),
                                        (hw, hh, w - hw, h - hh))):
        cr.set_source_rgb(*QUARTERS[i])
        cr.rectangle(x, y, cw, ch)
        cr.fill()
    GLib.idle_add(lambda: print('shown', w, h, flush=True) and False)
    return True


window = Gtk.Window(title='pattern')
area = Gtk.DrawingArea()
area.connect('draw', draw)
window.add(area)
window.connect('destroy', Gtk.main_quit)
window.fullscreen()
window.show_all()
sys.stdout.flush()
Gtk.main()
