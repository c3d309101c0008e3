/*
 * Dials, watches, cancels and hangs up a PPPoE link. doConnect() starts a worker in dialProc();
 * there connectProc() creates a service, schedules a connection on the worker's run loop and waits
 * in it until statusWithCode() ends the wait. After a success the worker parks in the same loop to
 * hear of a line drop. doDisconnect() uses a second thread, which waits for the link to go down
 * and then stops the parked loop. connection_ is shared under connLock(), and the outcome of a
 * dial is settled under outcomeLock().
 */
#include "LMNetMgr/LMPPPoEConn.h"

#include "LMDataMgr/Console.h"
#include "LMDataMgr/LMDataCenter.h"
#include "LMNetMgr/AccountKeys.h"
#include "LMNetMgr/LMCdma1XConn.h"
#include "LMNetMgr/LMNetChecker.h"
#include "LMNetMgr/LMSecurityPPPoEConn.h"
#include "LMNetMgr/LMServiceOrder.h"
#include "platform/netconfig/NetConfig.h"

namespace nc = lumora::netconfig;
using namespace std::chrono_literals;

namespace {

constexpr auto kPPPoEScheduleDelay = 1s;
// Passes between the end of the link and the disconnected post in hangupProc().
constexpr auto kPPPoEHangupPause = 1s;

// Outcomes of a started link, by the last PPP status seen (as the dial-up's).
constexpr int kPPPoELineDown = 89;
constexpr int kPPPoENotUp = 22;

// Connect procedure results.
constexpr int kPPPoENoService = -2;
constexpr int kPPPoEDialFailed = -3;
constexpr int kPPPoECancelled = -10;

// Read when doConnect() was given no account or an empty one.
const QString kPPPoEAccountPath = QStringLiteral("NetworkProfile.ADSL");

}  // namespace

// The last status pair the callback saw, used to drop repeats and, after the wait, to judge the
// outcome. firstEvent lets an opening pair of 0 and 0 through, which would otherwise equal the
// initial values. The callback holds it weakly, so an event that comes after the owner has gone
// finds nothing to call.
struct LMPPPoEConn::StatusContext {
    bool firstEvent = true;
    int lastStatus = 0;
    int lastPppStatus = 0;
    LMPPPoEConn* owner = nullptr;
};

LMPPPoEConn::LMPPPoEConn(std::int32_t netType) : LMPPPoEConn(netType, Options{}) {}

// The base takes options.dataCenter before options is moved from, because bases are initialised
// ahead of members.
LMPPPoEConn::LMPPPoEConn(std::int32_t netType, Options options)
    : LMConnBase(options.dataCenter), options_(std::move(options)) {
    setNetworkType(netType);
    context_ = std::make_shared<StatusContext>();
    context_->owner = this;
}

LMPPPoEConn::~LMPPPoEConn() {
    // Makes a worker that is between two steps give up at its next check.
    setCancel(true);
    {
        std::lock_guard g(connLock());
        // Stops a link that is still being dialled; one that is already connected stays up.
        if (connection_ && connectState() == lmnet::kStateConnecting)
            connection_->stop(true);
    }
    if (const auto loop = runLoop()) {
        // A parked worker (or one about to park) ends its run and lets go of the connection.
        loop->stop();
        loop->end();
    }
    // Both threads use `this`, so they must end before the members go. The loop is stopped above,
    // or a parked worker would keep this join waiting.
    dialThread_.join();
    hangupThread_.join();
}

QString LMPPPoEConn::getDescriptionByCode(std::int32_t code) const {
    return LMSecurityPPPoEConn::descriptionOf(code);
}

// ---- LMNetConn ------------------------------------------------------------------------------

std::int32_t LMPPPoEConn::doConnect(const std::optional<QVariantMap>& account) {
    {
        std::lock_guard g(accountMutex_);
        account_ = account;
    }
    // A parked worker lets go of its connection (the link stays up) and ends; the new one
    // starts after it.
    const std::int32_t state = connectState();
    if (state == lmnet::kStateConnected || state == lmnet::kStateDisconnecting) {
        if (const auto loop = runLoop())
            loop->stop();
    }
    dialThread_.start("pppoe dial", [this] { dialProc(); });
    // Tells only that the dial was handed to the worker; success or failure arrives later as a
    // state post.
    return 0;
}

