// The older PPPoE class on the simulated network configuration: its service over the wired
// interface, scripted links that come up, fail, are cancelled and hung up, on the fake clock.
#include "LMNetMgr/LMCdma1XConn.h"
#include "LMNetMgr/LMPPPoEConn.h"
#include "LMNetMgr/tests/NetTestRig.h"
#include "platform/foundation/Localization.h"

namespace lmnet::test {
namespace {

namespace nc = lumora::netconfig;

// Text for the codes of the connection's own steps. These codes are numbered apart from the link
// statuses of ppp(), so text(0) and ppp(0) come from different tables.
QString text(std::int32_t code) {
    return LMSecurityPPPoEConn::descriptionOf(code);
}
QString ppp(int status) {
    return LMCdma1XConn::pppStatusText(status);
}

// A step is a link status with an optional delay that runs before the status shows: with {3, 1h},
// status 3 stays away for an hour and the link rests at the step before it.
nc::PppScript script(std::vector<nc::PppScript::Step> steps) {
    nc::PppScript s;
    s.steps = std::move(steps);
    return s;
}

const QVariantMap kAccount{{QStringLiteral("UserName"), QStringLiteral("alice@adsl.example")},
                           {QStringLiteral("Password"), QStringLiteral("Adsl-S3cret")}};

class ServicePPPoE : public NetRig {
  protected:
    // Both kinds of interface are present in every test, so the device name in a dial tells which
    // one was picked. The wired id is kept for the test that removes it.
    ServicePPPoE() {
        wired = net->addService(QString(nc::kTypeEthernet), QStringLiteral("eth0"));
        net->addService(QString(nc::kTypeIEEE80211), QStringLiteral("wlan0"));
    }
    // The object is destroyed here and not left to the member's own destructor, which would run
    // with the fake clock standing still.
    ~ServicePPPoE() override {
        if (conn) {
            // Its workers may be in a pause on the fake clock.
            whileClockRuns([&] { conn.reset(); });
        }
    }

    // The new object is built before the assignment destroys the previous one, so a test that
    // calls this again should first see workerEnded().
    LMPPPoEConn& make(std::int32_t netType = kNetTypeADSL) {
        LMPPPoEConn::Options o;
        o.dataCenter = &dc;
        o.stopNetCheck = [this] { ++monitorRestarts; };
        o.startNetCheck = [] {};
        conn = std::make_unique<LMPPPoEConn>(netType, o);
        return *conn;
    }
    std::string log() const { return lumora::test::TempDir::read(dir.file("data/Log/Lumora.log")); }
    // The dial and the hang-up run on separate workers, and a final post can arrive while either
    // is still finishing; wait for this before checking what they leave behind.
    bool workerEnded() {
        return runUntil([&] { return !conn->workerRunning() && !conn->hangupRunning(); });
    }
    // The stored services named "Oxlink_PPPoE".
    std::vector<nc::Service> pppoeServices() {
        std::vector<nc::Service> out;
        for (const auto& s : nc::tree::services(net->storedPreferences()))
            if (s.name == LMPPPoEConn::kServiceName)
                out.push_back(s);
        return out;
    }

