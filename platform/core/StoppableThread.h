#pragma once
// A worker thread that its owner starts and stops without ever waiting for it.
//
// Each start() begins a new run with its own stop mark. stop() sets the current run's mark,
// wakes its sleepFor() and returns at once. A new run starts on a thread of its own that first
// waits for every earlier run to end, so two bodies never run at once; a run that was stopped
// (or superseded by a later start()) before its turn never runs its body. So stop, start,
// stop, start in any order and from any thread: at most one body at a time, the last start()
// runs once, and no caller blocks.
//
// When a run ends (its body returned or threw, or it was skipped) `onEnded` is called on that
// run's thread; hand it to the main thread with lumora::runOnMain(context, ...) when a window
// waits for it. What a body or `onEnded` throws is logged with the run's name
// (WorkFailure.h) and ends that run as if it had returned; it never ends the process.
//
// join() is the one blocking call: it waits until every run has ended. It is for destructors
// and the final shutdown, never for a thread with an event loop in normal work (there it waits
// through the loop waiter, ThreadWait.h). Called on a run's own thread it does not wait for that
// run. The destructor is stop() then join().
//
// Standard C++ only (ThreadSanitizer covers it); every function may be called from any thread.
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/core/Clock.h"

namespace lumora {

class StoppableThread {
  public:
    // What a body sees of its own run.
    class Run {
      public:
        // True once this run was asked to stop (stop(), a later start(), or the destructor).
        bool stopRequested() const;
        // Waits `d` on Clock::current(); false when asked to stop meanwhile (at once when it
        // was asked before).
        bool sleepFor(Clock::Duration d);

        struct State;  // opaque

      private:
        friend class StoppableThread;
        explicit Run(std::shared_ptr<State> s) : s_(std::move(s)) {}
        std::shared_ptr<State> s_;
    };
    using Body = std::function<void(Run&)>;

    StoppableThread() = default;
    // stop(), then join().
    ~StoppableThread();
    StoppableThread(const StoppableThread&) = delete;
    StoppableThread& operator=(const StoppableThread&) = delete;

    // Asks the current run to stop and starts a new one, named `name` (cut to 15 bytes; empty:
    // unnamed), whose `body` runs once all earlier runs have ended. False when no thread could
    // be made (the run is then dropped; onEnded is not called).
    bool start(std::string name, Body body, std::function<void()> onEnded = {});
    // As start(), but the earlier runs are not asked to stop: the new run follows them in turn
    // (a queue of work on one thread at a time). stop() before its turn still skips it.
    bool startAfter(std::string name, Body body, std::function<void()> onEnded = {});
    // Asks the current run to stop. Never waits.
    void stop();
    // True from start() until the last run has ended.
    bool isRunning() const;
    // True on the thread of any run of this object.
    bool isCurrentThread() const;
    // Waits until every run has ended (see above).
    void join();

  private:
    bool begin(std::string name, Body body, std::function<void()> onEnded, bool stopEarlier);

    mutable std::mutex m_;
    std::shared_ptr<Run::State> last_;  // the newest run; it holds the chain of older ones
};

}  // namespace lumora