void LMPPPoEConn::doCancel() {
    {
        // The worker settles the outcome under the same lock, so a cancel either comes before it
        // or finds the state no longer connecting and does nothing. A second cancel of the same
        // attempt also ends here.
        std::lock_guard outcome(outcomeLock());
        if (connectState() != lmnet::kStateConnecting || isCancel())
            return;
        cancellingPending_ = true;
        setCancel(true);
    }
    // The worker posts (5, 9) and stops the link: at once when it waits in its loop, else
    // before its (6, 10).
    performOnWorker([this] { cancelStep(); });
}

void LMPPPoEConn::doDisconnect() {
    // Taking the state from connected to disconnecting admits one caller: a repeated hang-up, or
    // one during a dial, starts no thread.
    if (!exchangeConnectState(lmnet::kStateConnected, lmnet::kStateDisconnecting))
        return;
    hangupThread_.start("hangup thread", [this] { hangupProc(); });
}

std::int32_t LMPPPoEConn::netInfo(LMNetInfo* info) {
    if (LMConnBase::netInfo(info) != 0)
        return -1;
    info->netType = networkType();
    // What the caller sees when the return below finds no connected link.
    info->state = 0;
    // Held during the filling, so the worker cannot let go of the connection halfway.
    std::lock_guard g(connLock());
    if (!connection_ || connectState() != lmnet::kStateConnected)
        return 0;
    LMCdma1XConn::fillNetInfo(*connection_, info);
    return 0;
}

// ---- Adoption ------------------------------------------------------------------------------

void LMPPPoEConn::setConnection(std::shared_ptr<nc::PppConnection> connection) {
    // Pointer and state change under one lock, so netInfo() sees them in step. No worker is
    // started here, which is why hangupProc() has to drop an adopted connection itself.
    std::lock_guard g(connLock());
    const bool any = connection != nullptr;
    connection_ = std::move(connection);
    setConnectState(any ? lmnet::kStateConnected : lmnet::kStateIdle);
}

std::shared_ptr<nc::PppConnection> LMPPPoEConn::connection() const {
    std::lock_guard g(connLock());
    return connection_;
}

// ---- The dial ------------------------------------------------------------------------------

void LMPPPoEConn::dialProc() {
    const auto loop = lumora::RunLoop::create("pppoe dial");
    setRunLoop(loop);
    // doCancel() acts only in the connecting state, which is posted below, so these resets come
    // first; later they could wipe out a cancel just asked for.
    setCancel(false);
    cancellingPending_ = false;
    {
        std::lock_guard outcome(outcomeLock());
        cancelPosted_ = false;
    }
    writeLog(QStringLiteral("begin pppoe dial process"));
    postState(lmnet::kStateConnecting, lmnet::kCodePreparing);
    const int result = connectProc();
    {
        std::lock_guard outcome(outcomeLock());
        // A hang-up asked for meanwhile has set 7 without a post: still a success.
        const std::int32_t state = connectState();
        // The cancel flag and the state decide, not the result. Under the lock no cancel can slip
        // in between the test and the post: a missing service (-2), for example, leaves the state
        // at connecting and so ends in the failed post.
        if (isCancel())
            postCancelled();
        else if (state != lmnet::kStateConnected && state != lmnet::kStateDisconnecting)
            postState(lmnet::kStateFailed, 0, lmnet::kCodeFailed);
    }
    writeLog(QStringLiteral("end pppoe dial process, return code:%1").arg(result));

    // Read again because a hang-up may have finished since; then there is nothing left to park
    // for.
    const std::int32_t state = connectState();
    if (state == lmnet::kStateConnected || state == lmnet::kStateDisconnecting)
        loop->run();  // parked: status changes and a line drop are handled here
    // Takes the connection off the loop while the loop still exists.
    releaseWorkerConnection();
    loop->end();
    // From here hangupProc() finds no parked worker and releases the connection itself.
    setRunLoop(nullptr);
}

