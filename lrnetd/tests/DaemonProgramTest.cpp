// The lrnetd program against clients that hold it: run as its own process on a free port, so
// its resident memory can be read and its connections are real sockets. It runs its pppd
// backend (what runs as root), pointed at a program that is never started: nobody dials here.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <fcntl.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "lrnetd/tests/RawClient.h"
#include "platform/testing/Eventually.h"
#include "platform/testing/OtherUser.h"
#include "platform/testing/TempDir.h"

extern char** environ;

using lrnetd::test::frame;
using lrnetd::test::RawClient;
using lumora::test::eventually;
using lumora::test::OtherUser;
using lumora::test::otherUser;
using lumora::test::otherUserUnavailable;
using lumora::test::TempDir;

namespace {

class DaemonProgram {
  public:
    // `script`: the script backend's script (empty: the pppd backend).
    explicit DaemonProgram(std::vector<std::string> extra = {}, const std::string& script = {}) {
        std::vector<std::string> args{LRNETD_PROGRAM, "--port", "0", "--port-file",
                                      dir_.file("port")};
        if (script.empty()) {
            args.insert(args.end(), {"--backend", "pppd", "--pppd", "/bin/false", "--sysfs",
                                     dir_.path(), "--pid-folder", dir_.path()});
        } else {
            std::ofstream(dir_.file("script")) << script;
            args.insert(args.end(), {"--backend", "script", "--script", dir_.file("script"),
                                     "--record", dir_.file("record")});
        }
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
    ~DaemonProgram() { stop(); }
    // Ends the daemon the way its unit does (SIGTERM) and waits for it: its log is whole then.
    void stop() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            ::waitpid(pid_, &status, 0);
            pid_ = -1;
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

    // The lines of the daemon's log (its standard error) or of the script's record that hold
    // `part`.
    std::vector<std::string> logLines(const std::string& part) const {
        return linesOf(dir_.file("log"), part);
    }
    std::vector<std::string> recordLines(const std::string& part) const {
        return linesOf(dir_.file("record"), part);
    }

  private:
    static std::vector<std::string> linesOf(const std::string& file, const std::string& part) {
        std::ifstream in(file);
        std::vector<std::string> out;
        for (std::string line; std::getline(in, line);)
            if (line.find(part) != std::string::npos)
                out.push_back(line);
        return out;
    }

    TempDir dir_;
    pid_t pid_ = -1;
    std::uint16_t port_ = 0;
};

// Clients of the protocol run as other users (python3 under setpriv): the daemon learns who
// they are from the kernel alone.
class ClientsAs {
  public:
    ClientsAs() {
        program_ = dir_.write("client.py", R"(import select, socket, struct, sys, time
port = int(sys.argv[1])
def send(s, text):
    b = text.encode()
    s.sendall(struct.pack('<H', len(b) + 3) + b + b'\0')
if sys.argv[2] == 'hold':
    # One connection per request, none ever read: each waits until its reply (or the end of
    # the connection) is there, so the daemon has taken it before the next one opens.
    held = []
    for text in sys.argv[3:]:
        s = socket.create_connection(('127.0.0.1', port), timeout=20)
        send(s, text)
        p = select.poll()
        p.register(s, select.POLLIN)
        p.poll(20000)
        held.append(s)
    print('held', flush=True)
    time.sleep(120)
else:
    s = socket.create_connection(('127.0.0.1', port), timeout=20)
    for text in sys.argv[2:]:
        try:
            send(s, text)
            data = s.recv(4096)
        except OSError:
            data = b''
        print(data[2:].rstrip(b'\0').decode() if len(data) > 2 else '(closed)', flush=True)
)");
        ::chmod(dir_.path().c_str(), 0755);
        ::chmod(program_.c_str(), 0644);
    }
    ~ClientsAs() {
        for (const pid_t pid : holders_) {
            ::kill(pid, SIGKILL);
            int status = 0;
            ::waitpid(pid, &status, 0);
        }
    }

    // The replies to `requests`, sent one after another on one connection by `user`.
    std::vector<std::string> ask(const OtherUser& user, std::uint16_t port,
                                 const std::vector<std::string>& requests) {
        std::vector<std::string> argv{"/usr/bin/python3", program_, std::to_string(port)};
        argv.insert(argv.end(), requests.begin(), requests.end());
        const auto run = lumora::test::runAs(user, argv);
        std::vector<std::string> lines;
        std::istringstream in(run.output);
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        EXPECT_EQ(run.status, 0) << run.output;
        return lines;
    }

    // `user` opens one connection per request, sends it and never reads; returns once every
    // request has been taken by the daemon (false when that did not happen).
    bool hold(const OtherUser& user, std::uint16_t port, const std::vector<std::string>& requests) {
        std::vector<std::string> argv{"/usr/bin/python3", program_, std::to_string(port), "hold"};
        argv.insert(argv.end(), requests.begin(), requests.end());
        auto full = lumora::test::asUser(user, argv);
        std::vector<char*> args;
        for (auto& a : full)
            args.push_back(a.data());
        args.push_back(nullptr);
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0)
            return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        pid_t pid = -1;
        const int rc = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        if (rc != 0) {
            ::close(out[0]);
            return false;
        }
        holders_.push_back(pid);
        std::string said;
        char buf[256];
        pollfd p{out[0], POLLIN, 0};
        while (said.find("held\n") == std::string::npos && ::poll(&p, 1, 30000) > 0) {
            const ssize_t n = ::read(out[0], buf, sizeof buf);
            if (n <= 0)
                break;
            said.append(buf, static_cast<std::size_t>(n));
        }
        ::close(out[0]);
        return said.find("held\n") != std::string::npos;
    }

