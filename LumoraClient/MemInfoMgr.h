#pragma once
// The recorder of the client's entries in the data centre's memory dictionary, the blackboard
// the web interface framework and the plug-ins read:
// - "VersionInfo" once at start-up (saveVersionInfo): "Language" (when the locale has a name),
//   "LanguageCode" "2052_936", "Versions" (the generated Info.plist's short version, "1.0"
//   without one), "InnerVersion" (its bundle version, when present), "ClientID" (a new UUID at
//   each launch, upper-case 8-4-4-4-12), "OS" (the setting "OSName") and "OsVersion" ("OS" and
//   the system's version);
// - "NetInfo" while the machine is on line ("Account", "IsFirstTime", "DialUptype",
//   "IsSupportUw"), removed when it goes off line or a connection reports 8;
// - "PassportInfo": the user info of the last "PassportLogin", removed on "PassportLogout".
//
// Thread contract: the handler runs on the posting thread (a connection's worker, the monitor,
// the login). Values that need the card (the IMSI) or the wireless interface are read before
// the dictionary's lock is taken, never under it.
#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <functional>
#include <optional>

#include "platform/foundation/NotificationCenter.h"

class LMDataCenter;

class MemInfoMgr {
  public:
    // What the recorder reads outside itself; empty members take the process's own.
    struct Options {
        LMDataCenter* dataCenter = nullptr;   // LMDataCenter::defaultCenter()
        std::function<QString()> imsi;        // the card's IMSI; empty without a card
        std::function<QString()> macAddress;  // the wireless interface's MAC address
        QString infoPlistPath;                // default: Resources/Info.plist
        QString osReleasePath;                // default: /etc/os-release
    };

    // The process's recorder, made (and subscribed) on first use; lives until the process ends.
    static MemInfoMgr& defaultMemMgr();

    // Subscribes to "ConnectNotificationName", "NetEventNotifycationName", "PassportLogin" and
    // "PassportLogout" (any object).
    explicit MemInfoMgr(Options options);
    ~MemInfoMgr();
    MemInfoMgr(const MemInfoMgr&) = delete;
    MemInfoMgr& operator=(const MemInfoMgr&) = delete;

    void saveVersionInfo();
    // The system's version: VERSION_ID of os-release (or VERSION when it has none); nullopt
    // when neither is there.
    std::optional<QString> systemVersion() const;
    // Stores `value` under `key` in the memory dictionary; true.
    bool setValue(const QVariant& value, const QString& key);

    void notificationHandle(const lumora::Notification& n);

    // "%08X-%04X-%04X-%04X-%012X" of a new UUID.
    static QString newClientId();

  private:
    LMDataCenter& dataCenter() const;
    QString accountFor(int netType) const;

    Options options_;
};
