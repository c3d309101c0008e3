#pragma once
// A simulated radio world, read from a JSON scenario, as the wireless backend of tests and the
// demo (install it with lumora::wlan::install or ScopedBackend).
//
// Scenario:
//   {
//     "interface": "wlan0",              // absent or null: the machine has no wireless interface
//     "mac": "02:00:00:00:00:01",
//     "networks": [
//       {"ssid": "HomeNet", "rssi": -60, "security": "personal", "key": "secret123"},
//       {"ssid": "Campus-1X", "rssi": -70, "security": "enterprise",
//        "users": {"alice": "pw"},        // accounts the network accepts
//        "profile": {"user": "alice", "password": "pw"}},  // the machine's saved 802.1X profile
//       {"ssid": "Corvinet", "rssi": -50, "security": "open", "portal": true},
//       {"ssid": "Far", "rssi": -90, "security": "open", "inRange": false},
//       {"ssid": "Staff", "rssi": -65, "security": "open", "refused": true}
//     ]
//   }
// "security" is "open", "wep", "personal" or "enterprise". An association succeeds when the
// network is in range and the credentials fit: the key for wep/personal, a saved profile whose
// user and password the network accepts for enterprise, nothing for open.
//
// Association errors use NetworkManager's device state reasons, so callers see the same codes
// from either backend: 53 network not found (out of range), 7 missing or wrong secrets; a
// "refused" network is one the system's policy does not let this user join
// (wlan::kReasonNotAuthorized).
//
// Thread contract: every call from any thread; the association hook runs on the thread whose
// call caused it, without the world's lock held (it may call back into the world).
#include <QString>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/wlan/Wlan.h"

namespace lumora::sim {

struct SimNetwork {
    QString ssid;
    int rssi = -60;
    wlan::Security security = wlan::Security::Open;
    QString key;
    std::vector<std::pair<QString, QString>> users;      // 802.1X accounts: user, password
    std::optional<std::pair<QString, QString>> profile;  // the saved 802.1X profile
    bool portal = false;
    bool inRange = true;
    bool refused = false;
};

// What the hook is told: an association came up, or went down.
struct AssociationEvent {
    QString interface;  // BSD name
    QString ssid;
    bool portal = false;
    bool associated = false;  // false: the association ended
};

constexpr qint64 kReasonNoSecrets = 7;
constexpr qint64 kReasonNotFound = 53;

class SimWifiWorld final : public wlan::Backend {
  public:
    // Parses a scenario; nullptr with `error` set when it is not one.
    static std::unique_ptr<SimWifiWorld> fromJson(const QByteArray& json, QString& error);
    static std::unique_ptr<SimWifiWorld> load(const QString& path, QString& error);

    SimWifiWorld(QString interface, QString mac, std::vector<SimNetwork> networks);

    std::shared_ptr<wlan::Interface> firstInterface() override;

    // Called on every association and disassociation (the simulated network configuration
    // publishes the wireless primary service from it). Empty: none.
    void setAssociationHook(std::function<void(const AssociationEvent&)> hook);

    // Test API. Moving a network out of range drops an association with it.
    void setRssi(const QString& ssid, int rssi);
    void setInRange(const QString& ssid, bool inRange);
    void setRefused(const QString& ssid, bool refused);
    void setInterfacePresent(bool present);
    int scanCount(int scanType) const;  // scans of that type so far
    int associationCount() const;       // associations asked for so far
    QString associatedSsid() const;

    // Used by the interface object.
    QList<wlan::Network> scan(const QString& ssid, int scanType);
    qint64 associate(const wlan::Network& network, const wlan::Credentials& credentials);
    void disassociate();
    QString interfaceName() const { return interface_; }
    QString mac() const { return mac_; }

  private:
    void notify(const std::optional<AssociationEvent>& event);
    bool portalOf(const QString& ssid) const;  // with m_ held

    const QString interface_;
    const QString mac_;
    mutable std::mutex m_;
    std::vector<SimNetwork> networks_;
    bool present_ = true;
    QString associated_;
    int scans_[3] = {0, 0, 0};
    int associations_ = 0;
    std::function<void(const AssociationEvent&)> hook_;
};

}  // namespace lumora::sim
