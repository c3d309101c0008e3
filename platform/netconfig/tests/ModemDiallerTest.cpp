// The modem dialler against the simulated card's Modem port on a pseudo-terminal.
#include "platform/netconfig/ModemDialler.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/netconfig/PppCodes.h"
#include "platform/testing/Eventually.h"
#include "platform/testing/TempDir.h"
#include "sim/card/ModemPort.h"
#include "sim/card/SimCard.h"

using namespace std::chrono_literals;
using namespace lumora::netconfig;
using lumora::sim::CardState;
using lumora::sim::ModemPort;
using lumora::sim::SimCard;
using lumora::test::Signal;

namespace {

// Drives ModemDialler through whole calls against a SimCard's modem port and checks that both ends
// tell the same story. A test takes a DialRequest from the fixture, gives the dialler callbacks
// that fill a Record, and waits on that Record or on the lines the port has received before it
// asserts. Time-outs and echoes run on a fake clock advanced by hand, so a test first waits until
// the other side has got to a known point and moves the clock after that.
const std::string kUser = "card@3g.lumora.example";
const std::string kPassword = "Lm3g-2013";

// What a dial reported, in order.
struct Record {
    // Guards statuses and exitCode, which the callbacks write while the test thread polls.
    std::mutex m;
    std::vector<int> statuses;
    int exitCode = -1;
    Signal ended;

    // The callbacks capture this, so a Record has to outlive its dialler; the tests declare it
    // first for that reason.
    ModemDialler::Events events() {
        return {[this](int s) {
                    std::lock_guard g(m);
                    statuses.push_back(s);
                },
                [this](int code) {
                    {
                        std::lock_guard g(m);
                        exitCode = code;
                    }
                    // Set last, once exitCode is stored: a test woken by it can read exitCode
                    // without the lock.
                    ended.set();
                }};
    }
    std::vector<int> seen() {
        std::lock_guard g(m);
        return statuses;
    }
    // Searches the whole history rather than the newest status, so one the dialler has already
    // passed still counts.
    bool reached(int status) {
        return lumora::test::eventually([&] {
            const auto s = seen();
            return std::find(s.begin(), s.end(), status) != s.end();
        });
    }
};

class ModemDiallerTest : public ::testing::Test {
  public:
    // Member order matters: the scoped clock is given fake, so fake comes first, and the card is
    // destroyed before the folder and the clock it works with.
    lumora::FakeClock fake;
    lumora::ScopedClock use{fake};
    lumora::test::TempDir dir;
    std::unique_ptr<SimCard> card;

    // Some tests call this again inside a loop to get a fresh card, so it has to cope with one
    // already being there.
    void SetUp() override {
        lumora::sim::CardOptions o;
        o.folder = dir.path();
        o.rows = lumora::sim::fullDialect();
        o.modemPort = "ttyVT.Modem";
        card.reset();  // its port's link goes before the next one is made
        card = std::make_unique<SimCard>(o);
        // The same account that request() offers, so a dial logs in unless a test changes one of
        // the two sides.
        setCardAccount(kUser, kPassword);
    }
    void setCardAccount(const std::string& user, const std::string& password) {
        card->withState([&](CardState& s) {
            s.pppUser = user;
            s.pppPassword = password;
        });
    }
    ModemPort& modem() { return *card->modem(); }
    DialRequest request(std::string password = kPassword) {
        DialRequest r;
        // The path belongs to the current card: after another SetUp() a new request is needed.
        r.device = modem().path();
        r.user = kUser;
        r.password = std::move(password);
        return r;
    }
};

TEST_F(ModemDiallerTest, DialsUpCountsWhatTheCardCountsAndHangsUp) {
    Record rec;
    ModemDialler dial(request(), rec.events());
    dial.start();
    ASSERT_TRUE(rec.reached(kPppRunning));
    // Compares the full list, so a status that is repeated, left out or out of order fails here,
    // which reached() would let through.
    EXPECT_EQ(rec.seen(), (std::vector<int>{1, 2, 3, 4, 5, 7, 8}));
    EXPECT_EQ(dial.address(), "10.64.23.7");
    EXPECT_TRUE(modem().isUp());

    // Echoes come on the card's clock and are answered.
    for (int n = 1; n <= 3; ++n) {
        // Taken before the clock moves, so that the reply to this echo is what makes lines + 1.
        // Waiting for it also leaves both counters at rest for the comparison below.
        const auto lines = modem().linesReceived();
        fake.advance(2s);
        ASSERT_TRUE(modem().waitForLines(lines + 1));
    }
    const ModemPort::Traffic card = modem().traffic();
    const DialTraffic host = dial.traffic();
    // The two ends mirror each other: what the card sent is what the host counts as in.
    EXPECT_EQ(host.bytesIn, card.sentBytes);
    EXPECT_EQ(host.packetsIn, card.sentLines);
    EXPECT_EQ(host.bytesOut, card.receivedBytes);
    EXPECT_EQ(host.packetsOut, card.receivedLines);
    EXPECT_EQ(host.packetsIn, 4u);   // the address and three echoes
    EXPECT_EQ(host.packetsOut, 4u);  // the account and three replies

    dial.hangUp();
    ASSERT_TRUE(rec.ended.wait());
    EXPECT_EQ(rec.exitCode, kPppExitUserRequest);
    EXPECT_EQ(rec.seen(), (std::vector<int>{1, 2, 3, 4, 5, 7, 8, 9, 10, 0}));
    EXPECT_FALSE(modem().hasCarrier());
    EXPECT_EQ(dial.traffic(), host);  // the escape and ATH are not traffic
}

// Threads of this process named `name` (as /proc shows them).
int threadsNamed(const std::string& name) {
    int n = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string line;
        // A thread may end between the listing and the open; the read then fails and it is not
        // counted.
        if (std::getline(comm, line) && line == name)
            ++n;
    }
    return n;
}

