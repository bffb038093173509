'''The desktop portal's GlobalShortcuts and RemoteDesktop: every request is answered at once with
success, shortcuts once bound stay listed for the session token they were bound in (as a desktop
remembers an app's sessions across its starts), and key injection is only recorded.

Parameters: 'bind_response', the Response code BindShortcuts answers with (0 success, 1 cancelled,
2 refused); 'bind_lists_none', a success that lists no shortcut and binds none (as KDE's portal
was seen to answer).'''

import dbus

BUS_NAME = 'org.freedesktop.portal.Desktop'
MAIN_OBJ = '/org/freedesktop/portal/desktop'
MAIN_IFACE = 'org.freedesktop.portal.GlobalShortcuts'
REMOTE_IFACE = 'org.freedesktop.portal.RemoteDesktop'
SYSTEM_BUS = False

# The request's Response goes out before the call returns, as a quick portal may send it.
RESPOND = '''
path = '/org/freedesktop/portal/desktop/request/1_1/' + str(args[{options}].get('handle_token', 'request'))
code = {code}
self.EmitSignalDetailed('org.freedesktop.portal.Request', 'Response', 'ua{{sv}}',
                        [dbus.UInt32(code), dbus.Dictionary({results} if code == 0 else {{}}, signature='sv')],
                        {{'path': path}})
ret = dbus.ObjectPath(path)
'''

SESSION = "dbus.ObjectPath('/org/freedesktop/portal/desktop/session/1_1/' + str(args[0].get('session_handle_token', 's')))"


def load(mock, parameters):
    bind_code = int(parameters.get('bind_response', 0))
    lists_none = bool(parameters.get('bind_lists_none', False))
    bound = "dbus.Array([], signature='(sa{sv})')" if lists_none else "dbus.Array(args[1], signature='(sa{sv})')"
    mock.bound = {}
    mock.AddProperties(MAIN_IFACE, {'version': dbus.UInt32(1)})
    mock.AddMethods(MAIN_IFACE, [
        ('CreateSession', 'a{sv}', 'o',
         RESPOND.format(options=0, code=0, results="{'session_handle': " + SESSION + "}")),
        ('BindShortcuts', 'oa(sa{sv})sa{sv}', 'o',
         f'if {bind_code} == 0 and not {lists_none}: self.bound[str(args[0])] = args[1]\n' +
         RESPOND.format(options=3, code=bind_code, results="{'shortcuts': " + bound + "}")),
        ('ListShortcuts', 'oa{sv}', 'o',
         RESPOND.format(options=1, code=0,
                        results="{'shortcuts': dbus.Array(self.bound.get(str(args[0]), []), signature='(sa{sv})')}")),
    ])
    mock.AddProperties(REMOTE_IFACE, {'version': dbus.UInt32(2), 'AvailableDeviceTypes': dbus.UInt32(7)})
    mock.AddMethods(REMOTE_IFACE, [
        ('CreateSession', 'a{sv}', 'o', RESPOND.format(options=0, code=0, results="{'session_handle': " + SESSION + "}")),
        ('SelectDevices', 'oa{sv}', 'o', RESPOND.format(options=1, code=0, results='{}')),
        ('Start', 'osa{sv}', 'o',
         RESPOND.format(options=2, code=0, results="{'devices': dbus.UInt32(1), 'restore_token': dbus.String('restore-2')}")),
        ('NotifyKeyboardKeysym', 'oa{sv}iu', '', ''),
    ])
