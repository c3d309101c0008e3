// lrnetd's protocol rules, with the script backend and a bare client on a free port.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "lrnetd/Daemon.h"
#include "lrnetd/ScriptBackend.h"
#include "lrnetd/tests/RawClient.h"
#include "platform/core/Clock.h"
#include "platform/testing/Eventually.h"
#include "platform/testing/TempDir.h"
#include "sim/links/LinkBoard.h"

using lrnetd::test::frame;
using lrnetd::test::RawClient;
using lumora::test::eventually;

namespace {

class ScriptedDaemon {
  public:
    explicit ScriptedDaemon(const std::string& scriptText,
                            const std::function<void(lrnetd::DaemonOptions&)>& adjust = {},
                            const std::string& linkBoard = {}) {
        std::string error;
        auto script = lrnetd::parseScript(scriptText, error);
        EXPECT_TRUE(script) << error;
        auto backend = std::make_unique<lrnetd::ScriptBackend>(std::move(*script), "", linkBoard);
        backend_ = backend.get();
        lrnetd::DaemonOptions o;
        o.port = 0;
        o.log = [this](const std::string& line) {
            std::lock_guard g(logMutex_);
            log_.push_back(line);
        };
        if (adjust)
            adjust(o);
        daemon_ = std::make_unique<lrnetd::Daemon>(o, std::move(backend));
        EXPECT_TRUE(daemon_->listen(error)) << error;
        daemon_->start();
    }
    std::uint16_t port() const { return daemon_->port(); }
    lrnetd::Daemon& daemon() { return *daemon_; }
    std::vector<std::string> record() const { return backend_->record(); }
    bool recorded(const std::string& line) const {
        const auto r = record();
        return std::find(r.begin(), r.end(), line) != r.end();
    }

    // The daemon's log lines holding `part`.
    std::vector<std::string> logLines(const std::string& part) const {
        std::lock_guard g(logMutex_);
        std::vector<std::string> out;
        for (const auto& line : log_)
            if (line.find(part) != std::string::npos)
                out.push_back(line);
        return out;
    }

  private:
    mutable std::mutex logMutex_;
    std::vector<std::string> log_;
    lrnetd::ScriptBackend* backend_ = nullptr;
    std::unique_ptr<lrnetd::Daemon> daemon_;
};

// The daemon's time source, moved by the test (then daemon().wake()).
class TestTime {
  public:
    void advance(lumora::Clock::Duration d) { clock_.advance(d); }
    std::function<std::chrono::steady_clock::time_point()> source() {
        return [this] { return clock_.now(); };
    }

  private:
    lumora::FakeClock clock_;
};

// Users told apart by the loopback address they connect from: 127.0.0.<n> is uid 1000 + n.
// (The kernel's own answer, and root's rights, are the program tests' subject.)
std::optional<uid_t> uidBySource(const sockaddr_in&, const sockaddr_in& peer) {
    return 1000 + (ntohl(peer.sin_addr.s_addr) & 0xff);
}
const std::string kUserA = "127.0.0.1", kUserB = "127.0.0.2";

bool closedByDaemon(RawClient& c) {
    return c.closedByPeer();
}

}  // namespace

TEST(Daemon, DialsWithoutTheMarkerAndRecordsOnlyThePasswordLength) {
    ScriptedDaemon d("dial eth0 4242\nstatus eth0 none connecting up\n");
    RawClient c(d.port());
    ASSERT_TRUE(c.ok());
    EXPECT_EQ(c.command("pppoe status"), "none");
    EXPECT_EQ(c.command("pppoe dialup eth0 ^#2alice s3cret!"), "4242");
    EXPECT_EQ(c.command("pppoe status"), "none");
    EXPECT_EQ(c.command("pppoe status"), "connecting");
    EXPECT_EQ(c.command("pppoe status"), "up");
    EXPECT_EQ(c.command("pppoe status"), "up");
    EXPECT_TRUE(d.recorded("dial eth0 user alice password-length 7 -> 4242"));
    for (const auto& line : d.record())
        EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;
}

