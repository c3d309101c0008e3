#include "platform/foundation/MainThread.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThread>
#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>

#include "platform/core/ThreadWait.h"

namespace lumora {
namespace {

// A call a worker waits for on the main thread (runOnMainBlocking). It runs once: from the main
// loop in the usual order, or earlier from a main-thread wait.
struct HandOver {
    std::function<void()> fn;
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    std::exception_ptr error;  // what `fn` threw, thrown again in the waiting worker
};

// The main thread's waits and the hand-overs they may run.
struct MainWaits {
    std::mutex m;
    std::condition_variable cv;
    std::deque<std::shared_ptr<HandOver>> pending;
};

MainWaits& mainWaits() {
    static auto* w = new MainWaits;  // used until the process ends
    return *w;
}

// Makes a main-thread wait in progress check again. Any thread.
void wakeMainWait() {
    MainWaits& w = mainWaits();
    {
        // Taken once, so a waiter that has just found nothing to do is already waiting.
        std::lock_guard g(w.m);
    }
    w.cv.notify_all();
}

// True when `h` was still pending: the caller runs it.
bool claim(const std::shared_ptr<HandOver>& h) {
    MainWaits& w = mainWaits();
    std::lock_guard g(w.m);
    const auto it = std::find(w.pending.begin(), w.pending.end(), h);
    if (it == w.pending.end())
        return false;
    w.pending.erase(it);
    return true;
}

void runHandOver(HandOver& h) {
    try {
        h.fn();
    } catch (...) {
        h.error = std::current_exception();
    }
    std::lock_guard g(h.m);
    h.done = true;
    h.cv.notify_all();
}

// The main thread's wait, which is no event loop: it blocks until `done()` holds, running
// meanwhile only the hand-overs that workers are blocked on (a worker the main thread waits for
// may be one of them). No timer, posted call, card or network event, user input or quit runs
// inside it, so nothing re-enters code whose caller is suspended here. A hand-over may still
// open a modal dialog, whose own loop is the one place for the user's input.
void waitOnMain(const std::function<bool()>& done) {
    MainWaits& w = mainWaits();
    std::unique_lock l(w.m);
    for (;;) {
        if (done())
            return;
        if (!w.pending.empty()) {
            auto h = std::move(w.pending.front());
            w.pending.pop_front();
            l.unlock();
            runHandOver(*h);
            l.lock();
            continue;
        }
        w.cv.wait(l);
    }
}

// Lets the standard C++ layers (platform/core) wait on the main thread the same way.
class MainLoopWaiter final : public LoopWaiter {
  public:
    bool waitsOnThisThread() override { return isMainThread(); }
    void waitUntil(const std::function<bool()>& done) override { waitOnMain(done); }
    void wake() override { wakeMainWait(); }
};

[[maybe_unused]] const bool g_loopWaiterInstalled = [] {
    static MainLoopWaiter waiter;
    installLoopWaiter(&waiter);
    return true;
}();

}  // namespace

bool isMainThread() {
    auto* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

void runOnMain(std::function<void()> fn) {
    auto* app = QCoreApplication::instance();
    if (!app) {
        fn();
        return;
    }
    QMetaObject::invokeMethod(app, std::move(fn), Qt::QueuedConnection);
}

void runOnMain(const QObject* context, std::function<void()> fn) {
    if (!context)
        return;
    // The weak pointer is taken now, while the caller keeps the context alive, and read on the
    // main thread, where the context dies.
    QPointer<QObject> guard(const_cast<QObject*>(context));
    runOnMain([guard = std::move(guard), fn = std::move(fn)] {
        if (guard)
            fn();
    });
}

void runOnMainBlocking(std::function<void()> fn) {
    if (isMainThread() || !QCoreApplication::instance()) {
        fn();
        return;
    }
    auto h = std::make_shared<HandOver>();
    h->fn = std::move(fn);
    {
        MainWaits& w = mainWaits();
        std::lock_guard g(w.m);
        w.pending.push_back(h);
    }
    mainWaits().cv.notify_all();
    runOnMain([h] {
        if (claim(h))
            runHandOver(*h);
    });
    std::unique_lock l(h->m);
    h->cv.wait(l, [&] { return h->done; });
    if (h->error)
        std::rethrow_exception(h->error);
}

struct Completion::State {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    int mainWaiters = 0;  // main-thread waits in progress
};

Completion::Completion() : s_(std::make_shared<State>()) {}
Completion::~Completion() = default;

void Completion::set() {
    bool wakeMain = false;
    {
        std::lock_guard g(s_->m);
        s_->done = true;
        s_->cv.notify_all();
        wakeMain = s_->mainWaiters > 0;
    }
    if (wakeMain)
        wakeMainWait();
}

bool Completion::isSet() const {
    std::lock_guard g(s_->m);
    return s_->done;
}

void Completion::wait() {
    if (!isMainThread()) {
        std::unique_lock lk(s_->m);
        s_->cv.wait(lk, [&] { return s_->done; });
        return;
    }
    {
        std::lock_guard g(s_->m);
        if (s_->done)
            return;
        ++s_->mainWaiters;
    }
    // `state` keeps the state alive even if a call run meanwhile destroys this object.
    const auto state = s_;
    waitOnMain([&state] {
        std::lock_guard g(state->m);
        return state->done;
    });
    std::lock_guard g(state->m);
    --state->mainWaiters;
}

}  // namespace lumora
