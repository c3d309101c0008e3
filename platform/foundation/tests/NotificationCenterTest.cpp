#include <gtest/gtest.h>

#include <QCoreApplication>
#include <atomic>
#include <thread>

#include "platform/foundation/MainThread.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/testing/Eventually.h"

using lumora::Notification;
using lumora::NotificationCenter;
using lumora::NotificationObject;
using lumora::test::Signal;

TEST(NotificationCenter, DeliversInRegistrationOrderWithFilters) {
    NotificationCenter c;
    QStringList log;
    int sender = 0, other = 0;
    c.addObserver(nullptr, "A", {}, [&](const Notification& n) { log << "any:" + n.name; });
    c.addObserver(nullptr, "A", NotificationObject("op"),
                  [&](const Notification&) { log << "text"; });
    c.addObserver(nullptr, "A", NotificationObject(21), [&](const Notification&) { log << "num"; });
    c.addObserver(nullptr, "A", NotificationObject(&sender),
                  [&](const Notification&) { log << "ptr"; });
    c.addObserver(nullptr, "", {}, [&](const Notification& n) { log << "all:" + n.name; });

    c.post("A", QString("op"));
    c.post("A", 21.0);  // numbers compare by value, whatever their C++ type
    c.post("A", &sender);
    c.post("A", &other);  // pointers by identity
    c.post("B", QStringLiteral("o") + "p", {{"k", 1}});
    EXPECT_EQ(log, QStringList({"any:A", "text", "all:A", "any:A", "num", "all:A", "any:A", "ptr",
                                "all:A", "any:A", "all:A", "all:B"}));
}

TEST(NotificationCenter, SnapshotNestedPostsAndRemovalInsideCallbacks) {
    NotificationCenter c;
    QStringList log;
    NotificationCenter::ObserverId second = 0, self = 0;
    c.addObserver(nullptr, "N", {}, [&](const Notification&) {
        log << "first";
        c.removeObserver(second);  // removed before its turn in this very post
        c.addObserver(nullptr, "N", {}, [&](const Notification&) { log << "late"; });
        c.post("inner");
    });
    second = c.addObserver(nullptr, "N", {}, [&](const Notification&) { log << "second"; });
    self = c.addObserver(nullptr, "N", {}, [&](const Notification&) {
        log << "self";
        c.removeObserver(self);  // from inside its own callback: must not wait for itself
    });
    c.addObserver(nullptr, "inner", {}, [&](const Notification&) { log << "inner"; });
    c.post("N");
    EXPECT_EQ(log, QStringList({"first", "inner", "self"}));
    log.clear();
    c.post("N");
    EXPECT_EQ(log, QStringList({"first", "inner", "late"}));
}

TEST(NotificationCenter, RemoveByOwnerAndName) {
    NotificationCenter c;
    int owner = 0;
    int hits = 0;
    c.addObserver(&owner, "A", {}, [&](const Notification&) { hits += 1; });
    c.addObserver(&owner, "B", {}, [&](const Notification&) { hits += 10; });
    c.addObserver(nullptr, "A", {}, [&](const Notification&) { hits += 100; });
    c.removeObserver(&owner, "A");
    c.post("A");
    c.post("B");
    EXPECT_EQ(hits, 110);
    c.removeObserver(&owner);
    c.post("B");
    EXPECT_EQ(hits, 110);
}

// removeObserver returns only after a delivery running on another thread has returned, so the
// observer's state may be destroyed right after.
TEST(NotificationCenter, RemoveWaitsForADeliveryOnAnotherThread) {
    NotificationCenter c;
    Signal inside, release, removed;
    std::atomic<bool> callbackDone{false};
    const auto id = c.addObserver(nullptr, "N", {}, [&](const Notification&) {
        inside.set();
        release.wait();
        callbackDone = true;
    });
    std::thread poster([&] { c.post("N"); });
    ASSERT_TRUE(inside.wait());
    std::thread remover([&] {
        c.removeObserver(id);
        EXPECT_TRUE(callbackDone);
        removed.set();
    });
    EXPECT_FALSE(removed.wait(std::chrono::milliseconds(50)));
    release.set();
    remover.join();
    poster.join();
    EXPECT_TRUE(removed.isSet());
}

// The main thread removing an observer that a worker is delivering to, while that delivery
// needs the main thread: the wait runs the worker's hand-over, so both finish.
TEST(NotificationCenter, MainThreadRemovalDoesNotDeadlockWithBlockingHandOver) {
    NotificationCenter c;
    Signal inside;
    std::atomic<bool> ranOnMain{false};
    const auto id = c.addObserver(nullptr, "N", {}, [&](const Notification&) {
        inside.set();
        lumora::runOnMainBlocking([&] { ranOnMain = true; });
    });
    std::thread poster([&] { c.post("N"); });
    ASSERT_TRUE(inside.wait());
    c.removeObserver(id);  // on the main thread
    EXPECT_TRUE(ranOnMain);
    poster.join();
}

// Removal while other threads deliver: every delivery to an observer ends before its removal
// returns, and none begins after it.
TEST(NotificationCenter, ConcurrentPostsAndRemovals) {
    NotificationCenter c;
    std::atomic<bool> stop{false};
    std::atomic<int> late{0};
    std::vector<std::thread> posters;
    for (int i = 0; i < 4; ++i)
        posters.emplace_back([&] {
            while (!stop)
                c.post("N");
        });
    for (int i = 0; i < 200; ++i) {
        struct Observer {
            std::atomic<int> deliveries{0};
            std::atomic<bool> removed{false};  // removeObserver has returned
        };
        auto o = std::make_unique<Observer>();
        const auto id = c.addObserver(nullptr, "N", {}, [&late, p = o.get()](const Notification&) {
            if (p->removed)
                ++late;  // began after the removal returned (ASan: use after free)
            ++p->deliveries;
            std::this_thread::yield();  // let the removal overtake a delivery in progress
            if (p->removed)
                ++late;  // still running when the removal returned
        });
        // Deliveries are under way before the removal starts.
        while (o->deliveries == 0)
            std::this_thread::yield();
        c.removeObserver(id);
        o->removed = true;
        const int seen = o->deliveries;
        o.reset();
        EXPECT_GE(seen, 1);
    }
    stop = true;
    for (auto& t : posters)
        t.join();
    EXPECT_EQ(late.load(), 0);
}
