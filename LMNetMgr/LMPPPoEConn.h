#pragma once
// LMPPPoEConn: the older PPPoE connection (net type 3, or the one given). It dials through a
// PPPoE service of the system network configuration instead of the dial daemon, in the manner
// of the data-card dial-up: the service "Oxlink_PPPoE" is made afresh over the wired
// interface (that of the first service whose interface entry has "Type" and "Hardware"
// Ethernet; for net type 11 the wireless one) with PPP AuthName "Corvinet" and
// CommRemoteAddress "CorvinetPPP", the service order is re-sorted, and the service is started
// with the account's AuthName and AuthPassword. Nothing in the client creates it.
//
// The account: the dictionary given to doConnect() ("UserName", "Password"), else
// "NetworkProfile.ADSL" of the configuration.
//
// Posts ("ConnectNotificationName"; texts of LMSecurityPPPoEConn's table, PPP progress with
// the dial-up's PPP status texts):
// - attempt: (1, 0); (1, status, PPP status text) at each change of the link; then (2, 15);
//   or, after (1, 6) (no service made), (1, e, text 7) (no connection for it) or a link that
//   did not come up (its last PPP status 0 counts as 89, any other but 8 as 22; the log says
//   "Connection failed" and "Bad params.lastMinorStatus (<n>)"), (4, 0, text 18); a cancel:
//   (5, 9), then (6, 10).
// - hang-up (state 2 only): (7, 16), the service stopped and its disconnect awaited, one
//   second, (8, 17). A line that drops while connected: (8, no text), the monitor restarted.
//
// Threads: every method may be called from any thread and returns without waiting for a
// worker. The attempt runs on the "pppoe dial" worker, which stays parked in its run loop
// with the connection scheduled there while connected; a cancel's post and stop run on that
// worker too; the hang-up runs on the "hangup thread". The destructor cancels, lets a parked
// worker go (the link stays up) and joins both. Passwords never reach a log.
#include <QString>
#include <QVariantMap>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "LMNetMgr/LMConnBase.h"

namespace lumora::netconfig {
class PppConnection;
}

class LMPPPoEConn final : public LMConnBase {
  public:
    struct Options {
        LMDataCenter* dataCenter = nullptr;  // LMDataCenter::defaultCenter()
        // The network monitor (LMNetChecker::Instance()), restarted after a line drop.
        std::function<void()> stopNetCheck;
        std::function<void()> startNetCheck;
    };

    inline static const QString kServiceName = QStringLiteral("Oxlink_PPPoE");

    explicit LMPPPoEConn(std::int32_t netType = lmnet::kNetTypeADSL);
    LMPPPoEConn(std::int32_t netType, Options options);
    ~LMPPPoEConn() override;

    // ---- LMNetConn
    // Keeps the account and starts an attempt on a new worker (a parked one lets go first); 0.
    std::int32_t doConnect(const std::optional<QVariantMap>& account) override;
    // In state 1 only: marks the attempt cancelled; the worker posts (5, 9), stops the service
    // and ends the attempt with (6, 10).
    void doCancel() override;
    // In state 2 only: the hang-up on the "hangup thread".
    void doDisconnect() override;
    std::int32_t getSignal() override { return 1; }
    std::int32_t getRate() override { return 0; }
    // As the dial-up's: the base filling; in state 2 with a connection the link's state
    // (8, 1, 2, 7, else 0), its connected seconds, address and PPP counters.
    std::int32_t netInfo(LMNetInfo* info) override;
    bool isDisconnectSupport() override { return connectState() == lmnet::kStateConnected; }
    QString getDescriptionByCode(std::int32_t code) const override;

    // ---- PPPoE through the network configuration
    // Adopts a link the system already has up: state 2 without a post (0 with none).
    void setConnection(std::shared_ptr<lumora::netconfig::PppConnection> connection);
    std::shared_ptr<lumora::netconfig::PppConnection> connection() const;
    // The status handler (the worker): progress in state 1, connected, line drop.
    void statusWithCode(int status, const QString& statusString);
    // Replaces "Oxlink_PPPoE" with a fresh PPPoE service over the wired (net type 11: the
    // wireless) interface; its ID, or nullopt when there is no such interface or the
    // preferences cannot be had.
    std::optional<QString> CreateService();
    // An attempt's worker (also one parked while connected) or a hang-up is running.
    bool workerRunning() const { return dialThread_.isRunning(); }
    bool hangupRunning() const { return hangupThread_.isRunning(); }

  private:
    struct StatusContext;

    void dialProc();
    int connectProc();
    // The cancel's (5, 9), once per cancel; true when it was posted now.
    bool postCancelling();
    // The attempt's one (6, 10), after the cancel's (5, 9).
    void postCancelled();
    void cancelStep();
    void hangupProc();
    void releaseWorkerConnection();

    Options options_;
    LMWorkerThread dialThread_;
    LMWorkerThread hangupThread_;
    std::shared_ptr<lumora::netconfig::PppConnection> connection_;  // under connLock()
    std::atomic<bool> cancellingPending_{false};

    mutable std::mutex accountMutex_;
    std::optional<QVariantMap> account_;  // the one given to doConnect()

    // The worker's own.
    std::shared_ptr<StatusContext> context_;
    std::shared_ptr<lumora::netconfig::PppConnection> scheduled_;
    bool waiting_ = false;
    bool cancelPosted_ = false;  // under outcomeLock()
};
