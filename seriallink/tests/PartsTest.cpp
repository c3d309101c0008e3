// The link's building blocks: the command record, byte buffer, events, queue, token table and
// thread base.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "include/ATComm.h"
#include "platform/core/Clock.h"
#include "platform/testing/Eventually.h"
#include "seriallink/Buffer.h"
#include "seriallink/CommMonitor.h"
#include "seriallink/GEvent.h"
#include "seriallink/LinkThread.h"
#include "seriallink/SafeQ.h"
#include "seriallink/tests/LinkTestSupport.h"

using namespace std::chrono_literals;
using lumora::FakeClock;
using lumora::ScopedClock;
using vserial::CCmdEvent;

TEST(Record, ClearFreesRepliesAndResetsTheItemsInUse) {
    tagAT_CMD cmd;
    cmd.uiCount = 2;
    // All items get values that differ from what Clear leaves, the ones past uiCount too, so the
    // last check can tell a loop up to uiCount from one over the whole array.
    for (auto& item : cmd.stItem) {
        item.iPriority = 0;
        item.iTimeout = 500;
    }
    // The record owns pRes and Clear frees it, so it has to be a heap array from new[]; the length
    // of 3 leaves out the closing zero.
    cmd.stItem[0].pRes = new char[4]{'a', 'b', 'c', 0};
    cmd.stItem[0].uiResLen = 3;
    cmd.Clear();  // ASan reports a leak if pRes was not freed
    EXPECT_EQ(cmd.uiCount, 2u);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(cmd.stItem[i].pRes, nullptr);
        EXPECT_EQ(cmd.stItem[i].iPriority, 1);
        EXPECT_EQ(cmd.stItem[i].iTimeout, 0);
    }
    EXPECT_EQ(cmd.stItem[2].iTimeout, 500);  // beyond uiCount: untouched
}

TEST(Buffer, AssignCopiesAndCheckSizeKeepsTheBytes) {
    vserial::CBuffer a;
    const unsigned char ok[] = {'O', 'K'};
    a.Append(ok, 2);
    a.SetAppendCount(1);
    vserial::CBuffer b;
    b.Assign(a);
    EXPECT_EQ(b.View(), "OK");
    EXPECT_EQ(b.AppendCount(), 1u);
    EXPECT_NE(b.Data(), a.Data());
    b = b;  // self-assignment keeps everything
    EXPECT_EQ(b.View(), "OK");
    // CheckSize raises the size from 2 to 4 and View then covers 4 bytes; the test relies on the
    // first 2 only, hence the substr below.
    b.CheckSize(4);
    EXPECT_EQ(b.Size(), 4u);
    EXPECT_EQ(std::string(b.View().substr(0, 2)), "OK");
    vserial::CBuffer empty;
    // Assigning an empty buffer also gives up the old bytes: Data is null afterwards.
    b.Assign(empty);
    EXPECT_EQ(b.Size(), 0u);
    EXPECT_EQ(b.Data(), nullptr);
}

// Raises are counted, not merged: two of them let two waits through, and the third wait, with a
// time-out of 0, fails.
TEST(Event, ARaiseBeforeTheWaitIsKept) {
    vserial::CGEvent e;
    e.Raise();
    e.Raise();
    EXPECT_TRUE(e.waitForSignal(0));
    EXPECT_TRUE(e.waitForSignal(0));
    EXPECT_FALSE(e.waitForSignal(0));

    CCmdEvent c;
    c.Raise();
    EXPECT_TRUE(c.Wait());
    EXPECT_FALSE(c.IsTimeout());
}

// The time-out is milliseconds (default 2000, i.e. 2 s); the wait runs on the clock seam and
// ends at the deadline the link gives it when that comes first. (The link's own tests check
// the whole time-out from the hand-over.)
TEST(Event, WaitEndsAtItsDeadlineOnTheClock) {
    EXPECT_EQ(CCmdEvent().GetTimeOut(), 2000);
    FakeClock fake;
    ScopedClock use(fake);
    CCmdEvent c;
    c.SetTimeOut(20000);
    // The deadline, 500 ms ahead, comes long before the 20000 ms time-out. It is a point in time,
    // so it does not matter whether the thread reaches Wait before or after the clock moves.
    c.SetDeadline(fake.now() + 500ms);
    std::atomic<int> result{-1};
    std::thread t([&] { result = c.Wait() ? 1 : 0; });
    fake.advance(499ms);
    for (int i = 0; i < 200 && result == -1; ++i)
        std::this_thread::yield();
    EXPECT_EQ(result, -1);
    fake.advance(1ms);
    t.join();
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(c.IsTimeout());

    CCmdEvent aborted;
    // Wait returns true for an abort as it does for a raise, so a caller has to ask Aborted to
    // tell the two apart.
    aborted.Abort(vserial::AbortReason::PortClosed);
    EXPECT_TRUE(aborted.Wait());
    EXPECT_EQ(aborted.Aborted(), vserial::AbortReason::PortClosed);
}

TEST(Event, TokenTable) {
    CCmdEvent c;
    c.PushEvent("OK", CCmdEvent::kSuccess);
    c.PushEvent("ERROR", CCmdEvent::kFailure);
    c.PushEvent("*", CCmdEvent::kIntermediate);
    EXPECT_TRUE(c.IsAction("CMTI"));  // through the wildcard
    // An unlisted name is an action through the wildcard, yet it is no token of its own and raises
    // nothing.
    EXPECT_FALSE(c.IsRaiseAction("CMTI"));
    EXPECT_FALSE(c.IsToken("CMTI"));
    EXPECT_TRUE(c.IsAction("  OK  "));
    EXPECT_TRUE(c.IsRaiseAction(" OK "));
    EXPECT_FALSE(c.IsRaiseActionFailure("OK"));
    EXPECT_TRUE(c.IsRaiseActionFailure("ERROR"));
    c.PushEvent("OK", CCmdEvent::kIntermediate);  // a later code replaces the earlier
    EXPECT_FALSE(c.IsRaiseAction("OK"));
}

