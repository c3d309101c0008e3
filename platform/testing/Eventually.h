#pragma once
// Waiting in tests for something another thread does. The limit is a guard against a hang
// (a failure), never the thing being tested: timers and time-outs under test run on a
// FakeClock.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace lumora::test {

constexpr std::chrono::seconds kHangGuard{20};

// A flag one thread sets and another waits for.
class Signal {
public:
    void set();
    bool isSet() const;
    // True when set within `limit` (real time).
    bool wait(std::chrono::milliseconds limit = kHangGuard) const;

private:
    mutable std::mutex m_;
    mutable std::condition_variable cv_;
    bool set_ = false;
};

// A counter that threads increment and a test waits on.
class Counter {
public:
    void add(int n = 1);
    int value() const;
    bool waitFor(int atLeast, std::chrono::milliseconds limit = kHangGuard) const;

private:
    mutable std::mutex m_;
    mutable std::condition_variable cv_;
    int n_ = 0;
};

// Re-checks `pred` each time `poke` would matter: for state that has no event of its own
// (another process's output, a file). Checks every millisecond up to `limit`.
bool eventually(const std::function<bool()>& pred, std::chrono::milliseconds limit = kHangGuard);

}  // namespace lumora::test
