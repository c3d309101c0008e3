// The network configuration's interface on the simulated backend, with the fake clock.
#include "platform/netconfig/NetConfig.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "platform/netconfig/Backend.h"
#include "platform/netconfig/PppCodes.h"
#include "platform/netconfig/SimulatedNetwork.h"
#include "platform/testing/Eventually.h"
#include "platform/testing/TempDir.h"
#include "sim/card/ModemPort.h"
#include "sim/card/SimCard.h"

using namespace std::chrono_literals;
using namespace lumora::netconfig;
using lumora::RunLoop;
using lumora::test::eventually;

namespace {

// Exercises the stored preferences, the watched store and PPP connections through the public
// interface, with a SimulatedNetwork installed as the backend. Changes gather in a Preferences
// view and reach the others by a commit; a connection is then created from a service's id, started
// by a script or by a dial through a modem port, and reports its events on the run loop it is
// scheduled on. Tests act on the network object directly where another process or the outside
// world would. Events arrive on a worker thread while timed steps wait for the fake clock, so a
// test polls for one state before it advances to the next.
const QString kClient = QStringLiteral("com.Qorvid.Corvinet");

// A worker thread that runs a loop until the end of the test.
struct LoopThread {
    std::shared_ptr<RunLoop> loop = RunLoop::create("test worker");
    std::thread::id id;
    // Declared last: the thread starts at once and uses loop and id, which must exist by then. It
    // is also the first member destroyed, so it is joined while they are still there.
    std::jthread thread{[this] {
        // Stored before the loop runs, so a callback that came through the loop can be compared
        // with it.
        id = std::this_thread::get_id();
        loop->run();
    }};
    // The jthread is joined right after this body, and without the end that join would wait for
    // run() for good.
    ~LoopThread() { loop->end(); }
};

// Status events as a connection's callback saw them, with the thread it ran on.
struct Events {
    // The callback fills both vectors on the loop's thread while the test thread reads them.
    std::mutex m;
    std::vector<StatusEvent> seen;
    std::vector<std::thread::id> threads;
    // The callback captures this, so an Events object is declared before the connection that uses
    // it.
    PppConnection::Callback callback() {
        return [this](const StatusEvent& e) {
            std::lock_guard g(m);
            seen.push_back(e);
            threads.push_back(std::this_thread::get_id());
        };
    }
    std::vector<int> ppp() {
        std::lock_guard g(m);
        std::vector<int> out;
        for (const auto& e : seen)
            out.push_back(e.pppStatus);
        return out;
    }
    // Looks at the newest event alone, so it suits states in which an attempt rests until the
    // clock moves or the test acts. A status that is merely passed may be gone before the poll
    // sees it; ppp() keeps those.
    bool reach(ConnectionStatus s, int ppp) {
        return eventually([&] {
            std::lock_guard g(m);
            return !seen.empty() && seen.back().status == s && seen.back().pppStatus == ppp;
        });
    }
};

// Fills in the steps and leaves the rest at its defaults; tests that want a failure or a drop set
// that field afterwards.
PppScript script(std::vector<PppScript::Step> steps) {
    PppScript s;
    s.steps = std::move(steps);
    return s;
}

class NetConfigTest : public ::testing::Test {
  protected:
    lumora::FakeClock fake;
    lumora::ScopedClock useClock{fake};
    // Made after the clock is in place and before the backend is installed. Destruction runs the
    // other way: the backend is taken out first and the clock goes last.
    std::shared_ptr<SimulatedNetwork> net = std::make_shared<SimulatedNetwork>();
    ScopedBackend useNet{net};

    // The resolver is shared by the whole process, and one test's resolver refers to a local
    // variable, so it must not stay set for the next test.
    ~NetConfigTest() override { setModemResolver(nullptr); }

