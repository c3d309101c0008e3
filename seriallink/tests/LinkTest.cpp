// The link end to end against the simulated card on a real pseudo-terminal. Waits of seconds
// run on a FakeClock; real-time waits are hang guards only.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/core/Clock.h"
#include "platform/testing/Eventually.h"
#include "platform/testing/TempDir.h"
#include "seriallink/ATInitiative.h"
#include "seriallink/tests/LinkTestSupport.h"
#include "sim/card/SimCard.h"

using namespace std::chrono_literals;
using linktest::Item;
using linktest::makeCmd;
using linktest::Report;
using lumora::test::eventually;

namespace {

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

class LinkTest : public ::testing::Test {
  protected:
    void SetUp() override {
        lumora::sim::CardOptions o;
        o.folder = dir_.path();
        card_ = std::make_unique<lumora::sim::SimCard>(o);
        link_ = std::make_unique<vserial::CATInitiative>(&engine_, &engine_, sys_);
    }
    void TearDown() override {
        link_.reset();
        card_.reset();
        useFake_.reset();
    }
    // Time-outs and the card's delays then run on fake_ (call before opening the link).
    void useFakeClock() { useFake_.emplace(fake_); }
    void open() { ASSERT_TRUE(link_->Init(card_->atPort().c_str())); }
    void echoOff() {
        card_->withState([](lumora::sim::CardState& s) { s.echo = false; });
    }
    void rule(const std::string& script) { card_->loadScript(script); }
    bool handOver(const tagAT_CMD& cmd, vserial::CATInitiative* link = nullptr) {
        int code = 0;
        char message[1024] = {};
        return (link ? link : link_.get())->UniqueFunction(cmd, code, message);
    }
    // Hands a command over and waits for its report.
    Report run(const tagAT_CMD& cmd) {
        EXPECT_TRUE(handOver(cmd));
        const std::string guid = linktest::lastGuid(cmd);
        EXPECT_TRUE(eventually([&] { return engine_.report(guid).has_value(); }));
        return engine_.report(guid).value_or(Report{});
    }
    std::optional<Report> reportAfterYielding(const std::string& guid) {
        for (int i = 0; i < 500 && !engine_.report(guid); ++i)
            std::this_thread::yield();
        return engine_.report(guid);
    }

    lumora::FakeClock fake_;
    std::optional<lumora::ScopedClock> useFake_;
    lumora::test::TempDir dir_;
    linktest::ConsoleCapture console_;
    linktest::FakeEngine engine_;
    linktest::ScriptedSerialSystem sys_;
    std::unique_ptr<lumora::sim::SimCard> card_;
    std::unique_ptr<vserial::CATInitiative> link_;
};

}  // namespace

TEST_F(LinkTest, ACommandCompletesWithItsReplyText) {
    echoOff();
    open();
    const auto cmd = makeCmd({{"CSQ", "AT+CSQ"}});
    const Report r = run(cmd);
    EXPECT_EQ(r.status, AT_STATUS_OK);
    EXPECT_EQ(r.guid, linktest::lastGuid(cmd));
    EXPECT_EQ(r.data, "\r\n+CSQ: 20,99\r\n\r\nOK");
    EXPECT_EQ(r.message, "");
    int code = 0;
    EXPECT_TRUE(link_->IsATServiceReady(code, nullptr));
}

