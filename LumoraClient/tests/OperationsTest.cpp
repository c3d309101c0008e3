// The connect, automatic-connect and disconnect operations on scripted connections, with the
// task queue's timing on the fake clock; the automatic dial; the switch tip.
#include <QPushButton>

#include "LumoraClient/LMConnectOperation.h"
#include "LumoraClient/LMSwitchTipWindow.h"
#include "LumoraClient/LMViews.h"
#include "LumoraClient/tests/ClientFixture.h"
#include "platform/foundation/MainTimer.h"

namespace lmclient::test {
namespace {

using lumora::ui::test::pump;
using lumora::ui::test::spinUntil;

// Runs the operations against scripted connections without real waiting. A test scripts what a
// connection posts, calls doOperation(), moves the clock with run(), and reads the connection's
// counters, the notifications in `seen` and the monitor calls of `net`.
class Operations : public ::testing::Test {
  public:
    void SetUp() override { processFolders(); }

    // Operations built from separate contexts still share one net, data center and window, so one
    // run can affect another as in the client. They must not outlive the fixture.
    LMOperationContext context() {
        LMOperationContext c;
        c.net = &net;
        c.dataCenter = &data.dc;
        c.window = [this] { return &window; };
        return c;
    }
    // Moves the clock in steps of 100 ms up to `total`, letting the loop run after each.
    void run(lumora::Clock::Duration total) {
        // Small steps matter because one timer's work starts the next: with a single large jump
        // the later timers would be set only after the jump and come too late. A total that is no
        // multiple of 100 ms is rounded up, so 250 ms moves the clock by 300 ms.
        for (lumora::Clock::Duration done{}; done < total; done += 100ms)
            tick(clock, 100ms);
    }

