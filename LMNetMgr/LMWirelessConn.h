#pragma once
// LMWirelessConn: the campus or home wireless connection (net type 11). It associates with the
// chosen home network (LMWireless) and, when the account holds a PPPoE user name and password,
// dials PPPoE over the wireless interface through the dial daemon (LMSecurityPPPoEConn's
// procedures).
//
// An attempt (doConnect, on the "wireless connect thread"): (1, 0); the account from the
// caller, else "NetworkProfile.Wireless"; the account dialog (LMWirelessAccountUI) on the main
// thread unless the key is kept with an SSID and no PPPoE password is missing; (1, 0,
// "正在连接无线网络（<SSID>）...") and up to three associations; (1, 0,
// "无线网络（<SSID>）已连接。"); without PPPoE the account is saved and (2, 0, text 15); with PPPoE
// (1, 19), the dial, and on success the account saved and (2, 15). Failures: no SSID or no
// interface (4, 2), not in range (4, 5), refused or not confirmed (4, 7), each followed by (4, 18);
// a failed PPPoE dial (4, 18) with the association left up. A cancel ends the attempt with one (6,
// 10), the association dropped. Saved accounts keep "NetworkKey" and "Password" only when "KeepKey"
// and "KeepPassword" say so.
//
// The hang-up (doDisconnect, when connected or associated with curSSID(), on a "hangup
// thread"): (7, 0, text 16), the daemon's hang-up, disassociation, one second, (8, 0, text 17).
//
// getSignal(): bars 0..5 of the current SSID's RSSI (else the strongest home network's),
// cached per WirelessSignal.h; answered from the cache while connecting, cancelling or
// disconnecting.
//
// Threads: every method may be called from any thread, and none waits for a worker (see
// LMSecurityPPPoEConn). doCancel() drops the association: before it returns on a worker, on a
// worker of its own when called on the main thread. Keys and passwords never reach a log.
#include <QString>
#include <QStringList>
#include <mutex>

#include "LMNetMgr/LMSecurityPPPoEConn.h"
#include "LMNetMgr/WirelessSignal.h"

class LMWireless;
class LMWirelessSet;

class LMWirelessConn final : public LMSecurityPPPoEConn {
  public:
    // Null arguments: LMDataCenter::defaultCenter(), LMWireless::defaultInstance(),
    // LMWirelessSet::defaultSet() (each reached on first use).
    explicit LMWirelessConn(LMDataCenter* dataCenter = nullptr, LMWireless* wireless = nullptr,
                            LMWirelessSet* set = nullptr);
    ~LMWirelessConn() override;

    // ---- LMNetConn
    std::int32_t doConnect(const std::optional<QVariantMap>& account) override;
    // Only while connecting: marks the attempt cancelled and disassociates.
    void doCancel() override;
    void doDisconnect() override;
    std::int32_t getSignal() override;
    // The PPPoE record; without a PPPoE account its counters are LMWireless's (when the
    // interface's name is known).
    std::int32_t netInfo(LMNetInfo* info) override;
    // The home SSIDs in range, in scan order; empty when there are none.
    std::optional<QStringList> netList() override;
    QString getDescriptionByCode(std::int32_t code) const override;

    // Adopts an association made outside the client: with an SSID, curSSID() becomes it and the
    // state 2 (connection time now); with an empty one the state becomes 0. No post either way.
    void setCurSSID(const QString& ssid);
    QString curSSID() const;
    // The last signal value computed (0..5).
    int wirelessSignal() const { return cache_.value(); }

    LMWireless& wireless() const;
    LMWirelessSet& wirelessSet() const;

  protected:
    void hangupHandle() override;

  private:
    void connectSequence();
    // 0 connected, 1 failed, 2 cancelled.
    int runAttempt();
    std::optional<QVariantMap> runAccountDialog(const QVariantMap& account);
    void saveWirelessAccount(const QVariantMap& account);
    int currentRssi();

    LMWireless* wireless_;
    LMWirelessSet* set_;
    mutable std::mutex ssidMutex_;
    QString curSSID_;
    lmnet::WirelessSignalCache cache_;
};
