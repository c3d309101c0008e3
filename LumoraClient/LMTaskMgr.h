#pragma once
// The connection tasks and the task queue that runs them one at a time.
//
// A task (LMTaskBase) starts one step of a connect or disconnect run on one connection:
// LMConnectTask calls doConnect(), LMDisconnectTask doDisconnect(). Tasks keep their
// connection weakly: a connection the network manager has let go (shutdown) is never started.
//
// LMTaskMgr, the queue: doNextTask() arms a main-loop timer (Default mode, so it waits while a
// modal window runs) that starts the next pending task 0.2 s later when none has been started
// yet, 1.0 s later otherwise. The outcome of the running task is the first terminal state
// (2, 4, 6, 8; any connection's) of "ConnectNotificationName" after its start (LMTaskGate.h);
// it reaches the queue's callback on the main thread, with {"Result": 0 succeeded (2, 8),
// 1 failed (4), 2 cancelled (6)}. Every other post is dropped. The callback may call
// doNextTask() or finished(), but must not destroy the queue from inside it (hand it to
// LMTaskMgr::retire()).
//
// Thread contract: main thread only, but for the notification handler, which runs on the
// posting thread and only hands the outcome over. Destroying the queue (main thread) stops its
// timer and observer; an outcome not yet delivered is dropped.
#include <QObject>
#include <QVariantMap>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "LumoraClient/LMMainInbox.h"
#include "LumoraClient/LMTaskGate.h"
#include "include/LMNetConn.h"
#include "platform/foundation/NotificationCenter.h"

namespace lumora {
class MainTimer;
}

class LMTaskBase {
  public:
    virtual ~LMTaskBase() = default;
    // Starts the step; the connection's answer (0 started, -1 refused; 0 for a disconnect).
    virtual std::int32_t doTask() = 0;
    virtual void doCancel() = 0;
    virtual void setResult(bool succeeded) = 0;
    virtual bool isSuccessed() const = 0;
    // The account handed to doConnect() (connect tasks only).
    virtual void setUserInfo(const QVariantMap& userInfo) {}
    virtual bool isDisconnectTask() const { return false; }
    virtual std::shared_ptr<LMNetConn> connection() const = 0;
};

class LMConnectTask final : public LMTaskBase {
  public:
    explicit LMConnectTask(std::weak_ptr<LMNetConn> connect) : connect_(std::move(connect)) {}
    // Clears the result; the connection's doConnect() with the user info (none unless set:
    // the connection takes its own saved account). -1 when the connection is gone.
    std::int32_t doTask() override;
    void doCancel() override;
    void setResult(bool succeeded) override { succeeded_ = succeeded; }
    bool isSuccessed() const override { return succeeded_; }
    void setUserInfo(const QVariantMap& userInfo) override { userInfo_ = userInfo; }
    std::shared_ptr<LMNetConn> connection() const override { return connect_.lock(); }

  private:
    std::weak_ptr<LMNetConn> connect_;
    bool succeeded_ = false;
    std::optional<QVariantMap> userInfo_;
};

class LMDisconnectTask final : public LMTaskBase {
  public:
    explicit LMDisconnectTask(std::weak_ptr<LMNetConn> connect) : connect_(std::move(connect)) {}
    // Clears the result and calls doDisconnect(); 0.
    std::int32_t doTask() override;
    void doCancel() override;
    void setResult(bool succeeded) override { succeeded_ = succeeded; }
    bool isSuccessed() const override { return succeeded_; }
    bool isDisconnectTask() const override { return true; }
    std::shared_ptr<LMNetConn> connection() const override { return connect_.lock(); }

  private:
    std::weak_ptr<LMNetConn> connect_;
    bool succeeded_ = false;
};

class LMTaskMgr final : public QObject {
  public:
    using Callback =
        std::function<void(const std::shared_ptr<LMTaskBase>& task, const QVariantMap& result)>;

    // Observes "ConnectNotificationName" (any object) from now on. An empty callback: outcomes
    // set the task's result only.
    explicit LMTaskMgr(Callback callback = {}, QObject* parent = nullptr);
    ~LMTaskMgr() override;

    // Destroys `queue` on a later pass of the main loop (never inside its own delivery).
    static void retire(std::unique_ptr<LMTaskMgr> queue);

    // The number of pending tasks after adding.
    int addTask(std::shared_ptr<LMTaskBase> task);
    void removeTask(const std::shared_ptr<LMTaskBase>& task);
    int count() const { return static_cast<int>(arrTask_.size()); }
    // Arms the timer for the next task (0.2 s before the first, 1.0 s later); 0.
    int doNextTask();
    // Marks the queue finished: pending tasks go to the history, no task is current, the gate
    // closes and the timer stops.
    void finished();
    bool isFinished() const { return isFinished_; }

    std::shared_ptr<LMTaskBase> curTask() const { return curTask_; }
    const std::vector<std::shared_ptr<LMTaskBase>>& history() const { return arrHis_; }

  private:
    void nextTaskTimer();
    void deliver(const lmclient::TaskOutcome& outcome);

    Callback callback_;
    std::vector<std::shared_ptr<LMTaskBase>> arrTask_;
    std::shared_ptr<LMTaskBase> curTask_;
    std::vector<std::shared_ptr<LMTaskBase>> arrHis_;
    bool isFinished_ = false;
    std::uint64_t curSerial_ = 0;
    std::shared_ptr<lmclient::LMTaskGate> gate_;
    LMMainInbox inbox_;
    lumora::NotificationCenter::ObserverId observer_ = 0;
    lumora::MainTimer* timer_ = nullptr;
};
