#include <gtest/gtest.h>

#include <vector>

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
    ScopedClock use{fake};
};

TEST_F(TimerQueueTest, RunsInDeadlineOrderOnlyWhenDue) {
    TimerQueue q;
    std::mutex m;
    std::vector<int> order;
    Counter ran;
    auto note = [&](int v) {
        return [&, v] {
            {
                std::lock_guard g(m);
                order.push_back(v);
            }
            ran.add();
        };
    };
    q.schedule(20s, note(20));
    q.schedule(5s, note(5));
    q.schedule(5s, note(6));  // equal deadlines keep their scheduling order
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
    fake.advance(299s);
    EXPECT_FALSE(ran.waitFor(2, 50ms));
    fake.advance(1s);
    ASSERT_TRUE(ran.waitFor(2));
    EXPECT_TRUE(q.cancel(id));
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
        std::lock_guard g(m);
        id = q.scheduleRepeating(1s, 1s, [&] {
            TimerQueue::Id self;
            {
                std::lock_guard g2(m);
                self = id;
            }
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
        TimerQueue q;
        q.schedule(1h, [&] { ran.add(); });
    }
    EXPECT_EQ(ran.value(), 0);
}