    QString wired;
    std::unique_ptr<LMPPPoEConn> conn;
    // Counts the stopNetCheck calls; atomic because they arrive on the connection's worker while
    // the test thread reads it.
    std::atomic<int> monitorRestarts{0};
};

TEST_F(ServicePPPoE, DialsAServiceOverTheWiredInterfaceAndHangsUp) {
    // A service of that name from an earlier attempt is replaced.
    {
        auto prefs = nc::Preferences::open(QStringLiteral("com.Qorvid.Corvinet"));
        // The stale service is stored but never added to the set, so the replacement has to find
        // it by name among all services.
        const auto stale =
            prefs->createService(*nc::Interface::ppp(prefs->service(wired)->interface));
        ASSERT_TRUE(stale);
        prefs->setServiceName(*stale, LMPPPoEConn::kServiceName);
        ASSERT_TRUE(prefs->commit());
    }
    net->scriptNextAttempt(script({{1}, {3, 1s}, {5, 1s}, {8, 1s}}));
    make();
    // Zero only means that the dial was begun; its outcome arrives through the posts.
    EXPECT_EQ(conn->doConnect(kAccount), 0);
    ASSERT_TRUE(runUntilState(kStateConnected));
    // Each link status gives one post of state 1: statuses 1, 3 and 5 with code 1, and status 8
    // with code 2. The connection's own posts, with code 0, stand before and after them.
    EXPECT_EQ(rec.posts(), (std::vector<Post>{
                               P(1, 0, text(0)),
                               P(1, 1, ppp(1)),
                               P(1, 1, ppp(3)),
                               P(1, 1, ppp(5)),
                               P(1, 2, ppp(8)),
                               P(2, 0, text(15)),
                           }));

    // The service: one of the name, PPPoE over eth0, the deployment's AuthName and remote
    // address; the account's only in the start.
    const auto services = pppoeServices();
    ASSERT_EQ(services.size(), 1u);
    EXPECT_EQ(services[0].interface.type, nc::kTypePPP);
    EXPECT_EQ(services[0].interface.subType, nc::kSubTypePPPoE);
    EXPECT_EQ(services[0].interface.deviceName, QStringLiteral("eth0"));
    const QVariantMap entity =
        nc::tree::get(net->storedPreferences(), "/NetworkServices/" + services[0].id + "/PPP")
            .toMap();
    EXPECT_EQ(entity.value(nc::kPPPAuthName), QStringLiteral("Corvinet"));
    EXPECT_EQ(entity.value(nc::kPPPCommRemoteAddress), QStringLiteral("CorvinetPPP"));
    // What the network was handed at the start: here the user is the account's, while the stored
    // entity above keeps "Corvinet".
    const auto dial = net->lastDial();
    ASSERT_TRUE(dial);
    EXPECT_TRUE(dial->overEthernet);
    EXPECT_EQ(dial->deviceName, QStringLiteral("eth0"));
    EXPECT_EQ(dial->user, QStringLiteral("alice@adsl.example"));
    EXPECT_EQ(dial->password, QStringLiteral("Adsl-S3cret"));
    EXPECT_EQ(dial->remoteAddress, QStringLiteral("CorvinetPPP"));
    // PPP first in the order.
    const QStringList order = nc::tree::serviceOrder(
        net->storedPreferences(), nc::tree::currentSetId(net->storedPreferences()));
    EXPECT_EQ(order.value(0), services[0].id);

    // Statistics from the link, as the dial-up's.
    clock.advance(10s);
    LMNetInfo info{};
    info.size = kLMNetInfoSize;
    ASSERT_EQ(conn->netInfo(&info), 0);
    EXPECT_EQ(info.netType, kNetTypeADSL);
    EXPECT_EQ(info.state, kStateConnected);
    EXPECT_EQ(std::string(info.address), "10.64.23.7");
    // Over the 10 s just advanced this comes to 4096 bytes a second. It is a lower bound, since
    // the clock may have run on after the link came up.
    EXPECT_GE(info.bytesIn, 40960u);
    EXPECT_EQ(info.errorsIn, 0u);
    EXPECT_EQ(conn->getSignal(), 1);
    EXPECT_EQ(conn->getRate(), 0);
    EXPECT_TRUE(conn->isDisconnectSupport());

    // The hang-up: 7, the link down, one second, 8; the worker lets go and ends.
    const std::size_t from = rec.size();
    conn->doDisconnect();
    // The second call comes while the first is under way; the exact list below, one 7 and one 8,
    // would show a repeated post.
    conn->doDisconnect();  // one hang-up
    ASSERT_TRUE(runUntilState(kStateDisconnected, from));
    const auto posts = rec.posts();
    EXPECT_EQ(std::vector<Post>(posts.begin() + static_cast<std::ptrdiff_t>(from), posts.end()),
              (std::vector<Post>{P(7, 0, text(16)), P(8, 0, text(17))}));
    EXPECT_GE(timeOf(kStateDisconnected, from) - timeOf(kStateDisconnecting, from), 1s);
    EXPECT_EQ(nc::PppConnection::create(services[0].id)->status(),
              nc::ConnectionStatus::Disconnected);
    // State 8 is posted before the worker has let go of the link, so connection() is only sure to
    // be null after this wait.
    ASSERT_TRUE(workerEnded());
    EXPECT_EQ(conn->connection(), nullptr);
    EXPECT_EQ(conn->getState(), kStateDisconnected);

    const std::string l = log();
    EXPECT_NE(l.find("[LMNetMgr] pppoe Connection succeeded"), std::string::npos);
    EXPECT_EQ(l.find("Adsl-S3cret"), std::string::npos);
}

TEST_F(ServicePPPoE, FailuresEndWithTheirCode) {
    // The steps stop short of status 8, so the link ends during the dial and never counts as
    // connected.
    nc::PppScript lineDown = script({{1}, {3}, {5}});
    lineDown.failWith = nc::kPppExitAuthToPeerFailed;
    nc::PppScript heldStatus = lineDown;
    // Changes only the status shown at the end: the last progress post becomes ppp(11) instead of
    // ppp(0), and the logged number goes from 89 to 22.
    heldStatus.endPppStatus = nc::kPppHoldingLinkOff;
    nc::PppScript refused;
    // With the start refused there is no link to watch, so that row has no progress posts between
    // the first one and the failure.
    refused.refuseStart = nc::Status::Failed;
    // The network is arranged by a function, so that each row's script is set just before its own
    // dial and not when the table is built.
    struct Row {
        const char* what;
        std::function<void()> arrange;
        std::vector<Post> posts;
        const char* logged;  // "" none
    };
    const std::vector<Row> rows{
        {"the line goes down during the dial",
         [&] { net->scriptNextAttempt(lineDown); },
         {P(1, 0, text(0)), P(1, 1, ppp(1)), P(1, 1, ppp(3)), P(1, 1, ppp(5)), P(1, 0, ppp(0)),
          P(4, 0, text(18))},
         "Bad params.lastMinorStatus (89)"},
        {"the link ends still showing another status",
         [&] { net->scriptNextAttempt(heldStatus); },
         {P(1, 0, text(0)), P(1, 1, ppp(1)), P(1, 1, ppp(3)), P(1, 1, ppp(5)), P(1, 0, ppp(11)),
          P(4, 0, text(18))},
         "Bad params.lastMinorStatus (22)"},
        {"the start refused",
         [&] { net->scriptNextAttempt(refused); },
         {P(1, 0, text(0)), P(4, 0, text(18))},
         "Bad params.lastMinorStatus (1001)"},
        {"no preferences",
         [&] { net->setPreferencesUnavailable(true); },
         {P(1, 0, text(0)), P(1, 6, text(6)), P(4, 0, text(18))},
         ""},
        {"no wired interface",
         [&] { net->removeService(wired); },
         {P(1, 0, text(0)), P(1, 6, text(6)), P(4, 0, text(18))},
         ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        make();
        // Without this, the state 4 post of the row before would satisfy runUntilState() at once.
        rec.clear();
        // The log file grows over all rows; only the part after this mark belongs to the current
        // one.
        const std::size_t logFrom = log().size();
        row.arrange();
        conn->doConnect(kAccount);
        ASSERT_TRUE(runUntilState(kStateFailed));
        ASSERT_TRUE(workerEnded());
        // Compared after the workers have ended, so a late extra post would be caught too.
        EXPECT_EQ(rec.posts(), row.posts);
        EXPECT_EQ(conn->getState(), kStateFailed);
        const std::string l = log().substr(logFrom);
        if (*row.logged) {
            EXPECT_NE(l.find("[LMNetMgr] Connection failed"), std::string::npos) << l;
            EXPECT_NE(l.find(row.logged), std::string::npos) << l;
        }
        // Undoes the one arrangement that would outlast its row and can be taken back. The removed
        // wired service isn't restored, so its row has to stay last.
        net->setPreferencesUnavailable(false);
    }
}

TEST_F(ServicePPPoE, ACancelPostsFiveThenOneSix) {
    make();
    // In the second before the link starts: the clock stands still, the link never starts.
    conn->doConnect(kAccount);
    ASSERT_TRUE(
        lumora::test::eventually([&] { return !pppoeServices().empty() && rec.size() == 1; }));
    // Compared again after the cancel: an unchanged count proves that the link was never started.
    const int attempts = net->attempts();
    conn->doCancel();
    conn->doCancel();  // one cancel
    ASSERT_TRUE(runUntilState(kStateCancelled));
    ASSERT_TRUE(workerEnded());
    EXPECT_EQ(rec.posts(),
              (std::vector<Post>{P(1, 0, text(0)), P(5, 9, text(9)), P(6, 10, text(10))}));
    EXPECT_EQ(net->attempts(), attempts);

    // While the link is being set up: stopped.
    rec.clear();
    net->scriptNextAttempt(script({{1}, {3, 1h}}));
    conn->doConnect(kAccount);
    // The two posts are text(0) and ppp(1). Status 3 is an hour away, so the cancel meets a link
    // that is started but not up.
    ASSERT_TRUE(runUntil([&] { return rec.size() == 2; }));
    conn->doCancel();
    ASSERT_TRUE(runUntilState(kStateCancelled));
    ASSERT_TRUE(workerEnded());
    EXPECT_EQ(rec.posts(), (std::vector<Post>{P(1, 0, text(0)), P(1, 1, ppp(1)), P(5, 9, text(9)),
                                              P(6, 10, text(10))}));
    // Stopping the link must not be reported as a failed dial.
    EXPECT_EQ(rec.count(kStateFailed), 0);
    EXPECT_EQ(nc::PppConnection::create(pppoeServices().at(0).id)->status(),
              nc::ConnectionStatus::Disconnected);

    // Not connecting: nothing.
    conn->doCancel();
    // The recorder was cleared before the second dial, so the one cancelling post is that dial's,
    // and the idle doCancel() added none.
    EXPECT_EQ(rec.count(kStateCancelling), 1);
}

TEST_F(ServicePPPoE, ALineDropPostsEightWithoutTextAndTheWorkerEnds) {
    nc::PppScript dropping = script({{1}, {8}});
    dropping.dropAfter = 30s;
    net->scriptNextAttempt(dropping);
    make();
    conn->doConnect(kAccount);
    ASSERT_TRUE(runUntilState(kStateConnected));
    // Marks the end of the connect posts, so that the wait below looks only at what the drop adds.
    const std::size_t from = rec.size();
    ASSERT_TRUE(runUntilState(kStateDisconnected, from));
    // A null text in P() means that the post has no description at all, unlike the 8 after a
    // hang-up, which carries text(17).
    EXPECT_EQ(rec.posts().back(), P(8, 0, QString()));
    ASSERT_TRUE(workerEnded());
    // Read only after workerEnded(), because the call follows the post and could still be pending
    // when state 8 is seen.
    EXPECT_EQ(monitorRestarts.load(), 1) << "after the post, on the worker";
    conn->doDisconnect();  // not connected: nothing
    EXPECT_EQ(rec.count(kStateDisconnecting), 0);
}

TEST_F(ServicePPPoE, TheWirelessKindRunsOverTheWirelessInterface) {
    net->scriptNextAttempt(script({{1}, {8}}));
    make(kNetTypeWireless);
    conn->doConnect(kAccount);
    ASSERT_TRUE(runUntilState(kStateConnected));
    ASSERT_TRUE(net->lastDial());
    EXPECT_EQ(net->lastDial()->deviceName, QStringLiteral("wlan0"));
    // Checked by itself because Post's operator== leaves the type out, so comparing lists of posts
    // would not notice a wrong one.
    EXPECT_EQ(rec.posts().front().type, kNetTypeWireless);
}

}  // namespace
}  // namespace lmnet::test
