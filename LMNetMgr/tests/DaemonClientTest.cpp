// The daemon client against lrnetd (script backend) on a free port, and against bare
// listeners that misbehave: framing, the dial's poll rules on the fake clock, cancel, a daemon
// that is absent, closes, hangs or belongs to another user, and arguments that cannot cross.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <functional>
#include <thread>

#include "LMNetMgr/DaemonClient.h"
#include "lrnetd/Daemon.h"
#include "lrnetd/ScriptBackend.h"
#include "platform/core/Clock.h"
#include "platform/testing/Eventually.h"

using namespace std::chrono_literals;
using lmnet::DialResult;
using lumora::test::eventually;

namespace {

// A listener on a free loopback port; each accepted connection is handed to `serve` on the
// listener's thread, one after the other.
class BareServer {
  public:
    // Binds with port 0, so the kernel picks a free port, and getsockname then reads back which
    // one it chose. The thread starts last because its loop uses fd_, and because tests ask for
    // port() as soon as the constructor returns.
    explicit BareServer(std::function<void(int fd)> serve) : serve_(std::move(serve)) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fd_, 4);
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] {
            while (true) {
                const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
                // Accept fails once the destructor has shut the listening socket down; that is how
                // the loop ends.
                if (c < 0)
                    return;
                ++accepted_;
                serve_(c);
                ::close(c);
            }
        });
    }
    // The shutdown wakes a blocked accept, and the descriptor is closed after the join so that its
    // number cannot be reused while the thread still has it. The join also waits for a running
    // handler, so a test whose handler reads until the peer closes must drop the client's
    // connection before this object goes out of scope.
    ~BareServer() {
        ::shutdown(fd_, SHUT_RDWR);
        thread_.join();
        ::close(fd_);
    }
    std::uint16_t port() const { return port_; }
    int accepted() const { return accepted_; }

  private:
    std::function<void(int)> serve_;
    int fd_ = -1;
    std::uint16_t port_ = 0;
    // Atomic because the test thread reads it while the listener's thread counts.
    std::atomic<int> accepted_{0};
    std::thread thread_;
};

// Reads what the peer sends until it closes (or 20 s pass).
std::string readAll(int fd) {
    std::string all;
    char buf[512];
    while (true) {
        pollfd p{fd, POLLIN, 0};
        // This limit is real time, not the fake clock, so it bounds the wait even when no test
        // moves the clock.
        if (::poll(&p, 1, 20000) <= 0)
            return all;
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0)
            return all;
        all.append(buf, static_cast<std::size_t>(n));
    }
}

// Does a single receive, so it returns whatever has arrived, up to 4096 bytes, which may be
// several requests. An empty result means a close, an error or 20 s without data.
std::string readSome(int fd) {
    char buf[4096];
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 20000) <= 0)
        return {};
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

// Builds a frame of two length bytes, the text and a NUL, where the length counts all of it:
// "fine" gives 4 + 3 = 7, so the bytes are 7, 0, the four letters and 0. The high length byte is
// fixed at 0, so the text may have at most 252 bytes.
void reply(int fd, const std::string& text) {
    std::string bytes = {static_cast<char>(text.size() + 3), 0};
    bytes += text;
    bytes.push_back('\0');
    ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
}

class DaemonClient : public ::testing::Test {
  protected:
    void SetUp() override { useSettings(0, 1h); }
    // Runs before the fixture's members are destroyed, so the client lets go of its connection
    // while lrnetd_ still exists. A BareServer local to a test is already gone by then, which is
    // why some tests call doquit themselves.
    void TearDown() override { lmnet::doquit(); }

    void useSettings(std::uint16_t port, std::chrono::milliseconds timeout,
                     uid_t uid = ::getuid()) {
        lmnet::setDaemonClientSettings({port, uid, timeout});
    }