TEST_F(LinkTest, TokensDecideTheOutcome) {
    useFakeClock();
    open();
    const struct {
        const char* what;
        const char* script;
        Item item;
        int status;
        const char* data;
    } rows[] = {
        {"a success token among several",
         R"(on 'AT\+CPIN\?' reply "+CPIN: READY" nofinal)",
         {"CPIN", "AT+CPIN?", "OK|CPIN"},
         AT_STATUS_OK,
         "\r\n+CPIN: READY"},
        {"failure tokens among several",
         R"(on 'AT\+CPIN\?' cme 16)",
         {"CPIN", "AT+CPIN?", "", "ERROR|CME-ERROR"},
         AT_STATUS_FAILURE,
         "\r\n+CME ERROR: 16"},
        {"the default failure token",
         R"(on 'AT\+CPIN\?' error)",
         {"CPIN", "AT+CPIN?"},
         AT_STATUS_FAILURE,
         "\r\nERROR"},
        {"failure wins when both texts are the same",
         R"(on 'AT\+CPIN\?' ok)",
         {"CPIN", "AT+CPIN?", "OK", "OK"},
         AT_STATUS_FAILURE,
         "\r\nOK"},
        {"a token written with its + never matches",
         R"(on 'AT\+CPIN\?' reply "+CPIN: READY" nofinal)",
         {"CPIN", "AT+CPIN?", "+CPIN"},
         AT_STATUS_TIMEOUT,
         ""},
    };
    for (const auto& r : rows) {
        card_->clearRules();
        rule(r.script);
        const auto cmd = makeCmd({r.item});
        ASSERT_TRUE(handOver(cmd));
        if (r.status == AT_STATUS_TIMEOUT) {
            ASSERT_TRUE(engine_.waitOffered("\r\n+CPIN: READY"));
            fake_.advance(2s);
        }
        ASSERT_TRUE(eventually([&] { return engine_.report(linktest::lastGuid(cmd)).has_value(); }))
            << r.what;
        const Report got = *engine_.report(linktest::lastGuid(cmd));
        EXPECT_EQ(got.status, r.status) << r.what;
        EXPECT_TRUE(has(got.data, r.data)) << r.what << ": " << got.data;
        if (r.status == AT_STATUS_TIMEOUT) {
            EXPECT_EQ(got.data, "") << r.what;
        }
    }
}

// Lines that are not success or failure tokens: the wildcard offers them to the report
// matcher first, an intermediate token keeps them in the reply, and without either a line is
// a report when the matcher says so, else part of the reply.
TEST_F(LinkTest, WildcardIntermediateAndReportsInsideAReply) {
    echoOff();
    open();
    engine_.urcNames = {"CMTI"};
    rule(R"(on 'AT\+X' reply "+X: 1" report "+CMTI: \"ME\",3")");
    Report r = run(makeCmd({{"X", "AT+X", "", "", "*"}}));
    EXPECT_EQ(r.status, AT_STATUS_OK);
    EXPECT_EQ(r.data, "\r\n+X: 1\r\n\r\n\r\nOK");  // all but the report, as received
    EXPECT_EQ(engine_.urcs(), std::vector<std::string>{"\r\n+CMTI: \"ME\",3"});
    const auto offered = engine_.offered();
    EXPECT_NE(std::find(offered.begin(), offered.end(), "\r\n+X: 1"), offered.end());

    // An intermediate token is kept without asking the matcher (even one that would say yes).
    engine_.urcNames = {"X"};
    r = run(makeCmd({{"X", "AT+X", "", "", "X"}}));
    EXPECT_TRUE(has(r.data, "\r\n+X: 1"));
    EXPECT_EQ(engine_.urcs().size(), 1u);

    // No wildcard: a report goes to the engine, noise stays in the reply.
    engine_.urcNames = {"CMTI"};
    card_->clearRules();
    rule(R"(on 'AT\+CSQ' report "+CMTI: \"SM\",4" report "^RSSILVL:3")");
    r = run(makeCmd({{"CSQ", "AT+CSQ"}}));
    EXPECT_EQ(r.data, "\r\n+CSQ: 20,99\r\n\r\n\r\n^RSSILVL:3\r\n\r\nOK");
    EXPECT_EQ(engine_.urcs().back(), "\r\n+CMTI: \"SM\",4");
}

TEST_F(LinkTest, LinesWhileIdleAreReportsOrDropped) {
    open();
    engine_.urcNames = {"CMTI"};
    card_->sendReport("^RSSILVL:4");
    card_->sendReport("+CMTI: \"ME\",1");
    ASSERT_TRUE(engine_.waitUrcs(1));
    EXPECT_EQ(engine_.urcs(), std::vector<std::string>{"\r\n+CMTI: \"ME\",1"});
    ASSERT_TRUE(engine_.waitOffered("\r\n^RSSILVL:4"));
}

