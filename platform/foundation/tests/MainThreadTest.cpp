#include <gtest/gtest.h>

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "platform/core/Clock.h"
#include "platform/core/TimerQueue.h"
#include "platform/foundation/MainThread.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/testing/Eventually.h"

namespace {

// Runs the main loop until `pred` holds (a hang guard, not a timing).
bool runMainUntil(const std::function<bool()>& pred) {
    return lumora::test::eventually([&] {
        QCoreApplication::processEvents();
        return pred();
    });
}

}  // namespace

TEST(MainThread, RunOnMainIsFifoAcrossThreads) {
    EXPECT_TRUE(lumora::isMainThread());
    std::vector<int> order;
    lumora::runOnMain([&] { order.push_back(1); });
    std::thread t([&] {
        EXPECT_FALSE(lumora::isMainThread());
        lumora::runOnMain([&] { order.push_back(2); });
        lumora::runOnMain([&] { order.push_back(3); });
    });
    t.join();
    EXPECT_TRUE(order.empty());  // queued, even from the main thread
    bool done = false;
    lumora::runOnMain([&] { done = true; });
    ASSERT_TRUE(runMainUntil([&] { return done; }));
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(MainThread, BlockingHandOverIsDirectOnMain) {
    bool ran = false;
    lumora::runOnMainBlocking([&] { ran = true; });
    EXPECT_TRUE(ran);
}

// The main thread waits for a worker while the worker needs the main thread twice: no
// deadlock, and the work ran on the main thread.
TEST(MainThread, MainWaitingForAWorkerThatNeedsMain) {
    lumora::Completion workerDone;
    std::vector<bool> onMain;
    std::thread worker([&] {
        for (int i = 0; i < 2; ++i)
            lumora::runOnMainBlocking([&] { onMain.push_back(lumora::isMainThread()); });
        workerDone.set();
    });
    workerDone.wait();
    worker.join();
    EXPECT_EQ(onMain, (std::vector<bool>{true, true}));
}

TEST(MainThread, CompletionSetBeforeWaitAndOnOtherThreads) {
    lumora::Completion early;
    early.set();
    early.wait();  // returns at once
    lumora::Completion c;
    std::thread t([&] { c.wait(); });
    c.set();
    t.join();
    EXPECT_TRUE(c.isSet());
}

namespace {

// Runs `fn` inside the application's event loop, after quit() was asked for; returns when the
// loop has ended.
void whileQuitting(const std::function<void()>& fn) {
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [&] {
            QCoreApplication::quit();
            fn();
        },
        Qt::QueuedConnection);
    QCoreApplication::exec();
}

}  // namespace

// The main thread waits for a worker (removing an observer it delivers to, cancelling or ending
// a timer callback, a Completion, also while the client quits) and that worker needs the main
// thread: the wait runs the worker's hand-overs, and nothing else of the main loop. A call
// posted to the main thread before the wait runs after it: before, the wait was a nested event
// loop that ran it (and any click, timer or card event) in the middle of the waiting code.
TEST(MainThread, AWaitRunsOnlyTheHandOversOfTheWorkersItWaitsFor) {
    lumora::FakeClock fake;
    lumora::ScopedClock use(fake);
    // Each row starts work on another thread that calls `work` and returns an action that
    // waits, on the main thread, for that work to end.
    using Wait = std::function<void()>;
    using Start = std::function<Wait(std::function<void()> work)>;
    struct Row {
        const char* what;
        Start start;
    };
    std::thread poster;
    lumora::NotificationCenter center;
    std::unique_ptr<lumora::TimerQueue> queue;
    const Row rows[] = {
        {"an observer removed while a worker delivers to it",
         [&](std::function<void()> work) -> Wait {
             auto inside = std::make_shared<lumora::test::Signal>();
             const auto id = center.addObserver(nullptr, QStringLiteral("N"), {},
                                                [inside, work](const lumora::Notification&) {
                                                    inside->set();
                                                    work();
                                                });
             poster = std::thread([&] { center.post(QStringLiteral("N")); });
             EXPECT_TRUE(inside->wait());
             return [&center, id] { center.removeObserver(id); };
         }},
        {"a running timer callback cancelled",
         [&](std::function<void()> work) -> Wait {
             queue = std::make_unique<lumora::TimerQueue>();
             auto inside = std::make_shared<lumora::test::Signal>();
             const auto id = queue->schedule(std::chrono::seconds(0), [inside, work] {
                 inside->set();
                 work();
             });
             EXPECT_TRUE(inside->wait());
             return [&queue, id] { EXPECT_TRUE(queue->cancel(id)); };
         }},
        {"a timer queue destroyed while its callback runs",
         [&](std::function<void()> work) -> Wait {
             queue = std::make_unique<lumora::TimerQueue>();
             auto inside = std::make_shared<lumora::test::Signal>();
             queue->schedule(std::chrono::seconds(0), [inside, work] {
                 inside->set();
                 work();
             });
             EXPECT_TRUE(inside->wait());
             return [&queue] { queue.reset(); };
         }},
        {"a completion set by a worker",
         [&](std::function<void()> work) -> Wait {
             auto done = std::make_shared<lumora::Completion>();
             poster = std::thread([done, work] {
                 work();
                 done->set();
             });
             return [done] { done->wait(); };
         }},
    };
    for (const bool quitting : {false, true}) {
        for (const Row& r : rows) {
            SCOPED_TRACE(std::string(r.what) + (quitting ? ", quitting" : ""));
            auto body = [&] {
                bool waiting = false;
                std::vector<bool> handOversOnMain;
                bool postedRanInWait = false, postedRan = false;
                lumora::runOnMain([&] {
                    postedRanInWait = waiting;
                    postedRan = true;
                });
                lumora::test::Signal go;
                const Wait wait = r.start([&] {
                    EXPECT_TRUE(go.wait());
                    for (int i = 0; i < 2; ++i)
                        lumora::runOnMainBlocking(
                            [&] { handOversOnMain.push_back(lumora::isMainThread()); });
                });
                go.set();
                waiting = true;
                wait();
                waiting = false;
                if (poster.joinable())
                    poster.join();
                queue.reset();
                EXPECT_EQ(handOversOnMain, (std::vector<bool>{true, true}));
                EXPECT_FALSE(postedRanInWait);
                EXPECT_TRUE(runMainUntil([&] { return postedRan; }));
            };
            if (quitting)
                whileQuitting(body);
            else
                body();
        }
    }
}

// A timer callback that needs the main thread while the main thread cancels that timer, or
// destroys its queue: the main thread's wait runs the callback's work.
TEST(MainThread, TimerQueueWaitsOnMainRunTheCallbacksWork) {
    lumora::FakeClock fake;
    lumora::ScopedClock use(fake);
    for (const bool destroy : {false, true}) {
        SCOPED_TRACE(destroy ? "destructor" : "cancel");
        auto queue = std::make_unique<lumora::TimerQueue>();
        lumora::test::Signal started;
        bool handedOver = false;
        const auto id = queue->schedule(std::chrono::seconds(0), [&] {
            started.set();
            lumora::runOnMainBlocking([&] { handedOver = lumora::isMainThread(); });
        });
        ASSERT_TRUE(started.wait());
        if (destroy)
            queue.reset();
        else
            EXPECT_TRUE(queue->cancel(id));
        EXPECT_TRUE(handedOver);
    }
}