    // Declared ahead of the other members, so they are built while the fake clock is in use and
    // are destroyed before it goes.
    lumora::FakeClock clock;
    lumora::ScopedClock useClock{clock};
    lumora::ui::test::TestPrompter prompter;
    TestDataCenter data;
    FakeNet net;
    QWidget window;
    Recorder seen{kSwitchViewNotificationName, kPreConnectNotificationName, kClearStateTextName,
                  kOperationNotificationName};
};

TEST_F(Operations, ASecondConnectionAsksFirstThenHangsUpAndDialsOnTheQueuesTimetable) {
    window.setObjectName(q("LumoraMainWindow"));
    window.show();
    auto adsl = net.add(lmnet::kNetTypeADSL);
    auto g3 = net.add(lmnet::kNetTypeCdma3G);
    adsl->post({lmnet::kStateConnected});
    LMDisconnectOperation disconnect(context());
    LMConnectOperation op(context());

    // "取消": nothing runs, but the account was logged out all the same.
    prompter.answer(q("提示"), 1001);
    op.doOperation(q(kConnectCdma3GName));
    pump();
    EXPECT_EQ(seen.count(kPreConnectNotificationName), 1);
    EXPECT_EQ(seen.count(kClearStateTextName), 0);
    EXPECT_FALSE(op.hasRun());
    EXPECT_EQ(prompter.shown(),
              QStringList{q(
                  "sheet on LumoraMainWindow: 提示 / 检测到您已经连接上网，是否断开并继续连接？")});

    // "确定": the connecting view at once, the hang-up 0.2 s later, the dial 1 s + 1.0 s after 8.
    adsl->onDisconnect = {lmnet::kStateDisconnecting, lmnet::kStateDisconnected};
    prompter.answer(q("提示"), 1000);
    op.doOperation(q(kConnectCdma3GName));
    pump();
    // One view only, so the cancelled attempt asked for none.
    EXPECT_EQ(seen.views(), std::vector<int>{kConnectingView});
    // The run stops the monitor once as it begins; the matching start comes when the run ends, at
    // the end of this test.
    EXPECT_EQ(net.monitorCalls(), std::vector<std::string>{"stop"});
    // Counted from the consent: nothing at 0.1 s, the hang-up at 0.2 s, still no dial at 2.1 s,
    // the dial at 2.2 s, which is 0.2 s + 1 s + 1.0 s.
    run(100ms);
    EXPECT_EQ(adsl->disconnects.load(), 0);
    run(100ms);
    EXPECT_EQ(adsl->disconnects.load(), 1);
    run(1900ms);
    EXPECT_EQ(g3->connects.load(), 0) << "1 s pause and 1.0 s timer after the 8";
    run(100ms);
    EXPECT_EQ(g3->connects.load(), 1);

    g3->post({lmnet::kStateConnecting, lmnet::kStateConnected});
    pump();
    EXPECT_FALSE(op.hasRun()) << "the run ended with the connection";
    EXPECT_EQ(seen.views(), std::vector<int>{kConnectingView}) << "no connect view after success";
    EXPECT_EQ(net.monitorCalls(), (std::vector<std::string>{"stop", "start"}));
}

TEST_F(Operations, AFailureKeepsItsTextFourSecondsThenAsksForTheConnectView) {
    auto g3 = net.add(lmnet::kNetTypeCdma3G);
    // With this script the dial fails as soon as it is made, at 0.2 s. The four seconds therefore
    // end at 4.2 s: run() stops at 4.1 s, where the view must be unchanged, and then takes the
    // last step.
    g3->onConnect = {lmnet::kStateConnecting, lmnet::kStateFailed};
    LMConnectOperation op(context());
    op.doOperation(q(kConnectCdma3GName));
    run(200ms);
    ASSERT_EQ(g3->connects.load(), 1);
    run(3900ms);
    EXPECT_EQ(seen.views(), std::vector<int>{kConnectingView});
    // The run stays open while the text is kept, and it ends together with the request for the
    // connect view.
    EXPECT_TRUE(op.hasRun());
    run(100ms);
    EXPECT_EQ(seen.views(), (std::vector<int>{kConnectingView, kConnectView}));
    EXPECT_FALSE(op.hasRun());
    EXPECT_EQ(net.monitorCalls(), (std::vector<std::string>{"stop", "start"}));
}

// A task ends with the first terminal post after its start (whichever connection posts it); a
// second failure (the campus wireless posts its 4 twice) and posts while nothing runs are
// dropped.
TEST_F(Operations, OnlyTheFirstTerminalPostAfterATaskStartsCounts) {
    auto wifi = net.add(lmnet::kNetTypeWiFi);
    auto g3 = net.add(lmnet::kNetTypeCdma3G);
    auto g1 = net.add(lmnet::kNetTypeCdma1X);
    // By net type: 21 is WiFi, 32 is 3G and 31 is 1X, tried in this order.
    data.set("NetworkProfile.AutomaticConnection.NetworkConnectionPriority",
             QVariantList{21, 32, 31});
    LMAutoConnectOperation op(context());

    op.doOperation(q(kConnectAutoOperationName));
    wifi->post({lmnet::kStateFailed});  // before any task started: dropped
    run(200ms);
    ASSERT_EQ(wifi->connects.load(), 1);
    // If both counted, the first would end the WiFi task and the second would be taken for the 3G
    // attempt, so the run would go on to 1X.
    wifi->post({lmnet::kStateFailed, lmnet::kStateFailed});
    pump();
    // The next attempt follows a failure after the 1 s pause and the 1.0 s timer.
    run(2000ms);
    EXPECT_EQ(g3->connects.load(), 1) << "one failure moved the run on once";
    EXPECT_EQ(g1->connects.load(), 0);
    // The 3G connection has no script and does not answer, so the run has to wait for it and not
    // move on by itself.
    run(3000ms);
    EXPECT_EQ(g1->connects.load(), 0);
    EXPECT_TRUE(op.isRunning());
    g3->post({lmnet::kStateConnected});
    pump();
    EXPECT_FALSE(op.isRunning());
    EXPECT_EQ(g1->connects.load(), 0) << "a connection made ends the run";
}

// Results reach the operation on the main thread: the connection's worker is never held in its
// post, and the result, the pause and the next task come on the main loop; the connect view
// asked for after a failure is posted there too.
TEST_F(Operations, ResultsAreHandedToTheMainThreadAndTheWorkerGoesOn) {
    // No onDisconnect script here: the hang-up stays unanswered until the worker below posts the
    // 8.
    auto adsl = net.add(lmnet::kNetTypeADSL);
    auto g3 = net.add(lmnet::kNetTypeCdma3G);
    adsl->post({lmnet::kStateConnected});
    prompter.answer(q("提示"), 1000);
    LMConnectOperation op(context());
    op.doOperation(q(kConnectCdma3GName));
    pump();
    run(200ms);
    ASSERT_EQ(adsl->disconnects.load(), 1);
    LMTaskMgr* queue = op.taskMgr();
    // The pointer belongs to op. Both it and the current task are used without further checks
    // below, so the test stops here if either is missing.
    ASSERT_TRUE(queue && queue->curTask());

    // The worker posts its 8 and ends while the main loop does not run.
    std::thread worker([&] { adsl->postNow(lmnet::kStateDisconnected); });
    // The main thread waits here without running its loop. A post that waited for the main thread
    // would leave both threads stuck, so getting past this line is itself part of the test.
    worker.join();
    EXPECT_FALSE(queue->curTask()->isSuccessed()) << "the result waits for the main loop";
    pump();
    // The finished task is still the current one during the pause before the next.
    EXPECT_TRUE(queue->curTask()->isSuccessed());
    run(2000ms);
    EXPECT_EQ(g3->connects.load(), 1);

    std::thread failing([&] { g3->postNow(lmnet::kStateFailed); });
    failing.join();
    // The 4 s for the failure text, plus one step for the loop to pick up the result the worker
    // left.
    run(4100ms);
    EXPECT_FALSE(op.hasRun());
    EXPECT_EQ(seen.views(), (std::vector<int>{kConnectingView, kConnectView}));
}

TEST_F(Operations, WhenASheetIsNotAskedFor) {
    struct Row {
        const char* what;
        // Runs after WiFi is connected and before the operations are built, so a row states only
        // how it differs from that situation.
        std::function<void(Operations&)> arrange;
        const char* name;
        int disconnects;  // of the WiFi connection
        int connects;     // of the asked connection
    };
    const Row rows[] = {
        {"the asked connection is current and connected: a disconnect instead", [](Operations&) {},
         kConnectWiFiName, 1, 0},
        {"no current connection", [](Operations& t) { t.net.setCurrent(nullptr); },
         kConnectCdma3GName, 0, 1},
        {"the other network cannot be hung up",
         [](Operations& t) {
             // Made current without being added to net. As it cannot be hung up, the dial goes
             // ahead with no question and the WiFi connection is left alone.
             auto other = std::make_shared<ScriptedConn>(lmnet::kNetTypeOther);
             other->disconnectable = false;
             other->state = lmnet::kStateConnected;
             t.net.setCurrent(other);
         },
         kConnectCdma3GName, 0, 1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        // New connections for each row, so the counters start at zero.
        auto wifi = net.add(lmnet::kNetTypeWiFi);
        auto g3 = net.add(lmnet::kNetTypeCdma3G);
        wifi->post({lmnet::kStateConnected});
        r.arrange(*this);
        // The test never calls doOperation() on this one. It stands by for the first row, where
        // asking for the connected network has to end in a hang-up.
        LMDisconnectOperation disconnect(context());
        LMConnectOperation op(context());
        op.doOperation(q(r.name));
        // Without a sheet or a preceding hang-up the first task is due at 0.2 s, so 300 ms covers
        // either outcome.
        run(300ms);
        EXPECT_EQ(wifi->disconnects.load(), r.disconnects);
        EXPECT_EQ(g3->connects.load(), r.connects);
        EXPECT_TRUE(prompter.shown().isEmpty());
        // The scripted connections answer neither the dial nor the hang-up, so the runs would stay
        // open into the next row.
        op.endRun();
        disconnect.endRun();
        net.setCurrent(nullptr);
    }
}

TEST_F(Operations, TheAutomaticRunFollowsThePriorityList) {
    struct Row {
        const char* what;
        QVariant list;
        std::vector<std::int32_t> outcomes;  // posted by each attempt in turn
        std::vector<int> attempted;          // net types dialled, in order
    };
    // The outcomes are states: 2 connected, 4 failed, 6 cancelled. In the second row the 4 from
    // WiFi moves the run on to 3G, and the 6 from 3G ends it, so 31 is never dialled although it
    // is on the list.
    const Row rows[] = {
        {"WiFi fails, 3G connects, no 1X", QVariantList{21, 32, 31}, {4, 2}, {21, 32}},
        {"a cancel ends the run", QVariantList{21, 32, 31}, {4, 6}, {21, 32}},
        {"every failure tries the next", QVariantList{21, 32, 31}, {4, 4, 4}, {21, 32, 31}},
        {"unknown entries and kinds without an object are skipped",
         QVariantList{99, 3, 7, 11, 32, q("21")},
         {2},
         {32}},
        {"no list: no task", QVariant(), {}, {}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        std::map<int, std::shared_ptr<ScriptedConn>> conns;
        for (int t : {21, 31, 32})
            conns[t] = net.add(t);
        if (r.list.isValid())
            data.set("NetworkProfile.AutomaticConnection.NetworkConnectionPriority", r.list);
        else
            data.dc.configTable().configDictionary().remove(
                u"NetworkProfile.AutomaticConnection.NetworkConnectionPriority");
        LMAutoConnectOperation op(context());
        // Removed a second time because the constructor writes the default list when it finds
        // none; without this the row would dial 21, 32 and 31.
        if (!r.list.isValid())
            data.dc.configTable().configDictionary().remove(
                u"NetworkProfile.AutomaticConnection.NetworkConnectionPriority");
        op.doOperation(q(kConnectAutoOperationName));
        std::vector<int> attempted;
        for (std::size_t i = 0; i < r.outcomes.size(); ++i) {
            // Covers the 0.2 s before a first attempt as well as the 2 s between a failure and the
            // next one.
            run(2200ms);
            // Finds new dials by comparing each connection's counter with how often its type is
            // already noted. After WiFi was noted once, its 1 is not above 1, while a 3G counter
            // of 1 is above 0 and adds 32.
            for (auto& [t, c] : conns)
                if (c->connects.load() >
                    static_cast<int>(std::count(attempted.begin(), attempted.end(), t)))
                    attempted.push_back(t);
            // Answers only when exactly one new attempt came in this round. If an expected dial is
            // missing nothing is posted, and the comparison after the loop reports it.
            if (attempted.size() == i + 1)
                conns[attempted.back()]->post({r.outcomes[i]});
        }
        // Longer than the 4 s by which the end of a run follows its last failure.
        run(5000ms);
        EXPECT_EQ(attempted, r.attempted);
        EXPECT_FALSE(op.isRunning());
        net.setCurrent(nullptr);
    }
}

// The end of the automatic run, due 4 s after its last attempt failed, belongs to that run: a
// connect run started meanwhile ends it, so the connect view is not asked for and the monitor
// not restarted in the middle of the new dial. A second connect of the kind that is dialling
// starts nothing: the attempt under way answers for it. Before, the old run's end showed the
// connect view and restarted the monitor, and the second connect dialled again over the first.
TEST_F(Operations, AnEarlierRunsDelayedEndAndASecondConnectLeaveADialAlone) {
    auto wifi = net.add(lmnet::kNetTypeWiFi);
    auto g3 = net.add(lmnet::kNetTypeCdma3G);
    // With WiFi alone on the list its failure is the last one, which leaves the run waiting for
    // its delayed end.
    data.set("NetworkProfile.AutomaticConnection.NetworkConnectionPriority", QVariantList{21});
    LMAutoConnectOperation automatic(context());
    LMConnectOperation op(context());
    wifi->onConnect = {lmnet::kStateConnecting, lmnet::kStateFailed};
    automatic.doOperation(q(kConnectAutoOperationName));
    run(200ms);
    ASSERT_EQ(wifi->connects.load(), 1);
    // The failure came at 0.2 s, so the end is due at 4.2 s; the clock now stands at 1.2 s.
    run(1s);
    ASSERT_TRUE(automatic.hasRun()) << "its end is 4 s after the failure";

    op.doOperation(q(kConnectCdma3GName));
    run(200ms);
    ASSERT_EQ(g3->connects.load(), 1);
    // Connecting is not a final state, so this run stays open while the clock passes the moment
    // the old one would have ended.
    g3->post({lmnet::kStateConnecting});
    run(5s);
    EXPECT_FALSE(automatic.hasRun());
    EXPECT_TRUE(op.hasRun());
    // One connecting view from each run and no connect view.
    EXPECT_EQ(seen.views(), (std::vector<int>{kConnectingView, kConnectingView}));
    // Two stops and no start: the monitor stays off during the dial.
    EXPECT_EQ(net.monitorCalls(), (std::vector<std::string>{"stop", "stop"}));

    op.doOperation(q(kConnectCdma3GName));
    // A repeated dial would be due after 0.2 s, so 2 s is enough to see that none comes.
    run(2s);
    EXPECT_EQ(g3->connects.load(), 1);
    EXPECT_TRUE(op.hasRun());
    g3->post({lmnet::kStateConnected});
    pump();
    EXPECT_FALSE(op.hasRun());
    EXPECT_EQ(seen.views(), (std::vector<int>{kConnectingView, kConnectingView}));
    // A single start at the end, although two runs had stopped the monitor.
    EXPECT_EQ(net.monitorCalls(), (std::vector<std::string>{"stop", "stop", "start"}));
}

TEST_F(Operations, TheDefaultPriorityListIsWrittenOnce) {
    // The constructor alone writes the list; no operation is asked for in this test. The second
    // object finds {3} and must leave it as it is.
    LMAutoConnectOperation op(context());
    EXPECT_EQ(data.dc.configTable().configDictionary().value(
                  u"NetworkProfile.AutomaticConnection.NetworkConnectionPriority"),
              (QVariantList{21, 32, 31}));
    data.set("NetworkProfile.AutomaticConnection.NetworkConnectionPriority", QVariantList{3});
    LMAutoConnectOperation again(context());
    EXPECT_EQ(data.dc.configTable().configDictionary().value(
                  u"NetworkProfile.AutomaticConnection.NetworkConnectionPriority"),
              QVariantList{3});
}

TEST_F(Operations, TheDisconnectRunAlwaysEndsOnTheConnectView) {
    for (const std::int32_t outcome : {lmnet::kStateDisconnected, lmnet::kStateFailed}) {
        SCOPED_TRACE(outcome);
        seen.clear();
        auto g3 = net.add(lmnet::kNetTypeCdma3G);
        g3->post({lmnet::kStateConnected});
        LMDisconnectOperation op(context());
        int resets = 0;
        op.setDockReset([&] { ++resets; });
        op.doOperation(QString());
        // Checked before the loop runs: the dock is reset inside doOperation() itself, not by a
        // later task.
        EXPECT_EQ(resets, 1);
        run(200ms);
        ASSERT_EQ(g3->disconnects.load(), 1);
        g3->post({lmnet::kStateDisconnecting, outcome});
        pump();
        // A successful hang-up brings the connect view at once, while a failure first keeps the
        // connecting view for its 4 s. Both then end in the same sequence of views.
        if (outcome == lmnet::kStateFailed) {
            EXPECT_EQ(seen.views(), std::vector<int>{kConnectingView});
            run(4000ms);
        }
        EXPECT_EQ(seen.views(), (std::vector<int>{kConnectingView, kConnectView}));
        EXPECT_FALSE(op.hasRun());
    }
    seen.clear();
    LMDisconnectOperation idle(context());
    idle.doOperation(QString());
    // The notification goes out even though no run follows.
    EXPECT_EQ(seen.count(kPreConnectNotificationName), 1);
    EXPECT_TRUE(seen.views().empty()) << "nothing connected: nothing to hang up";
}

TEST_F(Operations, TheAutomaticDialNeedsAutoDialAKeptPasswordAndNoNetwork) {
    struct Row {
        const char* what;
        QVariant autoDial, keep;
        // Becomes net.curState: 0 is off line, 2 on line.
        int online;
        bool dials;
    };
    // A number or a boolean is accepted for AutoDial, but a text is not, even if it reads "1".
    const Row rows[] = {
        {"both set, off line", 1, 1, 0, true},
        {"a boolean counts as a number", true, 1, 0, true},
        {"on line", 1, 1, 2, false},
        {"AutoDial 0", 0, 1, 0, false},
        {"AutoDial missing", QVariant(), 1, 0, false},
        {"AutoDial a text", q("1"), 1, 0, false},
        {"no kept password", 1, 0, 0, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        seen.clear();
        QVariantMap adsl;
        // An invalid value stands for a missing key, so the key is left out altogether.
        if (r.autoDial.isValid())
            adsl.insert(q("AutoDial"), r.autoDial);
        adsl.insert(q("KeepPassword"), r.keep);
        data.set("NetworkProfile.ADSL", adsl);
        net.curState = r.online;
        LMAutoDialTask task(context());
        task.autoDial();
        // The request is due 2 s after autoDial(): nothing at 1.9 s, and the last step brings it
        // or shows that it does not come.
        run(1900ms);
        EXPECT_TRUE(seen.operations().empty());
        run(100ms);
        // Only the request is checked. No connect operation exists in this test, so nothing is
        // dialled.
        EXPECT_EQ(seen.operations(),
                  r.dials ? std::vector<QString>{q(kConnectPPPoEName)} : std::vector<QString>{});
        EXPECT_FALSE(task.isArmed());
    }
}

TEST_F(Operations, TheSwitchTipCountsDownAndAnswers) {
    // Nobody answers: 9 ... 1 on the no button, then it ends as "否" 10 s after it showed.
    QStringList titles;
    // A value the tip is not expected to return, so the 0 checked below must come from runModal().
    int result = -5;
    {
        LMSwitchTipWindow tip;
        tip.setObjectName(q("SwitchTipWindow"));
        // Registered before runModal(), which does not return until the tip has ended; the clock
        // therefore has to be moved from inside this callback.
        prompter.drive(q("SwitchTipWindow"), [&](QWidget& w) {
            auto* no = lumora::ui::test::child<QPushButton>(w, "buttonCancel");
            titles << no->text();
            lumora::ui::test::screenshot(w, q("switch-tip"));
            // The first text was taken before the loop. Nine steps add "9" to "1", and the tenth
            // ends the tip, so the check keeps a closed window from adding an eleventh.
            for (int i = 0; i < 10; ++i) {
                tick(clock, 1s);
                if (w.isVisible() && lumora::ui::Prompter::current().isRunningModal(&w))
                    titles << no->text();
            }
        });
        result = lumora::ui::Prompter::current().runModal(&tip);
        EXPECT_FALSE(tip.bTipSetFlag());
    }
    EXPECT_EQ(result, 0);
    EXPECT_EQ(titles,
              (QStringList{q("否(10秒)"), q("否(9秒)"), q("否(8秒)"), q("否(7秒)"), q("否(6秒)"),
                           q("否(5秒)"), q("否(4秒)"), q("否(3秒)"), q("否(2秒)"), q("否(1秒)")}));

    // The connect view acts on the answer.
    LMOperationCenter registry;
    LMViewContext vc;
    vc.operations = &registry;
    // Not used by name again: it reacts to the switch notification posted below.
    LMConnectView view(vc);
    struct Row {
        const char* button;
        std::vector<QString> posted;
        QVariantMap argument;
    };
    const Row rows[] = {
        {"switchNowEvent", {q(kConnectWiFiName)}, {}},
        {"tipSetEvent", {q(kPreferencesOperationName)}, {{q("PageName"), q("_INFO_INIT_AUTO_")}}},
        {"buttonCancel", {}, {}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.button);
        seen.clear();
        // Must be set before the notification goes out, since the tip blocks until one of its
        // buttons is pressed.
        prompter.drive(q("SwitchTipWindow"), [&](QWidget& w) {
            lumora::ui::test::child<QPushButton>(w, r.button)->click();
        });
        // The switch monitor's thread waits until the tip has ended.
        std::atomic<bool> returned{false};
        std::thread monitor([&] {
            lumora::NotificationCenter::defaultCenter().post(q(kSwitchNetworkNotificationName));
            returned = true;
        });
        // The tip runs on this thread, so the loop has to turn while the poster waits. Joining at
        // once would leave each waiting for the other.
        ASSERT_TRUE(spinUntil([&] { return returned.load(); }));
        monitor.join();
        EXPECT_EQ(seen.operations(), r.posted);
        // With nothing posted there is no first notification to look at.
        if (!r.posted.empty()) {
            EXPECT_EQ(seen.named(kOperationNotificationName).front().userInfo, r.argument);
        }
    }
}

}  // namespace
}  // namespace lmclient::test
