/*
 * Turns requests to connect, auto-connect or disconnect into a queue of tasks and runs them one
 * after another. A request enters through doOperation(); the two connecting operations ask first
 * if a connection would be dropped, then newQueue() ends the other operations' runs. Results come
 * back to onResult(), which starts the next task after a pause or calls finish(). The network
 * monitor is stopped before the first task and started again by finish(). runSerial_ moves on with
 * each run, so a pause or an alert answer left from an earlier one does nothing. Separately, a
 * timer task can request a PPPoE dial.
 */
#include "LumoraClient/LMConnectOperation.h"

#include <QPointer>
#include <QWidget>
#include <algorithm>
#include <vector>

#include "LMDataMgr/LMDataCenter.h"
#include "LumoraClient/LMClientNet.h"
#include "include/LMClientNotifications.h"
#include "platform/foundation/Localization.h"
#include "platform/foundation/MainTimer.h"
#include "platform/foundation/NotificationQueue.h"
#include "platform/ui/Prompter.h"

using namespace std::chrono_literals;

namespace {

lumora::NotificationCenter& center() {
    return lumora::NotificationCenter::defaultCenter();
}

QString name(const char* text) {
    return QString::fromLatin1(text);
}

// The disconnect operation made last, which the connect operation uses when the wanted connection
// is already the current one. Null before one is made and after that last one is destroyed.
LMDisconnectOperation* g_disconnect = nullptr;

// The operations alive (main thread): a run of one of them ends the others' runs.
std::vector<LMTaskOperation*>& taskOperations() {
    static std::vector<LMTaskOperation*> all;
    return all;
}

// Operation name -> net type of the connection it asks for.
const std::pair<const char*, std::int32_t> kConnectNames[] = {
    {lmclient::kConnectCdma1XName, lmnet::kNetTypeCdma1X},
    {lmclient::kConnectCdma3GName, lmnet::kNetTypeCdma3G},
    {lmclient::kConnectPPPoEName, lmnet::kNetTypeADSL},
    {lmclient::kConnectWirelessName, lmnet::kNetTypeWireless},
    {lmclient::kConnectWiFiName, lmnet::kNetTypeWiFi},
};

}  // namespace

// A context may leave its pointers null; the process-wide objects then stand in.
LMClientNet& LMOperationContext::netOrProcess() const {
    return net ? *net : LMClientNet::process();
}

LMDataCenter& LMOperationContext::dataCenterOrProcess() const {
    return dataCenter ? *dataCenter : LMDataCenter::defaultCenter();
}

// Accepts only numeric types and bool: true gives 1.0, while the string "1", which QVariant itself
// could convert, gives nullopt. Callers therefore treat text in the configuration as no number.
std::optional<double> lmConfigNumber(const QVariant& value) {
    switch (value.typeId()) {
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::LongLong:
        case QMetaType::ULongLong:
        case QMetaType::Double:
        case QMetaType::Float:
        case QMetaType::Short:
        case QMetaType::UShort:
        case QMetaType::Bool:
            return value.toDouble();
        default:
            return std::nullopt;
    }
}

// ---- LMTaskOperation ----

LMTaskOperation::LMTaskOperation(LMOperationContext context)
    : context_(std::move(context)),
      pause_(new lumora::MainTimer(this, lumora::MainTimer::Mode::Common)) {
    taskOperations().push_back(this);
}

LMTaskOperation::~LMTaskOperation() {
    auto& all = taskOperations();
    all.erase(std::remove(all.begin(), all.end(), this), all.end());
    // Pause and queue callbacks hold a plain `this`, so both are ended before the object goes.
    // runEnded_ is not called on this path.
    pause_->stop();
    taskMgr_.reset();
}

// Ends a run from outside. It neither changes the view nor restarts the monitor, as finish()
// would, because the run taking over looks after both. runEnded_ is called only if there was a
// queue, so an idle operation reports nothing.
void LMTaskOperation::endRun() {
    ++runSerial_;
    pause_->stop();
    const bool had = taskMgr_ != nullptr;
    LMTaskMgr::retire(std::move(taskMgr_));
    if (had && runEnded_)
        runEnded_();
}

