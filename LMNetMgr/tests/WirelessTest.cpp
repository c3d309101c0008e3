// The wireless pieces under the connection: signal bars and the ages of a cached reading, the
// hotspot set, and LMWireless on the simulated radio world (scans, association results and
// their waits on the clock, disassociation, statistics, the refresh thread's notification).
#include <gtest/gtest.h>

#include <QCoreApplication>

#include "LMNetMgr/WirelessSignal.h"
#include "LMNetMgr/tests/WirelessRig.h"
#include "platform/foundation/NotificationCenter.h"
#include "sim/wifi/SimWifiNetconfig.h"

using namespace std::chrono_literals;
using lmnet::test::WirelessRig;
namespace wlan = lumora::wlan;
namespace netconfig = lumora::netconfig;

namespace {

// Each pair of neighbouring rows sits on the two sides of a threshold: -88 gives one bar and -87
// two, -67 two and -66 three. Zero and positive values give no bars at all, which fits rssiOfssid
// returning 0 for a network it can't find.
TEST(WirelessBars, BandsGrowWithTheSignalLikeTheCardsBars) {
    const std::pair<int, int> rows[] = {
        {-120, 1}, {-88, 1}, {-87, 2}, {-67, 2}, {-66, 3}, {-45, 3},
        {-44, 4},  {-23, 4}, {-22, 5}, {-1, 5},  {0, 0},   {7, 0},
    };
    for (const auto& [rssi, bars] : rows)
        EXPECT_EQ(lmnet::wirelessBars(rssi), bars) << rssi;
}

// One cache takes all the rows in turn, so their order matters: the wait depends on the readings
// before it. Zeros in a row wait 4, 8, 12, then 16 s and stay there; a reading with bars waits 16
// s at once and starts the count over, so the zero after {1, 16s} is back at 4 s.
TEST(WirelessSignalCache, AReadingStaysFreshForItsWait) {
    lumora::FakeClock clock;
    lumora::ScopedClock use(clock);
    lmnet::WirelessSignalCache cache;
    EXPECT_EQ(cache.fresh(), std::nullopt);  // nothing read yet
    // Each reading and how long it then stays fresh.
    const std::pair<int, std::chrono::seconds> rows[] = {
        {0, 4s},  {0, 8s},  {3, 16s}, {0, 4s},  {0, 8s}, {0, 12s},
        {0, 16s}, {0, 16s}, {5, 16s}, {1, 16s}, {0, 4s},
    };
    for (const auto& [bars, wait] : rows) {
        cache.store(bars);
        EXPECT_EQ(cache.wait(), wait) << bars;
        // The two steps pin the limit exactly: 1 ms short of the wait the reading still counts,
        // and at the full wait it has expired.
        clock.advance(wait - 1ms);
        EXPECT_EQ(cache.fresh(), bars);
        clock.advance(1ms);
        EXPECT_EQ(cache.fresh(), std::nullopt);
        // value() ignores age, so the last reading stays available after fresh() has given it up.
        EXPECT_EQ(cache.value(), bars);
    }
}

TEST(WirelessSet, HotspotsComeFromTheResourceElseTheHotName) {
    lumora::test::TempDir dir;
    struct Row {
        const char* name;
        std::string plist;  // empty: no file
        std::optional<QStringList> list;
        // A missing key and an empty array differ in hotSSIDList() (nullopt against an empty list)
        // but act alike here: both fall back to the single hot name, so Corvinet-EDU is then no
        // hotspot.
        QStringList hot;  // of Corvinet, Corvinet-EDU, HomeNet, Other
    } rows[] = {
        {"the resource's array",
         lmnet::test::kPrivateConfig,
         QStringList{"Corvinet", "Corvinet-EDU"},
         {"Corvinet", "Corvinet-EDU"}},
        {"no WLANHOTNAME", "<plist version=\"1.0\"><dict/></plist>", std::nullopt, {"Corvinet"}},
        {"an empty array",
         "<plist version=\"1.0\"><dict><key>WLANHOTNAME</key><array/></dict></plist>",
         QStringList{},
         {"Corvinet"}},
        {"no resource", "", std::nullopt, {"Corvinet"}},
    };
    const QStringList ssids{"Corvinet", "Corvinet-EDU", "HomeNet", "Other"};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string path = row.plist.empty() ? dir.file("missing.plist")
                                                   : dir.write("LMPrivateConfig.plist", row.plist);
        LMWirelessSet set(QString::fromStdString(path));
        EXPECT_EQ(set.hotSSIDList(), row.list);
        QStringList hot;
        for (const QString& s : ssids)
            if (set.IsWlanHotSSID(s))
                hot << s;
        EXPECT_EQ(hot, row.hot);
        // The home list must be the exact complement of the hotspots, in the order of the input.
        QStringList home = ssids;
        for (const QString& s : row.hot)
            home.removeAll(s);
        EXPECT_EQ(set.getWlanHomeSSIDList(ssids), home);
        EXPECT_TRUE(set.getWlanHomeSSIDList({}).isEmpty());
        EXPECT_EQ(set.getHotSSIDName(), QStringLiteral("Corvinet"));
    }
    // The client's resource.
    EXPECT_EQ(LMWirelessSet::defaultSet().hotSSIDList(), (QStringList{"Corvinet", "Corvinet-EDU"}));
    // With no list to consult, the hot name alone decides. Setting it replaces the old name
    // instead of adding to it, so Corvinet stops matching.
    LMWirelessSet noResource(QString::fromStdString(dir.file("none.plist")));
    noResource.setHotSSIDName(QStringLiteral("Other"));
    EXPECT_TRUE(noResource.IsWlanHotSSID(QStringLiteral("Other")));
    EXPECT_FALSE(noResource.IsWlanHotSSID(QStringLiteral("Corvinet")));
}

