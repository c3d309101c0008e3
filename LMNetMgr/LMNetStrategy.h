#pragma once
// One check cycle of the network monitor (LMNetStrategy) and its probes (LMNetCheckObj).
//
// A probe runs on a thread of its own ("net checkobj thread"): one GET of its site (NetProbe.h:
// 10 s in all, redirects checked for the WLAN portal before they are followed) and then, unless
// it was stopped meanwhile, its result to the target: 2 on line, 0 otherwise (a captive portal
// counts as off line).
//
// A cycle starts three probes at once, one per probe site. The first probe on line stops the
// others and the cycle posts "NetStrategyMessage" with "NetState" 2; when all have reported
// off line it posts 0; it posts exactly once (NetCycle.h).
//
// "NetStrategyMessage" (LMNetStrategyMessage; lumora::NotificationCenter::defaultCenter()):
// object the cycle (`const LMNetStrategy*`), user info "ID" (the cycle's identifier) and
// "NetState" (0 or 2); posted on the probe thread that decided it.
//
// Threads and lifetime: start, stop and the getters from any thread. join() and the destructor
// wait for the probe threads: the network monitor releases its cycles on its own thread, never
// on the main thread nor on one of their probe threads.
#include <QString>
#include <QStringList>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "LMNetMgr/LMConnBase.h"
#include "LMNetMgr/NetCycle.h"
#include "LMNetMgr/NetProbe.h"

inline constexpr const char* LMNetStrategyMessage = "NetStrategyMessage";

namespace lmnet {
// True on a probe thread of the monitor (LMNetCheckObj).
bool onProbeThread();
}  // namespace lmnet

class LMNetCheckObj {
  public:
    // The probe and its result: 2 on line, 0 off line.
    using Target = std::function<void(LMNetCheckObj& probe, int state)>;

    LMNetCheckObj(Target target, QString url, lmnet::ProbeSettings settings);
    // doStop(), then join().
    ~LMNetCheckObj();
    LMNetCheckObj(const LMNetCheckObj&) = delete;
    LMNetCheckObj& operator=(const LMNetCheckObj&) = delete;

    // Starts the probe thread; true.
    bool doCheck();
    // Clears the working flag and cancels the transfer in flight: the target is not called
    // from now on. No wait.
    void doStop();
    // Returns once the probe thread has ended (at once on that thread itself).
    void join();

    QString checkUrl() const { return checkUrl_; }
    bool isWorking() const { return working_.load(); }
    // 0 off line, 1 redirected to the portal, 2 on line; 0 until the probe has ended.
    std::int32_t networkAccessFlag() const { return flag_.load(); }
    // The last HTTP status, 0 when none.
    std::int64_t httpStateCode() const { return status_.load(); }

  private:
    void checkThread();

    const Target target_;
    const QString checkUrl_;
    const lmnet::ProbeSettings settings_;
    std::atomic<bool> working_{false};
    std::atomic<std::int32_t> flag_{lmnet::kFlagOffline};
    std::atomic<std::int64_t> status_{0};
    lumora::http::CancelToken cancel_;
    LMWorkerThread thread_;
};

class LMNetStrategy {
  public:
    // A cycle with one probe per site (not started).
    LMNetStrategy(QString identifier, const QStringList& sites,
                  const lmnet::ProbeSettings& settings);
    // stopCheck(), then join().
    ~LMNetStrategy();
    LMNetStrategy(const LMNetStrategy&) = delete;
    LMNetStrategy& operator=(const LMNetStrategy&) = delete;

    const QString& identifier() const { return identifier_; }
    // Starts every probe; false when the cycle has none.
    bool startCheck();
    // Stops every probe (no wait).
    void stopCheck();
    // Returns once every probe thread has ended.
    void join();

    // A probe's result (its thread).
    void onNetEvent(LMNetCheckObj& probe, int state);
    // Posts "NetStrategyMessage" with `state`.
    void doNotifyNetState(std::int32_t state);
    // Probes that reported off line.
    std::int64_t checkedCount() const { return static_cast<std::int64_t>(count_.offlineCount()); }
    bool hasPosted() const { return count_.posted(); }

  private:
    const QString identifier_;
    std::vector<std::unique_ptr<LMNetCheckObj>> arrCheckObj_;
    lmnet::CycleCount count_;
};
