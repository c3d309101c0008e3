#pragma once
// Timers of the main thread on the injectable clock, and the main thread's modal depth.
//
// A MainTimer belongs to a context object (it is the context's child, so it dies with it) and
// calls back on the main thread when Clock::current() has passed its fire time:
// - under the real clock a precise Qt timer wakes the main loop at the earliest fire time;
// - under a FakeClock the timers fire after FakeClock::advance() has passed their time, once
//   the main thread's event loop runs (advance() queues a check; a test spins the loop or is
//   inside a modal loop anyway).
//
// Modes, as the platform's run-loop modes: a Default timer waits while an application-modal
// loop runs (an alert, a modal dialog: mainModalDepth() > 0) and fires once that loop has ended;
// a Common timer fires inside modal loops too (a countdown shown in a modal window).
//
// A repeating timer that missed several intervals (a modal loop, a slow callback) fires once
// and keeps its phase: the next fire time is the first of the original grid after now.
//
// Thread contract: create, start, stop and destroy timers on the main thread only; the
// callbacks run there. A callback may stop, restart or delete its own timer, other timers, or
// the context.
#include <QObject>
#include <functional>

#include "platform/core/Clock.h"

namespace lumora {

// The number of application-modal loops running on the main thread now.
int mainModalDepth();

// Counts one modal loop for its lifetime (platform/ui's modal sessions and alerts). Main
// thread only; when the depth falls back to 0, Default timers that came due meanwhile fire.
class MainModalScope {
  public:
    MainModalScope();
    ~MainModalScope();
    MainModalScope(const MainModalScope&) = delete;
    MainModalScope& operator=(const MainModalScope&) = delete;
};

class MainTimer final : public QObject {
  public:
    enum class Mode { Default, Common };
    using Callback = std::function<void(MainTimer&)>;

    // A stopped timer owned by `context` (must not be null; its thread is the main thread).
    explicit MainTimer(QObject* context, Mode mode = Mode::Default);
    ~MainTimer() override;
    MainTimer(const MainTimer&) = delete;
    MainTimer& operator=(const MainTimer&) = delete;

    // A started timer owned by `context`: `schedule(window, 1s, true, Mode::Common, fn)`.
    static MainTimer* schedule(QObject* context, Clock::Duration interval, bool repeats, Mode mode,
                               Callback fn);

    // Fires first `interval` from now (Clock::current()), then every `interval` when
    // `repeats` (an interval below 1 ms counts as 1 ms). Restarts a running timer.
    void start(Clock::Duration interval, bool repeats, Callback fn);
    // No more calls; a callback that is running finishes.
    void stop();
    bool isActive() const { return active_; }
    Mode mode() const { return mode_; }
    Clock::TimePoint fireTime() const { return fireTime_; }

  private:
    friend class MainTimerScheduler;
    Mode mode_;
    bool active_ = false;
    bool repeats_ = false;
    Clock::Duration interval_{};
    Clock::TimePoint fireTime_{};
    Callback fn_;
};

}  // namespace lumora