    // The ASSERTs here leave just this helper, not the calling test. The port is requested as 0,
    // so the client's settings can be filled in only after listen has succeeded.
    void startLrnetd(const std::string& scriptText) {
        std::string error;
        auto script = lrnetd::parseScript(scriptText, error);
        ASSERT_TRUE(script) << error;
        auto backend = std::make_unique<lrnetd::ScriptBackend>(std::move(*script));
        // Taken before the move, since the daemon owns the backend from then on. The pointer
        // dangles once lrnetd_ is reset, so records must be read before that.
        script_ = backend.get();
        lrnetd::DaemonOptions o;
        o.port = 0;
        o.log = [](const std::string&) {};
        lrnetd_ = std::make_unique<lrnetd::Daemon>(o, std::move(backend));
        ASSERT_TRUE(lrnetd_->listen(error)) << error;
        lrnetd_->start();
        lmnet::setDaemonClientSettings({lrnetd_->port(), ::getuid(), 1h});
    }
    int recorded(const std::string& prefix) const {
        const auto r = script_->record();
        return static_cast<int>(std::count_if(
            r.begin(), r.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }));
    }

    // Runs `fn` on a thread while the fake clock moves a second at a time; returns the fake
    // time that passed.
    lumora::Clock::Duration runAdvancing(const std::function<void()>& fn) {
        std::atomic<bool> done{false};
        const auto start = clock_.now();
        std::thread t([&] {
            fn();
            done = true;
        });
        // Nobody sets this signal; each wait on it simply runs out after 1 ms, giving the other
        // thread time to react between two steps of the clock.
        lumora::test::Signal never;
        while (!done) {
            clock_.advance(1s);
            never.wait(1ms);
        }
        t.join();
        // The clock may move on after fn has finished and before done is noticed, so the result
        // can be too large. Tests therefore compare it with a lower bound.
        return clock_.now() - start;
    }

    // The dial and the cancelled callback run on the helper thread; the join in runAdvancing makes
    // it valid to read out afterwards.
    lmnet::DialOutcome dial(const std::string& password = "secret",
                            std::function<bool()> cancelled = {}) {
        lmnet::DialOutcome out;
        runAdvancing([&] {
            out = lmnet::dialOnInterface("eth0", lmnet::markedUserName("^#2", "alice"), password,
                                         cancelled, [](const std::string&) {});
        });
        return out;
    }

    lumora::FakeClock clock_;
    // Declared after clock_, so it is destroyed first, while the clock it refers to still exists.
    lumora::ScopedClock scoped_{clock_};
    lrnetd::ScriptBackend* script_ = nullptr;
    std::unique_ptr<lrnetd::Daemon> lrnetd_;
};

}  // namespace

TEST_F(DaemonClient, FramesTheLengthLittleEndianCountingItselfAndTheNul) {
    std::string received;
    lumora::test::Signal served;
    BareServer server([&](int fd) {
        received = readSome(fd);
        served.set();
        reply(fd, "fine");
    });
    useSettings(server.port(), 1h);
    std::string answer;
    ASSERT_EQ(lmnet::socket_loopback_command("0123456789", answer), 1);
    EXPECT_EQ(answer, "fine");
    ASSERT_TRUE(served.wait());
    ASSERT_EQ(received.size(), 13u);
    EXPECT_EQ(received[0], 13);
    EXPECT_EQ(received[1], 0);
    // The explicit length 11 keeps the trailing NUL in the expected string; without it the literal
    // would stop at ten characters.
    EXPECT_EQ(received.substr(2), std::string("0123456789\0", 11));
}

