/*
 * Keeps one lazily made connection object per net type and decides which of them is the current
 * connection. Two kinds of post drive that choice: connection objects report their state and the
 * monitor reports on or off line, and both arrive at one handler on the posting thread. The object
 * slots are guarded by one mutex and the choice of current connection by another; the code here
 * takes them one after the other, not nested. A line opened by a connected post outranks what the
 * monitor reports until it ends. Shutdown empties the slots under the lock and destroys the
 * objects outside it.
 */
#include "LMNetMgr/LMNetMgrCenter.h"

#include "LMNetMgr/LMCdma1XConn.h"
#include "LMNetMgr/LMNetChecker.h"
#include "LMNetMgr/LMNetSwitchMonitor.h"
#include "LMNetMgr/LMOtherConn.h"
#include "LMNetMgr/LMSecurityPPPoEConn.h"
#include "LMNetMgr/LMWifiConn.h"
#include "LMNetMgr/LMWireless.h"
#include "LMNetMgr/LMWirelessConn.h"
#include "platform/foundation/MainThread.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/Prompter.h"

namespace {

// The objects taken out of the centre, released together.
struct Released {
    std::shared_ptr<LMCdma1XConn> cdma1X;
    std::shared_ptr<LMCdma3GConn> cdma3G;
    std::shared_ptr<LMWifiConn> wifi;
    std::shared_ptr<LMWirelessConn> wireless;
    std::shared_ptr<LMSecurityPPPoEConn> pppoe;
    std::shared_ptr<LMOtherConn> other;
};

// Each object's destructor cancels its attempt and joins its threads (the final shutdown), so
// nothing of it runs once it is gone.
void release(Released& r) {
    // The explicit resets fix the order of release; left to the struct's destructor, the members
    // would go in reverse. A reset ends an object only if no caller still holds a copy of its
    // pointer.
    r.cdma1X.reset();
    r.cdma3G.reset();
    r.wifi.reset();
    r.wireless.reset();
    r.pppoe.reset();
    r.other.reset();
}

}  // namespace

LMNetMgrCenter& LMNetMgrCenter::defaultCenter() {
    // The static's initialiser runs once even when threads race, and the settings are applied
    // before the constructor runs. The pointer is never deleted, so the destructor does not run at
    // process exit.
    static LMNetMgrCenter* center = [] {
        lmnet::applyDaemonDeploymentSettings();
        return new LMNetMgrCenter;  // lives until the process ends
    }();
    LMNetSwitchMonitor::defualtMonitor();
    return *center;
}

LMNetMgrCenter::LMNetMgrCenter() : LMNetMgrCenter(Options{}) {}

LMNetMgrCenter::LMNetMgrCenter(Options options) : options_(std::move(options)) {
    auto& nc = lumora::NotificationCenter::defaultCenter();
    const auto handler = [this](const lumora::Notification& n) { netEventHandle(n); };
    // The handler captures this, and this is also the key under which the destructor removes both
    // registrations.
    nc.addObserver(this, QString::fromLatin1(lmnet::kConnectNotificationName), {}, handler);
    nc.addObserver(this, QString::fromLatin1(lmnet::kNetEventNotificationName), {}, handler);
    getOtherConn();
}

LMNetMgrCenter::~LMNetMgrCenter() {
    // Observation ends before the objects do: a connecting post handled during the release could
    // call a getter and refill a slot just emptied.
    lumora::NotificationCenter::defaultCenter().removeObserver(this);
    removeAllConn();
}

// ---- Objects ----------------------------------------------------------------------------------

std::shared_ptr<LMCdma1XConn> LMNetMgrCenter::getCdma1XConn() {
    // The lock covers both the test and the construction, so two first callers get the same
    // object. As the mutex is not recursive, a connection's constructor must not call a getter of
    // this centre. The other getters follow the same pattern.
    std::lock_guard g(m_);
    if (!cdma1XConnect_) {
        LMCdma1XConn::Options o;
        o.dataCenter = options_.dataCenter;
        cdma1XConnect_ = std::make_shared<LMCdma1XConn>(std::move(o));
    }
    return cdma1XConnect_;
}

std::shared_ptr<LMCdma3GConn> LMNetMgrCenter::getCdma3GConn() {
    std::lock_guard g(m_);
    if (!cdma3GConnect_) {
        LMCdma1XConn::Options o;
        o.dataCenter = options_.dataCenter;
        cdma3GConnect_ = std::make_shared<LMCdma3GConn>(std::move(o));
    }
    return cdma3GConnect_;
}

std::shared_ptr<LMWifiConn> LMNetMgrCenter::getWiFiConn() {
    std::lock_guard g(m_);
    if (!wifiConnect_) {
        if (options_.makeWiFiConn) {
            // The factory runs with m_ held. If it returns null the slot stays empty, and the next
            // call asks it again.
            wifiConnect_ = options_.makeWiFiConn();
        } else {
            LMWifiConn::Options o;
            o.dataCenter = options_.dataCenter;
            o.wireless = options_.wireless;
            o.set = options_.set;
            wifiConnect_ = std::make_shared<LMWifiConn>(std::move(o));
        }
    }
    return wifiConnect_;
}

