/*
 * Lets a test block until another thread sets a flag or raises a count, or until a limit passes;
 * state that nobody notifies about is polled by eventually().
 */
#include "platform/testing/Eventually.h"

#include <thread>

namespace lumora::test {

// Notifies under the lock: a waiter may destroy the object as soon as it sees the change.
void Signal::set() {
    std::lock_guard g(m_);
    set_ = true;
    cv_.notify_all();
}

bool Signal::isSet() const {
    std::lock_guard g(m_);
    return set_;
}

bool Signal::wait(std::chrono::milliseconds limit) const {
    std::unique_lock lk(m_);
    // The predicate is tested before sleeping, so a set() that came first is not missed, and a
    // spurious wake-up does not end the wait.
    return cv_.wait_for(lk, limit, [&] { return set_; });
}

void Counter::add(int n) {
    std::lock_guard g(m_);
    n_ += n;
    cv_.notify_all();
}

int Counter::value() const {
    std::lock_guard g(m_);
    return n_;
}

bool Counter::waitFor(int atLeast, std::chrono::milliseconds limit) const {
    std::unique_lock lk(m_);
    return cv_.wait_for(lk, limit, [&] { return n_ >= atLeast; });
}

bool eventually(const std::function<bool()>& pred, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        // A last try after the deadline catches a change made during the final sleep.
        if (std::chrono::steady_clock::now() >= end) return pred();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace lumora::test
