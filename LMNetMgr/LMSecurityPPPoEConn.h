#pragma once
// LMSecurityPPPoEConn: wired PPPoE ("ADSL", net type 3) through the dial daemon lrnetd
// (DaemonClient.h), and the base of the campus or home wireless connection (net type 11), which
// runs the same dial over the wireless interface.
//
// An attempt (doConnect): the account comes from the caller, else from "NetworkProfile.ADSL";
// without a kept user name and password the login dialog (LMPPPoELoginUI) runs on the main
// thread while the worker waits. Each interface of getInterfacesList() (a configured "f_name"
// first) is dialled until one comes up; the daemon connection is closed after every failed
// dial, which ends a dial the daemon has not brought up. After success the account is saved
// ("Password" emptied unless "KeepPassword") and the worker stays parked until the hang-up. A
// parked worker let go otherwise (the next attempt, the object's end) hangs its line up first,
// as the hang-up does but without its posts.
// Posts: (1, 0) first; (2, 15) connected; (4, 0, text 18) failed; (6, 10) cancelled; an
// account that cannot cross the daemon protocol (a blank or control character) posts (1, 8)
// before the (4, 0) and nothing is sent.
//
// The hang-up (doDisconnect, in any state, on a "hangup thread"): (7, 0, text 16); "pppoe
// hangup <pid>" up to three times a second apart when a dial of this attempt named a process;
// the daemon connection closed; (8, 0, text 17); one second later (18, 0, no text).
//
// Threads: every method may be called from any thread, and none waits for a worker:
// doConnect() cancels the attempt under way and its worker begins once that one has ended;
// a hang-up begins once the hang-up before it has ended. The destructor (the final shutdown)
// stops and joins both. Passwords never reach a log.
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "LMNetMgr/LMConnBase.h"

namespace lmnet {

// Daemon client settings from the deployment ("DialDaemonPort", "DialDaemonUid" (the run's own
// uid under simulation), "DialDaemonReplyTimeout" in seconds, "DialDaemonUserMarker"). The
// connection centre calls it once at start; tests set their own.
void applyDaemonDeploymentSettings();
// The marker put in front of user names for the daemon (default "^#2"; a setting that is not
// two punctuation characters and a digit is ignored).
QString dialUserMarker();
void setDialUserMarker(const QString& marker);
// Waits `d` on lumora::Clock::current() (the fixed pauses of the hang-ups).
void waitOnClock(lumora::Clock::Duration d);

}  // namespace lmnet

class LMSecurityPPPoEConn : public LMConnBase {
  public:
    // `netType` 3 (the centre's PPPoE object) or 11 (the wireless subclass). `dataCenter` null:
    // LMDataCenter::defaultCenter().
    explicit LMSecurityPPPoEConn(std::int32_t netType = lmnet::kNetTypeADSL,
                                 LMDataCenter* dataCenter = nullptr);
    // Cancels and joins the attempt and the hang-up.
    ~LMSecurityPPPoEConn() override;

    // ---- LMNetConn
    std::int32_t doConnect(const std::optional<QVariantMap>& account) override;
    // Marks the attempt cancelled (no post); the worker ends it with (6, 10).
    void doCancel() override;
    void doDisconnect() override;
    std::int32_t getSignal() override { return 1; }
    std::int32_t getRate() override { return 0; }
    // The base filling with the connection's own state in the state field, and the counters of
    // the interface the last successful dial went over (when it is up or running).
    std::int32_t netInfo(LMNetInfo* info) override;
    bool isDisconnectSupport() override { return connectState() == lmnet::kStateConnected; }
    QString getDescriptionByCode(std::int32_t code) const override;
    // The PPPoE table (also LMPPPoEConn's): the localised text of `code`, empty for others.
    static QString descriptionOf(std::int32_t code);

    // ---- The procedures (also used by the wireless subclass)
    // Dials the interfaces in turn; 0 when one came up, else the last dial's result (-1 when
    // none was tried).
    std::int32_t connectProc();
    // Dials one interface through the daemon; 0 when the link came up.
    std::int32_t pppoeDial(const QString& interface);
    // The interfaces to dial, in the system's order: Ethernet and VLAN (net type 3) or IEEE80211
    // and WWAN (net type 11).
    QStringList getInterfacesList() const;
    // Hangs up the dial named by pid() (nothing is sent for pid <= 0), closes the daemon
    // connection, sets pid() to -1 and lets a parked worker end. 0.
    std::int32_t hangupProc();
    // The name of the first wired service's interface (for net type 11 also a wireless one),
    // or empty. Offered; nothing calls it.
    QString checkPPPoEService();

    int pid() const { return pid_.load(); }
    void setPid(int pid) { pid_.store(pid); }
    QVariantMap curUserInfo() const;
    // The interface of the last successful dial; empty when none.
    QString dialledInterface() const;
    // An attempt's worker (also one parked while connected) or a hang-up is running.
    bool workerRunning() const { return dialThread_.isRunning(); }
    bool hangupRunning() const { return hangupThread_.isRunning(); }

  protected:
    void setCurUserInfo(const QVariantMap& info);
    // The hang-up sequence, run on the "hangup thread".
    virtual void hangupHandle();
    // Cancels the attempt in progress and lets a parked worker go; no wait.
    void stopDialThread();
    // The login dialog on the main thread; the account entered, or nullopt when cancelled.
    std::optional<QVariantMap> runLoginDialog();
    // Writes `account` as "NetworkProfile.<key>" and saves the configuration.
    void saveAccount(const QString& key, const QVariantMap& account);
    void writeLogLine(const std::string& line) const;

    LMWorkerThread dialThread_;
    LMWorkerThread hangupThread_;

  private:
    void dialProcedure();
    // (1, 8, "参数错误。"): the account or interface cannot cross the daemon protocol.
    void postBadParameter();

    std::atomic<int> pid_{-1};
    mutable std::mutex infoMutex_;  // curUserInfo_, dialledInterface_
    QVariantMap curUserInfo_;
    QString dialledInterface_;
};
