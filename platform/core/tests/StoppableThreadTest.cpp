#include "platform/core/StoppableThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/WorkFailure.h"
#include "platform/testing/Eventually.h"

using namespace std::chrono_literals;
using lumora::StoppableThread;
using lumora::test::Counter;
using lumora::test::Signal;

namespace {

// Counts bodies running at once and in all; each body sleeps until it is asked to stop.
struct Bodies {
    std::atomic<int> running{0};
    std::atomic<int> maxRunning{0};
    Counter started;
    Counter ended;

    StoppableThread::Body sleeper() {
        return [this](StoppableThread::Run& run) {
            const int now = ++running;
            int seen = maxRunning.load();
            while (now > seen && !maxRunning.compare_exchange_weak(seen, now)) {
            }
            started.add();
            while (run.sleepFor(1h)) {
            }
            --running;
        };
    }
    std::function<void()> onEnded() {
        return [this] { ended.add(); };
    }
};

}  // namespace

// stop() and start() never wait for the body; a start while a stop is pending runs once,
// after the old body has ended, with its own stop mark (the old body's mark is not cleared by
// the restart, so the old body does end).
TEST(StoppableThread, RestartDuringPendingStopNeverBlocksAndRunsOnce) {
    lumora::FakeClock fake;
    lumora::ScopedClock use(fake);
    Bodies b;
    Signal release;
    StoppableThread t;
    // The first body ignores its stop mark until released: a slow end (a card call in flight).
    ASSERT_TRUE(t.start(
        "first",
        [&](StoppableThread::Run& run) {
            b.started.add();
            EXPECT_TRUE(release.wait());
            EXPECT_TRUE(run.stopRequested());
        },
        b.onEnded()));
    ASSERT_TRUE(b.started.waitFor(1));
    t.stop();
    ASSERT_TRUE(t.start("second", b.sleeper(), b.onEnded()));
    t.stop();
    ASSERT_TRUE(t.start("third", b.sleeper(), b.onEnded()));
    EXPECT_TRUE(t.isRunning());
    EXPECT_EQ(b.started.value(), 1);  // the newer runs wait for the first to end
    release.set();
    ASSERT_TRUE(b.started.waitFor(2));
    ASSERT_TRUE(b.ended.waitFor(2));  // the first, and the second skipped
    EXPECT_EQ(b.started.value(), 2);  // "second" never ran its body
    EXPECT_TRUE(t.isRunning());
    t.stop();
    t.join();
    EXPECT_EQ(b.ended.value(), 3);
    EXPECT_FALSE(t.isRunning());
    EXPECT_LE(b.maxRunning.load(), 1);
}

// Many threads starting and stopping one object at once: no std::terminate, one body at a
// time, every run ended exactly once, and join() returns only after the last has ended.
TEST(StoppableThread, ConcurrentStartsAndStopsFromManyThreads) {
    Bodies b;
    std::atomic<int> starts{0};
    {
        StoppableThread t;
        std::vector<std::thread> callers;
        for (int i = 0; i < 4; ++i)
            callers.emplace_back([&] {
                for (int k = 0; k < 50; ++k) {
                    if (t.start("w", b.sleeper(), b.onEnded()))
                        ++starts;
                    if (k % 3 == 0)
                        t.stop();
                }
            });
        for (auto& c : callers)
            c.join();
        t.stop();
        t.join();
        EXPECT_FALSE(t.isRunning());
        EXPECT_EQ(b.ended.value(), starts.load());
    }
    EXPECT_EQ(b.running.load(), 0);
    EXPECT_LE(b.maxRunning.load(), 1);
}

// A body may stop, restart or join its own thread; the fake clock drives sleepFor.
TEST(StoppableThread, BodyControlsItsOwnThreadAndSleepsOnTheClock) {
    lumora::FakeClock fake;
    lumora::ScopedClock use(fake);
    StoppableThread t;
    Counter ticks;
    Counter ended;
    Signal restarted;
    ASSERT_TRUE(t.start(
        "ticker",
        [&](StoppableThread::Run& run) {
            while (run.sleepFor(2s))
                ticks.add();
        },
        [&] { ended.add(); }));
    for (int i = 1; i <= 3; ++i) {
        ASSERT_TRUE(lumora::test::eventually([&] {
            fake.advance(2s);
            return ticks.value() >= i;
        }));
    }
    // From inside: a restart and a join return at once (the new run waits for this one).
    ASSERT_TRUE(t.start(
        "restart",
        [&](StoppableThread::Run& run) {
            EXPECT_TRUE(t.isCurrentThread());
            t.join();
            t.start(
                "again", [&](StoppableThread::Run&) { restarted.set(); }, [&] { ended.add(); });
            EXPECT_TRUE(run.stopRequested());
        },
        [&] { ended.add(); }));
    EXPECT_TRUE(restarted.wait());
    t.join();
    EXPECT_EQ(ended.value(), 3);
    EXPECT_FALSE(t.isCurrentThread());
}

// What a body or its end throws is logged with the run's name and ends that run as a return
// would: its end is still delivered, the runs queued behind it still run, and the process goes
// on (before, the throw reached std::terminate).
TEST(StoppableThread, AThrowThatLeavesABodyOrItsEndIsLoggedAndEndsOnlyThatRun) {
    struct Row {
        const char* what;
        std::function<void()> body;
        std::function<void()> end;
        std::string logged;  // expected in the one line
    };
    const Row rows[] = {
        {"a standard exception from the body",
         [] { throw std::runtime_error("card gone"); },
         {},
         "[work] dial worker failed: card gone"},
        {"anything else from the body",
         [] { throw 42; },
         {},
         "[work] dial worker failed: unknown exception"},
        {"the end throws", [] {}, [] { throw std::logic_error("window gone"); },
         "[work] dial worker (end) failed: window gone"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        std::vector<std::string> lines;
        std::mutex m;
        auto previous = lumora::setWorkFailureSink([&](const std::string& line) {
            std::lock_guard g(m);
            lines.push_back(line);
        });
        Signal ended, nextRan;
        {
            StoppableThread t;
            ASSERT_TRUE(t.start(
                "dial worker", [&](StoppableThread::Run&) { r.body(); },
                [&] {
                    ended.set();
                    if (r.end)
                        r.end();
                }));
            ASSERT_TRUE(t.startAfter("dial worker", [&](StoppableThread::Run&) { nextRan.set(); }));
            EXPECT_TRUE(ended.wait());
            EXPECT_TRUE(nextRan.wait());
            t.join();
            EXPECT_FALSE(t.isRunning());
        }
        lumora::setWorkFailureSink(std::move(previous));
        EXPECT_EQ(lines, std::vector<std::string>{r.logged});
    }
}
