#pragma once
// Waiting for another thread without breaking the rules of the waiting thread.
//
// The main thread of a Qt program never blocks on a worker in a bare wait: while it waits it
// runs the calls that workers hand to it and wait for (platform/foundation's runOnMainBlocking),
// so a worker that itself needs the main thread (a dialog) still gets it; nothing else of its
// event loop runs inside the wait. Standard C++ code cannot tell which thread that is, so the Qt
// layer (platform/foundation) installs a LoopWaiter when it is loaded; without one, and on every
// other thread, waits are plain condition waits.
//
// Standard C++ only; any thread.
#include <condition_variable>
#include <functional>
#include <mutex>

namespace lumora {

class LoopWaiter {
  public:
    virtual ~LoopWaiter() = default;
    // Whether a wait on the calling thread must keep its event loop running.
    virtual bool waitsOnThisThread() = 0;
    // Blocks the calling thread until `done()` holds, running meanwhile what the thread must
    // serve for others; `done` is checked again after every wake().
    virtual void waitUntil(const std::function<bool()>& done) = 0;
    // Makes a waitUntil() in progress check `done` again. Any thread.
    virtual void wake() = 0;
};

// Installs the process's loop waiter (null: none). The object must live until the process
// ends or until it is replaced.
void installLoopWaiter(LoopWaiter* waiter);

// A one-shot event: set() from any thread, at any time; wait() returns once it was set, on a
// thread with an event loop (see above) while running that loop.
class Latch {
  public:
    Latch() = default;
    Latch(const Latch&) = delete;
    Latch& operator=(const Latch&) = delete;

    void set();
    bool isSet() const;
    void wait();

  private:
    mutable std::mutex m_;
    std::condition_variable cv_;
    bool set_ = false;
    int loopWaiters_ = 0;
};

}  // namespace lumora
