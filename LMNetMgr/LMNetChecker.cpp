/*
 * Finds out whether the machine is on line and over which kind of network, and posts the outcome.
 * startCheck() opens a period with its own thread and run loop; its start, route changes and the
 * off-line timer each begin a probe cycle. Cycles report by notification, and only the one with
 * the latest identifier is classified and broadcast. m_ guards the period and its results,
 * lockArr_ the cycle lists; where both are held, m_ is taken first. Finished cycles are parked and
 * released later, because releasing joins their probe threads.
 */
#include "LMNetMgr/LMNetChecker.h"

#include <QUuid>
#include <algorithm>

#include "LMCdmaMgr/LMDeviceMgr.h"
#include "LMDataMgr/Console.h"
#include "LMNetMgr/LMCdma1XConn.h"
#include "LMNetMgr/LMConnBase.h"
#include "LMNetMgr/LMDefaultRouteCheckObj.h"
#include "LMNetMgr/LMNetMgrCenter.h"
#include "LMNetMgr/LMNetStrategy.h"
#include "LMNetMgr/LMSecurityPPPoEConn.h"
#include "LMNetMgr/LMServiceOrder.h"
#include "LMNetMgr/LMWiFiChecker.h"
#include "LMNetMgr/LMWifiConn.h"
#include "LMNetMgr/LMWireless.h"
#include "LMNetMgr/LMWirelessConn.h"
#include "LMNetMgr/LMWirelessSet.h"
#include "LMNetMgr/NetSettings.h"
#include "include/LMStandardAT.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/netconfig/NetConfig.h"

namespace nc = lumora::netconfig;

namespace {

void console(const QString& text) {
    lumora::consoleLine(QStringLiteral("[LMNetMgr] ") + text);
}

// A cycle's identifier. Identifiers are only ever compared, so a random UUID serves: unlike a
// time-based one it carries no hardware address and cannot repeat when the clock goes back.
QString newIdentifier() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

}  // namespace

// One working period: from startCheck() to stopCheck(). Its thread releases what the period
// leaves behind (the route watch, the cycles and their probe threads) once its loop has ended.
struct LMNetChecker::Run {
    // Made before the thread starts, so stopCheck() can end it even while the period still waits
    // for its turn.
    std::shared_ptr<lumora::RunLoop> loop;
    std::unique_ptr<LMDefaultRouteCheckObj> route;
    // Sites and settings are fixed for the period; a change of the deployed ones counts from the
    // next startCheck().
    QStringList sites;
    lmnet::ProbeSettings settings;

    std::mutex m;
    std::vector<std::shared_ptr<LMNetStrategy>> leftovers;  // handed over by stopCheck()

    // On the period's thread, at its end (also when it never began).
    void finish() {
        loop->end();
        // The watch's target captures the monitor, so it is dropped here, before the join in the
        // monitor's destructor can return.
        route->cleanup();
        std::vector<std::shared_ptr<LMNetStrategy>> cycles;
        {
            std::lock_guard g(m);
            // Taken out under the lock and released without it, so a stopCheck() handing over
            // cycles never waits for probes to be joined.
            cycles.swap(leftovers);
        }
        releaseCycles(std::move(cycles));
    }
};

LMNetChecker& LMNetChecker::Instance() {
    static LMNetChecker* checker = new LMNetChecker;  // lives until the process ends
    return *checker;
}

LMNetChecker::LMNetChecker() : LMNetChecker(Options{}) {}

LMNetChecker::LMNetChecker(Options options) : options_(std::move(options)) {
    // Results of other monitors' cycles arrive here too; the handler picks out its own by pointer.
    lumora::NotificationCenter::defaultCenter().addObserver(
        this, QString::fromLatin1(LMNetStrategyMessage), {},
        [this](const lumora::Notification& n) { onNetStrategyNotificaiton(n); });
}