// Makes one attempt, from the account to the end of the dial. Its result goes to the log;
// dialProc() picks the post from the state and the cancel flag. Each return may leave connection_
// or scheduled_ set, and releaseWorkerConnection() clears them afterwards.
int LMPPPoEConn::connectProc() {
    QVariantMap account;
    {
        std::lock_guard g(accountMutex_);
        account = account_.value_or(QVariantMap());
    }
    if (account.isEmpty())
        account = dataCenter().configTable().configDictionary().value(kPPPoEAccountPath).toMap();
    const QString user = account.value(lmnet::account::kUserName).toString();
    const QString password = account.value(lmnet::account::kPassword).toString();

    // An attempt already cancelled does not touch the network preferences. An empty result
    // therefore has two causes, which the next check tells apart.
    const std::optional<QString> service = isCancel() ? std::nullopt : CreateService();
    if (!service) {
        if (isCancel())
            return kPPPoECancelled;
        // Reports the reason while the state stays connecting; dialProc() posts the failure
        // itself.
        postState(lmnet::kStateConnecting, 6, 6);
        return kPPPoENoService;
    }
    if (!isCancel())
        LMServiceOrder::resort();

    // This object's status context; the callback runs on this worker's loop only while the
    // connection is scheduled there.
    *context_ = StatusContext{};
    // The reset above cleared the owner, and the callback uses it without a check.
    context_->owner = this;
    const std::weak_ptr<StatusContext> weak = context_;
    auto connection = nc::PppConnection::create(*service, [weak](const nc::StatusEvent& e) {
        const auto ctx = weak.lock();
        if (!ctx)
            return;
        const int status = static_cast<int>(e.status);
        // Passes an event on when either number changed. Status 1 with PPP status 3 and then 1
        // with 5 gives two calls; a second 1 with 5 gives none.
        if (ctx->firstEvent || status != ctx->lastStatus || e.pppStatus != ctx->lastPppStatus) {
            ctx->firstEvent = false;
            ctx->lastStatus = status;
            ctx->lastPppStatus = e.pppStatus;
            ctx->owner->statusWithCode(status, LMCdma1XConn::pppStatusText(e.pppStatus));
        }
    });
    if (!connection) {
        // Read before the post, whose own calls might replace the error.
        const int e = nc::lastError();
        postState(lmnet::kStateConnecting, e, 7);
        return e;
    }
    {
        // From here cancelStep() and the destructor can reach the connection to stop it.
        std::lock_guard g(connLock());
        connection_ = connection;
    }

    // A cancel during this second ends the attempt here: the link is never started.
    if (sleepUnlessCancelled(kPPPoEScheduleDelay))
        return kPPPoECancelled;
    const auto loop = runLoop();
    if (!connection->schedule(loop)) {
        const int e = nc::lastError();
        postState(lmnet::kStateConnecting, e, 7);
        return e;
    }
    // Marks the connection as one that has to be unscheduled when the worker lets go of it.
    scheduled_ = connection;

    const nc::ConnectionStatus status = connection->status();
    int outcome = -1;
    bool started = false;
    // A link that is already up or on its way is left alone. The outcome stays -1, so the attempt
    // ends with -3.
    if (status != nc::ConnectionStatus::Disconnected) {
        lumora::consoleLine(
            QStringLiteral("[LMNetMgr] the PPPoE service is busy (%1), not dialling")
                .arg(static_cast<int>(status)));
    } else {
        // The credentials are passed with this start; the service made by CreateService() holds a
        // fixed name and no password.
        const QVariantMap options{{nc::kEntityPPP, QVariantMap{{nc::kPPPAuthName, user},
                                                               {nc::kPPPAuthPassword, password}}}};
        // Under the lock, with the cancel's stop: a cancel either sees the link to stop or
        // keeps it from starting.
        std::lock_guard g(connLock());
        if (!isCancel()) {
            started = connection->start(options, false);
            outcome = started ? 0 : nc::lastError();
        }
    }
    writeLog(QStringLiteral("connect error:%1").arg(outcome));
    if (started) {
        // Tells statusWithCode() that the loop is waiting for the dial and is not parked. It must
        // be set before run(), which delivers the events.
        waiting_ = true;
        loop->run();
        // Still set when something other than a status event stopped the loop, such as the
        // destructor.
        waiting_ = false;
        const int last = context_->lastPppStatus;
        outcome = last == nc::kPppRunning ? 0 : last == nc::kPppIdle ? kPPPoELineDown : kPPPoENotUp;
    }
    // A cancel outranks the outcome, even if the link came up in the meantime.
    if (isCancel())
        return kPPPoECancelled;
    if (outcome == 0) {
        writeLog(QStringLiteral("pppoe Connection succeeded"));
        return 0;
    }
    // 89: the line went down during the dial; 22: the link ended otherwise; else the reason
    // the start was refused.
    writeLog(QStringLiteral("Connection failed"));
    dataCenter().LogFile().WriteLog(QStringLiteral("Bad params.lastMinorStatus (%1)").arg(outcome));
    return kPPPoEDialFailed;
}

