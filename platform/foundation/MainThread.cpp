#include "platform/foundation/MainThread.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QPointer>
#include <QThread>
#include <condition_variable>
#include <mutex>

#include "platform/core/ThreadWait.h"

namespace lumora {
namespace {

// Wakes the main thread's event dispatcher: a posted call that does nothing makes a
// processEvents(WaitForMoreEvents) in progress return.
void wakeMainLoop() {
    if (auto* app = QCoreApplication::instance())
        QMetaObject::invokeMethod(
            app, [] {}, Qt::QueuedConnection);
}

// The main thread's wait: it runs the event loop until `done()` holds. Not a nested
// QEventLoop::exec(): once the application is quitting exec() returns at once, every time, so
// a loop around it spins without running the posted work a worker waits for.
// processEvents() still runs posted calls while quitting, and blocks while there is nothing
// to do.
void waitOnMainLoop(const std::function<bool()>& done) {
    while (!done())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

// Lets the standard C++ layers (platform/core) wait on the main thread the same way.
class MainLoopWaiter final : public LoopWaiter {
  public:
    bool waitsOnThisThread() override { return isMainThread(); }
    void waitUntil(const std::function<bool()>& done) override { waitOnMainLoop(done); }
    void wake() override { wakeMainLoop(); }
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
    Completion done;
    runOnMain([&] {
        fn();
        done.set();
    });
    done.wait();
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
        wakeMainLoop();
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
    waitOnMainLoop([&state] {
        std::lock_guard g(state->m);
        return state->done;
    });
    std::lock_guard g(state->m);
    --state->mainWaiters;
}

}  // namespace lumora