TEST_F(LinkTest, TheEchoIsRemoved) {
    open();
    // At the start of the reply (echo on), also when it comes in a read of its own. What stays
    // of it is the CR the card echoed after the command.
    EXPECT_EQ(run(makeCmd({{"CGMI", "AT+CGMI"}})).data, "\r\r\nVELTRANA\r\n\r\nOK");
    rule(R"(on 'AT\+CGMI' echo-apart)");
    const std::string apart = run(makeCmd({{"CGMI", "AT+CGMI"}})).data;
    EXPECT_FALSE(has(apart, "AT+CGMI"));
    EXPECT_TRUE(apart.ends_with("\r\r\nVELTRANA\r\n\r\nOK")) << apart;
    // In the middle of a read, after a report.
    echoOff();
    engine_.urcNames = {"MODE"};
    card_->clearRules();
    rule(R"(on 'AT\+CGMI' raw "\r\n^MODE:4\r\nAT+CGMI\r\r\nVELTRANA\r\n\r\nOK\r\n")");
    EXPECT_EQ(run(makeCmd({{"CGMI", "AT+CGMI"}})).data, "\r\n\r\r\nVELTRANA\r\n\r\nOK");
    EXPECT_EQ(engine_.urcs(), std::vector<std::string>{"\r\n^MODE:4"});
}

TEST_F(LinkTest, ATwoItemCommandIsReportedOnceUnderItsLastIdentifier) {
    echoOff();
    open();
    rule(R"(on 'AT\^HCMGS=.*' prompt)");
    const auto cmd = makeCmd({{"HCMGS", "AT^HCMGS=\"36963\"", ">"},
                              {"HCMGS", std::string("108\x1a"), "", "", "", "26"}});
    const Report r = run(cmd);
    EXPECT_EQ(r.guid, cmd.stItem[1].szGuid);
    EXPECT_EQ(r.status, AT_STATUS_OK);
    EXPECT_EQ(r.data, "\r\nOK");
    link_->Release();  // no thread left that could report again
    EXPECT_EQ(engine_.reports().size(), 1u);
    const auto commands = card_->commands();
    EXPECT_EQ(commands, std::vector<std::string>{"AT^HCMGS=[7 bytes]"});  // not in the dialect yet
    EXPECT_TRUE(has(card_->transcriptText(), "[body of 3 bytes]"));
}

TEST_F(LinkTest, AFirstItemTimeOutIsReportedUnderTheLastIdentifier) {
    useFakeClock();
    open();
    rule(R"(on 'AT\+A' noreply)");
    const auto cmd =
        makeCmd({{"A", "AT+A", "", "", "", "\\r", 1000}, {"B", "AT+B", "", "", "", "\\r", 5000}});
    ASSERT_TRUE(handOver(cmd));
    ASSERT_TRUE(card_->waitForCommands(1));
    fake_.advance(1s);
    ASSERT_TRUE(engine_.waitReports(1));
    const Report r = engine_.reports()[0];
    EXPECT_EQ(r.guid, cmd.stItem[1].szGuid);
    EXPECT_EQ(r.status, AT_STATUS_TIMEOUT);
    EXPECT_EQ(r.data, "");
    link_->Release();
    EXPECT_EQ(card_->commands(), std::vector<std::string>{"AT+A"});
    EXPECT_EQ(engine_.reports().size(), 1u);
}

TEST_F(LinkTest, ThreeWriteFailuresGiveStatus2) {
    open();
    sys_.failWrites(15, EIO);  // three passes of five attempts
    const auto cmd = makeCmd({{"CGMI", "AT+CGMI"}});
    const Report r = run(cmd);
    EXPECT_EQ(r.status, AT_STATUS_WRITE_FAILED);
    EXPECT_EQ(r.message, "Execute failure 3 times!");
    EXPECT_EQ(r.data, "");
    EXPECT_EQ(sys_.writeCalls(), 15);
    EXPECT_EQ(card_->commandsReceived(), 0u);
    const auto lines = console_.lines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return has(l, "Send failure, data:CGMI"); }),
              3);
    // The port still works.
    EXPECT_EQ(run(makeCmd({{"CGMI", "AT+CGMI"}})).status, AT_STATUS_OK);
}

