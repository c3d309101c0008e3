#pragma once
// The hotspot and WiFi account tests' world: the monitor rig's clock, network configuration and
// operator, plus the run's deployment files pointing at the operator (settings and URL table),
// a data centre reading them, a simulated radio world with the operator's hotspots (its
// associations published into the network configuration), the hotspot list and LMWireless.
#include <QCoreApplication>
#include <QFile>
#include <atomic>
#include <thread>

#include "LMNetMgr/LMWifiConn.h"
#include "LMNetMgr/LMWireless.h"
#include "LMNetMgr/LMWirelessSet.h"
#include "LMNetMgr/tests/MonitorRig.h"
#include "platform/core/AppPaths.h"
#include "platform/core/AtomicFile.h"
#include "platform/foundation/Deployment.h"
#include "sim/operator/RunFiles.h"
#include "sim/wifi/SimWifi.h"
#include "sim/wifi/SimWifiNetconfig.h"

namespace lmnet::test {

inline constexpr const char* kHotspotWorld = R"({
  "interface": "wlan0",
  "mac": "02:4c:55:00:00:01",
  "networks": [
    {"ssid": "Corvinet", "rssi": -50, "security": "open", "portal": true},
    {"ssid": "Corvinet-EDU", "rssi": -45, "security": "open", "portal": true, "inRange": false},
    {"ssid": "HomeNet", "rssi": -60, "security": "personal", "key": "secret123"}
  ]
})";

inline constexpr const char* kHotspotList = R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0">
<dict>
	<key>WLANHOTNAME</key>
	<array>
		<string>Corvinet-EDU</string>
		<string>Corvinet</string>
	</array>
</dict>
</plist>
)";

// The operator: one hotspot account whose password holds form characters, the card's number,
// probe sites behind the portal until a login.
inline constexpr const char* kHotspotScenario = R"({
  "realmDomain": "lumora.example",
  "hotspotAccounts": [{"user": "18900001111", "password": "p+w/1%41", "province": "gd"},
                      {"user": "student01", "password": "campus", "province": "gd"},
                      {"user": "guest@visit.example", "password": "visit", "province": "gd"}],
  "card": {"imsi": "460036591234567", "phone": "18900001111"},
  "probeSites": [{"portal": "redirect", "online": "ok"},
                 {"portal": "notFound", "online": "ok"},
                 {"portal": "notFound", "online": "ok"}]
})";

class HotspotRig : public MonitorRig {
  protected:
    ~HotspotRig() override {
        checker.reset();
        center.reset();
        releaseConn();
        wireless.reset();
        lumora::wlan::install(nullptr);
        lumora::reloadClientSettings();
    }

    // The operator with `scenario`, the run files, the radio world and LMWireless.
    void start(const std::string& scenario = kHotspotScenario) {
        startPeer(scenario);
        const QString run = QString::fromStdString(dir.file("run"));
        ASSERT_TRUE(lumora::makeFolders(run.toStdString()));
        QString error;
        ASSERT_TRUE(lumora::sim::writeRunFiles(
            *peer, QString::fromStdString(lumora::resourcesDir()), run, &error))
            << error.toStdString();
        lumora::reloadClientSettings(run + QStringLiteral("/ClientSettings.plist"));
        data = std::make_unique<LMDataCenter>(
            QString::fromStdString(dir.file("rundata")),
            std::make_shared<lumora::credentials::MemoryCredentialStore>(),
            run + QStringLiteral("/LMWebUrlConfig.plist"));
        QString worldError;
        world = lumora::sim::SimWifiWorld::fromJson(QByteArray(kHotspotWorld), worldError);
        ASSERT_TRUE(world) << worldError.toStdString();
        lumora::wlan::install(world.get());
        lumora::sim::publishIntoSimulatedNetwork(*world);
        set = std::make_unique<LMWirelessSet>(
            QString::fromStdString(dir.write("Resources/LMPrivateConfig.plist", kHotspotList)));
        wireless = std::make_unique<LMWireless>();
    }

