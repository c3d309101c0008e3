#pragma once
// Hand-over to the main (GUI) thread. The rule that keeps it deadlock-free and re-entry-free:
// the main thread never waits for a worker, neither in a bare wait nor in a nested event loop
// (whatever the nested loop delivers -- a card event, a click, quit -- re-enters code whose
// caller is suspended). Work for a worker goes through runAsync (Async.h) and comes back with
// runOnMain(context, fn); workers may wait for the main thread (runOnMainBlocking) because it
// never waits for them. The main thread's few remaining waits for a thread (Completion, Latch
// in platform/core: a removal from the notification centre while a worker delivers to the
// observer, the final shutdown's joins) are no event loop: they run only the hand-overs of
// workers blocked in runOnMainBlocking, so nothing else re-enters the waiting code.
#include <functional>
#include <memory>

class QEventLoop;
class QObject;

namespace lumora {

// True on the QCoreApplication's thread (false when there is no application).
bool isMainThread();

// Queues `fn` to the main thread's event loop; calls run in the order they were queued (also
// when queued from the main thread itself). Without an application `fn` runs at once.
void runOnMain(std::function<void()> fn);

// As runOnMain(fn), in the same FIFO order, but dropped when `context` (a QObject of the main
// thread, such as a window) is destroyed before `fn` runs: a worker's result for a window that
// has closed meanwhile. The caller keeps `context` alive for the duration of this call (a
// window that joins its workers before it dies does); a null context drops `fn`.
void runOnMain(const QObject* context, std::function<void()> fn);

// Runs `fn` on the main thread and returns when it has run; a direct call on the main thread.
// It runs in the main loop's order, or earlier inside a main-thread wait (Completion::wait).
// What `fn` throws is thrown again here.
void runOnMainBlocking(std::function<void()> fn);

// A one-shot event. wait() on the main thread blocks until set(), running meanwhile only the
// calls that workers hand over with runOnMainBlocking (never the event loop: no timer, posted
// call, event or user input); on any other thread it is a plain condition wait. set() may come
// from any thread, any time.
class Completion {
  public:
    Completion();
    ~Completion();
    Completion(const Completion&) = delete;
    Completion& operator=(const Completion&) = delete;
    void set();
    bool isSet() const;
    void wait();

  private:
    struct State;
    std::shared_ptr<State> s_;
};

}  // namespace lumora
