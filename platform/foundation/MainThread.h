#pragma once
// Hand-over to the main (GUI) thread, and the rule that keeps it deadlock-free: main-thread
// code never blocks on a worker in a bare wait; it waits in a nested event loop (Completion),
// so a worker's runOnMainBlocking() still runs meanwhile.
#include <functional>
#include <memory>
#include <thread>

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
void runOnMainBlocking(std::function<void()> fn);

// A one-shot event. wait() on the main thread keeps running the event loop (posted calls,
// timers, sockets; also while the application is quitting) until set(), and blocks while there
// is nothing to do; on any other thread it is a plain condition wait. set() may come from any
// thread, any time.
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

// Runs `fn` and returns when it has run. Off the main thread it is a direct call; on the main
// thread `fn` runs on a thread of its own while the main thread waits in a nested event loop,
// for work that may itself need the main thread (observers handing work to it, dialogs).
template <class Fn>
void runAwayFromMain(Fn fn) {
    if (!isMainThread()) {
        fn();
        return;
    }
    Completion done;
    std::thread t([&] {
        fn();
        done.set();
    });
    done.wait();
    t.join();
}

}  // namespace lumora