// The description file's time-out is milliseconds, counted from the hand-over.
TEST_F(LinkTest, TimeOutIsMillisecondsFromTheHandOver) {
    useFakeClock();
    open();
    rule(R"(on 'AT\+CSQ' noreply)");
    std::size_t sent = 0;
    for (const int64_t ms : {int64_t{500}, int64_t{2000}}) {
        const auto cmd = makeCmd({{"CSQ", "AT+CSQ", "", "", "", "\\r", ms}});
        ASSERT_TRUE(handOver(cmd));
        ASSERT_TRUE(card_->waitForCommands(++sent));
        fake_.advance(std::chrono::milliseconds(ms) - 1ms);
        EXPECT_FALSE(reportAfterYielding(linktest::lastGuid(cmd))) << ms;
        fake_.advance(1ms);
        ASSERT_TRUE(
            eventually([&] { return engine_.report(linktest::lastGuid(cmd)).has_value(); }));
        EXPECT_EQ(engine_.report(linktest::lastGuid(cmd))->status, AT_STATUS_TIMEOUT) << ms;
    }
}

TEST_F(LinkTest, ACommandWhoseCallerGaveUpIsNotWritten) {
    useFakeClock();
    open();
    rule(R"(on 'AT\+CSQ' noreply)");
    const auto slow = makeCmd({{"CSQ", "AT+CSQ", "", "", "", "\\r", 2000}});
    const auto quick = makeCmd({{"CGMI", "AT+CGMI", "", "", "", "\\r", 500}});
    ASSERT_TRUE(handOver(slow));
    ASSERT_TRUE(handOver(quick));
    ASSERT_TRUE(card_->waitForCommands(1));
    fake_.advance(2s);
    ASSERT_TRUE(engine_.waitReports(2));
    EXPECT_EQ(engine_.report(linktest::lastGuid(quick))->status, AT_STATUS_TIMEOUT);
    link_->Release();
    EXPECT_EQ(card_->commands(), std::vector<std::string>{"AT+CSQ"});
}

// A reply the port read before a command was written is never that command's reply, even when
// the receive side gets to it only after the write; a stray extra OK neither.
TEST_F(LinkTest, ALateReplyNeverCompletesTheNextCommand) {
    useFakeClock();
    echoOff();  // the card sends nothing for the next command: only the late reply comes
    open();
    rule(R"(on 'AT\+CGMI' noreply)");
    sys_.injectRead("\r\n+CSQ: 20,99\r\n\r\nOK\r\n", true);
    ASSERT_TRUE(sys_.waitReadHeld());  // the reader noted its mark and sits in read()
    const auto next = makeCmd({{"CGMI", "AT+CGMI"}});
    ASSERT_TRUE(handOver(next));
    ASSERT_TRUE(card_->waitForCommands(1));  // written
    sys_.releaseRead();
    ASSERT_TRUE(engine_.waitOffered("\r\nOK"));  // dispatched, as a line of no command
    fake_.advance(2s);
    ASSERT_TRUE(eventually([&] { return engine_.report(linktest::lastGuid(next)).has_value(); }));
    EXPECT_EQ(engine_.report(linktest::lastGuid(next))->status, AT_STATUS_TIMEOUT);

    card_->clearRules();
    rule(R"(on 'AT\+CSQ' stray-ok)");
    rule(R"(on 'AT\+CGMI' noreply)");
    EXPECT_EQ(run(makeCmd({{"CSQ", "AT+CSQ"}})).data, "\r\n+CSQ: 20,99\r\n\r\nOK");
    const auto after = makeCmd({{"CGMI", "AT+CGMI"}});
    ASSERT_TRUE(handOver(after));
    ASSERT_TRUE(card_->waitForCommands(3));
    fake_.advance(2s);
    ASSERT_TRUE(eventually([&] { return engine_.report(linktest::lastGuid(after)).has_value(); }));
    EXPECT_EQ(engine_.report(linktest::lastGuid(after))->status, AT_STATUS_TIMEOUT);
}

TEST_F(LinkTest, SplitLinesAndSplitReportsArriveWhole) {
    echoOff();
    open();
    rule(R"(on 'AT\+CGMI' split 1)");  // "O" then "K" then "\r" ...
    const Report r = run(makeCmd({{"CGMI", "AT+CGMI"}}));
    EXPECT_EQ(r.status, AT_STATUS_OK);
    EXPECT_EQ(r.data, "\r\nVELTRANA\r\n\r\nOK");

    engine_.urcNames = {"CMTI"};
    const auto offeredBefore = engine_.offered().size();
    card_->sendRaw("\r\n+CMTI: \"ME\",1\r\n", "CMTI", 3);
    ASSERT_TRUE(engine_.waitUrcs(1));
    EXPECT_EQ(engine_.urcs(), std::vector<std::string>{"\r\n+CMTI: \"ME\",1"});
    const auto offered = engine_.offered();
    // The report, and before it the CR LF left over from the reply (which ends no line).
    EXPECT_EQ(std::vector<std::string>(offered.begin() + offeredBefore, offered.end()),
              (std::vector<std::string>{"\r\n", "\r\n+CMTI: \"ME\",1"}));
}

