'''KDE's keyboard layouts service, as KWin offers it: getLayout answers the index of the layout in
use, the parameter 'layout' (0 unless given).'''

import dbus

BUS_NAME = 'org.kde.keyboard'
MAIN_OBJ = '/Layouts'
MAIN_IFACE = 'org.kde.KeyboardLayouts'
SYSTEM_BUS = False


def load(mock, parameters):
    layout = int(parameters.get('layout', 0))
    mock.AddMethods(MAIN_IFACE, [('getLayout', '', 'u', f'ret = dbus.UInt32({layout})')])
