#pragma once
// The connect, automatic-connect and disconnect operations: each turns a request into a run of
// connection tasks on a task queue (LMTaskMgr.h), and the automatic PPPoE dial at start-up.
//
// A run: "PreConnectNotificationName"; when the current connection can be disconnected, the
// sheet "检测到您已经连接上网，是否断开并继续连接？" ("确定" goes on, anything else ends the
// operation); then "ClearStateTextName", a new queue (replacing any earlier one), a disconnect
// task for the current connection when it can be disconnected, the connect task(s), the
// connecting view ("SwitchViewNotificationName" 0), the network monitor stopped and the first
// task armed. After a task that succeeded with tasks pending the run pauses 1 s and arms the
// next; otherwise it ends: after a failed task it pauses 4 s (the progress text stays on
// screen), the queue finishes and is released, the connect view is asked for after a failure
// (queued on the main loop, posted as soon as possible), and the monitor is restarted.
//
// One run at a time across the operations: a run that starts ends any other operation's run
// still under way (as endRun(): its pauses and its delayed end are dropped), so an earlier
// run's end never shows the connect view or restarts the monitor in the middle of the new one.
// A connect asked for a connection that is connecting or cancelling (1, 5) is refused: the
// attempt under way stands for it.
//
// Thread contract: main thread only. Results reach the operations on the main thread (the
// queue hands them over); the pauses are main-loop timers that also run while a modal window
// is up, so nothing ever holds a connection's worker.
#include <QObject>
#include <QString>
#include <QVariantMap>
#include <chrono>
#include <functional>
#include <map>
#include <memory>

#include "LumoraClient/LMOperation.h"
#include "LumoraClient/LMTaskMgr.h"

class LMClientNet;
class LMDataCenter;
class QWidget;
namespace lumora {
class MainTimer;
}

// What the operations reach outside themselves; empty members take the process's own.
struct LMOperationContext {
    LMClientNet* net = nullptr;          // LMClientNet::process()
    LMDataCenter* dataCenter = nullptr;  // LMDataCenter::defaultCenter()
    std::function<QWidget*()> window;    // the main window (sheets); null: an alert
    std::function<int()> hdrSignal;      // EV-DO bars of the card; 0 without one

    LMClientNet& netOrProcess() const;
    LMDataCenter& dataCenterOrProcess() const;
};

// A number of the configuration (int, double or bool); nullopt for anything else.
std::optional<double> lmConfigNumber(const QVariant& value);

// The shared part of the three operations: the queue, the sheet, the pauses and the end.
class LMTaskOperation : public QObject, public LMOperation {
  public:
    explicit LMTaskOperation(LMOperationContext context);
    ~LMTaskOperation() override;

    // Drops a run without a post and without restarting the monitor: the queue, a pause, a
    // pending sheet's answer (quit).
    void endRun();
    // Whether a run exists (from the queue's creation to its release).
    bool hasRun() const { return taskMgr_ != nullptr; }
    LMTaskMgr* taskMgr() const { return taskMgr_.get(); }
    // Called each time a run ends (released or dropped); empty: nothing.
    void setRunEnded(std::function<void()> fn) { runEnded_ = std::move(fn); }

  protected:
    using Clock = std::chrono::steady_clock;

    LMClientNet& net() const { return context_.netOrProcess(); }
    // Posts "PreConnectNotificationName" (object this operation).
    void postPreConnect();
    void postClearStateText();
    void postSwitchView(int index);
    // Asks with the sheet when the current connection can be disconnected and calls `run` after
    // "确定"; without such a connection `run` is called at once.
    void confirmThenRun(std::function<void()> run);
    // Replaces any earlier run's queue (and its pause) by a new one calling onResult().
    LMTaskMgr& newQueue();
    // A disconnect task for the current connection when it can be disconnected.
    void queueDisconnectOfCurrent();
    // Pause (Common main-loop timer: also inside modal loops), then `then`.
    void pause(std::chrono::milliseconds d, std::function<void()> then);
    // The end of a run: 4 s first after a task that failed, then the queue is released, the
    // connect view asked for after a failure (always, with `switchAlways`), the monitor
    // restarted.
    void finish(const std::shared_ptr<LMTaskBase>& task, bool switchAlways);