TEST_F(DaemonClient, StatusSequencesDecideTheDial) {
    // Nine of these are tolerated: followed by "up" they give success on poll 10. With a tenth the
    // dial gives up on that same poll, so the "up" scripted behind it is not asked for. A status
    // that is neither word runs to the limit of 20 polls.
    const std::string none9 = "none none none none none none none none none";
    struct Row {
        const char* name;
        std::string statuses;
        DialResult result;
        int polls;
    } rows[] = {
        {"nine none, then up", none9 + " up", DialResult::Up, 10},
        {"a tenth none", none9 + " none up", DialResult::NotUp, 10},
        {"neither up nor none", "connecting", DialResult::NotUp, 20},
        {"up at once", "up", DialResult::Up, 1},
    };
    for (const auto& row : rows) {
        startLrnetd("dial eth0 4242\nstatus eth0 " + row.statuses + "\n");
        const auto out = dial();
        EXPECT_EQ(out.result, row.result) << row.name;
        EXPECT_EQ(out.pid, 4242) << row.name;
        EXPECT_EQ(recorded("status"), row.polls) << row.name;
        // The record shows the user without the "^#2" marker that dial() put in front, and the
        // password as a length: "secret" has 6 characters.
        EXPECT_EQ(recorded("dial eth0 user alice password-length 6 -> 4242"), 1) << row.name;
        lmnet::doquit();
        lrnetd_.reset();
    }
}

TEST_F(DaemonClient, TwentyPollsTakeNineteenSecondsOnTheClock) {
    startLrnetd("dial eth0 4242\nstatus eth0 connecting\n");
    lmnet::DialOutcome out;
    const auto elapsed = runAdvancing([&] {
        out = lmnet::dialOnInterface("eth0", "^#2alice", "pw", {}, [](const std::string&) {});
    });
    EXPECT_EQ(out.result, DialResult::NotUp);
    // Twenty polls have nineteen gaps of one second between them.
    EXPECT_GE(elapsed, 19s);
}

TEST_F(DaemonClient, ACancelMidPollEndsTheDialOnceTheConnectionCloses) {
    startLrnetd("dial eth0 4242\nstatus eth0 connecting\n");
    int asked = 0;
    // The callback says no three times and yes on the fourth call. Three recorded polls thus show
    // that it is asked before each poll, and that a yes prevents the fourth.
    const auto out = dial("secret", [&] { return ++asked > 3; });
    EXPECT_EQ(out.result, DialResult::Cancelled);
    EXPECT_EQ(recorded("status"), 3);
    EXPECT_EQ(recorded("hangup"), 0);  // a cancel sends no hang-up
    lmnet::doquit();                   // as after every failed dial
    // The daemon notices the closed connection on its own time, so the record is awaited rather
    // than checked at once.
    EXPECT_TRUE(eventually([&] { return recorded("end 4242") == 1; }));
    EXPECT_TRUE(lrnetd_->dialIds().empty());
}

TEST_F(DaemonClient, RefusedDialRepliesNameNoDial) {
    // Zero, a negative number, trailing letters and INT_MAX + 1 are each no usable dial id, so pid
    // stays -1 and no status poll follows.
    for (const char* answer : {"0", "-1", "12ab", "2147483648"}) {
        startLrnetd(std::string("dial eth0 ") + answer + "\n");
        const auto out = dial();
        EXPECT_EQ(out.result, DialResult::NotStarted) << answer;
        EXPECT_EQ(out.pid, -1) << answer;
        EXPECT_EQ(recorded("status"), 0) << answer;
        lmnet::doquit();
        lrnetd_.reset();
    }
}

TEST_F(DaemonClient, AnAbsentDaemonFailsAtOnce) {
    std::uint16_t port = 0;
    {
        // Lives just long enough to learn a port number; after the block nothing listens there and
        // connecting is refused.
        BareServer gone([](int) {});
        port = gone.port();
    }
    useSettings(port, 1h);
    std::string answer;
    EXPECT_EQ(lmnet::socket_loopback_command("pppoe status", answer), 0);
    EXPECT_EQ(dial().result, DialResult::CommandFailed);
    EXPECT_FALSE(lmnet::daemonConnectionOpen());
}

