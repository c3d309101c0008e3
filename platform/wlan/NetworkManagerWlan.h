#pragma once
// The wireless interface through NetworkManager on D-Bus.
//
// - scan type 2 reads the device's access points; 1 and 0 request a scan (0 for the SSID only)
//   and wait until the device's "LastScan" moves, at most the scan time-out on the clock;
// - RSSI is derived from the access point's "Strength" percent;
// - a passphrase goes in a new connection made by AddAndActivateConnection2 with "persist"
//   "volatile", so NetworkManager keeps no copy of the key once it is deactivated; the
//   connection belongs to this user ("connection.permissions" "user:<login>"), which polkit
//   allows the seat's user (settings.modify.own) where a system-wide one needs an administrator;
// - an 802.1X profile is NetworkManager's saved 802-1x connection for the SSID, activated as is;
// - requests allow interactive authorisation and are answered asynchronously: the wait for the
//   answer lasts as long as a password prompt may (authorizationTimeout), then the activation
//   itself up to associationTimeout; a refusal gives kReasonNotAuthorized and the system's
//   words in lastFailure(); a failed association gives the device's state reason;
// - an activation answered after its associate() gave up is deactivated, unless a new
//   associate() for the same network on the same device is waiting by then: that one adopts it
//   instead of asking again;
// - disassociate() cancels a request still waiting and deactivates the connections this
//   process activated on the device (DeactivateConnection); it never disconnects the device,
//   so the user's own connection stays up.
#include <QString>
#include <chrono>
#include <memory>

#include "platform/wlan/Wlan.h"

namespace lumora::wlan {

struct NetworkManagerOptions {
    // "system", "session", or a bus address (tests).
    QString bus = QStringLiteral("system");
    std::chrono::milliseconds scanTimeout{10000};
    std::chrono::milliseconds associationTimeout{30000};
    // How long an associate() waits for the system's answer: a polkit prompt waits for a person.
    std::chrono::milliseconds authorizationTimeout{std::chrono::minutes(5)};
};

class NetworkManagerBackend final : public Backend {
  public:
    explicit NetworkManagerBackend(NetworkManagerOptions options = {});
    ~NetworkManagerBackend() override;
    std::shared_ptr<Interface> firstInterface() override;

    struct Shared;

  private:
    std::shared_ptr<Shared> shared_;
};

}  // namespace lumora::wlan
