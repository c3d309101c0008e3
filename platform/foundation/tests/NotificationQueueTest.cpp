/*
 * Exercises when a NotificationQueue hands its entries to a NotificationCenter: on the next loop
 * pass, at once, when idle, or not at all without an event loop. The tests enqueue, let a loop run
 * and then check what an observer recorded. Main-thread tests drive the loop through
 * processEventsUntilIdle(); the worker tests use a thread with a loop and one without.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include "platform/foundation/NotificationQueue.h"
#include "platform/testing/Eventually.h"

using lumora::Notification;
using lumora::NotificationCenter;
using lumora::NotificationQueue;
using Style = lumora::NotificationQueue::PostingStyle;

namespace {
void processEventsUntilIdle() {
    // One pass with a zero timer lets ASAP and idle work run, as the loop would.
    QEventLoop loop;
    // The quit is itself a queued event, so exec() returns after a pass instead of blocking; the
    // processEvents() that follows picks up work which that pass left behind.
    QTimer::singleShot(0, &loop, &QEventLoop::quit);
    loop.exec();
    QCoreApplication::processEvents();
}
}  // namespace

TEST(NotificationQueue, AsapRunsOnTheNextLoopPassAndCoalesces) {
    NotificationCenter c;
    NotificationQueue q(c);
    QStringList log;
    c.addObserver(nullptr, "", {}, [&](const Notification& n) {
        log << n.name + ":" + n.object.text();
    });
    q.enqueue({"A", QString("x"), {}}, Style::ASAP);
    q.enqueue({"A", QString("x"), {}}, Style::ASAP);  // same name and object: dropped
    q.enqueue({"A", QString("y"), {}}, Style::ASAP);  // other object: kept
    q.enqueue({"B", QString("x"), {}}, Style::ASAP, NotificationQueue::NoCoalescing);
    q.enqueue({"B", QString("x"), {}}, Style::ASAP, NotificationQueue::NoCoalescing);
    EXPECT_TRUE(log.isEmpty());
    // Five calls leave four entries: the second A:x is dropped, while both B:x stay because
    // NoCoalescing was passed.
    EXPECT_EQ(q.queuedCount(), 4u);
    processEventsUntilIdle();
    EXPECT_EQ(log, QStringList({"A:x", "A:y", "B:x", "B:x"}));
    EXPECT_EQ(q.queuedCount(), 0u);
}

TEST(NotificationQueue, NowReplacesQueuedAndIdleWaitsForTheLoopToRest) {
    NotificationCenter c;
    NotificationQueue q(c);
    QStringList log;
    c.addObserver(nullptr, "", {}, [&](const Notification& n) { log << n.name; });
    q.enqueue({"I", {}, {}}, Style::WhenIdle);
    q.enqueue({"S", {}, {}}, Style::ASAP);
    q.enqueue({"S", {}, {}}, Style::Now);  // posts at once and drops the queued one
    EXPECT_EQ(log, QStringList({"S"}));
    processEventsUntilIdle();
    EXPECT_EQ(log, QStringList({"S", "I"}));
}

TEST(NotificationQueue, WorkerThreadWithAnEventLoopDeliversOnItself) {
    NotificationCenter c;
    QThread worker;
    worker.start();
    lumora::test::Signal delivered;
    QThread* deliveredOn = nullptr;
    c.addObserver(nullptr, "W", {}, [&](const Notification&) {
        deliveredOn = QThread::currentThread();
        delivered.set();
    });
    QObject ctx;
    // The queued call runs on the thread its context object belongs to, hence the move to the
    // worker.
    ctx.moveToThread(&worker);
    QMetaObject::invokeMethod(&ctx, [&] {
        // ASAP delivery comes after this lambda has returned, so a plain local queue would be gone
        // by then; thread_local keeps it until the worker ends.
        thread_local NotificationQueue q(c);
        q.enqueue({"W", {}, {}}, Style::ASAP);
    });
    EXPECT_TRUE(delivered.wait());
    EXPECT_EQ(deliveredOn, &worker);
    // The worker must have finished before the locals it refers to, such as c and delivered, are
    // destroyed.
    worker.quit();
    worker.wait();
}

TEST(NotificationQueue, ThreadWithoutEventLoopNeverDelivers) {
    NotificationCenter c;
    int hits = 0;
    c.addObserver(nullptr, "X", {}, [&](const Notification&) { ++hits; });
    std::thread t([&] {
        NotificationQueue q(c);
        q.enqueue({"X", {}, {}}, Style::ASAP);
        q.enqueue({"X", {}, {}}, Style::WhenIdle, NotificationQueue::NoCoalescing);
        EXPECT_EQ(q.queuedCount(), 2u);
    });
    t.join();
    // Running the main thread's loop shows that it does not pick up entries queued on the other
    // thread.
    processEventsUntilIdle();
    EXPECT_EQ(hits, 0);
}
