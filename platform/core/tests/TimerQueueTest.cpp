/*
 * Drives TimerQueue by advancing a FakeClock, then learns through a Counter or Signal that a
 * callback has run on the queue's own thread. That a callback did not run is shown by a wait that
 * is expected to give up after 50 ms. The later tests cover cancelling and destroying around
 * pending or running callbacks, including a waiting thread that must keep serving its own event
 * loop meanwhile.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/core/ThreadWait.h"
#include "platform/core/TimerQueue.h"
#include "platform/testing/Eventually.h"

using namespace std::chrono_literals;
using lumora::FakeClock;
using lumora::ScopedClock;
using lumora::TimerQueue;
using lumora::test::Counter;
using lumora::test::Signal;

class TimerQueueTest : public ::testing::Test {
  protected:
    FakeClock fake;
    // Declared after the clock it refers to, so it is destroyed first. Queues are locals of the
    // test bodies and are gone before either.
    ScopedClock use{fake};
};

TEST_F(TimerQueueTest, RunsInDeadlineOrderOnlyWhenDue) {
    TimerQueue q;
    std::mutex m;
    std::vector<int> order;
    Counter ran;
    // The tag is captured by value because the parameter is gone once note returns.
    auto note = [&](int v) {
        return [&, v] {
            {
                std::lock_guard g(m);
                order.push_back(v);
            }
            // Counted only after the push, so a waiter that sees the count also finds the tag in
            // the list.
            ran.add();
        };
    };
    q.schedule(20s, note(20));
    q.schedule(5s, note(5));
    q.schedule(5s, note(6));  // equal deadlines keep their scheduling order
    // Stops at 4 s, short of the first deadline; the next steps reach 5 s, where two timers are
    // due, and 20 s.
    fake.advance(4s);
    EXPECT_FALSE(ran.waitFor(1, 50ms));
    fake.advance(1s);
    ASSERT_TRUE(ran.waitFor(2));
    fake.advance(15s);
    ASSERT_TRUE(ran.waitFor(3));
    std::lock_guard g(m);
    EXPECT_EQ(order, (std::vector<int>{5, 6, 20}));
}

TEST_F(TimerQueueTest, RepeatingUntilCancelled) {
    TimerQueue q;
    Counter ran;
    const auto id = q.scheduleRepeating(20s, 300s, [&] { ran.add(); });
    fake.advance(20s);
    ASSERT_TRUE(ran.waitFor(1));
    // The first run was at 20 s, so the second is due at 320 s: this stops at 319 s, and one more
    // second makes it fire.
    fake.advance(299s);
    EXPECT_FALSE(ran.waitFor(2, 50ms));
    fake.advance(1s);
    ASSERT_TRUE(ran.waitFor(2));
    EXPECT_TRUE(q.cancel(id));
    // Passes 620 s and 920 s, where further runs would have been due.
    fake.advance(600s);
    EXPECT_FALSE(ran.waitFor(3, 50ms));
    EXPECT_EQ(q.pending(), 0u);
}

TEST_F(TimerQueueTest, CancelWaitsForARunningCallback) {
    TimerQueue q;
    Signal inside, release, cancelled;
    std::atomic<bool> finished{false};
    const auto id = q.scheduleRepeating(1s, 1s, [&] {
        inside.set();
        release.wait();
        finished = true;
    });
    fake.advance(1s);
    ASSERT_TRUE(inside.wait());
    // Cancelling needs a thread of its own: it blocks until the callback returns, and the callback
    // waits for the release that the test thread gives below.
    std::thread canceller([&] {
        q.cancel(id);
        EXPECT_TRUE(finished);  // cancel returned only after the callback did
        cancelled.set();
    });
    EXPECT_FALSE(cancelled.wait(50ms));
    release.set();
    canceller.join();
    fake.advance(10s);
    EXPECT_EQ(q.pending(), 0u);
}

TEST_F(TimerQueueTest, CancelFromInsideItsOwnCallback) {
    TimerQueue q;
    Counter ran;
    TimerQueue::Id id = 0;
    std::mutex m;
    {
        // The callback takes the same mutex before reading the id, so it cannot see the value from
        // before the assignment.
        std::lock_guard g(m);
        id = q.scheduleRepeating(1s, 1s, [&] {
            TimerQueue::Id self;
            {
                std::lock_guard g2(m);
                self = id;
            }
            // Called on the queue's thread, so waiting for the running callback here would
            // deadlock. Counting afterwards means the test goes on only once the timer is
            // cancelled.
            EXPECT_TRUE(q.cancel(self));
            ran.add();
        });
    }
    fake.advance(1s);
    ASSERT_TRUE(ran.waitFor(1));
    fake.advance(5s);
    EXPECT_FALSE(ran.waitFor(2, 50ms));
}

TEST_F(TimerQueueTest, DestroyWithPendingTimers) {
    Counter ran;
    {
        // The clock never moves, so the timer is still an hour away when the scope destroys the
        // queue.
        TimerQueue q;
        q.schedule(1h, [&] { ran.add(); });
    }
    EXPECT_EQ(ran.value(), 0);
}

namespace {

// A thread with an event loop of its own, as the Qt layer gives the main thread: tasks posted
// to it run only while it waits through the loop.
class LoopThread final : public lumora::LoopWaiter {
  public:
    LoopThread() { lumora::installLoopWaiter(this); }
    ~LoopThread() override { lumora::installLoopWaiter(nullptr); }
    void post(std::function<void()> task) {
        {
            std::lock_guard g(m_);
            tasks_.push_back(std::move(task));
        }
        cv_.notify_all();
    }
    bool waitsOnThisThread() override { return std::this_thread::get_id() == owner_; }
    // Runs queued tasks before testing the condition, and sleeps only when neither gives a reason
    // to go on. Tasks and the condition are called with the mutex released, so they may post or
    // wake without deadlocking.
    void waitUntil(const std::function<bool()>& done) override {
        ++waits_;
        std::unique_lock lk(m_);
        for (;;) {
            while (!tasks_.empty()) {
                auto task = std::move(tasks_.front());
                tasks_.pop_front();
                lk.unlock();
                task();
                lk.lock();
            }
            lk.unlock();
            if (done())
                return;
            lk.lock();
            // A wake that arrives between the test of the condition and this wait is kept in the
            // flag, so it is not lost.
            cv_.wait(lk, [&] { return !tasks_.empty() || woken_; });
            woken_ = false;
        }
    }
    void wake() override {
        {
            std::lock_guard g(m_);
            woken_ = true;
        }
        cv_.notify_all();
    }
    int waits() const { return waits_; }

  private:
    const std::thread::id owner_ = std::this_thread::get_id();
    std::mutex m_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> tasks_;
    bool woken_ = false;
    std::atomic<int> waits_{0};
};

}  // namespace

// On a thread with an event loop, cancel() and the destructor wait through that loop, so a
// running callback that needs the thread finishes; elsewhere they are plain waits.
TEST_F(TimerQueueTest, WaitsRunTheWaitingThreadsLoop) {
    LoopThread loop;
    for (const bool destroy : {false, true}) {
        SCOPED_TRACE(destroy ? "destructor" : "cancel");
        auto q = std::make_unique<TimerQueue>();
        Signal started;
        bool handedOver = false;
        // A zero delay is due without advancing the clock. The callback then depends on a task
        // that only this test's thread can run, through its loop.
        const auto id = q->schedule(0s, [&] {
            started.set();
            Signal ran;
            loop.post([&] { ran.set(); });
            handedOver = ran.wait();  // false: the loop never ran it
        });
        // Makes sure the callback is already running, so that cancelling or destroying has to wait
        // for it.
        ASSERT_TRUE(started.wait());
        if (destroy)
            q.reset();
        else
            EXPECT_TRUE(q->cancel(id));
        EXPECT_TRUE(handedOver);
    }
    // One loop wait for the cancel and one for the destructor.
    EXPECT_EQ(loop.waits(), 2);

    // A latch set before or during a wait on the loop thread, and waited for elsewhere.
    lumora::Latch early;
    early.set();
    early.wait();
    lumora::Latch late;
    std::thread setter([&] { late.set(); });
    late.wait();
    setter.join();
    lumora::Latch offLoop;
    std::thread waiter([&] { offLoop.wait(); });
    offLoop.set();
    waiter.join();
}

TEST_F(TimerQueueTest, ShutdownEndsTheThreadAndLaterTimersNeverRun) {
    TimerQueue q("shut queue");
    Counter ran;
    q.schedule(1s, [&] { ran.add(); });
    q.shutdown();
    q.schedule(1s, [&] { ran.add(); });
    // Goes past the deadlines of both timers, the one pending at shutdown and the one added after
    // it.
    fake.advance(5s);
    EXPECT_FALSE(ran.waitFor(1, 50ms));
    q.shutdown();  // again, and the destructor after it, return at once
}
