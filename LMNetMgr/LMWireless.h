#pragma once
// LMWireless: the machine's wireless interface as the wireless and hotspot connections use it
// (platform/wlan): scans and the list of SSIDs in range, association with a key or an 802.1X
// profile, disassociation, the signal of an SSID, link statistics and the MAC address, and the
// "wireless refresh thread" that rescans every 10 s and posts "WirelessRefreshNotification".
//
// Every operation looks the interface up anew (there may be none, or another one later).
//
// "WirelessRefreshNotification" (lumora::NotificationCenter::defaultCenter(); object: the
// number 1, no user info) is posted on the refresh thread after its first pass and after each
// pass that refresh() asked for. Observers that touch windows hand the work to the main thread
// (runOnMain with the window as context).
//
// Threads: every method may be called from any thread, but connectWithssid() only off the main
// thread. Calls that talk to the interface may block (scans, association: bounded by the
// backend); disconnect() and connectWithssid() wait on the clock after the interface call (3 s
// and 5 s). disconnect() called on the main thread hands its work to a worker and returns at
// once. Keys never reach a log.
#include <QString>
#include <QStringList>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "include/LMNetInfo.h"
#include "platform/core/Clock.h"
#include "platform/wlan/Wlan.h"

// The callback record of an association request: the interface's change notifications are
// meant for `function` with `object`. The platform layer reports none, so it is kept only.
struct LMWirelessCallbackParam {
    std::function<void(const QString& notification, void* object)> function;
    void* object = nullptr;
};

inline constexpr const char* kWirelessRefreshNotification = "WirelessRefreshNotification";

class LMWireless {
  public:
    // LMWireless's own association state (connectState()).
    enum AssociationState : int {
        kIdle = 0,
        kAssociating = 1,
        kAssociated = 2,
        kFailed = 4,
        kDisassociating = 7,
        kDisassociated = 8,
    };
    // connectWithssid() results.
    enum ConnectResult : int {
        kConnectOk = 0,
        kNoInterface = -1,
        kNetworkNotFound = -2,
        kAssociationFailed = -3,
    };
    static constexpr auto kRefreshInterval = std::chrono::seconds(10);
    static constexpr auto kAssociationSettle = std::chrono::seconds(5);
    static constexpr auto kDisassociationSettle = std::chrono::seconds(3);

    // The process's instance, created on the first call (which starts the refresh thread); it
    // lives until the process ends. The connection centre calls stopRefreshThread() at exit.
    static LMWireless& defaultInstance();

    // Starts the refresh thread (on the wireless backend and clock installed now).
    LMWireless();
    // Stops and joins the refresh thread, and waits for a disconnect() handed to a worker.
    ~LMWireless();
    LMWireless(const LMWireless&) = delete;
    LMWireless& operator=(const LMWireless&) = delete;

    // The first wireless interface of the machine, or null.
    std::shared_ptr<lumora::wlan::Interface> tempInterface() const;
    // A full scan; its SSIDs replace the list.
    void refreshSSIDList();
    // A scan of `scanType` directed at `ssid`: the first network of that SSID, or nullopt.
    std::optional<lumora::wlan::Network> networkOfssid(const QString& ssid, int scanType);
    // The RSSI (dBm) of the first network found by directed scans of types 2, 1 and 0 in turn;
    // 0 when none is found or there is no interface.
    int rssiOfssid(const QString& ssid);
    // True when a directed scan (type 2) finds the network and it is not open.
    bool needAuthentication(const QString& ssid);
    // A copy of the SSID list, after a full scan when none has been made yet; empty when
    // nothing is in range.
    QStringList ssidList();
    // Associates with `ssid` (its 802.1X profile when it has one, else `key` as passphrase
    // when not empty, else no credentials): kConnectOk (also for a null SSID, and when already
    // running on it), kNoInterface, kNetworkNotFound after scans of types 2, 1 and 0, or
    // kAssociationFailed with the backend's reason in integerLastError() (the system's words in
    // lastFailure(); a refusal by the system's policy is associationRefused(), which another
    // try would only ask again). After a successful
    // association it waits 5 s on the clock. Not on the main thread (the connections' workers
    // call it).
    int connectWithssid(const QString& ssid, const QString& key,
                        const LMWirelessCallbackParam* callback);
    // The interface is running (state 4) on `ssid`.
    bool isConnected(const QString& ssid);
    // interfaceName() becomes the interface's name when associated (by us, or running), else
    // empty.
    void getInterfaceName();
    QString interfaceName() const;
    // Ends this program's association: one still asked for is cancelled, and one it made is
    // dropped (when the interface was running, then waits 3 s on the clock); a connection of
    // another program stays. Always clears interfaceName(). On the main thread this runs on a
    // worker and the call returns at once.
    void disconnect() { disconnect(true); }
    // As disconnect(); without the 3 s wait when `settleAfter` is false (the quit: nothing that
    // follows needs the interface settled).
    void disconnect(bool settleAfter);
    // Asks the refresh thread for a pass now, which posts "WirelessRefreshNotification".
    void refresh();
    // Asks the refresh thread to end after its pass under way; no wait (harmless when stopped).
    void stopRefreshThread();
    // Waits for the refresh thread to end after stopRefreshThread(): the final shutdown only
    // (a pass is bounded by the backend's scan). Not from the refresh thread.
    void joinRefreshThread();
    // -1 unless `info` is a record of kLMNetInfoSize; else, when interfaceName() is known, the
    // six counters of that interface (when it is up and running) are written into it; 0. The
    // other fields are left alone.
    int netInfo(LMNetInfo* info);
    // "AA:BB:CC:DD:EE:FF" of the wireless interface; empty when unknown.
    QString getMacAddress() const;

    qint64 integerLastError() const { return lastError_.load(); }
    bool associationRefused() const {
        return lastError_.load() == lumora::wlan::kReasonNotAuthorized;
    }
    QString lastFailure() const;
    int connectState() const { return connectState_.load(); }
    // The callback record of the last association request.
    std::optional<LMWirelessCallbackParam> callbackParam() const;

  private:
    void refreshLoop();

    std::atomic<int> connectState_{kIdle};
    std::atomic<qint64> lastError_{0};

    mutable std::mutex lockSsidList_;
    QStringList arrSSIDList_;
    bool scanned_ = false;

    mutable std::mutex lockInterfaceName_;
    QString interfaceName_;

    mutable std::mutex callbackMutex_;  // also lastFailure_
    std::optional<LMWirelessCallbackParam> callbackParam_;
    QString lastFailure_;

    std::mutex refreshMutex_;  // bWorking_, bNeedNotification_, woken_
    lumora::ClockCondition waitCondition_{refreshMutex_};
    bool bWorking_ = true;
    bool bNeedNotification_ = false;
    bool woken_ = false;
    std::thread threadRefresh_;
    std::mutex joinMutex_;  // joinRefreshThread() from several threads

    std::mutex pendingMutex_;  // disconnect()s handed to a worker from the main thread
    std::condition_variable pendingDone_;
    int pending_ = 0;
};
