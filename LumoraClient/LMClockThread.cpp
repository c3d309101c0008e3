/*
 * Runs one named worker whose body sleeps on a clock wait that a stop request cuts short; start()
 * first ends the previous run, and stop() sets the flag, wakes the sleeper and waits for the body
 * before joining.
 */
#include "LumoraClient/LMClockThread.h"

#include "platform/core/Thread.h"
#include "platform/foundation/MainThread.h"

LMClockThread::~LMClockThread() {
    stop();
}

void LMClockThread::start(std::string name, std::function<void(LMClockThread&)> body) {
    stop();
    {
        std::lock_guard g(m_);
        stop_ = false;
    }
    auto done = std::make_shared<lumora::Completion>();
    done_ = done;
    thread_ = std::jthread([this, name = std::move(name), body = std::move(body), done] {
        lumora::setCurrentThreadName(name);
        body(*this);
        done->set();
    });
}

void LMClockThread::stop() {
    if (!thread_.joinable())
        return;
    {
        // Set under the lock, so a sleeper between its check and its wait cannot miss the wake-up.
        std::lock_guard g(m_);
        stop_ = true;
    }
    cv_.notify_all();
    // On the main thread the wait runs the event loop: the body may be handing work to it.
    if (done_)
        done_->wait();
    thread_.join();
    done_.reset();
}

bool LMClockThread::isRunning() const {
    return thread_.joinable() && done_ && !done_->isSet();
}

// False once a stop is asked for, so a body can loop on it.
bool LMClockThread::sleepFor(lumora::Clock::Duration d) {
    std::unique_lock lk(m_);
    cv_.waitFor(lk, d, [this] { return stop_; });
    return !stop_;
}

bool LMClockThread::stopRequested() const {
    std::lock_guard g(m_);
    return stop_;
}
