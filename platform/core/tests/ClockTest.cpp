#include <gtest/gtest.h>

#include <thread>

#include "platform/core/BoostClockWait.h"
#include "platform/core/Clock.h"
#include "platform/core/Thread.h"
#include "platform/testing/Eventually.h"

using namespace std::chrono_literals;
using lumora::Clock;
using lumora::FakeClock;
using lumora::ScopedClock;

TEST(Clock, RealByDefaultAndScopedInstall) {
    EXPECT_FALSE(Clock::current().isManual());
    FakeClock fake;
    {
        ScopedClock use(fake);
        EXPECT_EQ(&Clock::current(), &fake);
        const auto t0 = Clock::current().now();
        const auto w0 = Clock::current().wallNow();
        fake.advance(16s);
        EXPECT_EQ(Clock::current().now() - t0, 16s);
        EXPECT_EQ(Clock::current().wallNow() - w0, 16s);
    }
    EXPECT_EQ(&Clock::current(), &Clock::real());
}

// A wait of 16 s on the fake clock ends only when the clock passes the deadline, and a notify
// with the predicate true ends it early.
template <class Mutex, class Cond, class Lock>
void checkTimedWait() {
    FakeClock fake;
    ScopedClock use(fake);
    Mutex m;
    Cond cond(m);
    bool flag = false;
    std::atomic<int> result{-1};
    lumora::test::Signal waiting;
    // The deadline is fixed before the clock moves, wherever the waiter happens to be.
    const auto deadline = fake.now() + 16s;
    std::thread t([&] {
        Lock lk(m);
        waiting.set();
        result = cond.waitUntil(lk, deadline, [&] { return flag; }) ? 1 : 0;
    });
    ASSERT_TRUE(waiting.wait());
    fake.advance(15s);
    // The waiter re-checks and goes back to sleep; give it every chance to end wrongly.
    for (int i = 0; i < 50 && result == -1; ++i) std::this_thread::yield();
    EXPECT_EQ(result, -1);
    fake.advance(1s);
    t.join();
    EXPECT_EQ(result, 0);

    result = -1;
    lumora::test::Signal waiting2;
    std::thread t2([&] {
        Lock lk(m);
        waiting2.set();
        result = cond.waitFor(lk, 16s, [&] { return flag; }) ? 1 : 0;
    });
    ASSERT_TRUE(waiting2.wait());
    {
        std::lock_guard<Mutex> g(m);
        flag = true;
    }
    cond.notify_all();
    t2.join();
    EXPECT_EQ(result, 1);
}

TEST(Clock, FakeClockDrivesStdConditions) {
    checkTimedWait<std::mutex, lumora::ClockCondition, std::unique_lock<std::mutex>>();
}

TEST(Clock, FakeClockDrivesBoostConditions) {
    checkTimedWait<boost::mutex, lumora::BoostClockCondition, boost::unique_lock<boost::mutex>>();
}

TEST(Clock, RealClockTimedWaitEnds) {
    std::mutex m;
    lumora::ClockCondition cond(m);
    std::unique_lock lk(m);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(cond.waitFor(lk, 20ms, [] { return false; }));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 20ms);
}

TEST(Clock, ManyWaitersAllWakeOnAdvance) {
    FakeClock fake;
    ScopedClock use(fake);
    std::mutex m;
    lumora::ClockCondition cond(m);
    lumora::test::Counter started, ended;
    std::vector<std::thread> threads;
    const auto base = fake.now();
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&, i] {
            std::unique_lock lk(m);
            started.add();
            cond.waitUntil(lk, base + std::chrono::seconds(i + 1), [] { return false; });
            ended.add();
        });
    }
    ASSERT_TRUE(started.waitFor(8));
    fake.advance(4s);
    ASSERT_TRUE(ended.waitFor(4));
    fake.advance(4s);
    ASSERT_TRUE(ended.waitFor(8));
    for (auto& t : threads) t.join();
}

TEST(Thread, NamesAreCutToFifteenBytes) {
    std::thread t([] {
        lumora::setCurrentThreadName("http access queue process thread");
        char name[32] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        EXPECT_STREQ(name, "http access que");
    });
    t.join();
}