    // A stored PPP service over the modem port `port`, in the current set.
    QString addDialService(const QString& port = QStringLiteral("ttyVT.Modem")) {
        // Works in a view of its own and commits it, as a service that is not committed stays
        // unknown to everyone else.
        auto prefs = Preferences::open(kClient);
        const auto id = prefs->createService(*Interface::ppp(Interface::modem(port)));
        prefs->setServiceName(*id, QStringLiteral("USB-KEY DAIL"));
        prefs->establishDefaultConfiguration(*id);
        // Set after the default configuration, so that these values are the ones that get stored.
        prefs->setEntity(*id, kEntityPPP,
                         {{kPPPAuthName, QStringLiteral("card@3g.lumora.example")},
                          {kPPPCommRemoteAddress, QStringLiteral("#777")}});
        prefs->addServiceToSet(prefs->currentSetId(), *id);
        EXPECT_TRUE(prefs->commit());
        return *id;
    }
    // The password travels in the start options alone: addDialService() stores the name and the
    // number but no password.
    static QVariantMap dialOptions(const QString& password) {
        return {{kEntityPPP, QVariantMap{{kPPPAuthName, QStringLiteral("card@3g.lumora.example")},
                                         {kPPPAuthPassword, password},
                                         {kPPPCommRemoteAddress, QStringLiteral("#777")}}}};
    }
};

TEST_F(NetConfigTest, ServicesEntitiesAndOrderSurviveACommit) {
    auto prefs = Preferences::open(kClient, createAuthorization(19));
    ASSERT_TRUE(prefs);
    EXPECT_TRUE(prefs->hasAuthorization());
    const QString set = prefs->currentSetId();
    ASSERT_FALSE(set.isEmpty());
    const QString ethernet = net->addService(QString(kTypeEthernet), QStringLiteral("eth0"));
    prefs = Preferences::open(kClient);  // the service above was stored by someone else
    const auto dial = prefs->createService(*Interface::ppp(Interface::modem("ttyVT.Modem")));
    ASSERT_TRUE(dial);
    // An id equals its own upper-case form, so it has no lower-case letters.
    EXPECT_EQ(*dial, dial->toUpper());
    EXPECT_TRUE(prefs->setServiceName(*dial, QStringLiteral("USB-KEY DAIL")));
    EXPECT_TRUE(prefs->establishDefaultConfiguration(*dial));
    // Reads the entity, adds one key and writes the whole map back, so that what it already held
    // is kept.
    QVariantMap modem = prefs->entity(*dial, kEntityModem);
    modem.insert(kModemDeviceModel, QStringLiteral("VT-C810"));
    EXPECT_TRUE(prefs->setEntity(*dial, kEntityModem, modem));
    EXPECT_TRUE(prefs->addServiceToSet(set, *dial));
    EXPECT_TRUE(prefs->setServiceOrder(set, {*dial, ethernet}));
    // Taken explicitly so that one lock spans both the commit and the apply; a commit without it
    // takes and releases a lock of its own.
    EXPECT_TRUE(prefs->lock(true));
    EXPECT_TRUE(prefs->commit());
    EXPECT_TRUE(prefs->apply());
    EXPECT_TRUE(prefs->unlock());
    // All the changes made in the view count as one commit, and the service added through net is
    // not counted.
    EXPECT_EQ(net->commits(), 1);
    EXPECT_EQ(net->applies(), 1);

    // A new view, so the checks read what was stored and not what the writing view remembers.
    auto again = Preferences::open(kClient);
    const auto svc = again->service(*dial);
    ASSERT_TRUE(svc);
    EXPECT_EQ(svc->name, "USB-KEY DAIL");
    EXPECT_FALSE(svc->madeUp);
    // The chain: PPP over the modem of the port, over its serial line.
    EXPECT_EQ(svc->interface.type, kTypePPP);
    EXPECT_EQ(svc->interface.subType, kSubTypePPPSerial);
    ASSERT_TRUE(svc->interface.beneath);
    EXPECT_EQ(svc->interface.beneath->type, kTypeModem);
    EXPECT_EQ(svc->interface.beneath->deviceName, "ttyVT.Modem");
    ASSERT_TRUE(svc->interface.beneath->beneath);
    EXPECT_EQ(svc->interface.beneath->beneath->type, kTypeSerial);
    // The stored entry is flat: type, subtype and port name stand in one map, while service()
    // gives them as a chain of interfaces.
    const QVariantMap entry = again->value("/NetworkServices/" + *dial + "/Interface").toMap();
    EXPECT_EQ(entry.value(kKeyType), "PPP");
    EXPECT_EQ(entry.value(kKeySubType), "PPPSerial");
    EXPECT_EQ(entry.value(kKeyDeviceName), "ttyVT.Modem");
    EXPECT_EQ(again->entity(*dial, kEntityModem).value(kModemDeviceModel), "VT-C810");
    // The test never sets this entity; it comes with the service's defaults.
    EXPECT_EQ(again->entity(*dial, kEntityIPv4).value("ConfigMethod"), "PPP");
    EXPECT_EQ(again->serviceOrder(set), (QStringList{*dial, ethernet}));

    // Removing a service takes it out of its set and the order.
    EXPECT_TRUE(again->removeService(*dial));
    EXPECT_TRUE(again->commit());
    auto third = Preferences::open(kClient);
    EXPECT_FALSE(third->service(*dial));
    // Read straight after the failed call, before another call can put its own result there.
    EXPECT_EQ(lastError(), int(Status::NoKey));
    EXPECT_EQ(third->serviceOrder(set), QStringList{ethernet});
    // The set's own entry for the service has to go too, not just the service and its place in the
    // order.
    EXPECT_FALSE(third->value("/Sets/" + set + "/Network/Service/" + *dial).isValid());

    // Over something that is neither a modem nor a network link, no PPP interface.
    Interface vpn;
    vpn.type = QStringLiteral("IPSec");
    EXPECT_FALSE(Interface::ppp(vpn));
    // The id is taken as a key and not as a path: "../Sets" names no service, so the call fails
    // like one for any unknown id.
    EXPECT_FALSE(third->removeService(QStringLiteral("../Sets")));
    EXPECT_EQ(lastError(), int(Status::NoKey));
}

TEST_F(NetConfigTest, LocksAndStaleViewsProtectOthersChanges) {
    auto a = Preferences::open(kClient);
    auto b = Preferences::open(kClient);
    // Unlocking without holding the lock is an error of its own and is not passed over silently.
    EXPECT_FALSE(a->unlock());
    EXPECT_EQ(lastError(), int(Status::NotLocked));

    // Another process holds the lock: no wait fails at once, a wait waits for it.
    net->setLockedElsewhere(true);
    EXPECT_FALSE(a->lock(false));
    EXPECT_EQ(lastError(), int(Status::Locked));
    // The release may come before or after `a` starts to wait; in both orders the call below must
    // end with the lock held.
    std::jthread release([&] { net->setLockedElsewhere(false); });
    EXPECT_TRUE(a->lock(true));
    release.join();
    EXPECT_FALSE(b->lock(false));  // held by `a` now
    EXPECT_TRUE(a->unlock());

    // `b` commits first; `a`'s view is stale and must not overwrite it.
    const auto fromB = b->createService(Interface::modem("ttyVT.Modem"));
    EXPECT_TRUE(b->commit());
    EXPECT_FALSE(b->isLocked());  // the commit's own lock was released
    a->createService(Interface::modem("ttyOther"));
    // Nobody holds the lock here, yet it is refused: a view older than the store fails with Stale,
    // which tells it from the Locked above.
    EXPECT_FALSE(a->lock(false));
    EXPECT_EQ(lastError(), int(Status::Stale));
    EXPECT_FALSE(a->commit());
    EXPECT_EQ(lastError(), int(Status::Stale));
    // Exactly one service is stored, so the one `a` made in its stale view never got there.
    const auto stored = tree::services(net->storedPreferences());
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].id, *fromB);

    // Preferences that cannot be had, and a refused authorization.
    net->setAuthorizationRefused(true);
    EXPECT_EQ(createAuthorization(kAuthInteractionAllowed | kAuthExtendRights | kAuthPreAuthorize),
              nullptr);
    net->setPreferencesUnavailable(true);
    // No view at all is given, rather than an empty one that could be mistaken for empty
    // preferences.
    EXPECT_EQ(Preferences::open(kClient), nullptr);
    EXPECT_EQ(lastError(), int(Status::NoStore));
}