void LMTaskOperation::postPreConnect() {
    center().post(name(lmclient::kPreConnectNotificationName), this);
}

void LMTaskOperation::postClearStateText() {
    center().post(name(lmclient::kClearStateTextName));
}

void LMTaskOperation::postSwitchView(int index) {
    // Posted now through the queue, which also drops this operation's view change still
    // queued from an earlier run.
    lumora::NotificationQueue::defaultQueue().enqueue(
        lumora::Notification{name(lmclient::kSwitchViewNotificationName),
                             this,
                             {{name(lmclient::kViewIndexKey), index}}},
        lumora::NotificationQueue::PostingStyle::Now);
}

// Calls `run` at once when no current connection can be disconnected. Otherwise `run` waits for
// the user's answer and is dropped on anything but the first button.
void LMTaskOperation::confirmThenRun(std::function<void()> run) {
    auto cur = net().getCurConn();
    if (!cur || !cur->isDisconnectSupport()) {
        run();
        return;
    }
    lumora::ui::Alert alert;
    alert.style = lumora::ui::Alert::Style::Warning;
    alert.message = lumora::localized(QStringLiteral("提示"));
    alert.informativeText =
        lumora::localized(QStringLiteral("检测到您已经连接上网，是否断开并继续连接？"));
    // The order matters: didEnd compares the answer with the first button's code, so the
    // confirming button has to stay first.
    alert.buttons = {lumora::localized(QStringLiteral("确定")),
                     lumora::localized(QStringLiteral("取消"))};
    QWidget* window = context_.window ? context_.window() : nullptr;
    // Ties the answer to the present moment: if a run of this operation starts or ends while the
    // alert is open, the serial differs and the answer is ignored. The QPointer covers the
    // operation being deleted meanwhile.
    const quint64 serial = runSerial_;
    QPointer<LMTaskOperation> self(this);
    auto didEnd = [self, serial, run = std::move(run)](int code) {
        if (!self || self->runSerial_ != serial || code != lumora::ui::kAlertFirstButtonReturn)
            return;
        run();
    };
    if (!window) {
        didEnd(lumora::ui::Prompter::current().runAlert(alert));
        return;
    }
    // A sheet on a hidden window would be dropped unseen.
    if (!window->isVisible())
        window->show();
    lumora::ui::Prompter::current().beginSheet(window, alert, std::move(didEnd));
}

LMTaskMgr& LMTaskOperation::newQueue() {
    // One run at a time: another operation's run still under way ends here, with its pauses
    // and delayed end, which would otherwise show the connect view, restart the monitor or
    // start its next task in the middle of this run.
    const auto all = taskOperations();
    // Walks a copy, because endRun() calls runEnded_, and an operation made in there would change
    // the list under the loop.
    for (LMTaskOperation* other : all)
        if (other != this && other->hasRun())
            other->endRun();
    // This operation's own earlier run is replaced without calling runEnded_; raising the serial
    // also voids its pauses and open alert.
    ++runSerial_;
    pause_->stop();
    LMTaskMgr::retire(std::move(taskMgr_));
    taskMgr_ =
        std::make_unique<LMTaskMgr>([this](const std::shared_ptr<LMTaskBase>& task,
                                           const QVariantMap& result) { onResult(task, result); });
    return *taskMgr_;
}

// Needs the queue from newQueue(), and has to be called before the connect tasks are added so that
// the old connection is taken down first.
void LMTaskOperation::queueDisconnectOfCurrent() {
    auto cur = net().getCurConn();
    if (cur && cur->isDisconnectSupport())
        taskMgr_->addTask(std::make_shared<LMDisconnectTask>(cur));
}

// Delays `then` within the current run. The serial is compared again when the timer fires, so a
// callback from a run that has since ended or been replaced does nothing.
void LMTaskOperation::pause(std::chrono::milliseconds d, std::function<void()> then) {
    const quint64 serial = runSerial_;
    pause_->start(d, false, [this, serial, then = std::move(then)](lumora::MainTimer&) {
        if (runSerial_ == serial)
            then();
    });
}

