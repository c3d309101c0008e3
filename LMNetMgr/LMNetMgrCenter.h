#pragma once
// LMNetMgrCenter: the one object through which the client reaches the connection objects and
// the network monitor. It makes one object of each kind on first request, follows the current
// connection from "ConnectNotificationName" and "NetEventNotifycationName", starts and stops
// the monitor, and releases everything at shutdown. The client never makes a connection
// object itself.
//
// Current connection. A post of state 1 or 2 makes the centre's object of the post's net type
// current (3 PPPoE, 11 wireless, 21 WiFi, 31 1X, 32 3G; any other type: none) unless the
// current one already has that type; 0, 4, 6 and 8 clear it and set the state off line; 5, 7
// and 18 change nothing. The poster itself is not consulted. The monitor's off-line report
// clears the current connection (first telling a wireless or WiFi object setCurSSID(none));
// its on-line report leaves it to the monitor (setCurConnect(), setDefaultConn()).
//
// A line the client opened is kept: while the current connection is the object of the type
// whose post of 2 came last (no 0, 4, 6 or 8 since) and that object is in state 2, neither the
// monitor's off-line report nor its setCurConnect() of another object nor setDefaultConn()
// changes the current connection, whatever the monitor finds behind the line. So a new connect
// asks to hang it up first and the client's quit hangs it up. Links the monitor adopted
// (setConnection(), setCurSSID()) posted no 2 and follow the monitor as before.
//
// Ownership. The centre owns its connections (shared_ptr); a caller that keeps one keeps it
// alive, so a reader never sees a released object. removeAllConn() lets them go: each object
// ends and joins its threads (a dialog of it ends with 0) before it is released. A getter
// called after that makes a new object.
//
// Threads. Every function may be called from any thread: the notification handler runs on the
// posting thread (a connection's worker, the caller of doCancel(), a probe thread).
// curConnect and the state are read atomically; changes of the current connection are
// serialised. removeAllConn() and preTerminate() belong to the final shutdown: they wait for
// the objects' threads.
#include <QString>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "include/LMNetConn.h"

class LMCdma1XConn;
class LMCdma3GConn;
class LMDataCenter;
class LMNetChecker;
class LMOtherConn;
class LMSecurityPPPoEConn;
class LMWifiConn;
class LMWireless;
class LMWirelessConn;
class LMWirelessSet;
namespace lumora {
struct Notification;
}

class LMNetMgrCenter {
  public:
    // What the centre reaches outside itself; empty members take the process's own.
    struct Options {
        LMDataCenter* dataCenter = nullptr;  // LMDataCenter::defaultCenter(), for new objects
        // The network monitor (LMNetChecker::Instance()).
        std::function<LMNetChecker&()> checker;
        // The wireless interface and the hotspot list of the wireless and WiFi objects
        // (LMWireless::defaultInstance(), LMWirelessSet::defaultSet()).
        LMWireless* wireless = nullptr;
        LMWirelessSet* set = nullptr;
        // How the WiFi object is made (tests); empty: with the options above.
        std::function<std::shared_ptr<LMWifiConn>()> makeWiFiConn;
    };

    // The process's centre, made on the first call (from the main thread, before other threads
    // use it); every call also makes sure the switch-advice monitor exists
    // (LMNetSwitchMonitor::defualtMonitor()). It lives until the process ends.
    static LMNetMgrCenter& defaultCenter();

    // State 0; observes both notifications; makes the other-network object.
    LMNetMgrCenter();
    explicit LMNetMgrCenter(Options options);
    // Stops observing, then removeAllConn().
    ~LMNetMgrCenter();
    LMNetMgrCenter(const LMNetMgrCenter&) = delete;
    LMNetMgrCenter& operator=(const LMNetMgrCenter&) = delete;

    // ---- The connection objects: made on the first call, then the same object.
    std::shared_ptr<LMCdma1XConn> getCdma1XConn();
    std::shared_ptr<LMCdma3GConn> getCdma3GConn();
    std::shared_ptr<LMWifiConn> getWiFiConn();
    std::shared_ptr<LMWirelessConn> getWirelessConn();
    // The PPPoE connection through the dial daemon (net type 3).
    std::shared_ptr<LMSecurityPPPoEConn> getPPPoEConn();
    // The PPPoE connection if it has been made; never makes it.
    std::shared_ptr<LMSecurityPPPoEConn> madePPPoEConn() const;
    std::shared_ptr<LMOtherConn> getOtherConn();
    // The centre's object of a net type (3, 11, 21, 31, 32, 1), made when needed; null for
    // any other type.
    std::shared_ptr<LMNetConn> connForType(std::int32_t netType);

    // ---- The current connection
    std::shared_ptr<LMNetConn> getCurConn() const { return curConnect(); }
    std::shared_ptr<LMNetConn> curConnect() const;
    void setCurConnect(std::shared_ptr<LMNetConn> connection);
    // The other-network object becomes current and adopts the system's primary service
    // (LMOtherConn::connected()).
    void setDefaultConn();
    // The monitor's last report: 0 off line, 2 on line.
    std::int32_t getCurState() const { return netState_.load(); }

    // ---- The monitor
    // LMNetChecker::startCheck(): false when its thread could not be started.
    bool startNetMonitor();
    void stopNetMonitor();
    void doNetCheck();

    // The wireless interface's MAC address ("AA:BB:CC:DD:EE:FF"); empty when unknown.
    QString getAirPortMacAddress();

    // ---- Shutdown (main thread)
    // Clears the current connection and releases every object: each ends and joins its
    // threads first. When a modal dialog runs (a connection's own, whose worker waits for it),
    // the dialogs end with 0 and the release follows on the main loop once they have returned.
    void removeAllConn();
    // Asks the wireless refresh thread to end, removeAllConn(), then waits for the refresh
    // thread (the final shutdown).
    void preTerminate();

    // The handler of "ConnectNotificationName" and "NetEventNotifycationName".
    void netEventHandle(const lumora::Notification& notification);

  private:
    LMNetChecker& checker() const;

    Options options_;
    mutable std::mutex m_;  // the six slots
    std::shared_ptr<LMCdma1XConn> cdma1XConnect_;
    std::shared_ptr<LMCdma3GConn> cdma3GConnect_;
    std::shared_ptr<LMWifiConn> wifiConnect_;
    std::shared_ptr<LMWirelessConn> wirelessConnect_;
    std::shared_ptr<LMSecurityPPPoEConn> pppoeConnect_;
    std::shared_ptr<LMOtherConn> otherConnect_;

    // Whether `cur` is a line the client opened that is still up (see above).
    bool holdsLine(const std::shared_ptr<LMNetConn>& cur) const;

    std::mutex curMutex_;  // changes of the two below
    std::atomic<std::shared_ptr<LMNetConn>> curConnect_;
    std::atomic<std::int32_t> openedType_{lmnet::kNetTypeNone};  // the type of the last 2 posted
    std::atomic<std::int32_t> netState_{0};
};
