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
#include "platform/testing/Eventually.h"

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
    lumora::Completion done;
    lumora::runOnMain([&] { done.set(); });
    done.wait();
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(MainThread, BlockingHandOverIsDirectOnMain) {
    bool ran = false;
    lumora::runOnMainBlocking([&] { ran = true; });
    EXPECT_TRUE(ran);
}

// The main thread waits for a worker (in a nested loop) while the worker needs the main thread
// twice: no deadlock, and the work ran on the main thread.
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

// Set when the main thread's event dispatcher is about to block: the main thread waits
// without spinning.
struct MainBlocks {
    lumora::test::Signal blocked;
    QMetaObject::Connection c =
        QObject::connect(QAbstractEventDispatcher::instance(),
                         &QAbstractEventDispatcher::aboutToBlock, [this] { blocked.set(); });
    ~MainBlocks() { QObject::disconnect(c); }
};

}  // namespace

// The client quits while the main thread waits for a worker (removing an observer, stopping
// the web queue) and that worker needs the main thread: the wait still runs the worker's
// calls, blocks between them rather than spinning, and both finish.
TEST(MainThread, AWaitWhileQuittingRunsTheWorkersCalls) {
    bool workerSawBlock = false;
    std::vector<bool> ranOnMain;
    lumora::Completion done;
    whileQuitting([&] {
        MainBlocks main;  // from here on the main thread blocks only in the wait below
        std::thread worker([&] {
            workerSawBlock = main.blocked.wait();
            for (int i = 0; i < 2; ++i) {
                lumora::test::Signal ran;
                lumora::runOnMain([&] {
                    ranOnMain.push_back(lumora::isMainThread());
                    ran.set();
                });
                if (!ran.wait())
                    break;  // the main thread never ran it: fail rather than hang
            }
            done.set();
        });
        done.wait();
        worker.join();
    });
    EXPECT_TRUE(workerSawBlock);
    EXPECT_EQ(ranOnMain, (std::vector<bool>{true, true}));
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
            lumora::test::Signal ran;
            lumora::runOnMain([&] { ran.set(); });
            handedOver = ran.wait();  // false: the main thread never ran it
        });
        ASSERT_TRUE(started.wait());
        if (destroy)
            queue.reset();
        else
            EXPECT_TRUE(queue->cancel(id));
        EXPECT_TRUE(handedOver);
    }
}
