// The CDMA dial-ups end to end (DialFixture.h): a dial to state 2 with its statistics, the
// hang-up and the line drop, the failure and cancel tables, the mode wait and the accounts.
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <array>
#include <cstring>
#include <thread>

#include "LMDataMgr/LMConfigTable.h"
#include "LMNetMgr/LMServiceOrder.h"
#include "LMNetMgr/LMVpdnLoginUI.h"
#include "LMNetMgr/tests/DialFixture.h"
#include "platform/foundation/MainThread.h"
#include "platform/netconfig/PppCodes.h"
#include "platform/testing/Eventually.h"
#include "uim/LMUimMgr.h"

namespace lmnet::test {
namespace {

using lumora::ui::test::child;

class Dial : public DialFixture {
  protected:
    LMNetInfo stats(LMNetConn& conn) {
        LMNetInfo info;
        std::memset(&info, 0x7F, sizeof info);
        info.size = kLMNetInfoSize;
        EXPECT_EQ(conn.netInfo(&info), 0);
        return info;
    }
    // The worker has let go of its connection and ended.
    bool workerEnded(LMCdma1XConn& conn) {
        return runUntil([&] { return !conn.runLoop() && !conn.connection(); });
    }
    QString text(LMConnBase& conn, int code) { return conn.getDescriptionByCode(code); }
};

// A 3G dial with the default account reaches state 2; the statistics are the card's counts and
// the clock's seconds; the hang-up posts 7 and 8 and leaves the card in mode 8. The password
// reaches neither the log, the console nor the card's transcripts.
TEST_F(Dial, ThreeGDialConnectsCountsAndHangsUp) {
    testing::internal::CaptureStderr();
    LMCdma3GConn conn(options());
    EXPECT_EQ(conn.getType(), 32);
    EXPECT_EQ(conn.getRate(), 3100000);
    EXPECT_EQ(conn.doConnect(std::nullopt), 0);
    ASSERT_TRUE(untilEnd()) << card->transcriptText();
    advancing = false;
    // The worker goes on after its post of 2: the card's polling resumes, then it parks.
    ASSERT_TRUE(runUntil([&] { return recorder.calls({"setCmdDelayTime"}).size() == 2; }));

    const std::vector<Post> expected{P(1, 0, text(conn, 0)), P(1, 1, text(conn, 1)),
                                     P(2, 0, QStringLiteral("Lumora宽带(3G)已连接。"))};
    EXPECT_EQ(steps(), expected);
    // The PPP progress in between: every status change of the link, with its text.
    std::vector<QString> progress;
    for (const Post& p : rec.posts())
        if (isPppProgress(p))
            progress.push_back(p.text);
    EXPECT_EQ(progress.front(), QStringLiteral("正在初始化拨号模块..."));
    EXPECT_EQ(progress.back(), QStringLiteral("连接已建立."));
    // The card kept the account for the dial (and blanks it when its polling resumes).
    EXPECT_EQ(recorder.calls({"setDialAccount"}),
              std::vector<std::string>{std::string("setDialAccount ") + kUser});
    EXPECT_EQ(
        recorder.calls({"setPreMode", "setCmdDelayTime"}),
        (std::vector<std::string>{"setPreMode 4", "setCmdDelayTime -1", "setCmdDelayTime 0"}));
    EXPECT_TRUE(conn.isDisconnectSupport());
    EXPECT_TRUE(card->modem()->isUp());

    // Statistics: the card's counts once the echoes have crossed; seconds on the clock.
    for (int n = 0; n < 3; ++n) {
        const auto lines = card->modem()->linesReceived();
        clock.advance(2s);
        ASSERT_TRUE(card->modem()->waitForLines(lines + 1));
    }
    LMNetInfo info = stats(conn);
    const auto traffic = card->modem()->traffic();
    EXPECT_EQ(info.netType, 32);
    EXPECT_EQ(info.state, 2);
    EXPECT_STREQ(info.address, "10.64.23.7");
    EXPECT_EQ(info.bytesIn, traffic.sentBytes);
    EXPECT_EQ(info.bytesOut, traffic.receivedBytes);
    EXPECT_EQ(info.packetsIn, traffic.sentLines);
    EXPECT_EQ(info.packetsOut, traffic.receivedLines);
    EXPECT_GT(info.packetsIn, 3u);
    EXPECT_EQ(info.errorsIn, 0u);
    const std::int64_t before = info.connectedSeconds;
    clock.advance(42s);
    EXPECT_EQ(stats(conn).connectedSeconds, before + 42);
    for (std::uint32_t size : {199u, 201u}) {
        info.size = size;
        EXPECT_EQ(conn.netInfo(&info), -1) << size;
    }

    const std::size_t mark = rec.size();
    advancing = true;
    conn.doDisconnect();
    ASSERT_TRUE(runUntil([&] { return rec.has(kStateDisconnected, mark); }));
    EXPECT_EQ(steps(mark), (std::vector<Post>{P(7, 0, QStringLiteral("正在断开连接...")),
                                              P(8, 0, QStringLiteral("已断开。"))}));
    EXPECT_EQ(recorder.calls({"setPreMode"}).back(), "setPreMode 8");
    EXPECT_TRUE(workerEnded(conn));
    EXPECT_FALSE(card->modem()->hasCarrier());
    EXPECT_EQ(conn.getState(), 8);
    EXPECT_TRUE(checks().empty());  // a hang-up is no line drop

    const std::string console = testing::internal::GetCapturedStderr();
    const std::string logs = log() + card->transcriptText() + card->modem()->transcriptText();
    EXPECT_EQ(console.find(kPassword), std::string::npos);
    EXPECT_EQ(logs.find(kPassword), std::string::npos);
    EXPECT_NE(
        log().find("[LMNetMgr] netType:32, state:2, code:0, description:Lumora宽带(3G)已连接。"),
        std::string::npos);
}

// One table for both classes: situation -> posts -> the connect procedure's result, and the
// card calls (the polling is paused only around the connect procedure, mode 8 only after it
// failed).
TEST_F(Dial, FailureTable) {
    struct Row {
        const char* what;
        std::function<void()> arrange;
        std::vector<std::array<int, 3>> posts;  // (state, code, text code)
        std::string result;                     // "" when the connect procedure did not run
        bool connectRan;
    };
    lumora::netconfig::PppScript refused;
    refused.refuseStart = lumora::netconfig::Status::Failed;
    lumora::netconfig::PppScript notUp;
    notUp.steps = {{1}, {3}, {5}};
    notUp.failWith = 19;
    // Why the system could not dial: told with its remedy just before the failure.
    const auto refusedWith = [](lumora::netconfig::Status why) {
        lumora::netconfig::PppScript s;
        s.refuseStart = why;
        return s;
    };
    const auto pppdEndsWith = [](int exitCode) {
        lumora::netconfig::PppScript s;
        s.steps = {{1}};
        s.failWith = exitCode;
        return s;
    };
    struct Fault {
        const char* what;
        lumora::netconfig::PppScript script;
        int code;
    };
    const Fault faults[] = {
        {"no pppd", refusedWith(lumora::netconfig::Status::NoProgram), 30},
        {"pppd outside group dip", refusedWith(lumora::netconfig::Status::NotPermitted), 31},
        {"no peers file", refusedWith(lumora::netconfig::Status::NotInstalled), 32},
        {"modem port not ours", refusedWith(lumora::netconfig::Status::AccessError), 33},
        {"pppd cannot open the port", pppdEndsWith(lumora::netconfig::kPppExitOpenFailed), 34},
        {"pppd refuses an option", pppdEndsWith(lumora::netconfig::kPppExitOptionError), 35},
        {"no kernel PPP", pppdEndsWith(lumora::netconfig::kPppExitNoKernelSupport), 36},
    };
    const std::vector<Row> rows{
        {"PIN check 0", [&] { pinResult = 0; }, {{1, 0, 0}, {1, 0, 2}, {4, 0, 18}}, "", false},
        {"PIN check 4", [&] { pinResult = 4; }, {{1, 0, 0}, {1, 0, 3}, {4, 0, 18}}, "", false},
        {"no data-card object",
         [&] { cardPresent = false; },
         {{1, 0, 0}, {1, 2, 2}, {4, 0, 18}},
         "",
         false},
        {"mode refused",
         [&] { card->withState([](lumora::sim::CardState& s) { s.supportedModes = "8"; }); },
         {{1, 0, 0}, {1, 1, 1}, {1, 4, 4}, {4, 0, 18}},
         "",
         false},
        {"no modem port name",
         [&] { recorder.modemName = QString(); },
         {{1, 0, 0}, {1, 1, 1}, {1, 2, 2}, {4, 0, 18}},
         "-1",
         true},
        {"service not created",
         [&] { net->setPreferencesUnavailable(true); },
         {{1, 0, 0}, {1, 1, 1}, {1, 6, 6}, {4, 0, 18}},
         "-2",
         true},
        {"start refused",
         [&] { net->scriptNextAttempt(refused); },
         {{1, 0, 0}, {1, 1, 1}, {4, 0, 18}},
         "-3",
         true},
        {"link not up",
         [&] { net->scriptNextAttempt(notUp); },
         {{1, 0, 0}, {1, 1, 1}, {4, 0, 18}},
         "-3",
         true},
    };
    std::vector<Row> all = rows;
    for (const Fault& f : faults) {
        // Each names its cause and what to do about it.
        const QString t = LMCdma3GConn(options()).getDescriptionByCode(f.code);
        EXPECT_TRUE(t.contains(QStringLiteral("请"))) << f.what << ": " << t.toStdString();
    }
    for (const Fault& f : faults)
        all.push_back({f.what,
                       [&] { net->scriptNextAttempt(f.script); },
                       {{1, 0, 0}, {1, 1, 1}, {1, f.code, f.code}, {4, 0, 18}},
                       "-3",
                       true});
    for (const bool threeG : {false, true}) {
        for (const Row& row : all) {
            SCOPED_TRACE(std::string(threeG ? "3G: " : "1X: ") + row.what);
            std::unique_ptr<LMCdma1XConn> conn;
            if (threeG)
                conn = std::make_unique<LMCdma3GConn>(options());
            else
                conn = std::make_unique<LMCdma1XConn>(options());
            const std::string mode = std::to_string(conn->preMode());
            const std::size_t logFrom = log().size();
            rec.clear();
            recorder.clear();
            row.arrange();
            conn->doConnect(std::nullopt);
            ASSERT_TRUE(untilEnd());
            ASSERT_TRUE(workerEnded(*conn));
            std::vector<Post> expected;
            for (const auto& [state, code, textCode] : row.posts)
                expected.push_back(P(state, code, text(*conn, textCode)));
            EXPECT_EQ(steps(), expected);
            EXPECT_EQ(connectResult(logFrom), row.result);
            EXPECT_EQ(rec.count(kStateFailed), 1);
            EXPECT_EQ(conn->getState(), kStateFailed);
            std::vector<std::string> calls;
            if (std::find(row.posts.begin(), row.posts.end(), std::array<int, 3>{1, 1, 1}) !=
                row.posts.end())
                calls.push_back("setPreMode " + mode);
            if (row.connectRan)
                calls.insert(calls.end(),
                             {"setCmdDelayTime -1", "setCmdDelayTime 0", "setPreMode 8"});
            EXPECT_EQ(recorder.calls({"setPreMode", "setCmdDelayTime"}), calls);

            pinResult = 2;
            cardPresent = true;
            recorder.modemName.reset();
            net->setPreferencesUnavailable(false);
            card->withState([](lumora::sim::CardState& s) { s.supportedModes = "2,4,8"; });
        }
    }
    EXPECT_FALSE(card->modem()->hasCarrier());
}

// A cancel at each stage ends the attempt with (5, 9) and one (6, 10), never 4 or 2.
TEST_F(Dial, CancelTable) {
    std::shared_ptr<lumora::test::Signal> reached, resume;
    LMCdma1XConn conn(options());
    struct Row {
        const char* what;
        std::function<void()> arrange;  // makes `reached` set when the stage is reached
        std::vector<std::array<int, 3>> posts;
        std::string result;
        bool connectRan;
    };
    const std::vector<Row> rows{
        {"PIN check",
         [&] {
             pinHook = [&] {
                 reached->set();
                 resume->wait();
             };
         },
         // The check answers 2 after the cancel: the mode is still set, the dial is not.
         {{1, 0, 0}, {5, 9, 9}, {1, 1, 1}, {6, 10, 10}},
         "",
         false},
        {"mode wait",
         [&] {
             card->withState([](lumora::sim::CardState& s) { s.modeDelay = 1h; });
             recorder.onCall = [&](const std::string& c) {
                 if (c == "setPreMode 2")
                     reached->set();
             };
         },
         {{1, 0, 0}, {1, 1, 1}, {5, 9, 9}, {6, 10, 10}},
         "",
         false},
        {"VPDN dialog",
         [&] {
             dc.configTable().configDictionary().setValue(
                 u"NetworkProfile.VPDN",
                 QVariantMap{{QStringLiteral("Active"), 1}, {QStringLiteral("KeepPassword"), 0}});
             prompter.drive(QStringLiteral("VpdnLoginUI"), [&](QWidget& w) {
                 reached->set();
                 conn.doCancel();
                 child<QPushButton>(w, "cancelEvent")->click();
             });
         },
         {{1, 0, 0}, {1, 1, 1}, {5, 9, 9}, {6, 10, 10}},
         "-20",
         true},
        {"the second before the link starts",
         [&] {
             recorder.onCall = [&](const std::string& c) {
                 if (c == "getDeviceModel") {
                     advancing = false;  // the worker's one-second wait stays open
                     reached->set();
                 }
             };
         },
         {{1, 0, 0}, {1, 1, 1}, {5, 9, 9}, {6, 10, 10}},
         "-10",
         true},
        {"dial",
         [&] {
             card->modem()->setDelays(1h, 0s);
             rec.onPost = [&](const Post& p) {
                 if (p.text == QStringLiteral("正在拨号..."))
                     reached->set();
             };
         },
         {{1, 0, 0}, {1, 1, 1}, {5, 9, 9}, {6, 10, 10}},
         "-10",
         true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        reached = std::make_shared<lumora::test::Signal>();
        resume = std::make_shared<lumora::test::Signal>();
        const std::size_t logFrom = log().size();
        const int attempts = net->attempts();
        rec.clear();
        recorder.clear();
        row.arrange();
        conn.doConnect(std::nullopt);
        ASSERT_TRUE(runUntil([&] { return reached->isSet(); }));
        if (std::string(row.what) != "VPDN dialog")
            conn.doCancel();
        resume->set();
        advancing = true;
        ASSERT_TRUE(untilEnd());
        ASSERT_TRUE(workerEnded(conn));
        std::vector<Post> expected;
        for (const auto& [state, code, textCode] : row.posts)
            expected.push_back(P(state, code, text(conn, textCode)));
        EXPECT_EQ(steps(), expected);
        EXPECT_EQ(rec.count(kStateCancelled), 1);
        EXPECT_EQ(rec.count(kStateFailed), 0);
        EXPECT_EQ(rec.count(kStateConnected), 0);
        EXPECT_EQ(conn.getState(), kStateCancelled);
        EXPECT_EQ(connectResult(logFrom), row.result);
        std::vector<std::string> calls{"setPreMode 2"};
        if (row.connectRan)
            calls.insert(calls.end(), {"setCmdDelayTime -1", "setCmdDelayTime 0", "setPreMode 8"});
        EXPECT_EQ(recorder.calls({"setPreMode", "setCmdDelayTime"}), calls);
        if (std::string(row.what) == "the second before the link starts") {
            EXPECT_EQ(net->attempts(), attempts) << "the link was started";
            EXPECT_FALSE(card->modem()->hasCarrier());
        }
        EXPECT_FALSE(card->modem()->isUp());

        pinHook = nullptr;
        recorder.onCall = nullptr;
        rec.onPost = nullptr;
        dc.configTable().configDictionary().remove(u"NetworkProfile.VPDN");
        card->modem()->setDelays(0s, 0s);
        card->withState([](lumora::sim::CardState& s) { s.modeDelay = 500ms; });
    }
}

// A cancel that comes before the PIN check (here within the attempt's first post, on its
// worker) asks the main thread for no PIN and touches no card: the attempt ends with its 6.
TEST_F(Dial, ACancelBeforeThePinCheckAsksForNoPin) {
    LMCdma1XConn conn(options());
    std::atomic<int> pinChecks{0};
    pinHook = [&] { ++pinChecks; };
    rec.onPost = [&](const Post& p) {
        if (p.state == kStateConnecting && p.text == text(conn, 0))
            conn.doCancel();
    };
    conn.doConnect(std::nullopt);
    ASSERT_TRUE(untilEnd());
    ASSERT_TRUE(workerEnded(conn));
    EXPECT_EQ(pinChecks.load(), 0);
    EXPECT_EQ(rec.count(kStateConnecting), 1);
    EXPECT_EQ(rec.count(kStateCancelling), 1);
    EXPECT_EQ(rec.count(kStateCancelled), 1);
    EXPECT_EQ(rec.count(kStateFailed), 0);
    EXPECT_TRUE(recorder.calls({"setPreMode", "setCmdDelayTime"}).empty());
    rec.onPost = nullptr;
    pinHook = nullptr;
}

// A card that never reports the mode delays the dial by 16 s on the clock; then it dials.
TEST_F(Dial, ModeNeverReportedDialsAfterSixteenSeconds) {
    card->withState([](lumora::sim::CardState& s) { s.modeDelay = 1h; });
    LMCdma1XConn conn(options());
    conn.doConnect(std::nullopt);
    ASSERT_TRUE(untilEnd());
    EXPECT_EQ(conn.getState(), kStateConnected);
    const auto set = recorder.firstAt("setPreMode 2");
    const auto paused = recorder.firstAt("setCmdDelayTime -1");
    ASSERT_TRUE(set && paused);
    EXPECT_GE(*paused - *set, 16s);
    EXPECT_LT(*paused - *set, 18s);
    EXPECT_EQ(card->withState([](lumora::sim::CardState& s) { return s.sysMode; }), 8);
}

// A line drop: (8, 0) without a text, the monitor restarted once, the worker lets go of the
// connection and ends. The status context is the object's own: the next dial of the other
// class reaches only that object.
TEST_F(Dial, LineDropEndsTheWorkerAndTheNextDialIsTheOtherObjects) {
    LMCdma1XConn oneX(options());
    LMCdma3GConn threeG(options());
    oneX.doConnect(std::nullopt);
    ASSERT_TRUE(untilEnd());
    ASSERT_EQ(oneX.getState(), kStateConnected);
    const std::size_t mark = rec.size();
    recorder.clear();
    card->modem()->drop();
    ASSERT_TRUE(runUntil([&] { return rec.has(kStateDisconnected, mark); }));
    EXPECT_EQ(steps(mark), (std::vector<Post>{P(8, 0, QString())}));
    EXPECT_EQ(checks(), (std::vector<std::string>{"stop", "start"}));
    EXPECT_TRUE(workerEnded(oneX));
    EXPECT_FALSE(oneX.isDisconnectSupport());
    EXPECT_TRUE(recorder.calls({"setPreMode"}).empty());
    oneX.doDisconnect();  // not connected: nothing
    EXPECT_EQ(rec.size(), mark + 1);

    const std::size_t second = rec.size();
    threeG.doConnect(std::nullopt);
    ASSERT_TRUE(untilEnd(second));
    EXPECT_EQ(threeG.getState(), kStateConnected);
    const auto all = rec.posts();
    for (std::size_t i = second; i < all.size(); ++i)
        EXPECT_EQ(all[i].object, static_cast<const LMNetConn*>(&threeG)) << i;
    threeG.doDisconnect();
    ASSERT_TRUE(runUntil([&] { return rec.has(kStateDisconnected, second); }));
    EXPECT_TRUE(workerEnded(threeG));
}

// A dial asked for while one is under way is refused and leaves that one alone; a worker that
// is let go hangs up the link it brought up: on a new dial while it is parked, and at the
// object's end (the quit), also for a link that came up just before. Before, a second dial
// queued behind the first, which came up and parked for nobody; a new dial let the parked link
// go without a hang-up and failed on the busy port; the quit left the line up at the peer.
TEST_F(Dial, ADialUnderWayRefusesAnotherAndAWorkerLetGoHangsUpItsLink) {
    auto inPin = std::make_shared<lumora::test::Signal>();
    auto release = std::make_shared<lumora::test::Signal>();
    pinHook = [inPin, release] {
        inPin->set();
        EXPECT_TRUE(release->wait());
    };
    const auto attempts = [&](std::size_t from) {
        const auto all = rec.posts();
        return std::count_if(all.begin() + static_cast<std::ptrdiff_t>(from), all.end(),
                             [](const Post& p) {
                                 return p.state == kStateConnecting && p.code == 0 &&
                                        p.text == QStringLiteral("准备连接Lumora宽带（3G）网络...");
                             });
    };
    auto conn = std::make_unique<LMCdma3GConn>(options());
    EXPECT_EQ(conn->doConnect(std::nullopt), 0);
    ASSERT_TRUE(inPin->wait());
    EXPECT_EQ(conn->getState(), kStateConnecting);
    EXPECT_EQ(conn->doConnect(std::nullopt), -1);
    release->set();
    ASSERT_TRUE(untilEnd());
    ASSERT_EQ(conn->getState(), kStateConnected);
    ASSERT_TRUE(runUntil([&] { return recorder.calls({"setCmdDelayTime"}).size() == 2; }));
    EXPECT_EQ(attempts(0), 1);
    EXPECT_EQ(card->modem()->connections(), 1);

    // Dialled again while parked: the first link goes down before the second comes up.
    const std::size_t mark = rec.size();
    EXPECT_EQ(conn->doConnect(std::nullopt), 0);
    ASSERT_TRUE(untilEnd(mark));
    EXPECT_EQ(conn->getState(), kStateConnected) << log();
    EXPECT_EQ(attempts(mark), 1);
    EXPECT_EQ(card->modem()->connections(), 2);
    ASSERT_TRUE(card->modem()->isUp());

    // The quit: the object goes while its worker is parked with the link up.
    conn.reset();
    EXPECT_TRUE(runUntil([&] { return !card->modem()->isUp(); }))
        << card->modem()->transcriptText();
    EXPECT_FALSE(card->modem()->hasCarrier());
}

// A drop and a hang-up at the same moment, in whatever order they reach the worker: one 8,
// and the worker ends.
TEST_F(Dial, DropAndHangUpTogetherEndInOneEight) {
    LMCdma3GConn conn(options());
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const std::size_t from = rec.size();
        conn.doConnect(std::nullopt);
        ASSERT_TRUE(untilEnd(from));
        ASSERT_EQ(conn.getState(), kStateConnected)
            << testing::PrintToString(rec.posts()) << card->modem()->transcriptText();
        card->modem()->drop();
        conn.doDisconnect();
        ASSERT_TRUE(runUntil([&] { return rec.has(kStateDisconnected, from); }));
        EXPECT_TRUE(workerEnded(conn));
        int eights = 0;
        const auto all = rec.posts();
        for (std::size_t k = from; k < all.size(); ++k)
            eights += all[k].state == kStateDisconnected;
        EXPECT_EQ(eights, 1);
        EXPECT_EQ(conn.getState(), kStateDisconnected);
        // A hang-up of the dropped call (its escape comes a second later on the clock) has
        // let go of the port before the next dial opens it.
        int passes = 0;
        runUntil([&] { return ++passes > 200; });
    }
}

// A link the system already has up, adopted without a worker: statistics while another thread
// reads them, then the hang-up on the caller's thread.
TEST_F(Dial, AdoptedConnectionHangsUpOnTheCallersThread) {
    const auto id = lmnet::createDialService(QString::fromLatin1(kModem));
    ASSERT_TRUE(id);
    net->bringUpLink(*id);
    LMCdma1XConn conn(options());
    conn.setConnection(lumora::netconfig::PppConnection::create(*id));
    EXPECT_EQ(conn.getState(), kStateConnected);
    EXPECT_EQ(rec.size(), 0u);  // adopted without a post
    EXPECT_TRUE(conn.isDisconnectSupport());
    EXPECT_STREQ(stats(conn).address, "10.64.23.7");

    std::atomic<bool> stop{false};
    std::thread reader([&] {
        while (!stop) {
            LMNetInfo info;
            info.size = kLMNetInfoSize;
            conn.netInfo(&info);
        }
    });
    conn.doDisconnect();
    stop = true;
    reader.join();
    const auto posts = rec.posts();
    ASSERT_EQ(posts.size(), 2u);
    EXPECT_EQ(posts[0], P(7, 0, QStringLiteral("正在断开连接...")));
    EXPECT_EQ(posts[1], P(8, 0, QStringLiteral("已断开。")));
    EXPECT_EQ(posts[0].thread, std::this_thread::get_id());
    EXPECT_EQ(conn.connection(), nullptr);
    const auto link = lumora::netconfig::PppConnection::create(*id);
    EXPECT_TRUE(runUntil(
        [&] { return link->status() == lumora::netconfig::ConnectionStatus::Disconnected; }));

    conn.setConnection(lumora::netconfig::PppConnection::create(*id));
    conn.setConnection(nullptr);
    EXPECT_EQ(conn.getState(), kStateIdle);
}

// The dial's PIN check is the UIM manager's: the card asks for its PIN, the dialog runs on the
// main thread while the worker waits, and the dial goes on.
TEST_F(Dial, RealPinCheckAsksForThePinThenDials) {
    const int before = arrivals;
    card->hangUp();
    ASSERT_TRUE(runUntil([&] { return !mgr->cdmaObj()->IsLoaded(); }));
    card.reset();
    lumora::sim::CardState locked;
    locked.pinLock = true;
    locked.pin = lumora::sim::PinState::Pin;
    plug(locked);
    ASSERT_GT(arrivals, before);
    LMUimMgr uim(LMUimMgr::Options{[this] { return mgr->cdmaObj(); }, [] { return nullptr; }});
    std::atomic<bool> onMain{false};
    prompter.answer(QStringLiteral("pin码验证成功。"));
    prompter.drive(QStringLiteral("DlgPinVerify"), [&](QWidget& w) {
        onMain = lumora::isMainThread();
        QTest::keyClicks(child<QLineEdit>(w, "textFieldPIN"), QStringLiteral("1234"));
        child<QPushButton>(w, "confirmButton")->click();
    });
    LMCdma1XConn::Options o = options();
    o.pinCheck = [&] { return uim.autoDetectVerifyState(); };
    LMCdma1XConn conn(o);
    conn.doConnect(std::nullopt);
    ASSERT_TRUE(untilEnd());
    EXPECT_TRUE(onMain);
    EXPECT_EQ(conn.getState(), kStateConnected);
    conn.doDisconnect();
    ASSERT_TRUE(runUntil([&] { return conn.getState() == kStateDisconnected; }));
    EXPECT_EQ(log().find("1234"), std::string::npos);
}

// The dial account: the default one while VPDN is off; a kept VPDN account without the dialog;
// the dialog's account saved after a successful dial (with or without its password, and a
// saved account whose password was never on file); a wrong VPDN password saves nothing.
TEST_F(Dial, DialAccounts) {
    testing::internal::CaptureStderr();
    card->withState([](lumora::sim::CardState& s) {
        s.networkAccounts["vpdn@corp.example"] = "Vp-2013x";
        s.networkAccounts["new@corp.example"] = "N3w-pass";
        s.networkAccounts["y@corp.example"] = "Why-2013";
    });
    LMCdma1XConn conn(options());
    const auto typeInto = [](QWidget& w, const char* field, const char* text) {
        auto* e = child<QLineEdit>(w, field);
        e->clear();
        QTest::keyClicks(e, QString::fromUtf8(text));
    };
    const QString path = QStringLiteral("NetworkProfile.VPDN");
    const auto setProfile = [&](const QVariantMap& p) {
        dc.configTable().configDictionary().setValue(path, p);
    };
    const auto profile = [&] { return config("NetworkProfile.VPDN").toMap(); };
    const auto saved = [&] {
        LMConfigTable t(credentials);
        t.loadData(dc.getDataPath() + QStringLiteral("/Config/Perferences.dat"));
        return t.configDictionary().value(path).toMap();
    };
    // Dials; a connected dial is hung up again.
    const auto dial = [&]() -> bool {
        recorder.clear();
        const std::size_t from = rec.size();
        conn.doConnect(std::nullopt);
        EXPECT_TRUE(untilEnd(from));
        const bool up = conn.getState() == kStateConnected;
        if (up) {
            conn.doDisconnect();
            EXPECT_TRUE(runUntil([&] { return rec.has(kStateDisconnected, from); }));
        }
        EXPECT_TRUE(workerEnded(conn));
        return up;
    };
    const auto dialled = [&] { return recorder.calls({"setDialAccount"}); };
    const QVariantList none;

    {
        SCOPED_TRACE("VPDN off: the default account, no dialog, nothing written");
        setProfile({{"Active", 0}});
        ASSERT_TRUE(dial());
        EXPECT_EQ(dialled(), std::vector<std::string>{std::string("setDialAccount ") + kUser});
        EXPECT_EQ(profile(), (QVariantMap{{"Active", 0}}));
    }
    {
        SCOPED_TRACE("a kept VPDN account: no dialog, dialled, nothing saved");
        const QVariantMap kept{{"Active", 1},
                               {"KeepPassword", 1},
                               {"Account", QVariantList{"vpdn@corp.example"}},
                               {"Password", QVariantList{"Vp-2013x"}}};
        setProfile(kept);
        ASSERT_TRUE(dial());
        EXPECT_EQ(dialled(), std::vector<std::string>{"setDialAccount vpdn@corp.example"});
        EXPECT_EQ(profile(), kept);
    }
    {
        SCOPED_TRACE("no kept password: the dialog; the new account saved without its password");
        setProfile({{"Active", 1}, {"KeepPassword", 0}});
        prompter.drive(QStringLiteral("VpdnLoginUI"), [&](QWidget& w) {
            typeInto(w, "textFieldUserName", "new@corp.example");
            typeInto(w, "textFieldPassword", "N3w-pass");
            child<QCheckBox>(w, "checkSavePassword")->setChecked(false);
            child<QPushButton>(w, "okEvent")->click();
        });
        ASSERT_TRUE(dial());
        EXPECT_EQ(dialled(), std::vector<std::string>{"setDialAccount new@corp.example"});
        const QVariantMap expected{{"Active", 1},
                                   {"KeepPassword", 0},
                                   {"Account", QVariantList{"new@corp.example"}},
                                   {"Password", QVariantList{""}}};
        EXPECT_EQ(profile(), expected);
        EXPECT_EQ(saved(), expected);
    }
    {
        SCOPED_TRACE("a saved account whose password element does not exist");
        setProfile({{"Active", 1},
                    {"KeepPassword", 0},
                    {"Account", QVariantList{"x@corp.example", "y@corp.example"}},
                    {"Password", QVariantList{"px"}}});
        prompter.drive(QStringLiteral("VpdnLoginUI"), [&](QWidget& w) {
            typeInto(w, "textFieldUserName", "y@corp.example");
            EXPECT_TRUE(child<QLineEdit>(w, "textFieldPassword")->text().isEmpty());
            typeInto(w, "textFieldPassword", "Why-2013");
            EXPECT_TRUE(child<QCheckBox>(w, "checkSavePassword")->isChecked());
            child<QPushButton>(w, "okEvent")->click();
        });
        ASSERT_TRUE(dial());
        EXPECT_EQ(dialled(), std::vector<std::string>{"setDialAccount y@corp.example"});
        const QVariantMap p = profile();
        EXPECT_EQ(p.value("Account"), (QVariantList{"x@corp.example", "y@corp.example"}));
        EXPECT_EQ(p.value("Password"), QVariantList{"px"});
        EXPECT_EQ(p.value("KeepPassword"), 1);
    }
    {
        SCOPED_TRACE("a wrong VPDN password: AUTH FAILED, (4, 0, text 18), nothing saved");
        const QVariantMap before{{"Active", 1}, {"KeepPassword", 0}};
        setProfile(before);
        prompter.drive(QStringLiteral("VpdnLoginUI"), [&](QWidget& w) {
            typeInto(w, "textFieldUserName", "new@corp.example");
            typeInto(w, "textFieldPassword", "wrong-pw");
            child<QPushButton>(w, "okEvent")->click();
        });
        const std::size_t from = rec.size();
        const std::size_t logFrom = log().size();
        EXPECT_FALSE(dial());
        EXPECT_EQ(steps(from), (std::vector<Post>{P(1, 0, text(conn, 0)), P(1, 1, text(conn, 1)),
                                                  P(4, 0, text(conn, 18))}));
        EXPECT_EQ(connectResult(logFrom), "-3");
        EXPECT_NE(card->modem()->transcriptText().find("AUTH FAILED"), std::string::npos);
        EXPECT_EQ(profile(), before);
    }
    const std::string console = testing::internal::GetCapturedStderr();
    const std::string logs = log() + card->transcriptText() + card->modem()->transcriptText();
    for (const char* secret : {"Vp-2013x", "N3w-pass", "Why-2013", "wrong-pw", kPassword}) {
        EXPECT_EQ(console.find(secret), std::string::npos) << secret;
        EXPECT_EQ(logs.find(secret), std::string::npos) << secret;
    }
}

}  // namespace
}  // namespace lmnet::test
