// The lrnetd program against clients that hold it: run as its own process on a free port, so
// its resident memory can be read and its connections are real sockets. It runs its pppd
// backend (what runs as root), pointed at a program that is never started: nobody dials here.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <fcntl.h>

#include <cerrno>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "lrnetd/tests/RawClient.h"
#include "platform/testing/Eventually.h"
#include "platform/testing/TempDir.h"

extern char** environ;

using lrnetd::test::frame;
using lrnetd::test::RawClient;
using lumora::test::eventually;
using lumora::test::TempDir;

namespace {

class DaemonProgram {
  public:
    explicit DaemonProgram(std::vector<std::string> extra = {}) {
        std::vector<std::string> args{LRNETD_PROGRAM,   "--backend", "pppd",      "--pppd",
                                      "/bin/false",     "--sysfs",   dir_.path(), "--pid-folder",
                                      dir_.path(),      "--port",    "0",         "--port-file",
                                      dir_.file("port")};
        args.insert(args.end(), extra.begin(), extra.end());
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, dir_.file("log").c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // Under AddressSanitizer freed blocks wait in a quarantine of up to 256 MiB, which
        // would count as the daemon's own growth: a small one keeps the figure the daemon's.
        std::vector<std::string> envStore;
        bool asanOptions = false;
        for (char** e = environ; *e; ++e) {
            envStore.emplace_back(*e);
            if (envStore.back().rfind("ASAN_OPTIONS=", 0) == 0) {
                envStore.back() += ":quarantine_size_mb=1";
                asanOptions = true;
            }
        }
        if (!asanOptions)
            envStore.emplace_back("ASAN_OPTIONS=quarantine_size_mb=1");
        std::vector<char*> envp;
        for (auto& e : envStore)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        const int rc = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) {
            pid_ = -1;
            return;
        }
        eventually([&] {
            std::ifstream in(dir_.file("port"));
            return static_cast<bool>(in >> port_);
        });
    }
    ~DaemonProgram() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
    }
    bool ok() const { return pid_ > 0 && port_ != 0; }
    std::uint16_t port() const { return port_; }
    // VmRSS of the daemon, in KiB (0 when it cannot be read).
    long residentKiB() const {
        std::ifstream in("/proc/" + std::to_string(pid_) + "/status");
        std::string key;
        long value = 0;
        while (in >> key) {
            if (key == "VmRSS:" && in >> value)
                return value;
            std::getline(in, key);
        }
        return 0;
    }

  private:
    TempDir dir_;
    pid_t pid_ = -1;
    std::uint16_t port_ = 0;
};

}  // namespace

TEST(DaemonProgram, AClientThatNeverReadsKeepsTheDaemonsMemoryBounded) {
    DaemonProgram d;
    ASSERT_TRUE(d.ok());
    RawClient warm(d.port());
    ASSERT_EQ(warm.command("pppoe status"), "none");
    const long before = d.residentKiB();

    // Status requests sent as fast as the daemon takes them, never a reply read, until the
    // daemon stops reading (nothing moves for two seconds) or 64 MiB went out.
    RawClient flooder(d.port());
    std::string burst;
    while (burst.size() < 60000)
        burst += frame("pppoe status");
    std::size_t sent = 0;
    constexpr std::size_t kFlood = 64u << 20;
    while (sent < kFlood) {
        const ssize_t n =
            ::send(flooder.fd(), burst.data(), burst.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
            // Keep the requests whole: the rest of a partly sent burst goes first.
            if (static_cast<std::size_t>(n) < burst.size())
                burst = burst.substr(static_cast<std::size_t>(n)) +
                        burst.substr(0, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            break;
        pollfd p{flooder.fd(), POLLOUT, 0};
        if (::poll(&p, 1, 2000) <= 0)
            break;
    }
    const long after = d.residentKiB();
    std::cout << "lrnetd resident: " << before << " KiB before, " << after << " KiB after "
              << (sent >> 10) << " KiB of unread requests\n";
    RecordProperty("residentKiBBefore", static_cast<int>(before));
    RecordProperty("residentKiBAfter", static_cast<int>(after));
    EXPECT_LT(after - before, 8 * 1024) << "sent " << sent << " bytes";

    // Everyone else is still served.
    RawClient other(d.port());
    EXPECT_EQ(other.command("pppoe status"), "none");
}

TEST(DaemonProgram, SixteenIdleHoldersDoNotKeepAnotherClientOut) {
    DaemonProgram d({"--idle-timeout", "1"});
    ASSERT_TRUE(d.ok());
    // Idle, half a request, a length with nothing after it.
    std::vector<std::unique_ptr<RawClient>> holders;
    for (int i = 0; i < 16; ++i) {
        holders.push_back(std::make_unique<RawClient>(d.port()));
        ASSERT_TRUE(holders.back()->ok());
        if (i % 3 == 1) {
            ASSERT_TRUE(holders.back()->sendBytes(frame("pppoe status").substr(0, 7)));
        } else if (i % 3 == 2) {
            ASSERT_TRUE(holders.back()->sendBytes(frame("pppoe status").substr(0, 2)));
        }
    }
    RawClient client(d.port());
    ASSERT_TRUE(client.ok());
    EXPECT_EQ(client.command("pppoe status"), "none");
    // And the idle deadline frees every holder's slot.
    for (auto& h : holders)
        EXPECT_TRUE(h->closedByPeer());
}

TEST(DaemonProgram, AClientSendingOneByteAtATimeIsCutAtTheRequestDeadline) {
    DaemonProgram d({"--request-timeout", "0.5", "--idle-timeout", "30"});
    ASSERT_TRUE(d.ok());
    RawClient slow(d.port());
    ASSERT_TRUE(slow.ok());
    // One byte every 200 ms: the whole request would take 3 s.
    const std::string request = frame("pppoe status");
    std::size_t i = 0;
    bool cut = false;
    for (; i < request.size(); ++i) {
        if (slow.closedByPeer(200)) {
            cut = true;
            break;
        }
        if (!slow.sendBytes(request.substr(i, 1))) {
            cut = true;
            break;
        }
    }
    EXPECT_TRUE(cut || slow.closedByPeer());
    EXPECT_LT(i, request.size()) << "the request was let in whole";
    // The daemon still serves whole requests.
    RawClient other(d.port());
    EXPECT_EQ(other.command("pppoe status"), "none");
}
