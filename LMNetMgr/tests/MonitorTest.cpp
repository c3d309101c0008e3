// The network monitor on real peers: the simulated operator's probe sites over loopback, the
// simulated network configuration, a connection centre, the fake clock.
#include <dirent.h>

#include "LMNetMgr/LMCdma1XConn.h"
#include "LMNetMgr/LMConnBase.h"
#include "LMNetMgr/LMNetSwitchMonitor.h"
#include "LMNetMgr/LMOtherConn.h"
#include "LMNetMgr/LMServiceOrder.h"
#include "LMNetMgr/tests/MonitorRig.h"
#include "platform/foundation/MainThread.h"
#include "uim/tests/RecordingCard.h"

namespace lmnet::test {
namespace {

int threadCount() {
    int n = 0;
    if (DIR* d = ::opendir("/proc/self/task")) {
        while (const dirent* e = ::readdir(d))
            n += e->d_name[0] != '.';
        ::closedir(d);
    }
    return n;
}

// A connection the tests set up by hand: a type and a state, nothing else.
class FakeConn final : public LMConnBase {
  public:
    FakeConn(LMDataCenter* dc, std::int32_t type, std::int32_t state) : LMConnBase(dc) {
        setNetworkType(type);
        setConnectState(state);
    }
    std::int32_t doConnect(const std::optional<QVariantMap>&) override { return 0; }
    void doCancel() override {}
    void doDisconnect() override {}
    std::int32_t getSignal() override { return 0; }
    std::int32_t getRate() override { return 0; }
    bool isDisconnectSupport() override { return false; }
};

// ---- The first cycle, by what the three sites answer -------------------------------------------

struct StartCase {
    const char* name;
    const char* sites[3];
    int state, type;
};

void PrintTo(const StartCase& c, std::ostream* os) {
    *os << c.name;
}

class FirstCycle : public MonitorRig, public ::testing::WithParamInterface<StartCase> {};

TEST_P(FirstCycle, PostsOnceWithTheTypeFound) {
    const StartCase& c = GetParam();
    startPeerWithSites(c.sites[0], c.sites[1], c.sites[2]);
    ethernetPrimary();
    makeMonitor();
    ASSERT_TRUE(checker->startCheck());
    ASSERT_TRUE(waitForEvents(1));
    ASSERT_TRUE(settle());
    const auto e = events();
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0].state, c.state);
    EXPECT_EQ(e[0].type, c.type);
    EXPECT_EQ(e[0].oldType, -1);
    EXPECT_EQ(center->getCurState(), c.state);
    if (c.type == kNetTypeOther) {
        EXPECT_EQ(center->getCurConn(),
                  std::static_pointer_cast<LMNetConn>(center->getOtherConn()));
        EXPECT_EQ(center->getOtherConn()->getState(), kStateConnected);
        EXPECT_EQ(center->getOtherConn()->interfaceName(), QStringLiteral("eth0"));
    } else {
        EXPECT_EQ(center->getCurConn(), nullptr);
    }
    // The portal's own page is never fetched: its address is refused before the hop.
    EXPECT_TRUE(peer->requests("page").empty());
    EXPECT_EQ(rec.size(), 0u) << "the monitor never posts as a connection";
}

INSTANTIATE_TEST_SUITE_P(
    Monitor, FirstCycle,
    ::testing::Values(
        StartCase{"on line over Ethernet", {"ok", "ok", "ok"}, 2, 1},
        StartCase{"portal redirect, two failures", {"redirect", "notFound", "notFound"}, 0, -1},
        StartCase{"https portal redirect", {"notFound", "redirectHttps", "notFound"}, 0, -1},
        StartCase{"meta refresh to the portal", {"meta", "notFound", "notFound"}, 0, -1},
        StartCase{"an empty 200 is off line", {"empty", "notFound", "notFound"}, 0, -1},
        StartCase{"one real answer among portals", {"redirect", "meta", "ok"}, 2, 1}));

// ---- Timing, adoption, stop --------------------------------------------------------------------

using Monitor = MonitorRig;

TEST_F(Monitor, OneAnswerAndTwoStallsIsOnLineWithoutWaitingForThem) {
    startPeerWithSites("stall", "ok", "stall");
    ethernetPrimary();
    makeMonitor();
    const auto t0 = clock.now();
    ASSERT_TRUE(checker->startCheck());
    // The clock never moves: the answer alone decides.
    ASSERT_TRUE(waitForEvents(1));
    EXPECT_EQ(events()[0].state, 2);
    EXPECT_EQ(events()[0].at, t0);
    // The stalled probes are stopped at once; the cycle is released half a second later.
    ASSERT_TRUE(settle());
    EXPECT_EQ(checker->cyclesToClean(), 1u);
    clock.advance(LMNetChecker::kCycleRelease);
    ASSERT_TRUE(lumora::test::eventually([&] { return checker->cyclesToClean() == 0; }));
}

