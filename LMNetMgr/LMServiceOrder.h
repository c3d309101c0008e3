#pragma once
// The data-card dial-up's service in the system network configuration and the service order.
//
// - createDialService(port): replaces the service "USB-KEY DAIL" with a fresh PPP service
//   layered over the modem interface of `port` (the card's Modem port, as the device list
//   names it). The modem interface is that of an existing PPP service on the same port when
//   there is one, else a new one for the port; never another port's or a non-modem
//   interface. Nothing for an empty port, preferences that cannot be opened or locked, or a
//   failure while the service is set up.
// - setDialServiceModem(id, model): the service's "Modem" entity names the card's model.
// - LMServiceOrder::resort(): the current set's order sorted by rank, PPP first (stable, so
//   services of one rank keep their order).
//
// Every write takes the preferences lock (waiting for it) and is committed and applied. The
// preferences are opened under "com.Qorvid.Corvinet" with an authorization when one can be had.
// Threads: any (the dial-up's worker); the netconfig backend serialises writers.
#include <QMap>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

namespace lumora::netconfig {
class Preferences;
}

namespace lmnet {

inline constexpr const char* kDialServiceName = "USB-KEY DAIL";
inline constexpr const char* kPreferencesClientName = "com.Qorvid.Corvinet";
inline constexpr const char* kDynamicStoreName = "LumoraClient";
inline constexpr const char* kDialRemoteAddress = "#777";

// The network preferences opened as the connection manager opens them; null when they cannot
// be read.
std::shared_ptr<lumora::netconfig::Preferences> openNetworkPreferences();

// Holds the preferences' write lock (waiting for it) and releases it on every way out of a
// write.
class PreferencesLock {
  public:
    explicit PreferencesLock(lumora::netconfig::Preferences& prefs);
    ~PreferencesLock();
    PreferencesLock(const PreferencesLock&) = delete;
    PreferencesLock& operator=(const PreferencesLock&) = delete;
    bool held() const { return held_; }

  private:
    lumora::netconfig::Preferences& prefs_;
    bool held_;
};

std::optional<QString> createDialService(const QString& modemPort);
bool setDialServiceModem(const QString& serviceId, const QString& deviceModel);

}  // namespace lmnet

class LMServiceOrder {
  public:
    // Ranks.
    static constexpr int kRankPPP = 1;  // PPP over a serial line (modem) or PPPoE
    static constexpr int kRankEthernet = 2;
    static constexpr int kRankWireless = 3;
    static constexpr int kRankOther = 4;  // everything else, a missing interface included

    // False when the preferences or the current set cannot be had; true otherwise (the order
    // is left as it was when it is empty or the lock cannot be taken).
    static bool resort();
    static int getServiceOrder(const QString& serviceId, lumora::netconfig::Preferences& prefs);
    // Service ID -> rank for every ID of `order`.
    static QMap<QString, int> createServiceOrder(const QStringList& order,
                                                 lumora::netconfig::Preferences& prefs);
};