std::shared_ptr<LMWirelessConn> LMNetMgrCenter::getWirelessConn() {
    std::lock_guard g(m_);
    if (!wirelessConnect_)
        wirelessConnect_ =
            std::make_shared<LMWirelessConn>(options_.dataCenter, options_.wireless, options_.set);
    return wirelessConnect_;
}

std::shared_ptr<LMSecurityPPPoEConn> LMNetMgrCenter::getPPPoEConn() {
    std::lock_guard g(m_);
    if (!pppoeConnect_)
        pppoeConnect_ =
            std::make_shared<LMSecurityPPPoEConn>(lmnet::kNetTypeADSL, options_.dataCenter);
    return pppoeConnect_;
}

std::shared_ptr<LMSecurityPPPoEConn> LMNetMgrCenter::madePPPoEConn() const {
    std::lock_guard g(m_);
    return pppoeConnect_;
}

std::shared_ptr<LMOtherConn> LMNetMgrCenter::getOtherConn() {
    std::lock_guard g(m_);
    if (!otherConnect_)
        otherConnect_ = std::make_shared<LMOtherConn>(options_.dataCenter);
    return otherConnect_;
}

std::shared_ptr<LMNetConn> LMNetMgrCenter::connForType(std::int32_t netType) {
    switch (netType) {
        case lmnet::kNetTypeADSL:
            return getPPPoEConn();
        case lmnet::kNetTypeWireless:
            return getWirelessConn();
        case lmnet::kNetTypeWiFi:
            return getWiFiConn();
        case lmnet::kNetTypeCdma1X:
            return getCdma1XConn();
        case lmnet::kNetTypeCdma3G:
            return getCdma3GConn();
        case lmnet::kNetTypeOther:
            return getOtherConn();
        default:
            return nullptr;
    }
}

// ---- Current connection -------------------------------------------------------------------------

std::shared_ptr<LMNetConn> LMNetMgrCenter::curConnect() const {
    return curConnect_.load();
}

void LMNetMgrCenter::setCurConnect(std::shared_ptr<LMNetConn> connection) {
    std::lock_guard g(curMutex_);
    const auto cur = curConnect_.load();
    // While a line is held, another object or null is dropped silently; the held object itself
    // passes and changes nothing. With 1X opened and up, setting the other-network object leaves
    // 1X current.
    if (cur != connection && holdsLine(cur))
        return;
    curConnect_.store(std::move(connection));
}

void LMNetMgrCenter::setDefaultConn() {
    auto other = getOtherConn();
    {
        std::lock_guard g(curMutex_);
        if (holdsLine(curConnect_.load()))
            return;
        curConnect_.store(other);
    }
    // Called after the lock is released, because a post made from here would run netEventHandle()
    // on this thread, which takes curMutex_ again.
    other->connected();
}

bool LMNetMgrCenter::holdsLine(const std::shared_ptr<LMNetConn>& cur) const {
    // The state is read live from the object, so a line that has dropped stops being held even
    // before its post arrives. Callers hold curMutex_, which keeps the current object and
    // openedType_ consistent with each other.
    return cur && cur->getType() == openedType_.load() && cur->getState() == lmnet::kStateConnected;
}

