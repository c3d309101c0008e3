/*
 * Drives the machine's first WiFi interface: it scans for networks, associates and disassociates,
 * and reads the interface's traffic counters. A background thread rescans periodically or on
 * refresh(), fills the SSID list that ssidList() returns, and posts a notification for its first
 * pass and for requested ones. connectState_ ties the two sides together: while an association
 * change is under way its value is odd, and the refresh thread skips its scan. The interface name,
 * recorded after an association and cleared by disconnect(), selects the counters that netInfo()
 * copies. Separate mutexes guard the list, the name, the callback data and the refresh flags.
 */
#include "LMNetMgr/LMWireless.h"

#include <cassert>
#include <iostream>

#include "platform/core/Thread.h"
#include "platform/foundation/Async.h"
#include "platform/foundation/MainThread.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/netconfig/NetConfig.h"

namespace wlan = lumora::wlan;
namespace netconfig = lumora::netconfig;

namespace {

// A wait on the clock for the interface to settle after an association change.
void settle(lumora::Clock::Duration d) {
    // The predicate is never true and nobody else can reach this condition, so the wait ends only
    // when the clock has advanced by d.
    std::mutex m;
    lumora::ClockCondition cv(m);
    std::unique_lock lock(m);
    cv.waitFor(lock, d, [] { return false; });
}

}  // namespace

LMWireless& LMWireless::defaultInstance() {
    // Never destroyed: its refresh thread may still run while the process ends.
    static LMWireless* instance = new LMWireless;
    return *instance;
}

LMWireless::LMWireless() {
    // Started in the constructor's body, when the members are already built, because refreshLoop()
    // uses the mutexes and flags at once.
    threadRefresh_ = std::thread([this] {
        lumora::setCurrentThreadName("wireless refresh thread");
        refreshLoop();
    });
}

// The stop must precede the join, or the loop would never end. Disconnects handed to a worker
// still use this object, so their count must reach 0 too.
LMWireless::~LMWireless() {
    stopRefreshThread();
    joinRefreshThread();
    std::unique_lock lock(pendingMutex_);
    pendingDone_.wait(lock, [this] { return pending_ == 0; });
}

std::shared_ptr<wlan::Interface> LMWireless::tempInterface() const {
    return wlan::current().firstInterface();
}

// The scan runs without the lock, so readers of the old list don't wait for it. Networks sharing
// an SSID give one entry. Without an interface the list becomes empty but still counts as scanned.
void LMWireless::refreshSSIDList() {
    const auto iface = tempInterface();
    QStringList ssids;
    if (iface) {
        for (const wlan::Network& n : iface->scan(QString(), wlan::kScanFull))
            if (!n.ssid.isEmpty() && !ssids.contains(n.ssid))
                ssids << n.ssid;
    }
    std::lock_guard g(lockSsidList_);
    arrSSIDList_ = ssids;
    scanned_ = true;
}

std::optional<wlan::Network> LMWireless::networkOfssid(const QString& ssid, int scanType) {
    const auto iface = tempInterface();
    if (!iface)
        return std::nullopt;
    for (const wlan::Network& n : iface->scan(ssid, scanType))
        if (n.ssid == ssid)
            return n;
    return std::nullopt;
}

// Tries the cached results before the full and the directed scan. 0 stands for no interface or a
// network not found.
int LMWireless::rssiOfssid(const QString& ssid) {
    if (!tempInterface())
        return 0;
    for (const int type : {wlan::kScanCached, wlan::kScanFull, wlan::kScanDirected})
        if (const auto n = networkOfssid(ssid, type))
            return n->rssi;
    return 0;
}

// A network missing from the cached results also gives false, so false doesn't prove that it is
// open.
bool LMWireless::needAuthentication(const QString& ssid) {
    const auto n = networkOfssid(ssid, wlan::kScanCached);
    return n && n->security != wlan::Security::Open;
}