TEST_F(Monitor, OffLineReChecksBackOffFrom2To256Seconds) {
    startPeerWithSites("notFound", "notFound", "notFound");
    makeMonitor();
    ASSERT_TRUE(checker->startCheck());
    ASSERT_TRUE(waitForEvents(1));
    const auto t0 = events()[0].at;
    std::vector<long> at;
    for (const int gap : {2, 4, 16, 256, 256}) {
        ASSERT_TRUE(settle());
        const std::size_t before = eventCount();
        clock.advance(std::chrono::seconds(gap) - 1ms);
        ASSERT_TRUE(settle());
        EXPECT_EQ(eventCount(), before) << "a re-check came early, before " << gap << " s";
        clock.advance(1ms);
        ASSERT_TRUE(waitForEvents(before + 1));
        const auto e = events().back();
        EXPECT_EQ(e.state, 0);
        EXPECT_EQ(e.type, -1);
        EXPECT_EQ(e.oldType, -1);  // every off-line result is posted, also an unchanged one
        at.push_back(std::chrono::duration_cast<std::chrono::seconds>(e.at - t0).count());
    }
    EXPECT_EQ(at, (std::vector<long>{2, 6, 22, 278, 534}));
}

TEST_F(Monitor, OnLineAgainStartsTheBackOffAfresh) {
    const std::string portalThenOk = R"({"portal": "notFound", "online": "ok"})";
    startPeer(R"({"probeSites": [)" + portalThenOk + "," + portalThenOk + "," + portalThenOk +
              "]}");
    ethernetPrimary();
    makeMonitor();
    ASSERT_TRUE(checker->startCheck());
    ASSERT_TRUE(waitForEvents(1));
    for (const int gap : {2, 4, 16}) {
        ASSERT_TRUE(settle());
        const std::size_t before = eventCount();
        clock.advance(std::chrono::seconds(gap));
        ASSERT_TRUE(waitForEvents(before + 1));
    }
    ASSERT_TRUE(settle());
    EXPECT_EQ(checker->checkTimeInterval(), 256.0);
    // The 256 s re-check finds the machine on line (no re-check is pending then)...
    peer->setLinkState("online");
    clock.advance(256s);
    ASSERT_TRUE(waitForEvents(5));
    EXPECT_EQ(events().back().state, 2);
    ASSERT_TRUE(settle());
    // ...and when it is off line again, the first re-check comes after 2 s, not 256 s.
    peer->setLinkState("portal");
    net->makePrimary(net->addService(QString(netconfig::kTypeEthernet), QStringLiteral("eth1")));
    ASSERT_TRUE(waitForEvents(6));
    EXPECT_EQ(events().back().state, 0);
    EXPECT_EQ(events().back().oldType, 1);
    ASSERT_TRUE(settle());
    const auto off = events().back().at;
    clock.advance(2s);
    ASSERT_TRUE(waitForEvents(7));
    EXPECT_EQ(events().back().at - off, std::chrono::seconds(2));
}

