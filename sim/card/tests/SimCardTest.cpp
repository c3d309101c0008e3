// The simulated card on a real pseudo-terminal, driven by a bare raw client; the sim-card
// program's control channel.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/core/Clock.h"
#include "platform/testing/Eventually.h"
#include "platform/testing/TempDir.h"
#include "sim/card/SimCard.h"

using namespace std::chrono_literals;
using namespace std::string_literals;
using lumora::sim::CardOptions;
using lumora::sim::SimCard;

namespace {

// The host side: the port opened raw, as the link opens it.
class Client {
  public:
    explicit Client(const std::string& path) {
        fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (fd_ < 0)
            return;
        termios t{};
        ::tcgetattr(fd_, &t);
        ::cfmakeraw(&t);
        ::tcsetattr(fd_, TCSANOW, &t);
    }
    ~Client() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    bool ok() const { return fd_ >= 0; }
    void send(const std::string& bytes) {
        ASSERT_EQ(::write(fd_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    // Reads until the bytes end with `end` (real-time hang guard); what was read.
    std::string readUntil(const std::string& end, std::chrono::milliseconds limit = 20s) {
        const auto stop = std::chrono::steady_clock::now() + limit;
        while (!got_.ends_with(end) && std::chrono::steady_clock::now() < stop) {
            if (!readSome(50))
                break;
        }
        std::string out;
        out.swap(got_);
        return out;
    }
    // Whatever comes within `ms` real milliseconds. False on end-of-file or an error.
    bool readSome(int ms) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, ms) <= 0)
            return true;
        char buf[512];
        const ssize_t n = ::read(fd_, buf, sizeof buf);
        if (n <= 0) {
            lastError_ = n < 0 ? errno : 0;
            return false;
        }
        got_.append(buf, static_cast<std::size_t>(n));
        return true;
    }
    int lastError() const { return lastError_; }
    std::string pending() const { return got_; }

  private:
    int fd_ = -1;
    std::string got_;
    int lastError_ = 0;
};

class SimCardTest : public ::testing::Test {
  protected:
    CardOptions options() {
        CardOptions o;
        o.folder = dir_.path();
        return o;
    }
    lumora::test::TempDir dir_;
};

}  // namespace

TEST_F(SimCardTest, AnswersWithEchoUntilItIsSwitchedOff) {
    auto o = options();
    o.otherPorts = {"ttyVT.Modem", "ttyVT.Diag"};
    SimCard card(o);
    EXPECT_EQ(std::filesystem::read_symlink(card.atPort()).string(), card.atDevice());
    for (const auto& p : card.otherPortLinks())
        EXPECT_TRUE(std::filesystem::exists(p)) << p;
    Client c(card.atPort());
    ASSERT_TRUE(c.ok());
    const struct {
        std::string send, answer;
    } rows[] = {
        {"AT+CGMI\r", "AT+CGMI\r\r\nVELTRANA\r\n\r\nOK\r\n"},
        {"ATE0\r", "ATE0\r\r\nOK\r\n"},  // still echoed: echo was on when it came
        {"AT+CGMM\r", "\r\nVT-C810\r\n\r\nOK\r\n"},
        {"AT^GSN\r", "\r\n^GSN:0x80F3A2B1,0x5C21A0E7\r\n\r\nOK\r\n"},
        {"AT+CSQ\r", "\r\n+CSQ: 20,99\r\n\r\nOK\r\n"},
        {"AT+NOPE\r", "\r\nERROR\r\n"},
        {"AT+CGMI=?\r", "\r\nOK\r\n"},
        {"at+cgmm\r", "\r\nVT-C810\r\n\r\nOK\r\n"},
        {"ATZ\r", "\r\nOK\r\n"},
        {"AT\r", "AT\r\r\nOK\r\n"},  // echo back on after the reset
    };
    for (const auto& r : rows) {
        c.send(r.send);
        EXPECT_EQ(c.readUntil(r.answer), r.answer) << r.send;
    }
    card.withState([](lumora::sim::CardState& s) {
        s.echo = false;
        s.unsupportedTests.insert("+CGMI");
    });
    c.send("AT+CGMI=?\r");
    EXPECT_EQ(c.readUntil("ERROR\r\n"), "\r\nERROR\r\n");
    c.send("hello\r");  // not a command: no answer
    c.send("AT\r");
    EXPECT_EQ(c.readUntil("OK\r\n"), "\r\nOK\r\n");
    EXPECT_EQ(card.count("+CGMI"), 1);
    EXPECT_EQ(card.count("=?"), 2);
    EXPECT_EQ(card.count("?"), 2);  // AT+NOPE and hello
}

