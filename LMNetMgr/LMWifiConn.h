#pragma once
// LMWifiConn: the operator's WiFi hotspots (net type 21). A connect associates with a hotspot
// network (the first of LMWirelessSet's hotspot SSIDs in range, else "Corvinet") and logs in to
// its web portal with the account of "NetworkProfile.WiFi" (or the one the WiFi account dialog
// asks for) through the WISPr smart-client exchange: a plain-http probe that the gateway
// intercepts, its XML with the login address, a form POST of the account over https, and the
// portal's verdict with the logoff address, kept in "WiFiLogoff.dat" of the data folder for the
// disconnect. A disconnect requests the logoff address and drops the association.
//
// Posts ("ConnectNotificationName", texts from getDescriptionByCode()):
// - attempt: (1, 0); (1, 6); the association; (1, 11) before the first probe; then one of
//   (2, 0, text 15) logged in; (4, 13, the verdict's text) refused; (4, 12, "获取认证地址失败!")
//   no https login address; (4, 12) three retries after connection errors spent, or an answer
//   that is no XML before the login (13 after it), unless the machine turns out to be on line
//   through the WiFi interface (then (2, 0, text 15)); (4, 13) no usable probe address.
//   An association that fails: (1, 2 | 5 | 7 | 20) and (4, 0) without text; 20 is the system's
//   policy refusing this user, which is not asked again. A cancel: (5, 9) from
//   doCancel(), then one (6, 10) or (6, 0, text 10).
// - hang-up: (7, 0, text 16), then (8, 0, text 17).
//
// The exchange runs as sequential transfers on the worker ("wireless connect thread"): 30 s a
// request with all its redirects and page refreshes (so an attempt is bounded by its tries),
// "User-Agent: CDMA+WLAN", redirects and page refreshes followed at most 5 hops each and only
// to http or https. The login and the logoff go only to https addresses (schemes compared
// without case): a login redirected to plain http ends the attempt as failed (4, 12) with no
// verdict read, and a logoff address that is not https is neither kept nor requested (the
// logoff stays local and drops "WiFiLogoff.dat"). doCancel() also ends the transfer in
// flight. The 2 s and 1 s pauses wait on lumora::Clock::current(). Login addresses are logged
// as host and path, logoff addresses as host only (they carry the portal's session key); the
// password and the login form never reach a log.
//
// Threads: every method may be called from any thread, and none waits for a worker:
// doConnect() and doDisconnect() end the attempt or logoff under way, and the new worker begins
// once the previous one has ended. doCancel() drops the association before it returns on a
// worker, on a worker of its own when called on the main thread. The destructor (the final
// shutdown) ends and joins both workers: an attempt it cuts short logs off a login that the
// portal accepted meanwhile (at most kQuitLogoffTime on the clock) and then drops the
// association it asked for; a login already on line is left as it is (the logoff address
// stays in "WiFiLogoff.dat" for the next disconnect).
#include <QString>
#include <QVariantMap>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "LMNetMgr/LMConnBase.h"
#include "LMNetMgr/NetSettings.h"
#include "LMNetMgr/WirelessSignal.h"
#include "platform/http/Http.h"

class LMWireless;
class LMWirelessSet;

class LMWifiConn final : public LMConnBase {
  public:
    // The hotspot login's description codes.
    enum Code : std::int32_t {
        kCodePrepare = 0,
        kCodeNoWireless = 2,
        kCodeNotInRange = 5,
        kCodeConnecting = 6,
        kCodeTimedOut = 7,
        kCodeAuthenticating = 11,
        kCodeLoginFailed = 12,
        kCodeRefused = 13,
        kCodeNotAuthorized = 20,
    };
    static constexpr int kRetries = 3;
    static constexpr int kMaxPageRefreshes = 5;
    static constexpr std::chrono::seconds kRequestTimeout{30};
    // How long the object's end (the quit) waits for the logoff of a login that the portal
    // accepted while the attempt was being cut short.
    static constexpr std::chrono::seconds kQuitLogoffTime{3};

