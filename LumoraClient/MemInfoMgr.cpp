/*
 * Mirrors the client's version details, the network state and the signed-in account into three
 * entries of the data centre's memory dictionary. saveVersionInfo() writes the first when it is
 * called; the other two follow the notifications the constructor subscribes to, which arrive in
 * notificationHandle(). That handler picks the entry by the notification's name and, for a
 * connection that is up, asks accountFor() which account the network type uses. Files, settings
 * and the card are read first, and the dictionary's lock is held just for the change of the map.
 */
#include "LumoraClient/MemInfoMgr.h"

#include <QFile>
#include <QLocale>
#include <QUuid>

#include "LMCdmaMgr/LMDeviceMgr.h"
#include "LMDataMgr/LMDataCenter.h"
#include "LMNetMgr/LMNetMgrCenter.h"
#include "LumoraClient/ClientNames.h"
#include "include/LMClientNotifications.h"
#include "include/LMNetConn.h"
#include "platform/core/AppPaths.h"
#include "platform/foundation/Deployment.h"
#include "platform/foundation/PropertyList.h"

namespace {
using lumora::client::name;

// Gives the empty text when the value is missing or is not a text: a number in the configuration
// is not converted.
QString configText(LMDataCenter& dc, const char* path) {
    const QVariant v = dc.configTable().configDictionary().value(QString::fromLatin1(path));
    return v.typeId() == QMetaType::QString ? v.toString() : QString();
}

}  // namespace

MemInfoMgr& MemInfoMgr::defaultMemMgr() {
    static auto* mgr = new MemInfoMgr(Options{});  // lives until the process ends
    return *mgr;
}

MemInfoMgr::MemInfoMgr(Options options) : options_(std::move(options)) {
    auto& center = lumora::NotificationCenter::defaultCenter();
    // The four names share one handler and are subscribed with `this` as the observer, so the
    // destructor's single removeObserver(this) ends them all. The handlers capture the bare
    // pointer and must not outlive the object.
    for (const char* n : {lmnet::kConnectNotificationName, lmclient::kNetEventNotificationName,
                          lmclient::kPassportLogin, lmclient::kPassportLogout})
        center.addObserver(this, name(n), {},
                           [this](const lumora::Notification& note) { notificationHandle(note); });
}

MemInfoMgr::~MemInfoMgr() {
    lumora::NotificationCenter::defaultCenter().removeObserver(this);
}

LMDataCenter& MemInfoMgr::dataCenter() const {
    return options_.dataCenter ? *options_.dataCenter : LMDataCenter::defaultCenter();
}

QString MemInfoMgr::newClientId() {
    const QByteArray b = QUuid::createUuid().toRfc4122();
    // The 16 bytes give 32 hex digits. The dashes go in from the back because each insertion
    // shifts what follows it: in the order 20, 16, 12, 8 the remaining positions still count plain
    // digits.
    return QString::fromLatin1(b.toHex().toUpper())
        .insert(20, QLatin1Char('-'))
        .insert(16, QLatin1Char('-'))
        .insert(12, QLatin1Char('-'))
        .insert(8, QLatin1Char('-'));
}

std::optional<QString> MemInfoMgr::systemVersion() const {
    QFile f(options_.osReleasePath.isEmpty() ? QStringLiteral("/etc/os-release")
                                             : options_.osReleasePath);
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    QString versionId, version;
    // The whole file is read before a choice is made, so VERSION_ID wins over VERSION whatever
    // their order, and a key that occurs twice keeps its last value.
    for (const QByteArray& raw : f.readAll().split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        // A line without "=" or beginning with it has no key and is skipped.
        const int eq = line.indexOf(QLatin1Char('='));
        if (eq <= 0)
            continue;
        QString value = line.mid(eq + 1).trimmed();
        // Takes off one pair of equal quotes: VERSION_ID="22.04" gives 22.04. The size test keeps
        // a value that is one lone quote character from counting as its own closing quote.
        if (value.size() >= 2 &&
            (value.startsWith(QLatin1Char('"')) || value.startsWith(QLatin1Char('\''))) &&
            value.endsWith(value.front()))
            value = value.mid(1, value.size() - 2);
        const QString key = line.left(eq);
        if (key == QLatin1String("VERSION_ID"))
            versionId = value;
        else if (key == QLatin1String("VERSION"))
            version = value;
    }
    // An empty VERSION_ID ("" in the file) counts as missing and lets VERSION stand in.
    if (!versionId.isEmpty())
        return versionId;
    if (!version.isEmpty())
        return version;
    return std::nullopt;
}

