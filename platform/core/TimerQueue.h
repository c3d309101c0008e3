#pragma once
// One thread that runs callbacks at deadlines of Clock::current(), in deadline order (equal
// deadlines in the order they were scheduled).
//
// cancel() and the destructor wait for a callback that is running; on the main thread that wait
// goes through the loop waiter (platform/core/ThreadWait.h), which runs the calls a callback
// hands to the main thread and waits for (runOnMainBlocking), and nothing else.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/core/Clock.h"
#include "platform/core/ThreadWait.h"

namespace lumora {

class TimerQueue {
  public:
    using Id = std::uint64_t;
    using Callback = std::function<void()>;

    explicit TimerQueue(std::string threadName = "timer queue");
    // Stops the thread; a callback that is running finishes first. Pending timers are dropped.
    ~TimerQueue();
    TimerQueue(const TimerQueue&) = delete;
    TimerQueue& operator=(const TimerQueue&) = delete;

    // Runs `fn` once, `delay` from now. Returns an id for cancel().
    Id schedule(Clock::Duration delay, Callback fn);
    // Runs `fn` first after `first`, then every `interval` after the previous run was due.
    Id scheduleRepeating(Clock::Duration first, Clock::Duration interval, Callback fn);
    // Cancels a timer. Returns once a running call of it has returned, unless called from that
    // very callback. True when the timer was still pending or running.
    bool cancel(Id id);
    // Number of timers not yet run or cancelled (repeating ones count until cancelled).
    std::size_t pending() const;
    // Ends the thread as the destructor does, for an owner that lives on (a process-wide one)
    // at the final shutdown: later timers are kept but never run.
    void shutdown();

  private:
    struct Entry {
        Id id;
        Clock::Duration interval;  // zero for one-shot
        Callback fn;
    };
    using Key = std::pair<Clock::TimePoint, std::uint64_t>;  // deadline, sequence

    void run(std::stop_token st);

    mutable std::mutex m_;
    ClockCondition cv_{m_};
    std::shared_ptr<Latch> runningDone_;  // set when the running callback has returned
    std::map<Key, Entry> timers_;
    std::uint64_t nextSeq_ = 0;
    Id nextId_ = 1;
    Id runningId_ = 0;
    bool runningCancelled_ = false;
    std::thread::id runnerThread_;
    bool stopping_ = false;
    std::string name_;
    std::jthread thread_;
};

}  // namespace lumora