// Every task has to succeed for the run to go on. With a disconnect and a connect queued, a
// successful disconnect starts the connect 1 s later; a failed one goes straight to finish() and
// the connect is not tried.
void LMTaskOperation::onResult(const std::shared_ptr<LMTaskBase>& task, const QVariantMap&) {
    if (task && task->isSuccessed() && taskMgr_ && taskMgr_->count() > 0) {
        pause(1s, [this] {
            if (taskMgr_)
                taskMgr_->doNextTask();
        });
        return;
    }
    finish(task, false);
}

// Ends the run from within. After a failed task the end waits 4 s, so the connecting view stays up
// that long before the connect view returns; a success, or a null task, ends at once. A null task
// still counts as failed for the view change.
void LMTaskOperation::finish(const std::shared_ptr<LMTaskBase>& task, bool switchAlways) {
    const bool failed = !task || !task->isSuccessed();
    auto end = [this, failed, switchAlways] {
        ++runSerial_;
        // This can run inside the queue's own result callback, so the queue is handed to retire()
        // and not destroyed on the spot.
        LMTaskMgr::retire(std::move(taskMgr_));
        if (failed || switchAlways) {
            // Queued on the main loop: posted on its next pass, after the work handed over
            // before it.
            lumora::NotificationQueue::defaultQueue().enqueue(
                lumora::Notification{name(lmclient::kSwitchViewNotificationName),
                                     this,
                                     {{name(lmclient::kViewIndexKey), lmclient::kConnectView}}},
                lumora::NotificationQueue::PostingStyle::ASAP);
        }
        net().startNetMonitor();
        if (runEnded_)
            runEnded_();
    };
    if (task && !task->isSuccessed()) {
        pause(4s, std::move(end));
        return;
    }
    end();
}

// ---- LMConnectOperation ----

LMConnectOperation::LMConnectOperation(LMOperationContext context)
    : LMTaskOperation(std::move(context)) {
    // Only weak references are kept, so connectionFor() returns null for a connection that has
    // gone as well as for an unknown name.
    for (const auto& [opName, type] : kConnectNames)
        dictConnect_[name(opName)] = net().connection(type);
}

std::shared_ptr<LMNetConn> LMConnectOperation::connectionFor(const QString& opName) const {
    const auto it = dictConnect_.find(opName);
    return it == dictConnect_.end() ? nullptr : it->second.lock();
}

// Returns 0 on every path, so the result does not tell whether a run was started.
std::int32_t LMConnectOperation::doOperation(const QString& opName) {
    auto connection = connectionFor(opName);
    // A kind of access the network manager does not have: no run that could never end.
    if (!connection)
        return 0;
    // The attempt under way answers for this request: a second run would start the same
    // connection again while it dials.
    const std::int32_t state = connection->getState();
    if (state == lmnet::kStateConnecting || state == lmnet::kStateCancelling)
        return 0;
    operatinName_ = opName;
    auto cur = net().getCurConn();
    // Asking for the connection that is already current works as a toggle and disconnects it. This
    // comes before postPreConnect() because the disconnect operation posts that notification
    // itself.
    if (cur && cur == connection && cur->isDisconnectSupport()) {
        if (auto* d = LMDisconnectOperation::defaultOperation())
            d->doOperation(QString());
        return 0;
    }
    postPreConnect();
    confirmThenRun([this] { startRun(); });
    return 0;
}

void LMConnectOperation::startRun() {
    // Looked up again by name, since the connection may have gone while the confirmation was open.
    auto connection = connectionFor(operatinName_);
    if (!connection)
        return;
    postClearStateText();
    newQueue();
    queueDisconnectOfCurrent();
    taskMgr_->addTask(std::make_shared<LMConnectTask>(connection));
    postSwitchView(lmclient::kConnectingView);
    // Stopped before the first task starts; finish() starts it again when the run ends.
    net().stopNetMonitor();
    taskMgr_->doNextTask();
}

