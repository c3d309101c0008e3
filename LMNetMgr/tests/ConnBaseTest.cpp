// The connection core: the progress post and its log line, the connection time, the base
// statistics, the cancellable sleep and the worker thread's join on the main thread.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "LMDataMgr/LMDataCenter.h"
#include "LMNetMgr/LMConnBase.h"
#include "LMNetMgr/tests/PostRecorder.h"
#include "platform/core/Clock.h"
#include "platform/credentials/CredentialStore.h"
#include "platform/foundation/MainThread.h"
#include "platform/testing/Eventually.h"
#include "platform/testing/TempDir.h"

using namespace std::chrono_literals;
using lmnet::test::P;
using lmnet::test::PostRecorder;

namespace {

class TestConn final : public LMConnBase {
  public:
    explicit TestConn(LMDataCenter* dc) : LMConnBase(dc) { setNetworkType(lmnet::kNetTypeADSL); }
    ~TestConn() override { worker.join(); }
    std::int32_t doConnect(const std::optional<QVariantMap>&) override { return 0; }
    void doCancel() override { setCancel(true); }
    void doDisconnect() override {}
    std::int32_t getSignal() override { return 1; }
    std::int32_t getRate() override { return 0; }
    bool isDisconnectSupport() override { return false; }
    QString getDescriptionByCode(std::int32_t code) const override {
        return code == 15 ? QStringLiteral("有线连接已连接。") : QString();
    }
    LMWorkerThread worker;
};

class ConnBase : public ::testing::Test {
  protected:
    lumora::FakeClock clock;
    lumora::ScopedClock useClock{clock};
    lumora::test::TempDir dir;
    LMDataCenter dc{QString::fromStdString(dir.file("data")),
                    std::make_shared<lumora::credentials::MemoryCredentialStore>()};
    PostRecorder rec;
    TestConn conn{&dc};

