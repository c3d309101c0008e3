#include "platform/foundation/Async.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QObject>
#include <atomic>
#include <thread>

#include "platform/testing/Eventually.h"

namespace {

// Spins the main loop until `pred` holds (a hang guard, not a timing).
bool spinUntil(const std::function<bool()>& pred) {
    return lumora::test::eventually([&] {
        QCoreApplication::processEvents();
        return pred();
    });
}

}  // namespace

TEST(Async, ContinuesOnMainWithTheResultOnlyWhileTheContextLives) {
    auto* window = new QObject;
    std::thread::id workThread;
    QString got;
    bool voidDone = false;
    lumora::runAsync(
        window,
        [&] {
            workThread = std::this_thread::get_id();
            return QStringLiteral("460030912345678");
        },
        [&](QString imsi) {
            EXPECT_TRUE(lumora::isMainThread());
            got = imsi;
        });
    lumora::runAsync(
        window, [] {}, [&] { voidDone = true; });
    ASSERT_TRUE(spinUntil([&] { return !got.isEmpty() && voidDone; }));
    EXPECT_EQ(got, QStringLiteral("460030912345678"));
    EXPECT_NE(workThread, std::this_thread::get_id());

    // Closed while the work runs: the work finishes, its continuation is dropped.
    lumora::test::Signal release;
    std::atomic<bool> workEnded{false};
    bool continued = false;
    lumora::runAsync(
        window,
        [&] {
            EXPECT_TRUE(release.wait());
            workEnded = true;
            return 1;
        },
        [&](int) { continued = true; });
    delete window;
    release.set();
    ASSERT_TRUE(spinUntil([&] { return workEnded.load(); }));
    lumora::finishAsyncWork();
    QCoreApplication::processEvents();
    EXPECT_FALSE(continued);
}

// Work may wait for the main thread; the pool stays bounded; the final shutdown drains the
// queue (running posted calls meanwhile) and leaves no thread.
TEST(Async, BoundedPoolAndFinalShutdownWithWorkNeedingMain) {
    lumora::test::Signal release;
    std::atomic<int> done{0};
    std::atomic<int> onMain{0};
    for (int i = 0; i < 3 * lumora::kMaxAsyncWorkers; ++i)
        lumora::runAsync([&] {
            EXPECT_TRUE(release.wait());
            lumora::runOnMainBlocking([&] {
                if (lumora::isMainThread())
                    ++onMain;
            });
            ++done;
        });
    EXPECT_LE(lumora::asyncWorkerCount(), lumora::kMaxAsyncWorkers);
    release.set();
    lumora::finishAsyncWork();
    EXPECT_EQ(done.load(), 3 * lumora::kMaxAsyncWorkers);
    EXPECT_EQ(onMain.load(), done.load());
    EXPECT_EQ(lumora::asyncWorkerCount(), 0);

    // A fresh pool after the shutdown.
    bool ran = false;
    QObject context;
    lumora::runAsync(
        &context, [] { return true; }, [&](bool v) { ran = v; });
    ASSERT_TRUE(spinUntil([&] { return ran; }));
    lumora::finishAsyncWork();
}