LMNetChecker::~LMNetChecker() {
    // The observer goes first, so no new result is taken in during the teardown. The join then
    // waits for the periods' threads, whose callbacks use this object.
    lumora::NotificationCenter::defaultCenter().removeObserver(this);
    stopCheck();
    thread_.join();
    std::vector<std::shared_ptr<LMNetStrategy>> left;
    {
        std::lock_guard g(lockArr_);
        left.swap(arrNetStrategy_);
        left.insert(left.end(), arrCleanNetStrategy_.begin(), arrCleanNetStrategy_.end());
        arrCleanNetStrategy_.clear();
    }
    releaseCycles(std::move(left));
}

LMNetMgrCenter& LMNetChecker::center() const {
    return options_.center ? options_.center() : LMNetMgrCenter::defaultCenter();
}

// ---- Start and stop ---------------------------------------------------------------------------

bool LMNetChecker::startCheck() {
    // Only a quick way out. Two callers can both pass it, and the second test under m_ lets one of
    // them open the period while the other drops its unused Run.
    if (isWorking_.load())
        return true;
    auto run = std::make_shared<Run>();
    run->loop = lumora::RunLoop::create("netcheck thread");
    // The deployed settings are read unless both options are given. With sites alone given, they
    // still supply the probe settings.
    const lmnet::MonitorSettings deployed = options_.probeSites && options_.probeSettings
                                                ? lmnet::MonitorSettings{}
                                                : lmnet::monitorSettings();
    run->sites = options_.probeSites.value_or(deployed.probeSites);
    run->settings = options_.probeSettings.value_or(deployed.probe());
    run->route = std::make_unique<LMDefaultRouteCheckObj>(
        [this](const QString& service) { onRouteChanged(service); });

    std::lock_guard g(m_);
    if (isWorking_.load())
        return true;
    checkTimeInterval_ = kFirstRecheckSeconds;
    // -1 marks a period without a result; its first post carries it as OldNetType.
    connectionType_ = -1;
    oldConnectionType_ = -1;
    timerCheck_ = 0;
    netCheckIdentifier_.clear();
    run_ = run;
    isWorking_.store(true);
    // The period begins once the one before it has ended (a stop only asks it to end).
    const bool started = thread_.start(
        "netcheck thread",
        [this, run](lumora::StoppableThread::Run&) {
            // A period can be stopped while it waits behind an older one. run_ is then null or
            // belongs to a newer period, and no cycle starts. The call also waits until
            // startCheck() has let go of m_.
            if (currentRun() == run)
                startNetStrategy();
            if (!run->route->doMonitorDefaultRouteEvent(run->loop))
                console(QStringLiteral("no watch of the primary service; re-checks only"));
            run->loop->run();
            console(QStringLiteral("net checker thread exit."));
        },
        [run] { run->finish(); });
    if (!started) {
        // Undone so that a later startCheck() tries again instead of returning true for a period
        // that has no thread.
        run_.reset();
        isWorking_.store(false);
    }
    return started;
}

void LMNetChecker::stopCheck() {
    std::shared_ptr<Run> run;
    std::vector<std::shared_ptr<LMNetStrategy>> cycles;
    {
        std::lock_guard g(m_);
        // Taking run_ away makes a second stop return at once and tells a period still waiting
        // that it is no longer current.
        run = std::move(run_);
        if (!run)
            return;
        // No identifier matches from here on, so a cycle that reports late is not broadcast.
        netCheckIdentifier_.clear();
        isWorking_.store(false);
        console(QStringLiteral("stop net checker thread"));
        if (timerCheck_)
            run->loop->cancelTimer(timerCheck_);
        timerCheck_ = 0;
        checkTimeInterval_ = kFirstRecheckSeconds;
        connectionType_ = -1;
        oldConnectionType_ = -1;
        std::lock_guard a(lockArr_);
        cycles.swap(arrNetStrategy_);
        cycles.insert(cycles.end(), arrCleanNetStrategy_.begin(), arrCleanNetStrategy_.end());
        arrCleanNetStrategy_.clear();
    }
    // Every probe is cancelled now, from whatever thread: results in flight are dropped and no
    // transfer outlives the stop by more than one poll round. The period's thread joins them
    // once its loop has ended; nothing here waits.
    for (const auto& c : cycles)
        c->stopCheck();
    {
        // Handed over before the loop is told to end, because finish() collects the list once the
        // loop has returned.
        std::lock_guard g(run->m);
        run->leftovers.insert(run->leftovers.end(), cycles.begin(), cycles.end());
    }
    run->loop->end();
    thread_.stop();
}