    std::string log() { return lumora::test::TempDir::read(dir.file("data/Log/Lumora.log")); }
};

TEST_F(ConnBase, PostCarriesTheKeysLogsTheLineAndSetsTheConnectionTimeAfterwards) {
    EXPECT_EQ(conn.getState(), 0);
    EXPECT_EQ(conn.getType(), 3);
    std::optional<QDateTime> seenByObserver = QDateTime();
    rec.onPost = [&](const lmnet::test::Post& p) {
        if (p.state == 2)
            seenByObserver = conn.connectTime();
    };
    conn.postState(2, 0, 15);
    conn.PostNotificationState(1, 3, QString());  // no "Description"
    conn.PostNotificationState(2, 0, QStringLiteral(""));
    const auto posts = rec.posts();
    ASSERT_EQ(posts.size(), 3u);
    EXPECT_EQ(posts[0], P(2, 0, QStringLiteral("有线连接已连接。")));
    EXPECT_EQ(posts[0].object, static_cast<const LMNetConn*>(&conn));
    EXPECT_EQ(posts[0].type, 3);
    EXPECT_EQ(posts[1], P(1, 3, QString()));
    EXPECT_FALSE(posts[1].hasText);
    EXPECT_TRUE(posts[2].hasText);            // an empty text is still a text
    EXPECT_EQ(seenByObserver, std::nullopt);  // set only after the post returned
    EXPECT_EQ(conn.getState(), 2);
    ASSERT_TRUE(conn.connectTime().has_value());

    clock.advance(61500ms);
    EXPECT_EQ(conn.connectedSeconds(), 61);
    conn.PostNotificationState(7, 16, QString());
    EXPECT_FALSE(conn.connectTime().has_value());
    EXPECT_EQ(conn.connectedSeconds(), 0);

    const std::string text = log();
    EXPECT_NE(text.find("[LMNetMgr] netType:3, state:2, code:0, description:有线连接已连接。\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("[LMNetMgr] netType:3, state:1, code:3, description:(null)\n"),
              std::string::npos);
}

TEST_F(ConnBase, BaseStatisticsRefuseAWrongSizeAndClearTheRecord) {
    LMNetInfo info;
    for (std::uint32_t size : {0u, 199u, 201u}) {
        std::memset(&info, 0x5A, sizeof info);
        info.size = size;
        EXPECT_EQ(conn.netInfo(&info), -1) << size;
        EXPECT_EQ(info.size, size);
        EXPECT_EQ(info.bytesIn, 0x5A5A5A5A5A5A5A5Aull) << "untouched";
    }
    EXPECT_EQ(conn.netInfo(nullptr), -1);

    std::memset(&info, 0x5A, sizeof info);
    info.size = kLMNetInfoSize;
    EXPECT_EQ(conn.netInfo(&info), 0);
    EXPECT_EQ(info.netType, 3);
    EXPECT_EQ(info.state, 0);
    EXPECT_EQ(info.bytesIn, 0u);
    EXPECT_EQ(info.connectedSeconds, 0);
    EXPECT_EQ(info.address[0], '\0');

    conn.postState(2, 0, 15);
    clock.advance(42s);
    EXPECT_EQ(conn.netInfo(&info), 0);
    EXPECT_EQ(info.state, 2);
    EXPECT_EQ(info.connectedSeconds, 42);
    // A connection time set from outside counts from then.
    conn.setConnectTime(
        QDateTime::fromMSecsSinceEpoch(std::chrono::duration_cast<std::chrono::milliseconds>(
                                           (clock.wallNow() - 90s).time_since_epoch())
                                           .count()));
    EXPECT_EQ(conn.connectedSeconds(), 90);
}

TEST_F(ConnBase, CancelWakesTheSleepAndTheClockEndsIt) {
    std::atomic<int> result{-1};
    conn.worker.start("sleeper", [&] { result = conn.sleepUnlessCancelled(1s); });
    // The sleep ends on the clock, not cancelled.
    while (conn.worker.isRunning())
        clock.advance(100ms);
    conn.worker.join();
    EXPECT_EQ(result, 0);

    conn.worker.start("sleeper", [&] { result = conn.sleepUnlessCancelled(1h); });
    conn.doCancel();
    conn.worker.join();
    EXPECT_EQ(result, 1);
    EXPECT_TRUE(conn.sleepUnlessCancelled(1h));  // already cancelled: at once
}

// A worker that waits for the main thread (a dialog) is joined from the main thread at the
// final shutdown without a deadlock; its run loop refuses work once ended.
TEST_F(ConnBase, JoinOnTheMainThreadLetsTheWorkerReachIt) {
    std::atomic<bool> ranOnMain{false};
    std::shared_ptr<lumora::RunLoop> kept;
    conn.worker.start("dial", [&] {
        auto loop = lumora::RunLoop::create("dial");
        conn.setRunLoop(loop);
        kept = loop;
        lumora::runOnMainBlocking([&] { ranOnMain = lumora::isMainThread(); });
        loop->end();
        conn.setRunLoop(nullptr);
    });
    conn.worker.join();
    EXPECT_TRUE(ranOnMain);
    EXPECT_FALSE(conn.worker.isRunning());
    EXPECT_FALSE(conn.performOnWorker([] {}));
    EXPECT_FALSE(kept->post([] {}));
}

// A worker that starts its successor from inside itself (an observer of its post): the
// successor runs only once the first has ended.
TEST_F(ConnBase, AWorkerStartedFromItsPredecessorWaitsForIt) {
    std::atomic<int> running{0}, most{0}, ran{0};
    const auto body = [&](bool again) {
        most = std::max(most.load(), ++running);
        if (again)
            conn.worker.start("second", [&] {
                most = std::max(most.load(), ++running);
                ++ran;
                --running;
            });
        ++ran;
        --running;
    };
    conn.worker.start("first", [&] { body(true); });
    ASSERT_TRUE(lumora::test::eventually([&] { return ran.load() == 2; }));
    conn.worker.join();
    EXPECT_EQ(most.load(), 1);
}

// Starts from several threads while a worker runs (doDisconnect() of a PPPoE connection from two
// threads during a hang-up): no start waits, no running worker is replaced, every body runs once
// and never two at once.
TEST_F(ConnBase, StartsFromManyThreadsWhileAWorkerRunsEachRunOnceInTurn) {
    constexpr int kStarters = 8;
    lumora::test::Signal gate;
    std::atomic<int> running{0}, most{0}, ran{0};
    const auto body = [&] {
        most = std::max(most.load(), ++running);
        ++ran;
        --running;
    };
    conn.worker.start("first", [&] {
        gate.wait();
        body();
    });
    std::atomic<int> returned{0};
    std::vector<std::thread> starters;
    for (int i = 0; i < kStarters; ++i)
        starters.emplace_back([&] {
            conn.worker.start("next", body);
            ++returned;
        });
    // Every start has returned while the first body still waits.
    ASSERT_TRUE(lumora::test::eventually([&] { return returned.load() == kStarters; }));
    EXPECT_EQ(ran.load(), 0);
    gate.set();
    for (auto& t : starters)
        t.join();
    conn.worker.join();
    EXPECT_EQ(ran.load(), kStarters + 1);
    EXPECT_EQ(most.load(), 1);
    EXPECT_FALSE(conn.worker.isRunning());
}

// Two threads join at once: neither returns before the body has ended, so an owner released
// once its joins have returned is never touched by its worker afterwards.
TEST_F(ConnBase, EveryConcurrentJoinReturnsOnlyOnceTheWorkerHasEnded) {
    for (int round = 0; round < 20; ++round) {
        struct Owner {
            LMWorkerThread worker;
            int writes = 0;
        };
        auto owner = std::make_unique<Owner>();
        lumora::test::Signal gate;
        std::atomic<bool> ended{false};
        owner->worker.start("held", [&, o = owner.get()] {
            gate.wait();
            for (int i = 0; i < 1000; ++i)
                ++o->writes;
            ended = true;
        });
        std::atomic<int> entering{0}, early{0};
        const auto joiner = [&] {
            ++entering;
            owner->worker.join();
            if (!ended.load())
                ++early;
        };
        std::thread a(joiner), b(joiner);
        ASSERT_TRUE(lumora::test::eventually([&] { return entering.load() == 2; }));
        gate.set();
        a.join();
        b.join();
        EXPECT_EQ(early.load(), 0) << "round " << round;
        EXPECT_EQ(owner->writes, 1000);
        owner.reset();
    }
}

}  // namespace
