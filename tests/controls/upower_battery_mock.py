'''UPower with a discharging laptop battery from the start, for a bus that starts it on demand.'''

import dbus

from dbusmock.templates import upower
from dbusmock.templates.upower import BUS_NAME, MAIN_OBJ, MAIN_IFACE, SYSTEM_BUS  # noqa: F401  pylint: disable=unused-import
from dbusmock.templates.upower import SetupDisplayDevice


def load(mock, parameters):
    upower.load(mock, parameters)
    SetupDisplayDevice(mock, dbus.UInt32(2), dbus.UInt32(2), 30.0, 30.0, 100.0, 10.0, dbus.Int64(1200), dbus.Int64(0),
                       True, 'battery-low-symbolic', dbus.UInt32(1))