// Does not wait for the old period: the new one queues behind it. As the types start from -1
// again, an unchanged network is broadcast once more.
void LMNetChecker::doNetCheck() {
    stopCheck();
    startCheck();
}

bool LMNetChecker::isStopping() const {
    return !isWorking_.load() && thread_.isRunning();
}

std::shared_ptr<LMNetChecker::Run> LMNetChecker::currentRun() const {
    std::lock_guard g(m_);
    return run_;
}

// Cancels all cycles before joining the first, so they wind down side by side and the wait is
// close to the slowest one, not the sum. It must not run on a probe's own thread, which would be
// joining itself.
void LMNetChecker::releaseCycles(std::vector<std::shared_ptr<LMNetStrategy>> cycles) {
    for (const auto& c : cycles)
        c->stopCheck();
    for (const auto& c : cycles)
        c->join();
    cycles.clear();
}

// ---- Cycles ----------------------------------------------------------------------------------

void LMNetChecker::startNetStrategy() {
    // Cycle starts are serialised under the monitor's lock; the probes' threads only start here
    // and report later.
    std::lock_guard g(m_);
    if (!isWorking_.load() || !run_)
        return;
    // Replaces the identifier of a cycle still in flight. If a route change starts B while A is
    // probing, A's result is logged and A is parked, but only B's is broadcast.
    netCheckIdentifier_ = newIdentifier();
    console(QStringLiteral("netcheck guid:%1 -start").arg(netCheckIdentifier_));
    auto cycle = std::make_shared<LMNetStrategy>(netCheckIdentifier_, run_->sites, run_->settings);
    {
        // Listed before it starts, because the handler ignores a cycle it does not find here and a
        // probe might report at once.
        std::lock_guard a(lockArr_);
        arrNetStrategy_.push_back(cycle);
    }
    cycle->startCheck();
}

void LMNetChecker::onNetStrategyNotificaiton(const lumora::Notification& n) {
    // Only compared, never dereferenced, since the object may belong to another monitor.
    const void* object = n.object.pointer();
    {
        std::lock_guard a(lockArr_);
        if (std::none_of(arrNetStrategy_.begin(), arrNetStrategy_.end(),
                         [&](const auto& c) { return c.get() == object; }))
            return;  // another monitor's cycle, or one released meanwhile
    }
    const QString id = n.userInfo.value(QStringLiteral("ID")).toString();
    const int state = n.userInfo.value(QStringLiteral("NetState")).toInt();
    console(QStringLiteral("netcheck guid:%1 -end state:%2").arg(id).arg(state));

    bool current = false;
    std::shared_ptr<lumora::RunLoop> loop;
    {
        // The verdict is copied out so that the classification, which queries the system, and the
        // broadcast, which takes m_ itself, run without this lock.
        std::lock_guard g(m_);
        current = isWorking_.load() && !id.isEmpty() && id == netCheckIdentifier_;
        if (run_)
            loop = run_->loop;
    }
    if (current) {
        std::int32_t type = lmnet::kNetTypeNone;
        if (state == lmnet::kProbeOnline) {
            type = getCurrentNetType();
            if (type == lmnet::kNetTypeNone || type == lmnet::kNetTypeOther) {
                // The daemon's PPPoE link has no service of the system's own: while the PPPoE
                // connection is up it is the network. Its own object is asked, not the current
                // connection, which an off-line result of a cycle that began before the line
                // came up may have cleared meanwhile.
                const auto up = [](const std::shared_ptr<LMNetConn>& c) {
                    return c && c->getType() == lmnet::kNetTypeADSL &&
                           c->getState() == lmnet::kStateConnected;
                };
                const auto cur = center().getCurConn();
                const std::shared_ptr<LMNetConn> pppoe = center().madePPPoEConn();
                if (up(cur)) {
                    type = lmnet::kNetTypeADSL;
                } else if (up(pppoe)) {
                    // Made current again, so the current connection agrees with the type about to
                    // be broadcast.
                    center().setCurConnect(pppoe);
                    type = lmnet::kNetTypeADSL;
                } else {
                    // Also replaces a type of none: the probe has reached the network, so a link
                    // that cannot be classified must not be broadcast as off line.
                    type = lmnet::kNetTypeOther;
                }
            }
        }
        broadcastNetMessage(type);
    }

    {
        std::lock_guard a(lockArr_);
        // Searched again, as the lock was free during the broadcast. If stopCheck() has taken the
        // cycle meanwhile, the period's finish() releases it instead.
        const auto it = std::find_if(arrNetStrategy_.begin(), arrNetStrategy_.end(),
                                     [&](const auto& c) { return c.get() == object; });
        if (it != arrNetStrategy_.end()) {
            arrCleanNetStrategy_.push_back(*it);
            arrNetStrategy_.erase(it);
        }
    }
    // Released on the monitor thread, never here: a cycle's probes are joined there.
    if (loop)
        loop->addTimer(kCycleRelease, [this] {
            std::vector<std::shared_ptr<LMNetStrategy>> finished;
            {
                std::lock_guard a(lockArr_);
                // Takes every parked cycle, so when two finish close together the first timer
                // releases both and the second finds an empty list.
                finished.swap(arrCleanNetStrategy_);
            }
            releaseCycles(std::move(finished));
        });
}

