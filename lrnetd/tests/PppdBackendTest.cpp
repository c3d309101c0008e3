// The pppd backend with a fake pppd on PATH: what it is given, how the password reaches it,
// when its link counts as up, and that only lrnetd's own dials are ever signalled.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "lrnetd/Daemon.h"
#include "lrnetd/PppdBackend.h"
#include "lrnetd/tests/RawClient.h"
#include "platform/testing/Eventually.h"
#include "platform/testing/TempDir.h"

using lrnetd::test::RawClient;
using lumora::test::eventually;
using lumora::test::TempDir;
namespace fs = std::filesystem;

namespace {

std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Signal 0 delivers nothing and only asks whether the pid exists. The guard matters because kill()
// reads 0 and negative numbers as process groups. A child that has ended still counts as alive
// until its parent waits for it, so false means ended and reaped.
bool processAlive(int pid) {
    return pid > 0 && ::kill(pid, 0) == 0;
}

// Each test gets its own folder tree standing in for the PATH entry, sysfs, the pid folder and the
// route table, so the daemon touches no real interface. startDaemon() is left to the test, which
// can first swap the fake or must at least have the one from SetUp() in place.
class FakePppd : public ::testing::Test {
  protected:
    void SetUp() override {
        bin_ = dir_.path() + "/bin";
        sysfs_ = dir_.path() + "/sys";
        run_ = dir_.path() + "/run";
        fs::create_directories(bin_);
        fs::create_directories(sysfs_ + "/class/net/eth0");
        fs::create_directories(run_);
        writeFake(/*ignoreTerm=*/false);
        oldPath_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    }
    void TearDown() override { daemon_.reset(); }

    // Writes what it was given and what it read from its password descriptor, then, like pppd,
    // its link pid file with the pid and the ppp interface, and waits.
    void writeFake(bool ignoreTerm) {
        const std::string path = bin_ + "/pppd";
        std::ofstream f(path);
        // The shell keeps the pid it was started with, so $$ is the number the daemon answers as
        // the dial's id and the file suffixes can be found from it. The cat returns only at end of
        // file, so the password descriptor's writing end has to be closed. The ready file comes
        // last: once it exists, the other three are complete. Bash runs a trap only after its
        // foreground command, so the short sleep bounds the answer to TERM.
        f << "#!/bin/bash\n"
          << (ignoreTerm ? "trap '' TERM\n" : "trap 'exit 0' TERM\n")
          << "printf '%s\\n' \"$0\" \"$@\" > " << dir_.path() << "/argv.$$\n"
          << "cat <&3 > " << dir_.path() << "/password.$$\n"
          << "printf '%s\\nppp0\\n' $$ > " << run_ << "/ppp-lrnetd-eth0.pid\n"
          << "touch " << dir_.path() << "/ready.$$\n"
          << "while :; do sleep 0.05; done\n";
        // Closed before anyone runs it: the text must be flushed, and Linux refuses to execute a
        // file still open for writing.
        f.close();
        fs::permissions(path, fs::perms::owner_all);
    }

    void startDaemon() {
        lrnetd::PppdOptions p;
        p.pppd = bin_ + "/pppd";
        p.sysfsRoot = sysfs_;
        p.pidFolder = run_;
        p.routeTable = dir_.path() + "/route";
        p.linkUpScript.clear();  // root's own scripts: RealPppdTest
        lrnetd::DaemonOptions o;
        o.port = 0;
        o.log = [](const std::string&) {};
        // Time stands still at zero until a test moves now_, so no deadline can pass on a slow
        // machine.
        o.now = [this] { return std::chrono::steady_clock::time_point(now_.load()); };
        daemon_ = std::make_unique<lrnetd::Daemon>(o, std::make_unique<lrnetd::PppdBackend>(p));
        std::string error;
        ASSERT_TRUE(daemon_->listen(error)) << error;
        daemon_->start();
    }

    // The flags and the route change together, and each write truncates its file: with up false
    // the route table is left with its heading alone.
    void setPppUp(bool up) {
        fs::create_directories(sysfs_ + "/class/net/ppp0");
        std::ofstream(sysfs_ + "/class/net/ppp0/flags") << (up ? "0x10d1\n" : "0x1090\n");
        // The link's default route, as pppd or the link script sets it.
        std::ofstream(dir_.path() + "/route")
            << "Iface\tDestination\tGateway\tFlags\tRefCnt\tUse\tMetric\tMask\n"
            << (up ? "ppp0\t00000000\t00000000\t0001\t0\t0\t20\t00000000\n" : "");
    }