TEST_F(Monitor, AnOutsideDialUpIsAdoptedWithoutAPostAndTwoCyclesPostOnce) {
    std::atomic<LMStandardAT*> card1X{nullptr};
    startPeerWithSites("ok", "ok", "ok");
    const auto id = lmnet::createDialService(QStringLiteral("ttyVT.Modem"));
    ASSERT_TRUE(id);
    net->bringUpLink(*id);
    LMNetChecker::Options o;
    o.card = [&card1X] { return card1X.load(); };
    makeMonitor(std::move(o));
    ASSERT_TRUE(checker->startCheck());
    ASSERT_TRUE(waitForEvents(1));
    ASSERT_TRUE(settle());
    EXPECT_EQ(events()[0].state, 2);
    EXPECT_EQ(events()[0].type, kNetTypeCdma3G);  // no card: 3G
    const auto threeG = center->getCdma3GConn();
    EXPECT_EQ(center->getCurConn(), std::static_pointer_cast<LMNetConn>(threeG));
    EXPECT_EQ(threeG->getState(), kStateConnected);
    ASSERT_TRUE(threeG->connection());
    EXPECT_EQ(threeG->connection()->serviceId(), *id);
    EXPECT_EQ(rec.size(), 0u) << "adopted without a post";

    // A second cycle finds 32 again: nothing is posted.
    checker->startNetStrategy();
    ASSERT_TRUE(settle());
    EXPECT_EQ(checker->connectionType(), kNetTypeCdma3G);
    EXPECT_EQ(eventCount(), 1u);

    // With a card set to 1X (preferred mode 2) the same link is the 1X object's.
    checker->stopCheck();
    uimtest::RecordingCard card;
    card1X = &card;
    ASSERT_TRUE(checker->startCheck());
    ASSERT_TRUE(waitForEvents(2));
    ASSERT_TRUE(settle());
    EXPECT_EQ(events()[1].type, kNetTypeCdma1X);
    EXPECT_EQ(events()[1].oldType, -1);
    EXPECT_EQ(center->getCurConn(), std::static_pointer_cast<LMNetConn>(center->getCdma1XConn()));
    EXPECT_EQ(center->getCdma1XConn()->getState(), kStateConnected);
    checker->stopCheck();
    card1X = nullptr;
}

TEST_F(Monitor, TheDaemonsPPPoELinkCountsAs3) {
    startPeerWithSites("ok", "notFound", "notFound");
    ethernetPrimary();
    makeMonitor();
    // The daemon's link has no system service: the Ethernet service is primary and the
    // connected PPPoE object current.
    center->setCurConnect(std::make_shared<FakeConn>(&dc, kNetTypeADSL, kStateConnected));
    ASSERT_TRUE(checker->startCheck());
    ASSERT_TRUE(waitForEvents(1));
    EXPECT_EQ(events()[0].type, kNetTypeADSL);
    EXPECT_EQ(center->getCurConn()->getType(), kNetTypeADSL);
}

TEST_F(Monitor, NoPrimaryServiceIsOffLineAtOnceOnTheMonitorThread) {
    startPeerWithSites("ok", "ok", "ok");
    const QString eth = ethernetPrimary();
    makeMonitor();
    ASSERT_TRUE(checker->startCheck());
    ASSERT_TRUE(waitForEvents(1));
    ASSERT_TRUE(settle());
    net->deactivate(eth);
    ASSERT_TRUE(waitForEvents(2));
    const auto e = events()[1];
    EXPECT_EQ(e.state, 0);
    EXPECT_EQ(e.type, -1);
    EXPECT_EQ(e.oldType, 1);
    EXPECT_EQ(e.at, events()[0].at) << "no probe ran for it";
    EXPECT_EQ(center->getCurConn(), nullptr);
}

TEST_F(Monitor, StopDropsResultsAndStartsStopsLeaveNoThread) {
    const std::string stallThenOk = R"({"portal": "stall", "online": "ok"})";
    startPeer(R"({"probeSites": [)" + stallThenOk + "," + stallThenOk + "," + stallThenOk + "]}");
    ethernetPrimary();
    makeMonitor();
    const int before = threadCount();
    for (std::size_t i = 0; i < 100; ++i) {
        ASSERT_TRUE(checker->startCheck());
        // Mid-probe: all three requests are at the sites, unanswered.
        ASSERT_TRUE(peer->waitForArrived("", 3 * (i + 1))) << "round " << i;
        checker->stopCheck();
        peer->releaseStalls();  // a stalled request holds one of the peer's threads
        ASSERT_FALSE(checker->isWorking());
        ASSERT_TRUE(checker->netCheckIdentifier().isEmpty());
    }
    EXPECT_EQ(checker->cyclesInFlight() + checker->cyclesToClean(), 0u);
    // Each stop only asked: the stopped periods' threads end on their own.
    EXPECT_TRUE(lumora::test::eventually([&] { return threadCount() == before; }))
        << threadCount() << " threads, " << before << " before";
    // What the stalled sites answered, and the probes' 10 s passing, reach nobody.
    clock.advance(10s);
    EXPECT_EQ(eventCount(), 0u);

    // A later start begins afresh: its first cycle posts although the type is the one posted
    // before the stop.
    peer->setLinkState("online");
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(checker->startCheck());
        ASSERT_TRUE(waitForEvents(static_cast<std::size_t>(round) + 1));
        ASSERT_TRUE(settle());
        EXPECT_EQ(events().back().type, kNetTypeOther);
        EXPECT_EQ(events().back().oldType, -1);
        checker->stopCheck();
    }
    EXPECT_TRUE(lumora::test::eventually([&] { return threadCount() == before; }));
}

