#include "platform/foundation/MainTimer.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <vector>

#include "platform/foundation/MainThread.h"

namespace lumora {

namespace {
std::atomic<int> g_modalDepth{0};
}  // namespace

// The main thread's timer table. Everything but requestCheck() runs on the main thread.
class MainTimerScheduler {
  public:
    static MainTimerScheduler& instance() {
        // Never destroyed: the fake clock's wake-up may reach it during the process's exit.
        static auto* s = new MainTimerScheduler;
        return *s;
    }

    void add(MainTimer* t) {
        if (std::find(timers_.begin(), timers_.end(), t) == timers_.end())
            timers_.push_back(t);
        rearm();
    }
    void remove(MainTimer* t) {
        timers_.erase(std::remove(timers_.begin(), timers_.end(), t), timers_.end());
        rearm();
    }

    // Any thread: a check on the main loop's next pass (one queued at a time).
    void requestCheck() {
        if (!QCoreApplication::instance())
            return;
        if (checkQueued_.exchange(true))
            return;
        runOnMain([this] {
            checkQueued_ = false;
            check();
        });
    }

    // Fires every due timer whose mode allows it now, earliest first. Re-entrant: a callback
    // may run a modal loop in which further checks fire Common timers. Each check reads the
    // time once, so a timer restarted by its callback never fires twice in one check.
    void check() {
        const Clock::TimePoint now = Clock::current().now();
        for (;;) {
            MainTimer* next = nullptr;
            for (MainTimer* t : timers_) {
                if (!t->active_ || t->fireTime_ > now || !eligible(*t))
                    continue;
                if (!next || t->fireTime_ < next->fireTime_)
                    next = t;
            }
            if (!next)
                break;
            if (next->repeats_) {
                // Missed intervals fire once; the grid keeps its phase.
                const auto behind = (now - next->fireTime_) / next->interval_;
                next->fireTime_ += (behind + 1) * next->interval_;
            } else {
                next->active_ = false;
                timers_.erase(std::remove(timers_.begin(), timers_.end(), next), timers_.end());
            }
            // A copy: the callback may restart, stop or delete its timer.
            MainTimer::Callback fn = next->fn_;
            if (fn)
                fn(*next);
        }
        rearm();
    }

    // Under the real clock a precise single-shot timer wakes the loop for the earliest timer
    // that may fire; under a manual clock FakeClock::advance() asks for the checks.
    void rearm() {
        if (!wake_)
            wake_ = detail::registerWake([] { instance().requestCheck(); });
        if (!qtimer_) {
            if (!QCoreApplication::instance())
                return;
            qtimer_ = new QTimer(QCoreApplication::instance());
            qtimer_->setSingleShot(true);
            qtimer_->setTimerType(Qt::PreciseTimer);
            QObject::connect(qtimer_.data(), &QTimer::timeout, [] { instance().check(); });
        }
        Clock& clock = Clock::current();
        const MainTimer* first = nullptr;
        for (const MainTimer* t : timers_)
            if (t->active_ && eligible(*t) && (!first || t->fireTime_ < first->fireTime_))
                first = t;
        if (clock.isManual() || !first) {
            qtimer_->stop();
            return;
        }
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(
            std::max(first->fireTime_ - clock.now(), Clock::Duration::zero()));
        qtimer_->start(static_cast<int>(std::min<long long>(wait.count(), INT_MAX)));
    }

  private:
    static bool eligible(const MainTimer& t) {
        return t.mode_ == MainTimer::Mode::Common || g_modalDepth.load() == 0;
    }

    std::vector<MainTimer*> timers_;
    QPointer<QTimer> qtimer_;
    std::shared_ptr<detail::WakeNode> wake_;
    std::atomic<bool> checkQueued_{false};
};

int mainModalDepth() {
    return g_modalDepth.load();
}

MainModalScope::MainModalScope() {
    Q_ASSERT_X(isMainThread(), "MainModalScope", "modal loops run on the main thread");
    ++g_modalDepth;
}

MainModalScope::~MainModalScope() {
    // Default timers that came due inside the loop fire on the next pass of the outer loop.
    if (--g_modalDepth == 0 && QCoreApplication::instance())
        MainTimerScheduler::instance().requestCheck();
}

MainTimer::MainTimer(QObject* context, Mode mode) : QObject(context), mode_(mode) {
    Q_ASSERT_X(context, "MainTimer", "a timer belongs to a context");
    Q_ASSERT_X(isMainThread(), "MainTimer", "main-thread timers are made on the main thread");
}

MainTimer::~MainTimer() {
    if (active_)
        MainTimerScheduler::instance().remove(this);
}

MainTimer* MainTimer::schedule(QObject* context, Clock::Duration interval, bool repeats, Mode mode,
                               Callback fn) {
    auto* t = new MainTimer(context, mode);
    t->start(interval, repeats, std::move(fn));
    return t;
}

void MainTimer::start(Clock::Duration interval, bool repeats, Callback fn) {
    Q_ASSERT_X(isMainThread(), "MainTimer::start", "main thread only");
    interval_ = std::max<Clock::Duration>(interval, std::chrono::milliseconds(1));
    repeats_ = repeats;
    fn_ = std::move(fn);
    fireTime_ = Clock::current().now() + interval_;
    active_ = true;
    MainTimerScheduler::instance().add(this);
}

void MainTimer::stop() {
    Q_ASSERT_X(isMainThread(), "MainTimer::stop", "main thread only");
    if (!active_)
        return;
    active_ = false;
    MainTimerScheduler::instance().remove(this);
}

}  // namespace lumora