void LMNetMgrCenter::netEventHandle(const lumora::Notification& n) {
    const QVariantMap& info = n.userInfo;
    if (n.name == QLatin1String(lmnet::kConnectNotificationName)) {
        // A missing value reads as 0, and state 0 is one of those that clear the current
        // connection.
        const int state = info.value(QString::fromLatin1(lmnet::kNetStateKey)).toInt();
        const int type = info.value(QString::fromLatin1(lmnet::kNetTypeKey)).toInt();
        switch (state) {
            case lmnet::kStateConnecting:
            case lmnet::kStateConnected: {
                // The other-network object is only ever made current by the monitor.
                const auto next = type == lmnet::kNetTypeOther ? nullptr : connForType(type);
                // The object was made above, before this lock, so m_ has already been released
                // here.
                std::lock_guard g(curMutex_);
                // Recorded before the same-type return below. For 1X, the connecting post makes
                // the object current; the connected post then finds type 31 already current and
                // returns, but openedType_ is 31 by then and the line counts as held.
                if (state == lmnet::kStateConnected)
                    openedType_.store(next ? type : lmnet::kNetTypeNone);
                const auto cur = curConnect_.load();
                if (cur && cur->getType() == type)
                    return;
                // Nor does another kind's attempt while the line is up.
                if (state == lmnet::kStateConnecting && holdsLine(cur))
                    return;
                // A connected post replaces even a held line: with 1X up, a WiFi post of 2 makes
                // openedType_ 21 and the WiFi object current. A type without an object here leaves
                // no current connection.
                curConnect_.store(next);
                return;
            }
            case lmnet::kStateIdle:
            case lmnet::kStateFailed:
            case lmnet::kStateCancelled:
            case lmnet::kStateDisconnected: {
                std::lock_guard g(curMutex_);
                // Another kind's attempt ending (a WiFi login given up while 3G is up) does
                // not take the line: forgotten, it would be dialled over and never hung up.
                const auto cur = curConnect_.load();
                if (holdsLine(cur) && cur->getType() != type)
                    return;
                // Reached when the held line itself ended or when none was held. In the second
                // case the post clears the current connection whatever its type.
                openedType_.store(lmnet::kNetTypeNone);
                curConnect_.store(nullptr);
                netState_.store(0);
                return;
            }
            default:
                return;  // 5, 7, 18
        }
    }
    if (n.name == QLatin1String(lmnet::kNetEventNotificationName)) {
        // Without this test an empty post would read as state 0 and count as off line.
        if (info.isEmpty())
            return;
        const int state = info.value(QStringLiteral("NetState")).toInt();
        // Stored before the test for a held line, so getCurState() can be 0 while a held line
        // stays current.
        netState_.store(state);
        if (state != 0)
            return;  // on line: the monitor sets the current connection itself
        std::lock_guard g(curMutex_);
        // With no current connection both casts below give null and only the store runs.
        // setCurSSID() is called with curMutex_ held, so it must not lead back into a function
        // that takes it.
        const auto cur = curConnect_.load();
        // A line the client opened stays its line while it is up, whatever lies behind it
        // (a portal, an operator that does not route yet): it is hung up only on request.
        if (holdsLine(cur))
            return;
        // An adopted association is forgotten with the network it stood for.
        if (auto* wifi = dynamic_cast<LMWifiConn*>(cur.get()))
            wifi->setCurSSID(QString());
        else if (auto* wireless = dynamic_cast<LMWirelessConn*>(cur.get()))
            wireless->setCurSSID(QString());
        curConnect_.store(nullptr);
    }
}

// ---- Monitor ------------------------------------------------------------------------------------

LMNetChecker& LMNetMgrCenter::checker() const {
    return options_.checker ? options_.checker() : LMNetChecker::Instance();
}

bool LMNetMgrCenter::startNetMonitor() {
    return checker().startCheck();
}

void LMNetMgrCenter::stopNetMonitor() {
    checker().stopCheck();
}

void LMNetMgrCenter::doNetCheck() {
    checker().doNetCheck();
}

QString LMNetMgrCenter::getAirPortMacAddress() {
    return (options_.wireless ? *options_.wireless : LMWireless::defaultInstance()).getMacAddress();
}

// ---- Shutdown
// ------------------------------------------------------------------------------------

void LMNetMgrCenter::removeAllConn() {
    {
        // curConnect_ owns a reference too; unless it is cleared first, the current object would
        // survive the release below.
        std::lock_guard g(curMutex_);
        openedType_.store(lmnet::kNetTypeNone);
        curConnect_.store(nullptr);
    }
    // Shared so that the queued release can keep the objects after this function has returned.
    auto released = std::make_shared<Released>();
    {
        // Only the moves happen under m_. Destroying the objects here could deadlock, since their
        // destructors join threads that may be waiting for m_ in a getter. The emptied slots are
        // null, so a later getter makes a new object.
        std::lock_guard g(m_);
        released->cdma1X = std::move(cdma1XConnect_);
        released->cdma3G = std::move(cdma3GConnect_);
        released->wifi = std::move(wifiConnect_);
        released->wireless = std::move(wirelessConnect_);
        released->pppoe = std::move(pppoeConnect_);
        released->other = std::move(otherConnect_);
    }
    if (lumora::isMainThread() && lumora::ui::Prompter::current().modalDepth() > 0) {
        // A connection's worker may be waiting for its dialog, whose modal run lies below us
        // on this thread's stack: end the dialogs with 0 and release once they have returned.
        lumora::ui::Prompter::current().abortAllModals(lumora::ui::kModalResponseCancel);
        // On this path the function returns with the objects still alive; they end when the main
        // loop runs the queued call.
        lumora::runOnMain([released] { release(*released); });
        return;
    }
    release(*released);
}

void LMNetMgrCenter::preTerminate() {
    LMWireless& wireless = options_.wireless ? *options_.wireless : LMWireless::defaultInstance();
    // Asked to end first and waited for last, so the refresh thread can wind down while the
    // connections are released. If a dialog makes removeAllConn() queue its release, the join
    // comes before that release.
    wireless.stopRefreshThread();
    removeAllConn();
    // The final shutdown: no thread of the network manager outlives the client's quit.
    wireless.joinRefreshThread();
}
