/*
 * Plays plugs and unplugs made by call to the callbacks, from a thread of its own. Before start()
 * the calls only edit the first batch; afterwards they become queue entries that run() takes in
 * order. m_ guards this state, and lifecycle_, taken before m_, keeps start() and stop() apart.
 * queued_ counts the batches promised and handled_ those done with, which is how drain() knows
 * that the callbacks have caught up.
 */
#include "platform/serialports/SimulatedSerialPortWatcher.h"

#include "platform/core/Thread.h"

namespace lumora {

SimulatedSerialPortWatcher::SimulatedSerialPortWatcher(std::string threadName)
    : threadName_(std::move(threadName)) {}

SimulatedSerialPortWatcher::~SimulatedSerialPortWatcher() {
    stop();
}

void SimulatedSerialPortWatcher::start(SerialPortEvents events) {
    std::lock_guard life(lifecycle_);
    if (thread_.joinable())
        return;
    {
        std::lock_guard g(m_);
        if (started_)
            return;
        started_ = true;
        // Counted although it never enters queue_, so that drain() right after start() waits for
        // it. With one plug() after that, queued_ is 2 and handled_ must reach 2.
        ++queued_;  // the first batch
        events_ = std::move(events);
    }
    thread_ = std::thread([this] { run(); });
}

void SimulatedSerialPortWatcher::requestStop() {
    std::lock_guard g(m_);
    stop_ = true;
    cv_.notify_all();
}

void SimulatedSerialPortWatcher::stop() {
    std::lock_guard life(lifecycle_);
    requestStop();
    if (!thread_.joinable() || thread_.get_id() == std::this_thread::get_id())
        return;
    thread_.join();
}

std::vector<SerialPort> SimulatedSerialPortWatcher::plug(std::vector<SerialPort> ports) {
    std::lock_guard g(m_);
    for (auto& p : ports) {
        p.id = nextSerialPortId();
        present_[p.id] = p;
    }
    if (!started_) {
        initial_.insert(initial_.end(), ports.begin(), ports.end());
    } else {
        queue_.push_back({false, ports});
        ++queued_;
        cv_.notify_all();
    }
    return ports;
}

bool SimulatedSerialPortWatcher::unplug(std::uint64_t id) {
    std::lock_guard g(m_);
    const auto it = present_.find(id);
    if (it == present_.end())
        return false;
    if (!started_) {
        // Taken back before it was reported, so it yields neither an arrival nor a removal.
        std::erase_if(initial_, [&](const SerialPort& p) { return p.id == id; });
    } else {
        queue_.push_back({true, {it->second}});
        ++queued_;
        cv_.notify_all();
    }
    present_.erase(it);
    return true;
}

int SimulatedSerialPortWatcher::unplugPath(const std::string& path) {
    std::vector<std::uint64_t> ids;
    {
        // Only collects ids under the lock: unplug() takes m_ itself and would deadlock here.
        std::lock_guard g(m_);
        for (const auto& [id, p] : present_)
            if (p.path == path)
                ids.push_back(id);
    }
    int n = 0;
    for (auto id : ids)
        n += unplug(id) ? 1 : 0;
    return n;
}

void SimulatedSerialPortWatcher::failStart(std::string reason) {
    std::lock_guard g(m_);
    failStart_ = true;
    failReason_ = std::move(reason);
}

void SimulatedSerialPortWatcher::drain() {
    std::unique_lock g(m_);
    // A snapshot, so that plugs made during the wait do not prolong it.
    const std::uint64_t target = queued_;
    cv_.wait(g, [&] { return handled_ >= target || !started_; });
}

void SimulatedSerialPortWatcher::run() {
    setCurrentThreadName(threadName_);
    if (events_.started)
        events_.started();
    std::vector<SerialPort> first;
    bool failed = false;
    std::string reason;
    {
        std::lock_guard g(m_);
        first.swap(initial_);
        failed = failStart_;
        reason = failReason_;
    }
    if (failed) {
        if (events_.failed)
            events_.failed(reason);
        if (events_.finished)
            events_.finished();
        std::lock_guard g(m_);
        // Entries queued so far are dropped after a failure and count as handled, which releases
        // drain().
        handled_ = queued_;
        queue_.clear();
        cv_.notify_all();
        return;
    }
    if (events_.arrived)
        events_.arrived(first);
    std::unique_lock g(m_);
    ++handled_;
    cv_.notify_all();
    for (;;) {
        cv_.wait(g, [&] { return stop_ || !queue_.empty(); });
        // Tested before the queue is read, so batches still waiting at a stop are dropped.
        if (stop_)
            break;
        Event e = std::move(queue_.front());
        queue_.pop_front();
        // Callbacks run unlocked because plug(), unplug() and requestStop() take m_.
        g.unlock();
        if (e.removal) {
            if (events_.removed)
                events_.removed(e.ports.front());
        } else if (events_.arrived) {
            events_.arrived(e.ports);
        }
        g.lock();
        ++handled_;
        cv_.notify_all();
    }
    queue_.clear();
    handled_ = queued_;
    cv_.notify_all();
    g.unlock();
    if (events_.finished)
        events_.finished();
}

}  // namespace lumora
