'''The desktop portal's Screenshot, answering each request as the test's parameters say.

Parameters (JSON): "response" (the Response code, default 0), "uri" (the results' uri; absent:
no uri), "answer" (false: the request is never answered), "path" ("other": the answer comes on
a request path other than the one returned), "write" (the picture is made when asked, as a
portal does: {"from": a file copied to the uri's path, "owner": a uid it is given, "link": true
to copy it beside and make the uri's path a link to that}).
'''

import os
import shutil
import urllib.parse

import dbus
import dbus.lowlevel
import dbus.service
from gi.repository import GLib

BUS_NAME = 'org.freedesktop.portal.Desktop'
MAIN_OBJ = '/org/freedesktop/portal/desktop'
MAIN_IFACE = 'org.freedesktop.portal.Screenshot'
REQUEST_IFACE = 'org.freedesktop.portal.Request'
SYSTEM_BUS = False

SETTINGS = {}


def load(mock, parameters):
    SETTINGS.update(parameters)
    mock.AddProperty(MAIN_IFACE, 'version', dbus.UInt32(2))


@dbus.service.method(MAIN_IFACE, in_signature='sa{sv}', out_signature='o', sender_keyword='sender')
def Screenshot(self, parent_window, options, sender):
    self.log('Screenshot %s interactive=%s token=%s' % (
        repr(str(parent_window)), bool(options.get('interactive', True)), 'handle_token' in options))
    part = sender[1:].replace('.', '_')
    token = str(options.get('handle_token', 'none'))
    path = '%s/request/%s/%s' % (MAIN_OBJ, part, token)
    answer_path = path + '_elsewhere' if SETTINGS.get('path') == 'other' else path
    write = SETTINGS.get('write')
    if write:
        dest = urllib.parse.unquote(SETTINGS['uri'][len('file://'):])
        if write.get('link'):
            shutil.copyfile(write['from'], dest + '.real')
            os.symlink(dest + '.real', dest)
        else:
            shutil.copyfile(write['from'], dest)
            if 'owner' in write:
                os.chown(dest, write['owner'], write['owner'])
    if SETTINGS.get('answer', True):
        results = {}
        if 'uri' in SETTINGS:
            results['uri'] = dbus.String(SETTINGS['uri'], variant_level=1)
        code = dbus.UInt32(SETTINGS.get('response', 0))

        def respond():
            message = dbus.lowlevel.SignalMessage(answer_path, REQUEST_IFACE, 'Response')
            message.append(code, dbus.Dictionary(results, signature='sv'), signature='ua{sv}')
            self.connection.send_message(message)
            return False
        GLib.timeout_add(20, respond)
    return dbus.ObjectPath(path)
