#include "platform/core/ThreadWait.h"

#include <atomic>

namespace lumora {
namespace {

std::atomic<LoopWaiter*> g_waiter{nullptr};

}  // namespace

void installLoopWaiter(LoopWaiter* waiter) {
    g_waiter.store(waiter, std::memory_order_release);
}

void Latch::set() {
    LoopWaiter* waiter = nullptr;
    {
        std::lock_guard g(m_);
        set_ = true;
        if (loopWaiters_ > 0)
            waiter = g_waiter.load(std::memory_order_acquire);
        // Under the lock: a waiter that sees set_ may destroy this latch as soon as it is
        // released.
        cv_.notify_all();
    }
    if (waiter)
        waiter->wake();
}

bool Latch::isSet() const {
    std::lock_guard g(m_);
    return set_;
}

void Latch::wait() {
    LoopWaiter* waiter = g_waiter.load(std::memory_order_acquire);
    if (waiter && waiter->waitsOnThisThread()) {
        {
            std::lock_guard g(m_);
            if (set_)
                return;
            ++loopWaiters_;
        }
        waiter->waitUntil([this] { return isSet(); });
        std::lock_guard g(m_);
        --loopWaiters_;
        return;
    }
    std::unique_lock lk(m_);
    cv_.wait(lk, [&] { return set_; });
}

}  // namespace lumora
