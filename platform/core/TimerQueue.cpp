#include "platform/core/TimerQueue.h"

#include "platform/core/Thread.h"

namespace lumora {

TimerQueue::TimerQueue(std::string threadName) : name_(std::move(threadName)) {
    thread_ = std::jthread([this](std::stop_token st) { run(st); });
}

TimerQueue::~TimerQueue() { shutdown(); }

void TimerQueue::shutdown() {
    std::shared_ptr<Latch> running;
    {
        std::lock_guard g(m_);
        stopping_ = true;
        timers_.clear();
        if (runningId_ && std::this_thread::get_id() != runnerThread_)
            running = runningDone_;
    }
    cv_.notify_all();
    // The callback may be waiting for this very thread (a hand-over to the main thread).
    if (running)
        running->wait();
    if (thread_.joinable() && std::this_thread::get_id() != thread_.get_id())
        thread_.join();  // no callback starts once stopping
}

TimerQueue::Id TimerQueue::schedule(Clock::Duration delay, Callback fn) {
    return scheduleRepeating(delay, Clock::Duration::zero(), std::move(fn));
}

TimerQueue::Id TimerQueue::scheduleRepeating(Clock::Duration first, Clock::Duration interval,
                                             Callback fn) {
    std::lock_guard g(m_);
    const Id id = nextId_++;
    timers_.emplace(Key{Clock::current().now() + first, nextSeq_++},
                    Entry{id, interval, std::move(fn)});
    cv_.notify_all();
    return id;
}

bool TimerQueue::cancel(Id id) {
    std::shared_ptr<Latch> running;
    bool found = false;
    {
        std::lock_guard g(m_);
        for (auto it = timers_.begin(); it != timers_.end(); ++it) {
            if (it->second.id == id) {
                timers_.erase(it);
                found = true;
                break;
            }
        }
        if (runningId_ == id) {
            found = true;
            runningCancelled_ = true;  // a repeating timer is not put back (see run)
            if (std::this_thread::get_id() != runnerThread_)
                running = runningDone_;
        }
    }
    cv_.notify_all();
    if (running)
        running->wait();
    return found;
}

std::size_t TimerQueue::pending() const {
    std::lock_guard g(m_);
    return timers_.size() + (runningId_ ? 1 : 0);
}

void TimerQueue::run(std::stop_token st) {
    setCurrentThreadName(name_);
    std::unique_lock lk(m_);
    runnerThread_ = std::this_thread::get_id();
    while (!stopping_ && !st.stop_requested()) {
        if (timers_.empty()) {
            cv_.wait(lk, [&] { return stopping_ || !timers_.empty(); });
            continue;
        }
        const auto due = timers_.begin()->first.first;
        const auto firstKey = timers_.begin()->first;
        if (Clock::current().now() < due) {
            // Wakes on the deadline, a new earlier timer, a cancel or a clock change.
            cv_.waitUntil(lk, due, [&] {
                return stopping_ || timers_.empty() || timers_.begin()->first != firstKey;
            });
            continue;
        }
        auto node = timers_.extract(timers_.begin());
        Entry e = std::move(node.mapped());
        runningId_ = e.id;
        const auto done = std::make_shared<Latch>();
        runningDone_ = done;
        lk.unlock();
        e.fn();
        lk.lock();
        const bool cancelled = runningCancelled_;
        runningCancelled_ = false;
        runningId_ = 0;
        runningDone_.reset();
        done->set();
        if (!cancelled && e.interval > Clock::Duration::zero() && !stopping_) {
            timers_.emplace(Key{due + e.interval, nextSeq_++}, std::move(e));
        }
    }
}

}  // namespace lumora
