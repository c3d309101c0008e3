// lrnetd's protocol rules, with the script backend and a bare client on a free port.
#include <gtest/gtest.h>

#include <algorithm>

#include "lrnetd/Daemon.h"
#include "lrnetd/ScriptBackend.h"
#include "lrnetd/tests/RawClient.h"
#include "platform/testing/Eventually.h"

using lrnetd::test::frame;
using lrnetd::test::RawClient;
using lumora::test::eventually;

namespace {

class ScriptedDaemon {
  public:
    explicit ScriptedDaemon(const std::string& scriptText) {
        std::string error;
        auto script = lrnetd::parseScript(scriptText, error);
        EXPECT_TRUE(script) << error;
        auto backend = std::make_unique<lrnetd::ScriptBackend>(std::move(*script));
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