// In the row with a token in two texts, "A|OK" is taken first and gives A and OK code 3; then
// "B|OK" gives B and OK code 1, so OK ends at 1.
TEST(Event, TokensFromTheItem) {
    using linktest::Item;
    const struct {
        const char* what;
        Item item;
        std::vector<std::pair<std::string, int>> codes;  // name -> expected code (0: none)
    } rows[] = {
        {"defaults", {"X", "AT"}, {{"OK", 1}, {"ERROR", 2}, {"DefaultEvent", 0}}},
        {"bars and spaces",
         {"X", "AT", "OK | CPIN", "ERROR|CME-ERROR"},
         {{"CPIN", 1}, {"OK", 1}, {"CME-ERROR", 2}, {"+CPIN", 0}}},
        {"failure beats success for the same text", {"X", "AT", "OK", "OK"}, {{"OK", 2}}},
        {"success beats intermediate", {"X", "AT", "OK", "", "OK"}, {{"OK", 1}}},
        {"a token in two texts keeps the later text's code",
         {"X", "AT", "B|OK", "", "A|OK"},  // "B|OK" sorts after "A|OK"
         {{"OK", 1}, {"A", 3}, {"B", 1}}},
        {"a leading bar gives the empty token", {"X", "AT", "|OK"}, {{"", 1}, {"OK", 1}}},
    };
    for (const auto& r : rows) {
        const tagAT_CMD cmd = linktest::makeCmd({r.item});
        CCmdEvent e;
        vserial::UpdateCmdEvent(cmd.stItem[0], e);
        for (const auto& [name, code] : r.codes) {
            // IsToken comes first because a name outside the table must give 0; 3 is a listed name
            // that neither succeeds nor fails, the intermediate code.
            const int got = !e.IsToken(name)               ? 0
                            : e.IsRaiseActionFailure(name) ? 2
                            : e.IsRaiseAction(name)        ? 1
                                                           : 3;
            EXPECT_EQ(got, code) << r.what << ": " << name;
        }
    }
}

TEST(Event, EndCharacter) {
    EXPECT_EQ(vserial::EndCharOf(""), 0);
    // The text is a backslash and the letter r, two characters, which stand for carriage return;
    // the digits in the next check are read as a decimal code.
    EXPECT_EQ(vserial::EndCharOf("\\r"), 13);
    EXPECT_EQ(vserial::EndCharOf("26"), 26);
    EXPECT_EQ(vserial::EndCharOf("x"), 0);
}

TEST(SafeQ, FrontElementsKeepTheirOrderAheadOfTheBack) {
    vserial::CSafeQ<int> q;
    q.Push(1);
    q.Push(2);
    q.PushFront(3);
    EXPECT_EQ(q.Pop(), 3);
    EXPECT_EQ(q.Pop(), 1);
    EXPECT_EQ(q.Pop(), 2);
    EXPECT_FALSE(q.TryPop());

    // Equal priority is first in, first out.
    for (int i : {10, 11, 12})
        q.PushFront(i);
    q.Push(20);
    // 13 goes behind 12, the last of the front elements, but still ahead of 20, which was pushed
    // to the back earlier.
    q.PushFront(13);
    for (int expected : {10, 11, 12, 13, 20})
        EXPECT_EQ(q.Pop(), expected);

    q.Clear();  // empty: nothing happens
    q.Push(1);
    q.Clear();
    EXPECT_TRUE(q.IsEmpty());
}

namespace {
class Looper final : public vserial::CThread {
  public:
    Looper() : CThread("test looper") {}
    // The thread has to end here, while wake and the atomics still exist, because Go uses them.
    // PreStop comes before the raise; the other way round the thread could wake, still find
    // Running true and sleep for up to another 1000 ms.
    ~Looper() override {
        PreStop();
        wake.Raise();
        WaitForComplete(-1);
    }
    void Go() override {
        while (Running()) {
            wake.waitForSignal(1000);
            ++loops;
            if (stopSelf) {
                PreStop();
                selfWait = WaitForComplete(-1) ? 1 : 0;
            }
        }
    }
    vserial::CGEvent wake;
    std::atomic<int> loops{0};
    std::atomic<bool> stopSelf{false};
    std::atomic<int> selfWait{-1};
};
}  // namespace

TEST(Thread, StartsStopsAndStartsAgain) {
    Looper t;
    EXPECT_TRUE(t.Start());
    EXPECT_TRUE(t.Start());  // already there
    EXPECT_TRUE(t.IsRunning());
    t.PreStop();
    t.wake.Raise();
    EXPECT_TRUE(t.WaitForComplete(-1));
    EXPECT_FALSE(t.IsRunning());

    // A thread that stops itself cannot wait for itself; it is joined by the next Start.
    t.stopSelf = true;
    ASSERT_TRUE(t.Start());
    t.wake.Raise();
    ASSERT_TRUE(lumora::test::eventually([&] { return !t.IsRunning(); }));
    // 0 means that WaitForComplete returned false on its own thread instead of blocking for ever.
    EXPECT_EQ(t.selfWait, 0);
    // Cleared before the start, or the new run would stop itself on its first pass.
    t.stopSelf = false;
    EXPECT_TRUE(t.Start());
    EXPECT_TRUE(t.IsRunning());
}