TEST_F(SimCardTest, ScriptedFaults) {
    SimCard card(options());
    card.withState([](lumora::sim::CardState& s) { s.echo = false; });
    card.loadScript(R"(
on 'AT\+CSQ' report "^MODE:4" stray-ok times 1
on 'AT\+CGMI' split 4 echo-apart
on 'AT\+X' raw "\r\n+X: raw\r\n"
on 'AT\+N' noreply
on 'AT\+R' reset
on 'AT\^HCMGS=.*' prompt
)");
    Client c(card.atPort());
    c.send("AT+CSQ\r");
    EXPECT_EQ(c.readUntil("OK\r\n\r\nOK\r\n"),
              "\r\n+CSQ: 20,99\r\n\r\n^MODE:4\r\n\r\nOK\r\n\r\nOK\r\n");
    c.send("AT+CSQ\r");  // the rule's one turn is used
    EXPECT_EQ(c.readUntil("OK\r\n"), "\r\n+CSQ: 20,99\r\n\r\nOK\r\n");
    c.send("AT+CGMI\r");
    EXPECT_EQ(c.readUntil("OK\r\n"), "\r\nVELTRANA\r\n\r\nOK\r\n");  // in pieces, whole here
    c.send("AT+X\r");
    EXPECT_EQ(c.readUntil("raw\r\n"), "\r\n+X: raw\r\n");
    c.send("AT+N\r");
    c.send("AT^HCMGS=\"10086\"\r");
    EXPECT_EQ(c.readUntil("> "), "\r\n> ");  // nothing came for AT+N
    c.send("secret text\x1a");
    EXPECT_EQ(c.readUntil("OK\r\n"), "\r\nOK\r\n");
    c.send("AT+R\r");
    c.send("AT\r");
    EXPECT_EQ(c.readUntil("OK\r\n"), "AT\r\r\nOK\r\n");  // no answer to the reset; echo is on
}

// Secrets in commands and message bodies appear in the transcript as lengths only.
TEST_F(SimCardTest, TranscriptShowsSecretsAsLengths) {
    SimCard card(options());
    card.addRows({{"+CPIN=", R"re(AT\+CPIN="(\d+)")re",
                   [](const std::smatch&, lumora::sim::CardContext&) {
                       return lumora::sim::Reply{}.secretLine("+PINECHO: 1234");
                   },
                   true}});
    card.loadScript(R"(on 'AT\^HCMGS=.*' prompt)");
    Client c(card.atPort());
    c.send("AT+CPIN=\"1234\"\r");
    c.readUntil("OK\r\n");
    c.send("AT+CPWD=\"SC\",\"1234\",\"5678\"\r");  // unknown: nothing after "=" is shown
    c.readUntil("ERROR\r\n");
    c.send("AT^HCMGS=\"10086\"\r");
    c.readUntil("> ");
    c.send("hello 1234\x1a");
    c.readUntil("OK\r\n");
    ASSERT_TRUE(card.waitForOutput());
    const std::string t = card.transcriptText();
    EXPECT_EQ(t.find("1234"), std::string::npos) << t;
    EXPECT_EQ(t.find("5678"), std::string::npos) << t;
    EXPECT_EQ(t.find("hello"), std::string::npos) << t;
    EXPECT_NE(t.find("< +CPIN= [14 bytes]"), std::string::npos) << t;
    EXPECT_NE(t.find("< AT+CPWD=[18 bytes]"), std::string::npos) << t;
    EXPECT_NE(t.find("< [body of 10 bytes]"), std::string::npos) << t;
    EXPECT_NE(t.find("> echo [15 bytes]"), std::string::npos) << t;
    EXPECT_NE(t.find("> [line of 14 bytes] | OK"), std::string::npos) << t;
}

