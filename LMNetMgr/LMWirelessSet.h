#pragma once
// LMWirelessSet: which SSIDs are the operator's hotspots (the WiFi hotspot connection) and
// which are home or campus networks (the wireless connection).
//
// The hotspot SSIDs are the array "WLANHOTNAME" of the client's resource
// "LMPrivateConfig.plist". Without that array (or with an empty one) the hot SSID name alone
// counts as a hotspot; it starts as "Corvinet" and the hotspot connection sets it to the SSID
// it chose.
//
// Threads: every method may be called from any thread.
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <mutex>
#include <optional>

class LMWirelessSet {
  public:
    // The process's set, read from Resources/LMPrivateConfig.plist on the first call; lives
    // until the process ends.
    static LMWirelessSet& defaultSet();
    // A set read from `plistPath` (a missing or unreadable file: no dictionary).
    explicit LMWirelessSet(const QString& plistPath);
    LMWirelessSet(const LMWirelessSet&) = delete;
    LMWirelessSet& operator=(const LMWirelessSet&) = delete;

    // The resource's dictionary; nullopt when it could not be read.
    const std::optional<QVariantMap>& homeWirelessSet() const { return homeWirelessSet_; }

    bool IsWlanHotSSID(const QString& ssid) const;
    bool IsWlanHomeWirelessSSID(const QString& ssid) const { return !IsWlanHotSSID(ssid); }
    // The home SSIDs of `list`, in order.
    QStringList getWlanHomeSSIDList(const QStringList& list) const;
    QString getHotSSIDName() const;
    void setHotSSIDName(const QString& name);
    // The "WLANHOTNAME" array; nullopt when the resource has none.
    std::optional<QStringList> hotSSIDList() const;

  private:
    std::optional<QVariantMap> homeWirelessSet_;
    mutable std::mutex m_;
    QString hotName_ = QStringLiteral("Corvinet");
};