    // Returns once the fake has written all its files. A missing or non-numeric reply gives pid 0
    // and fails the test, but does not stop it, since gtest's ASSERT macros need a void function.
    int dial(RawClient& c, const std::string& password = "pa$$word") {
        const auto reply = c.command("pppoe dialup eth0 ^#2alice " + password);
        EXPECT_TRUE(reply);
        const int pid = reply ? std::atoi(reply->c_str()) : 0;
        EXPECT_GT(pid, 0);
        EXPECT_TRUE(
            eventually([&] { return fs::exists(dir_.path() + "/ready." + std::to_string(pid)); }));
        return pid;
    }

    TempDir dir_;
    std::string bin_, sysfs_, run_, oldPath_;
    std::atomic<std::chrono::steady_clock::duration> now_{std::chrono::steady_clock::duration{}};
    std::unique_ptr<lrnetd::Daemon> daemon_;
};

}  // namespace

TEST_F(FakePppd, GetsAnArgumentVectorAndThePasswordOnlyThroughItsDescriptor) {
    startDaemon();
    RawClient c(daemon_->port());
    const int pid = dial(c, "s3cr3t");
    const std::string id = std::to_string(pid);

    std::string expected;
    for (const auto& a : lrnetd::PppdBackend::arguments(bin_ + "/pppd", "eth0", "alice", "", ""))
        expected += a + "\n";
    EXPECT_EQ(readFile(dir_.path() + "/argv." + id), expected);
    EXPECT_NE(expected.find("\nnic-eth0\nnodetach\nlinkname\nlrnetd-eth0\nuser\nalice\n"),
              std::string::npos);
    EXPECT_EQ(readFile(dir_.path() + "/password." + id), "s3cr3t");
    // The fake is still looping here; an ended process would have nothing to read and the check
    // would pass for nothing.
    EXPECT_EQ(readFile("/proc/" + id + "/cmdline").find("s3cr3t"), std::string::npos);
    EXPECT_EQ(readFile("/proc/" + id + "/environ").find("s3cr3t"), std::string::npos);
}

TEST_F(FakePppd, StatusFollowsTheLinksPppInterface) {
    startDaemon();
    RawClient c(daemon_->port());
    EXPECT_EQ(c.command("pppoe status"), "none");
    const int pid = dial(c);
    EXPECT_EQ(c.command("pppoe status"), "connecting");
    setPppUp(false);
    EXPECT_EQ(c.command("pppoe status"), "connecting");
    setPppUp(true);
    EXPECT_EQ(c.command("pppoe status"), "up");
    // A link pid file of another pppd does not make this dial up.
    std::ofstream(run_ + "/ppp-lrnetd-eth0.pid") << pid + 1 << "\nppp0\n";
    // The interface and route are still up, so only the pid in the file can have changed the
    // answer.
    EXPECT_EQ(c.command("pppoe status"), "connecting");

    EXPECT_EQ(c.command("pppoe hangup " + std::to_string(pid)), "ok");
    ASSERT_TRUE(eventually([&] { return daemon_->dialIds().empty(); }));
    EXPECT_FALSE(processAlive(pid));
    EXPECT_EQ(c.command("pppoe status"), "none");
}

TEST_F(FakePppd, AForeignProcessIsNeverSignalled) {
    startDaemon();
    pid_t stranger = 0;
    char sleepArg0[] = "sleep", sleepArg1[] = "30";
    char* argv[] = {sleepArg0, sleepArg1, nullptr};
    ASSERT_EQ(::posix_spawnp(&stranger, "sleep", nullptr, nullptr, argv, environ), 0);
    RawClient c(daemon_->port());
    const int pid = dial(c);
    EXPECT_EQ(c.command("pppoe hangup " + std::to_string(stranger)), "unknown");
    // Passed on to kill(), -1 would address every process the caller may signal.
    EXPECT_EQ(c.command("pppoe hangup -1"), "error");
    EXPECT_TRUE(processAlive(stranger));
    EXPECT_TRUE(processAlive(pid));
    ::kill(stranger, SIGKILL);
    ::waitpid(stranger, nullptr, 0);
}

TEST_F(FakePppd, AClosedConnectionLeavesNoPppdBehind) {
    writeFake(/*ignoreTerm=*/true);
    startDaemon();
    int pid = 0;
    {
        RawClient c(daemon_->port());
        pid = dial(c);
    }
    // The end of the dial must have begun before the clock moves. Otherwise its grace time would
    // start at six seconds and, with the clock standing still again, never run out.
    ASSERT_TRUE(eventually([&] { return daemon_->connectionCount() == 0; }));
    // It ignores the polite end; the grace time on the daemon's clock runs out.
    now_ = now_.load() + std::chrono::seconds(6);
    // Moving now_ wakes nobody, so the daemon has to be told to look at its deadlines again.
    daemon_->wake();
    ASSERT_TRUE(eventually([&] { return daemon_->dialIds().empty(); }));
    EXPECT_FALSE(processAlive(pid));
}
