#pragma once
// The one time source of the suite. Every delay, time-out, cache age and timer goes through
// Clock::current(), so tests install a FakeClock and run "16 s" in microseconds.
//
// Standard C++ only: used by the serial link, the AT engine and the login module as well as
// by the Qt side.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

namespace lumora {

class Clock {
public:
    using Duration = std::chrono::nanoseconds;
    using TimePoint = std::chrono::steady_clock::time_point;  // deadlines and ages
    using WallTime = std::chrono::system_clock::time_point;   // stamps shown to people

    virtual ~Clock() = default;
    virtual TimePoint now() const = 0;
    virtual WallTime wallNow() const = 0;
    // A manual clock moves only in advance(); waits on it block on their condition alone.
    virtual bool isManual() const { return false; }

    // The installed clock; the real one unless a test installed another.
    static Clock& current();
    static Clock& real();
    // Installs `clock` (nullptr restores the real clock). The caller keeps it alive until it
    // is replaced and no thread uses it any more. Prefer ScopedClock.
    static void install(Clock* clock);
};

// A clock that only moves when told. advance() wakes every wait that runs under it
// (ClockCondition and the timers built on it), so they re-check their deadlines.
class FakeClock final : public Clock {
public:
    // Starts at a fixed steady point and at 2013-04-09 09:05:03 UTC on the wall.
    FakeClock();
    TimePoint now() const override;
    WallTime wallNow() const override;
    bool isManual() const override { return true; }

    void advance(Duration d);
    void setWall(WallTime t);

private:
    std::atomic<int64_t> steadyNs_;
    std::atomic<int64_t> wallNs_;
};

// Installs a clock for its lifetime (tests). Install before starting the threads that wait on
// it and stop them before this object dies.
class ScopedClock {
public:
    explicit ScopedClock(Clock& c) : previous_(&Clock::current()) { Clock::install(&c); }
    ~ScopedClock() { Clock::install(previous_ == &Clock::real() ? nullptr : previous_); }
    ScopedClock(const ScopedClock&) = delete;
    ScopedClock& operator=(const ScopedClock&) = delete;

private:
    Clock* previous_;
};

namespace detail {
// Waits that run under a manual clock register a wake-up here for as long as their condition
// lives; FakeClock::advance calls them all. The node's mutex is taken before the condition's
// own mutex, never the other way round.
struct WakeNode {
    std::mutex m;
    std::function<void()> wake;  // empty once the condition is gone
};
std::shared_ptr<WakeNode> registerWake(std::function<void()> wake);
void unregisterWake(const std::shared_ptr<WakeNode>& node);
void wakeAllWaiters();
}  // namespace detail

// How a condition variable type waits for a relative time; specialised for Boost in
// platform/core/BoostClockWait.h so the link and the engine keep their Boost.Thread primitives.
template <class CondVar>
struct ClockWaitTraits {
    template <class Lock>
    static void waitFor(CondVar& cv, Lock& lock, Clock::Duration d) {
        cv.wait_for(lock, d);
    }
};

// A condition variable bound to one mutex whose timed waits follow Clock::current(): under the
// real clock they are ordinary timed waits, under a FakeClock they end when advance() passes
// the deadline. Do not destroy it while holding its mutex.
template <class Mutex, class CondVar>
class BasicClockCondition {
public:
    explicit BasicClockCondition(Mutex& m) : mutex_(m) {}
    ~BasicClockCondition() {
        if (node_) detail::unregisterWake(node_);
    }
    BasicClockCondition(const BasicClockCondition&) = delete;
    BasicClockCondition& operator=(const BasicClockCondition&) = delete;

    void notify_one() { cv_.notify_one(); }
    void notify_all() { cv_.notify_all(); }

    template <class Lock>
    void wait(Lock& lock) {
        cv_.wait(lock);
    }
    template <class Lock, class Pred>
    void wait(Lock& lock, Pred pred) {
        while (!pred()) cv_.wait(lock);
    }

    // Returns pred() at the end: true when it became true before the deadline.
    template <class Lock, class Pred>
    bool waitUntil(Lock& lock, Clock::TimePoint deadline, Pred pred) {
        Clock& clock = Clock::current();
        if (clock.isManual()) ensureRegistered();
        while (!pred()) {
            const auto now = clock.now();
            if (now >= deadline) return pred();
            if (clock.isManual())
                cv_.wait(lock);
            else
                ClockWaitTraits<CondVar>::waitFor(cv_, lock, deadline - now);
        }
        return true;
    }
    template <class Lock, class Pred>
    bool waitFor(Lock& lock, Clock::Duration d, Pred pred) {
        return waitUntil(lock, Clock::current().now() + d, pred);
    }

private:
    // Called with mutex_ held; registration takes only the registry's own lock.
    void ensureRegistered() {
        if (node_) return;
        node_ = detail::registerWake([this] {
            std::lock_guard<Mutex> g(mutex_);
            cv_.notify_all();
        });
    }

    Mutex& mutex_;
    CondVar cv_;
    std::shared_ptr<detail::WakeNode> node_;
};

using ClockCondition = BasicClockCondition<std::mutex, std::condition_variable>;

}  // namespace lumora