    LMWifiConn::Options wifiOptions() {
        LMWifiConn::Options o;
        o.dataCenter = data.get();
        o.wireless = wireless.get();
        o.set = set.get();
        return o;
    }
    void makeConn(LMWifiConn::Options o) {
        releaseConn();
        conn = std::make_unique<LMWifiConn>(std::move(o));
    }
    // Ends the connection's workers: an attempt that has posted its end may still be in its
    // closing pause on the fake clock, which moves on meanwhile.
    void releaseConn() {
        if (!conn)
            return;
        std::atomic<bool> gone{false};
        std::thread t([&] {
            conn.reset();
            gone = true;
        });
        pump([&] { return gone.load(); });
        t.join();
    }
    void makeConn() { makeConn(wifiOptions()); }

    // The stored hotspot account.
    void storeAccount(const QString& user, const QString& password, int keep = 1) {
        data->configTable().configDictionary().setValue(
            u"NetworkProfile.WiFi", QVariantMap{{QStringLiteral("UserName"), user},
                                                {QStringLiteral("Password"), password},
                                                {QStringLiteral("Province"), QStringLiteral("gd")},
                                                {QStringLiteral("KeepPassword"), keep}});
    }

    // `json` may name the peer's addresses: "{https}" and "{http}" (their bases without a
    // slash), "{HTTPS}" (the https base with its scheme in upper case).
    void setPlan(lumora::sim::Endpoint e, std::string json) {
        const std::string https = peer->httpsUrl("");
        const std::pair<std::string, std::string> names[] = {{"{https}", https},
                                                             {"{HTTPS}", "HTTPS" + https.substr(5)},
                                                             {"{http}", peer->httpUrl("")}};
        for (const auto& [name, value] : names)
            for (auto at = json.find(name); at != std::string::npos; at = json.find(name))
                json.replace(at, name.size(), value);
        std::string error;
        const auto doc = QJsonDocument::fromJson(QByteArray::fromStdString(json));
        const auto plan = lumora::sim::parsePlan(
            e, doc.isArray() ? QJsonValue(doc.array()) : QJsonValue(doc.object()), &error);
        ASSERT_TRUE(plan) << error;
        peer->setPlan(e, *plan);
    }

    // Runs the main loop and moves the fake clock on in small steps until `done` holds (the
    // connection's fixed pauses pass; a transfer of a few milliseconds never sees its 30 s
    // go by); false after the hang guard.
    bool pump(const std::function<bool()>& done) { return pumpStepping(10ms, done); }
    // As pump(), the fake clock standing still: for a step that must be reached before any of
    // the connection's pauses or bounds can pass.
    bool waitWithTheClockStill(const std::function<bool()>& done) {
        return pumpStepping(lumora::Clock::Duration::zero(), done);
    }
    bool pumpStepping(lumora::Clock::Duration step, const std::function<bool()>& done) {
        const auto guard = std::chrono::steady_clock::now() + lumora::test::kHangGuard;
        lumora::test::Signal never;
        while (!done()) {
            if (std::chrono::steady_clock::now() > guard)
                return false;
            QCoreApplication::processEvents();
            if (step != lumora::Clock::Duration::zero())
                clock.advance(step);
            never.wait(1ms);
        }
        QCoreApplication::processEvents();
        return true;
    }
    // As pump(), in larger steps of the fake clock, and false once the fake clock has gone
    // `fakeLimit` past the call: for attempts whose whole length on the clock is in question.
    bool pumpWithin(lumora::Clock::Duration fakeLimit, const std::function<bool()>& done) {
        const auto until = clock.now() + fakeLimit;
        const auto guard = std::chrono::steady_clock::now() + lumora::test::kHangGuard;
        lumora::test::Signal never;
        while (!done()) {
            if (clock.now() > until || std::chrono::steady_clock::now() > guard)
                return false;
            QCoreApplication::processEvents();
            clock.advance(250ms);
            never.wait(1ms);
        }
        QCoreApplication::processEvents();
        return true;
    }
    bool pumpUntilState(std::int32_t state, std::size_t from = 0) {
        return pump([&] { return rec.has(state, from); });
    }

    std::unique_ptr<LMDataCenter> data;
    std::unique_ptr<lumora::sim::SimWifiWorld> world;
    std::unique_ptr<LMWirelessSet> set;
    std::unique_ptr<LMWireless> wireless;
    std::unique_ptr<LMWifiConn> conn;
};

}  // namespace lmnet::test
