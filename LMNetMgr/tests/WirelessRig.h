#pragma once
// The wireless tests' world: the NetRig (NetTestRig.h) with a simulated radio world installed
// as the wireless backend, the set of hotspot SSIDs from a small resource, and LMWireless with
// its refresh thread.
#include <QTemporaryFile>
#include <atomic>
#include <thread>

#include "LMNetMgr/LMWireless.h"
#include "LMNetMgr/LMWirelessSet.h"
#include "LMNetMgr/tests/NetTestRig.h"
#include "sim/wifi/SimWifi.h"

namespace lmnet::test {

inline constexpr const char* kWorld = R"({
  "interface": "wlan0",
  "mac": "02:4c:55:00:00:01",
  "networks": [
    {"ssid": "HomeNet", "rssi": -60, "security": "personal", "key": "secret123"},
    {"ssid": "Dorm", "rssi": -80, "security": "open"},
    {"ssid": "Campus-1X", "rssi": -70, "security": "enterprise",
     "users": {"student": "study"}, "profile": {"user": "student", "password": "study"}},
    {"ssid": "Corvinet", "rssi": -40, "security": "open", "portal": true},
    {"ssid": "Far", "rssi": -90, "security": "open", "inRange": false}
  ]
})";

inline constexpr const char* kPrivateConfig = R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0">
<dict>
	<key>WLANHOTNAME</key>
	<array>
		<string>Corvinet</string>
		<string>Corvinet-EDU</string>
	</array>
</dict>
</plist>
)";

inline std::unique_ptr<lumora::sim::SimWifiWorld> makeWorld() {
    QString error;
    auto world = lumora::sim::SimWifiWorld::fromJson(QByteArray(kWorld), error);
    EXPECT_TRUE(world) << error.toStdString();
    return world;
}

class WirelessRig : public NetRig {
  public:
    WirelessRig() {
        net->setInterface(iface(QStringLiteral("eth0"), netconfig::kTypeEthernet));
        net->setInterface(iface(QStringLiteral("wlan0"), netconfig::kTypeIEEE80211, 7000));
    }

    // Runs `fn` on a thread of its own while the main loop runs and the clock moves on; returns
    // once it has returned (for calls that wait on the clock).
    template <class Fn>
    void offMain(Fn fn) {
        std::atomic<bool> done{false};
        std::thread t([&] {
            fn();
            done = true;
        });
        EXPECT_TRUE(runUntil([&] { return done.load(); }));
        t.join();
    }

    std::unique_ptr<lumora::sim::SimWifiWorld> world = makeWorld();
    lumora::wlan::ScopedBackend useWorld{*world};
    std::string privateConfig = dir.write("Resources/LMPrivateConfig.plist", kPrivateConfig);
    LMWirelessSet set{QString::fromStdString(privateConfig)};
    std::unique_ptr<LMWireless> wireless = std::make_unique<LMWireless>();
};

}  // namespace lmnet::test
