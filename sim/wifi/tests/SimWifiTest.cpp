// The simulated radio world: scenario reading, scans, which credentials associate, and the
// association hook the simulated network configuration builds on.
#include <gtest/gtest.h>

#include <QString>
#include <vector>

#include "platform/testing/TempDir.h"
#include "sim/links/LinkBoard.h"
#include "sim/wifi/SimWifi.h"
#include "sim/wifi/SimWifiNetconfig.h"

using namespace lumora;
using lumora::sim::AssociationEvent;
using lumora::sim::SimWifiWorld;
using wlan::Credentials;

namespace {

// HomeNet appears twice, as two access points of one network, so that scans have something to
// merge. The profile of Campus-1X matches its user list, while that of Lab-1X names alice where
// only bob is known. Far stays out of range until a test moves it.
const char* kScenario = R"({
  "interface": "wlan0",
  "mac": "02:4c:55:00:00:01",
  "networks": [
    {"ssid": "HomeNet", "rssi": -60, "security": "personal", "key": "secret123"},
    {"ssid": "HomeNet", "rssi": -75, "security": "personal", "key": "secret123"},
    {"ssid": "Campus-1X", "rssi": -70, "security": "enterprise",
     "users": {"alice": "pw"}, "profile": {"user": "alice", "password": "pw"}},
    {"ssid": "Lab-1X", "rssi": -71, "security": "enterprise",
     "users": {"bob": "pw"}, "profile": {"user": "alice", "password": "pw"}},
    {"ssid": "Corvinet", "rssi": -50, "security": "open", "portal": true},
    {"ssid": "Far", "rssi": -90, "security": "open", "inRange": false}
  ]
})";

std::unique_ptr<SimWifiWorld> world(const char* json = kScenario) {
    QString error;
    auto w = SimWifiWorld::fromJson(QByteArray(json), error);
    EXPECT_TRUE(w) << error.toStdString();
    return w;
}

// A name the scan does not find still yields a network, built by hand with signal 0. This lets the
// association tests ask for Far or Nowhere and get the refusal from the world itself. Each call
// counts as one directed scan.
wlan::Network find(wlan::Interface& wifi, const QString& ssid) {
    const auto found = wifi.scan(ssid, wlan::kScanDirected);
    return found.isEmpty() ? wlan::Network{ssid, 0, {}, {}, ssid} : found.first();
}

}  // namespace

TEST(SimWifi, RefusesWhatIsNotAScenario) {
    // In turn: empty text, an array where an object is needed, a network without a name, and an
    // unknown security word. Each must give both a null world and an error text.
    for (const char* bad : {"", "[]", "{\"networks\": [{\"rssi\": -50}]}",
                            "{\"networks\": [{\"ssid\": \"x\", \"security\": \"wpa9\"}]}"}) {
        QString error;
        EXPECT_EQ(SimWifiWorld::fromJson(QByteArray(bad), error), nullptr) << bad;
        EXPECT_FALSE(error.isEmpty()) << bad;
    }
}

TEST(SimWifi, AMachineWithoutInterface) {
    // Leaving out the interface is a valid scenario, not an error: the world loads and simply has
    // no interface. The second half takes the interface away from a world that had one.
    auto w = world(R"({"networks": [{"ssid": "HomeNet"}]})");
    EXPECT_EQ(w->firstInterface(), nullptr);
    auto present = world();
    present->setInterfacePresent(false);
    EXPECT_EQ(present->firstInterface(), nullptr);
}

TEST(SimWifi, ScansShowWhatIsInRange) {
    auto w = world();
    // While this object lives, wlan::current() answers from this world, so the scans go the way
    // the program's own would.
    wlan::ScopedBackend installed(*w);
    const auto wifi = wlan::current().firstInterface();
    ASSERT_TRUE(wifi);
    EXPECT_EQ(wifi->bsdName(), "wlan0");
    // The scenario writes the address in lower case; the interface reports it in upper case.
    EXPECT_EQ(wifi->macAddress(), "02:4C:55:00:00:01");
    const auto all = wifi->scan(QString(), wlan::kScanFull);
    std::vector<std::string> names;
    for (const auto& n : all)
        names.push_back(n.ssid.toStdString());
    // The order is the scenario's, not that of signal strength: Corvinet is the strongest at -50
    // and still comes last. HomeNet is listed once and Far not at all.
    EXPECT_EQ(names, (std::vector<std::string>{"HomeNet", "Campus-1X", "Lab-1X", "Corvinet"}));
    EXPECT_EQ(all[0].rssi, -60);  // the stronger of the two
    EXPECT_EQ(all[0].security, wlan::Security::Personal);
    EXPECT_EQ(all[1].profile8021x, "sim-8021x:Campus-1X");
    EXPECT_TRUE(all[3].profile8021x.isEmpty());

    w->setRssi(QStringLiteral("Corvinet"), -88);
    w->setInRange(QStringLiteral("Far"), true);
    EXPECT_EQ(find(*wifi, QStringLiteral("Corvinet")).rssi, -88);
    EXPECT_EQ(wifi->scan(QStringLiteral("Far"), wlan::kScanCached).size(), 1);
    // Scans are counted by kind: the listing above was the full one, find() made the directed one,
    // and the look for Far was the cached one. Another find() in this test would raise the second
    // count.
    EXPECT_EQ(w->scanCount(wlan::kScanFull), 1);
    EXPECT_EQ(w->scanCount(wlan::kScanDirected), 1);
    EXPECT_EQ(w->scanCount(wlan::kScanCached), 1);
}

