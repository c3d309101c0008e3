#pragma once
// The udev rule that hands a supported card's ports to the user at the seat and keeps the
// desktop's modem manager away from them, made from the device list.
//
// A port name of the form "usb-<idVendor>_<idProduct>-if<NN>" (how the Linux serial-port
// watcher names a port of a USB interface: four and two lowercase hexadecimal digits) gives
// its card's USB identity; every identity gets two lines:
//   - its tty ports: TAG+="uaccess" (logind gives the seat's user an ACL on the node, with no
//     group to join and no new login; the rule must sort before 73-seat-late.rules, which acts
//     on the tag) and ENV{ID_MM_DEVICE_IGNORE}="1";
//   - the USB device itself: ENV{ID_MM_DEVICE_IGNORE}="1", where the modem manager also looks.
// A name without the "usb-" prefix is a node name (the simulated card's) and gives no line.
//
// Whatever the file says reaches a file root installs, so a name that is neither is refused
// with its reason: anything but the exact USB form after "usb-", and any node name with more
// than letters, digits, ".", "_", "+" and "-" (quotes, blanks, line breaks, "{", "$", ...).
//
// Standard C++; a pure function over the device list's records.
#include <memory>
#include <string>
#include <vector>

#include "LMCdmaMgr/CLMDeviceInfo.h"

struct UdevRule {
    std::string text;                  // the whole rule file, comment header included
    std::vector<std::string> refused;  // one line per refused name: the entry, field and why
    int identities = 0;                // USB identities with lines
};

UdevRule makeUdevRule(const std::vector<std::shared_ptr<CLMDeviceInfo>>& records);

// Where the rule is installed; the staged copy lies at
// "<stage>/LumoraClient/system" + kUdevRulePath.
inline constexpr const char* kUdevRulePath = "/etc/udev/rules.d/70-lumora-datacard.rules";
