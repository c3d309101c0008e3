/*
 * Holds what a connection's threads share: the state, net type and cancel flag as atomics, and,
 * under m_, the run loop, the connection time and the attempt bookkeeping. An attempt passes from
 * newAttempt() through a worker to beginAttempt(), which decides whether it still counts. Progress
 * leaves through PostNotificationState(), which stores the state, posts it, logs it and sets the
 * connection time last.
 */
#include "LMNetMgr/LMConnBase.h"

#include <cassert>
#include <chrono>
#include <cstring>

#include "LMDataMgr/LMDataCenter.h"
#include "platform/foundation/NotificationCenter.h"

// ---- LMWorkerThread ------------------------------------------------------------------------

LMWorkerThread::LMWorkerThread() = default;

LMWorkerThread::~LMWorkerThread() {
    // Before the thread's own end, which would skip the runs still waiting for their turn.
    join();
}

bool LMWorkerThread::start(std::string name, std::function<void()> body) {
    // The run handle is ignored, so a body gets no stop request from here and has to end by its
    // own means, such as the cancel flag or the end of its run loop.
    return thread_.startAfter(std::move(name),
                              [body = std::move(body)](lumora::StoppableThread::Run&) { body(); });
}

void LMWorkerThread::join() {
    thread_.join();
}

bool LMWorkerThread::isRunning() const {
    return thread_.isRunning();
}

bool LMWorkerThread::isCurrentThread() const {
    return thread_.isCurrentThread();
}

// ---- LMConnBase ----------------------------------------------------------------------------

LMConnBase::LMConnBase(LMDataCenter* dataCenter) : dataCenter_(dataCenter) {}

LMConnBase::~LMConnBase() = default;

bool LMConnBase::exchangeConnectState(std::int32_t expected, std::int32_t desired) {
    return state_.compare_exchange_strong(expected, desired);
}

std::int32_t LMConnBase::netInfo(LMNetInfo* info) {
    // Checked before anything is written: with a record of another layout the memset below could
    // run past its end.
    if (!info || info->size != kLMNetInfoSize)
        return -1;
    std::memset(info, 0, sizeof *info);
    info->size = kLMNetInfoSize;
    info->netType = networkType();
    // A record may show the connected state with 0 seconds, because the state is stored before the
    // post and the time only after it.
    if (connectState() == lmnet::kStateConnected) {
        info->state = lmnet::kStateConnected;
        info->connectedSeconds = connectedSeconds();
    }
    return 0;
}

void LMConnBase::PostNotificationState(std::int32_t state, std::int32_t code,
                                       const QString& description) {
    state_.store(state);
    const std::int32_t type = networkType();
    QVariantMap info{{QString::fromLatin1(lmnet::kNetTypeKey), type},
                     {QString::fromLatin1(lmnet::kNetStateKey), state},
                     {QString::fromLatin1(lmnet::kCodeKey), code}};
    // An empty description that is not null is still sent; only a null one leaves the key out.
    if (!description.isNull())
        info.insert(QString::fromLatin1(lmnet::kDescriptionKey), description);
    lumora::NotificationCenter::defaultCenter().post(
        QString::fromLatin1(lmnet::kConnectNotificationName),
        lumora::NotificationObject(static_cast<const LMNetConn*>(this)), info);
    writeLog(QStringLiteral("netType:%1, state:%2, code:%3, description:%4")
                 .arg(type)
                 .arg(state)
                 .arg(code)
                 .arg(description.isNull() ? QStringLiteral("(null)") : description));
    // Locked only after the post: m_ is not recursive, and an observer may call connectTime() or
    // setCancel(), which take it.
    std::lock_guard g(m_);
    if (state == lmnet::kStateConnected)
        connectSteady_ = lumora::Clock::current().now();
    else
        connectSteady_.reset();
}

void LMConnBase::postState(std::int32_t state, std::int32_t code, std::int32_t textCode) {
    PostNotificationState(state, code, getDescriptionByCode(textCode));
}

std::shared_ptr<lumora::RunLoop> LMConnBase::runLoop() const {
    std::lock_guard g(m_);
    return runLoop_;
}

void LMConnBase::setRunLoop(std::shared_ptr<lumora::RunLoop> loop) {
    std::lock_guard g(m_);
    runLoop_ = std::move(loop);
}