// Cancels the connection, not the queue: the run itself ends only when the task's result reaches
// onResult().
void LMConnectOperation::doCancel() {
    if (auto cur = net().getCurConn())
        cur->doCancel();
}

bool LMConnectOperation::isRunning() {
    auto cur = net().getCurConn();
    // Judges by the current connection and not by this operation's queue: an odd state value
    // counts as running, whichever operation started it.
    return cur && (cur->getState() % 2) == 1;
}

// ---- LMAutoConnectOperation ----

LMAutoConnectOperation::LMAutoConnectOperation(LMOperationContext context)
    : LMTaskOperation(std::move(context)) {
    initAutoConnect();
}

void LMAutoConnectOperation::initAutoConnect() {
    LMConfigTable& table = context_.dataCenterOrProcess().configTable();
    bool changed = false;
    {
        // The lock lasts only for this block, so it is released before save(). The outer map is
        // created before the inner one that lives in it.
        auto config = table.configDictionary().lock();
        for (const QString& path : {QStringLiteral("NetworkProfile"),
                                    QStringLiteral("NetworkProfile.AutomaticConnection")}) {
            if (!config.map(path)) {
                config.setValue(path, QVariantMap());
                changed = true;
            }
        }
        const QString list =
            QStringLiteral("NetworkProfile.AutomaticConnection.NetworkConnectionPriority");
        // Only a missing list gets the default order. A value of another type is left alone, and
        // createConnectList() then yields no tasks.
        if (!config.value(list).isValid()) {
            config.setValue(list, QVariantList{21, 32, 31});
            changed = true;
        }
    }
    if (changed)
        table.save();
}

// Read afresh for each run, so a changed priority list applies from the next one. Entries that are
// not numbers, unknown types and types without a connection are skipped; a type listed twice gets
// two tasks.
std::vector<std::shared_ptr<LMTaskBase>> LMAutoConnectOperation::createConnectList() {
    std::vector<std::shared_ptr<LMTaskBase>> tasks;
    const QVariant list = context_.dataCenterOrProcess().configTable().configDictionary().value(
        u"NetworkProfile.AutomaticConnection.NetworkConnectionPriority");
    if (list.typeId() != QMetaType::QVariantList)
        return tasks;
    for (const QVariant& entry : list.toList()) {
        const auto type = lmConfigNumber(entry);
        if (!type)
            continue;
        // Fractions are cut off: an entry of 21.9 counts as 21.
        const int t = static_cast<int>(*type);
        switch (t) {
            case lmnet::kNetTypeADSL:
            case lmnet::kNetTypeWireless:
            case lmnet::kNetTypeWiFi:
            case lmnet::kNetTypeCdma1X:
            case lmnet::kNetTypeCdma3G:
                if (auto c = net().connection(t))
                    tasks.push_back(std::make_shared<LMConnectTask>(c));
                break;
            default:
                break;
        }
    }
    return tasks;
}

std::int32_t LMAutoConnectOperation::doOperation(const QString&) {
    postPreConnect();
    confirmThenRun([this] { startRun(); });
    return 0;
}

void LMAutoConnectOperation::startRun() {
    postClearStateText();
    postSwitchView(lmclient::kConnectingView);
    newQueue();
    queueDisconnectOfCurrent();
    for (auto& task : createConnectList())
        taskMgr_->addTask(std::move(task));
    net().stopNetMonitor();
    taskMgr_->doNextTask();
}

void LMAutoConnectOperation::onResult(const std::shared_ptr<LMTaskBase>& task,
                                      const QVariantMap& result) {
    const QVariant r = result.value(QStringLiteral("Result"));
    // The isValid() check matters because toInt() on a missing result gives 0, which must not be
    // read as a result code.
    const bool cancelled = r.isValid() && r.toInt() == lmclient::kResultCancelled;
    // The reverse of the base rule: a failed connect leads to the next candidate and a successful
    // one ends the run. With 21, 32, 31 queued, a failure of 21 starts 32 after 1 s, and if 32
    // connects, 31 is not tried. A disconnect task moves on whether or not it succeeded, and a
    // cancel stops the whole list.
    const bool moveOn = task && (task->isDisconnectTask() || !task->isSuccessed());
    if (!cancelled && moveOn && taskMgr_ && taskMgr_->count() > 0) {
        pause(1s, [this] {
            if (taskMgr_)
                taskMgr_->doNextTask();
        });
        return;
    }
    finish(task, false);
}