TEST_F(Monitor, AStopFromAnObserverOnAProbeThreadEndsEverything) {
    startPeerWithSites("ok", "ok", "ok");
    ethernetPrimary();
    makeMonitor();
    const int before = threadCount();
    lumora::NotificationCenter::defaultCenter().addObserver(
        this, QString::fromLatin1(lmnet::kNetEventNotificationName), {},
        [this](const lumora::Notification&) { checker->stopCheck(); });
    ASSERT_TRUE(checker->startCheck());
    ASSERT_TRUE(waitForEvents(1));
    EXPECT_NE(events()[0].thread, std::this_thread::get_id());
    ASSERT_TRUE(lumora::test::eventually([&] { return !checker->isWorking(); }));
    EXPECT_TRUE(lumora::test::eventually([&] { return threadCount() == before; }));
}

// Start, stop, start, stop, start from the main thread with a period still ending: no call
// waits, the last start runs one period whose first cycle posts once, and a last stop leaves
// no thread.
TEST_F(Monitor, StartStopInterleavingsRunTheLastStartOnceAfterTheStoppedPeriodsEnd) {
    const std::string stallThenOk = R"({"portal": "stall", "online": "ok"})";
    startPeer(R"({"probeSites": [)" + stallThenOk + "," + stallThenOk + "," + stallThenOk + "]}");
    ethernetPrimary();
    makeMonitor();
    const int before = threadCount();
    ASSERT_TRUE(checker->startCheck());
    ASSERT_TRUE(peer->waitForArrived("", 3));  // its probes hang at the sites
    checker->stopCheck();
    peer->setLinkState("online");
    ASSERT_TRUE(checker->startCheck());
    checker->stopCheck();
    ASSERT_TRUE(checker->startCheck());
    EXPECT_TRUE(checker->isWorking());
    peer->releaseStalls();
    ASSERT_TRUE(waitForEvents(1));
    ASSERT_TRUE(settle());
    clock.advance(LMNetChecker::kCycleRelease);
    ASSERT_TRUE(lumora::test::eventually([&] { return !checker->isStopping(); }));
    EXPECT_EQ(eventCount(), 1u);
    EXPECT_EQ(events()[0].type, kNetTypeOther);
    EXPECT_EQ(events()[0].oldType, -1);
    checker->stopCheck();
    EXPECT_TRUE(lumora::test::eventually([&] { return threadCount() == before; }));
    EXPECT_EQ(eventCount(), 1u);
}

// The switch tip runs on the main thread while the advice thread waits for it; its "switch
// now" starts a connect run, which stops the monitor, while a probe thread posts a network
// event whose handler stops the advice. None of the three may wait for another.
TEST_F(Monitor, TheSwitchTipsConnectRunAndTheProbeStoppingTheAdviceWaitForNoOne) {
    startPeerWithSites("ok", "ok", "ok");
    ethernetPrimary();
    makeMonitor();
    dc.configTable().configDictionary().setValue(
        QStringLiteral("NetworkProfile.AutomaticConnection.NotifySwitchToWiFi"), 1);
    center->setCurConnect(center->getCdma3GConn());

    // Before the advice's own handler: a probe thread has begun posting.
    std::atomic<bool> restarted{false};
    lumora::test::Signal probePosting;
    int gateKey = 0, tipKey = 0;
    auto& nc = lumora::NotificationCenter::defaultCenter();
    nc.addObserver(&gateKey, QString::fromLatin1(lmnet::kNetEventNotificationName), {},
                   [&](const lumora::Notification&) {
                       if (restarted && !lumora::isMainThread())
                           probePosting.set();
                   });
    std::atomic<int> wifi{0};
    lumora::test::Counter waits;
    LMNetSwitchMonitor::Options so;
    so.center = [this]() -> LMNetMgrCenter& { return *center; };
    so.dataCenter = &dc;
    so.wifiSignal = [&] { return wifi.load(); };
    so.waiting = [&] { waits.add(); };
    auto advice = std::make_unique<LMNetSwitchMonitor>(so);

    std::atomic<bool> tipEnded{false};
    std::thread connectRun;
    lumora::test::Signal monitorStopped;
    nc.addObserver(&tipKey, QString::fromLatin1(lmnet::kSwitchNetworkNotificationName), {},
                   [&](const lumora::Notification&) {
                       restarted = true;
                       EXPECT_TRUE(checker->startCheck());
                       lumora::runOnMainBlocking([&] {
                           // "Switch now": the connect run stops the monitor while the probe posts.
                           // The stop runs beside this thread, which waits for it as the run would.
                           EXPECT_TRUE(probePosting.wait());
                           connectRun = std::thread([&] {
                               checker->stopCheck();
                               monitorStopped.set();
                           });
                           EXPECT_TRUE(monitorStopped.wait())
                               << "the stop waited for the probe thread";
                           tipEnded = true;
                       });
                   });

    // 3G on line with no WiFi in reach; then 40 s of WiFi signal.
    nc.post(QString::fromLatin1(lmnet::kNetEventNotificationName), {},
            {{QStringLiteral("NetState"), 2},
             {QStringLiteral("NetType"), kNetTypeCdma3G},
             {QStringLiteral("OldNetType"), -1}});
    ASSERT_TRUE(waits.waitFor(1));
    wifi = 3;
    for (int i = 1; i <= lmnet::SwitchSampler::kReadings; ++i) {
        ASSERT_TRUE(waits.waitFor(i));
        clock.advance(lmnet::SwitchSampler::kWait);
    }
    ASSERT_TRUE(lumora::test::eventually([&] {
        QCoreApplication::processEvents();
        return tipEnded.load();
    }));
    connectRun.join();
    EXPECT_TRUE(lumora::test::eventually([&] { return !advice->isMonitoring(); }));
    EXPECT_TRUE(lumora::test::eventually([&] { return !checker->isStopping(); }));
    EXPECT_FALSE(checker->isWorking());
    nc.removeObserver(&gateKey);
    nc.removeObserver(&tipKey);
}