QStringList LMWireless::ssidList() {
    bool scanned;
    {
        // The lock is released before the scan, since refreshSSIDList() takes it itself.
        std::lock_guard g(lockSsidList_);
        scanned = scanned_;
    }
    if (!scanned)
        refreshSSIDList();
    std::lock_guard g(lockSsidList_);
    return arrSSIDList_;
}

int LMWireless::connectWithssid(const QString& ssid, const QString& key,
                                const LMWirelessCallbackParam* callback) {
    // A null SSID counts as success and changes nothing; an empty one that isn't null goes on.
    if (ssid.isNull())
        return kConnectOk;
    // The scans, the association and the wait after it would freeze the windows.
    assert(!lumora::isMainThread());
    connectState_.store(kAssociating);
    const auto iface = tempInterface();
    // Already on this network: no new association, no wait, and the stored callback stays as it
    // was.
    if (iface && iface->state() == wlan::kStateRunning && iface->ssid() == ssid) {
        connectState_.store(kAssociated);
        getInterfaceName();
        return kConnectOk;
    }
    if (!iface) {
        connectState_.store(kFailed);
        return kNoInterface;
    }
    {
        std::lock_guard g(callbackMutex_);
        if (callback)
            callbackParam_ = *callback;
        else
            callbackParam_.reset();
    }
    std::optional<wlan::Network> network;
    for (const int type : {wlan::kScanCached, wlan::kScanFull, wlan::kScanDirected}) {
        network = networkOfssid(ssid, type);
        if (network)
            break;
    }
    if (!network) {
        connectState_.store(kFailed);
        return kNetworkNotFound;
    }
    wlan::Credentials credentials;
    // A network's 802.1X profile wins over a key passed in. With neither, the credentials keep
    // their defaults.
    if (!network->profile8021x.isEmpty()) {
        credentials.kind = wlan::Credentials::Kind::Profile8021x;
        credentials.profile = network->profile8021x;
    } else if (!key.isEmpty()) {
        credentials.kind = wlan::Credentials::Kind::Passphrase;
        credentials.passphrase = key;
    }
    const qint64 error = iface->associate(*network, credentials);
    if (error != 0) {
        {
            std::lock_guard g(callbackMutex_);
            lastFailure_ = iface->lastFailure();
        }
        lastError_.store(error);
        connectState_.store(kFailed);
        return kAssociationFailed;
    }
    // The state stays kAssociating during this wait, which keeps the refresh thread from scanning.
    settle(kAssociationSettle);
    connectState_.store(kAssociated);
    getInterfaceName();
    return kConnectOk;
}

bool LMWireless::isConnected(const QString& ssid) {
    const auto iface = tempInterface();
    return iface && iface->state() == wlan::kStateRunning && iface->ssid() == ssid;
}

// Returns nothing: it records the name for interfaceName() and netInfo(). Callers store
// kAssociated first, so the name is taken even if the interface doesn't report running yet.
void LMWireless::getInterfaceName() {
    const auto iface = tempInterface();
    QString name;
    if (iface && (connectState_.load() == kAssociated || iface->state() == wlan::kStateRunning))
        name = iface->bsdName();
    std::lock_guard g(lockInterfaceName_);
    interfaceName_ = name;
}

QString LMWireless::interfaceName() const {
    std::lock_guard g(lockInterfaceName_);
    return interfaceName_;
}

void LMWireless::disconnect(bool settleAfter) {
    if (lumora::isMainThread()) {
        // The disassociation and the wait after it would freeze the windows: handed to a worker.
        {
            // Counted before the hand-over, so the destructor can't miss a disconnect that hasn't
            // started.
            std::lock_guard g(pendingMutex_);
            ++pending_;
        }
        lumora::runAsync([this, settleAfter] {
            disconnect(settleAfter);
            // Notifying under the mutex keeps the destructor from seeing 0 and destroying
            // pendingDone_ before notify_all() is done.
            std::lock_guard g(pendingMutex_);
            --pending_;
            pendingDone_.notify_all();
        });
        return;
    }
    const auto iface = tempInterface();
    if (iface && iface->state() == wlan::kStateRunning) {
        connectState_.store(kDisassociating);
        iface->disassociate();
        if (settleAfter)
            settle(kDisassociationSettle);
        connectState_.store(kDisassociated);
    } else if (iface) {
        // Not up yet: an association still asked for (its authorisation prompt may be open)
        // is called off, so it does not come up after the user cancelled.
        iface->disassociate();
    }
    std::lock_guard g(lockInterfaceName_);
    interfaceName_.clear();
}

