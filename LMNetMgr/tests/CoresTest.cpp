// The monitor's cycle counting and the switch advice's sampling, on their own (standard C++,
// also under ThreadSanitizer).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "LMNetMgr/NetCycle.h"
#include "LMNetMgr/SwitchSampler.h"
#include "platform/core/Clock.h"
#include "platform/testing/Eventually.h"

namespace {

using namespace std::chrono_literals;
using lmnet::CycleCount;
using lmnet::SwitchSampler;

// ---- Cycle counting ---------------------------------------------------------------------------

struct CycleCase {
    const char* name;
    std::vector<std::pair<std::size_t, int>> reports;  // probe, state
    int posts;                                         // 0 or 1
    int verdict;                                       // when posted
    int postedAt;                                      // index of the report that posted
    int stopsFrom;                                     // winner, -1 when no stop
};

TEST(CycleCount, FirstOnlineWinsAndAllOfflineGiveOffline) {
    const CycleCase cases[] = {
        {"three off line", {{0, 0}, {1, 0}, {2, 0}}, 1, 0, 2, -1},
        {"first on line", {{1, 2}, {0, 0}, {2, 2}}, 1, 2, 0, 1},
        {"on line after two off line", {{0, 0}, {2, 0}, {1, 2}}, 1, 2, 2, 1},
        {"on line between", {{0, 0}, {2, 2}, {1, 0}}, 1, 2, 1, 2},
        {"a probe counts once", {{0, 0}, {0, 0}, {1, 0}}, 0, 0, -1, -1},
        {"unknown probe ignored", {{0, 0}, {7, 0}, {1, 0}}, 0, 0, -1, -1},
        {"a portal (1) is off line", {{0, 1}, {1, 0}, {2, 1}}, 1, 0, 2, -1},
        {"two on line post once", {{0, 2}, {1, 2}}, 1, 2, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<int> posts;
        std::vector<std::size_t> stops;
        CycleCount count(
            3, {[&](std::size_t w) { stops.push_back(w); }, [&](int s) { posts.push_back(s); }});
        int postedAt = -1;
        for (std::size_t i = 0; i < c.reports.size(); ++i)
            if (count.report(c.reports[i].first, c.reports[i].second))
                postedAt = static_cast<int>(i);
        ASSERT_EQ(static_cast<int>(posts.size()), c.posts);
        EXPECT_EQ(postedAt, c.postedAt);
        EXPECT_EQ(count.posted(), c.posts == 1);
        if (c.posts) {
            EXPECT_EQ(posts[0], c.verdict);
        }
        if (c.stopsFrom < 0)
            EXPECT_TRUE(stops.empty());
        else
            EXPECT_EQ(stops, std::vector<std::size_t>{static_cast<std::size_t>(c.stopsFrom)});
    }
}

TEST(CycleCount, HooksMayReportAgainWithoutEffect) {
    int posts = 0;
    CycleCount* self = nullptr;
    CycleCount count(3, {[&](std::size_t) { EXPECT_FALSE(self->report(2, 2)); },
                         [&](int) {
                             ++posts;
                             EXPECT_FALSE(self->report(1, 0));
                         }});
    self = &count;
    EXPECT_TRUE(count.report(0, 2));
    EXPECT_EQ(posts, 1);
}

TEST(CycleCount, RacingProbesPostExactlyOnce) {
    for (int round = 0; round < 200; ++round) {
        std::atomic<int> posts{0}, verdict{-1};
        CycleCount count(3, {{}, [&](int s) {
                                 posts.fetch_add(1);
                                 verdict.store(s);
                             }});
        const int online = round % 4;  // 3: every probe off line
        std::atomic<bool> go{false};
        std::vector<std::thread> probes;
        for (std::size_t p = 0; p < 3; ++p)
            probes.emplace_back([&, p] {
                while (!go.load())
                    std::this_thread::yield();
                count.report(p, static_cast<int>(p) == online ? 2 : 0);
            });
        go.store(true);
        for (auto& t : probes)
            t.join();
        ASSERT_EQ(posts.load(), 1) << "round " << round;
        EXPECT_EQ(verdict.load(), online == 3 ? 0 : 2) << "round " << round;
    }
}

// ---- Switch sampling
// -----------------------------------------------------------------------------

// Drives a sampler on the fake clock: the readings come from a queue (0 once it is empty), and
// each step lets one 4 s wait pass once the thread has begun it.
class Sampling : public ::testing::Test {
  protected:
    SwitchSampler::Hooks hooks() {
        SwitchSampler::Hooks h;
        h.mayStart = [this] { return mayStart.load(); };
        h.readSignal = [this] {
            std::lock_guard g(m_);
            ++readings_;
            if (queue_.empty())
                return 0;
            const int v = queue_.front();
            queue_.erase(queue_.begin());
            return v;
        };
        h.adviceWanted = [this] { return wanted.load(); };
        h.post = [this] { posts.add(); };
        h.waiting = [this] { waits.add(); };
        return h;
    }
    // Lets one wait pass per value, the thread reading the values in order; returns once the
    // last one has been read.
    void feed(const std::vector<int>& values) {
        const int readBefore = readings();
        {
            std::lock_guard g(m_);
            queue_.insert(queue_.end(), values.begin(), values.end());
        }
        for (std::size_t i = 0; i < values.size(); ++i) {
            ASSERT_TRUE(waits.waitFor(waitsSeen_ + 1)) << "the sampler never waited";
            ++waitsSeen_;
            clock.advance(SwitchSampler::kWait);
            ASSERT_TRUE(lumora::test::eventually(
                [&] { return readings() == readBefore + static_cast<int>(i) + 1; }));
        }
    }
    int readings() {
        std::lock_guard g(m_);
        return readings_;
    }

    lumora::FakeClock clock;
    lumora::ScopedClock useClock{clock};
    std::atomic<bool> mayStart{true}, wanted{true};
    lumora::test::Counter posts, waits;
    int waitsSeen_ = 0;

  private:
    std::mutex m_;
    std::vector<int> queue_;
    int readings_ = 0;
};

std::vector<int> repeat(int value, int times) {
    return std::vector<int>(static_cast<std::size_t>(times), value);
}
std::vector<int> operator+(std::vector<int> a, const std::vector<int>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST_F(Sampling, TenNonZeroReadingsPostOnceOnlyWhenWanted) {
    for (const bool want : {true, false}) {
        SCOPED_TRACE(want ? "setting 1" : "setting not 1");
        wanted = want;
        const int before = posts.value();
        SwitchSampler s(hooks());
        ASSERT_TRUE(s.start());
        feed(repeat(3, 10));
        ASSERT_TRUE(lumora::test::eventually([&] { return !s.isRunning(); }));
        EXPECT_EQ(posts.value() - before, want ? 1 : 0);
    }
    EXPECT_EQ(readings(), 20) << "each sampling ends after its tenth reading";
}

TEST_F(Sampling, AZeroStartsTheCountAgain) {
    SwitchSampler s(hooks());
    ASSERT_TRUE(s.start());
    feed(repeat(2, 9) + std::vector<int>{0} + repeat(5, 9));
    EXPECT_TRUE(s.isRunning());
    EXPECT_EQ(posts.value(), 0);
    feed({4});
    ASSERT_TRUE(posts.waitFor(1));
    ASSERT_TRUE(lumora::test::eventually([&] { return !s.isRunning(); }));
}

TEST_F(Sampling, NoStartWhenRefusedAndAStopMidWaitNeverPosts) {
    mayStart = false;
    {
        SwitchSampler s(hooks());
        ASSERT_TRUE(s.start());
        ASSERT_TRUE(lumora::test::eventually([&] { return !s.isRunning(); }));
        EXPECT_EQ(waits.value(), 0);
    }
    mayStart = true;
    SwitchSampler s(hooks());
    ASSERT_TRUE(s.start());
    feed(repeat(1, 9));
    ASSERT_TRUE(waits.waitFor(10));
    s.stop();  // during the tenth wait; the thread ends on its own
    ASSERT_TRUE(lumora::test::eventually([&] { return !s.isRunning(); }));
    clock.advance(SwitchSampler::kWait);
    EXPECT_EQ(posts.value(), 0);
    EXPECT_EQ(readings(), 9);
}

// Stop, start, stop, start while a sampling is still under way (held in a hook): none of the
// calls waits for it, a start whose run was stopped before its turn never samples, and the
// last start samples once, counting from the beginning, after the first has ended.
TEST_F(Sampling, StopStartInterleavingsRunTheLastStartOnceAfterTheStoppedOneEnded) {
    std::atomic<int> began{0};
    lumora::test::Signal hold;
    auto h = hooks();
    h.mayStart = [&] {
        ++began;
        return true;
    };
    h.waiting = [&] {
        waits.add();
        if (waits.value() == 5)
            EXPECT_TRUE(hold.wait());
    };
    SwitchSampler s(h);
    ASSERT_TRUE(s.start());
    feed(repeat(1, 4));
    ASSERT_TRUE(waits.waitFor(5));  // the first sampling sits in the hook of its fifth wait
    s.stop();
    ASSERT_TRUE(s.start());
    s.stop();
    ASSERT_TRUE(s.start());
    EXPECT_EQ(began.load(), 1);
    hold.set();
    ASSERT_TRUE(lumora::test::eventually([&] { return began.load() == 2; }));
    // The stopped sampling's fifth wait is no turn of the new one.
    ++waitsSeen_;
    feed(repeat(1, 9));
    EXPECT_EQ(posts.value(), 0) << "the count began again with the last start";
    feed({1});
    ASSERT_TRUE(posts.waitFor(1));
    ASSERT_TRUE(lumora::test::eventually([&] { return !s.isRunning(); }));
    EXPECT_EQ(began.load(), 2);
    EXPECT_EQ(posts.value(), 1);
}

// The client's quit waits for the process's sampling: its thread has ended when join returns.
TEST_F(Sampling, JoinEndsAWaitingSamplingBeforeItReturns) {
    SwitchSampler s(hooks());
    ASSERT_TRUE(s.start());
    ASSERT_TRUE(waits.waitFor(1));
    s.join();
    EXPECT_FALSE(s.isRunning());
    EXPECT_EQ(posts.value(), 0);
}

TEST_F(Sampling, AHookMayRestartOrStopItsOwnSampling) {
    SwitchSampler* self = nullptr;
    auto h = hooks();
    h.post = [&] {
        posts.add();
        if (posts.value() == 1)
            EXPECT_TRUE(self->start());  // from the sampling thread: it ends on its own
        else
            self->stop();
    };
    SwitchSampler s(h);
    self = &s;
    ASSERT_TRUE(s.start());
    feed(repeat(1, 10));
    ASSERT_TRUE(posts.waitFor(1));
    feed(repeat(1, 10));
    ASSERT_TRUE(posts.waitFor(2));
    ASSERT_TRUE(lumora::test::eventually([&] { return !s.isRunning(); }));
}

}  // namespace