void LMAutoConnectOperation::doCancel() {
    if (auto cur = net().getCurConn())
        cur->doCancel();
}

bool LMAutoConnectOperation::isRunning() {
    // Goes by the queue, unlike LMConnectOperation::isRunning(), which looks at the connection's
    // state.
    return taskMgr_ && !taskMgr_->isFinished();
}

// ---- LMDisconnectOperation ----

LMDisconnectOperation::LMDisconnectOperation(LMOperationContext context)
    : LMTaskOperation(std::move(context)) {
    g_disconnect = this;
}

LMDisconnectOperation::~LMDisconnectOperation() {
    // A newer operation may have taken the slot; destroying the older one must not clear it.
    if (g_disconnect == this)
        g_disconnect = nullptr;
}

LMDisconnectOperation* LMDisconnectOperation::defaultOperation() {
    return g_disconnect;
}

// Asks no confirmation and acts only on a fully connected connection. The pre-connect notification
// goes out before that check, so observers receive it even when there is nothing to disconnect.
std::int32_t LMDisconnectOperation::doOperation(const QString&) {
    postPreConnect();
    auto cur = net().getCurConn();
    if (!cur || cur->getState() != lmnet::kStateConnected)
        return 0;
    postClearStateText();
    newQueue();
    taskMgr_->addTask(std::make_shared<LMDisconnectTask>(cur));
    postSwitchView(lmclient::kConnectingView);
    net().stopNetMonitor();
    if (dockReset_)
        dockReset_();
    taskMgr_->doNextTask();
    return 0;
}

void LMDisconnectOperation::onResult(const std::shared_ptr<LMTaskBase>& task, const QVariantMap&) {
    if (task && task->isSuccessed() && taskMgr_ && taskMgr_->count() > 0) {
        pause(1s, [this] {
            if (taskMgr_)
                taskMgr_->doNextTask();
        });
        return;
    }
    // Passes true so that the connect view comes back after a success too, whereas the connecting
    // operations switch to it only on failure.
    finish(task, true);
}

// ---- LMAutoDialTask ----

LMAutoDialTask::LMAutoDialTask(LMOperationContext context)
    : context_(std::move(context)),
      autoDialTimer_(new lumora::MainTimer(this, lumora::MainTimer::Mode::Default)) {}

void LMAutoDialTask::autoDial() {
    // A repeated call starts the 2 s delay over.
    reset();
    autoDialTimer_->start(2s, false, [this](lumora::MainTimer&) { timerHandle(); });
}

void LMAutoDialTask::reset() {
    autoDialTimer_->stop();
}

bool LMAutoDialTask::isArmed() const {
    return autoDialTimer_->isActive();
}

void LMAutoDialTask::timerHandle() {
    // A connection may have come up during the delay; dialling is then pointless.
    if (context_.netOrProcess().getCurState() == lmnet::kStateConnected)
        return;
    const QVariant adsl = context_.dataCenterOrProcess().configTable().configDictionary().value(
        u"NetworkProfile.ADSL");
    if (adsl.typeId() != QMetaType::QVariantMap)
        return;
    const QVariantMap m = adsl.toMap();
    const auto autoDial = lmConfigNumber(m.value(QStringLiteral("AutoDial")));
    const auto keep = lmConfigNumber(m.value(QStringLiteral("KeepPassword")));
    // Both settings must equal 1 (a stored true also passes, the text "1" does not). The dial is
    // posted as an operation request under the PPPoE name, not run from here.
    if (autoDial && *autoDial == 1 && keep && *keep == 1)
        center().post(name(lmclient::kOperationNotificationName),
                      name(lmclient::kConnectPPPoEName));
}