// Calls made before the loop reads the flags merge into one pass with one notification.
void LMWireless::refresh() {
    std::lock_guard g(refreshMutex_);
    bNeedNotification_ = true;
    woken_ = true;
    waitCondition_.notify_all();
}

void LMWireless::stopRefreshThread() {
    // Changing the flag under the mutex prevents a lost wake-up between the loop's check and its
    // wait.
    std::lock_guard g(refreshMutex_);
    bWorking_ = false;
    waitCondition_.notify_all();
}

void LMWireless::joinRefreshThread() {
    // Lets several callers join: the later ones wait here, then find the thread no longer
    // joinable.
    std::lock_guard g(joinMutex_);
    if (threadRefresh_.joinable())
        threadRefresh_.join();
}

void LMWireless::refreshLoop() {
    bool first = true;
    while (true) {
        bool notify = false;
        {
            std::lock_guard g(refreshMutex_);
            if (!bWorking_)
                return;
            // Decided before the scan: a refresh asked for during it gets a pass of its own.
            notify = first || bNeedNotification_;
            bNeedNotification_ = false;
            woken_ = false;
            first = false;
        }
        // An association in progress (odd states) is left alone: a scan would disturb it.
        if (connectState_.load() % 2 == 0) {
            if (!tempInterface())
                std::cerr << "[LMNetMgr][LMWireless]not found wireless Interface!" << std::endl;
            else
                refreshSSIDList();
        }
        if (notify)
            lumora::NotificationCenter::defaultCenter().post(
                QString::fromLatin1(kWirelessRefreshNotification), lumora::NotificationObject(1));
        // The predicate is checked before sleeping: a refresh() during the scan has set woken_, so
        // the next pass starts at once and posts.
        std::unique_lock lock(refreshMutex_);
        waitCondition_.waitFor(lock, kRefreshInterval, [this] { return !bWorking_ || woken_; });
    }
}

// Returns -1 only for a null or wrongly sized record. 0 doesn't promise counters: with no name or
// no matching interface the record is left untouched.
int LMWireless::netInfo(LMNetInfo* info) {
    if (!info || info->size != kLMNetInfoSize)
        return -1;
    const QString name = interfaceName();
    if (name.isEmpty())
        return 0;
    const auto list = netconfig::interfaces();
    if (!list)
        return 0;
    constexpr std::uint32_t kUpAndRunning = netconfig::kInterfaceUp | netconfig::kInterfaceRunning;
    for (const netconfig::InterfaceInfo& i : *list) {
        // Both flags are required: an interface that is up but not running yields only
        // kInterfaceUp from the mask and is skipped.
        if (i.name != name || (i.flags & kUpAndRunning) != kUpAndRunning)
            continue;
        info->bytesIn = i.bytesIn;
        info->bytesOut = i.bytesOut;
        info->packetsIn = i.packetsIn;
        info->packetsOut = i.packetsOut;
        info->errorsIn = i.errorsIn;
        info->errorsOut = i.errorsOut;
        break;
    }
    return 0;
}

QString LMWireless::getMacAddress() const {
    const auto iface = tempInterface();
    return iface ? iface->macAddress() : QString();
}

QString LMWireless::lastFailure() const {
    // callbackMutex_ guards the failure text as well as the callback.
    std::lock_guard g(callbackMutex_);
    return lastFailure_;
}

std::optional<LMWirelessCallbackParam> LMWireless::callbackParam() const {
    std::lock_guard g(callbackMutex_);
    return callbackParam_;
}
