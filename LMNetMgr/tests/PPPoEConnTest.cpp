// LMSecurityPPPoEConn against lrnetd (script backend) on a free port and the simulated network
// configuration: the posts of an attempt and a hang-up, the interfaces in turn, cancel, the
// daemon absent, closing or someone else's, accounts that cannot cross the protocol, the saved
// account, the login dialog, the statistics, and the description table.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "LMNetMgr/LMCdma1XConn.h"
#include "LMNetMgr/LMNetChecker.h"
#include "LMNetMgr/LMNetMgrCenter.h"
#include "LMNetMgr/LMOtherConn.h"
#include "LMNetMgr/LMPPPoELoginUI.h"
#include "LMNetMgr/LMSecurityPPPoEConn.h"
#include "LMNetMgr/tests/NetTestRig.h"
#include "platform/foundation/Deployment.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/testing/UiTest.h"

using lmnet::test::iface;
using lmnet::test::P;
using lumora::ui::test::child;
using namespace std::chrono_literals;
namespace netconfig = lumora::netconfig;

namespace {

// Each name carries the code that getDescriptionByCode maps to the text, which is not always the
// code in the post: kText15 comes with code 15, but kText16, kText17 and kText18 are posted with
// code 0.
const QString kText0 = QStringLiteral("准备连接有线宽带（ADSL）...");
const QString kText10 = QStringLiteral("已取消。");
const QString kText15 = QStringLiteral("有线连接已连接。");
const QString kText16 = QStringLiteral("正在断开连接...");
const QString kText17 = QStringLiteral("已断开。");
const QString kText18 = QStringLiteral("有线连接失败。");

// Has the shape of the profile stored under NetworkProfile.ADSL. With keep at 0 the login dialog
// comes up, even when a password is given.
QVariantMap account(const QString& user, const QString& password, int keep = 1) {
    return {{QStringLiteral("UserName"), user},
            {QStringLiteral("Password"), password},
            {QStringLiteral("KeepPassword"), keep},
            {QStringLiteral("AutoDial"), 0}};
}

// Sends key presses instead of setting the text, because typing a password ticks the save box
// while setText does not. The field is cleared first, as the dialog may have filled it from the
// stored account.
void type(QWidget& w, const char* field, const QString& text) {
    if (auto* e = child<QLineEdit>(w, field)) {
        e->clear();
        QTest::keyClicks(e, text);
    }
}
// Takes push buttons and check boxes alike, since both are QAbstractButton; on a check box the
// click toggles it.
void click(QWidget& w, const char* button) {
    if (auto* b = child<QAbstractButton>(w, button))
        b->click();
}

// Adds a wired connection and three interfaces to the rig. The members here are destroyed before
// those of the base, so the connection goes while the clock and the data centre it was given a
// pointer to still exist.
class PPPoE : public lmnet::test::NetRig {
  protected:
    PPPoE() {
        // For this connection's type eth0 is the one to dial; the loopback and the wireless
        // interface are there to be passed over.
        net->setInterface(iface(QStringLiteral("lo"), QLatin1String("Loopback")));
        net->setInterface(iface(QStringLiteral("eth0"), netconfig::kTypeEthernet, 90000));
        net->setInterface(iface(QStringLiteral("wlan0"), netconfig::kTypeIEEE80211));
        // The marker goes in front of the user name in the logged dial command. It is set for each
        // test, because it is a setting of the library and not of this fixture.
        lmnet::setDialUserMarker(QStringLiteral("^#2"));
    }

    // Connects and waits for the attempt's end (2, 4 or 6).
    void connect(const std::optional<QVariantMap>& a) {
        // Taken before the attempt starts, so that the end of an earlier attempt still in the
        // record does not satisfy the wait.
        const std::size_t from = rec.size();
        conn->doConnect(a);
        ASSERT_TRUE(
            runUntil([&] { return rec.has(2, from) || rec.has(4, from) || rec.has(6, from); }));
        // The connection time is set once the post of 2 has returned (its observers see none).
        if (rec.has(2, from)) {
            ASSERT_TRUE(runUntil([&] { return conn->connectTime().has_value(); }));
        }
    }
    // Waits for 18, the last post of the sequence 7, 8, 18. The pauses between them run on the
    // fake clock, so the wait has to go through runUntil, which moves it.
    void hangUp() {
        const std::size_t from = rec.size();
        conn->doDisconnect();
        ASSERT_TRUE(runUntilState(18, from));
    }

