#pragma once
// Probes of the main-thread rule for window and shell tests: a slow call (a card command, an
// association, a look-up) held on its worker until the test lets it go, and a heartbeat of the
// main loop.
//
//   HeldCall slow;                       // card double: slow.enter() inside getIMSI()
//   click(...);                          // must come back at once
//   ASSERT_TRUE(slow.waitHeld());        // the call runs on a worker ...
//   Heartbeat beat;                      // ... while the main loop keeps turning
//   EXPECT_TRUE(beat.waitBeats(3));
//   slow.release();
//
// Code that waits for the call on the main thread never comes back while it is held: enter()
// gives up after the hang guard, so such a test fails (isHeld() false, timedOut() true)
// instead of hanging.
#include <QTimer>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

#include "platform/foundation/Async.h"
#include "platform/testing/Eventually.h"
#include "platform/ui/testing/UiTest.h"

namespace lumora::test {

class HeldCall {
  public:
    // The worker's side: waits until release() or the hang guard.
    void enter() {
        std::unique_lock l(m_);
        ++entered_;
        held_ = true;
        cv_.notify_all();
        if (!cv_.wait_for(l, kHangGuard, [&] { return released_; }))
            timedOut_ = true;
        held_ = false;
    }
    void release() {
        std::lock_guard g(m_);
        released_ = true;
        cv_.notify_all();
    }
    // Whether a worker is inside enter() now.
    bool isHeld() const {
        std::lock_guard g(m_);
        return held_;
    }
    // Waits (without running the main loop) until a worker is inside enter().
    bool waitHeld() const {
        std::unique_lock l(m_);
        return cv_.wait_for(l, kHangGuard, [&] { return held_; });
    }
    int entered() const {
        std::lock_guard g(m_);
        return entered_;
    }
    bool timedOut() const {
        std::lock_guard g(m_);
        return timedOut_;
    }

  private:
    mutable std::mutex m_;
    mutable std::condition_variable cv_;
    bool held_ = false;
    bool released_ = false;
    bool timedOut_ = false;
    int entered_ = 0;
};

// Counts passes of the main loop (a zero-interval timer), nested loops included.
class Heartbeat {
  public:
    Heartbeat() {
        timer_.setInterval(0);
        QObject::connect(&timer_, &QTimer::timeout, [this] { ++beats_; });
        timer_.start();
    }
    int beats() const { return beats_; }
    // Runs the main loop until `n` more beats came.
    bool waitBeats(int n) {
        const int until = beats_ + n;
        return ui::test::spinUntil([&] { return beats_ >= until; });
    }

  private:
    QTimer timer_;
    int beats_ = 0;
};

// Every piece of work on the async pool has ended and its continuation on the main thread has
// run (or was dropped).
inline void drainAsync() {
    finishAsyncWork();
    ui::test::pump();
}

}  // namespace lumora::test