TEST_F(SimCardTest, DelaysAndPacingFollowTheClock) {
    lumora::FakeClock fake;
    lumora::ScopedClock use(fake);
    {
        SimCard card(options());
        card.withState([](lumora::sim::CardState& s) { s.echo = false; });
        card.loadScript("on 'AT\\+CSQ' delay 3000");
        Client c(card.atPort());
        c.send("AT+CSQ\r");
        ASSERT_TRUE(card.waitForCommands(1));
        fake.advance(2999ms);
        ASSERT_TRUE(card.waitForOutput());
        c.readSome(0);  // the card wrote nothing due yet: nothing to read
        EXPECT_EQ(c.pending(), "");
        fake.advance(1ms);
        EXPECT_EQ(c.readUntil("OK\r\n"), "\r\n+CSQ: 20,99\r\n\r\nOK\r\n");
        // Reports scheduled for later come when their time comes.
        card.sendReport("^HDRRSSI:60", 1s);
        fake.advance(1s);
        EXPECT_EQ(c.readUntil("60\r\n"), "\r\n^HDRRSSI:60\r\n");
    }
    {
        auto o = options();
        o.pace = lumora::sim::Pace::Serial;
        o.latency = 10ms;
        SimCard card(o);
        card.withState([](lumora::sim::CardState& s) { s.echo = false; });
        Client c(card.atPort());
        c.send("AT\r");  // 3 bytes in: 260 us; "\r\nOK\r\n" out: 520 us
        ASSERT_TRUE(card.waitForCommands(1));
        fake.advance(10ms);
        ASSERT_TRUE(card.waitForOutput());
        c.readSome(0);  // the card wrote nothing due yet: nothing to read
        EXPECT_EQ(c.pending(), "");
        fake.advance(800us);
        EXPECT_EQ(c.readUntil("OK\r\n"), "\r\nOK\r\n");
    }
}

// How a dialect grows: a row reads its parameters from the match, changes the state and
// schedules what the card reports later.
TEST_F(SimCardTest, RowsAnswerAndReportLater) {
    lumora::FakeClock fake;
    lumora::ScopedClock use(fake);
    SimCard card(options());
    card.withState([](lumora::sim::CardState& s) { s.echo = false; });
    card.addRows({{"^PREFMODE=", R"(AT\^PREFMODE=([248]))",
                   [](const std::smatch& m, lumora::sim::CardContext& ctx) {
                       ctx.report("^MODE:" + m[1].str(), 500ms);
                       ctx.reportRaw("\r\n^HCMT:10086\r\nhi\x1a\r\n", "^HCMT [body]", 1s);
                       return lumora::sim::Reply::ok();
                   }}});
    Client c(card.atPort());
    c.send("AT^PREFMODE=4\r");
    EXPECT_EQ(c.readUntil("OK\r\n"), "\r\nOK\r\n");
    fake.advance(500ms);
    EXPECT_EQ(c.readUntil("MODE:4\r\n"), "\r\n^MODE:4\r\n");
    fake.advance(500ms);
    EXPECT_EQ(c.readUntil("\x1a\r\n"), "\r\n^HCMT:10086\r\nhi\x1a\r\n");
    ASSERT_TRUE(card.waitForOutput());
    EXPECT_EQ(card.count("^PREFMODE="), 1);
    const std::string t = card.transcriptText();
    EXPECT_NE(t.find("> report ^MODE:4"), std::string::npos) << t;
    EXPECT_NE(t.find("> ^HCMT [body]"), std::string::npos) << t;
}

TEST_F(SimCardTest, HangUpClosesThePortAndRemovesTheLinks) {
    auto o = options();
    o.otherPorts = {"ttyVT.Modem"};
    SimCard card(o);
    card.loadScript("on 'AT\\+CSQ' hangup");
    Client c(card.atPort());
    c.send("AT+CSQ\r");
    const auto stop = std::chrono::steady_clock::now() + 20s;
    bool open = true;
    while (open && std::chrono::steady_clock::now() < stop)
        open = c.readSome(50);
    EXPECT_FALSE(open);  // end-of-file (a hung-up terminal) or EIO
    EXPECT_TRUE(c.lastError() == 0 || c.lastError() == EIO) << c.lastError();
    EXPECT_TRUE(card.isHungUp());
    EXPECT_FALSE(std::filesystem::exists(card.atPort()));
    EXPECT_FALSE(std::filesystem::is_symlink(card.otherPortLinks()[0]));
    card.sendReport("+CMTI: \"ME\",1");  // ignored
}