// Runs on the worker's loop, both during the dial and while parked; waiting_ and the state tell
// the two apart. A Connected event in a dial gives a progress post, then the connected post, and
// then ends the wait. A Disconnected event while parked gives the disconnected post, restarts the
// net check and ends the worker.
void LMPPPoEConn::statusWithCode(int status, const QString& statusString) {
    lumora::consoleLine(
        QStringLiteral("connect code:%1, description:%2").arg(status).arg(statusString));
    const auto s = static_cast<nc::ConnectionStatus>(status);
    // Kept for the whole call, so the drop test below judges by the state the event met and not by
    // one set in between.
    const std::int32_t state = connectState();
    if (state == lmnet::kStateConnecting)
        PostNotificationState(lmnet::kStateConnecting, status, statusString);
    if (s == nc::ConnectionStatus::Connected) {
        std::lock_guard outcome(outcomeLock());
        // The state is read afresh under the lock because a cancel may have come since the first
        // reading; if so, connected is not posted.
        if (connectState() == lmnet::kStateConnecting && !isCancel())
            postState(lmnet::kStateConnected, 0, lmnet::kCodeConnected);
    }
    const auto loop = runLoop();
    // In state 7 the hang-up thread follows the link down itself.
    if (s == nc::ConnectionStatus::Disconnected && state == lmnet::kStateConnected && !isCancel()) {
        PostNotificationState(lmnet::kStateDisconnected, 0, QString());
        if (options_.stopNetCheck)
            options_.stopNetCheck();
        else
            LMNetChecker::Instance().stopCheck();
        if (options_.startNetCheck)
            options_.startNetCheck();
        else
            LMNetChecker::Instance().startCheck();
        // The line is gone: the parked worker lets go of the connection and ends.
        if (loop && !waiting_)
            loop->stop();
    }
    if ((s == nc::ConnectionStatus::Connected || s == nc::ConnectionStatus::Disconnected) &&
        waiting_ && loop) {
        // Cleared before the stop, so another event handled before run() returns is not taken for
        // the end of the dial again.
        waiting_ = false;
        loop->stop();
    }
}

// ---- Cancel --------------------------------------------------------------------------------

bool LMPPPoEConn::postCancelling() {
    std::lock_guard outcome(outcomeLock());
    // cancelStep() and postCancelled() both come here; the exchange lets whichever is first make
    // the post and the other return false.
    if (!cancellingPending_.exchange(false))
        return false;
    postState(lmnet::kStateCancelling, lmnet::kCodeCancelling);
    return true;
}

void LMPPPoEConn::postCancelled() {
    // dialProc() already holds this lock and postCancelling() takes it once more, so it has to be
    // one that the same thread can lock repeatedly.
    std::lock_guard outcome(outcomeLock());
    // Keeps the order of the posts: if cancelStep() has not run yet, cancelling still goes out
    // before cancelled.
    postCancelling();
    if (!cancelPosted_)
        postState(lmnet::kStateCancelled, lmnet::kCodeCancelled);
    // Stays set until dialProc() begins the next attempt, so one attempt posts cancelled once.
    cancelPosted_ = true;
}

void LMPPPoEConn::cancelStep() {
    if (!postCancelling())
        return;  // the attempt ended before this ran
    std::lock_guard g(connLock());
    // For a link that was started, the Disconnected event that follows ends the wait in
    // connectProc().
    if (connection_)
        connection_->stop(true);
}

// ---- Hang-up --------------------------------------------------------------------------------

void LMPPPoEConn::hangupProc() {
    // doDisconnect() changed the state without telling anyone; this is the post for it.
    postState(lmnet::kStateDisconnecting, 0, lmnet::kCodeDisconnecting);
    std::shared_ptr<nc::PppConnection> c;
    {
        std::lock_guard g(connLock());
        // Copied out so that the lock is not held while the link goes down. The copy also keeps
        // the connection alive if the worker releases its own.
        c = connection_;
    }
    if (c) {
        // This thread follows the link down on a loop of its own: every connection object of
        // the service sees the same link.
        const auto loop = lumora::RunLoop::create("pppoe hangup");
        const auto watch =
            nc::PppConnection::create(c->serviceId(), [loop](const nc::StatusEvent& e) {
                if (e.status == nc::ConnectionStatus::Disconnected)
                    loop->stop();
            });
        // Scheduled before the stop below, so the Disconnected event cannot pass unseen.
        const bool watched = watch && watch->schedule(loop);
        if (c->status() != nc::ConnectionStatus::Disconnected) {
            if (!c->stop(true)) {
                // The system keeps the link up (it is not ours to stop): still connected.
                writeLog(QStringLiteral("hangup refused, error:%1").arg(nc::lastError()));
                if (watch)
                    watch->unschedule();
                loop->end();
                // Takes the state back from disconnecting. The parked worker was not stopped, so
                // it goes on listening for a line drop.
                postState(lmnet::kStateConnected, 0, lmnet::kCodeConnected);
                return;
            }
            // Without a scheduled watch nothing would stop this loop, so it is not entered; the
            // same holds when the link is already down.
            if (watched && c->status() != nc::ConnectionStatus::Disconnected)
                loop->run();
        }
        if (watch)
            watch->unschedule();
        loop->end();
    }
    lmnet::waitOnClock(kPPPoEHangupPause);
    postState(lmnet::kStateDisconnected, 0, lmnet::kCodeDisconnected);
    // The parked dial worker lets go of the connection and ends.
    if (const auto parked = runLoop())
        parked->stop();
    else {
        std::lock_guard g(connLock());
        connection_.reset();  // an adopted one
    }
}