// In a demo run the simulated world follows the script's links: a dial is on the link board
// from the poll that finds it up to its hang-up or the daemon's end.
TEST(Daemon, TheScriptMarksItsLinksUpOnTheWorldsBoard) {
    namespace links = lumora::sim::links;
    lumora::test::TempDir dir;
    const std::string board = dir.file("links");
    auto names = [&] {
        std::vector<std::string> out;
        for (const auto& l : links::read(board))
            out.push_back(l.name());
        return out;
    };
    auto d = std::make_unique<ScriptedDaemon>(
        "dial eth0 4321\nstatus eth0 connecting up\ndial wlan0 4322\n",
        std::function<void(lrnetd::DaemonOptions&)>{}, board);
    RawClient c(d->port());
    EXPECT_EQ(c.command("pppoe dialup eth0 alice pass"), "4321");
    EXPECT_EQ(c.command("pppoe status"), "connecting");
    EXPECT_TRUE(names().empty());
    EXPECT_EQ(c.command("pppoe status"), "up");
    EXPECT_EQ(names(), std::vector<std::string>{"pppoe.4321"});
    EXPECT_EQ(c.command("pppoe hangup 4321"), "ok");
    EXPECT_TRUE(names().empty());

    EXPECT_EQ(c.command("pppoe dialup wlan0 alice pass"), "4322");
    EXPECT_EQ(c.command("pppoe status"), "up");
    EXPECT_EQ(names(), std::vector<std::string>{"pppoe.4322"});
    d.reset();  // the daemon stops: its dials end
    EXPECT_TRUE(names().empty());
}

TEST(Daemon, RefusedDialsAnswerZeroAndStartNothing) {
    ScriptedDaemon d("dial eth0 4242\n");
    RawClient c(d.port());
    for (const char* text : {"pppoe dialup eth0 alice x D /etc/passwd",
                             "pppoe dialup eth0 alice pass N", "pppoe dialup eth1 alice pass"})
        EXPECT_EQ(c.command(text), "0") << text;
    EXPECT_TRUE(d.daemon().dialIds().empty());
}

// The script's peer knows an account: another password for it fails as pppd's dial fails when
// the server refuses the authentication (started, then gone); other accounts dial as scripted.
TEST(Daemon, TheScriptsPeerRefusesAWrongPasswordOfAnAccountItKnows) {
    ScriptedDaemon d("dial eth0 4321\nstatus eth0 connecting up\naccount adsl@x right-pw\n");
    struct Row {
        const char* user;
        const char* password;
        std::vector<std::string> polls;
        const char* recorded;
    } rows[] = {
        {"adsl@x",
         "wrong-pw",
         {"connecting", "none", "none"},
         "dial eth0 user adsl@x password-length 8 -> 4321, authentication refused"},
        {"adsl@x",
         "right-pw",
         {"connecting", "up", "up"},
         "dial eth0 user adsl@x password-length 8 -> 4321"},
        {"other", "any", {"connecting", "up"}, "dial eth0 user other password-length 3 -> 4321"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.user + std::string(" ") + row.password);
        RawClient c(d.port());
        EXPECT_EQ(c.command(std::string("pppoe dialup eth0 ") + row.user + " " + row.password),
                  "4321");
        for (const auto& poll : row.polls)
            EXPECT_EQ(c.command("pppoe status"), poll);
        EXPECT_TRUE(d.recorded(row.recorded));
        EXPECT_EQ(c.command("pppoe hangup 4321"), "ok");
    }
    std::string error;
    EXPECT_FALSE(lrnetd::parseScript("account adsl@x\n", error));
    EXPECT_EQ(error, "line 1: account <user> <password>");
}

// The demo's script (make run, the tour, the randomised run) refuses the run's ADSL account
// with a wrong password, as README says, and takes it with its own.
TEST(Daemon, TheDemoScriptRefusesAWrongPasswordOfTheRunsAdslAccount) {
    std::ifstream in(LRNETD_DEMO_SCRIPT);
    std::stringstream text;
    text << in.rdbuf();
    ScriptedDaemon d(text.str());
    RawClient c(d.port());
    EXPECT_EQ(c.command("pppoe dialup eth0 ^#2adsl2013@lumora.example wrong-pw-8"), "4321");
    EXPECT_EQ(c.command("pppoe status"), "connecting");
    EXPECT_EQ(c.command("pppoe status"), "none");
    EXPECT_EQ(c.command("pppoe dialup eth0 ^#2adsl2013@lumora.example adsl-pw-7"), "4321");
    std::string status;
    for (int i = 0; i < 4 && status != "up"; ++i)
        status = c.command("pppoe status").value_or("");
    EXPECT_EQ(status, "up");
}