TEST(SimWifi, AssociatesOnlyWithCredentialsThatFit) {
    // A missing key is refused with the same reason as a wrong one. Campus-1X turns down the
    // passphrase "pw" although it is alice's password, since an enterprise network wants the
    // profile. Being out of range and not existing give the same result.
    struct Row {
        const char* ssid;
        Credentials credentials;
        qint64 result;
    } rows[] = {
        {"HomeNet", {Credentials::Kind::Passphrase, "secret123", {}}, 0},
        {"HomeNet", {Credentials::Kind::Passphrase, "wrong", {}}, sim::kReasonNoSecrets},
        {"HomeNet", {}, sim::kReasonNoSecrets},
        {"Campus-1X", {Credentials::Kind::Profile8021x, {}, "sim-8021x:Campus-1X"}, 0},
        {"Lab-1X",
         {Credentials::Kind::Profile8021x, {}, "sim-8021x:Lab-1X"},
         sim::kReasonNoSecrets},
        {"Campus-1X", {Credentials::Kind::Passphrase, "pw", {}}, sim::kReasonNoSecrets},
        {"Corvinet", {}, 0},
        {"Far", {}, sim::kReasonNotFound},
        {"Nowhere", {}, sim::kReasonNotFound},
    };
    for (const auto& row : rows) {
        // Each row gets a fresh world, so the state and name checked after a refusal cannot be
        // left over from an earlier row's success.
        auto w = world();
        const auto wifi = w->firstInterface();
        const auto network = find(*wifi, QString::fromUtf8(row.ssid));
        EXPECT_EQ(wifi->associate(network, row.credentials), row.result) << row.ssid;
        EXPECT_EQ(wifi->state(), row.result == 0 ? wlan::kStateRunning : wlan::kStateInactive)
            << row.ssid;
        EXPECT_EQ(wifi->ssid(), row.result == 0 ? QString::fromUtf8(row.ssid) : QString())
            << row.ssid;
    }
}

TEST(SimWifi, TheHookFollowsEveryAssociation) {
    auto w = world();
    const auto wifi = w->firstInterface();
    std::vector<std::string> events;
    // The world must have changed its own state before it calls the hook: on "up" it already names
    // the new network, on "down" no longer the old one.
    w->setAssociationHook([&](const AssociationEvent& e) {
        // The hook may look at the world again.
        if (e.associated)
            EXPECT_EQ(w->associatedSsid(), e.ssid);
        else
            EXPECT_NE(w->associatedSsid(), e.ssid);
        events.push_back((e.associated ? "up " : "down ") + e.interface.toStdString() + " " +
                         e.ssid.toStdString() + (e.portal ? " portal" : ""));
    });
    EXPECT_EQ(wifi->associate(find(*wifi, QStringLiteral("Corvinet")), {}), 0);
    // Joining HomeNet without leaving Corvinet first must report the end of Corvinet before the
    // new association.
    EXPECT_EQ(wifi->associate(find(*wifi, QStringLiteral("HomeNet")),
                              {Credentials::Kind::Passphrase, "secret123", {}}),
              0);
    // Losing the network's signal ends the association and is reported just as a disassociation
    // is.
    w->setInRange(QStringLiteral("HomeNet"), false);
    EXPECT_EQ(wifi->state(), wlan::kStateInactive);
    EXPECT_EQ(wifi->associate(find(*wifi, QStringLiteral("Corvinet")), {}), 0);
    wifi->disassociate();
    wifi->disassociate();  // nothing left to report
    // Three associations give exactly six events, each "up" closed by its "down"; the second
    // disassociate() adds none. The portal flag is repeated on the way down.
    EXPECT_EQ(events,
              (std::vector<std::string>{"up wlan0 Corvinet portal", "down wlan0 Corvinet portal",
                                        "up wlan0 HomeNet", "down wlan0 HomeNet",
                                        "up wlan0 Corvinet portal", "down wlan0 Corvinet portal"}));
}

// In a simulated run an association is the world's link while it lasts: a hotspot's behind its
// portal, any other network's on line (the operator answers by the board).
TEST(SimWifi, AnAssociationIsMarkedOnTheWorldsLinkBoard) {
    lumora::test::TempDir dir;
    const std::string board = dir.file("links");
    auto w = world();
    sim::publishIntoSimulatedNetwork(*w, QString::fromStdString(board));
    const auto wifi = w->firstInterface();
    auto marked = [&] {
        std::vector<std::string> out;
        for (const auto& l : sim::links::read(board))
            out.push_back(l.name());
        return out;
    };
    EXPECT_EQ(wifi->associate(find(*wifi, QStringLiteral("Corvinet")), {}), 0);
    EXPECT_EQ(marked(), std::vector<std::string>{"hotspot.wlan0"});
    EXPECT_EQ(wifi->associate(find(*wifi, QStringLiteral("HomeNet")),
                              {Credentials::Kind::Passphrase, "secret123", {}}),
              0);
    // Comparing the whole list also proves that the hotspot mark was taken down, not just joined
    // by the wireless one.
    EXPECT_EQ(marked(), std::vector<std::string>{"wireless.wlan0"});
    wifi->disassociate();
    EXPECT_TRUE(marked().empty());
}
