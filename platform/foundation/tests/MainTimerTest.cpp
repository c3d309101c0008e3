// Main-thread hand-over bound to a context, and main-thread timers on the fake clock.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QObject>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/Clock.h"
#include "platform/foundation/MainThread.h"
#include "platform/foundation/MainTimer.h"
#include "platform/testing/Eventually.h"

using namespace std::chrono_literals;
using lumora::MainTimer;

namespace {

// One pass of everything queued for the main thread (the timer checks are queued there).
void pump() {
    // Several passes, so that events queued while handling earlier ones get their turn too.
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
}

class MainTimerTest : public ::testing::Test {
  protected:
    // Members are destroyed in reverse order: the context takes its timers with it while the fake
    // clock is still installed, and the scope ends before the clock it refers to.
    lumora::FakeClock clock;
    lumora::ScopedClock scoped{clock};
    std::unique_ptr<QObject> context = std::make_unique<QObject>();
    std::string fired;

    void advance(lumora::Clock::Duration d) {
        clock.advance(d);
        pump();
    }
};

}  // namespace

TEST(MainThreadContext, WorkForADestroyedContextIsDropped) {
    auto kept = std::make_unique<QObject>();
    auto gone = std::make_unique<QObject>();
    std::vector<int> order;
    std::thread worker([&] {
        lumora::runOnMain(kept.get(), [&] { order.push_back(1); });
        lumora::runOnMain(gone.get(), [&] { order.push_back(2); });
        lumora::runOnMain([&] { order.push_back(3); });
        lumora::runOnMain(nullptr, [&] { order.push_back(4); });
    });
    // After the join all four calls are queued, so destroying the context next tests calls already
    // waiting, not ones posted too late.
    worker.join();
    gone.reset();  // the window closed before its result arrived
    bool done = false;
    lumora::runOnMain([&] { done = true; });
    ASSERT_TRUE(lumora::test::eventually([&] {
        QCoreApplication::processEvents();
        return done;
    }));
    // Call 2 lost its context. Call 4 is dropped as well: a null context counts as a destroyed
    // one, unlike the overload without a context, which ran call 3.
    EXPECT_EQ(order, (std::vector<int>{1, 3}));
}

TEST_F(MainTimerTest, OneShotFiresOnceWhenTheClockHasPassedIt) {
    MainTimer::schedule(context.get(), 2s, false, MainTimer::Mode::Default,
                        [&](MainTimer&) { fired += "x"; });
    advance(1999ms);
    EXPECT_EQ(fired, "");
    advance(1ms);
    EXPECT_EQ(fired, "x");
    advance(10s);
    EXPECT_EQ(fired, "x");
}

TEST_F(MainTimerTest, RepeatingTimerFiresOnceForMissedIntervalsAndKeepsItsPhase) {
    auto* t = MainTimer::schedule(context.get(), 1s, true, MainTimer::Mode::Default,
                                  [&](MainTimer&) { fired += "x"; });
    const auto start = clock.now();
    advance(1s);
    EXPECT_EQ(fired, "x");
    advance(3500ms);  // three intervals missed: one call
    EXPECT_EQ(fired, "xx");
    // The clock stands at 4.5 s, with 2, 3 and 4 s missed. The next call is due at 5 s on the
    // original grid, not at 5.5 s, one interval after the late call.
    EXPECT_EQ(t->fireTime() - start, 5s);
    advance(500ms);
    EXPECT_EQ(fired, "xxx");
}

TEST_F(MainTimerTest, CallbackMayStopRestartOrDeleteItsTimerOrContext) {
    int ticks = 0;
    MainTimer::schedule(context.get(), 1s, true, MainTimer::Mode::Default, [&](MainTimer& t) {
        if (++ticks == 2)
            t.stop();
    });
    // The callback deletes the context that owns its timer, so the timer goes away while its own
    // callback is still running.
    auto* other = new QObject;
    MainTimer::schedule(other, 1s, true, MainTimer::Mode::Default,
                        [&](MainTimer&) { delete other; });
    auto* restarted =
        MainTimer::schedule(context.get(), 1s, false, MainTimer::Mode::Default, [&](MainTimer& t) {
            fired += "r";
            // Restarting from inside the callback replaces both interval and callback: "r" comes
            // at 1 s and "R" at 3 s, after which the one-shot timer is inactive.
            t.start(2s, false, [&](MainTimer&) { fired += "R"; });
        });
    for (int i = 0; i < 5; ++i)
        advance(1s);
    EXPECT_EQ(ticks, 2);
    EXPECT_EQ(fired, "rR");
    EXPECT_FALSE(restarted->isActive());
}

TEST_F(MainTimerTest, TimerDiesWithItsContext) {
    MainTimer::schedule(context.get(), 1s, true, MainTimer::Mode::Common,
                        [&](MainTimer&) { fired += "x"; });
    // Destroyed before the first interval has passed, so the five seconds that follow must find no
    // timer to call.
    context.reset();
    advance(5s);
    EXPECT_EQ(fired, "");
}

// A Default timer waits while a modal loop runs and fires once it has ended; a Common timer
// fires inside it.
TEST_F(MainTimerTest, DefaultTimersWaitForModalLoopsCommonOnesDoNot) {
    MainTimer::schedule(context.get(), 1s, true, MainTimer::Mode::Default,
                        [&](MainTimer&) { fired += "d"; });
    MainTimer::schedule(context.get(), 1s, true, MainTimer::Mode::Common,
                        [&](MainTimer&) { fired += "c"; });
    {
        lumora::MainModalScope modal;
        EXPECT_EQ(lumora::mainModalDepth(), 1);
        advance(1s);
        advance(1s);
        EXPECT_EQ(fired, "cc");
        {
            lumora::MainModalScope nested;
            advance(1s);
        }
        // Leaving the nested scope only lowers the depth to 1, which still holds the Default timer
        // back.
        EXPECT_EQ(fired, "ccc");  // still inside the outer loop
    }
    EXPECT_EQ(lumora::mainModalDepth(), 0);
    // The clock does not move here; the pass alone delivers the overdue call.
    pump();
    EXPECT_EQ(fired, "cccd");  // the missed intervals fire once
    advance(1s);
    // At 4 s both timers are due again, and the Default one, scheduled first, fires first. Its
    // late call at 3 s did not shift its phase.
    EXPECT_EQ(fired, "cccddc");
}

// No fake clock is installed here, so real time has to make the timer due and the event loop has
// to deliver it without any clock being advanced by hand.
TEST(MainTimerRealClock, FiresFromTheEventLoop) {
    QObject context;
    lumora::test::Signal fired;
    MainTimer::schedule(&context, 1ms, false, MainTimer::Mode::Default,
                        [&](MainTimer&) { fired.set(); });
    EXPECT_TRUE(lumora::test::eventually([&] {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
        return fired.isSet();
    }));
}