TEST(Daemon, AClosedConnectionEndsItsDialUnlessTheLinkIsUp) {
    ScriptedDaemon d("dial eth0 100\ndial eth1 200\nstatus eth0 connecting\nstatus eth1 up\n");
    {
        RawClient c(d.port());
        EXPECT_EQ(c.command("pppoe dialup eth0 alice pass"), "100");
        EXPECT_EQ(c.command("pppoe status"), "connecting");
    }
    ASSERT_TRUE(eventually([&] { return d.daemon().dialIds().empty(); }));
    EXPECT_TRUE(d.recorded("end 100 (its connection closed before the link was up)"));

    {
        RawClient c(d.port());
        EXPECT_EQ(c.command("pppoe dialup eth1 alice pass"), "200");
        EXPECT_EQ(c.command("pppoe status"), "up");
    }
    ASSERT_TRUE(eventually([&] { return d.daemon().connectionCount() == 0; }));
    EXPECT_EQ(d.daemon().dialIds(), std::vector<int>{200});
    // A later connection of the client still sees its link and can hang it up.
    RawClient again(d.port());
    EXPECT_EQ(again.command("pppoe status"), "up");
    EXPECT_EQ(again.command("pppoe hangup 200"), "ok");
    EXPECT_TRUE(d.recorded("end 200 (hang-up)"));
    EXPECT_EQ(again.command("pppoe status"), "none");
}

TEST(Daemon, HangsUpOnlyItsOwnDials) {
    ScriptedDaemon d("dial eth0 100\n");
    RawClient c(d.port());
    EXPECT_EQ(c.command("pppoe dialup eth0 alice pass"), "100");
    EXPECT_EQ(c.command("pppoe hangup -1"), "error");
    EXPECT_EQ(c.command("pppoe hangup 0"), "error");
    EXPECT_EQ(c.command("pppoe hangup 1"), "unknown");
    EXPECT_EQ(c.command("pppoe hangup 101"), "unknown");
    EXPECT_EQ(d.daemon().dialIds(), std::vector<int>{100});
    for (const auto& line : d.record())
        EXPECT_NE(line.rfind("end ", 0), 0u) << line;
}

TEST(Daemon, ANewDialOfAnInterfaceReplacesTheEarlierOne) {
    ScriptedDaemon d("dial eth0 100\nstatus eth0 up\n");
    RawClient first(d.port());
    EXPECT_EQ(first.command("pppoe dialup eth0 alice pass"), "100");
    EXPECT_EQ(first.command("pppoe status"), "up");
    RawClient second(d.port());
    EXPECT_EQ(second.command("pppoe dialup eth0 bob pass"), "100");
    EXPECT_TRUE(d.recorded("end 100 (a new dial of its interface)"));
    EXPECT_EQ(d.daemon().dialIds(), std::vector<int>{100});
}

TEST(Daemon, AMalformedRequestClosesTheConnection) {
    ScriptedDaemon d("");
    RawClient c(d.port());
    ASSERT_TRUE(
        c.sendBytes(std::string("\x05\x00"
                                "abc",
                                5)));
    EXPECT_EQ(c.readReply(), std::nullopt);
    RawClient next(d.port());
    EXPECT_EQ(next.command("pppoe status"), "none");
}

TEST(Daemon, ARefusedRequestIsLoggedOncePerConnectionAndTheRestCounted) {
    ScriptedDaemon d("dial eth0 100\n");
    for (int connection = 0; connection < 2; ++connection) {
        RawClient c(d.port());
        for (int i = 0; i < 500; ++i) {
            ASSERT_EQ(c.command("x"), "error");
            ASSERT_EQ(c.command("pppoe hangup 77"), "unknown");
        }
        EXPECT_EQ(c.command("pppoe status"), "none");
    }
    ASSERT_TRUE(eventually([&] { return d.daemon().connectionCount() == 0; }));
    const auto first = d.logLines("request refused: unknown command");
    EXPECT_EQ(first.size(), 2u) << "one line per connection";
    EXPECT_TRUE(d.logLines("hang-up of 77").empty()) << "counted after the first refusal";
    EXPECT_EQ(d.logLines("999 more requests refused").size(), 2u);
}