TEST_F(NetConfigTest, PrimaryServiceChangesReachTheWatchersRunLoop) {
    LoopThread worker;
    // The watcher's callback writes both vectors on the worker thread, so reads in the test take
    // this lock too.
    std::mutex m;
    std::vector<QStringList> calls;
    std::vector<std::thread::id> threads;
    auto store = DynamicStore::create(QStringLiteral("LumoraClient"), [&](const QStringList& keys) {
        std::lock_guard g(m);
        calls.push_back(keys);
        threads.push_back(std::this_thread::get_id());
    });
    ASSERT_TRUE(store->setNotificationKeys({QString(kGlobalIPv4Key)}));
    ASSERT_TRUE(store->schedule(worker.loop));
    // Scheduled on the same loop but given no keys, so a single call to it fails the test.
    auto deaf = DynamicStore::create(QStringLiteral("other"), [&](const QStringList&) {
        ADD_FAILURE() << "a store that watches no key is told nothing";
    });
    deaf->schedule(worker.loop);
    const auto callCount = [&] {
        std::lock_guard g(m);
        return calls.size();
    };

    // With no primary service the key is absent altogether: the value is invalid, not an empty
    // map.
    EXPECT_FALSE(store->value(kGlobalIPv4Key).isValid());
    EXPECT_TRUE(primaryService().isEmpty());
    const QString wifi = net->addService(QString(kTypeIEEE80211), QStringLiteral("wlan0"));
    net->makePrimary(wifi);
    ASSERT_TRUE(eventually([&] { return callCount() == 1; }));
    EXPECT_EQ(primaryService(), wifi);
    const QVariantMap v = store->value(kGlobalIPv4Key).toMap();
    EXPECT_EQ(v.value(kPrimaryService), wifi);
    EXPECT_EQ(v.value(kPrimaryInterface), "wlan0");

    // If this made a call, the deactivation would bring the count to 3 and the final check for 2
    // would fail.
    net->makePrimary(wifi);  // no change, no call
    net->deactivate(wifi);
    ASSERT_TRUE(eventually([&] { return callCount() == 2; }));
    EXPECT_FALSE(store->value(kGlobalIPv4Key).isValid());

    store->unschedule();
    // No service is primary at this point, so this is a real change; the silence that follows is
    // due to the unschedule.
    net->makePrimary(wifi);
    // A third call would come through the same loop; a task posted after it runs after it.
    lumora::test::Signal flushed;
    worker.loop->post([&] { flushed.set(); });
    ASSERT_TRUE(flushed.wait());
    std::lock_guard g(m);
    EXPECT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0], QStringList{QString(kGlobalIPv4Key)});
    for (auto id : threads)
        EXPECT_EQ(id, worker.id);
}

