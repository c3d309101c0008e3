/*
 * Runs connection tasks one at a time, moving each from the queue to a history. doNextTask() arms
 * a one-shot timer that opens the gate and starts the front task; the first terminal state posted
 * afterwards travels through the inbox to deliver(), which records the result and calls the
 * callback. deliver() does not start the following task: doNextTask() has to be called again, and
 * when its timer finds the queue empty, the queue is finished for good.
 */
#include "LumoraClient/LMTaskMgr.h"

#include <chrono>

#include "platform/foundation/MainTimer.h"

using namespace std::chrono_literals;

std::int32_t LMConnectTask::doTask() {
    succeeded_ = false;
    auto c = connect_.lock();
    return c ? c->doConnect(userInfo_) : -1;
}

void LMConnectTask::doCancel() {
    succeeded_ = false;
    if (auto c = connect_.lock())
        c->doCancel();
}

std::int32_t LMDisconnectTask::doTask() {
    succeeded_ = false;
    if (auto c = connect_.lock())
        c->doDisconnect();
    return 0;
}

void LMDisconnectTask::doCancel() {
    succeeded_ = false;
    if (auto c = connect_.lock())
        c->doCancel();
}

LMTaskMgr::LMTaskMgr(Callback callback, QObject* parent)
    : QObject(parent),
      callback_(std::move(callback)),
      gate_(std::make_shared<lmclient::LMTaskGate>()),
      timer_(new lumora::MainTimer(this, lumora::MainTimer::Mode::Default)) {
    // The handler runs on the connection's thread: it only decides whether the post ends the
    // running task and hands that outcome over, so the poster is never held up by the queue.
    observer_ = lumora::NotificationCenter::defaultCenter().addObserver(
        this, QString::fromLatin1(lmnet::kConnectNotificationName), {},
        [gate = gate_, inbox = inbox_, self = this](const lumora::Notification& n) {
            const QVariant state = n.userInfo.value(QString::fromLatin1(lmnet::kNetStateKey));
            if (!state.isValid())
                return;
            // self is used only inside the posted call, which the destructor cuts off by closing
            // the inbox. The gate is held by shared_ptr, so it stays valid for a handler still
            // running on another thread.
            if (auto outcome = gate->offer(state.toInt()))
                inbox.post([self, o = *outcome] { self->deliver(o); });
        });
}

LMTaskMgr::~LMTaskMgr() {
    inbox_.close();
    gate_->close();
    timer_->stop();
    lumora::NotificationCenter::defaultCenter().removeObserver(observer_);
}

void LMTaskMgr::retire(std::unique_ptr<LMTaskMgr> queue) {
    if (!queue)
        return;
    // Finishing first prevents further starts and callbacks while the destruction is still
    // pending.
    queue->finished();
    std::shared_ptr<LMTaskMgr> doomed(std::move(queue));
    lumora::runOnMain([doomed]() mutable { doomed.reset(); });
}

int LMTaskMgr::addTask(std::shared_ptr<LMTaskBase> task) {
    if (task)
        arrTask_.push_back(std::move(task));
    return count();
}

void LMTaskMgr::removeTask(const std::shared_ptr<LMTaskBase>& task) {
    // Reaches only waiting tasks; a started one has already left arrTask_.
    arrTask_.erase(std::remove(arrTask_.begin(), arrTask_.end(), task), arrTask_.end());
}

int LMTaskMgr::doNextTask() {
    if (isFinished_)
        return 0;
    // The first task waits 200 ms, later ones a full second.
    timer_->start(curTask_ ? lumora::Clock::Duration(1s) : lumora::Clock::Duration(200ms), false,
                  [this](lumora::MainTimer&) { nextTaskTimer(); });
    return 0;
}

void LMTaskMgr::nextTaskTimer() {
    if (arrTask_.empty()) {
        finished();
        return;
    }
    curTask_ = arrTask_.front();
    arrTask_.erase(arrTask_.begin());
    arrHis_.push_back(curTask_);
    // Open before the start: a connection may post its outcome inside doConnect().
    curSerial_ = gate_->begin();
    auto task = curTask_;
    task->doTask();
}

void LMTaskMgr::finished() {
    isFinished_ = true;
    gate_->close();
    timer_->stop();
    arrHis_.insert(arrHis_.end(), arrTask_.begin(), arrTask_.end());
    arrTask_.clear();
    curTask_.reset();
}

void LMTaskMgr::deliver(const lmclient::TaskOutcome& outcome) {
    // An outcome may sit in the inbox while the next task starts: serial 1 arriving when
    // curSerial_ is 2 is dropped.
    if (isFinished_ || !curTask_ || outcome.task != curSerial_)
        return;
    // The copy keeps the task alive if the callback finishes the queue, which clears curTask_.
    auto task = curTask_;
    task->setResult(outcome.succeeded());
    if (callback_)
        callback_(task, QVariantMap{{QStringLiteral("Result"), static_cast<int>(outcome.result)}});
}