bool LMConnBase::performOnWorker(lumora::RunLoop::Task task) {
    // The copy keeps the loop alive should setRunLoop(nullptr) come before the post.
    const auto loop = runLoop();
    return loop && loop->post(std::move(task));
}

std::optional<QDateTime> LMConnBase::connectTime() const {
    std::optional<lumora::Clock::TimePoint> at;
    {
        std::lock_guard g(m_);
        at = connectSteady_;
    }
    if (!at)
        return std::nullopt;
    lumora::Clock& clock = lumora::Clock::current();
    // Connected 90 steady seconds ago with the wall at 12:00:00 gives 11:58:30. A wall clock set
    // since then shifts the answer with it.
    const auto wall =
        clock.wallNow() -
        std::chrono::duration_cast<std::chrono::system_clock::duration>(clock.now() - *at);
    return QDateTime::fromMSecsSinceEpoch(
        std::chrono::duration_cast<std::chrono::milliseconds>(wall.time_since_epoch()).count());
}

void LMConnBase::setConnectTime(const std::optional<QDateTime>& time) {
    std::lock_guard g(m_);
    if (!time || !time->isValid()) {
        connectSteady_.reset();
        return;
    }
    // Kept on the steady clock, so the connected seconds never jump with the wall clock.
    lumora::Clock& clock = lumora::Clock::current();
    const auto wallNow =
        std::chrono::duration_cast<std::chrono::milliseconds>(clock.wallNow().time_since_epoch());
    // With the wall at 100000 ms and a time of 70000 ms, the point lies 30 s back. A time in the
    // future makes this negative, and connectedSeconds() then gives 0 until it is reached.
    const std::chrono::milliseconds ago(wallNow.count() - time->toMSecsSinceEpoch());
    connectSteady_ = clock.now() - ago;
}

std::int64_t LMConnBase::connectedSeconds() const {
    std::lock_guard g(m_);
    if (!connectSteady_)
        return 0;
    const auto d = lumora::Clock::current().now() - *connectSteady_;
    return std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::seconds>(d).count());
}

void LMConnBase::setCancel(bool cancel) {
    std::lock_guard g(m_);
    cancel_.store(cancel);
    // Only a set is remembered. setCancel(false) clears the flag, yet an attempt still waiting for
    // its turn begins cancelled.
    if (cancel)
        cancelSinceAttempt_ = true;
    cancelCv_.notify_all();
}

std::uint64_t LMConnBase::newAttempt() {
    std::lock_guard g(m_);
    cancelSinceAttempt_ = false;
    return ++attempt_;
}

bool LMConnBase::beginAttempt(std::uint64_t attempt, const std::function<void()>& prepare) {
    std::lock_guard g(m_);
    // If attempt 4 waits while newAttempt() hands out 5, attempt 4 is refused here and leaves the
    // flag alone.
    if (closing_ || attempt != attempt_)
        return false;
    cancel_.store(cancelSinceAttempt_);
    // Runs with m_ held, so it must not call functions that lock it, such as runLoop() or
    // setCancel().
    if (prepare)
        prepare();
    return true;
}

bool LMConnBase::beginWork(const std::function<void()>& prepare) {
    std::lock_guard g(m_);
    if (closing_)
        return false;
    if (prepare)
        prepare();
    return true;
}

void LMConnBase::closeAttempts() {
    std::lock_guard g(m_);
    closing_ = true;
    // beginAttempt() tests closing_ before it writes the flag, so a late attempt cannot clear
    // this.
    cancel_.store(true);
    cancelCv_.notify_all();
}

bool LMConnBase::isClosing() const {
    std::lock_guard g(m_);
    return closing_;
}

bool LMConnBase::sleepUnlessCancelled(lumora::Clock::Duration d) {
    std::unique_lock lk(m_);
    // A flag already set ends the wait at once, and a wake-up without a cancel goes on waiting.
    return cancelCv_.waitFor(lk, d, [&] { return cancel_.load(); });
}

LMDataCenter& LMConnBase::dataCenter() const {
    return dataCenter_ ? *dataCenter_ : LMDataCenter::defaultCenter();
}

void LMConnBase::writeLog(const QString& text) const {
    dataCenter().LogFile().WriteLog(QStringLiteral("[LMNetMgr] ") + text);
}
