#pragma once
// LMWiFiAccountHelper: one caller's requests to the operator's WiFi account service.
//
// - getAccountWithIMSI(): the hotspot account (the card's phone number) for an IMSI, through
//   the web interface queue ("WiFi_GetAccountUrl" of the URL table); the result comes on the
//   queue's worker thread: {"Result": 0, "Value": number} or {"Result": 1, "Description":
//   "获取帐号失败,..."} (a failed request, a status other than 200, an empty or unreadable
//   answer).
// - getPasswordWithAccount(): asks for the password of an 11-character account to be sent by
//   SMS, on a thread of its own ("GetWiFiPasswordThread"): refused while the machine is on line
//   (result 1), after associating with a hotspot (the service is only reached through one;
//   result 1 when that fails), then "WiFi_GetPasswordUrl1" and, unless it answers a code of 0
//   or more, "WiFi_GetPasswordUrl2" (LMRedirectUrl). Result 0 with the account masked
//   ("189****1111"), else the last code: "网络连接超时,获取WiFi密码失败!" for -1 (no answer, no
//   code, an empty answer), "获取WiFi密码失败! 错误码:<n>" otherwise.
//
// Results go to the target with one dictionary ("Result", "Description", "Value"), on the
// thread that finished the request; after cancel() none do. Texts other than the two password
// failures come from the localisation table.
//
// Threads: the owner starts, cancels and releases the object (any one thread); the target runs
// on the queue's worker or the password thread. Releasing the object cancels it, ends and
// joins the password thread, and detaches its queued record (waiting for a completion that
// runs; on the main thread in a nested event loop).
#include <QString>
#include <QVariantMap>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

#include "LMNetMgr/LMConnBase.h"
#include "platform/http/Http.h"

class LMDataCenter;
class LMHttpData;
class LMNetMgrCenter;

class LMWiFiAccountHelper {
  public:
    using Target = std::function<void(const QVariantMap& result)>;

    struct Options {
        LMDataCenter* dataCenter = nullptr;       // LMDataCenter::defaultCenter()
        std::function<LMNetMgrCenter&()> center;  // LMNetMgrCenter::defaultCenter()
        // Queues a record (LMWebInterfaceCenter::httpAccessWithHttpData).
        std::function<bool(const std::shared_ptr<LMHttpData>&)> queue;
    };

    explicit LMWiFiAccountHelper(Target target);
    LMWiFiAccountHelper(Target target, Options options);
    ~LMWiFiAccountHelper();
    LMWiFiAccountHelper(const LMWiFiAccountHelper&) = delete;
    LMWiFiAccountHelper& operator=(const LMWiFiAccountHelper&) = delete;

    void setTarget(Target target);

    // False for an empty IMSI or no "WiFi_GetAccountUrl"; else the queue's answer.
    bool getAccountWithIMSI(const QString& imsi);
    // False (and no thread) unless the account has exactly 11 characters and both password
    // addresses are in the URL table; else stops a previous request's thread and starts one.
    bool getPasswordWithAccount(const QString& account);
    // Later answers produce no result; a transfer in flight ends.
    void cancel();
    bool isCanceled() const { return canceled_.load(); }

    // Blanks the stored hotspot account ("NetworkProfile.WiFi": "UserName", "Password",
    // "Province" empty, "KeepPassword", "InterntionalRoaming", "ExtensiveLoginMode" 0) and saves
    // the configuration. False when there is no configuration or no "NetworkProfile".
    static bool DeleteWiFiAccount(LMDataCenter* dataCenter = nullptr);
    // The account with its characters 4 to 7 replaced by "****".
    static QString maskedAccount(const QString& account);

  private:
    void accountAnswer(const std::shared_ptr<LMHttpData>& record);
    void passwordThread(const QString& account);
    void deliver(const QVariantMap& result);
    LMDataCenter& dataCenter() const;
    LMNetMgrCenter& center() const;
    QString url(const char* key) const;

    Options options_;
    std::mutex m_;  // target_, accountRecord_
    Target target_;
    std::shared_ptr<LMHttpData> accountRecord_;
    std::atomic<bool> canceled_{false};
    lumora::http::CancelToken passwordCancel_;
    LMWorkerThread threadGetWiFiPassword_;
};