TEST_F(DaemonClient, ADaemonClosingMidPollFailsAndTheNextCommandReconnects) {
    BareServer server([](int fd) {
        readSome(fd);
        reply(fd, "77");  // the dial
        readSome(fd);     // the first status poll: closed without a reply
    });
    useSettings(server.port(), 1h);
    const auto out = dial();
    EXPECT_EQ(out.result, DialResult::CommandFailed);
    // The id from the dial reply is kept although the poll after it failed.
    EXPECT_EQ(out.pid, 77);
    EXPECT_FALSE(lmnet::daemonConnectionOpen());
    std::string answer;
    lmnet::socket_loopback_command("pppoe status", answer);
    // One connection for the dial and one for the command after the close. The second handler is
    // then waiting for another request, and the doquit below releases it so that the server's
    // destructor need not sit out the 20 s.
    EXPECT_EQ(server.accepted(), 2);
    lmnet::doquit();
}

TEST_F(DaemonClient, SendsToAClosedDaemonNeverRaiseSigpipe) {
    // The default action of SIGPIPE ends the process, so a raised signal would show as a crash of
    // the test program, not as a failed expectation. Nothing advances the fake clock here, so the
    // commands have to end through the close and not through the one-hour timeout.
    BareServer server([](int) {});  // accepts and closes at once
    useSettings(server.port(), 1h);
    std::string answer;
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(lmnet::socket_loopback_command(std::string(4000, 'x'), answer), 0);
}

TEST_F(DaemonClient, AHungDaemonIsLeftAfterTheReplyTimeout) {
    // The handler returns when the client gives up and closes, which also lets the server's
    // destructor finish.
    BareServer server([](int fd) { readAll(fd); });  // reads, never answers
    useSettings(server.port(), 10s);
    int result = -1;
    const auto elapsed = runAdvancing([&] {
        std::string answer;
        result = lmnet::socket_loopback_command("pppoe status", answer);
    });
    EXPECT_EQ(result, 0);
    EXPECT_GE(elapsed, 10s);
    EXPECT_FALSE(lmnet::daemonConnectionOpen());
}

TEST_F(DaemonClient, AStrangersListenerGetsNothing) {
    // The starting value tells a handler that stored nothing from one that saw a connection closed
    // without a single byte.
    std::string received = "unset";
    lumora::test::Signal served;
    BareServer server([&](int fd) {
        received = readAll(fd);
        served.set();
    });
    // Our own listener stands for a stranger's: it is not owned by the expected user.
    useSettings(server.port(), 1h, ::getuid() + 1);
    EXPECT_EQ(dial("secret").result, DialResult::CommandFailed);
    // Waits until the handler has stored its result, since received is written on the server's
    // thread.
    ASSERT_TRUE(served.wait());
    EXPECT_EQ(received, "");
    EXPECT_FALSE(lmnet::daemonConnectionOpen());
}

TEST_F(DaemonClient, ArgumentsThatCannotCrossAreRefusedBeforeSending) {
    startLrnetd("dial eth0 4242\n");
    // The command is one line with its parts separated by spaces, so a space inside a password
    // would shift the parts and an empty password would leave one out. Control characters,
    // including DEL (0x7f), are refused too.
    for (const char* password : {"x D f", "tab\there", "", "new\nline", "del\x7f"}) {
        const auto out = dial(password);
        EXPECT_EQ(out.result, DialResult::Refused) << password;
    }
    EXPECT_EQ(lmnet::dialCommand("eth 0", "u", "p"), std::nullopt);
    EXPECT_EQ(lmnet::dialCommand("eth0", "^#2a b", "p"), std::nullopt);
    EXPECT_EQ(lmnet::dialCommand("eth0", "^#2alice", "p@ss"), "pppoe dialup eth0 ^#2alice p@ss");
    EXPECT_EQ(lmnet::dialCommandForLog("eth0", "^#2alice"), "pppoe dialup eth0 ^#2alice ***");
    // Refusal comes before connecting: no connection is open and the daemon has recorded nothing.
    EXPECT_FALSE(lmnet::daemonConnectionOpen());
    EXPECT_TRUE(script_->record().empty());
    std::string answer;
    EXPECT_EQ(lmnet::socket_loopback_command("pppoe status\r", answer), 0);
}