// The simulated network keeps a finished dial for its figures until the link is dialled again
// or goes: a finished dial leaves no thread behind, however long it is kept.
TEST_F(ModemDiallerTest, FinishedDialsKeepNoThread) {
    // Held by pointer so that a Record stays where it is while the vector grows, and declared
    // before the diallers whose callbacks point into it.
    std::vector<std::unique_ptr<Record>> records;
    std::vector<std::unique_ptr<ModemDialler>> kept;
    for (int n = 0; n < 3; ++n) {
        Record& rec = *records.emplace_back(std::make_unique<Record>());
        kept.push_back(std::make_unique<ModemDialler>(request(), rec.events()));
        kept.back()->start();
        ASSERT_TRUE(rec.reached(kPppRunning)) << "dial " << n;
        kept.back()->hangUp();
        ASSERT_TRUE(rec.ended.wait()) << "dial " << n;
        EXPECT_TRUE(kept.back()->hasEnded());
    }
    EXPECT_TRUE(lumora::test::eventually([] {
        // Linux keeps at most 15 characters of a thread's name, and "modem dial read" is exactly
        // 15; a longer name would never match.
        return threadsNamed("modem dial") == 0 && threadsNamed("modem dial read") == 0;
    })) << threadsNamed("modem dial")
        << " dial threads left";
    kept.back()->hangUp();  // nothing once ended
}

TEST_F(ModemDiallerTest, EachFailureEndsWithItsExitCode) {
    const struct Row {
        const char* situation;
        // A plain function pointer, so the lambdas below capture nothing and work through their
        // two arguments.
        void (*prepare)(ModemDiallerTest&, DialRequest&);
        int lastStatusBeforeEnd;
        int exitCode;
    } rows[] = {
        {"no such port", [](ModemDiallerTest& t, DialRequest& r) { r.device = t.dir.file("gone"); },
         kPppInitializing, kPppExitOpenFailed},
        {"PIN not entered",
         [](ModemDiallerTest& t, DialRequest&) {
             t.card->withState([](CardState& s) { s.pin = lumora::sim::PinState::Pin; });
         },
         kPppDialing, kPppExitConnectFailed},
        {"another number", [](ModemDiallerTest&, DialRequest& r) { r.number = "#778"; },
         kPppDialing, kPppExitConnectFailed},
        {"a password the network refuses",
         [](ModemDiallerTest&, DialRequest& r) { r.password = "wrong"; }, kPppAuthenticating,
         kPppExitAuthToPeerFailed},
        {"an account that is not the card's",
         [](ModemDiallerTest& t, DialRequest&) { t.setCardAccount("other@x", "y"); },
         kPppAuthenticating, kPppExitAuthToPeerFailed},
    };
    for (const auto& row : rows) {
        // A new card for each row, so that a PIN state or account changed by one row does not
        // reach the next.
        SetUp();
        Record rec;
        DialRequest r = request();
        row.prepare(*this, r);
        ModemDialler dial(r, rec.events());
        dial.start();
        ASSERT_TRUE(rec.ended.wait()) << row.situation;
        const auto seen = rec.seen();
        // Guards the size() - 2 below, which would wrap round with fewer than two statuses.
        ASSERT_GE(seen.size(), 2u) << row.situation;
        EXPECT_EQ(seen.back(), kPppIdle) << row.situation;
        // A failed dial goes from the status it failed in straight to idle, without the 9 and 10
        // of a hang-up by the user.
        EXPECT_EQ(seen[seen.size() - 2], row.lastStatusBeforeEnd) << row.situation;
        EXPECT_EQ(rec.exitCode, row.exitCode) << row.situation;
        EXPECT_EQ(dial.exitCode(), row.exitCode) << row.situation;
        EXPECT_FALSE(modem().hasCarrier()) << row.situation;
    }
}