void MemInfoMgr::saveVersionInfo() {
    const QString infoPath = options_.infoPlistPath.isEmpty()
                                 ? QString::fromStdString(lumora::resourcePath("Info.plist"))
                                 : options_.infoPlistPath;
    // A plist that cannot be read, or is no dictionary, gives an empty map: "Versions" then
    // becomes "1.0" and "InnerVersion" is not touched.
    const QVariantMap bundle = lumora::readPropertyListFile(infoPath).value_or(QVariant()).toMap();
    const QString os = lumora::clientSettingText(QStringLiteral("OSName"), QStringLiteral("Linux"));
    const auto version = systemVersion();
    const QString localeName = QLocale::system().name();

    dataCenter().memoryDictionary().with([&](QVariantMap& memory) {
        // Starts from the entry already there, so a key skipped below keeps its earlier value.
        // toMap() gives a copy, which is why the entry is stored back at the end.
        QVariantMap info = memory.value(QStringLiteral("VersionInfo")).toMap();
        if (!localeName.isEmpty() && localeName != QLatin1String("C"))
            info[QStringLiteral("Language")] = localeName;
        info[QStringLiteral("LanguageCode")] = QStringLiteral("2052_936");
        const QString shortVersion =
            bundle.value(QStringLiteral("CFBundleShortVersionString")).toString();
        info[QStringLiteral("Versions")] =
            shortVersion.isEmpty() ? QStringLiteral("1.0") : shortVersion;
        const QString inner = bundle.value(QStringLiteral("CFBundleVersion")).toString();
        if (!inner.isEmpty())
            info[QStringLiteral("InnerVersion")] = inner;
        info[QStringLiteral("ClientID")] = newClientId();
        info[QStringLiteral("OS")] = os;
        // Without a version the name alone, rather than a placeholder in the reports.
        info[QStringLiteral("OsVersion")] = version ? os + QLatin1Char(' ') + *version : os;
        memory[QStringLiteral("VersionInfo")] = info;
    });
}

bool MemInfoMgr::setValue(const QVariant& value, const QString& key) {
    dataCenter().memoryDictionary().setValue(key, value);
    return true;
}

// The account depends on the network type: the configured user name for ADSL, the same with the
// MAC address as fallback for the two wireless types, the card's IMSI for the two CDMA types.
// Other types have none.
QString MemInfoMgr::accountFor(int netType) const {
    switch (netType) {
        case lmnet::kNetTypeADSL:
            return configText(dataCenter(), "NetworkProfile.ADSL.UserName");
        case lmnet::kNetTypeWireless:
        case lmnet::kNetTypeWiFi: {
            const QString user = configText(dataCenter(), netType == lmnet::kNetTypeWiFi
                                                              ? "NetworkProfile.WiFi.UserName"
                                                              : "NetworkProfile.Wireless.UserName");
            if (!user.isEmpty())
                return user;
            return options_.macAddress ? options_.macAddress()
                                       : LMNetMgrCenter::defaultCenter().getAirPortMacAddress();
        }
        case lmnet::kNetTypeCdma1X:
        case lmnet::kNetTypeCdma3G: {
            if (options_.imsi)
                return options_.imsi();
            // Without a card object the account is the empty text.
            LMStandardAT* card = LMDeviceMgr::defaultDeviceMgr().cdmaObj();
            return card ? card->getIMSI() : QString();
        }
        default:
            return {};
    }
}

void MemInfoMgr::notificationHandle(const lumora::Notification& n) {
    auto& memory = dataCenter().memoryDictionary();
    const QString netInfoKey = QStringLiteral("NetInfo");
    // A connect notification can only remove the entry; filling it is left to the net event below.
    if (n.name == name(lmnet::kConnectNotificationName)) {
        if (n.userInfo.value(name(lmnet::kNetStateKey)).toInt() == lmnet::kStateDisconnected)
            memory.remove(netInfoKey);
        return;
    }
    if (n.name == name(lmclient::kNetEventNotificationName)) {
        if (n.userInfo.isEmpty())
            return;
        const int state = n.userInfo.value(name(lmnet::kNetStateKey)).toInt();
        const int type = n.userInfo.value(name(lmnet::kNetTypeKey)).toInt();
        // Read before the lock: the IMSI is a command to the card.
        const QString account = state == lmnet::kStateConnected ? accountFor(type) : QString();
        memory.with([&](QVariantMap& m) {
            // Idle removes the entry, and each other state writes it. Outside the connected state
            // "Account" becomes empty while the other keys keep what the last connection left.
            if (state == lmnet::kStateIdle) {
                m.remove(netInfoKey);
                return;
            }
            QVariantMap info = m.value(netInfoKey).toMap();
            info[QStringLiteral("Account")] = account;
            if (state == lmnet::kStateConnected) {
                // The five types accountFor() handles. Another type still gets an entry, with
                // "IsFirstTime" 0 and an empty account.
                const bool known = type == lmnet::kNetTypeADSL || type == lmnet::kNetTypeWireless ||
                                   type == lmnet::kNetTypeWiFi || type == lmnet::kNetTypeCdma1X ||
                                   type == lmnet::kNetTypeCdma3G;
                info[QStringLiteral("IsFirstTime")] = known ? 1 : 0;
                info[QStringLiteral("DialUptype")] = type;
                info[QStringLiteral("IsSupportUw")] = 0;
            }
            m[netInfoKey] = info;
        });
        return;
    }
    if (n.name == name(lmclient::kPassportLogin)) {
        // A login without user info leaves the earlier entry in place instead of replacing it with
        // an empty one.
        if (!n.userInfo.isEmpty())
            memory.setValue(u"PassportInfo", n.userInfo);
        return;
    }
    if (n.name == name(lmclient::kPassportLogout))
        memory.remove(u"PassportInfo");
}
