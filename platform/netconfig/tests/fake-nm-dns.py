#!/usr/bin/python3
# A stand-in for NetworkManager's DNS interfaces on a private bus (its address in
# DBUS_SYSTEM_BUS_ADDRESS), for the link scripts' tests: the manager's GlobalDnsConfiguration,
# read and set through org.freedesktop.DBus.Properties, and the DNS manager's Mode and
# RcManager. Each value set is appended to the file named by the first argument, one per line;
# a second argument "taken" starts it with a global configuration of someone else's.
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

NM = "org.freedesktop.NetworkManager"
PROPS = "org.freedesktop.DBus.Properties"


class Props(dbus.service.Object):
    def __init__(self, bus, path, interface, values, record=None):
        super().__init__(bus, path)
        self.interface = interface
        self.values = values
        self.record = record

    @dbus.service.method(PROPS, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        if interface != self.interface or name not in self.values:
            raise dbus.exceptions.DBusException("no such property",
                                                name="org.freedesktop.DBus.Error.UnknownProperty")
        return self.values[name]

    @dbus.service.method(PROPS, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        return self.values if interface == self.interface else {}

    @dbus.service.method(PROPS, in_signature="ssv")
    def Set(self, interface, name, value):
        if interface != self.interface or name not in self.values:
            raise dbus.exceptions.DBusException("read-only",
                                                name="org.freedesktop.DBus.Error.PropertyReadOnly")
        self.values[name] = dbus.Dictionary(value, signature="sv")
        with open(self.record, "a") as out:
            servers = []
            for domain in value.get("domains", {}).values():
                servers += [str(s) for s in domain.get("servers", [])]
            out.write(" ".join(servers) + "\n" if servers else "(none)\n")


def main():
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SystemBus()
    taken = len(sys.argv) > 2 and sys.argv[2] == "taken"
    initial = dbus.Dictionary({}, signature="sv")
    if taken:
        initial = dbus.Dictionary({"domains": dbus.Dictionary({"*": dbus.Dictionary(
            {"servers": dbus.Array(["192.0.2.53"], signature="s")}, signature="sv")},
            signature="sv")}, signature="sv")
    keep = [
        Props(bus, "/org/freedesktop/NetworkManager", NM,
              {"GlobalDnsConfiguration": initial}, sys.argv[1]),
        Props(bus, "/org/freedesktop/NetworkManager/DnsManager", NM + ".DnsManager",
              {"Mode": dbus.String("default"), "RcManager": dbus.String("file")}),
    ]
    name = dbus.service.BusName(NM, bus)
    print("ready", flush=True)
    GLib.MainLoop().run()
    del keep, name


main()