    struct Options {
        LMDataCenter* dataCenter = nullptr;  // LMDataCenter::defaultCenter()
        LMWireless* wireless = nullptr;      // LMWireless::defaultInstance()
        LMWirelessSet* set = nullptr;        // LMWirelessSet::defaultSet()
        // The probe address, its host and the realm domain; nullopt: the deployment's, read at
        // each attempt.
        std::optional<lmnet::HotspotSettings> settings;
        // Whether the machine is on line through the WiFi interface (the monitor's WiFi
        // check, LMNetChecker::isConnectedWithNetType(21)).
        std::function<bool()> onLineThroughWiFi;
        // The WiFi account dialog (LMWiFiAccountUI, run modally on the main thread while the
        // worker waits): the account entered, nullopt on Cancel.
        std::function<std::optional<QVariantMap>()> accountDialog;
    };

    LMWifiConn();
    explicit LMWifiConn(Options options);
    ~LMWifiConn() override;

    // ---- LMNetConn
    // Ends the attempt under way and starts one, which begins once that one's worker has ended
    // (the argument is not used); 0.
    std::int32_t doConnect(const std::optional<QVariantMap>& account) override;
    // In state 1 only: marks the attempt cancelled, ends its transfer, posts (5, 9) and drops
    // the association.
    void doCancel() override;
    // When connected or associated with curSSID(): state 7 and the logoff on a "hangup thread".
    void doDisconnect() override;
    std::int32_t getSignal() override;
    std::int32_t getRate() override { return 0; }
    // The base record with LMWireless's counters, type 21 and the state.
    std::int32_t netInfo(LMNetInfo* info) override;
    bool isDisconnectSupport() override { return connectState() == lmnet::kStateConnected; }
    // The bare association (no portal login) that the WiFi account service needs: the hotspot
    // chosen as for a connect, associated without a key, then 2 s; 0 on success, else -1, -2,
    // -3 (LMWireless).
    std::optional<std::int32_t> connectWiFiByPhysics() override;
    QString getDescriptionByCode(std::int32_t code) const override;

    // ---- Hotspot
    // Adopts an association made outside the client: with an SSID, curSSID() becomes it and the
    // state 2 (connection time now); with an empty one the state becomes 0. No post.
    void setCurSSID(const QString& ssid);
    QString curSSID() const;
    // The first hotspot SSID in range, else "Corvinet"; it becomes the hot SSID name.
    QString chooseHotSSID();

    // The text of a portal verdict other than 50 (posted with code 13).
    static QString verdictText(std::optional<int> responseCode);
    // "<data folder>/WiFiLogoff.dat".
    QString logoffFilePath() const;
    QString logoffUrl() const;
    LMWireless& wireless() const;
    LMWirelessSet& wirelessSet() const;

  private:
    enum class End { Connected, Failed, Cancelled };
    struct Exchange;

    void connectSequence();
    End runAttempt();
    End associate(const QString& ssid);
    End portalLogin(Exchange& x);
    // One transfer of the attempt (or the logoff), ending by `deadline` at the latest;
    // cancelled with the attempt. `httpsOnly`: no plain address, also as a redirect target.
    lumora::http::Response transfer(Exchange& x, const std::string& method, const std::string& url,
                                    const std::string& body, lumora::Clock::TimePoint deadline,
                                    bool httpsOnly = false);
    End cancelledEnd();
    // A closing or progress post, unless a cancel came first (false then).
    bool postUnlessCancelled(std::int32_t state, std::int32_t code, const QString& text);
    void logoffSequence();
    // The logoff request alone (a login made after a cancel).
    void quietLogoff(Exchange& x);
    void saveAccount();
    bool onLineThroughWiFi() const;
    std::optional<QVariantMap> askAccount();
    QString readLogoffFile() const;
    void writeLogoffFile(const QString& url);
    void removeLogoffFile();

    Options options_;
    LMWorkerThread connectThread_;
    LMWorkerThread hangupThread_;
    lumora::http::CancelToken cancel_;        // the attempt's transfers
    lumora::http::CancelToken hangupCancel_;  // the logoff's transfer
    // The logoff of a login made after a cancel; fired only by the quit's bound.
    lumora::http::CancelToken quietLogoffCancel_;

    mutable std::mutex m_;  // the fields below
    QString curSSID_;
    QVariantMap curUserInfo_;
    QString loginUrl_, abortLoginUrl_, logoffUrl_;
    int wifiConnectStep_ = 0;
    bool askedAssociation_ = false;  // by the attempt under way
    lmnet::WirelessSignalCache cache_;
};
