#pragma once
// LMConnBase: what every connection class shares. The state and net type, the one progress
// channel ("ConnectNotificationName" with its log line), the base statistics, the cancel flag
// with a cancellable sleep, `connLock`, and the run loop of the connection's worker.
//
// Writing a connection class on it:
// - Set the net type in the constructor (setNetworkType) and answer getDescriptionByCode()
//   from the connection's own table; post with postState(state, code[, textCode]) or
//   PostNotificationState(state, code, text).
// - Run each attempt on an LMWorkerThread member. doConnect(): newAttempt(), then start() a
//   body whose first act is beginAttempt() (the body begins once the worker before it has
//   ended; nothing waits for that). A worker that needs timers, callbacks or a hang-up posted
//   to it makes a lumora::RunLoop, publishes it with setRunLoop() and, when it stops running
//   it for good, calls end() on it and setRunLoop(nullptr). Other threads reach the worker
//   with performOnWorker() (refused once the loop has ended, so work never reaches a worker
//   that has finished).
// - doCancel() calls setCancel(true), which also wakes sleepUnlessCancelled().
// - Take connLock() around every use of the system connection that may race with the worker's
//   release of it (statistics, cancel, hang-up, adoption).
// - The destructor of the most derived class calls closeAttempts(), ends and joins its
//   workers (they call its virtual functions). Connection objects are destroyed at the final
//   shutdown (or in tests), never by one of their own workers.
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
#include "platform/core/StoppableThread.h"

class LMDataCenter;

// One kind of worker thread of a connection (the dial thread, the hang-up thread): a chain of
// runs on a lumora::StoppableThread, each start() a run of its own on a new thread that first
// waits for every earlier run to end, so two bodies never run at once and each body runs once,
// in the order started. Nothing in start() waits, whichever thread calls it (the main thread, a
// worker, the worker itself), and no thread object is ever replaced while it runs. A body that
// throws is logged with the run's name and ends its run; the runs behind it still run.
class LMWorkerThread {
  public:
    LMWorkerThread();
    // Joins every run (as join()).
    ~LMWorkerThread();
    LMWorkerThread(const LMWorkerThread&) = delete;
    LMWorkerThread& operator=(const LMWorkerThread&) = delete;

    // Runs `body` on a new thread named `name` (cut to 15 bytes; empty: unnamed) once every
    // earlier run has ended. Never waits. False (logged) when no thread can be made: the body
    // never runs.
    bool start(std::string name, std::function<void()> body);
    // Returns once every run started so far has ended, also when several threads join at
    // once. Called on a run's own thread it returns at once (the runs behind it wait for it).
    // On the main thread it belongs to the final shutdown only (the destructors of the
    // connection objects); it then runs the calls a worker hands to the main thread meanwhile
    // (lumora::runOnMainBlocking), and nothing else.
    void join();
    // True from start() until the last run has ended.
    bool isRunning() const;
    // True on the thread of any run of this object.
    bool isCurrentThread() const;

  private:
    lumora::StoppableThread thread_;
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

    // ---- Attempts on chained workers (LMWorkerThread: a new worker begins once the one before
    // it has ended, so the caller of doConnect() never waits for it)
    // doConnect(), just before it starts the attempt's worker: a cancel from now on belongs to
    // the new attempt, and an attempt still waiting for its turn is dropped. Its number.
    std::uint64_t newAttempt();
    // The attempt's first act on its worker. False when a later newAttempt() superseded it or
    // the object is closing: the worker then ends at once without a post. Otherwise the cancel
    // flag becomes whether a cancel came since newAttempt(), `prepare` runs (under the lock
    // that closeAttempts() takes: reset the attempt's own cancel tokens there), and true.
    bool beginAttempt(std::uint64_t attempt, const std::function<void()>& prepare = {});
    // The same for a hang-up's worker: false once the object is closing.
    bool beginWork(const std::function<void()>& prepare = {});
    // The destructors, before they end and join their workers: nothing begins from now on and
    // the cancel flag is set.
    void closeAttempts();
    bool isClosing() const;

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
    // Under m_.
    std::uint64_t attempt_ = 0;
    bool cancelSinceAttempt_ = false;
    bool closing_ = false;

    mutable std::mutex m_;  // runLoop_, connectSteady_, the attempts; the cancel sleep's condition
    lumora::ClockCondition cancelCv_{m_};
    std::shared_ptr<lumora::RunLoop> runLoop_;
    std::optional<lumora::Clock::TimePoint> connectSteady_;

    mutable std::recursive_mutex connLock_;
    mutable std::recursive_mutex outcomeLock_;
};
