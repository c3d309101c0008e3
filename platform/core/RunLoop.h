#pragma once
// A run loop for a worker thread: tasks posted from any thread and timers on Clock::current(),
// run by the thread that runs the loop, in runs that may nest.
//
// Ownership: a loop is held as shared_ptr (create()); everyone who may post to it keeps a
// shared_ptr or a weak_ptr. Its lifetime is not its usefulness: once end() was called every
// post and addTimer is refused (false / 0), so work meant for a worker that has finished is
// never queued to it. The worker calls end() when it stops running the loop for good.
//
// Runs: run() and runFor() process tasks (in the order posted) and due timers (in deadline
// order; equal deadlines in the order added) until stop(), end(), or for runFor() the time
// passed on Clock::current() (a FakeClock's advance() wakes a waiting run). A task may run the
// same loop again (a nested run); stop() ends the innermost run active at that moment. A
// stop() while no run is active is kept and ends the next run at once, so a stop that races
// with the start of a run is never lost. Between two tasks a run re-checks stop and end: tasks
// still queued wait for the next run.
//
// Threads: every function may be called from any thread, except that one thread at a time runs
// the loop (run()/runFor() on a second thread while the first runs it throw std::logic_error).
// Tasks and timers run without the loop's lock held; they may post, add and cancel timers,
// stop, end and run the loop. Tasks dropped by end() are destroyed on the thread that called
// end(), outside the lock.
//
// Standard C++ only, so ThreadSanitizer covers the workers that use it.
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/core/Clock.h"

namespace lumora {

class RunLoop : public std::enable_shared_from_this<RunLoop> {
  public:
    using Task = std::function<void()>;
    using TimerId = std::uint64_t;
    enum class Result { Stopped, TimedOut, Ended };

    static std::shared_ptr<RunLoop> create(std::string name = {});
    // The innermost loop that the calling thread is running, or null.
    static std::shared_ptr<RunLoop> current();

    ~RunLoop();
    RunLoop(const RunLoop&) = delete;
    RunLoop& operator=(const RunLoop&) = delete;

    // Queues `task`. False (and `task` destroyed) when the loop has ended.
    bool post(Task task);
    // Runs `fn` on the loop `delay` from now, then every `interval` after it was due when
    // `interval` is positive. 0 when the loop has ended. A timer due while no run is active
    // runs in the next run.
    TimerId addTimer(Clock::Duration delay, Task fn, Clock::Duration interval = {});
    // True when the timer was still pending (a one-shot timer that is running is no longer).
    bool cancelTimer(TimerId id);

    Result run();
    Result runFor(Clock::Duration limit);
    void stop();
    // Refuses further work, drops queued tasks and timers, ends every active run (Ended) and
    // makes later runs return Ended at once. Idempotent.
    void end();

    bool isEnded() const;
    // True while a run of this loop is active on some thread.
    bool isRunning() const;
    const std::string& name() const { return name_; }

  private:
    explicit RunLoop(std::string name);
    struct Level {
        bool stopped = false;
    };
    struct Timer {
        TimerId id;
        Clock::Duration interval;
        std::shared_ptr<Task> fn;
    };
    using Key = std::pair<Clock::TimePoint, std::uint64_t>;  // deadline, sequence

    Result runUntil(const Clock::TimePoint* deadline);

    std::string name_;
    mutable std::mutex m_;
    ClockCondition cv_{m_};
    std::deque<Task> tasks_;
    std::map<Key, Timer> timers_;
    std::unordered_map<TimerId, Key> timerKeys_;
    std::uint64_t nextSeq_ = 0;
    TimerId nextTimer_ = 1;
    std::vector<Level*> levels_;  // active runs, innermost last
    std::thread::id runner_;
    bool pendingStop_ = false;
    bool ended_ = false;
};

}  // namespace lumora
