#pragma once
// Names and keys of the notifications the device manager and the data-card object post
// (lumora::NotificationCenter::defaultCenter()).
//
// - "PinCheckRequestNotificationName": object the device manager, no user info; on the card's
//   open thread once its engine is initialised. Observers run the PIN check before returning.
// - "DeviceNotificationName": object the device manager, user info "DeviceName" (the modem
//   port's name) and "Operation" (1 the card was opened, 0 it was removed); arrival on the open
//   thread, removal on the device monitor thread. A removal always follows its arrival.
// - "DeviceRecvMsgNotificationName": object the data-card object, user info the SMS dictionary
//   ("MsgID", "PhoneNum", "Content", "RecvTime", and "Storage" 1 or 2 when the message is kept
//   in one; "MsgID" -1 for a message delivered in the report, kept nowhere); on an engine
//   report thread.
// - "DeviceModeNotificationName" ("Mode") and "DeviceMediumFullNotificationName" ("MemType"):
//   object the data-card object; on the main thread when it is idle.
// - "DeviceOpenProblemNotificationName": object the device manager, user info "DeviceName",
//   "Reason" ("busy" or "forbidden"), "Error" (the open's errno) and "Description" (what to
//   tell the user, in Chinese); on the card's open thread, once a card's port has stayed busy or
//   forbidden for a while (the thread goes on waiting for it). Not posted again for the same
//   reason while the card stays plugged.

namespace lmcdma {

inline constexpr const char* kPinCheckRequestNotificationName = "PinCheckRequestNotificationName";
inline constexpr const char* kDeviceNotificationName = "DeviceNotificationName";
inline constexpr const char* kDeviceRecvMsgNotificationName = "DeviceRecvMsgNotificationName";
inline constexpr const char* kDeviceModeNotificationName = "DeviceModeNotificationName";
inline constexpr const char* kDeviceMediumFullNotificationName = "DeviceMediumFullNotificationName";
inline constexpr const char* kDeviceOpenProblemNotificationName =
    "DeviceOpenProblemNotificationName";

inline constexpr const char* kDeviceNameKey = "DeviceName";
inline constexpr const char* kOperationKey = "Operation";
inline constexpr const char* kModeKey = "Mode";
inline constexpr const char* kMemTypeKey = "MemType";
inline constexpr const char* kReasonKey = "Reason";
inline constexpr const char* kErrorKey = "Error";
inline constexpr const char* kDescriptionKey = "Description";

}  // namespace lmcdma
