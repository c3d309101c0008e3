#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <thread>

#include "platform/foundation/MainThread.h"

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
