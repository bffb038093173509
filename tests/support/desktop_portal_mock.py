'''The desktop portal's GlobalShortcuts and RemoteDesktop: every request is answered at once with
success, shortcuts once bound stay listed, and key injection is only recorded.'''

import dbus

BUS_NAME = 'org.freedesktop.portal.Desktop'
MAIN_OBJ = '/org/freedesktop/portal/desktop'
MAIN_IFACE = 'org.freedesktop.portal.GlobalShortcuts'
REMOTE_IFACE = 'org.freedesktop.portal.RemoteDesktop'
SYSTEM_BUS = False

# The request's Response goes out before the call returns, as a quick portal may send it.
RESPOND = '''
path = '/org/freedesktop/portal/desktop/request/1_1/' + str(args[{options}].get('handle_token', 'request'))
self.EmitSignalDetailed('org.freedesktop.portal.Request', 'Response', 'ua{{sv}}',
                        [dbus.UInt32(0), dbus.Dictionary({results}, signature='sv')], {{'path': path}})
ret = dbus.ObjectPath(path)
'''

SESSION = "dbus.ObjectPath('/org/freedesktop/portal/desktop/session/1_1/' + str(args[0].get('session_handle_token', 's')))"


def load(mock, parameters):
    mock.AddProperties(MAIN_IFACE, {'version': dbus.UInt32(1)})
    mock.AddMethods(MAIN_IFACE, [
        ('CreateSession', 'a{sv}', 'o', RESPOND.format(options=0, results="{'session_handle': " + SESSION + "}")),
        ('BindShortcuts', 'oa(sa{sv})sa{sv}', 'o',
         'self.bound = args[1]\n' + RESPOND.format(options=3, results="{'shortcuts': dbus.Array(args[1], signature='(sa{sv})')}")),
        ('ListShortcuts', 'oa{sv}', 'o',
         RESPOND.format(options=1, results="{'shortcuts': dbus.Array(getattr(self, 'bound', []), signature='(sa{sv})')}")),
    ])
    mock.AddProperties(REMOTE_IFACE, {'version': dbus.UInt32(2), 'AvailableDeviceTypes': dbus.UInt32(7)})
    mock.AddMethods(REMOTE_IFACE, [
        ('CreateSession', 'a{sv}', 'o', RESPOND.format(options=0, results="{'session_handle': " + SESSION + "}")),
        ('SelectDevices', 'oa{sv}', 'o', RESPOND.format(options=1, results='{}')),
        ('Start', 'osa{sv}', 'o',
         RESPOND.format(options=2, results="{'devices': dbus.UInt32(1), 'restore_token': dbus.String('restore-2')}")),
        ('NotifyKeyboardKeysym', 'oa{sv}iu', '', ''),
    ])