TEST(Daemon, ADialInProgressIsNeverCutByTheConnectionDeadlinesOrTheLimit) {
    TestTime time;
    ScriptedDaemon d("dial eth0 100\nstatus eth0 connecting\n", [&](lrnetd::DaemonOptions& o) {
        o.now = time.source();
        o.idleTimeout = std::chrono::seconds(60);
        o.requestTimeout = std::chrono::seconds(30);
        o.maxConnections = 2;
    });
    RawClient dialler(d.port());
    EXPECT_EQ(dialler.command("pppoe dialup eth0 alice pass"), "100");
    RawClient idle(d.port());
    RawClient holder(d.port());  // at the limit: the one idle longest but the dial's made room
    ASSERT_TRUE(closedByDaemon(idle));
    // The daemon's turn that made room ends with the holder let in (before the clock moves).
    ASSERT_TRUE(eventually([&] { return d.daemon().connectionCount() == 2; }));

    // Past the idle deadline: the holder goes, the dial's connection stays.
    time.advance(std::chrono::seconds(61));
    d.daemon().wake();
    ASSERT_TRUE(closedByDaemon(holder));
    EXPECT_EQ(dialler.command("pppoe status"), "connecting");
    EXPECT_EQ(d.daemon().dialIds(), std::vector<int>{100});

    // At the limit again, the dial's connection is passed over although it is idle longest.
    time.advance(std::chrono::seconds(10));
    RawClient second(d.port());
    EXPECT_EQ(second.command("pppoe status"), "connecting");
    time.advance(std::chrono::seconds(10));
    RawClient third(d.port());
    EXPECT_EQ(third.command("pppoe status"), "connecting");
    EXPECT_TRUE(closedByDaemon(second));
    EXPECT_EQ(dialler.command("pppoe status"), "connecting");
    for (const auto& line : d.record())
        EXPECT_NE(line.rfind("end ", 0), 0u) << line;
}

// What one user may hold, and how long a dial that never comes up keeps its connection.
TEST(Daemon, OneUserHoldsAFewDialsAndConnectionsAndADialNotUpInTimeKeepsNothingOpen) {
    TestTime time;
    ScriptedDaemon d(
        "dial eth0 100\ndial eth1 101\ndial eth2 102\ndial eth3 103\ndial eth4 104\n"
        "status eth0 connecting\nstatus eth1 connecting\nstatus eth2 connecting\n"
        "status eth4 up\n",
        [&](lrnetd::DaemonOptions& o) {
            o.now = time.source();
            o.peerUid = uidBySource;
            o.idleTimeout = std::chrono::seconds(30);
            o.dialTimeout = std::chrono::seconds(90);
        });
    std::vector<std::unique_ptr<RawClient>> a;
    for (int i = 0; i < 3; ++i) {
        a.push_back(std::make_unique<RawClient>(d.port(), kUserA));
        EXPECT_EQ(a.back()->command("pppoe dialup eth" + std::to_string(i) + " alice pass"),
                  std::to_string(100 + i));
    }
    a.push_back(std::make_unique<RawClient>(d.port(), kUserA));
    EXPECT_EQ(a.back()->command("pppoe dialup eth3 alice pass"), "0") << "a fourth dial";
    // More connections of the same user close its own idlest one that holds no dial.
    for (int i = 0; i < 3; ++i) {
        a.push_back(std::make_unique<RawClient>(d.port(), kUserA));
        EXPECT_TRUE(closedByDaemon(*a[a.size() - 2]));
        ASSERT_TRUE(eventually([&] { return d.daemon().connectionCount() == 4; }));
    }
    // Another user is served all along, and its link comes up.
    RawClient b(d.port(), kUserB);
    EXPECT_EQ(b.command("pppoe status"), "none");
    EXPECT_EQ(b.command("pppoe dialup eth4 bob pass"), "104");
    EXPECT_EQ(b.command("pppoe status"), "up");

    // Within their deadline the dials that are not up keep their silent connections open...
    time.advance(std::chrono::seconds(60));
    d.daemon().wake();
    EXPECT_TRUE(closedByDaemon(*a.back())) << "idle, without a dial";
    EXPECT_EQ(d.daemon().connectionCount(), 4u);  // the three dials' and b
    // ...past it they are idle connections like any other, and their dials end with them.
    time.advance(std::chrono::seconds(31));
    d.daemon().wake();
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(closedByDaemon(*a[i])) << i;
    ASSERT_TRUE(eventually([&] { return d.daemon().dialIds() == std::vector<int>{104}; }));
    EXPECT_TRUE(d.recorded("end 100 (its connection closed before the link was up)"));
    EXPECT_EQ(b.command("pppoe status"), "up") << "an up link keeps its connection";
}

