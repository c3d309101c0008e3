/*
 * Runs queued tasks and timers on whichever thread calls run() or runFor(), while other threads
 * feed the loop under one mutex. Both entry points lead to runUntil(), which on each pass checks
 * for an end or a stop, then runs one task or one due timer with the mutex released, and otherwise
 * sleeps until something changes. Each active run has a Level on its own stack, so stop() can
 * reach the innermost one while end() reaches them all. Whatever changes the state a sleeping run
 * depends on must notify `cv_`.
 */
#include "platform/core/RunLoop.h"

#include <stdexcept>
#include <utility>

namespace lumora {
namespace {

// The loops this thread is running, innermost last (a task of one loop may run another).
thread_local std::vector<RunLoop*> t_running;

struct RunningMark {
    explicit RunningMark(RunLoop* loop) { t_running.push_back(loop); }
    ~RunningMark() { t_running.pop_back(); }
};

}  // namespace

std::shared_ptr<RunLoop> RunLoop::create(std::string name) {
    return std::shared_ptr<RunLoop>(new RunLoop(std::move(name)));
}

// Gives null as well when the loop's last owner is already gone.
std::shared_ptr<RunLoop> RunLoop::current() {
    if (t_running.empty())
        return nullptr;
    return t_running.back()->weak_from_this().lock();
}

RunLoop::RunLoop(std::string name) : name_(std::move(name)) {}

RunLoop::~RunLoop() {
    end();
}

bool RunLoop::post(Task task) {
    std::unique_lock lk(m_);
    if (ended_) {
        lk.unlock();
        task = nullptr;  // whatever it holds is released outside the lock
        return false;
    }
    tasks_.push_back(std::move(task));
    cv_.notify_all();
    return true;
}

RunLoop::TimerId RunLoop::addTimer(Clock::Duration delay, Task fn, Clock::Duration interval) {
    // Shared, so that a callback which cancels its own timer does not destroy itself while
    // running.
    auto shared = std::make_shared<Task>(std::move(fn));
    std::unique_lock lk(m_);
    if (ended_) {
        lk.unlock();
        shared.reset();
        return 0;
    }
    const TimerId id = nextTimer_++;
    // The sequence number keeps keys unique and puts timers with equal deadlines in the order they
    // were added.
    const Key key{Clock::current().now() + delay, nextSeq_++};
    timers_.emplace(key, Timer{id, interval, std::move(shared)});
    timerKeys_.emplace(id, key);
    cv_.notify_all();
    return id;
}

bool RunLoop::cancelTimer(TimerId id) {
    // Declared before the guard, so it is destroyed after the mutex is released; the callback's
    // captures may call back into the loop.
    std::shared_ptr<Task> dropped;
    std::lock_guard g(m_);
    const auto it = timerKeys_.find(id);
    if (it == timerKeys_.end())
        return false;
    const auto t = timers_.find(it->second);
    dropped = std::move(t->second.fn);
    timers_.erase(t);
    timerKeys_.erase(it);
    return true;
}

RunLoop::Result RunLoop::run() {
    return runUntil(nullptr);
}

RunLoop::Result RunLoop::runFor(Clock::Duration limit) {
    // The deadline is fixed once, so time spent inside tasks counts towards the limit.
    const Clock::TimePoint deadline = Clock::current().now() + limit;
    return runUntil(&deadline);
}

RunLoop::Result RunLoop::runUntil(const Clock::TimePoint* deadline) {
    // Keeps the loop alive for the whole run even if its last owner lets go inside a task.
    const auto self = weak_from_this().lock();
    std::unique_lock lk(m_);
    if (ended_)
        return Result::Ended;
    const auto me = std::this_thread::get_id();
    if (!levels_.empty() && runner_ != me)
        throw std::logic_error("RunLoop " + name_ + " is already run by another thread");
    // Uses up a stop() that came while no run was active; only this one run is cut short.
    if (pendingStop_) {
        pendingStop_ = false;
        return Result::Stopped;
    }
    Level level;
    levels_.push_back(&level);
    runner_ = me;
    RunningMark mark(this);
    // Leaves the level also when a task throws (the lock is not held then).
    struct LevelGuard {
        RunLoop& loop;
        std::unique_lock<std::mutex>& lk;
        // The guard is declared after `lk`, so it runs first and the level is removed under the
        // mutex, before `level` itself goes out of scope.
        ~LevelGuard() {
            if (!lk.owns_lock())
                lk.lock();
            loop.levels_.pop_back();
            if (loop.levels_.empty())
                loop.runner_ = {};
        }
    } guard{*this, lk};
    Result result = Result::Ended;
    for (;;) {
        if (ended_) {
            result = Result::Ended;
            break;
        }
        if (level.stopped) {
            result = Result::Stopped;
            break;
        }
        // Tasks go before timers, and the deadline is looked at only when neither is ready. So
        // runFor() with a zero limit still runs what is already waiting.
        if (!tasks_.empty()) {
            Task task = std::move(tasks_.front());
            tasks_.pop_front();
            lk.unlock();
            task();
            // Releases the captures while the mutex is free; one whose destructor posts would
            // otherwise block on it.
            task = nullptr;
            lk.lock();
            continue;
        }
        const Clock::TimePoint now = Clock::current().now();
        if (!timers_.empty() && timers_.begin()->first.first <= now) {
            auto node = timers_.extract(timers_.begin());
            Timer& timer = node.mapped();
            std::shared_ptr<Task> fn = timer.fn;
            if (timer.interval > Clock::Duration::zero()) {
                // Re-armed before it runs, so the callback can cancel itself.
                const Key next{node.key().first + timer.interval, nextSeq_++};
                // Both maps must change together, since cancelTimer() finds the timer through this
                // key.
                timerKeys_[timer.id] = next;
                node.key() = next;
                timers_.insert(std::move(node));
            } else {
                timerKeys_.erase(timer.id);
            }
            lk.unlock();
            (*fn)();
            fn.reset();
            lk.lock();
            continue;
        }
        if (deadline && now >= *deadline) {
            result = Result::TimedOut;
            break;
        }
        bool haveWake = deadline != nullptr;
        Clock::TimePoint wake = deadline ? *deadline : Clock::TimePoint{};
        if (!timers_.empty()) {
            const auto first = timers_.begin()->first.first;
            if (!haveWake || first < wake)
                wake = first;
            haveWake = true;
        }
        // A timer added during the wait ends it only if it is due before `wake`: when sleeping
        // until 500, one due at 200 wakes the run, which then computes a new `wake`.
        const auto woken = [&] {
            return ended_ || level.stopped || !tasks_.empty() ||
                   (!timers_.empty() && (!haveWake || timers_.begin()->first.first < wake));
        };
        if (haveWake)
            cv_.waitUntil(lk, wake, woken);
        else
            cv_.wait(lk, woken);
    }
    return result;
}

void RunLoop::stop() {
    std::lock_guard g(m_);
    if (levels_.empty())
        pendingStop_ = true;
    else
        levels_.back()->stopped = true;
    cv_.notify_all();
}

void RunLoop::end() {
    // Swapping under the mutex leaves the members empty at once.
    std::deque<Task> tasks;
    std::map<Key, Timer> timers;
    {
        std::lock_guard g(m_);
        ended_ = true;
        tasks.swap(tasks_);
        timers.swap(timers_);
        timerKeys_.clear();
        cv_.notify_all();
    }
    // `tasks` and `timers` are destroyed here, outside the lock: what they hold may post.
}

bool RunLoop::isEnded() const {
    std::lock_guard g(m_);
    return ended_;
}

bool RunLoop::isRunning() const {
    std::lock_guard g(m_);
    return !levels_.empty();
}

}  // namespace lumora