    // The queue's callback (main thread).
    virtual void onResult(const std::shared_ptr<LMTaskBase>& task, const QVariantMap& result);

    LMOperationContext context_;
    std::unique_ptr<LMTaskMgr> taskMgr_;
    lumora::MainTimer* pause_ = nullptr;
    quint64 runSerial_ = 0;  // bumped by every new run and endRun()
    std::function<void()> runEnded_;
};

// One object for the five named kinds of access.
class LMConnectOperation final : public LMTaskOperation {
  public:
    // Takes the five connections from the network manager (which makes them).
    explicit LMConnectOperation(LMOperationContext context = {});

    // The run for one kind of access. The current, disconnectable connection asked for again
    // becomes a disconnect. A name without a connection object, or one whose connection is
    // connecting or cancelling, does nothing. 0.
    std::int32_t doOperation(const QString& name) override;
    void doStop() override { doCancel(); }
    // Cancels the current connection's attempt.
    void doCancel() override;
    // True while the current connection is connecting, cancelling or disconnecting (1, 5, 7).
    bool isRunning() override;

    QString operatinName() const { return operatinName_; }
    void setOperatinName(const QString& name) { operatinName_ = name; }
    // The connection of an operation name; null for a name without one.
    std::shared_ptr<LMNetConn> connectionFor(const QString& name) const;

  private:
    void startRun();

    std::map<QString, std::weak_ptr<LMNetConn>> dictConnect_;
    QString operatinName_;
};

// "ConnectAutoOperationName": the kinds of access of "NetworkProfile.AutomaticConnection.
// NetworkConnectionPriority" (default [21, 32, 31]) in order until one connects; a failure
// moves on, a connection made or a cancel ends the run.
class LMAutoConnectOperation final : public LMTaskOperation {
  public:
    // initAutoConnect() when made.
    explicit LMAutoConnectOperation(LMOperationContext context = {});

    std::int32_t doOperation(const QString& name) override;
    void doStop() override { doCancel(); }
    void doCancel() override;
    // True while the run's queue exists and has not finished.
    bool isRunning() override;

    // Writes the default priority list (and the dictionaries above it) when it is missing.
    void initAutoConnect();
    // A connect task per known priority entry (3, 11, 21, 31, 32) whose connection exists.
    std::vector<std::shared_ptr<LMTaskBase>> createConnectList();

  protected:
    void onResult(const std::shared_ptr<LMTaskBase>& task, const QVariantMap& result) override;

  private:
    void startRun();
};

// Drops the current connection; run by the disconnect button and at shutdown, never through
// the registry.
class LMDisconnectOperation final : public LMTaskOperation {
  public:
    explicit LMDisconnectOperation(LMOperationContext context = {});
    ~LMDisconnectOperation() override;

    // The one the client made (null before start-up and after shutdown).
    static LMDisconnectOperation* defaultOperation();

    // Without a connected current connection (state 2) only "PreConnectNotificationName".
    std::int32_t doOperation(const QString& name) override;
    void doStop() override {}
    void doCancel() override {}
    bool isRunning() override { return false; }

    // Called when a disconnect run starts (the dock tile's reset); empty: nothing.
    void setDockReset(std::function<void()> reset) { dockReset_ = std::move(reset); }

  protected:
    void onResult(const std::shared_ptr<LMTaskBase>& task, const QVariantMap& result) override;

  private:
    std::function<void()> dockReset_;
};

// The automatic PPPoE dial, 2.0 s after start-up: posts "CConnectPPPoEName" unless the machine
// is on line, when "NetworkProfile.ADSL" has "AutoDial" 1 and "KeepPassword" 1.
class LMAutoDialTask final : public QObject {
  public:
    explicit LMAutoDialTask(LMOperationContext context = {});
    // Arms the one-shot timer (Default mode), disarming an earlier one.
    void autoDial();
    void reset();
    void timerHandle();
    bool isArmed() const;

  private:
    LMOperationContext context_;
    lumora::MainTimer* autoDialTimer_;
};
