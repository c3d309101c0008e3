#pragma once
// LMNetSwitchMonitor: the advice to switch from 3G to the operator's WiFi. While a 3G link is
// on line ("NetEventNotifycationName" with "NetState" 2 and "NetType" 32) and the WiFi object
// reported no signal when the link came up, it samples the WiFi signal every 4 s; after 40 s of
// uninterrupted signal it posts "SwitchNetworkNotificationName" once, when
// "NetworkProfile.AutomaticConnection.NotifySwitchToWiFi" is the number 1. Any other network
// event stops the sampling (SwitchSampler.h).
//
// "SwitchNetworkNotificationName" (lumora::NotificationCenter::defaultCenter()): object the
// monitor (`const LMNetSwitchMonitor*`), user info "FromNetwork" 32 and "ToNetwork" 21; posted
// on the advice thread ("network switch montior thread"), at most once per 3G link.
//
// Threads: every function from any thread, and none waits for the advice thread (the monitor
// stops it from the thread that posted the network event, while the advice thread may be
// waiting for the main thread with the switch tip). A startMonitor() begins its sampling once
// the stopped one has ended.
#include <functional>
#include <memory>
#include <optional>

#include "LMNetMgr/SwitchSampler.h"

class LMDataCenter;
class LMNetMgrCenter;
namespace lumora {
struct Notification;
}

namespace lmnet {
inline constexpr const char* kSwitchNetworkNotificationName = "SwitchNetworkNotificationName";
}

class LMNetSwitchMonitor {
  public:
    struct Options {
        std::function<LMNetMgrCenter&()> center;  // LMNetMgrCenter::defaultCenter()
        LMDataCenter* dataCenter = nullptr;       // LMDataCenter::defaultCenter()
        // The WiFi signal (the centre's WiFi object's getSignal()).
        std::function<int()> wifiSignal;
        // Tests: see SwitchSampler::Hooks::waiting.
        std::function<void()> waiting;
    };

    // The process's monitor, made on first use (the connection centre's defaultCenter() makes
    // it); lives until the process ends.
    static LMNetSwitchMonitor& defualtMonitor();

    LMNetSwitchMonitor();
    // Observes "NetEventNotifycationName".
    explicit LMNetSwitchMonitor(Options options);
    // Stops observing, stops the sampling and waits for its thread.
    ~LMNetSwitchMonitor();
    LMNetSwitchMonitor(const LMNetSwitchMonitor&) = delete;
    LMNetSwitchMonitor& operator=(const LMNetSwitchMonitor&) = delete;

    // Stops a running sampling and starts one; true when the thread was started.
    bool startMonitor();
    // Asks the sampling to end; no wait.
    void stopMonitor();
    // The client's final shutdown, for the process's monitor that is never destroyed: stops
    // observing and waits for the advice thread, which may be waiting for the main thread (the
    // caller keeps the main thread's posted calls running). Not from the main thread itself.
    void shutdown();
    // True until the last sampling thread has ended.
    bool isMonitoring() const { return sampler_->isRunning(); }

    void netEventHandle(const lumora::Notification& notification);

  private:
    LMNetMgrCenter& center() const;
    LMDataCenter& dataCenter() const;
    // The WiFi signal; nullopt without a WiFi object.
    std::optional<int> wifiSignal() const;

    Options options_;
    std::unique_ptr<lmnet::SwitchSampler> sampler_;
};