void LMNetChecker::onRouteChanged(const QString& serviceId) {
    if (!isWorking_.load())
        return;
    // A primary service shows only that a route exists, so a probe cycle has to decide. Without
    // one the answer is off line, with no probe needed.
    if (!serviceId.isEmpty()) {
        startNetStrategy();
        return;
    }
    console(QStringLiteral("no primary service"));
    broadcastNetMessage(lmnet::kNetTypeNone);
}

void LMNetChecker::broadcastNetMessage(std::int32_t type) {
    if (!isWorking_.load())
        return;
    // Called without m_ and ahead of the post, so observers already find the default connection
    // set.
    if (type == lmnet::kNetTypeOther)
        center().setDefaultConn();
    std::int32_t old = -1;
    {
        std::lock_guard g(m_);
        // A stop may have come since the first test; going on would record a type and send a post
        // for a period that is over.
        if (!isWorking_.load())
            return;
        connectionType_ = type;
        if (type == lmnet::kNetTypeNone) {
            // Reached on every off-line result, repeated ones included, so the re-checks go on
            // until one succeeds.
            startOfflineCheck();
        } else {
            // On line again: the next time off line backs off from the start.
            if (timerCheck_ && run_)
                run_->loop->cancelTimer(timerCheck_);
            timerCheck_ = 0;
            checkTimeInterval_ = kFirstRecheckSeconds;
        }
        // Repeats are dropped on line but not off line. The results other, other, none, none give
        // three posts, the last with none as both its new and old type.
        if (type == oldConnectionType_ && type != lmnet::kNetTypeNone)
            return;
        old = oldConnectionType_;
        oldConnectionType_ = type;
    }
    // Posted after m_ is released, because an observer may call back into functions that lock it,
    // such as connectionType() or stopCheck().
    lumora::NotificationCenter::defaultCenter().post(
        QString::fromLatin1(lmnet::kNetEventNotificationName),
        lumora::NotificationObject(static_cast<const LMNetChecker*>(this)),
        QVariantMap{{QStringLiteral("NetState"),
                     type == lmnet::kNetTypeNone ? lmnet::kProbeOffline : lmnet::kProbeOnline},
                    {QStringLiteral("NetType"), type},
                    {QStringLiteral("OldNetType"), old}});
}