TEST_F(NetConfigTest, ScriptedAttemptsComeUpFailDropAndHangUp) {
    const QString id = addDialService();
    // Gives the port name some path to resolve to; the attempts in this test follow scripts.
    setModemResolver([](const QString&) { return QStringLiteral("/dev/null"); });
    LoopThread worker;
    Events ev;
    auto conn = PppConnection::create(id, ev.callback());
    ASSERT_TRUE(conn);
    ASSERT_TRUE(conn->schedule(worker.loop));
    EXPECT_EQ(conn->status(), ConnectionStatus::Disconnected);

    // Up, with steps on the clock.
    net->scriptNextAttempt(script({{1}, {3, 2s}, {5, 1s}, {8, 1s}}));
    ASSERT_TRUE(conn->start(dialOptions("pw")));
    EXPECT_FALSE(conn->start(dialOptions("pw")));  // not disconnected
    EXPECT_EQ(lastError(), int(Status::Busy));
    ASSERT_TRUE(ev.reach(ConnectionStatus::Connecting, 1));
    fake.advance(2s);
    ASSERT_TRUE(ev.reach(ConnectionStatus::Connecting, 3));
    // Covers two steps of 1 s each. Status 5 is passed on the way to 8, so it is checked in the
    // full list and not with reach().
    fake.advance(2s);
    ASSERT_TRUE(ev.reach(ConnectionStatus::Connected, 8));
    EXPECT_EQ(ev.ppp(), (std::vector<int>{1, 3, 5, 8}));
    const auto dial = net->lastDial();
    ASSERT_TRUE(dial);
    EXPECT_EQ(dial->user, "card@3g.lumora.example");
    EXPECT_EQ(dial->password, "pw");
    EXPECT_EQ(dial->remoteAddress, "#777");
    // Position 0, as this is the only service the test has added.
    EXPECT_EQ(dial->orderPosition, 0);
    EXPECT_EQ(primaryService(), id);
    const QVariantMap ext = conn->extendedStatus();
    // Two levels of status: the outer one is the connection's, where 2 is Connected, and the one
    // within the PPP entity is the PPP status, 8.
    EXPECT_EQ(ext.value(kStatus).toInt(), 2);
    const QVariantMap ppp = ext.value(kEntityPPP).toMap();
    EXPECT_EQ(ppp.value(kStatus).toInt(), 8);
    // The connect time is in seconds since boot, not the time of day. The clock has not moved
    // since the link came up, so the two are equal.
    EXPECT_EQ(ppp.value(kPPPConnectTime).toLongLong(), secondsSinceBoot());
    EXPECT_EQ(ext.value(kEntityIPv4).toMap().value(kIPv4Addresses).toStringList(),
              QStringList{"10.64.23.7"});
    fake.advance(10s);
    // 40960 bytes after 10 s is 4096 for each second the link has been up.
    EXPECT_EQ(conn->statistics().value(kEntityPPP).toMap().value(kBytesIn).toULongLong(), 40960u);
    EXPECT_EQ(secondsSinceBoot() - ppp.value(kPPPConnectTime).toLongLong(), 10);

    // Our hang-up.
    ASSERT_TRUE(conn->stop());
    ASSERT_TRUE(ev.reach(ConnectionStatus::Disconnected, 0));
    // The hang-up adds 9, 10 and 0 to the four statuses of the dial.
    EXPECT_EQ(ev.ppp(), (std::vector<int>{1, 3, 5, 8, 9, 10, 0}));
    // The cause outlives the link: it is still there to read once the connection is down.
    EXPECT_EQ(conn->extendedStatus().value(kEntityPPP).toMap().value(kPPPLastCause).toInt(),
              kPppExitUserRequest);
    EXPECT_TRUE(primaryService().isEmpty());

    // A failure with its code.
    PppScript failing = script({{1}, {3}});
    failing.failWith = kPppExitConnectFailed;
    net->scriptNextAttempt(failing);
    ASSERT_TRUE(conn->start(dialOptions("pw")));
    // Seven events are in from the first attempt, and this one adds 1, 3 and 0, which makes ten.
    // The count has to be waited for first: the newest event is still the earlier Disconnected, so
    // reach() alone could succeed before the attempt has run.
    ASSERT_TRUE(eventually([&] { return ev.ppp().size() == 10; }));
    ASSERT_TRUE(ev.reach(ConnectionStatus::Disconnected, 0));
    EXPECT_EQ(conn->extendedStatus().value(kEntityPPP).toMap().value(kPPPLastCause).toInt(),
              kPppExitConnectFailed);

    // A line that drops later.
    PppScript dropping = script({{8}});
    dropping.dropAfter = 30s;
    net->scriptNextAttempt(dropping);
    ASSERT_TRUE(conn->start(dialOptions("pw")));
    ASSERT_TRUE(ev.reach(ConnectionStatus::Connected, 8));
    // One second short of the 30 s after which the line drops, so the link must still be up; the
    // next second ends it.
    fake.advance(29s);
    EXPECT_EQ(conn->status(), ConnectionStatus::Connected);
    fake.advance(1s);
    ASSERT_TRUE(ev.reach(ConnectionStatus::Disconnected, 0));
    EXPECT_EQ(conn->extendedStatus().value(kEntityPPP).toMap().value(kPPPLastCause).toInt(),
              kPppExitHangup);

    // A start the system refuses.
    PppScript refused;
    // The refusal comes from start() itself, with its reason in lastError(), and not later as an
    // event.
    refused.refuseStart = Status::Failed;
    net->scriptNextAttempt(refused);
    EXPECT_FALSE(conn->start(dialOptions("pw")));
    EXPECT_EQ(lastError(), int(Status::Failed));
    for (auto t : ev.threads)
        EXPECT_EQ(t, worker.id);
}

