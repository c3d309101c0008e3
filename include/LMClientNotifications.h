#pragma once
// The client's own notifications and the names of its commands, shared by the client, its
// plug-ins and anything that starts a command (lumora::NotificationCenter::defaultCenter()).
//
// - "OperationNotificationName": object the operation's name (a text), user info an optional
//   argument dictionary. The command bus runs the operation registered under the name; other
//   objects and unknown names are ignored.
// - "SwitchViewNotificationName": object the poster, user info "ViewIndex" (0 connecting view,
//   1 connect view, 2 application view).
// - "PreConnectNotificationName": object the operation about to connect or disconnect.
// - "ClearStateTextName": no object; a connect or disconnect run starts.

namespace lmclient {

inline constexpr const char* kOperationNotificationName = "OperationNotificationName";
inline constexpr const char* kSwitchViewNotificationName = "SwitchViewNotificationName";
inline constexpr const char* kPreConnectNotificationName = "PreConnectNotificationName";
inline constexpr const char* kClearStateTextName = "ClearStateTextName";
inline constexpr const char* kViewIndexKey = "ViewIndex";

// Observed by the client, posted by the network manager and the account login.
inline constexpr const char* kNetEventNotificationName = "NetEventNotifycationName";
inline constexpr const char* kSwitchNetworkNotificationName = "SwitchNetworkNotificationName";
inline constexpr const char* kPassportLogin = "PassportLogin";
inline constexpr const char* kPassportLogout = "PassportLogout";

// View indexes.
inline constexpr int kConnectingView = 0;
inline constexpr int kConnectView = 1;
inline constexpr int kApplicationView = 2;

// Operation names.
inline constexpr const char* kQueryOperationName = "QueryOperationName";
inline constexpr const char* kPreferencesOperationName = "PreferencesOperationName";
inline constexpr const char* kAboutOperationName = "AboutOperationName";
inline constexpr const char* kMessageMgrOperationName = "MessageMgrOperationName";
inline constexpr const char* kHelpOperationName = "HelpOperationName";
inline constexpr const char* kUpdateOperationName = "UpdateOperationName";
inline constexpr const char* kViewDataCardInfoOperationName = "ViewDataCardInfoOperationName";

inline constexpr const char* kUrlLinkLumoraMapName = "UrlLinkLumoraMapName";
inline constexpr const char* kUrlLink742MailName = "UrlLink742MailName";
inline constexpr const char* kUrlLinkWeatherName = "UrlLinkWeatherName";
inline constexpr const char* kUrlLink502502Name = "UrlLink502502Name";
inline constexpr const char* kUrlLinkSonvaleName = "UrlLinkSonvaleName";
inline constexpr const char* kUrlLinkLumoraClubName = "UrlLinkLumoraClubName";
inline constexpr const char* kUrlLinkPhotavoName = "UrlLinkPhotavoName";
inline constexpr const char* kUrlLinkKestraName = "UrlLinkKestraName";
inline constexpr const char* kUrlLinkQuilletName = "UrlLinkQuilletName";
inline constexpr const char* kUrlLinkZentaviname = "UrlLinkZentaviname";
inline constexpr const char* kUrlLinkOxlinkName = "UrlLinkOxlinkName";
inline constexpr const char* kUrlLinkDVHotlineName = "UrlLinkDVHotlineName";

inline constexpr const char* kConnectCdma1XName = "CConnectCdma1XName";
inline constexpr const char* kConnectCdma3GName = "CConnectCdma3GName";
inline constexpr const char* kConnectPPPoEName = "CConnectPPPoEName";
inline constexpr const char* kConnectWirelessName = "CConnectWirelessName";
inline constexpr const char* kConnectWiFiName = "CConnectWiFiName";
inline constexpr const char* kConnectAutoOperationName = "ConnectAutoOperationName";

inline constexpr const char* kSmsOperationName = "SmsOperationName";
inline constexpr const char* kContactsOperationName = "ContactsOperationName";
inline constexpr const char* kBuyWiFiOperationName = "BuyWiFiOperationName";
// Handled by the bus itself, never registered.
inline constexpr const char* kPassportOperationName = "PassportOperationName";

}  // namespace lmclient