TEST_F(SimCardTest, BadScriptsAndFoldersAreRefused) {
    SimCard card(options());
    EXPECT_THROW(card.loadScript("on AT bogus"), std::invalid_argument);
    auto o = options();
    o.folder = dir_.file("missing");
    EXPECT_THROW(SimCard{o}, std::runtime_error);
}

// The PIN machine: three wrong PINs want the PUK, ten wrong PUKs lock the card; a right PUK
// sets a new PIN. Commands that need the UIM card wait for it.
TEST_F(SimCardTest, ThePinMachine) {
    auto o = options();
    o.rows = lumora::sim::fullDialect();
    o.state.echo = false;
    o.state.pinLock = true;
    o.state.pin = lumora::sim::PinState::Pin;
    SimCard card(o);
    Client c(card.atPort());
    const auto ask = [&](const std::string& command) {
        c.send(command + "\r");
        std::string got = c.readUntil("\r\n");
        while (got.find("OK\r\n") == std::string::npos && got.find("ERROR") == std::string::npos) {
            got += c.readUntil("\r\n");
        }
        return got;
    };
    EXPECT_EQ(ask("AT+CPIN?"), "\r\n+CPIN: SIM PIN,3,10\r\n\r\nOK\r\n");
    EXPECT_EQ(ask("AT+CLCK=\"SC\",2"), "\r\n+CLCK: 1\r\n\r\nOK\r\n");
    EXPECT_EQ(ask("AT+CIMI"), "\r\n+CME ERROR: 11\r\n");
    EXPECT_EQ(ask("AT^SYSINFO"), "\r\n^SYSINFO:2,3,0,8,255\r\n\r\nOK\r\n");
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(ask("AT+CPIN=\"0000\""), "\r\n+CME ERROR: 16\r\n");
    EXPECT_EQ(ask("AT+CPIN?"), "\r\n+CPIN: SIM PUK,0,10\r\n\r\nOK\r\n");
    EXPECT_EQ(ask("AT+CPIN=\"00000000\",\"4321\""), "\r\n+CME ERROR: 16\r\n");
    EXPECT_EQ(ask("AT+CPIN=\"12345678\",\"4321\""), "\r\nOK\r\n");
    EXPECT_EQ(ask("AT+CPIN?"), "\r\n+CPIN: READY,3,10\r\n\r\nOK\r\n");
    EXPECT_EQ(ask("AT+CLCK=\"SC\",0,\"4321\""), "\r\nOK\r\n");
    EXPECT_EQ(ask("AT+CLCK=\"SC\",2"), "\r\n+CLCK: 0\r\n\r\nOK\r\n");
    card.withState([](lumora::sim::CardState& s) {
        s.pin = lumora::sim::PinState::Puk;
        s.pukTries = 1;
    });
    EXPECT_EQ(ask("AT+CPIN=\"00000000\",\"1111\""), "\r\n+CME ERROR: 16\r\n");
    EXPECT_EQ(ask("AT+CPIN?"), "\r\n+CPIN: SIM PUK2,3,0\r\n\r\nOK\r\n");
    const std::string t = card.transcriptText();
    EXPECT_EQ(t.find("4321"), std::string::npos) << t;
    EXPECT_EQ(t.find("12345678"), std::string::npos) << t;
}