// The card is pulled out while a command waits: the command ends at once (no time-out needed),
// the link says it is down, later commands fail quickly, and closing does not hang.
TEST_F(LinkTest, CardRemovedMidCommand) {
    useFakeClock();  // never advanced
    open();
    rule(R"(on 'AT\+CSQ' hangup)");
    Report r = run(makeCmd({{"CSQ", "AT+CSQ"}}));
    EXPECT_EQ(r.status, AT_STATUS_WRITE_FAILED);
    EXPECT_EQ(r.message, "Port closed");
    int code = 0;
    EXPECT_FALSE(link_->IsATServiceReady(code, nullptr));
    r = run(makeCmd({{"CGMI", "AT+CGMI"}}));
    EXPECT_EQ(r.status, AT_STATUS_WRITE_FAILED);
    EXPECT_EQ(r.message, "Execute failure 3 times!");
    link_->Release();
    EXPECT_TRUE(sys_.openDescriptors().empty());
}

TEST_F(LinkTest, EqualPriorityIsFirstInFirstOutUnderConcurrentCallers) {
    useFakeClock();
    open();
    rule(R"(on 'AT\+CSQ' delay 1000)");
    ASSERT_TRUE(handOver(makeCmd({{"CSQ", "AT+CSQ", "", "", "", "\\r", 5000}})));
    ASSERT_TRUE(card_->waitForCommands(1));  // the link is busy until the clock moves

    std::mutex order;
    std::vector<std::string> handedOver;
    std::vector<std::thread> callers;
    for (int t = 0; t < 4; ++t) {
        callers.emplace_back([&, t] {
            for (int i = 0; i < 5; ++i) {
                const std::string text = "AT+T" + std::to_string(t) + std::to_string(i);
                const auto cmd = makeCmd({{"T", text, "", "", "", "\\r", 5000}});
                std::lock_guard g(order);  // hand-over order is the recorded order
                handedOver.push_back(text);
                EXPECT_TRUE(handOver(cmd));
            }
        });
    }
    for (auto& c : callers)
        c.join();
    fake_.advance(1s);
    ASSERT_TRUE(engine_.waitReports(21));
    const auto commands = card_->commands();
    ASSERT_EQ(commands.size(), 21u);
    EXPECT_EQ(std::vector<std::string>(commands.begin() + 1, commands.end()), handedOver);
}

TEST_F(LinkTest, StoppingWhileWaitingReportsNoPartialReply) {
    open();
    rule(R"(on 'AT\+CSQ' reply "+CSQ: 20,99" nofinal)");
    ASSERT_TRUE(handOver(makeCmd({{"CSQ", "AT+CSQ"}})));
    ASSERT_TRUE(engine_.waitOffered("\r\n+CSQ: 20,99"));  // collected as the reply so far
    link_->Release();
    EXPECT_TRUE(engine_.reports().empty());
    EXPECT_FALSE(handOver(makeCmd({{"CGMI", "AT+CGMI"}})));
}

TEST_F(LinkTest, ConsoleLinesNameCommandsAndGiveLengthsOnly) {
    open();  // echo on: the card sends the PIN back
    rule(R"(on 'AT\+CPIN=.*' reply "^SECRETREPLY:9876")");
    rule(R"(on 'AT\^HCMGS=.*' prompt)");
    EXPECT_EQ(run(makeCmd({{"CPIN", "AT+CPIN=\"1234\""}})).status, AT_STATUS_OK);
    EXPECT_EQ(run(makeCmd({{"HCMGS", "AT^HCMGS=\"36963\"", ">"},
                           {"HCMGS", std::string("my body\x1a"), "", "", "", "26"}}))
                  .status,
              AT_STATUS_OK);
    const std::string console = console_.text();
    EXPECT_TRUE(has(console, "write data:CPIN, len:15"));
    EXPECT_TRUE(has(console, "write data:HCMGS, len:8"));
    for (const char* secret : {"1234", "9876", "SECRETREPLY", "AT+CPIN", "my body", "36963"}) {
        EXPECT_FALSE(has(console, secret)) << secret;
    }
}