TEST_F(ModemDiallerTest, TheLineDroppingOrTheCardGoingAwayEndsAnUpCall) {
    for (const bool removeCard : {false, true}) {
        SetUp();
        Record rec;
        ModemDialler dial(request(), rec.events());
        dial.start();
        ASSERT_TRUE(rec.reached(kPppRunning));
        if (removeCard)
            card->hangUp();
        else
            modem().drop();
        ASSERT_TRUE(rec.ended.wait());
        // Both ways of losing the call have to end with the same code.
        EXPECT_EQ(rec.exitCode, kPppExitHangup) << removeCard;
        EXPECT_EQ(rec.seen().back(), kPppIdle);
    }
}

TEST_F(ModemDiallerTest, TimeOutsRunOnTheClockAndAHangUpAbandonsADial) {
    // The card takes 100 s to answer the dial: the dialler gives up after 60.
    modem().setDelays(100s, 0s);
    {
        Record rec;
        ModemDialler dial(request(), rec.events());
        dial.start();
        ASSERT_TRUE(rec.reached(kPppDialing));
        // Reaching the dialling status does not show that the command has gone out, so the test
        // waits for the fourth line before it moves the clock.
        ASSERT_TRUE(modem().waitForLines(4));  // AT, ATZ, ATE0, ATD#777
        fake.advance(59s);
        // At 59 of the 60 seconds nothing may end; the 20 ms give a wrong end the chance to show.
        EXPECT_FALSE(rec.ended.wait(20ms));
        fake.advance(1s);
        ASSERT_TRUE(rec.ended.wait());
        EXPECT_EQ(rec.exitCode, kPppExitConnectFailed);
    }
    {
        Record rec;
        ModemDialler dial(request(), rec.events());
        dial.start();
        ASSERT_TRUE(rec.reached(kPppDialing));
        const auto lines = modem().linesReceived();
        dial.hangUp();
        ASSERT_TRUE(rec.ended.wait());
        EXPECT_EQ(rec.exitCode, kPppExitUserRequest);
        EXPECT_EQ(rec.seen(), (std::vector<int>{1, 2, 3, 9, 0}));
        ASSERT_TRUE(modem().waitForLines(lines + 1));  // the ATH that abandons the call
        // Well past the card's 100 s answer delay, so a call that was not abandoned would by now
        // count as a connection.
        fake.advance(200s);
        EXPECT_EQ(modem().connections(), 0);
    }
}

TEST_F(ModemDiallerTest, DestroyingAnUpDiallerHangsUpWithoutCallbacks) {
    Record rec;
    {
        // The inner scope ends the dialler while rec lives on, so a callback made during
        // destruction would be recorded.
        ModemDialler dial(request(), rec.events());
        dial.start();
        ASSERT_TRUE(rec.reached(kPppRunning));
    }
    EXPECT_FALSE(rec.ended.isSet());
    // Polled, as the card may notice the hang-up a little after the destructor has returned.
    EXPECT_TRUE(lumora::test::eventually([&] { return !modem().hasCarrier(); }));
}

}  // namespace
