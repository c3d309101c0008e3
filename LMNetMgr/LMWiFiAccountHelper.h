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
// thread that finished the request; after cancel() returns none do (a target call under way
// when it is called has returned by then). A new password request stops the one before it,
// which then reports nothing, and begins once that one has ended. Texts other than the two
// password failures come from the localisation table.
//
// Threads: the owner starts, cancels and releases the object (any one thread, the main thread
// too: nothing here waits for a request's work). The target runs on the queue's worker or the
// password request's worker (a thread of the lumora::runAsync pool, named
// "GetWiFiPasswordThread" while the request runs); it must return promptly (hand the result
// on with lumora::runOnMain). Releasing the object cancels it; a request's work still under
// way ends on its own, soon (its transfer is cancelled), and reports nothing.
#include <QString>
#include <QVariantMap>
#include <functional>
#include <memory>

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
    // False (and no work) unless the account has exactly 11 characters and both password
    // addresses are in the URL table; else stops the previous request and queues this one.
    bool getPasswordWithAccount(const QString& account);
    // Later answers produce no result; a transfer in flight ends. No wait but for a target
    // call under way.
    void cancel();
    bool isCanceled() const;

    // Blanks the stored hotspot account ("NetworkProfile.WiFi": "UserName", "Password",
    // "Province" empty, "KeepPassword", "InterntionalRoaming", "ExtensiveLoginMode" 0) and saves
    // the configuration. False when there is no configuration or no "NetworkProfile".
    static bool DeleteWiFiAccount(LMDataCenter* dataCenter = nullptr);
    // The account with its characters 4 to 7 replaced by "****".
    static QString maskedAccount(const QString& account);

  private:
    struct Core;
    std::shared_ptr<Core> core_;
};
