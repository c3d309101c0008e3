#include "platform/core/RunLoop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/testing/Eventually.h"

using namespace std::chrono_literals;
using lumora::Clock;
using lumora::FakeClock;
using lumora::RunLoop;
using lumora::ScopedClock;
using lumora::test::Signal;
using Result = RunLoop::Result;

namespace {

class RunLoopTest : public ::testing::Test {
  protected:
    FakeClock fake;
    ScopedClock use{fake};
    std::shared_ptr<RunLoop> loop = RunLoop::create("test");

    // Advances the fake clock in steps of `step` until `done` (the loop's thread runs the loop
    // meanwhile); the steps make every timer fire at its own tick, never early.
    std::jthread ticker(Clock::Duration step, std::atomic<bool>& done) {
        return std::jthread([this, step, &done] {
            while (!done) {
                fake.advance(step);
                std::this_thread::yield();
            }
        });
    }
};

TEST_F(RunLoopTest, TasksRunInOrderAndAStopLeavesTheRestForTheNextRun) {
    std::vector<int> order;
    loop->post([&] { order.push_back(1); });
    loop->post([&] {
        order.push_back(2);
        loop->stop();
    });
    loop->post([&] { order.push_back(3); });
    EXPECT_EQ(loop->run(), Result::Stopped);
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    EXPECT_EQ(loop->runFor(0s), Result::TimedOut);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST_F(RunLoopTest, PostsFromOtherThreadsWakeAWaitingRun) {
    constexpr int kThreads = 4, kEach = 200;
    std::atomic<int> ran{0};
    std::vector<std::jthread> posters;
    for (int t = 0; t < kThreads; ++t) {
        posters.emplace_back([&] {
            for (int i = 0; i < kEach; ++i) {
                EXPECT_TRUE(loop->post([&] {
                    if (++ran == kThreads * kEach)
                        loop->stop();
                }));
            }
        });
    }
    EXPECT_EQ(loop->run(), Result::Stopped);
    EXPECT_EQ(ran, kThreads * kEach);
}

TEST_F(RunLoopTest, TimersFireInDeadlineOrderNeverBeforeTheirTime) {
    const auto start = fake.now();
    struct Fired {
        int tag;
        Clock::Duration at;
    };
    std::vector<Fired> fired;
    const auto note = [&](int tag) {
        return [&, tag] { fired.push_back({tag, fake.now() - start}); };
    };
    loop->addTimer(5s, note(5));
    loop->addTimer(2s, note(2));
    loop->addTimer(2s, note(20));  // equal deadlines keep the order they were added in
    int repeats = 0;
    RunLoop::TimerId every = 0;
    every = loop->addTimer(
        1s,
        [&] {
            if (++repeats == 3) {
                EXPECT_TRUE(loop->cancelTimer(every));  // a repeating timer cancels itself
            }
        },
        3s);
    const auto cancelled = loop->addTimer(4s, note(4));
    EXPECT_TRUE(loop->cancelTimer(cancelled));
    EXPECT_FALSE(loop->cancelTimer(cancelled));

    std::atomic<bool> done{false};
    auto t = ticker(250ms, done);
    EXPECT_EQ(loop->runFor(12s), Result::TimedOut);
    done = true;
    EXPECT_GE(fake.now() - start, 12s);

    ASSERT_EQ(fired.size(), 3u);
    EXPECT_EQ(fired[0].tag, 2);
    EXPECT_EQ(fired[1].tag, 20);
    EXPECT_EQ(fired[2].tag, 5);
    EXPECT_GE(fired[0].at, 2s);
    EXPECT_GE(fired[2].at, 5s);
    EXPECT_EQ(repeats, 3);  // at 1, 4 and 7 s, then cancelled
}

TEST_F(RunLoopTest, AStopEndsOnlyTheInnermostRun) {
    std::vector<std::string> steps;
    auto other = RunLoop::create("other");
    loop->post([&] {
        steps.push_back("outer task");
        EXPECT_EQ(RunLoop::current(), loop);
        // A timer that comes due while the nested run waits still fires in it.
        loop->addTimer(1s, [&] {
            steps.push_back("timer in nested run");
            loop->stop();
        });
        std::atomic<bool> done{false};
        auto t = ticker(100ms, done);
        EXPECT_EQ(loop->run(), Result::Stopped);
        done = true;
        steps.push_back("nested run returned");
        // Another loop run inside a task of this one is the current one while it runs.
        other->post([&] {
            EXPECT_EQ(RunLoop::current(), other);
            other->stop();
        });
        EXPECT_EQ(other->run(), Result::Stopped);
        EXPECT_EQ(RunLoop::current(), loop);
        loop->post([&] {
            steps.push_back("outer goes on");
            loop->stop();
        });
    });
    EXPECT_EQ(loop->run(), Result::Stopped);
    EXPECT_EQ(RunLoop::current(), nullptr);
    EXPECT_EQ(steps, (std::vector<std::string>{"outer task", "timer in nested run",
                                               "nested run returned", "outer goes on"}));
}

TEST_F(RunLoopTest, AStopBeforeTheRunIsKeptForIt) {
    // The race of a hang-up that stops the loop just before the worker starts running it.
    std::jthread early([&] { loop->stop(); });
    early.join();
    EXPECT_EQ(loop->run(), Result::Stopped);
    bool ran = false;
    loop->post([&] {
        ran = true;
        loop->stop();
    });
    EXPECT_EQ(loop->run(), Result::Stopped);  // the kept stop was used up once
    EXPECT_TRUE(ran);
}

TEST_F(RunLoopTest, AnEndedLoopRefusesWorkAndReleasesWhatItHeld) {
    auto held = std::make_shared<int>(7);
    Signal running;
    loop->post([&] { running.set(); });
    loop->addTimer(1h, [held] {});
    std::jthread ender([&] {
        ASSERT_TRUE(running.wait());
        loop->post([held] {});  // queued, never run
        loop->end();
    });
    EXPECT_EQ(loop->run(), Result::Ended);
    ender.join();
    EXPECT_EQ(held.use_count(), 1);
    EXPECT_TRUE(loop->isEnded());
    EXPECT_FALSE(loop->post([held] {}));
    EXPECT_EQ(loop->addTimer(1s, [held] {}), 0u);
    EXPECT_EQ(held.use_count(), 1);
    EXPECT_EQ(loop->run(), Result::Ended);
    EXPECT_EQ(loop->runFor(1s), Result::Ended);
}

TEST_F(RunLoopTest, WorkDroppedByEndMayPostWhileItIsDestroyed) {
    // A task that owns an object whose destructor posts back (a connection releasing itself
    // on the worker): dropping it must neither deadlock nor queue anything.
    struct PostsWhenDestroyed {
        std::shared_ptr<RunLoop> loop;
        bool* refused;
        ~PostsWhenDestroyed() {
            *refused = !loop->post([] {});
        }
    };
    bool refused = false;
    auto payload = std::make_shared<PostsWhenDestroyed>(PostsWhenDestroyed{loop, &refused});
    loop->post([payload] {});
    payload.reset();
    loop->end();
    EXPECT_TRUE(refused);
}

TEST_F(RunLoopTest, AWorkerThatEndedItsLoopGetsNoHangUp) {
    std::shared_ptr<RunLoop> workerLoop;
    Signal ready;
    std::jthread worker([&] {
        auto mine = RunLoop::create("worker");
        workerLoop = mine;
        ready.set();
        mine->run();  // until the hang-up stops it
        mine->end();
    });
    ASSERT_TRUE(ready.wait());
    std::atomic<int> hangUps{0};
    EXPECT_TRUE(workerLoop->post([&] {
        ++hangUps;
        RunLoop::current()->stop();
    }));
    worker.join();
    EXPECT_FALSE(workerLoop->post([&] { ++hangUps; }));
    EXPECT_EQ(hangUps, 1);
}

TEST_F(RunLoopTest, OnlyOneThreadRunsTheLoopAtATime) {
    Signal inside, checked;
    loop->post([&] {
        inside.set();
        checked.wait();
        loop->stop();
    });
    std::jthread second([&] {
        ASSERT_TRUE(inside.wait());
        EXPECT_TRUE(loop->isRunning());
        EXPECT_THROW(loop->run(), std::logic_error);
        checked.set();
    });
    EXPECT_EQ(loop->run(), Result::Stopped);
    second.join();
    EXPECT_FALSE(loop->isRunning());
}

}  // namespace
