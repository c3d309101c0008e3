/*
 * Turns keys of a property-list table into addresses, then either opens them as web pages or asks
 * one of them for the card's number. The look-up runs in two halves: lookUpCard() does the
 * blocking work on a worker and only fills a CardLookup, and applyLookup() later copies that
 * result into the shared account info on the main thread. The table is read once in the
 * constructor and not changed afterwards, which lets the worker read it without a lock.
 */
#include "LMPassportPlugin/LMPassportUrlJump.h"

#include <QFile>
#include <QUrl>
#include <chrono>

#include "LMPassportPlugin/LMPassportInfo.h"
#include "LMPassportPlugin/PassportLog.h"
#include "LMPassportPlugin/PassportParsers.h"
#include "include/LMStandardAT.h"
#include "platform/foundation/PropertyList.h"
#include "platform/http/Http.h"
#include "platform/http/Url.h"
#include "platform/ui/UrlOpener.h"

namespace lumora::passport {

std::optional<std::string> fetchLookup(const QString& url, const QString& caFile) {
    http::Request req;
    req.url = url.toStdString();
    req.method = "GET";
    // The answer changes when the card registers: never from a cache on the way.
    req.headers = {
        {"Cache-Control", "no-cache"}, {"Pragma", "no-cache"}, {"User-Agent", "LumoraClient"}};
    req.timeout = std::chrono::seconds(kLookupTimeoutSeconds);
    req.caFile = QFile::encodeName(caFile).toStdString();
    const http::Response r = http::perform(req);
    // The query part carries the IMSI, so the log lines below use this shortened form instead of
    // the full address.
    const QString where = QString::fromStdString(http::hostAndPath(req.url));
    if (!r.completed()) {
        log(QStringLiteral("look-up at %1 failed: %2")
                .arg(where, QString::fromUtf8(http::toString(r.error))));
        return std::nullopt;
    }
    // An empty body counts as a failure even with status 200, so the caller can pass what it gets
    // straight to the parser.
    if (r.status != 200 || r.body.empty()) {
        log(QStringLiteral("look-up at %1 answered %2 with %3 bytes")
                .arg(where)
                .arg(r.status)
                .arg(r.body.size()));
        return std::nullopt;
    }
    return r.body;
}

// The base must not have a query of its own, because "?" is always added. Digits pass the encoding
// unchanged, while other characters are escaped: an IMSI text of "12+3" gives
// "?IMSI=12%2B3&CheckRegistered=1".
QString lookupUrl(const QString& base, const QString& imsi) {
    return base + QStringLiteral("?IMSI=") + QString::fromLatin1(QUrl::toPercentEncoding(imsi)) +
           QStringLiteral("&CheckRegistered=1");
}

}  // namespace lumora::passport

LMPassportUrlJump::LMPassportUrlJump(const QString& tablePath) {
    QString why;
    const auto table = lumora::readPropertyListFile(tablePath, &why);
    if (table && table->typeId() == QMetaType::QVariantMap) {
        dictUrl_ = table->toMap();
        hasTable_ = true;
    } else {
        lumora::passport::log(QStringLiteral("no URL table at %1").arg(tablePath));
    }
}

QString LMPassportUrlJump::urlForKey(const QString& key) const {
    const auto it = dictUrl_.constFind(key);
    // A value of another type is treated like an absent key, so openPage() returns -2 for both.
    if (it == dictUrl_.constEnd() || it->typeId() != QMetaType::QString)
        return {};
    return it->toString();
}

int LMPassportUrlJump::openPage(const QString& key) const {
    // Checked before the key, so that a missing table (-1) can be told from a table without this
    // key (-2); urlForKey() alone gives null in both cases.
    if (!hasTable_)
        return -1;
    const QString url = urlForKey(key);
    if (url.isNull())
        return -2;
    return lumora::ui::UrlOpener::current().open(url) ? 0 : -3;
}

int LMPassportUrlJump::registerPassport() const {
    return openPage(QStringLiteral("Passport_Register"));
}
int LMPassportUrlJump::retrievePassport() const {
    return openPage(QStringLiteral("Passport_GetName"));
}
int LMPassportUrlJump::retrievePassword() const {
    return openPage(QStringLiteral("Passport_GetPassword"));
}
int LMPassportUrlJump::aboutPassport() const {
    return openPage(QStringLiteral("Passport_About"));
}

// Fills the result step by step and returns it as it stands at the first step that fails, so the
// fields show how far it got. A loaded card whose look-up times out, for example, comes back with
// cardPresent, loaded and imsi set but answered false. It touches no member except the table and
// leaves the account info alone, which keeps it fit for a worker.
LMPassportUrlJump::CardLookup LMPassportUrlJump::lookUpCard(
    const std::function<LMStandardAT*()>& card, const QString& caFile) const {
    CardLookup out;
    // An empty function counts as no card.
    LMStandardAT* c = card ? card() : nullptr;
    out.cardPresent = c != nullptr;
    if (!c || !c->IsLoaded())
        return out;
    out.loaded = true;
    out.imsi = c->getIMSI();
    if (out.imsi.isEmpty())
        return out;
    const QString base = urlForKey(QStringLiteral("WiFi_GetAccountUrl"));
    // The IMSI is already in the result here, so applyLookup() still stores it although nobody was
    // asked.
    if (base.isEmpty())
        return out;
    const auto body =
        lumora::passport::fetchLookup(lumora::passport::lookupUrl(base, out.imsi), caFile);
    if (!body)
        return out;
    const auto answer = lumora::passport::parseLookupAnswer(*body);
    if (!answer) {
        lumora::passport::log(
            QStringLiteral("look-up answer is not XML (%1 bytes)").arg(body->size()));
        return out;
    }
    // An element the answer lacks reads as empty: no number, not registered.
    out.answered = true;
    out.mobile = QString::fromStdString(answer->phone.value_or(std::string()));
    out.registered = answer->registered.value_or(false);
    return out;
}

// How much of `info` changes depends on how far the look-up got. Without an IMSI nothing changes;
// with an IMSI but no answer only info.imsi does, and the earlier number and flag stay. With an
// answer both are overwritten, even by an empty number or false: an answer with "registered" true
// and no phone sets the flag, clears info.mobile and returns null.
QString LMPassportUrlJump::applyLookup(const CardLookup& lookup, LMPassportInfo& info) {
    if (lookup.imsi.isEmpty())
        return {};
    info.imsi = lookup.imsi;
    if (!lookup.answered)
        return {};
    info.mobile = lookup.mobile;
    info.isRegistered = lookup.registered;
    return info.mobile.isEmpty() ? QString() : info.mobile;
}

QString LMPassportUrlJump::getAccountFromNetcard(const std::function<LMStandardAT*()>& card,
                                                 LMPassportInfo& info,
                                                 const QString& caFile) const {
    return applyLookup(lookUpCard(card, caFile), info);
}