void LMPPPoEConn::releaseWorkerConnection() {
    std::lock_guard g(connLock());
    if (scheduled_) {
        scheduled_->unschedule();
        // setConnection() may have put in another connection meanwhile; that one is kept.
        if (connection_ == scheduled_)
            connection_.reset();
        scheduled_.reset();
    } else if (connection_ && connectState() != lmnet::kStateConnected) {
        // Made by this attempt but never scheduled (a cancel or a failure before).
        connection_.reset();
    }
}

// ---- The service ---------------------------------------------------------------------------

std::optional<QString> LMPPPoEConn::CreateService() {
    // Removes earlier services of the same name, picks the first interface of the wanted kind and
    // builds a new PPP service on it. The returned id is what connectProc() creates its connection
    // from.
    const auto prefs = lmnet::openNetworkPreferences();
    if (!prefs)
        return std::nullopt;
    const bool wireless = networkType() == lmnet::kNetTypeWireless;
    std::optional<nc::Interface> link;
    for (const nc::Service& s : prefs->services()) {
        if (s.name == kServiceName && !s.madeUp) {
            // Covers this one removal; the creation further down takes a lock of its own.
            lmnet::PreferencesLock lock(*prefs);
            if (!lock.held()) {
                lumora::consoleLine(QStringLiteral("CreateService:cannot SCPreferencesLocks"));
                return std::nullopt;
            }
            prefs->removeService(s.id);
            prefs->commit();
            prefs->apply();
            continue;
        }
        // The first match is kept, but the loop runs on because services to be removed may still
        // follow.
        if (link)
            continue;
        const QVariantMap entry =
            prefs->value(QStringLiteral("/NetworkServices/%1/Interface").arg(s.id)).toMap();
        const QString type = entry.value(nc::kKeyType).toString();
        const QString hardware = entry.value(nc::kKeyHardware).toString();
        // The wireless interface is "AirPort" hardware where the system names it so, and its
        // own type here.
        if (wireless ? type == nc::kTypeIEEE80211 &&
                           (hardware == QLatin1String("AirPort") || hardware == nc::kTypeIEEE80211)
                     : type == nc::kTypeEthernet && hardware == nc::kTypeEthernet)
            link = s.interface;
    }
    if (!link) {
        writeLog(QStringLiteral("CreateService: no %1 interface")
                     .arg(wireless ? QStringLiteral("wireless") : QStringLiteral("wired")));
        return std::nullopt;
    }
    const std::optional<nc::Interface> ppp = nc::Interface::ppp(*link);
    if (!ppp)
        return std::nullopt;

    lmnet::PreferencesLock lock(*prefs);
    if (!lock.held())
        return std::nullopt;
    // Each step needs the one before it, and the chain stops at the first that fails, ahead of the
    // commit() below.
    const std::optional<QString> id = prefs->createService(*ppp);
    if (!id || !prefs->setServiceName(*id, kServiceName) ||
        !prefs->setEntity(*id, nc::kEntityPPP,
                          {{nc::kPPPAuthName, QStringLiteral("Corvinet")},
                           {nc::kPPPCommRemoteAddress, QStringLiteral("CorvinetPPP")}}) ||
        !prefs->establishDefaultConfiguration(*id))
        return std::nullopt;
    const QString set = prefs->currentSetId();
    // The service joins the current set before the commit, so both are saved together; apply()
    // then puts the saved settings into effect.
    if (set.isEmpty() || !prefs->addServiceToSet(set, *id) || !prefs->commit() || !prefs->apply())
        return std::nullopt;
    writeLog(QStringLiteral("CreateService %1 over %2").arg(*id, link->deviceName));
    return id;
}
