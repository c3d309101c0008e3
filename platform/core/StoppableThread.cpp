#include "platform/core/StoppableThread.h"

#include <atomic>
#include <system_error>
#include <thread>

#include "platform/core/Thread.h"
#include "platform/core/ThreadWait.h"
#include "platform/core/WorkFailure.h"

namespace lumora {
namespace {

// Which StoppableThread's run the calling thread is (null: none), so join() from inside a run
// does not wait for itself or for the runs queued behind it.
thread_local const StoppableThread* tl_owner = nullptr;

}  // namespace

struct StoppableThread::Run::State {
    std::mutex m;
    ClockCondition cv{m};  // stop
    bool stop = false;
    // Set once the run has let go of its body and called onEnded. A wait for it on a thread
    // with an event loop goes through the loop waiter (ThreadWait.h).
    Latch ended;
    std::thread thread;               // taken by whoever joins it
    std::shared_ptr<State> previous;  // released once this run has waited for it

    void requestStop() {
        std::lock_guard g(m);
        stop = true;
        cv.notify_all();
    }
};

namespace {

using State = StoppableThread::Run::State;

// Waits until `s` has ended and joins its thread unless another waiter took it (that waiter
// joins it; this one has seen the run end, and an ended run touches nothing of its owner).
void waitAndReap(const std::shared_ptr<State>& s) {
    s->ended.wait();
    std::thread t;
    {
        std::lock_guard l(s->m);
        t = std::move(s->thread);
    }
    if (!t.joinable())
        return;
    if (t.get_id() == std::this_thread::get_id())
        t.detach();
    else
        t.join();
}

}  // namespace

bool StoppableThread::Run::stopRequested() const {
    std::lock_guard g(s_->m);
    return s_->stop;
}

bool StoppableThread::Run::sleepFor(Clock::Duration d) {
    std::unique_lock l(s_->m);
    s_->cv.waitFor(l, d, [this] { return s_->stop; });
    return !s_->stop;
}

StoppableThread::~StoppableThread() {
    stop();
    join();
}

bool StoppableThread::start(std::string name, Body body, std::function<void()> onEnded) {
    return begin(std::move(name), std::move(body), std::move(onEnded), true);
}

bool StoppableThread::startAfter(std::string name, Body body, std::function<void()> onEnded) {
    return begin(std::move(name), std::move(body), std::move(onEnded), false);
}

bool StoppableThread::begin(std::string name, Body body, std::function<void()> onEnded,
                            bool stopEarlier) {
    auto s = std::make_shared<State>();
    std::lock_guard g(m_);
    if (last_ && stopEarlier)
        last_->requestStop();
    s->previous = last_;
    const std::string work = name.empty() ? std::string("unnamed thread") : name;
    std::thread t;
    try {
        t = std::thread([this, s, work, name = std::move(name), body = std::move(body),
                         onEnded = std::move(onEnded)]() mutable {
            tl_owner = this;
            if (!name.empty())
                setCurrentThreadName(name);
            std::shared_ptr<State> previous;
            {
                std::lock_guard l(s->m);
                previous = std::move(s->previous);
            }
            if (previous)
                waitAndReap(previous);
            previous.reset();
            Run run(s);
            // A body that throws ends its run like one that returned: its end is still
            // delivered and the runs behind it still run.
            if (!run.stopRequested())
                runLoggingFailure(work, [&] { body(run); });
            // Whatever the body holds goes before the run counts as ended: an owner that
            // waits for the end may be destroyed right after.
            runLoggingFailure(work, [&] { body = nullptr; });
            if (onEnded) {
                runLoggingFailure(work + " (end)", [&] { onEnded(); });
                runLoggingFailure(work, [&] { onEnded = nullptr; });
            }
            tl_owner = nullptr;
            s->ended.set();
        });
    } catch (const std::system_error& e) {
        logWorkFailure(work, std::string("no thread could be made: ") + e.what());
        return false;
    }
    {
        std::lock_guard l(s->m);
        s->thread = std::move(t);
    }
    last_ = std::move(s);
    return true;
}

void StoppableThread::stop() {
    std::lock_guard g(m_);
    if (last_)
        last_->requestStop();
}

bool StoppableThread::isRunning() const {
    std::lock_guard g(m_);
    return last_ && !last_->ended.isSet();
}

bool StoppableThread::isCurrentThread() const {
    return tl_owner == this;
}

void StoppableThread::join() {
    // Inside a run every older run has ended and every newer one waits for this one.
    if (isCurrentThread())
        return;
    for (;;) {
        std::shared_ptr<State> s;
        {
            std::lock_guard g(m_);
            s = last_;
        }
        if (!s)
            return;
        waitAndReap(s);
        std::lock_guard g(m_);
        if (last_ == s)
            return;  // no start() came meanwhile
    }
}

}  // namespace lumora