  private:
    TempDir dir_;
    std::string program_;
    std::vector<pid_t> holders_;
};

using Lines = std::vector<std::string>;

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

// Two users on one machine: the daemon tells them apart by the kernel's word on each
// connection's socket, whatever they send.
TEST(DaemonProgram, OnlyTheUserWhoDialledOrRootHangsUpOrReplacesADial) {
    if (const auto why = otherUserUnavailable(); !why.empty())
        GTEST_SKIP() << why;
    DaemonProgram d({}, "dial eth0 100\nstatus eth0 up\n");
    ASSERT_TRUE(d.ok());
    ClientsAs clients;
    const OtherUser a = otherUser(0), b = otherUser(1);
    const auto ask = [&](const OtherUser& u, const Lines& requests) {
        return clients.ask(u, d.port(), requests);
    };
    const Lines dialled{"100", "up"};
    EXPECT_EQ(ask(a, {"pppoe dialup eth0 alice pass", "pppoe status"}), dialled);
    // Another user sees no link, and can neither hang it up nor dial over it.
    EXPECT_EQ(ask(b, {"pppoe status", "pppoe hangup 100", "pppoe dialup eth0 bob pass"}),
              (Lines{"none", "unknown", "0"}));
    RawClient root(d.port());
    EXPECT_EQ(root.command("pppoe status"), "up");
    EXPECT_TRUE(d.recordLines("end 100").empty());
    // The user who dialled hangs it up from a later connection, as its client does.
    EXPECT_EQ(ask(a, {"pppoe hangup 100", "pppoe status"}), (Lines{"ok", "none"}));
    // Root hangs up anyone's dial, and dials over it.
    EXPECT_EQ(ask(a, {"pppoe dialup eth0 alice pass", "pppoe status"}), dialled);
    EXPECT_EQ(root.command("pppoe hangup 100"), "ok");
    EXPECT_EQ(ask(a, {"pppoe dialup eth0 alice pass", "pppoe status"}), dialled);
    EXPECT_EQ(root.command("pppoe dialup eth0 root pass"), "100");
    EXPECT_EQ(ask(a, {"pppoe hangup 100", "pppoe status"}), (Lines{"unknown", "none"}));
    EXPECT_EQ(d.recordLines("end 100").size(), 3u);

    // Every dial and hang-up line names its user.
    const std::string ua = "uid " + std::to_string(a.uid);
    EXPECT_EQ(d.logLines("dial eth0 for " + ua + " ").size(), 3u);
    EXPECT_EQ(d.logLines("dial eth0 for uid 0 ").size(), 1u);
    for (const std::string& by : {ua, std::string("uid 0")})
        EXPECT_EQ(d.logLines("ending dial 100 of " + ua + ": hang-up by " + by).size(), 1u) << by;
    EXPECT_EQ(
        d.logLines("ending dial 100 of " + ua + ": a new dial of its interface by uid 0").size(),
        1u);
}

TEST(DaemonProgram, SixteenDialsOfOneUserNeverReadDoNotKeepAnotherUserOut) {
    if (const auto why = otherUserUnavailable(); !why.empty())
        GTEST_SKIP() << why;
    std::string script;
    Lines dials;
    for (int i = 0; i <= 16; ++i) {
        const std::string eth = "eth" + std::to_string(i);
        script +=
            "dial " + eth + " " + std::to_string(100 + i) + "\nstatus " + eth + " connecting\n";
        if (i < 16)
            dials.push_back("pppoe dialup " + eth + " alice pass");
    }
    DaemonProgram d({}, script);
    ASSERT_TRUE(d.ok());
    ClientsAs clients;
    ASSERT_TRUE(clients.hold(otherUser(0), d.port(), dials));
    EXPECT_EQ(clients.ask(otherUser(1), d.port(),
                          {"pppoe status", "pppoe dialup eth16 bob pass", "pppoe status"}),
              (Lines{"none", "116", "connecting"}));
    RawClient root(d.port());
    EXPECT_EQ(root.command("pppoe status"), "connecting");
}

// A client that reconnects for every dial of an interface the machine does not have: the
// daemon's log stays a few lines, what it held back summed up when it stops.
TEST(DaemonProgram, AReconnectFloodOfDialsOfAMissingInterfaceLogsAFewLines) {
    DaemonProgram d;
    ASSERT_TRUE(d.ok());
    constexpr int kDials = 2000;
    const auto began = std::chrono::steady_clock::now();
    for (int i = 0; i < kDials; ++i) {
        RawClient c(d.port());
        ASSERT_TRUE(c.ok()) << "connection " << i;
        ASSERT_EQ(c.command("pppoe dialup eth9 alice pass"), "0") << "dial " << i;
    }
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - began);
    d.stop();
    const auto all = d.logLines("");
    const auto refusals = d.logLines("dial eth9 for uid 0");
    for (const auto& line : refusals)
        EXPECT_NE(line.find("-> 0: no interface eth9"), std::string::npos) << line;
    // The bucket's burst and one line per refill period (5 s) while the flood ran, and the
    // summary.
    const std::size_t allowed = 20 + static_cast<std::size_t>(seconds.count() / 5 + 1) + 1;
    EXPECT_LE(all.size(), allowed) << all.size() << " lines in " << seconds.count() << " s";
    const auto summary = d.logLines("more refused");
    ASSERT_EQ(summary.size(), 1u);
    EXPECT_EQ(std::stoul(summary[0].substr(summary[0].find(": ") + 2)) + refusals.size(),
              static_cast<std::size_t>(kDials))
        << summary[0];
}
