#pragma once
// The plug-in's URL table ("LMWebUrlConfig.plist" among its resources, or the simulated run's
// copy): the account's web pages, the registration request's address and the number look-up.
//
// Page operations return 0 opened, -1 no table, -2 no such key, -3 the opener refused the
// address (platform/ui/UrlOpener.h: the address is one argument of the opener, never part of
// a shell command).
//
// Thread: the main thread, except the look-ups (fetchLookup, lookUpCard, getAccountFromNetcard),
// which block on the card and the operator for up to 10 s: workers call them.
#include <QString>
#include <QVariantMap>
#include <functional>
#include <optional>

class LMPassportInfo;
class LMStandardAT;

namespace lumora::passport {

inline constexpr int kLookupTimeoutSeconds = 10;

// One GET of the number look-up: caches bypassed, at most kLookupTimeoutSeconds on
// Clock::current(), `caFile` trusted besides the system's store. Blocks: call it on a worker.
// The body when the status is 200 and the body is not empty; nullopt otherwise (logged with
// the host and path only).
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

    // What the card and the number look-up told.
    struct CardLookup {
        bool cardPresent = false;  // a data-card object exists
        bool loaded = false;       // its engine is loaded
        QString imsi;              // empty: none
        bool answered = false;     // the look-up answered in XML
        QString mobile;            // its "phone" (empty when it had none)
        bool registered = false;   // its "registered"
    };
    // Reads the card and, when it gives an IMSI and the table names "WiFi_GetAccountUrl", asks
    // the operator once (fetchLookup). Blocks on the card and the transfer: call it on a worker.
    CardLookup lookUpCard(const std::function<LMStandardAT*()>& card, const QString& caFile) const;
    // Keeps a look-up in `info` (main thread): the IMSI when there was one, then the number as
    // info.mobile and the registered flag (both ways) when the look-up answered. The number, or
    // a null QString.
    static QString applyLookup(const CardLookup& lookup, LMPassportInfo& info);
    // The card's number by its IMSI: lookUpCard() then applyLookup(). Blocks: for workers (and
    // tests) that own `info` meanwhile.
    QString getAccountFromNetcard(const std::function<LMStandardAT*()>& card, LMPassportInfo& info,
                                  const QString& caFile) const;

  private:
    int openPage(const QString& key) const;

    bool hasTable_ = false;
    QVariantMap dictUrl_;
};
