#include "platform/foundation/Async.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QObject>
#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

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

namespace {

// The work-failure lines written while it lives.
class FailureLines {
  public:
    FailureLines()
        : previous_(lumora::setWorkFailureSink([this](const std::string& line) {
              std::lock_guard g(m_);
              lines_.push_back(line);
          })) {}
    ~FailureLines() { lumora::setWorkFailureSink(std::move(previous_)); }
    std::vector<std::string> lines() const {
        std::lock_guard g(m_);
        return lines_;
    }

  private:
    mutable std::mutex m_;
    std::vector<std::string> lines_;
    lumora::WorkFailureSink previous_;
};

}  // namespace

// What work or its continuation throws is logged with the work's name (where runAsync was
// called) and the continuation hears of the failure; the process goes on (before, the throw
// reached std::terminate on the pool thread).
TEST(Async, AThrowIsLoggedWithTheWorksNameAndDeliveredAsAFailure) {
    QObject context;
    FailureLines log;
    std::optional<int> plain;
    bool voidContinued = false;
    std::optional<lumora::AsyncFailure> failure;
    int afterThrowingContinuation = 0;

    lumora::runAsync(
        &context, []() -> int { throw std::runtime_error("card gone"); },
        [&](int value) { plain = value; });
    lumora::runAsync(
        &context, [] { throw 7; }, [&] { voidContinued = true; });
    lumora::runAsync(
        &context, []() -> QString { throw std::runtime_error("port closed"); },
        lumora::withFailure([](const QString&) { ADD_FAILURE() << "no result"; },
                            [&](const lumora::AsyncFailure& f) { failure = f; }));
    lumora::runAsync(
        &context, [] { return 1; }, [](int) -> void { throw std::logic_error("window gone"); });
    lumora::runAsync(
        &context, [] { return 2; }, [&](int v) { afterThrowingContinuation = v; });
    ASSERT_TRUE(spinUntil(
        [&] { return plain && voidContinued && failure && afterThrowingContinuation == 2; }));
    EXPECT_EQ(*plain, 0) << "the value-initialised result stands for no answer";
    EXPECT_EQ(failure->what, "port closed");
    EXPECT_NE(failure->work.find("AsyncTest.cpp:"), std::string::npos) << failure->work;

    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 4u);
    for (const char* what : {"failed: card gone", "failed: unknown exception",
                             "failed: port closed", "(continuation) failed: window gone"}) {
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                [&](const std::string& l) {
                                    return l.find(what) != std::string::npos &&
                                           l.find("AsyncTest.cpp:") != std::string::npos;
                                }),
                  1)
            << what;
    }
    lumora::finishAsyncWork();
}

// The pool cannot make a thread: with no worker alive the work fails at once (logged, its
// continuation told) instead of waiting in the queue for nobody; with one alive it waits for
// that worker. The pool makes threads again afterwards.
TEST(Async, WorkThatNoThreadCanRunFailsAndIsNeverLeftQueued) {
    lumora::finishAsyncWork();
    ASSERT_EQ(lumora::asyncWorkerCount(), 0);
    QObject context;
    FailureLines log;
    std::optional<lumora::AsyncFailure> failure;
    lumora::failAsyncThreadsForTest(1);
    lumora::runAsync(
        &context, [] { return 1; },
        lumora::withFailure([](int) { ADD_FAILURE() << "the work never ran"; },
                            [&](const lumora::AsyncFailure& f) { failure = f; }));
    ASSERT_TRUE(spinUntil([&] { return failure.has_value(); }));
    EXPECT_NE(failure->what.find("no thread could be made"), std::string::npos) << failure->what;
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_NE(log.lines()[0].find("no thread could be made"), std::string::npos);

    // One worker busy: the next job cannot have a thread of its own and runs after it.
    lumora::test::Signal release;
    std::vector<int> order;
    lumora::runAsync(
        &context,
        [&] {
            EXPECT_TRUE(release.wait());
            return 1;
        },
        [&](int v) { order.push_back(v); });
    lumora::failAsyncThreadsForTest(1);
    lumora::runAsync(
        &context, [] { return 2; }, [&](int v) { order.push_back(v); });
    release.set();
    ASSERT_TRUE(spinUntil([&] { return order.size() == 2; }));
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    EXPECT_EQ(log.lines().size(), 1u);
    lumora::failAsyncThreadsForTest(0);
    lumora::finishAsyncWork();
}