// A client that reconnects for every refused request: the refusal lines stay few, each held
// back one is counted in a summary line, and an honest client's dial lines all get through.
TEST(Daemon, TheRefusalLinesOfAReconnectFloodShareOneBucketAndNoDialLineIsLost) {
    TestTime time;
    ScriptedDaemon d("dial eth0 100\n", [&](lrnetd::DaemonOptions& o) {
        o.now = time.source();
        o.peerUid = uidBySource;
        o.refusalLogBurst = 20;
        o.refusalLogSummary = std::chrono::seconds(60);
    });
    constexpr int kDials = 40, kFlood = 1000;
    std::atomic<int> honestFailures{0};
    std::thread honest([&] {
        RawClient c(d.port(), kUserB);
        for (int i = 0; i < kDials; ++i) {
            if (c.command("pppoe dialup eth0 bob pass") != "100" ||
                c.command("pppoe hangup 100") != "ok")
                ++honestFailures;
        }
    });
    const std::pair<const char*, const char*> refusals[] = {
        {"pppoe nonsense", "error"},
        {"pppoe hangup 4242", "unknown"},
        {"pppoe dialup eth9 alice pass", "0"},  // nothing to dial there
    };
    for (int i = 0; i < kFlood; ++i) {
        const auto& [request, reply] = refusals[i % std::size(refusals)];
        RawClient c(d.port(), kUserA);
        ASSERT_EQ(c.command(request), reply) << i;
    }
    honest.join();
    EXPECT_EQ(honestFailures, 0);
    ASSERT_TRUE(eventually([&] { return d.daemon().connectionCount() == 0; }));

    EXPECT_EQ(d.logLines("dial eth0 for uid 1002 ").size(), std::size_t{kDials});
    EXPECT_EQ(d.logLines("ending dial 100 of uid 1002: hang-up by uid 1002").size(),
              std::size_t{kDials});
    const auto logged = d.logLines("uid 1001");
    EXPECT_LE(logged.size(), 20u);
    EXPECT_TRUE(d.logLines("more refused").empty()) << "no summary before its period";

    time.advance(std::chrono::seconds(60));
    d.daemon().wake();
    ASSERT_TRUE(eventually([&] { return !d.logLines("more refused").empty(); }));
    const auto summary = d.logLines("more refused");
    ASSERT_EQ(summary.size(), 1u);
    const std::uint64_t held = std::stoull(summary[0]);
    EXPECT_GE(held + logged.size(), std::uint64_t{kFlood}) << summary[0];
    // The bucket fills again with time.
    RawClient late(d.port(), kUserA);
    EXPECT_EQ(late.command("pppoe nonsense"), "error");
    ASSERT_TRUE(eventually([&] { return d.logLines("uid 1001").size() > logged.size(); }));
}

TEST(ScriptBackend, ALongRunOfPollsKeepsTheRecordToItsNewestLines) {
    std::string error;
    auto script = lrnetd::parseScript("dial eth0 100\nstatus eth0 connecting up\n", error);
    ASSERT_TRUE(script) << error;
    lrnetd::ScriptBackend backend(std::move(*script));
    ASSERT_EQ(backend.dial("eth0", "alice", "pass").pid, 100);
    lrnetd::Dial dial;
    dial.pid = 100;
    dial.interface = "eth0";
    for (int i = 0; i < 100000; ++i)
        backend.status({&dial});
    const auto record = backend.record();
    EXPECT_EQ(record.size(), lrnetd::ScriptBackend::kRecordLines);
    EXPECT_EQ(record.front(), "status -> up");
    EXPECT_EQ(record.back(), "status -> up");
}