// A connection's events run on threads of their own. Whoever drops the connection and the
// backend last ends the backend, there and then: never an event still running on its thread
// (a backend that joins its threads would otherwise wait for itself there).
TEST_F(NetConfigTest, TheBackendEndsWithItsLastOwnerNotOnAnEventsThread) {
    // Watches the backend without owning it, so it expires when the last real owner lets go.
    std::weak_ptr<Backend> ended;
    std::promise<void> entered, release;
    // Shared, so that the callback can wait on it; it blocks there until the test releases it.
    auto held = release.get_future().share();
    LoopThread worker;
    {
        // A backend apart from the fixture's, whose owners in this test, the connection among
        // them, all go at the end of this scope. The worker stands outside the scope, so its
        // thread is still running then.
        auto other = std::make_shared<SimulatedNetwork>();
        ended = other;
        ScopedBackend useOther(other);
        // Stored in `other`, which is the installed backend from the line above on.
        const QString id = addDialService();
        setModemResolver([](const QString&) { return QStringLiteral("/dev/null"); });
        bool first = true;
        auto conn = PppConnection::create(id, [&](const StatusEvent&) {
            // Lets the first event alone go on: a second set_value() on the promise would throw.
            if (!std::exchange(first, false))
                return;
            entered.set_value();
            held.wait();
        });
        ASSERT_TRUE(conn);
        ASSERT_TRUE(conn->schedule(worker.loop));
        other->scriptNextAttempt(script({{1}}));
        ASSERT_TRUE(conn->start(dialOptions("pw")));
        // Makes sure that an event is being handled on the worker when the scope drops the
        // connection and the backend.
        entered.get_future().wait();
    }
    // Read while the callback is still blocked, which is the whole point: were the running event
    // an owner, the backend would still be alive here. The result is kept and checked after the
    // release, so the worker is freed either way.
    const bool endedHere = ended.expired();
    release.set_value();
    EXPECT_TRUE(endedHere);
    // Asked separately, so that a failure above shows whether the backend ended late or not at
    // all.
    EXPECT_TRUE(eventually([&] { return ended.expired(); }));
}