// Needs m_ held by the caller. A timer still pending is replaced, so two quick off-line results
// lead to one re-check.
void LMNetChecker::startOfflineCheck() {
    if (!run_)
        return;
    if (timerCheck_)
        run_->loop->cancelTimer(timerCheck_);
    const auto delay = std::chrono::duration_cast<lumora::Clock::Duration>(
        std::chrono::duration<double>(checkTimeInterval_));
    timerCheck_ = run_->loop->addTimer(delay, [this] {
        {
            std::lock_guard g(m_);
            // Cleared before the cycle starts, so that nobody later cancels a timer that has
            // already fired. The lock ends with this block, as startNetStrategy() takes it again.
            timerCheck_ = 0;
        }
        startNetStrategy();
    });
    // The limit is tested before squaring, so the result may exceed it. A start of 3 with a limit
    // of 50 would give waits of 3, 9 and 81 seconds and then stay at 81.
    if (checkTimeInterval_ < kRecheckSquareBelow)
        checkTimeInterval_ *= checkTimeInterval_;
}

// ---- Classification ---------------------------------------------------------------------------

std::int32_t LMNetChecker::getCurrentNetType() {
    const QString id = LMDefaultRouteCheckObj::CFXGetDefaultIPv4RouterCopy();
    if (id.isEmpty())
        return lmnet::kNetTypeNone;
    const auto prefs = lmnet::openNetworkPreferences();
    if (!prefs)
        return lmnet::kNetTypeNone;
    const auto service = prefs->service(id);
    // A stop during the lookup ends here, before getNetTypeFromService() could change the current
    // connection.
    if (!service || !isWorking_.load())
        return lmnet::kNetTypeNone;
    return getNetTypeFromService(*service);
}

// Judges the service by its interface and the one beneath it, and also makes the matching
// connection current. PPP over Ethernet gives ADSL, while plain Ethernet gives other; an interface
// type not listed gives none.
std::int32_t LMNetChecker::getNetTypeFromService(const nc::Service& service) {
    const QString type = service.interface.type;
    const QString below = service.interface.beneath ? service.interface.beneath->type : QString();
    const auto adoptPPPoE = [&] {
        // The daemon's PPPoE object has no system connection to take over: it is only made
        // current.
        center().setCurConnect(center().connForType(lmnet::kNetTypeADSL));
        return lmnet::kNetTypeADSL;
    };
    if (type == nc::kTypeEthernet)
        return below == nc::kTypePPP ? adoptPPPoE() : lmnet::kNetTypeOther;
    if (type == nc::kTypeIEEE80211)
        return checkWirelessWithServiceID(service.id, below == nc::kTypePPP);
    if (type == nc::kTypeModem)
        return below == nc::kTypeSerial ? checkCdmaNetwork(service.id) : lmnet::kNetTypeOther;
    if (type == nc::kTypePPP) {
        if (below == nc::kTypeIEEE80211)
            return checkWirelessWithServiceID(service.id, true);
        if (below == nc::kTypeEthernet)
            return adoptPPPoE();
        if (below == nc::kTypeModem)
            return checkCdmaNetwork(service.id);
        return lmnet::kNetTypeOther;
    }
    return lmnet::kNetTypeNone;
}

std::int32_t LMNetChecker::checkCdmaNetwork(const QString& serviceId) {
    const auto connection = nc::PppConnection::create(serviceId);
    // A service that exists but is not connected counts as other, and no dial-up object is
    // touched.
    if (!connection || connection->status() != nc::ConnectionStatus::Connected)
        return lmnet::kNetTypeOther;
    LMStandardAT* card =
        options_.card ? options_.card() : LMDeviceMgr::defaultDeviceMgr().cdmaObj();
    // Without a card the link is taken as 3G.
    const bool is1X = card && card->getPreMode() == 2;
    std::shared_ptr<LMCdma1XConn> dialUp;
    if (is1X)
        dialUp = center().getCdma1XConn();
    else
        dialUp = center().getCdma3GConn();
    if (!dialUp)
        return lmnet::kNetTypeOther;
    // An object already connected keeps the connection it has; otherwise it takes over the
    // system's running one.
    if (dialUp->getState() != lmnet::kStateConnected)
        dialUp->setConnection(connection);
    center().setCurConnect(dialUp);
    return is1X ? lmnet::kNetTypeCdma1X : lmnet::kNetTypeCdma3G;
}