// Messages: stored and reported as CNMI says, listed, read with their end marker, written and
// sent through the prompt (UCS-2 texts ended by 00 1A); a mode set is reported a moment later.
TEST_F(SimCardTest, MessagesAndModes) {
    lumora::FakeClock fake;
    lumora::ScopedClock use(fake);
    auto o = options();
    o.rows = lumora::sim::fullDialect();
    o.state.echo = false;
    o.state.cnmiMt = 1;
    SimCard card(o);
    Client c(card.atPort());
    lumora::sim::IncomingSms sms;
    sms.sender = "10086";
    sms.text = "业";
    card.deliverSms(sms);
    EXPECT_EQ(c.readUntil("0\r\n"), "\r\n+CMTI: \"ME\",0\r\n");
    c.send("AT^HCMGL=4\r");
    EXPECT_EQ(c.readUntil("OK\r\n"), "\r\n^HCMGL:0,0\r\n\r\nOK\r\n");
    c.send("AT^HCMGR=0,0\r");
    EXPECT_EQ(c.readUntil("OK\r\n"),
              "\r\n^HCMGR:10086,2013,4,9,9,5,3,0,6,2,0,0,0,0\r\n\x4e\x1a\x00\x1a\r\nOK\r\n"s);
    c.send("AT^HCMGL=0\r");  // read now
    EXPECT_EQ(c.readUntil("OK\r\n"), "\r\nOK\r\n");

    c.send("AT^HSMSSS=0,0,6,0\r");
    EXPECT_EQ(c.readUntil("OK\r\n"), "\r\nOK\r\n");
    c.send("AT^HCMGS=\"10010\"\r");
    EXPECT_EQ(c.readUntil("> "), "\r\n> ");
    c.send("\x00\x31\x00\x30\x00\x38\x00\x1a"s);  // "108" in UCS-2
    EXPECT_EQ(c.readUntil("OK\r\n"), "\r\n^HCMGS:1\r\n\r\nOK\r\n");
    const auto sent = card.withState([](lumora::sim::CardState& s) { return s.sent; });
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].text, "108");
    EXPECT_EQ(sent[0].format, 6);
    fake.advance(100ms);
    EXPECT_EQ(c.readUntil("1\r\n"), "\r\n^HCMGSS:1\r\n");

    c.send("AT^PREFMODE=4\r");
    EXPECT_EQ(c.readUntil("OK\r\n"), "\r\nOK\r\n");
    fake.advance(499ms);
    c.send("AT^SYSINFO\r");
    EXPECT_EQ(c.readUntil("OK\r\n"), "\r\n^SYSINFO:2,3,0,8,1\r\n\r\nOK\r\n");
    fake.advance(1ms);
    EXPECT_EQ(c.readUntil("MODE:4\r\n"), "\r\n^MODE:4\r\n");
    c.send("AT^SYSINFO\r");
    EXPECT_EQ(c.readUntil("OK\r\n"), "\r\n^SYSINFO:2,3,0,4,1\r\n\r\nOK\r\n");
    const std::string t = card.transcriptText();
    EXPECT_EQ(t.find("108"), std::string::npos) << t;
}

// The sim-card program's control channel, as the randomised run breaks the world with it: the
// card goes silent (commands echoed, never answered) and back, and its signal changes.
TEST(SimCardProgram, TheControlsSetTheCardsMannerAndSignal) {
    lumora::test::TempDir dir;
    const std::string fifo = dir.file("card.ctl");
    const std::string log = dir.file("sim-card.log");
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(out, STDOUT_FILENO);
        ::execl(SIM_CARD_PROGRAM, "sim-card", "--dir", dir.path().c_str(), "--control",
                fifo.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    const auto logged = [&](const std::string& line) {
        return lumora::test::eventually([&] {
            std::ifstream in(log);
            std::string text((std::istreambuf_iterator<char>(in)), {});
            return text.find(line) != std::string::npos;
        });
    };
    const auto control = [&](const std::string& line) {
        const int fd = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        const std::string bytes = line + "\n";
        EXPECT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        ::close(fd);
    };
    ASSERT_TRUE(logged("control: " + fifo));
    Client c(dir.file("ttyVT.AT"));
    ASSERT_TRUE(c.ok());

    control("signal 7 41");
    ASSERT_TRUE(logged("control: signal 7 41"));
    c.send("AT+CSQ\r");
    EXPECT_EQ(c.readUntil("OK\r\n"), "AT+CSQ\r\r\n+CSQ: 7,99\r\n\r\nOK\r\n");

    // Silent: a command gets its echo (the card has taken it) and nothing more; the answers
    // come back with "normal", for the commands after it.
    control("silent");
    ASSERT_TRUE(logged("control: the card is silent"));
    c.send("AT\r");
    EXPECT_EQ(c.readUntil("AT\r"), "AT\r");
    control("normal");
    ASSERT_TRUE(logged("control: the card is normal"));
    c.send("AT^HDRCSQ\r");
    EXPECT_EQ(c.readUntil("OK\r\n"), "AT^HDRCSQ\r\r\n^HDRCSQ:41\r\n\r\nOK\r\n");

    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}
