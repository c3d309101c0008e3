// The card's Modem port on a real pseudo-terminal, driven by a bare raw host.
#include "sim/card/ModemPort.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/core/Clock.h"
#include "platform/testing/TempDir.h"
#include "sim/card/SimCard.h"
#include "sim/links/LinkBoard.h"

using namespace std::chrono_literals;
using lumora::sim::CardOptions;
using lumora::sim::CardState;
using lumora::sim::ModemPort;
using lumora::sim::PinState;
using lumora::sim::SimCard;

namespace {

// Drives the card's dial-up port from the host's end through the life of a call: commands, dial,
// account check, timed echoes and the ways a call ends. Host writes and reads the pseudo-terminal,
// while the fixture's fake clock moves the card's timers; Host's own waits run on real time. A
// call goes in order: ATE0, dial, CONNECT, an AUTH line with hexadecimal user and password, then
// the IP line. Answers are compared byte for byte, so echo must be off first, and an unexpected
// line stays in Host's buffer to spoil the next comparison.
const std::string kUser = "card@3g.lumora.example";
// kUser is 22 bytes and this is 9; the transcript check spells out both lengths, so a change to
// either string must be made there too.
const std::string kPassword = "Lm3g-2013";

std::string hex(const std::string& s) {
    static const char* d = "0123456789ABCDEF";
    std::string out;
    // The unsigned type keeps bytes from 0x80 up from giving a negative index into the digits. 'L'
    // is 0x4C, so it gives d[4] and d[12], "4C".
    for (unsigned char c : s) {
        out.push_back(d[c >> 4]);
        out.push_back(d[c & 15]);
    }
    return out;
}

// The host side of a port, opened raw; counts what it sends and reads in data mode the way a
// dialler does, to hold against the card's count.
class Host {
  public:
    explicit Host(const std::string& path) {
        // O_NOCTTY keeps the pseudo-terminal from becoming the test's controlling terminal. A
        // failed open leaves fd_ at -1, which ok() reports and the destructor skips.
        fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (fd_ < 0)
            return;
        // Without raw mode the terminal would itself echo, hold input back until a line ends and
        // translate CR and LF, so the bytes compared would not be the card's.
        termios t{};
        ::tcgetattr(fd_, &t);
        ::cfmakeraw(&t);
        ::tcsetattr(fd_, TCSANOW, &t);
    }
    ~Host() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    bool ok() const { return fd_ >= 0; }
    void send(const std::string& bytes) {
        // A failed ASSERT returns from send() only; the calling test carries on.
        ASSERT_EQ(::write(fd_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    // What came up to and including the first `end`; the rest stays for the next read (all
    // of it when `end` never came: the wait is a real-time hang guard only).
    std::string readUntil(const std::string& end) {
        const auto stop = std::chrono::steady_clock::now() + 20s;
        while (got_.find(end) == std::string::npos && std::chrono::steady_clock::now() < stop) {
            pollfd p{fd_, POLLIN, 0};
            // Waiting in slices of 50 ms lets the loop look at the deadline again; a timeout or an
            // interrupted poll just goes round once more.
            if (::poll(&p, 1, 50) <= 0)
                continue;
            char buf[512];
            const ssize_t n = ::read(fd_, buf, sizeof buf);
            // A terminal whose other end has closed reads as end-of-file or as an error, so both
            // count as closed.
            if (n <= 0) {
                closed_ = true;
                break;
            }
            got_.append(buf, static_cast<std::size_t>(n));
        }
        const auto at = got_.find(end);
        std::string out;
        if (at == std::string::npos) {
            out.swap(got_);
        } else {
            // With "OK\r\nECHO 1\r\n" buffered and `end` "OK\r\n", four bytes are returned and
            // "ECHO 1\r\n" stays in got_.
            out = got_.substr(0, at + end.size());
            got_.erase(0, at + end.size());
        }
        return out;
    }
    bool sawEnd() {
        // The marker is text the port is not expected to send, so the read runs until the port
        // closes or the 20 s guard expires. Whatever was still buffered is thrown away.
        readUntil("\x01never");
        return closed_;
    }

  private:
    int fd_ = -1;
    std::string got_;
    bool closed_ = false;
};

class ModemPortTest : public ::testing::Test {
  protected:
    // Declared before `use`, which refers to it: members are destroyed in reverse order, so the
    // scoped clock goes first. Cards are locals of the tests and are gone before either.
    lumora::FakeClock fake;
    lumora::ScopedClock use{fake};
    lumora::test::TempDir dir;

    CardOptions options() {
        CardOptions o;
        o.folder = dir.path();
        o.rows = lumora::sim::fullDialect();
        // The modem port is named here and again as modemPort; otherPortLinks() then lists only
        // the Diag port, as the first test checks.
        o.otherPorts = {"ttyVT.Modem", "ttyVT.Diag"};
        o.modemPort = "ttyVT.Modem";
        return o;
    }
    static void setAccount(SimCard& card, const std::string& user, const std::string& pw) {
        card.withState([&](CardState& s) {
            s.pppUser = user;
            s.pppPassword = pw;
        });
    }
    // Dials and answers CONNECT; the host is then in data mode.
    static void connect(Host& h) {
        // The answer is "ATE0\r\r\nOK\r\n" while echo is on and "\r\nOK\r\n" once it is off.
        // Reading up to OK takes in both, so connect() can be called repeatedly on one card.
        h.send("ATE0\r");
        h.readUntil("OK\r\n");
        h.send("ATD#777\r");
        ASSERT_EQ(h.readUntil("CONNECT\r\n"), "\r\nCONNECT\r\n");
    }
};

TEST_F(ModemPortTest, CommandModeAndTheDial) {
    SimCard card(options());
    ASSERT_NE(card.modem(), nullptr);
    ModemPort& modem = *card.modem();
    EXPECT_EQ(modem.path(), dir.file("ttyVT.Modem"));
    EXPECT_EQ(card.otherPortLinks(), std::vector<std::string>{dir.file("ttyVT.Diag")});
    Host h(modem.path());
    ASSERT_TRUE(h.ok());
    const struct {
        const char* send;
        const char* answer;
    } commands[] = {
        {"AT\r", "AT\r\r\nOK\r\n"},
        {"ATE0\r", "ATE0\r\r\nOK\r\n"},  // echoed: echo was on when it came
        {"AT\r", "\r\nOK\r\n"},
        {"AT+FOO\r", "\r\nERROR\r\n"},
        {"ATZ\r", "\r\nOK\r\n"},
        {"AT\r", "AT\r\r\nOK\r\n"},  // the reset turned echo back on
        {"ATE0\r", "ATE0\r\r\nOK\r\n"},
        {"ATD#778\r", "\r\nNO CARRIER\r\n"},
    };
    // The rows share one port and depend on their order, as the echo setting carries over from one
    // to the next.
    for (const auto& c : commands) {
        h.send(c.send);
        EXPECT_EQ(h.readUntil(c.answer), c.answer) << c.send;
    }
    const struct {
        const char* situation;
        void (*change)(CardState&);
        const char* answer;
    } dials[] = {
        {"PIN wanted", [](CardState& s) { s.pin = PinState::Pin; }, "\r\nNO CARRIER\r\n"},
        {"no service", [](CardState& s) { s.srvStatus = 0; }, "\r\nNO CARRIER\r\n"},
        {"radio off", [](CardState& s) { s.cfun = 0; }, "\r\nNO CARRIER\r\n"},
        {"ready", [](CardState&) {}, "\r\nCONNECT\r\n"},
    };
    for (const auto& d : dials) {
        // Each row starts again from a card that can dial, then spoils one thing, so a refusal has
        // a single cause. "ready" must come last because it leaves the port in data mode, where a
        // further dial would not be a command.
        card.withState([&](CardState& s) {
            s.pin = PinState::Ready;
            s.srvStatus = 2;
            s.cfun = 1;
            d.change(s);
        });
        h.send("ATDT#777\r");
        EXPECT_EQ(h.readUntil(d.answer), d.answer) << d.situation;
    }
    EXPECT_TRUE(modem.hasCarrier());
    // Four dials to #777 and one to #778 were made, but only the one that got CONNECT counts.
    EXPECT_EQ(modem.connections(), 1);
}

TEST_F(ModemPortTest, TheAccountMustBeTheCardsAndKnownToTheNetwork) {
    SimCard card(options());
    // Adds a second account the network knows, so the rows can tell the two checks apart: the host
    // must send the card's own account, and the network must hold it with the same password. In "a
    // wrong password" host and card agree on "wrong", yet the network has "right".
    card.withState([](CardState& s) { s.networkAccounts["vpdn@campus.example"] = "right"; });
    const struct {
        const char* situation;
        std::string cardUser, cardPassword;  // set by ^PPPCFG
        std::string line;                    // what the host sends
        std::string answer;
    } rows[] = {
        {"the card's account", kUser, kPassword, "AUTH " + hex(kUser) + " " + hex(kPassword),
         "IP 10.64.23.7\r\n"},
        {"a known account", "vpdn@campus.example", "right",
         "AUTH " + hex("vpdn@campus.example") + " " + hex("right"), "IP 10.64.23.7\r\n"},
        {"not the card's account", kUser, kPassword,
         "AUTH " + hex("vpdn@campus.example") + " " + hex("right"), "AUTH FAILED\r\n"},
        {"a wrong password", "vpdn@campus.example", "wrong",
         "AUTH " + hex("vpdn@campus.example") + " " + hex("wrong"), "AUTH FAILED\r\n"},
        {"not hexadecimal", kUser, kPassword, "AUTH " + kUser + " " + kPassword, "AUTH FAILED\r\n"},
        {"no password", kUser, "", "AUTH " + hex(kUser), "AUTH FAILED\r\n"},
    };
    Host h(card.modem()->path());
    for (const auto& r : rows) {
        setAccount(card, r.cardUser, r.cardPassword);
        connect(h);
        h.send(r.line + "\r");
        EXPECT_EQ(h.readUntil(r.answer), r.answer) << r.situation;
        if (r.answer.starts_with("IP")) {
            EXPECT_TRUE(card.modem()->isUp());
            // The escape is three bare characters with no CR, and it ends the call with OK. A
            // refused account ends it with NO CARRIER instead. Either way the port is back in
            // command mode, ready for the next row's connect().
            h.send("+++");
            EXPECT_EQ(h.readUntil("OK\r\n"), "\r\nOK\r\n");
        } else {
            EXPECT_EQ(h.readUntil("NO CARRIER\r\n"), "\r\nNO CARRIER\r\n") << r.situation;
        }
        EXPECT_FALSE(card.modem()->hasCarrier()) << r.situation;
    }
    const std::string t = card.modem()->transcriptText();
    // The hexadecimal form is searched for too, since that is how the password crosses the port.
    for (const std::string& secret : {kUser, kPassword, std::string("right"), hex(kPassword)})
        EXPECT_EQ(t.find(secret), std::string::npos) << secret << "\n" << t;
    EXPECT_NE(t.find("< AUTH [user 22 bytes] [password 9 bytes]"), std::string::npos) << t;
}

TEST_F(ModemPortTest, EchoesOnTheClockCountsTrafficAndHangsUp) {
    SimCard card(options());
    ModemPort& modem = *card.modem();
    setAccount(card, kUser, kPassword);
    Host h(modem.path());
    connect(h);
    // Received and sent are from the card's side, so what the host sends goes into received.
    // Counting starts after CONNECT. In all, 69 + 3 * 13 = 108 bytes in 4 lines are received, and
    // 15 + 3 * 8 = 39 bytes in 4 lines are sent.
    ModemPort::Traffic host;  // as the host counts it
    const std::string auth = "AUTH " + hex(kUser) + " " + hex(kPassword) + "\r";
    h.send(auth);
    host.receivedBytes += auth.size();
    host.receivedLines += 1;
    const std::string ip = h.readUntil("\r\n");
    EXPECT_EQ(ip, "IP 10.64.23.7\r\n");
    host.sentBytes += ip.size();
    host.sentLines += 1;
    for (int n = 1; n <= 3; ++n) {
        // Echoes are 2 s apart on the fake clock, so each step brings exactly one.
        fake.advance(2s);
        const std::string echo = h.readUntil("\r\n");
        EXPECT_EQ(echo, "ECHO " + std::to_string(n) + "\r\n");
        host.sentBytes += echo.size();
        host.sentLines += 1;
        const std::string reply = "ECHO-REPLY " + std::to_string(n) + "\r";
        h.send(reply);
        host.receivedBytes += reply.size();
        host.receivedLines += 1;
    }
    h.send("ATH\r");  // ATH works in data mode too; neither it nor its OK is traffic
    EXPECT_EQ(h.readUntil("OK\r\n"), "\r\nOK\r\n");
    EXPECT_EQ(modem.traffic(), host);
    EXPECT_FALSE(modem.isUp());
    // Ten seconds would be time for five echoes; any of them would stand before the OK and fail
    // the comparison below.
    fake.advance(10s);  // no more echoes once hung up
    h.send("AT\r");
    EXPECT_EQ(h.readUntil("OK\r\n"), "\r\nOK\r\n");
}

TEST_F(ModemPortTest, DelaysFollowTheClockAndADropEndsTheCall) {
    SimCard card(options());
    ModemPort& modem = *card.modem();
    setAccount(card, kUser, kPassword);
    // The first delay runs from the dial to CONNECT, the second from the AUTH line to the IP line.
    modem.setDelays(3s, 1s);
    Host h(modem.path());
    // The clock moves only once the port has the line whose answer is timed.
    const auto send = [&](const std::string& line) {
        // Taken before the write; read afterwards, the count might already include this line and
        // the wait would be for one more.
        const auto seen = modem.linesReceived();
        h.send(line);
        ASSERT_TRUE(modem.waitForLines(seen + 1));
    };
    send("ATE0\r");
    h.readUntil("OK\r\n");
    send("ATD#777\r");
    fake.advance(2s);
    send("ATH\r");  // a command while dialling abandons the call
    EXPECT_EQ(h.readUntil("NO CARRIER\r\n"), "\r\nNO CARRIER\r\n");
    fake.advance(5s);  // the abandoned call's CONNECT never comes
    send("ATD#777\r");
    fake.advance(3s);
    EXPECT_EQ(h.readUntil("CONNECT\r\n"), "\r\nCONNECT\r\n");
    send("AUTH " + hex(kUser) + " " + hex(kPassword) + "\r");
    fake.advance(1s);
    EXPECT_EQ(h.readUntil("\r\n"), "IP 10.64.23.7\r\n");
    // Counted from the IP line, the drop falls at 3 s: after the first echo at 2 s and before a
    // second at 4 s.
    modem.drop(3s);
    fake.advance(2s);
    EXPECT_EQ(h.readUntil("\r\n"), "ECHO 1\r\n");
    fake.advance(1s);
    EXPECT_EQ(h.readUntil("NO CARRIER\r\n"), "\r\nNO CARRIER\r\n");
    EXPECT_FALSE(modem.hasCarrier());
    EXPECT_EQ(modem.connections(), 1);
    // The host's escape crossed the drop: ignored, and the next command is answered.
    h.send("+++");
    send("AT\r");
    EXPECT_EQ(h.readUntil("OK\r\n"), "\r\nOK\r\n");
}

TEST_F(ModemPortTest, TheCardGoingAwayClosesThePort) {
    SimCard card(options());
    setAccount(card, kUser, kPassword);
    // Copied first, as the link is to be looked for after the card has hung up.
    const std::string path = card.modem()->path();
    Host h(path);
    connect(h);
    card.hangUp();
    EXPECT_TRUE(h.sawEnd());
    // symlink_status looks at the link itself; a link left behind with its target gone would still
    // be found.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(path)));
    EXPECT_FALSE(card.modem()->hasCarrier());
}

}  // namespace

// A dial that comes up is the simulated world's link (sim/links/LinkBoard.h), of the kind the
// card's system mode gives, until the hang-up, the carrier's loss or the card's removal.
TEST_F(ModemPortTest, MarksItsLinkOnTheWorldsBoardWhileUp) {
    namespace links = lumora::sim::links;
    const std::string board = dir.file("links");
    const struct {
        int sysMode;
        const char* kind;
        const char* end;
    } rows[] = {{4, "3g", "escape"}, {8, "3g", "drop"}, {2, "1x", "unplug"}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.end);
        // Every row has a new card but the same board path, so a link left on the board would fail
        // the next row as well.
        CardOptions o = options();
        o.linkBoard = board;
        // Held by pointer so the "unplug" row can destroy the card while the host still has the
        // port open.
        auto card = std::make_unique<SimCard>(o);
        setAccount(*card, kUser, kPassword);
        card->withState([&](CardState& s) { s.sysMode = r.sysMode; });
        Host h(card->modem()->path());
        connect(h);
        EXPECT_TRUE(links::read(board).empty());  // a carrier alone is no link yet
        h.send("AUTH " + hex(kUser) + " " + hex(kPassword) + "\r");
        EXPECT_EQ(h.readUntil("\r\n"), "IP 10.64.23.7\r\n");
        const auto up = links::read(board);
        ASSERT_EQ(up.size(), 1u);
        EXPECT_EQ(up[0].kind, r.kind);
        EXPECT_EQ(up[0].id, "ttyVT.Modem");
        if (std::string(r.end) == "escape") {
            h.send("+++");
            EXPECT_EQ(h.readUntil("OK\r\n"), "\r\nOK\r\n");
        } else if (std::string(r.end) == "drop") {
            // Without a delay the drop needs no step of the clock. Waiting for NO CARRIER makes
            // sure it has happened before the board is read.
            card->modem()->drop();
            EXPECT_EQ(h.readUntil("NO CARRIER\r\n"), "\r\nNO CARRIER\r\n");
        } else {
            card.reset();
        }
        EXPECT_TRUE(links::read(board).empty());
    }
}
