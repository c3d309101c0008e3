#pragma once
// The plug-in's URL table ("LMWebUrlConfig.plist" among its resources, or the simulated run's
// copy): the account's web pages, the registration request's address and the number look-up.
//
// Page operations return 0 opened, -1 no table, -2 no such key, -3 the opener refused the
// address (platform/ui/UrlOpener.h: the address is one argument of the opener, never part of
// a shell command).
//
// Thread: the main thread. getAccountFromNetcard() waits up to 10 s for the operator in a
// nested event loop while the card and the transfer run on other threads.
#include <QString>
#include <QVariantMap>
#include <functional>
#include <optional>

class LMPassportInfo;
class LMStandardAT;

namespace lumora::passport {

inline constexpr int kLookupTimeoutSeconds = 10;

// One GET of the number look-up: caches bypassed, at most kLookupTimeoutSeconds on
// Clock::current(), `caFile` trusted besides the system's store. Runs off the main thread
// while the main thread waits in a nested loop. The body when the status is 200 and the body
// is not empty; nullopt otherwise (logged with the host and path only).
std::optional<std::string> fetchLookup(const QString& url, const QString& caFile);

// "<base>?IMSI=<percent-encoded imsi>&CheckRegistered=1".
QString lookupUrl(const QString& base, const QString& imsi);

}  // namespace lumora::passport

class LMPassportUrlJump {
  public:
    // The process's object (PassportServices.cpp), made on first use under a lock.
    static LMPassportUrlJump& Instance();

    // `tablePath`: the URL table; a missing or unreadable one gives no table.
    explicit LMPassportUrlJump(const QString& tablePath);

    bool hasTable() const { return hasTable_; }
    // The table's text for `key`; a null QString when missing.
    QString urlForKey(const QString& key) const;

    int registerPassport() const;
    int retrievePassport() const;
    int retrievePassword() const;
    int aboutPassport() const;
    int setAlias() const { return 0; }

    // The card's number by its IMSI: the card must be there, loaded and give an IMSI (kept in
    // `info`), the table must name "WiFi_GetAccountUrl"; then one look-up (fetchLookup) whose
    // "phone" becomes info.mobile and "registered" info.isRegistered (both ways). The number,
    // or a null QString. `card` is asked on another thread (it may block on the card).
    QString getAccountFromNetcard(const std::function<LMStandardAT*()>& card, LMPassportInfo& info,
                                  const QString& caFile) const;

  private:
    int openPage(const QString& key) const;

    bool hasTable_ = false;
    QVariantMap dictUrl_;
};
