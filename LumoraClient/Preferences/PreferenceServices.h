#pragma once
// What the preferences window and its pages use of the rest of the suite, in one place: the
// process's objects for the client, doubles for the tests.
//
// The window and its pages talk only by notifications of the default centre whose names begin
// "_INFO_" (names below). A page's dictionary replaces the stored one as a whole; the file is
// written when the window closes. Passwords and network keys travel in the configuration
// table like any value: the table keeps them in the credential store, never in the file.
//
// Thread contract: main thread, except where a member says otherwise.
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <functional>
#include <memory>
#include <optional>

#include "LMNetMgr/LMWiFiAccountHelper.h"

class LMProvinceMgr;
class LMStandardAT;
namespace lumora {
class SharedMap;
}

namespace lumora::prefs {

inline const QString kUpdated = QStringLiteral("_INFO_UPDATED_");
inline const QString kOpenUrl = QStringLiteral("_NM_OPEN_URL_");
inline const QString kGetWlanList = QStringLiteral("_INFO_GET_WLAN_LIST_");
inline const QString kWlanList = QStringLiteral("_INFO_WLAN_LIST_");
inline const QString kUpdateWiFiAccount = QStringLiteral("UpdateWiFiAccountNotificationName");
inline const QString kDeviceNotification = QStringLiteral("DeviceNotificationName");
inline const QString kPassportOperation = QStringLiteral("PassportOperationNotification");

// The WiFi account and password requests of one window (one object per request, replaced by
// the next of its kind). The result {"Result", "Description", "Value"} (or nullopt) reaches
// the callback given at creation once per accepted request, on any thread.
class WiFiAccountRequest {
  public:
    using Callback = std::function<void(std::optional<QVariantMap> result)>;
    virtual ~WiFiAccountRequest() = default;
    // False when the request is refused before anything is sent (no callback follows).
    virtual bool getAccountWithIMSI(const QString& imsi) = 0;
    virtual bool getPasswordWithAccount(const QString& account) = 0;
};

struct PreferenceServices {
    // The configuration table's live dictionary and its save.
    std::function<lumora::SharedMap&()> config;
    std::function<bool()> save;
    // The URL table's value for a key; empty when there is none.
    std::function<QString(const QString& key)> urlForKey;
    // The data-card object, or null before the first card. Called on the main thread; the
    // card's own calls (IsLoaded, getIMSI, getPinStateInfo) are made away from it.
    std::function<LMStandardAT*()> card;
    // The home wireless networks (the wireless connection's netList); nullopt when it cannot
    // tell. Runs on a worker thread.
    std::function<std::optional<QStringList>()> wlanList;
    // A new request object answering through `callback`; null when the service is missing.
    std::function<std::unique_ptr<WiFiAccountRequest>(WiFiAccountRequest::Callback)> newWiFiRequest;
    // Blanks the stored WiFi account and saves (the WiFi page's delete).
    std::function<void(const QString& account)> deleteWiFiAccount;
    // The UIM manager's modal PIN dialogs (return when the dialog has ended).
    std::function<void()> verifyPin, enablePinProtect, disablePinProtect, modifyPin, unlockPin;
    // Whether the client starts at login, and the change (LMAutoRunOption by default).
    std::function<bool()> isLoginItem;
    std::function<void(bool)> setLoginItem;
    // Province names and codes.
    std::function<const LMProvinceMgr&()> provinces;
    // One line of the application log (never a secret).
    std::function<void(const QString& line)> log;

    // The client's: the data centre's table and URL table, the device manager's card, the UIM
    // manager, the province table, the log, the WiFi account service (LMWiFiAccountHelper) and
    // its delete; the WLAN list answers nothing until it is bound (bindNetworkServices), which
    // also replaces the WiFi requests and delete when given them.
    static PreferenceServices process();
};

// Request objects over the connection manager's WiFi account service, with `options` (the
// process's data centre, network centre and web interface queue when left empty).
std::function<std::unique_ptr<WiFiAccountRequest>(WiFiAccountRequest::Callback)>
wifiAccountHelperRequests(LMWiFiAccountHelper::Options options = {});

// Binds the process's WLAN list and WiFi request services (the connection manager's), for the
// objects made by PreferenceServices::process() from then on.
void bindNetworkServices(
    std::function<std::optional<QStringList>()> wlanList,
    std::function<std::unique_ptr<WiFiAccountRequest>(WiFiAccountRequest::Callback)> newRequest,
    std::function<void(const QString&)> deleteWiFiAccount);

}  // namespace lumora::prefs