TEST_F(DaemonClient, HangsUpOnlyARealDial) {
    startLrnetd("dial eth0 4242\nstatus eth0 up\n");
    // A dial that did not start leaves -1 as its pid, so passing that on, or 0, must send nothing.
    runAdvancing([] { lmnet::hangupDial(-1, [](const std::string&) {}); });
    runAdvancing([] { lmnet::hangupDial(0, [](const std::string&) {}); });
    EXPECT_TRUE(script_->record().empty());

    ASSERT_EQ(dial().result, DialResult::Up);
    runAdvancing([] { lmnet::hangupDial(4242, [](const std::string&) {}); });
    EXPECT_EQ(recorded("hangup 4242 -> ok"), 1);
    EXPECT_EQ(recorded("end 4242 (hang-up)"), 1);
    EXPECT_FALSE(lmnet::daemonConnectionOpen());
}

TEST(DialReply, CountsOnlyDigitsInRange) {
    EXPECT_EQ(lmnet::parseDialReply("4242"), 4242);
    EXPECT_EQ(lmnet::parseDialReply("2147483647"), INT_MAX);
    // Signs and surrounding spaces are refused, though common number parsers such as strtol accept
    // "+5" and " 5". The largest id is 2147483647, and one more is out of range.
    for (const char* bad : {"", "0", "-1", "+5", " 5", "5 ", "2147483648", "99999999999", "up"})
        EXPECT_EQ(lmnet::parseDialReply(bad), std::nullopt) << bad;
}

TEST(UserMarker, TwoPunctuationCharactersAndADigit) {
    EXPECT_TRUE(lmnet::isUserMarker("^#2"));
    // The length must be exactly three, so "^#22" fails; a space does not count as punctuation,
    // and the last character must be a digit.
    for (const char* bad : {"", "^#", "^#22", "a#2", "^ 2", "^#x", "##\n"})
        EXPECT_FALSE(lmnet::isUserMarker(bad)) << bad;
    EXPECT_EQ(lmnet::markedUserName("^#2", "alice"), "^#2alice");
}

// Status polls and hang-ups from two threads on the one connection: each command gets its
// own reply, never the other's.
TEST(DaemonClientThreads, CommandsNeverInterleave) {
    BareServer echo([](int fd) {
        while (true) {
            const std::string request = readSome(fd);
            if (request.empty())
                return;
            // Answers every whole request in what arrived with its own text.
            std::size_t at = 0;
            // Steps from frame to frame by the length byte. "pppoe status" has 12 characters and
            // so a length of 15: its text is the 12 bytes from offset 2, and the next frame begins
            // 15 bytes on.
            while (at + 2 <= request.size()) {
                // Read as unsigned so that a length above 127 does not turn negative. The high
                // byte is ignored, which suits the short commands used here.
                const std::size_t len = static_cast<unsigned char>(request[at]);
                reply(fd, request.substr(at + 2, len - 3));
                at += len;
            }
        }
    });
    // No fixture and no fake clock here, so this test makes its own settings and closes the
    // connection itself.
    lmnet::setDaemonClientSettings({echo.port(), ::getuid(), 20s});
    std::atomic<int> mismatches{0};
    const auto worker = [&](const std::string& command) {
        std::string answer;
        for (int i = 0; i < 200; ++i) {
            // The two workers send different texts, so a swapped reply differs from the command. A
            // command that returns 0 has no reply to compare and is not counted.
            if (lmnet::socket_loopback_command(command, answer) && answer != command)
                ++mismatches;
        }
    };
    std::thread a(worker, "pppoe status");
    std::thread b(worker, "pppoe hangup 4242");
    a.join();
    b.join();
    // Must come before echo is destroyed: its handler is waiting for the next request, and the
    // close ends that wait.
    lmnet::doquit();
    EXPECT_EQ(mismatches, 0);
}