// Gives the suite its name, and is the type the rows' setUp callbacks take to reach the rig's
// world.
class Wireless : public WirelessRig {};

TEST_F(Wireless, AssociationResults) {
    struct Row {
        const char* name;
        QString ssid, key;
        std::function<void(Wireless&)> setUp;
        int result, state;
        QString associated;
        // Used as a switch: zero skips the scan checks for that row.
        int scansOfEachType;  // directed scans of types 2, 1 and 0
    } rows[] = {
        {"a key that fits", "HomeNet", "secret123", {}, 0, 2, "HomeNet", 1},
        {"the saved 802.1X profile, not the key", "Campus-1X", "ignored", {}, 0, 2, "Campus-1X", 1},
        {"an open network", "Dorm", "", {}, 0, 2, "Dorm", 1},
        {"out of range: three scans, then -2", "Far", "", {}, -2, 4, "", 1},
        {"a wrong key", "HomeNet", "nope", {}, -3, 4, "", 1},
        {"no interface", "HomeNet", "secret123",
         [](Wireless& t) { t.world->setInterfacePresent(false); }, -1, 4, "", 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Undo the previous row before setUp runs. A leftover association could be reused without
        // a scan, and the interface may have been taken away.
        world->disassociate();
        world->setInterfacePresent(true);
        if (row.setUp)
            row.setUp(*this);
        // The world's scan counts keep growing across rows, so each row compares against its own
        // starting values.
        const int cached = world->scanCount(wlan::kScanCached);
        const int directed = world->scanCount(wlan::kScanDirected);
        const auto start = clock.now();
        // 99 is no row's expected result, so a call that never stored one would show.
        int result = 99;
        offMain([&] { result = wireless->connectWithssid(row.ssid, row.key, nullptr); });
        EXPECT_EQ(result, row.result);
        EXPECT_EQ(wireless->connectState(), row.state);
        EXPECT_EQ(world->associatedSsid(), row.associated);
        if (row.result == 0) {
            EXPECT_GE(clock.now() - start, 5s);  // the interface settles
            EXPECT_EQ(wireless->interfaceName(), QStringLiteral("wlan0"));
            EXPECT_TRUE(wireless->isConnected(row.ssid));
        }
        if (row.scansOfEachType) {
            EXPECT_EQ(world->scanCount(wlan::kScanCached) - cached, 1);
            // The cached scan finds every network in range, so the directed one runs only when
            // that fails, as for Far.
            EXPECT_EQ(world->scanCount(wlan::kScanDirected) - directed, row.result == -2 ? 1 : 0);
        }
    }
    // The reason left by the wrong key is still there after the later row without an interface, so
    // this check depends on the order of the rows.
    EXPECT_EQ(wireless->integerLastError(), lumora::sim::kReasonNoSecrets);
    // A null SSID also returns 0, so 0 by itself does not prove that an association was made.
    EXPECT_EQ(wireless->connectWithssid(QString(), QStringLiteral("k"), nullptr), 0);  // null
}

TEST_F(Wireless, AssociatedAlreadyNeedsNoScanAndDisconnectSettles) {
    offMain([&] { wireless->connectWithssid("HomeNet", "secret123", nullptr); });
    const int scans = world->scanCount(wlan::kScanCached);
    // HomeNet needs a key, yet an empty one succeeds, because the existing association is used as
    // it stands.
    offMain([&] { EXPECT_EQ(wireless->connectWithssid("HomeNet", "", nullptr), 0); });
    EXPECT_EQ(world->scanCount(wlan::kScanCached), scans);

    LMNetInfo info{};
    info.size = kLMNetInfoSize;
    info.state = 77;  // left alone: LMWireless fills only the counters
    EXPECT_EQ(wireless->netInfo(&info), 0);
    // 7000 is the byte count the rig's constructor gave wlan0.
    EXPECT_EQ(info.bytesIn, 7000u);
    EXPECT_EQ(info.errorsOut, 2u);
    EXPECT_EQ(info.state, 77);

    const auto start = clock.now();
    // From the main thread: handed to a worker, so the call returns while the interface has
    // yet to settle (the clock stands still).
    wireless->disconnect();
    // State 7 is reached with the clock at rest and lasts while the interface settles; state 8
    // follows only once runUntil has moved the clock by at least 3 s.
    ASSERT_TRUE(lumora::test::eventually([&] { return wireless->connectState() == 7; }));
    EXPECT_EQ(clock.now(), start);
    ASSERT_TRUE(runUntil([&] { return wireless->connectState() == 8; }));
    EXPECT_GE(clock.now() - start, 3s);
    EXPECT_TRUE(wireless->interfaceName().isEmpty());
    EXPECT_TRUE(world->associatedSsid().isEmpty());

    LMNetInfo untouched{};
    untouched.size = kLMNetInfoSize;
    untouched.bytesIn = 5;
    EXPECT_EQ(wireless->netInfo(&untouched), 0);  // no interface name: left alone
    EXPECT_EQ(untouched.bytesIn, 5u);
    // A wrong size is refused even with no interface name, so the size is checked before the name.
    untouched.size = 201;
    EXPECT_EQ(wireless->netInfo(&untouched), -1);
}

TEST_F(Wireless, ScansSignalsAndTheInterface) {
    EXPECT_EQ(wireless->rssiOfssid("HomeNet"), -60);
    // Far is in the world but out of range, and reads the same as an unknown network. It is
    // missing from ssidList() below for the same reason.
    EXPECT_EQ(wireless->rssiOfssid("Far"), 0);
    EXPECT_TRUE(wireless->needAuthentication("HomeNet"));
    EXPECT_TRUE(wireless->needAuthentication("Campus-1X"));
    EXPECT_FALSE(wireless->needAuthentication("Dorm"));
    EXPECT_FALSE(wireless->needAuthentication("Far"));
    EXPECT_EQ(wireless->ssidList(), (QStringList{"HomeNet", "Dorm", "Campus-1X", "Corvinet"}));
    // The world's JSON has this address in lower case; LMWireless returns it in upper case.
    EXPECT_EQ(wireless->getMacAddress(), QStringLiteral("02:4C:55:00:00:01"));
    world->setInterfacePresent(false);
    EXPECT_EQ(wireless->rssiOfssid("HomeNet"), 0);
    EXPECT_TRUE(wireless->getMacAddress().isEmpty());
}

TEST_F(Wireless, TheRefreshThreadPostsAfterItsFirstPassAndWhenAsked) {
    // A fresh instance, observed from its start.
    wireless.reset();
    // These outlive the refresh thread's use of them and are atomic where the observer writes,
    // since it may run on another thread than the test.
    lumora::test::Counter posts;
    std::atomic<int> scansAtPost{0};
    std::atomic<lumora::Clock::TimePoint> postedAt{};
    lumora::NotificationCenter::defaultCenter().addObserver(
        this, QString::fromLatin1(kWirelessRefreshNotification), {},
        [&](const lumora::Notification& n) {
            EXPECT_EQ(n.object.integer(), 1);
            scansAtPost = world->scanCount(wlan::kScanFull);
            postedAt = clock.now();
            // Counted last, so that once waitFor() returns, the scan count and time of that post
            // are already stored.
            posts.add();
        });
    // Taken after the rig's own instance is gone and before the new one starts, so only the new
    // thread's scans are counted.
    const int before = world->scanCount(wlan::kScanFull);
    wireless = std::make_unique<LMWireless>();
    ASSERT_TRUE(posts.waitFor(1));
    EXPECT_EQ(scansAtPost - before, 1);  // the list is fresh when the post comes

    clock.advance(9s);  // not yet due
    wireless->refresh();
    ASSERT_TRUE(posts.waitFor(2));
    EXPECT_EQ(scansAtPost - before, 2);

    // The next pass is due 10 s after the last one: a rescan, without a post.
    const auto second = postedAt.load();
    // The pass asked for at 9 s restarts the interval: the third scan comes no earlier than 19 s
    // after the first pass, not at 10 s.
    ASSERT_TRUE(runUntil([&] { return world->scanCount(wlan::kScanFull) - before == 3; }));
    EXPECT_GE(clock.now() - second, 10s);
    EXPECT_EQ(posts.value(), 2);
    wireless->stopRefreshThread();
    wireless->stopRefreshThread();  // harmless twice
    // The observer captures this test's locals by reference, so it has to go before they do.
    lumora::NotificationCenter::defaultCenter().removeObserver(this);
}

TEST_F(Wireless, AnAssociationIsPublishedIntoTheSimulatedNetwork) {
    lumora::sim::publishIntoSimulatedNetwork(*world);
    // Both helpers read the network afresh on each call, so the same expression shows the state
    // before and after a connection. If wlan0 is absent, the second returns an empty
    // InterfaceInfo.
    const auto primaryInterface = [] {
        return netconfig::DynamicStore::create(QStringLiteral("test"))
            ->value(QString(netconfig::kGlobalIPv4Key))
            .toMap()
            .value(QString(netconfig::kPrimaryInterface))
            .toString();
    };
    const auto wlan0 = [&] {
        const auto list = net->interfaces();
        for (const auto& i : list.value_or(std::vector<netconfig::InterfaceInfo>{}))
            if (i.name == QStringLiteral("wlan0"))
                return i;
        return netconfig::InterfaceInfo{};
    };
    EXPECT_TRUE(primaryInterface().isEmpty());
    offMain([&] { wireless->connectWithssid("HomeNet", "secret123", nullptr); });
    EXPECT_EQ(primaryInterface(), QStringLiteral("wlan0"));
    EXPECT_TRUE(wlan0().flags & netconfig::kInterfaceRunning);
    EXPECT_FALSE(wlan0().ipv4.isEmpty());
    EXPECT_EQ(wlan0().bytesIn, 7000u);  // its counters stay
    wireless->disconnect();
    ASSERT_TRUE(runUntil([&] { return wireless->connectState() == 8; }));
    EXPECT_TRUE(primaryInterface().isEmpty());
    EXPECT_FALSE(wlan0().flags & netconfig::kInterfaceRunning);
    offMain([&] { wireless->connectWithssid("Dorm", "", nullptr); });  // the same service again
    EXPECT_EQ(primaryInterface(), QStringLiteral("wlan0"));
    // From here the name means this counter and hides the rig's LMWireless member.
    int wireless = 0;
    // Two associations, HomeNet and then Dorm, must leave a single Wi-Fi service in the stored
    // preferences. toStdMap() is needed for the key and value pairs, as iterating a QMap directly
    // yields only values.
    for (const auto& [id, service] :
         net->storedPreferences().value(QStringLiteral("NetworkServices")).toMap().toStdMap())
        wireless += service.toMap().value("Interface").toMap().value("Type") == "IEEE80211";
    EXPECT_EQ(wireless, 1);
}

}  // namespace