TEST_F(NetConfigTest, ConnectionsOnlyForPppServicesAndALinkUpOutsideIsSeen) {
    const QString ethernet = net->addService(QString(kTypeEthernet), QStringLiteral("eth0"));
    // A known service of the wrong kind gives InvalidArgument, while an id that is not stored
    // gives NoKey.
    EXPECT_EQ(PppConnection::create(ethernet), nullptr);
    EXPECT_EQ(lastError(), int(Status::InvalidArgument));
    EXPECT_EQ(PppConnection::create(QStringLiteral("NO-SUCH-SERVICE")), nullptr);
    EXPECT_EQ(lastError(), int(Status::NoKey));

    // Without a script, the dial needs a modem port the resolver knows.
    const QString id = addDialService();
    auto conn = PppConnection::create(id);
    // The service is stored and of the right kind, so it gets a connection; the lack of a device
    // shows when it is started.
    EXPECT_FALSE(conn->start(dialOptions("pw")));
    EXPECT_EQ(lastError(), int(Status::NoDevice));

    // A link brought up before (an earlier run): every connection of the service sees it.
    net->bringUpLink(id);
    auto adopted = PppConnection::create(id);
    // Neither connection was started: status follows the service's link, whether the connection
    // was made before the link came up or after.
    EXPECT_EQ(adopted->status(), ConnectionStatus::Connected);
    EXPECT_EQ(conn->status(), ConnectionStatus::Connected);
    EXPECT_EQ(primaryService(), id);
    auto list = interfaces();
    ASSERT_TRUE(list);
    // Only the PPP link is listed; adding eth0 as a service did not add an interface.
    ASSERT_EQ(list->size(), 1u);
    EXPECT_EQ(list->at(0).name, "ppp0");
    EXPECT_EQ(list->at(0).flags, kInterfaceUp | kInterfaceRunning);
    EXPECT_EQ(list->at(0).ipv4, "10.64.23.7");
    // Stopped through one connection and seen by the other, as both stand for the same link.
    ASSERT_TRUE(adopted->stop());
    EXPECT_TRUE(eventually([&] { return conn->status() == ConnectionStatus::Disconnected; }));
}

