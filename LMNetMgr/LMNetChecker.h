#pragma once
// LMNetChecker: the network monitor. It answers one question for the whole client: is the
// machine on line, and through which kind of connection.
//
// While working, a monitor thread ("netcheck thread") runs a lumora::RunLoop with the watch of
// the primary IPv4 service (LMDefaultRouteCheckObj), the off-line re-check timer and the
// release of finished cycles. A check cycle (LMNetStrategy: three probes in parallel, the first
// real answer wins, a redirect to the WLAN portal counts as off line) runs at start, on every
// change of the primary service, and while off line after 2, 4, 16 and then every 256 s.
//
// A cycle's result counts only when its identifier is the current one (results of an older
// cycle, and any after stopCheck(), are dropped). On line, the primary service is classified
// (Ethernet, Modem, PPP, IEEE80211 and what lies beneath) and the matching connection object of
// the centre made current: an outside data-card link is adopted by the 1X or 3G object
// (setConnection, no post), a hotspot or home WiFi association by the WiFi or wireless object
// (setCurSSID), a PPPoE link only made current; anything else adopts the other-network object.
// Every change of the type, and every off-line result, is posted.
//
// "NetEventNotifycationName" (lumora::NotificationCenter::defaultCenter()): object the monitor
// (`const LMNetChecker*`), user info "NetState" (0 off line, 2 on line), "NetType" (the type
// found, -1 off line), "OldNetType" (the type posted before, -1 when none); posted on the probe
// thread that finished the cycle, or on the monitor thread when the primary service goes away;
// never while stopped. Observers must not assume the main thread.
//
// Threads and stop. Every function may be called from any thread, and none waits for a
// thread: stopCheck() drops results in flight, cancels every probe and asks the monitor
// thread to end; that thread then releases the period's cycles (joining their probe threads)
// and its route watch. A post that had already begun when stopCheck() was called may still
// reach its observers; none begins after it. A startCheck() while a stop is under way begins
// its period once the stopped one has ended. Finished cycles are released on the monitor
// thread 0.5 s after their result, never on a probe thread. Only the destructor waits (the
// final shutdown).
#include <QString>
#include <QStringList>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "LMNetMgr/NetProbe.h"
#include "platform/core/Clock.h"
#include "platform/core/RunLoop.h"
#include "platform/core/StoppableThread.h"

class LMDefaultRouteCheckObj;
class LMNetMgrCenter;
class LMNetStrategy;
namespace lumora {
struct Notification;
}
namespace lumora::netconfig {
struct Service;
}

class LMStandardAT;
class LMWireless;
class LMWirelessSet;

namespace lmnet {
inline constexpr const char* kNetEventNotificationName = "NetEventNotifycationName";
}

class LMNetChecker {
  public:
    static constexpr std::chrono::milliseconds kCycleRelease{500};
    static constexpr double kFirstRecheckSeconds = 2.0;
    static constexpr double kRecheckSquareBelow = 250.0;

    struct Options {
        // The connection centre it makes connections current in (LMNetMgrCenter::
        // defaultCenter()).
        std::function<LMNetMgrCenter&()> center;
        // The probe sites, portal addresses and certificates; nullopt: the deployment's
        // (NetSettings.h), read at each start.
        std::optional<QStringList> probeSites;
        std::optional<lmnet::ProbeSettings> probeSettings;
        // The data-card object (LMDeviceMgr::defaultDeviceMgr().cdmaObj()); null: no card.
        std::function<LMStandardAT*()> card;
        // The wireless interface and the hotspot list of the wireless step
        // (LMWireless::defaultInstance(), LMWirelessSet::defaultSet()).
        LMWireless* wireless = nullptr;
        LMWirelessSet* set = nullptr;
    };

    // The process's monitor, made on first use; lives until the process ends.
    static LMNetChecker& Instance();

    LMNetChecker();
    explicit LMNetChecker(Options options);
    // stopCheck(), then waits for the monitor thread (never from one of its own threads).
    ~LMNetChecker();
    LMNetChecker(const LMNetChecker&) = delete;
    LMNetChecker& operator=(const LMNetChecker&) = delete;

    // Already working: true. Otherwise a fresh start: re-check interval 2 s, a new route watch,
    // a new monitor thread whose first act is a cycle. False when the thread cannot be made.
    bool startCheck();
    void stopCheck();
    // stopCheck(), then startCheck().
    void doNetCheck();

    // The synchronous WiFi check, on the caller's thread: true only for 21, when the primary
    // service is a WiFi service and the first probe site answers on line (at most 10 s).
    static bool isConnectedWithNetType(std::int32_t netType);

    // ---- Classification of the primary service (the calling thread)
    std::int32_t getCurrentNetType();
    std::int32_t getNetTypeFromService(const lumora::netconfig::Service& service);
    std::int32_t checkCdmaNetwork(const QString& serviceId);
    std::int32_t checkWirelessWithServiceID(const QString& serviceId, bool pppoeEnable);

    // ---- Steps (public for the route watch, the cycles and tests)
    // The route watch's target: a service starts a cycle; none reports off line at once.
    void onRouteChanged(const QString& serviceId);
    void startNetStrategy();
    void onNetStrategyNotificaiton(const lumora::Notification& notification);
    // Posts the type found (see above) and arms or cancels the off-line re-check.
    void broadcastNetMessage(std::int32_t type);

    // ---- State
    bool isWorking() const { return isWorking_.load(); }
    // Stopped, with the stopped period's thread not yet ended.
    bool isStopping() const;
    bool isChecking() const { return isWorking(); }
    std::shared_ptr<lumora::RunLoop> currentRunLoop() const;
    double checkTimeInterval() const;
    QString netCheckIdentifier() const;
    std::int32_t connectionType() const;
    std::int32_t oldConnectionType() const;
    // Cycles whose result is still awaited, and finished ones awaiting release.
    std::size_t cyclesInFlight() const;
    std::size_t cyclesToClean() const;

  private:
    struct Run;
    LMNetMgrCenter& center() const;
    // Arms the off-line re-check (with the monitor's lock held).
    void startOfflineCheck();
    // Releases the cycles taken out of the lists (probes stopped, threads joined).
    static void releaseCycles(std::vector<std::shared_ptr<LMNetStrategy>> cycles);
    std::shared_ptr<Run> currentRun() const;

    Options options_;
    std::atomic<bool> isWorking_{false};

    lumora::StoppableThread thread_;  // the monitor thread, one run per working period

    mutable std::mutex m_;  // everything below
    std::shared_ptr<Run> run_;
    QString netCheckIdentifier_;
    std::int32_t connectionType_ = -1;
    std::int32_t oldConnectionType_ = -1;
    double checkTimeInterval_ = kFirstRecheckSeconds;
    lumora::RunLoop::TimerId timerCheck_ = 0;

    mutable std::mutex lockArr_;
    std::vector<std::shared_ptr<LMNetStrategy>> arrNetStrategy_;
    std::vector<std::shared_ptr<LMNetStrategy>> arrCleanNetStrategy_;
};
