'''NetworkManager as a normal user meets it: python3-dbusmock's networkmanager template behind
the polkit rules of a stock desktop, where the template itself lets any caller do anything.

- The caller's uid comes from the bus; uid 0 may do everything.
- A new connection whose "connection.permissions" name the caller alone is the caller's own
  (settings.modify.own); any other is a system-wide one (settings.modify.system).
- Each of the two is answered as SetPolicy(action, answer) says: "yes", "no", or "auth" (a
  password prompt). Without the interactive-authorisation flag a prompt cannot be shown and the
  request is refused at once; with it the answer waits until AnswerPrompts(allow). The default
  is a stock seat: "own" yes, "system" auth (an administrator's password).
- SetLogin(uid, name) names a caller's login (test uids have no entry in the user database).
- org.lumora.Test "Log" has one line for each request that matters, "Prompts" the number open.
'''

import dbus
import dbus.exceptions
import dbus.service

import dbusmock
from dbusmock.templates.networkmanager import *  # noqa: F401,F403 (the template's Mock methods)
from dbusmock.templates import networkmanager as _nm

TEST_IFACE = 'org.lumora.Test'

_policy = {}
_logins = {}
_held = []


def _manager():
    return dbusmock.get_object(_nm.MANAGER_OBJ)


def _log(line):
    m = _manager()
    m.Set(TEST_IFACE, 'Log', m.Get(TEST_IFACE, 'Log') + line + '\n')


def _prompts_changed():
    _manager().Set(TEST_IFACE, 'Prompts', dbus.UInt32(len(_held)))


def _refusal():
    return dbus.exceptions.DBusException('Not authorized to add this connection',
                                         name='org.freedesktop.NetworkManager.PermissionDenied')


def _decide(manager, sender, message, permissions):
    uid = int(manager.connection.get_unix_user(sender))
    if uid == 0:
        return 'yes'
    own = [str(p) for p in permissions] == ['user:' + _logins.get(uid, '')]
    answer = _policy['own' if own else 'system']
    if answer == 'auth' and not message.get_allow_interactive_authorization():
        return 'no'
    return answer


def _add_and_activate2(self, settings, device, ap, options, sender=None, message=None,
                       reply=None, error=None):
    permissions = settings.get('connection', {}).get('permissions', [])
    _log('AddAndActivateConnection2 permissions=%s interactive=%d persist=%s' % (
        ','.join(str(p) for p in permissions),
        int(message.get_allow_interactive_authorization()), str(options.get('persist', ''))))

    def run():
        (connection, active) = self.add_and_activate_connection(self, settings, device, ap)
        dbusmock.get_object(str(device)).Set(_nm.WIRELESS_DEVICE_IFACE, 'ActiveAccessPoint', ap)
        _log('activated ' + str(active))
        reply(connection, active, dbus.Dictionary({}, signature='sv'))

    answer = _decide(self, sender, message, permissions)
    if answer == 'yes':
        run()
    elif answer == 'no':
        _log('refused')
        error(_refusal())
    else:
        _held.append((run, error))
        _prompts_changed()


def _deactivate(self, active):
    _log('DeactivateConnection ' + str(active))
    self.deactivate_connection(self, active)
    for path in list(dbusmock.get_objects()):
        if '/Devices/' in path and _nm.WIRELESS_DEVICE_IFACE in dbusmock.get_object(path).props:
            dbusmock.get_object(path).Set(_nm.WIRELESS_DEVICE_IFACE, 'ActiveAccessPoint',
                                          dbus.ObjectPath('/'))


def _set_policy(_self, action, answer):
    _policy[str(action)] = str(answer)


def _set_login(_self, uid, name):
    _logins[int(uid)] = str(name)


def _answer_prompts(_self, allow):
    held = list(_held)
    _held.clear()
    _prompts_changed()
    for run, error in held:
        if allow:
            run()
        else:
            _log('refused')
            error(_refusal())


def _add(obj, iface, name, fn, in_sig, out_sig, **keywords):
    method = dbus.service.method(iface, in_signature=in_sig, out_signature=out_sig,
                                 **keywords)(fn)
    obj.methods.setdefault(iface, {})[name] = (in_sig, out_sig, '', method)


def load(mock, parameters):
    _nm.load(mock, parameters)
    _policy.clear()
    _policy.update({'own': 'yes', 'system': 'auth'})
    _logins.clear()
    _held.clear()
    m = _manager()
    m.AddProperty(TEST_IFACE, 'Log', dbus.String(''))
    m.AddProperty(TEST_IFACE, 'Prompts', dbus.UInt32(0))
    _add(m, _nm.MANAGER_IFACE, 'AddAndActivateConnection2', _add_and_activate2,
         'a{sa{sv}}ooa{sv}', 'ooa{sv}', sender_keyword='sender', message_keyword='message',
         async_callbacks=('reply', 'error'))
    _add(m, _nm.MANAGER_IFACE, 'DeactivateConnection', _deactivate, 'o', '')
    _add(m, TEST_IFACE, 'SetPolicy', _set_policy, 'ss', '')
    _add(m, TEST_IFACE, 'SetLogin', _set_login, 'us', '')
    _add(m, TEST_IFACE, 'AnswerPrompts', _answer_prompts, 'b', '')