TEST_F(NetConfigTest, APPPoEServiceRunsOverItsInterfaceAsScripted) {
    const QString ethernetId = net->addService(QString(kTypeEthernet), "eth0");
    auto prefs = Preferences::open(kClient);
    const auto ethernet = prefs->service(ethernetId);
    ASSERT_TRUE(ethernet);
    // PPP over the stored Ethernet interface, where the dial services above use a modem.
    const auto id = prefs->createService(*Interface::ppp(ethernet->interface));
    ASSERT_TRUE(id);
    prefs->setEntity(*id, kEntityPPP,
                     {{kPPPAuthName, QStringLiteral("Corvinet")},
                      {kPPPCommRemoteAddress, QStringLiteral("CorvinetPPP")}});
    ASSERT_TRUE(prefs->commit());
    auto conn = PppConnection::create(*id);
    ASSERT_TRUE(conn);
    // Gives a name and password but no remote address, so the dial has to take that from the
    // stored service.
    const QVariantMap account{{kEntityPPP, QVariantMap{{kPPPAuthName, QStringLiteral("alice")},
                                                       {kPPPAuthPassword, QStringLiteral("pw")}}}};
    // Nothing to dial through without a script: the simulation has no access concentrator.
    EXPECT_FALSE(conn->start(account));
    EXPECT_EQ(lastError(), int(Status::NoDevice));

    net->scriptNextAttempt(script({{1}, {8, 1s}}));
    ASSERT_TRUE(conn->start(account)) << errorText(lastError()).toStdString();
    // The dial is recorded when start() succeeds, before the step at 1 s brings the link up.
    const auto dial = net->lastDial();
    ASSERT_TRUE(dial);
    EXPECT_TRUE(dial->overEthernet);
    EXPECT_EQ(dial->deviceName, "eth0");
    // There is no serial port to open here, so the device is known by its interface name alone.
    EXPECT_TRUE(dial->devicePath.isEmpty());
    // The start options win over the stored name, while the remote address, which they leave out,
    // comes from the stored entity.
    EXPECT_EQ(dial->user, "alice");
    EXPECT_EQ(dial->remoteAddress, "CorvinetPPP");
    fake.advance(1s);
    EXPECT_TRUE(eventually([&] { return conn->status() == ConnectionStatus::Connected; }));
    ASSERT_TRUE(conn->stop());
    EXPECT_TRUE(eventually([&] { return conn->status() == ConnectionStatus::Disconnected; }));
}

TEST_F(NetConfigTest, ScenarioGivesPreferencesInterfacesAndUptime) {
    QVariantMap prefs = tree::initial();
    const QString set = tree::currentSetId(prefs);
    // Builds the preferences as a plain tree, without a commit, to be handed over as the
    // scenario's starting state.
    tree::set(prefs, "/NetworkServices/ETH",
              QVariantMap{{kEntityInterface,
                           QVariantMap{{kKeyType, "Ethernet"}, {kKeyDeviceName, "en0"}}}});
    const auto scenario = SimulatedScenario::fromPropertyList(
        {{"Preferences", prefs},
         {"Interfaces",
          QVariantList{QVariantMap{
              {"Name", "en0"}, {"Type", "Ethernet"}, {"BytesIn", qulonglong(1) << 33}}}},
         {"ActiveServices", QStringList{"ETH"}},
         {"Uptime", 100}});
    auto scripted = std::make_shared<SimulatedNetwork>(scenario);
    // Takes the place of the fixture's network for the rest of this test.
    ScopedBackend use(scripted);
    EXPECT_EQ(SimulatedNetwork::current(), scripted);
    // Follows from the ActiveServices entry: the test makes no service primary itself.
    EXPECT_EQ(primaryService(), "ETH");
    EXPECT_EQ(Preferences::open(kClient)->service("ETH")->interface.deviceName, "en0");
    const auto list = interfaces();
    ASSERT_EQ(list->size(), 1u);
    // 1 << 33 is 8589934592, twice the range of a 32-bit counter, which would come out as 0.
    EXPECT_EQ(list->at(0).bytesIn, qulonglong(1) << 33);  // 64-bit counters
    EXPECT_EQ(list->at(0).flags, kInterfaceUp | kInterfaceRunning);
    EXPECT_EQ(secondsSinceBoot(), 100);
    fake.advance(5s);
    // Uptime is where the count starts, and the clock adds to it: 100 and 5 make 105.
    EXPECT_EQ(secondsSinceBoot(), 105);
}