std::int32_t LMNetChecker::checkWirelessWithServiceID(const QString& serviceId, bool pppoeEnable) {
    // PPPoE over the wireless link has no system connection for the wireless object to take
    // over: with PPPoE or without, the association is what is adopted.
    (void)serviceId;
    (void)pppoeEnable;
    LMWireless& wireless = options_.wireless ? *options_.wireless : LMWireless::defaultInstance();
    LMWirelessSet& set = options_.set ? *options_.set : LMWirelessSet::defaultSet();
    const auto iface = wireless.tempInterface();
    console(QStringLiteral("Interface count: %1").arg(iface ? 1 : 0));
    // Other rather than none, because the caller has already found a primary service.
    if (!iface || iface->state() != lumora::wlan::kStateRunning)
        return lmnet::kNetTypeOther;
    const QString ssid = iface->ssid();
    if (ssid.isEmpty())
        return lmnet::kNetTypeOther;
    // The network name alone decides: one the set knows as a hot spot goes to the Wi-Fi object,
    // any other to the wireless one.
    if (set.IsWlanHotSSID(ssid)) {
        const auto wifi = center().getWiFiConn();
        // Set before the object becomes current, so whoever then asks for the current connection
        // finds the right name.
        wifi->setCurSSID(ssid);
        center().setCurConnect(wifi);
        return lmnet::kNetTypeWiFi;
    }
    const auto home = center().getWirelessConn();
    home->setCurSSID(ssid);
    center().setCurConnect(home);
    return lmnet::kNetTypeWireless;
}

bool LMNetChecker::isConnectedWithNetType(std::int32_t netType) {
    // Only Wi-Fi is ever confirmed; any other type gets false even while it is connected.
    if (netType != lmnet::kNetTypeWiFi)
        return false;
    const QString id = LMDefaultRouteCheckObj::CFXGetDefaultIPv4RouterCopy();
    if (id.isEmpty())
        return false;
    const lmnet::MonitorSettings settings = lmnet::monitorSettings();
    if (settings.probeSites.isEmpty())
        return false;
    // Probes the first site only and on the caller's thread, independent of any running period.
    LMWiFiChecker check(settings.probeSites.first(), settings.probe());
    if (!check.doCheck())
        return false;
    const auto prefs = lmnet::openNetworkPreferences();
    if (!prefs)
        return false;
    const auto service = prefs->service(id);
    // The service's own interface must be wireless. PPP over wireless gives false here, although
    // getNetTypeFromService() counts it as wireless.
    return service && service->interface.type == nc::kTypeIEEE80211;
}

// ---- State ------------------------------------------------------------------------------------

std::shared_ptr<lumora::RunLoop> LMNetChecker::currentRunLoop() const {
    // The caller shares ownership, so the loop may already have ended by the time it is used.
    std::lock_guard g(m_);
    return run_ ? run_->loop : nullptr;
}

// The wait for the next re-check, not the one now running: startOfflineCheck() squares it right
// after arming the timer.
double LMNetChecker::checkTimeInterval() const {
    std::lock_guard g(m_);
    return checkTimeInterval_;
}

QString LMNetChecker::netCheckIdentifier() const {
    std::lock_guard g(m_);
    return netCheckIdentifier_;
}

std::int32_t LMNetChecker::connectionType() const {
    std::lock_guard g(m_);
    return connectionType_;
}

// Holds the type last broadcast, not the one before it. broadcastNetMessage() overwrites it ahead
// of the post, which carries the earlier value as OldNetType.
std::int32_t LMNetChecker::oldConnectionType() const {
    std::lock_guard g(m_);
    return oldConnectionType_;
}

// Counts superseded cycles too, until they report or the period stops.
std::size_t LMNetChecker::cyclesInFlight() const {
    std::lock_guard a(lockArr_);
    return arrNetStrategy_.size();
}

// Cycles that have reported and wait for the release timer; a stop empties this list as well.
std::size_t LMNetChecker::cyclesToClean() const {
    std::lock_guard a(lockArr_);
    return arrCleanNetStrategy_.size();
}
