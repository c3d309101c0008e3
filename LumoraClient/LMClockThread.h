#pragma once
// A worker thread of the client that waits only on the clock: the signal monitor's
// "singal thread" and the transfer-rate thread. Its body sleeps with sleepFor(), which ends
// early when the thread is asked to stop, so stop() is prompt under the real clock and needs
// no advance of a FakeClock.
//
// Thread contract: start() and stop() on one owning thread (the main thread: stop() then
// waits in a nested event loop, so work the body hands to the main thread still runs);
// sleepFor() and stopRequested() on the worker.
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/core/Clock.h"

namespace lumora {
class Completion;
}

class LMClockThread {
  public:
    LMClockThread() = default;
    // stop()
    ~LMClockThread();
    LMClockThread(const LMClockThread&) = delete;
    LMClockThread& operator=(const LMClockThread&) = delete;

    // Stops a running body first, then runs `body` on a new thread named `name`.
    void start(std::string name, std::function<void(LMClockThread&)> body);
    // Asks the body to end and returns once it has.
    void stop();
    // True from start() until the body has returned.
    bool isRunning() const;

    // Worker: waits `d` on lumora::Clock::current(); false when asked to stop meanwhile.
    bool sleepFor(lumora::Clock::Duration d);
    bool stopRequested() const;

  private:
    mutable std::mutex m_;
    lumora::ClockCondition cv_{m_};
    bool stop_ = false;
    std::jthread thread_;
    std::shared_ptr<lumora::Completion> done_;
};
