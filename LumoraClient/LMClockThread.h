#pragma once
// A worker thread of the client that waits only on the clock: the signal monitor's
// "singal thread" and the transfer-rate thread. Its body sleeps with Run::sleepFor(), which
// ends early when the run is asked to stop, so a stop is prompt under the real clock and needs
// no advance of a FakeClock.
//
// Neither start() nor stop() waits for a body: each start() is a new run with its own stop
// mark, which begins once the previous run has ended (lumora::StoppableThread). A restart
// while a stop is pending therefore runs once, after the old body has ended.
//
// Thread contract: every function from any thread; join() and the destructor block, so they
// belong to the final shutdown (and a body must never wait for the thread that joins it).
#include <functional>
#include <string>

#include "platform/core/StoppableThread.h"

class LMClockThread {
  public:
    using Run = lumora::StoppableThread::Run;

    LMClockThread() = default;
    // Stops and joins every run (the final shutdown).
    ~LMClockThread() = default;
    LMClockThread(const LMClockThread&) = delete;
    LMClockThread& operator=(const LMClockThread&) = delete;

    // Asks a running body to end and runs `body` on a new thread named `name` once it has.
    void start(std::string name, std::function<void(Run&)> body) {
        thread_.start(std::move(name), std::move(body));
    }
    // Asks the body to end; returns at once.
    void stop() { thread_.stop(); }
    // True from start() until the last body has returned.
    bool isRunning() const { return thread_.isRunning(); }
    // Waits until every body has returned: the final shutdown only.
    void join() { thread_.join(); }

  private:
    lumora::StoppableThread thread_;
};
