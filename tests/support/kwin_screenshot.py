#!/usr/bin/env python3
"""Writes one screenshot of KWin's screen area X Y W H to FILE as a binary PPM.

Asked of org.kde.KWin.ScreenShot2 on the session bus; the image comes back through a pipe.
Usage: kwin_screenshot.py FILE X Y W H
"""
import os
import sys

from gi.repository import Gio, GLib

# QImage formats KWin answers with: RGB32, ARGB32 and its premultiplied form, all B G R A in memory.
FOUR_BYTE_FORMATS = {4, 5, 6}


def main():
    path, x, y, w, h = sys.argv[1], *map(int, sys.argv[2:6])
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    read_end, write_end = os.pipe()
    fds = Gio.UnixFDList()
    fds.append(write_end)
    os.close(write_end)
    reply, _ = bus.call_with_unix_fd_list_sync(
        'org.kde.KWin', '/org/kde/KWin/ScreenShot2', 'org.kde.KWin.ScreenShot2', 'CaptureArea',
        GLib.Variant('(iiuua{sv}h)', (x, y, w, h, {'native-resolution': GLib.Variant('b', True)}, 0)),
        GLib.VariantType('(a{sv})'), Gio.DBusCallFlags.NONE, 10000, fds, None)
    del fds  # closes the last write end held here, so the read ends when KWin is done
    info = reply.unpack()[0]
    data = bytearray()
    with os.fdopen(read_end, 'rb') as pipe:
        while True:
            chunk = pipe.read(1 << 20)
            if not chunk:
                break
            data += chunk
    width, height, stride = info['width'], info['height'], info['stride']
    if info.get('format') not in FOUR_BYTE_FORMATS or len(data) < stride * height:
        sys.exit('unexpected image: %r, %d bytes' % (info, len(data)))
    rgb = bytearray(width * height * 3)
    for row in range(height):
        line = data[row * stride:row * stride + width * 4]
        out = rgb[row * width * 3:(row + 1) * width * 3]
        out[0::3] = line[2::4]
        out[1::3] = line[1::4]
        out[2::3] = line[0::4]
        rgb[row * width * 3:(row + 1) * width * 3] = out
    with open(path, 'wb') as f:
        f.write(b'P6\n%d %d\n255\n' % (width, height))
        f.write(rgb)


if __name__ == '__main__':
    main()
