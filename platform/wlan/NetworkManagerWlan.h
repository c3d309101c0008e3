#pragma once
// The wireless interface through NetworkManager on D-Bus.
//
// - scan type 2 reads the device's access points; 1 and 0 request a scan (0 for the SSID only)
//   and wait until the device's "LastScan" moves, at most the scan time-out on the clock;
// - RSSI is derived from the access point's "Strength" percent;
// - a passphrase goes in a new connection made by AddAndActivateConnection2 with "persist"
//   "volatile", so NetworkManager keeps no copy of the key once it is deactivated;
// - an 802.1X profile is NetworkManager's saved 802-1x connection for the SSID, activated as is;
// - a failed association gives the device's state reason.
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
