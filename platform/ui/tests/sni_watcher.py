'''A panel's status-notifier watcher for python3-dbusmock, as a desktop's panel starts it: the
watcher's name on the session bus, its host registered, items registered by the bus names they give
(kept in RegisteredStatusNotifierItems, announced by StatusNotifierItemRegistered).
'''

import dbus

BUS_NAME = 'org.kde.StatusNotifierWatcher'
MAIN_OBJ = '/StatusNotifierWatcher'
MAIN_IFACE = 'org.kde.StatusNotifierWatcher'
SYSTEM_BUS = False


def load(mock, parameters):
    mock.AddProperties(MAIN_IFACE, {
        'RegisteredStatusNotifierItems': dbus.Array([], signature='s'),
        'IsStatusNotifierHostRegistered': True,
        'ProtocolVersion': dbus.Int32(0),
    })
    mock.AddMethods(MAIN_IFACE, [
        ('RegisterStatusNotifierItem', 's', '',
         "self.Set('%s', 'RegisteredStatusNotifierItems',\n"
         "         self.Get('%s', 'RegisteredStatusNotifierItems') + [args[0]])\n"
         "self.EmitSignal('%s', 'StatusNotifierItemRegistered', 's', [args[0]])"
         % (MAIN_IFACE, MAIN_IFACE, MAIN_IFACE)),
        ('RegisterStatusNotifierHost', 's', '', ''),
    ])
    # The host came with the watcher: a client that saw the name before this is told now.
    mock.EmitSignal(MAIN_IFACE, 'StatusNotifierHostRegistered', '', [])