TEST_F(LinkTest, ReleaseFromTheReplyCallback) {
    open();
    engine_.onReport = [this](const Report&) { link_->Release(); };
    EXPECT_EQ(run(makeCmd({{"CGMI", "AT+CGMI"}})).status, AT_STATUS_OK);
    int code = 0;
    EXPECT_FALSE(link_->IsATServiceReady(code, nullptr));
    engine_.onReport = nullptr;
    open();
    EXPECT_EQ(run(makeCmd({{"CGMI", "AT+CGMI"}})).status, AT_STATUS_OK);
}

TEST_F(LinkTest, InitOnAnOpenLinkReopensThePort) {
    open();
    open();
    EXPECT_EQ(run(makeCmd({{"CGMI", "AT+CGMI"}})).status, AT_STATUS_OK);
}

TEST_F(LinkTest, ASecondLinkCannotOpenTheSamePort) {
    open();
    linktest::FakeEngine other;
    vserial::CATInitiative second(&other, &other);
    EXPECT_FALSE(second.Init(card_->atPort().c_str()));
    EXPECT_FALSE(handOver(makeCmd({{"CGMI", "AT+CGMI"}}), &second));
    link_->Release();
    EXPECT_TRUE(second.Init(card_->atPort().c_str()));
}

TEST_F(LinkTest, RepeatedOpenAndCloseLeaveNoThreadOrDescriptor) {
    const auto cycle = [&](vserial::CATInitiative& link) {
        ASSERT_TRUE(link.Init(card_->atPort().c_str()));
        const auto cmd = makeCmd({{"CGMI", "AT+CGMI"}});
        ASSERT_TRUE(handOver(cmd, &link));
        ASSERT_TRUE(
            eventually([&] { return engine_.report(linktest::lastGuid(cmd)).has_value(); }));
        link.Release();
    };
    cycle(*link_);  // first use sets up what lives for the process
    const std::size_t fds = linktest::openDescriptorCount();
    const std::size_t threads = linktest::threadCount();
    for (int i = 0; i < 20; ++i)
        cycle(*link_);
    for (int i = 0; i < 5; ++i) {
        vserial::CATInitiative link(&engine_, &engine_, sys_);
        cycle(link);
    }
    EXPECT_EQ(linktest::openDescriptorCount(), fds);
    EXPECT_TRUE(eventually([&] { return linktest::threadCount() == threads; }))
        << linktest::threadCount() << " threads, " << threads << " before";
}

TEST(CreateATComm, OnlyVersion1) {
    linktest::ConsoleCapture console;
    linktest::FakeEngine engine;
    std::unique_ptr<vserial::CATInitiative> link;
    EXPECT_FALSE(vserial::CreateATCommObject(2, &engine, &engine, link));
    EXPECT_EQ(link, nullptr);
    EXPECT_TRUE(
        has(console.text(), "CreateATComm() 失败！版本号不对，当前版本是1，而传入版本是(2)"));
    EXPECT_TRUE(vserial::CreateATCommObject(1, &engine, &engine, link));
    ASSERT_NE(link, nullptr);
    int code = 0;
    EXPECT_FALSE(link->IsATServiceReady(code, nullptr));
    EXPECT_FALSE(link->UniqueFunction(makeCmd({{"CGMI", "AT+CGMI"}}), code, nullptr));
}

TEST(CreateATComm, RecordsWithoutItemsOrWithTooManyAreRefused) {
    lumora::test::TempDir dir;
    linktest::ConsoleCapture console;
    lumora::sim::CardOptions o;
    o.folder = dir.path();
    lumora::sim::SimCard card(o);
    linktest::FakeEngine engine;
    vserial::CATInitiative link(&engine, &engine);
    ASSERT_TRUE(link.Init(card.atPort().c_str()));
    tagAT_CMD cmd = makeCmd({{"CGMI", "AT+CGMI"}});
    int code = 0;
    cmd.uiCount = 0;
    EXPECT_FALSE(link.UniqueFunction(cmd, code, nullptr));
    cmd.uiCount = 7;
    EXPECT_FALSE(link.UniqueFunction(cmd, code, nullptr));
}