    lumora::ui::test::TestPrompter prompter;
    // Type 3 is the wired kind, which takes Ethernet and VLAN interfaces; InterfaceListsByNetType
    // makes one of type 11 for the wireless ones.
    std::unique_ptr<LMSecurityPPPoEConn> conn = std::make_unique<LMSecurityPPPoEConn>(3, &dc);
};

// With no account passed in, the stored one is used, and since its password is kept no dialog
// comes up. The daemon answers the dial with the process number 4321, then the first poll with
// "connecting" and the next with "up", which brings the post of 2.
TEST_F(PPPoE, AKeptAccountDialsSavesAndHangsUpWithItsPid) {
    auto& d = startLrnetd("dial eth0 4321\nstatus eth0 connecting up\n");
    setConfig(QStringLiteral("NetworkProfile.ADSL"), account("alice", "s3cret"));
    connect(std::nullopt);
    EXPECT_EQ(rec.posts(), (std::vector{P(1, 0, kText0), P(2, 15, kText15)}));
    // The daemon gets the name without the marker, and the record shows the password "s3cret" as
    // its length, 6.
    EXPECT_EQ(d.count("dial eth0 user alice password-length 6 -> 4321"), 1);
    EXPECT_EQ(conn->pid(), 4321);
    EXPECT_EQ(conn->dialledInterface(), QStringLiteral("eth0"));
    EXPECT_EQ(config(QStringLiteral("NetworkProfile.ADSL")).value("Password"), "s3cret");
    EXPECT_TRUE(conn->isDisconnectSupport());
    const std::string log = lumora::test::TempDir::read(dir.file("data/Log/Lumora.log"));
    // The log shows the command with the marker before the name and asterisks for the password,
    // whose text must not turn up anywhere in the file.
    EXPECT_NE(log.find("do command:pppoe dialup eth0 ^#2alice ***"), std::string::npos);
    EXPECT_EQ(log.find("s3cret"), std::string::npos);

    LMNetInfo info{};
    // The caller has to fill in the size before the call; netInfo answers -1 to a size it does not
    // expect.
    info.size = kLMNetInfoSize;
    clock.advance(5s);
    ASSERT_EQ(conn->netInfo(&info), 0);
    EXPECT_EQ(info.netType, 3);
    EXPECT_EQ(info.state, 2);
    EXPECT_EQ(info.bytesIn, 90000u);  // the dialled interface's counters
    EXPECT_EQ(info.errorsOut, 2u);
    // A lower bound, because runUntil may have moved the clock on a little after the connection
    // time was set, before the five seconds here.
    EXPECT_GE(info.connectedSeconds, 5);

    rec.clear();
    hangUp();
    EXPECT_EQ(rec.posts(), (std::vector{P(7, 0, kText16), P(8, 0, kText17), P(18, 0, QString())}));
    // Three sends a second apart; the daemon records the one that found its dial.
    EXPECT_EQ(d.count("hangup 4321"), 1);
    // Three sends have two gaps of a second between them, hence at least 2 s from 7 to 8; one more
    // second passes before 18.
    EXPECT_GE(timeOf(8) - timeOf(7), 2s);
    EXPECT_GE(timeOf(18) - timeOf(8), 1s);
    // The number is forgotten after the hang-up, so a later one has no process to name.
    EXPECT_EQ(conn->pid(), -1);
    EXPECT_FALSE(lmnet::daemonConnectionOpen());
    info.size = kLMNetInfoSize;
    ASSERT_EQ(conn->netInfo(&info), 0);
    EXPECT_EQ(info.state, 18);  // the connection's own state, whatever it is
}

// An attempt goes through the interfaces until one comes up, and a failure on the way posts no 4.
// A dial answered with 0 started nothing, which is why the second row has two failures but one
// ended dial.
TEST_F(PPPoE, InterfacesAreDialledInTurnOverAFreshConnection) {
    net->setInterface(iface(QStringLiteral("eth1"), netconfig::kTypeEthernet));
    net->setInterface(iface(QStringLiteral("vlan7"), netconfig::kTypeVLAN));
    struct Row {
        const char* name;
        const char* firstInterface;  // "f_name"
        std::string script;
        std::vector<std::string> dialled;
        int ended;  // failed dials the daemon had started
        // The least fake time from the connect to its end. Polls are a second apart: twenty polls
        // have nineteen gaps, so 19 s, and the tenth "none" comes after nine gaps, so 9 s.
        lumora::Clock::Duration atLeast;
    } rows[] = {
        {"neither up nor none on eth0: twenty polls, then eth1",
         "",
         "dial eth0 11\nstatus eth0 connecting\ndial eth1 12\nstatus eth1 up\n",
         {"dial eth0", "dial eth1"},
         1,
         19s},
        {"a tenth none on eth0, eth1 refused, vlan7 up",
         "",
         "dial eth0 11\nstatus eth0 none\ndial eth1 0\ndial vlan7 13\nstatus vlan7 up\n",
         {"dial eth0", "dial eth1", "dial vlan7"},
         1,
         9s},
        {"f_name first, then the others without it",
         "vlan7",
         "dial vlan7 13\nstatus vlan7 none\ndial eth0 11\nstatus eth0 up\n",
         {"dial vlan7", "dial eth0"},
         1,
         9s},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        rec.clear();
        // Replaces the daemon of the row before, so the record starts empty, and points the client
        // at the new port.
        auto& d = startLrnetd(row.script);
        QVariantMap a = account("bob", "pw");
        a.insert(QStringLiteral("f_name"), QString::fromLatin1(row.firstInterface));
        const auto start = clock.now();
        connect(a);
        EXPECT_EQ(rec.posts().back(), P(2, 15, kText15));
        std::vector<std::string> dialled;
        // The record holds polls and ends as well. A dial is cut before " user": "dial eth0 user
        // bob password-length 2 -> 11" becomes "dial eth0". A refused dial is recorded too.
        for (const auto& line : d.record())
            if (line.rfind("dial ", 0) == 0)
                dialled.push_back(line.substr(0, line.find(" user")));
        EXPECT_EQ(dialled, row.dialled);
        // Each failed dial closed its connection, so the daemon ended it.
        EXPECT_TRUE(lumora::test::eventually([&] { return d.count("end ") == row.ended; }));
        EXPECT_GE(clock.now() - start, row.atLeast);
        // Without this the next row would begin with a line still up, and its connect would first
        // have to hang that line up.
        conn->doDisconnect();
        ASSERT_TRUE(runUntilState(18));
    }
}

// The rows share one connection object, so each also shows that a failed attempt leaves it fit for
// the next. The account is passed in, not stored, which lets the end of the loop check that a
// failure writes nothing to the configuration.
TEST_F(PPPoE, FailuresEndWithOneFailedPostAndSendNothingWhenRefused) {
    struct Row {
        const char* name;
        QVariantMap account;
        std::function<void(PPPoE&)> setUp;
        // An account that cannot cross the protocol gets a second post of 1, with code 8, before
        // the 4; the other failures go from 1 straight to 4.
        std::vector<lmnet::test::Post> posts;
        // True where the attempt ends before any request reaches the backend. In the last two rows
        // a dial does arrive and then fails.
        bool daemonSeesNothing;
    } rows[] = {
        {"no daemon",
         account("carol", "pw"),
         [](PPPoE& t) {
             // No daemon runs at this point, and the client is sent to port 1, where the test
             // counts on nobody listening.
             lmnet::setDaemonClientSettings({1, ::getuid(), 1h});
         },
         {P(1, 0, kText0), P(4, 0, kText18)},
         true},
        {"a listener of another user gets nothing",
         account("carol", "pw"),
         [](PPPoE& t) {
             t.startLrnetd("dial eth0 1\n");
             // Has to come after startLrnetd, which sets the matching user id itself. The daemon
             // runs as this user, so expecting the next id up makes the check of the listener
             // fail.
             lmnet::setDaemonClientSettings({t.lrnetd->port(), ::getuid() + 1, 1h});
         },
         {P(1, 0, kText0), P(4, 0, kText18)},
         true},
        {"a blank in the password",
         account("carol", "x D f"),
         [](PPPoE& t) { t.startLrnetd("dial eth0 1\n"); },
         {P(1, 0, kText0), P(1, 8, QStringLiteral("参数错误。")), P(4, 0, kText18)},
         true},
        {"a control character in the user name",
         account("ca\trol", "pw"),
         [](PPPoE& t) { t.startLrnetd("dial eth0 1\n"); },
         {P(1, 0, kText0), P(1, 8, QStringLiteral("参数错误。")), P(4, 0, kText18)},
         true},
        {"the dial is refused",
         account("carol", "pw"),
         [](PPPoE& t) { t.startLrnetd("dial eth0 0\n"); },
         {P(1, 0, kText0), P(4, 0, kText18)},
         false},
        {"the peer refuses the password: pppd ends",
         account("carol", "pw"),
         [](PPPoE& t) { t.startLrnetd("dial eth0 11\naccount carol other-pw\n"); },
         {P(1, 0, kText0), P(4, 0, kText18)},
         false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        rec.clear();
        // Comes before setUp, so that the row without a daemon really has none and the check below
        // can tell whether the row started one.
        lrnetd.reset();
        row.setUp(*this);
        connect(row.account);
        EXPECT_EQ(rec.posts(), row.posts);
        if (lrnetd && row.daemonSeesNothing) {
            EXPECT_TRUE(lrnetd->record().empty());
        }
        EXPECT_TRUE(config(QStringLiteral("NetworkProfile.ADSL")).isEmpty());  // not saved
    }
}

// The close comes after a dial that succeeded and one good poll, so the failure lies in the lost
// connection and not in anything the daemon answered.
TEST_F(PPPoE, ADaemonClosingMidPollFailsTheInterface) {
    // A stand-in that answers the dial and one poll, then closes the connection.
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ::listen(listener, 4);
    // The socket was bound with port 0, so the system chose a free one; getsockname writes it into
    // the address for the client settings below.
    socklen_t len = sizeof a;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
    // Runs on its own thread because the main thread is busy in connect. It takes one client,
    // answers twice, waits for the next request and closes without a reply, which leaves the
    // client with a poll unanswered.
    std::thread server([listener] {
        const int c = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        char buf[512];
        // The first answer is the process number for the dial, the second the state for the first
        // poll.
        for (const char* answer : {"77", "connecting"}) {
            if (::recv(c, buf, sizeof buf, 0) <= 0)
                break;
            // A reply is two length bytes, low byte first, then the text and a terminating zero,
            // and the length counts them all: "77" gives 2 + 3 = 5, "connecting" 10 + 3 = 13. The
            // braces make a string of two characters, not a count and a fill character.
            std::string reply = {static_cast<char>(std::strlen(answer) + 3), 0};
            reply += answer;
            reply.push_back('\0');
            ::send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
        }
        ::recv(c, buf, sizeof buf, 0);
        ::close(c);
    });
    // The settings take the port in host order, while the socket address has it in network order.
    // With an hour allowed for a reply, the close comes before the timeout.
    lmnet::setDaemonClientSettings({ntohs(a.sin_port), ::getuid(), 1h});
    net->removeInterface(QStringLiteral("wlan0"));
    connect(account("dave", "pw"));
    EXPECT_EQ(rec.posts(), (std::vector{P(1, 0, kText0), P(4, 0, kText18)}));
    EXPECT_EQ(conn->pid(), 77);  // kept for a hang-up, as the daemon named it
    ::shutdown(listener, SHUT_RDWR);
    // The shutdown before it wakes the thread if it still sits in accept4, so the join returns
    // even when no client came. The listener is closed after the thread has stopped using it.
    server.join();
    ::close(listener);
}

TEST_F(PPPoE, ACancelMidPollEndsWithOneCancelAndTheDaemonEndsTheDial) {
    auto& d = startLrnetd("dial eth0 4321\nstatus eth0 connecting\n");
    conn->doConnect(account("erin", "pw"));
    // Three recorded polls show that the dial went through and the worker is in its polling, where
    // the cancel is meant to reach it.
    ASSERT_TRUE(runUntil([&] { return d.count("status") >= 3; }));
    conn->doCancel();
    ASSERT_TRUE(runUntilState(6));
    EXPECT_EQ(rec.posts(), (std::vector{P(1, 0, kText0), P(6, 10, kText10)}));
    EXPECT_EQ(d.count("hangup"), 0);  // a cancel sends no hang-up
    // The daemon ends the dial because its connection has gone, and does so on its own side, so
    // this can come somewhat later than the post of 6.
    EXPECT_TRUE(lumora::test::eventually([&] { return d.count("end 4321") == 1; }));
    EXPECT_TRUE(d.daemon().dialIds().empty());
}

// A process number is good for the attempt that received it. Kept across a later attempt, it would
// send a hang-up for 4321 to a daemon that never started that process.
TEST_F(PPPoE, NoHangUpIsSentForADialOfAnEarlierAttempt) {
    {
        auto& first = startLrnetd("dial eth0 4321\nstatus eth0 up\n");
        connect(account("frank", "pw"));
        ASSERT_EQ(conn->pid(), 4321);
        first.daemon().stop();
    }
    lmnet::doquit();
    lmnet::setDaemonClientSettings({1, ::getuid(), 1h});
    connect(account("frank", "pw"));  // no daemon: fails before any dial names a process
    EXPECT_EQ(rec.posts().back(), P(4, 0, kText18));
    // The failed attempt has cleared the number of the one before, although it made no dial of its
    // own.
    EXPECT_EQ(conn->pid(), -1);

    // A daemon that listens is needed here: a hang-up sent by mistake would go unnoticed without
    // one.
    auto& second = startLrnetd("dial eth0 99\n");
    rec.clear();
    hangUp();
    EXPECT_EQ(rec.posts(), (std::vector{P(7, 0, kText16), P(8, 0, kText17), P(18, 0, QString())}));
    EXPECT_EQ(second.count("hangup"), 0);
    // A hang-up for an unknown number does not reach the backend's record, so the daemon's own log
    // is searched too.
    for (const auto& line : second.log())
        EXPECT_TRUE(line.find("hang-up") == std::string::npos &&
                    line.find("refused") == std::string::npos)
            << line;
    EXPECT_FALSE(lmnet::daemonConnectionOpen());
}

// Observers can wait for 18 after any disconnect, even when no attempt was ever made. The second
// between 8 and 18 is kept as well.
TEST_F(PPPoE, ADisconnectWithoutAConnectionStillPostsTheSequence) {
    auto& d = startLrnetd("dial eth0 1\n");
    EXPECT_FALSE(conn->isDisconnectSupport());
    hangUp();
    EXPECT_EQ(rec.posts(), (std::vector{P(7, 0, kText16), P(8, 0, kText17), P(18, 0, QString())}));
    EXPECT_GE(timeOf(18) - timeOf(8), 1s);
    EXPECT_TRUE(d.record().empty());  // pid -1: nothing to hang up
    for (const auto& line : d.log())
        EXPECT_TRUE(line.find("hang-up") == std::string::npos &&
                    line.find("refused") == std::string::npos)
            << line;
}

TEST_F(PPPoE, WithoutAKeptPasswordTheDialogAsksAndItsAccountIsSaved) {
    auto& d = startLrnetd("dial eth0 55\nstatus eth0 up\n");
    // A name without a kept password: the dialog comes up with the name already filled in.
    setConfig(QStringLiteral("NetworkProfile.ADSL"), account("grace", "", 0));
    // Set up before the connect, since the dialog opens during the attempt and is served by the
    // main loop that connect runs.
    prompter.drive(QStringLiteral("LMPPPoELoginUI"), [](QWidget& w) {
        EXPECT_EQ(child<QLineEdit>(w, "textFieldUserName")->text(), QStringLiteral("grace"));
        type(w, "textFieldPassword", QStringLiteral("typed-pw"));
        // Typing the password ticked the box; the user unticks it again.
        EXPECT_TRUE(child<QCheckBox>(w, "buttonSavePassword")->isChecked());
        child<QCheckBox>(w, "buttonSavePassword")->setChecked(false);
        click(w, "okEvent");
    });
    connect(std::nullopt);
    EXPECT_EQ(rec.posts(), (std::vector{P(1, 0, kText0), P(2, 15, kText15)}));
    // The dial uses the typed password, eight characters long, although it is not going to be
    // saved.
    EXPECT_EQ(d.count("dial eth0 user grace password-length 8 -> 55"), 1);
    const QVariantMap saved = config(QStringLiteral("NetworkProfile.ADSL"));
    EXPECT_EQ(saved.value("UserName"), "grace");
    EXPECT_EQ(saved.value("Password"), "");  // KeepPassword 0 keeps no password
    EXPECT_EQ(saved.value("KeepPassword"), 0);
    // Done while runUntil can still move the clock. Otherwise the end of the object would have to
    // hang the line up, as in AWorkerLetGoWithItsLineUpHangsItUp, with the clock standing still.
    hangUp();
}

TEST_F(PPPoE, ACancelledDialogCancelsTheAttempt) {
    auto& d = startLrnetd("dial eth0 55\n");
    prompter.drive(QStringLiteral("LMPPPoELoginUI"), [](QWidget& w) { click(w, "cancelEvent"); });
    // The account has a password, but KeepPassword 0 still brings up the dialog. Giving it up ends
    // the attempt as cancelled, with a 6 and not a 4, before anything is sent to the daemon.
    connect(account("heidi", "pw", 0));
    EXPECT_EQ(rec.posts(), (std::vector{P(1, 0, kText0), P(6, 10, kText10)}));
    EXPECT_TRUE(d.record().empty());
}

TEST_F(PPPoE, ANewAttemptCancelsTheOneBeforeAndBeginsAfterItWithoutWaiting) {
    auto& d = startLrnetd("dial eth0 4321\nstatus eth0 connecting\n");
    conn->doConnect(account("ivan", "pw"));
    ASSERT_TRUE(runUntil([&] { return d.count("status") >= 2; }));
    // Returns while the first attempt still waits on the clock between its polls; the second
    // begins once the first has ended with its 6.
    conn->doConnect(account("ivan", "pw"));
    // Nothing has moved the clock since the second doConnect, so a 6 here would mean that the call
    // had waited for the first attempt to end.
    EXPECT_EQ(rec.count(6), 0);
    ASSERT_TRUE(runUntil([&] { return rec.count(1) == 2; }));
    // Index 1 lies between the two posts of 1, so the first attempt has ended before the second
    // begins.
    EXPECT_EQ(rec.posts()[1], P(6, 10, kText10));
    conn->doCancel();
    ASSERT_TRUE(runUntil([&] { return rec.count(6) == 2; }));
    EXPECT_EQ(rec.count(1), 2);
}

// A worker let go with its line up (a new attempt, the object's end at quit) hangs that line
// up. Before, the daemon kept the line up with nobody to follow it.
TEST_F(PPPoE, AWorkerLetGoWithItsLineUpHangsItUp) {
    auto& d = startLrnetd("dial eth0 4321\nstatus eth0 up\n");
    connect(account("lena", "pw"));
    ASSERT_EQ(conn->getState(), 2);
    // The first line is still up here, so its worker hangs it up before the new dial. The script
    // gives both dials the number 4321, which is why the count below goes from 1 to 2.
    connect(account("lena", "pw"));
    ASSERT_EQ(conn->getState(), 2);
    EXPECT_EQ(d.count("hangup 4321"), 1) << "the first line, before the second dial";
    // The end of the object waits on the clock for the hang-up, and this thread is held up in it,
    // so another one has to move the clock.
    whileClockRuns([&] { conn.reset(); });
    EXPECT_EQ(d.count("hangup 4321"), 2) << "the second line, at the object's end";
}

TEST_F(PPPoE, ACancelRightAfterANewConnectCancelsTheNewAttempt) {
    auto& d = startLrnetd("dial eth0 4321\nstatus eth0 connecting\n");
    conn->doConnect(account("ivan", "pw"));
    ASSERT_TRUE(runUntil([&] { return d.count("status") >= 2; }));
    conn->doConnect(account("ivan", "pw"));
    conn->doCancel();  // meant for the attempt just asked for, not yet begun
    ASSERT_TRUE(runUntil([&] { return rec.count(6) == 2; }));
    // The second attempt still posts its own 1 and 6, although it was cancelled before it began.
    EXPECT_EQ(rec.posts(), (std::vector{P(1, 0, kText0), P(6, 10, kText10), P(1, 0, kText0),
                                        P(6, 10, kText10)}));
    // The one dial is that of the first attempt; the second ended before it reached the daemon.
    EXPECT_EQ(d.count("dial"), 1);
}

// A cancel that comes before the account is looked at (here with the attempt's first post, on
// its worker): no login dialog for the account it lacks, and one 6.
TEST_F(PPPoE, ACancelledAttemptAsksForNoAccount) {
    auto& d = startLrnetd("dial eth0 55\n");
    // The rig's own hook, which notes the fake times. The new hook calls it first, so timeOf keeps
    // working.
    const auto timing = rec.onPost;
    rec.onPost = [&](const lmnet::test::Post& p) {
        timing(p);
        if (p.state == 1)
            conn->doCancel();
    };
    // With no password and KeepPassword 0 this account would bring up the dialog if the cancel
    // were not noticed first.
    connect(account("heidi", "", 0));
    // Put back before the test returns, because the hook above refers to local variables that end
    // with it.
    rec.onPost = timing;
    EXPECT_EQ(rec.posts(), (std::vector{P(1, 0, kText0), P(6, 10, kText10)}));
    EXPECT_TRUE(prompter.shown().isEmpty());
    EXPECT_TRUE(d.record().empty());
}

// Hang-ups asked for from two threads while one runs: neither caller waits for it, and each
// hang-up runs whole, one after the other.
TEST_F(PPPoE, HangUpsFromTwoThreadsWhileOneRunsEachRunInTurn) {
    auto& d = startLrnetd("dial eth0 4321\nstatus eth0 up\n");
    connect(account("judy", "pw"));
    rec.clear();
    conn->doDisconnect();
    ASSERT_TRUE(runUntil([&] { return rec.has(8); }));  // the first now waits a second for 18
    // With the clock running, as a caller that waited for the first hang-up would need.
    whileClockRuns([&] {
        // The two calls may come in either order. The posts are the same for both, so the checks
        // below do not depend on which was first.
        std::thread a([&] { conn->doDisconnect(); });
        std::thread b([&] { conn->doDisconnect(); });
        a.join();
        b.join();
    });
    ASSERT_TRUE(runUntil([&] { return rec.count(18) == 3; }));
    const auto posts = rec.posts();
    ASSERT_EQ(posts.size(), 9u);
    // Steps through the nine posts three at a time: every group has to be a whole 7, 8, 18, which
    // fails if two hang-ups mix their posts.
    for (std::size_t i = 0; i < posts.size(); i += 3) {
        EXPECT_EQ(posts[i].state, 7);
        EXPECT_EQ(posts[i + 1].state, 8);
        EXPECT_EQ(posts[i + 2].state, 18);
    }
    // The first hang-up used up the process number; the two after it post their sequence with
    // nothing to send.
    EXPECT_EQ(d.count("hangup 4321"), 1);
    // The last run ends just after its post of 18.
    EXPECT_TRUE(runUntil([&] { return !conn->hangupRunning(); }));
}

// The monitor reporting off line (a link whose operator does not route yet) or another
// network does not make the centre forget a line the client dialled: a second click then hangs
// it up instead of dialling again, and so does quit.
TEST_F(PPPoE, TheCentreKeepsADialledLineWhateverTheMonitorReports) {
    startLrnetd("dial eth0 4321\nstatus eth0 up\n");
    LMNetMgrCenter::Options o;
    o.dataCenter = &dc;
    // The centre has a connection object of its own, separate from the fixture's conn, and the
    // attempt below runs on that one. The recorder hears its posts as well.
    LMNetMgrCenter center(o);
    const auto pppoe = center.getPPPoEConn();
    // Held as the base type, the one getCurConn deals in, for the comparisons below.
    const std::shared_ptr<LMNetConn> line = pppoe;
    pppoe->doConnect(account("kim", "pw"));
    // The connection time is waited for as well, since it is set after the post of 2 has gone out.
    ASSERT_TRUE(runUntil([&] { return rec.has(2) && pppoe->connectTime(); }));
    ASSERT_EQ(center.getCurConn(), line);

    // Posts the off-line report from a thread other than the main one and joins it, so the post
    // has been made before the checks that follow.
    const auto offLine = [] {
        std::thread probe([] {
            lumora::NotificationCenter::defaultCenter().post(
                QString::fromLatin1(lmnet::kNetEventNotificationName), {},
                {{QStringLiteral("NetState"), 0},
                 {QStringLiteral("NetType"), -1},
                 {QStringLiteral("OldNetType"), -1}});
        });
        probe.join();
    };
    offLine();
    // The state follows the monitor while the current connection does not: the two are kept apart.
    EXPECT_EQ(center.getCurState(), 0);
    EXPECT_EQ(center.getCurConn(), line);
    center.setDefaultConn();
    // Neither the default nor an explicit choice of another connection displaces a line that is
    // up.
    center.setCurConnect(center.getCdma1XConn());
    EXPECT_EQ(center.getCurConn(), line);
    EXPECT_TRUE(center.getCurConn()->isDisconnectSupport());
    // Nor does another kind's attempt that ends meanwhile (a hotspot login given up).
    for (int state : {lmnet::kStateConnecting, lmnet::kStateFailed, lmnet::kStateConnecting,
                      lmnet::kStateCancelled, lmnet::kStateDisconnected})
        lumora::NotificationCenter::defaultCenter().post(
            QString::fromLatin1(lmnet::kConnectNotificationName), {},
            {{QString::fromLatin1(lmnet::kNetStateKey), state},
             {QString::fromLatin1(lmnet::kNetTypeKey), lmnet::kNetTypeWiFi}});
    EXPECT_EQ(center.getCurConn(), line);

    // Hung up, it is the monitor's to report again.
    pppoe->doDisconnect();
    ASSERT_TRUE(runUntilState(18));
    // The hang-up gives up the centre's hold on the line, so there is no current connection until
    // one is chosen or reported.
    EXPECT_EQ(center.getCurConn(), nullptr);
    center.setDefaultConn();
    EXPECT_EQ(center.getCurConn(), std::static_pointer_cast<LMNetConn>(center.getOtherConn()));
    // The same report that left the dialled line alone above now clears the current connection,
    // because the one from setDefaultConn was not dialled.
    offLine();
    EXPECT_EQ(center.getCurConn(), nullptr);
}

TEST_F(PPPoE, DescriptionTable) {
    const std::map<int, QString> table{
        {0, kText0},
        {2, QStringLiteral("未检测到PPPoE网络。")},
        {5, QStringLiteral("未检测到PPPoE网络。")},
        {6, QStringLiteral("创建网络连接失败。")},
        {7, QStringLiteral("创建连接对象失败。")},
        {8, QStringLiteral("参数错误。")},
        {9, QStringLiteral("正在取消...")},
        {10, kText10},
        {15, kText15},
        {16, kText16},
        {17, kText17},
        {18, kText18},
    };
    // Goes past both ends of the table and over its gaps, such as 1, 3 and 11 to 14; a code
    // without an entry gives an empty text.
    for (int code = -1; code <= 20; ++code) {
        const auto it = table.find(code);
        EXPECT_EQ(conn->getDescriptionByCode(code), it == table.end() ? QString("") : it->second)
            << code;
    }
    EXPECT_EQ(conn->getSignal(), 1);
    EXPECT_EQ(conn->getRate(), 0);
    EXPECT_EQ(conn->getType(), 3);
    LMNetInfo bad{};
    // A size that does not match the structure and a null pointer are both answered with -1.
    bad.size = 199;
    EXPECT_EQ(conn->netInfo(&bad), -1);
    EXPECT_EQ(conn->netInfo(nullptr), -1);
}

// New settings take two steps: reloading the file, then applying it to the daemon client. The
// marker is validated on the way, and one that is refused leaves the earlier marker in place.
TEST_F(PPPoE, DaemonSettingsComeFromTheDeployment) {
    // Writes the file anew under the same name, with the marker as the one part that changes.
    const auto settingsFile = [&](const char* marker) {
        return QString::fromStdString(
            dir.write("ClientSettings.plist",
                      std::string("<plist version=\"1.0\"><dict>"
                                  "<key>DialDaemonPort</key><integer>4242</integer>"
                                  "<key>DialDaemonUid</key><integer>7</integer>"
                                  "<key>DialDaemonReplyTimeout</key><integer>3</integer>"
                                  "<key>DialDaemonUserMarker</key><string>") +
                          marker + "</string></dict></plist>"));
    };
    lumora::reloadClientSettings(settingsFile("%%5"));
    lmnet::applyDaemonDeploymentSettings();
    auto s = lmnet::daemonClientSettings();
    EXPECT_EQ(s.port, 4242);
    EXPECT_EQ(s.expectedUid, 7u);
    EXPECT_EQ(s.replyTimeout, 3s);
    EXPECT_EQ(lmnet::dialUserMarker(), QStringLiteral("%%5"));
    lumora::reloadClientSettings(settingsFile("abc"));  // not a marker: the one before stays
    lmnet::applyDaemonDeploymentSettings();
    EXPECT_EQ(lmnet::dialUserMarker(), QStringLiteral("%%5"));
    // Lets go of the test's file, and the next line puts the fixture's marker back, since neither
    // setting ends with the test.
    lumora::reloadClientSettings();
    lmnet::setDialUserMarker(QStringLiteral("^#2"));
}

TEST_F(PPPoE, InterfaceListsByNetType) {
    net->setInterface(iface(QStringLiteral("vlan7"), netconfig::kTypeVLAN));
    net->setInterface(iface(QStringLiteral("wwan0"), netconfig::kTypeWWAN));
    EXPECT_EQ(conn->getInterfacesList(), (QStringList{"eth0", "vlan7"}));
    // The same class serves both kinds: the type number picks the interfaces, and type 11 takes
    // the Wi-Fi and WWAN ones that type 3 leaves out.
    LMSecurityPPPoEConn wireless(11, &dc);
    EXPECT_EQ(wireless.getInterfacesList(), (QStringList{"wlan0", "wwan0"}));
}

// ---- The login dialog ----------------------------------------------------------------------

class LoginDialog : public lmnet::test::NetRig {
  protected:
    // Prompter::current() leads to this one during the tests, so what the dialog shows can be
    // driven from code and read back with shown().
    lumora::ui::test::TestPrompter prompter;
};

// In the second row AutoDial is stored as 1 but the password is not kept, so the box stays clear
// and userInfo leaves the key out instead of giving 0. With nothing stored, userInfo is an empty
// map.
TEST_F(LoginDialog, LoadsTheStoredAccountAutoDialOnlyWithAKeptPassword) {
    struct Row {
        QVariantMap stored;
        QString user, password;
        bool save, autoDial;
        QVariantMap userInfo;
    } rows[] = {
        {{{"UserName", "a"}, {"Password", "p"}, {"KeepPassword", 1}, {"AutoDial", 1}},
         "a",
         "p",
         true,
         true,
         {{"UserName", "a"}, {"Password", "p"}, {"KeepPassword", 1}, {"AutoDial", 1}}},
        {{{"UserName", "a"}, {"Password", ""}, {"KeepPassword", 0}, {"AutoDial", 1}},
         "a",
         "",
         false,
         false,
         {{"UserName", "a"}, {"Password", ""}, {"KeepPassword", 0}}},
        {{}, "", "", false, false, {}},
    };
    for (const auto& row : rows) {
        setConfig(QStringLiteral("NetworkProfile.ADSL"), row.stored);
        // The account is read when the dialog is made, so the configuration has to be set before
        // this line.
        LMPPPoELoginUI dialog(dc);
        EXPECT_EQ(dialog.objectName(), QStringLiteral("LMPPPoELoginUI"));
        EXPECT_EQ(child<QLineEdit>(dialog, "textFieldUserName")->text(), row.user);
        EXPECT_EQ(child<QLineEdit>(dialog, "textFieldPassword")->text(), row.password);
        EXPECT_EQ(child<QLineEdit>(dialog, "textFieldPassword")->echoMode(), QLineEdit::Password);
        EXPECT_EQ(child<QCheckBox>(dialog, "buttonSavePassword")->isChecked(), row.save);
        EXPECT_EQ(child<QCheckBox>(dialog, "buttonAutoDial")->isChecked(), row.autoDial);
        EXPECT_EQ(dialog.userInfo(), row.userInfo);
    }
}

TEST_F(LoginDialog, OkNeedsNameAndPasswordAndAutoDialTicksSavePassword) {
    LMPPPoELoginUI dialog(dc);
    // Prepares the answer to the sheet with this title, which the first click on OK brings up.
    prompter.answer(QStringLiteral("提示"));
    prompter.drive(QStringLiteral("LMPPPoELoginUI"), [&](QWidget& w) {
        type(w, "textFieldUserName", QStringLiteral("judy"));
        click(w, "okEvent");  // no password yet: a sheet, and the dialog stays
        // The dialog itself is the first entry in shown(), so a second one means that the sheet
        // has come up.
        ASSERT_TRUE(lumora::ui::test::spinUntil([&] { return prompter.shown().size() >= 2; }));
        lumora::ui::test::pump();
        EXPECT_TRUE(w.isVisible());
        // Set without key presses, so the save box stays clear and the tick checked below can come
        // from the auto-dial box alone.
        child<QLineEdit>(w, "textFieldPassword")->setText(QStringLiteral("pw"));
        EXPECT_FALSE(child<QCheckBox>(w, "buttonSavePassword")->isChecked());
        click(w, "buttonAutoDial");
        EXPECT_TRUE(child<QCheckBox>(w, "buttonSavePassword")->isChecked());
        lumora::ui::test::screenshot(w, QStringLiteral("LMPPPoELoginUI"));
        click(w, "okEvent");
    });
    // Blocks until the dialog closes, so the steps above had to be registered beforehand. The
    // second click on OK ends it with 1.
    EXPECT_EQ(lumora::ui::Prompter::current().runModal(&dialog), 1);
    EXPECT_EQ(prompter.shown(),
              (QStringList{"modal: LMPPPoELoginUI",
                           "sheet on LMPPPoELoginUI: 提示 / 用户名或密码不能为空。"}));
    EXPECT_EQ(dialog.userInfo(),
              (QVariantMap{
                  {"UserName", "judy"}, {"Password", "pw"}, {"KeepPassword", 1}, {"AutoDial", 1}}));
}

}  // namespace
