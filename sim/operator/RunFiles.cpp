/*
 * Derives, from the shipped deployment files, the copies that lead a client run to a live
 * SimOperator. Each shipped map is copied, its addresses are replaced by ones asked from the peer,
 * and the result is written to the run folder. The peer must therefore be running first, and the
 * files fit only that peer, as its ports can differ from run to run.
 */
#include "sim/operator/RunFiles.h"

#include <QFileInfo>
#include <QUrl>
#include <map>

#include "platform/foundation/PropertyList.h"
#include "sim/card/NetworkAccount.h"

namespace lumora::sim {
namespace {

// URL-table keys served by an endpoint of the peer; the others are plain pages.
const std::map<QString, QString>& servicePaths() {
    // These paths have to agree with the ones the peer's https server answers.
    static const std::map<QString, QString> paths{
        {QStringLiteral("Passport_Login"), QStringLiteral("/passport/login")},
        {QStringLiteral("Passport_UimAutoReg"), QStringLiteral("/passport/uimautoreg")},
        {QStringLiteral("WiFi_GetAccountUrl"), QStringLiteral("/wifi/account")},
        {QStringLiteral("WiFi_GetPasswordUrl1"), QStringLiteral("/wifi/password1")},
        {QStringLiteral("WiFi_GetPasswordUrl2"), QStringLiteral("/wifi/password2")},
        {QStringLiteral("UpdateUrl"), QStringLiteral("/update")},
        {QStringLiteral("MarketingDataUrl"), QStringLiteral("/marketing")},
        {QStringLiteral("StatisticsDataUrl"), QStringLiteral("/statistics")},
        {QStringLiteral("AddressbookSyncUrl"), QStringLiteral("/sync")},
    };
    return paths;
}

// The account plug-in's web pages: always in the run's table, shipped or not.
const char* const kPluginPages[] = {"Passport_Register", "Passport_GetName", "Passport_GetPassword",
                                    "Passport_About"};

QString https(const SimOperator& peer, const QString& pathAndQuery) {
    return QString::fromStdString(peer.httpsUrl(pathAndQuery.toStdString()));
}

// A file that is missing or does not read as a property list gives an empty map, so the run's copy
// then holds just the values set here.
QVariantMap readMap(const QString& path) {
    if (!QFileInfo(path).isFile())
        return {};
    const auto v = readPropertyListFile(path);
    return v ? v->toMap() : QVariantMap{};
}

}  // namespace

// Settings that are not overwritten below pass through unchanged.
QVariantMap runClientSettings(const QVariantMap& shipped, const SimOperator& peer) {
    QVariantMap s = shipped;
    QVariantList sites;
    for (int i = 0; i < peer.probeSiteCount(); ++i)
        sites << QString::fromStdString(peer.probeSiteUrl(i));
    s[QLatin1String(kSettingProbeSites)] = sites;
    s[QLatin1String(kSettingPortalUrl)] = QString::fromStdString(peer.portalUrl(false));
    s[QLatin1String(kSettingPortalSecureUrl)] = QString::fromStdString(peer.portalUrl(true));
    s[QLatin1String(kSettingHotspotProbeUrl)] = QString::fromStdString(peer.hotspotProbeUrl());
    s[QLatin1String(kSettingHotspotProbeHost)] = QStringLiteral("127.0.0.1");
    s[QLatin1String(kSettingRealmDomain)] = QString::fromStdString(peer.scenario().realmDomain);
    s[QLatin1String(kSettingSignOnUrl)] = QString::fromStdString(peer.signOnUrl());
    s[QLatin1String(kSettingMailDomain)] = QString::fromStdString(peer.scenario().mailDomain);
    // Absolute, so that the path holds whatever the current folder of the process reading it is.
    s[QLatin1String(kSettingExtraCaFile)] =
        QFileInfo(QString::fromStdString(peer.caFile())).absoluteFilePath();
    // The card's default dial account is the one the simulated card's network lets on, so a
    // 3G dial of the run logs in.
    s[QStringLiteral("DefaultDialUserName")] = QString::fromLatin1(kCardNetworkUser);
    s[QStringLiteral("DefaultDialPassword")] = QString::fromLatin1(kCardNetworkPassword);
    return s;
}

// The order of the three passes matters, as later ones overwrite earlier ones. A shipped
// "UpdateUrl" first becomes "/page/UpdateUrl" with its query and ends as plain "/update". Plug-in
// pages and services are entered even when the shipped table lacks them.
QVariantMap runUrlTable(const QVariantMap& shipped, const SimOperator& peer) {
    QVariantMap table;
    for (auto it = shipped.begin(); it != shipped.end(); ++it) {
        const QUrl original(it.value().toString());
        QString path = QStringLiteral("/page/") + it.key();
        // Only the query survives from the shipped address: one ending in "?x=1" under the key
        // "Help" gives "/page/Help?x=1". The fully encoded form keeps escapes such as "%26" from
        // turning into separators.
        if (original.hasQuery())
            path += u'?' + original.query(QUrl::FullyEncoded);
        table[it.key()] = https(peer, path);
    }
    for (const char* key : kPluginPages)
        table[QLatin1String(key)] = https(peer, QStringLiteral("/page/") + QLatin1String(key));
    for (const auto& [key, path] : servicePaths())
        table[key] = https(peer, path);
    return table;
}

QVariantMap runPassportSettings(const QVariantMap& shipped, const SimOperator& peer) {
    QVariantMap s = shipped;
    // Replaces the whole shipped list, leaving the scenario's sender as its single entry.
    s[QStringLiteral("RegistrationSmsSenders")] =
        QVariantList{QString::fromStdString(peer.scenario().smsFrom)};
    // A shipped limit wins; 3 is only the fallback.
    if (!s.contains(QStringLiteral("MaxKeyRotations")))
        s[QStringLiteral("MaxKeyRotations")] = qlonglong(3);
    return s;
}

bool writeRunFiles(const SimOperator& peer, const QString& resourcesDir, const QString& runFolder,
                   QString* error) {
    const auto in = [&](const char* name) {
        return readMap(resourcesDir + u'/' + QLatin1String(name));
    };
    // All three maps are built before the first file is written.
    const std::pair<const char*, QVariantMap> files[] = {
        {"ClientSettings.plist", runClientSettings(in("ClientSettings.plist"), peer)},
        {"LMWebUrlConfig.plist", runUrlTable(in("LMWebUrlConfig.plist"), peer)},
        {"PassportSettings.plist", runPassportSettings(in("PassportSettings.plist"), peer)},
    };
    for (const auto& [name, map] : files) {
        // Stops at the first failure, and files written before it stay in the run folder. Mode
        // 0600 keeps the copies, one of which carries the dial password, to their owner.
        if (!writePropertyListFile(runFolder + u'/' + QLatin1String(name), map, 0600, error))
            return false;
    }
    return true;
}

}  // namespace lumora::sim