namespace {

// Runs `call` on a thread and says whether it returned within the hang guard. When it did not
// (the fault is back), the far end starts reading again until it returns, so the test fails
// instead of hanging.
bool ReturnsWhileStalled(const std::function<void()>& call, linktest::StalledPeer& peer) {
    lumora::test::Signal done;
    std::thread t([&] {
        call();
        done.set();
    });
    const bool returned = done.wait();
    while (!done.isSet()) {
        peer.drain();
        done.wait(std::chrono::milliseconds(10));
    }
    t.join();
    return returned;
}

class StalledLinkTest : public ::testing::Test {
  protected:
    void SetUp() override {
        link_ = std::make_unique<vserial::CATInitiative>(&engine_, &engine_, sys_);
        ASSERT_TRUE(link_->Init(peer_.path().c_str()));
        peer_.fill();
    }
    void TearDown() override {
        // However the test ended, the link must be able to go.
        if (link_)
            ReturnsWhileStalled([&] { link_.reset(); }, peer_);
    }
    // Hands over a command whose write finds no room, and waits until the link tries it.
    tagAT_CMD StuckCommand() {
        const auto tries = [&] {
            const auto lines = console_.lines();
            return std::count_if(lines.begin(), lines.end(),
                                 [](const std::string& l) { return has(l, "Try #1"); });
        };
        const auto before = tries();
        const auto cmd = makeCmd({{"CSQ", "AT+CSQ", "", "", "", "\\r", 5000}});
        int code = 0;
        char message[1024] = {};
        EXPECT_TRUE(link_->UniqueFunction(cmd, code, message));
        EXPECT_TRUE(eventually([&] { return tries() > before; }));
        return cmd;
    }

    lumora::FakeClock fake_;
    lumora::ScopedClock useFake_{fake_};  // never advanced unless a test says so
    linktest::ConsoleCapture console_;
    linktest::StalledPeer peer_;
    linktest::FakeEngine engine_;
    linktest::ScriptedSerialSystem sys_;
    std::unique_ptr<vserial::CATInitiative> link_;
};

}  // namespace

// The far end stops reading and the link's write finds no room: reports still come in while
// the write waits, the command ends at its time-out, and stopping or reopening the port does
// not wait for the far end.
TEST_F(StalledLinkTest, AWriteWaitingForRoomHoldsUpNothing) {
    engine_.urcNames = {"CMTI"};
    const auto first = StuckCommand();
    peer_.send("\r\n+CMTI: \"ME\",1\r\n");
    EXPECT_TRUE(engine_.waitUrcs(1)) << "the receive side waits behind the write";

    fake_.advance(5s);
    EXPECT_TRUE(eventually([&] { return engine_.report(linktest::lastGuid(first)).has_value(); }));
    if (const auto r = engine_.report(linktest::lastGuid(first))) {
        EXPECT_EQ(r->status, AT_STATUS_TIMEOUT);
    }

    // Reopening abandons the write that waits; its command is told the port closed.
    const auto second = StuckCommand();
    EXPECT_TRUE(
        ReturnsWhileStalled([&] { EXPECT_TRUE(link_->Init(peer_.path().c_str())); }, peer_));
    EXPECT_TRUE(eventually([&] { return engine_.report(linktest::lastGuid(second)).has_value(); }));
    if (const auto r = engine_.report(linktest::lastGuid(second))) {
        EXPECT_EQ(r->status, AT_STATUS_WRITE_FAILED);
        EXPECT_EQ(r->message, "Port closed");
    }
}

TEST_F(StalledLinkTest, ReleaseReturnsWithoutTheFarEnd) {
    const auto cmd = StuckCommand();
    const auto before = fake_.now();
    EXPECT_TRUE(ReturnsWhileStalled([&] { link_->Release(); }, peer_));
    EXPECT_EQ(fake_.now(), before);  // no time-out was needed
    EXPECT_FALSE(engine_.report(linktest::lastGuid(cmd)));
    EXPECT_TRUE(sys_.openDescriptors().empty());
    int code = 0;
    EXPECT_FALSE(link_->IsATServiceReady(code, nullptr));
}
