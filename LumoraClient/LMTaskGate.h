#pragma once
// Which connection post ends the running task of a task queue.
//
// A queue opens the gate just before it starts a task (begin()). The first terminal state
// (2 connected, 4 failed, 6 cancelled, 8 disconnected) that any connection posts after that,
// on any thread, is the task's outcome; the gate then closes. Posts while no task runs, and
// every post after a task's outcome, are dropped: a connection that reports its failure twice
// (the campus wireless posts 4 once for its reason and once more) or a late post of the
// previous task never ends the next one.
//
// Standard C++ only. begin() and close() belong to the queue's thread; offer() may be called
// from any thread, concurrently.
#include <cstdint>
#include <mutex>
#include <optional>

namespace lmclient {

// "Result" handed to a queue's operation for a terminal state.
enum TaskResult : int {
    kResultSucceeded = 0,  // 2 connected, 8 disconnected
    kResultFailed = 1,     // 4
    kResultCancelled = 2,  // 6
};

// The result of a terminal state; nullopt for every other state.
std::optional<TaskResult> resultForState(std::int32_t state);

struct TaskOutcome {
    std::uint64_t task = 0;  // the serial begin() gave
    std::int32_t state = 0;
    TaskResult result = kResultFailed;
    bool succeeded() const { return result == kResultSucceeded; }
};

class LMTaskGate {
  public:
    // Opens the gate for a new task; its serial (1, 2, ...).
    std::uint64_t begin();
    // Closes the gate without an outcome (the queue finished).
    void close();
    // The outcome when `state` is the first terminal state since begin(); nullopt otherwise.
    std::optional<TaskOutcome> offer(std::int32_t state);
    bool isOpen() const;

  private:
    mutable std::mutex m_;
    std::uint64_t serial_ = 0;
    bool open_ = false;
};

}  // namespace lmclient
