#pragma once
// LMConnBase: what every connection class shares. The state and net type, the one progress
// channel ("ConnectNotificationName" with its log line), the base statistics, the cancel flag
// with a cancellable sleep, `connLock`, and the run loop of the connection's worker.
//
// Writing a connection class on it:
// - Set the net type in the constructor (setNetworkType) and answer getDescriptionByCode()
//   from the connection's own table; post with postState(state, code[, textCode]) or
//   PostNotificationState(state, code, text).
// - Run each attempt on an LMWorkerThread member (doConnect: clear the cancel flag, then
//   start(); start() first joins the previous worker). A worker that needs timers, callbacks
//   or a hang-up posted to it makes a lumora::RunLoop, publishes it with setRunLoop() and, when
//   it stops running it for good, calls end() on it and setRunLoop(nullptr). Other threads
//   reach the worker with performOnWorker() (refused once the loop has ended, so work never
//   reaches a worker that has finished).
// - doCancel() calls setCancel(true), which also wakes sleepUnlessCancelled().
// - Take connLock() around every use of the system connection that may race with the worker's
//   release of it (statistics, cancel, hang-up, adoption).
// - The destructor of the most derived class ends and joins its workers (they call its
//   virtual functions); LMConnBase's own destructor only asserts nothing is left running.
//
// Threads: every function may be called from any thread. The state, net type, cancel flag,
// run loop and connection time are each read and written atomically.
#include <QDateTime>
#include <QString>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "include/LMNetConn.h"
#include "include/LMNetInfo.h"
#include "platform/core/Clock.h"
#include "platform/core/RunLoop.h"

class LMDataCenter;
namespace lumora {
class Completion;
}

// One worker thread of a connection (the dial thread, a hang-up thread).
class LMWorkerThread {
  public:
    LMWorkerThread();
    // Joins the worker (as join()).
    ~LMWorkerThread();
    LMWorkerThread(const LMWorkerThread&) = delete;
    LMWorkerThread& operator=(const LMWorkerThread&) = delete;

    // Joins the previous worker (as join()), then runs `body` on a new thread named `name`
    // (cut to 15 bytes; empty: unnamed). Called from the worker itself, it returns at once and
    // the new worker waits for the old one to end before `body` runs.
    void start(std::string name, std::function<void()> body);
    // Returns once the worker has ended. On the main thread the wait runs a nested event loop,
    // so a worker blocked in lumora::runOnMainBlocking (a dialog) still gets its answer. Called
    // from the worker itself it does not wait (the thread is let go to end on its own).
    void join();
    // True from start() until the body has returned.
    bool isRunning() const;
    // True on the worker's own thread.
    bool isCurrentThread() const;

  private:
    mutable std::mutex m_;
    std::thread thread_;
    std::shared_ptr<lumora::Completion> done_;
};

class LMConnBase : public LMNetConn {
  public:
    // `dataCenter` null: LMDataCenter::defaultCenter() (reached on first use).
    explicit LMConnBase(LMDataCenter* dataCenter = nullptr);
    ~LMConnBase() override;
    LMConnBase(const LMConnBase&) = delete;
    LMConnBase& operator=(const LMConnBase&) = delete;

    // ---- LMNetConn defaults
    std::int32_t getType() override { return networkType(); }
    std::int32_t getState() override { return connectState(); }
    // The base filling, which every subclass calls first: -1 for a null record or a size
    // field other than kLMNetInfoSize (record untouched); else the record is cleared, its size
    // and net type set and, in state 2, its state field 2 and the whole seconds since the
    // connection time; 0.
    std::int32_t netInfo(LMNetInfo* info) override;

    // ---- Progress
    // The one progress channel: the state becomes `state`; "ConnectNotificationName" is posted
    // with "NetType", "NetState", "code" and, unless `description` is null, "Description";
    // the line "[LMNetMgr] netType:..., state:..., code:..., description:..." goes to the data
    // centre's log; then the connection time becomes now for state 2 and none for any other
    // state (observers of the post of state 2 still see none).
    void PostNotificationState(std::int32_t state, std::int32_t code, const QString& description);
    // PostNotificationState(state, code, getDescriptionByCode(textCode)).
    void postState(std::int32_t state, std::int32_t code, std::int32_t textCode);
    void postState(std::int32_t state, std::int32_t code) { postState(state, code, code); }

    // ---- Properties
    std::int32_t connectState() const { return state_.load(); }
    // A silent change (no post).
    void setConnectState(std::int32_t state) { state_.store(state); }
    // Sets `desired` when the state is `expected`; true when it did.
    bool exchangeConnectState(std::int32_t expected, std::int32_t desired);
    std::int32_t networkType() const { return type_.load(); }
    void setNetworkType(std::int32_t type) { type_.store(type); }

    // The run loop of the connection's worker while it lives; null otherwise.
    std::shared_ptr<lumora::RunLoop> runLoop() const;
    void setRunLoop(std::shared_ptr<lumora::RunLoop> loop);
    // Posts `task` to the worker's run loop: false when there is none or it has ended.
    bool performOnWorker(lumora::RunLoop::Task task);

    // The time of the last post of state 2 (on the wall); none after any other post.
    std::optional<QDateTime> connectTime() const;
    void setConnectTime(const std::optional<QDateTime>& time);
    // Whole seconds since the connection time on lumora::Clock::current(); 0 without one.
    std::int64_t connectedSeconds() const;

    // ---- Cancel
    bool isCancel() const { return cancel_.load(); }
    // Setting the flag wakes sleepUnlessCancelled().
    void setCancel(bool cancel);
    // Waits `d` on lumora::Clock::current() unless the attempt is or gets cancelled; true when
    // it was cancelled.
    bool sleepUnlessCancelled(lumora::Clock::Duration d);

    // Serialises the use of the system connection with the worker's release of it.
    std::recursive_mutex& connLock() const { return connLock_; }
    // Serialises a cancel (its state check, the flag and its post of 5) with the worker's
    // closing posts (2, 4, 6): a cancel that sets the flag has posted its 5 before the worker
    // can post the 6 it causes, and a cancel that comes after the attempt ended does nothing.
    std::recursive_mutex& outcomeLock() const { return outcomeLock_; }

    // ---- Data centre
    LMDataCenter& dataCenter() const;
    // "[LMNetMgr] " + text, one line of the data centre's log. Never pass a secret.
    void writeLog(const QString& text) const;

  private:
    LMDataCenter* dataCenter_;
    std::atomic<std::int32_t> state_{lmnet::kStateIdle};
    std::atomic<std::int32_t> type_{lmnet::kNetTypeNone};
    std::atomic<bool> cancel_{false};

    mutable std::mutex m_;  // runLoop_, connectSteady_; the cancel sleep's condition
    lumora::ClockCondition cancelCv_{m_};
    std::shared_ptr<lumora::RunLoop> runLoop_;
    std::optional<lumora::Clock::TimePoint> connectSteady_;

    mutable std::recursive_mutex connLock_;
    mutable std::recursive_mutex outcomeLock_;
};