// Through the simulated card's Modem port: the card's count is the oracle of the statistics.
TEST_F(NetConfigTest, DialsThroughTheCardsModemPort) {
    lumora::test::TempDir dir;
    lumora::sim::CardOptions o;
    o.folder = dir.path();
    o.rows = lumora::sim::fullDialect();
    o.modemPort = "ttyVT.Modem";
    lumora::sim::SimCard card(o);
    card.withState([](lumora::sim::CardState& s) {
        s.pppUser = "card@3g.lumora.example";  // as ^PPPCFG leaves it
        s.pppPassword = "Lm3g-2013";
    });
    const QString port = QString::fromStdString(card.modem()->path());
    // Knows one port name and gives an empty path for others. It refers to the local `port`, so it
    // must not be called once the test has returned.
    setModemResolver([&](const QString& name) { return name == "ttyVT.Modem" ? port : QString(); });

    const QString id = addDialService();
    LoopThread worker;
    Events ev;
    auto conn = PppConnection::create(id, ev.callback());
    conn->schedule(worker.loop);
    ASSERT_TRUE(conn->start(dialOptions("Lm3g-2013")));
    ASSERT_TRUE(ev.reach(ConnectionStatus::Connected, 8));
    // No script is set, so start() dials through the port and goes through the dialler's own
    // statuses, 2, 4 and 7 included.
    EXPECT_EQ(ev.ppp(), (std::vector<int>{1, 2, 3, 4, 5, 7, 8}));
    EXPECT_EQ(primaryService(), id);
    for (int n = 1; n <= 2; ++n) {
        // Counted before the clock moves, so that the wait is for the reply to this echo and not
        // for an earlier line.
        const auto lines = card.modem()->linesReceived();
        fake.advance(2s);
        ASSERT_TRUE(card.modem()->waitForLines(lines + 1));  // the echo's reply
    }
    const auto traffic = card.modem()->traffic();
    // Both sides are read while the clock stands still and the last reply is in, so no echo falls
    // between the two readings.
    const QVariantMap stats = conn->statistics().value(kEntityPPP).toMap();
    EXPECT_EQ(stats.value(kBytesIn).toULongLong(), traffic.sentBytes);
    EXPECT_EQ(stats.value(kBytesOut).toULongLong(), traffic.receivedBytes);
    EXPECT_EQ(stats.value(kPacketsIn).toULongLong(), traffic.sentLines);
    EXPECT_EQ(stats.value(kPacketsOut).toULongLong(), traffic.receivedLines);
    const auto list = interfaces();
    ASSERT_EQ(list->size(), 1u);
    // The interface list and the connection's statistics have to give the same count.
    EXPECT_EQ(list->at(0).bytesIn, traffic.sentBytes);
    EXPECT_EQ(
        conn->extendedStatus().value(kEntityIPv4).toMap().value(kIPv4Addresses).toStringList(),
        QStringList{"10.64.23.7"});

    // A drop on the card's side ends the link with the modem's hang-up.
    card.modem()->drop();
    ASSERT_TRUE(ev.reach(ConnectionStatus::Disconnected, 0));
    EXPECT_EQ(conn->extendedStatus().value(kEntityPPP).toMap().value(kPPPLastCause).toInt(),
              kPppExitHangup);
    EXPECT_TRUE(primaryService().isEmpty());

    // A password the network refuses, then our own hang-up of a good dial.
    ASSERT_TRUE(conn->start(dialOptions("wrong")));
    // Waits for the cause and not for Disconnected: the connection is already down from the drop,
    // with the hang-up as its cause, so the status alone would prove nothing.
    ASSERT_TRUE(eventually([&] {
        return conn->extendedStatus().value(kEntityPPP).toMap().value(kPPPLastCause).toInt() ==
               kPppExitAuthToPeerFailed;
    }));
    ASSERT_TRUE(conn->start(dialOptions("Lm3g-2013")));
    ASSERT_TRUE(eventually([&] { return conn->status() == ConnectionStatus::Connected; }));
    ASSERT_TRUE(conn->stop());
    ASSERT_TRUE(eventually([&] { return conn->status() == ConnectionStatus::Disconnected; }));
    EXPECT_EQ(conn->extendedStatus().value(kEntityPPP).toMap().value(kPPPLastCause).toInt(),
              kPppExitUserRequest);
    EXPECT_FALSE(card.modem()->hasCarrier());
    const std::string transcript = card.modem()->transcriptText();
    // The password went through this port in the dials above, but the transcript must not hold it.
    EXPECT_EQ(transcript.find("Lm3g-2013"), std::string::npos);
}

}  // namespace
