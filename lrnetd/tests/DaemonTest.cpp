// lrnetd's protocol rules, with the script backend and a bare client on a free port.
#include <gtest/gtest.h>

#include <algorithm>

#include "lrnetd/Daemon.h"
#include "lrnetd/ScriptBackend.h"
#include "lrnetd/tests/RawClient.h"
#include "platform/testing/Eventually.h"
#include "platform/testing/TempDir.h"
#include "sim/links/LinkBoard.h"

using lrnetd::test::frame;
using lrnetd::test::RawClient;
using lumora::test::eventually;

namespace {

class ScriptedDaemon {
  public:
    explicit ScriptedDaemon(const std::string& scriptText, const std::string& linkBoard = {}) {
        std::string error;
        auto script = lrnetd::parseScript(scriptText, error);
        EXPECT_TRUE(script) << error;
        auto backend = std::make_unique<lrnetd::ScriptBackend>(std::move(*script), "", linkBoard);
        backend_ = backend.get();
        lrnetd::DaemonOptions o;
        o.port = 0;
        o.log = [](const std::string&) {};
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

  private:
    lrnetd::ScriptBackend* backend_ = nullptr;
    std::unique_ptr<lrnetd::Daemon> daemon_;
};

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
        "dial eth0 4321\nstatus eth0 connecting up\ndial wlan0 4322\n", board);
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
