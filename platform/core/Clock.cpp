#include "platform/core/Clock.h"

#include <list>

namespace lumora {
namespace {

class RealClock final : public Clock {
  public:
    TimePoint now() const override { return std::chrono::steady_clock::now(); }
    WallTime wallNow() const override { return std::chrono::system_clock::now(); }
};

RealClock& realClock() {
    // Never destroyed: threads of static objects (a run loop of a process-wide backend) may
    // still read the time while the statics are torn down at exit.
    static auto* clock = new RealClock;
    return *clock;
}

std::atomic<Clock*> g_current{nullptr};

struct WakeRegistry {
    std::mutex m;
    std::list<std::shared_ptr<detail::WakeNode>> nodes;
};

WakeRegistry& registry() {
    static auto* r = new WakeRegistry;  // outlives every static condition
    return *r;
}

}  // namespace

Clock& Clock::current() {
    Clock* c = g_current.load(std::memory_order_acquire);
    return c ? *c : realClock();
}

Clock& Clock::real() {
    return realClock();
}

void Clock::install(Clock* clock) {
    g_current.store(clock, std::memory_order_release);
    detail::wakeAllWaiters();  // waits that began under the old clock re-read the time
}

// 2013-04-09 09:05:03 UTC: a fixed, recognisable wall time for stamps in tests.
FakeClock::FakeClock()
    : steadyNs_(int64_t{1'000'000'000'000}), wallNs_(int64_t{1365498303} * 1'000'000'000) {}

Clock::TimePoint FakeClock::now() const {
    return TimePoint(std::chrono::nanoseconds(steadyNs_.load()));
}

Clock::WallTime FakeClock::wallNow() const {
    return WallTime(
        std::chrono::duration_cast<WallTime::duration>(std::chrono::nanoseconds(wallNs_.load())));
}

void FakeClock::advance(Duration d) {
    steadyNs_ += d.count();
    wallNs_ += d.count();
    detail::wakeAllWaiters();
}

void FakeClock::setWall(WallTime t) {
    wallNs_ = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

namespace detail {

std::shared_ptr<WakeNode> registerWake(std::function<void()> wake) {
    auto node = std::make_shared<WakeNode>();
    node->wake = std::move(wake);
    auto& r = registry();
    std::lock_guard g(r.m);
    r.nodes.push_back(node);
    return node;
}

void unregisterWake(const std::shared_ptr<WakeNode>& node) {
    {
        std::lock_guard g(node->m);  // waits for a wake-up in progress
        node->wake = nullptr;
    }
    auto& r = registry();
    std::lock_guard g(r.m);
    r.nodes.remove(node);
}

void wakeAllWaiters() {
    std::list<std::shared_ptr<WakeNode>> nodes;
    {
        auto& r = registry();
        std::lock_guard g(r.m);
        nodes = r.nodes;
    }
    for (auto& n : nodes) {
        std::lock_guard g(n->m);
        if (n->wake)
            n->wake();
    }
}

}  // namespace detail
}  // namespace lumora