// ---- The centre keeps the line the client opened ------------------------------------------------

struct HeldCase {
    const char* name;
    bool posted2;    // the dial-up posted its 2 (the client dialled), or was only adopted
    bool hungUp;     // it posted 8 since
    bool keptAfter;  // the current connection after the monitor's off-line report
};

void PrintTo(const HeldCase& c, std::ostream* os) {
    *os << c.name;
}

class HeldLine : public MonitorRig, public ::testing::WithParamInterface<HeldCase> {};

TEST_P(HeldLine, TheMonitorsReportsChangeTheCurrentConnectionUnlessItIsTheClientsLineUp) {
    const HeldCase& c = GetParam();
    startPeerWithSites("ok", "ok", "ok");
    makeMonitor();
    const auto id = lmnet::createDialService(QStringLiteral("ttyVT.Modem"));
    ASSERT_TRUE(id);
    net->bringUpLink(*id);
    const auto threeG = center->getCdma3GConn();
    threeG->setConnection(netconfig::PppConnection::create(*id));
    center->setCurConnect(threeG);
    auto& nc = lumora::NotificationCenter::defaultCenter();
    const auto post = [&](int state) {
        nc.post(QString::fromLatin1(lmnet::kConnectNotificationName),
                lumora::NotificationObject(static_cast<const LMNetConn*>(threeG.get())),
                {{QString::fromLatin1(lmnet::kNetTypeKey), kNetTypeCdma3G},
                 {QString::fromLatin1(lmnet::kNetStateKey), state},
                 {QString::fromLatin1(lmnet::kCodeKey), 0}});
    };
    if (c.posted2)
        post(kStateConnected);
    if (c.hungUp) {
        post(kStateDisconnected);
        center->setCurConnect(threeG);  // adopted again by the monitor
    }
    const std::shared_ptr<LMNetConn> line = threeG;
    ASSERT_EQ(center->getCurConn(), line);

    center->setDefaultConn();
    const std::shared_ptr<LMNetConn> other = center->getOtherConn();
    EXPECT_EQ(center->getCurConn(), c.keptAfter ? line : other);
    center->setCurConnect(threeG);
    nc.post(QString::fromLatin1(lmnet::kNetEventNotificationName), {},
            {{QStringLiteral("NetState"), 0}, {QStringLiteral("NetType"), -1}});
    EXPECT_EQ(center->getCurState(), 0);
    EXPECT_EQ(center->getCurConn(), c.keptAfter ? line : nullptr);
    threeG->setConnection(nullptr);
}

INSTANTIATE_TEST_SUITE_P(Centre, HeldLine,
                         ::testing::Values(HeldCase{"dialled by the client", true, false, true},
                                           HeldCase{"adopted from the system", false, false, false},
                                           HeldCase{"hung up since", true, true, false}));

}  // namespace
}  // namespace lmnet::test
