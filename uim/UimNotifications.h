#pragma once
// Names and keys of the notifications the UIM manager observes and posts
// (lumora::NotificationCenter::defaultCenter()).
//
// Posted by the UIM manager:
// - "MessageReportNotificationName": object the UIM manager; user info "MsgID"
//   (kAccountMessageId), "MsgName" ("PopDataMessageNotificationName") and "UserInfo" (the SMS
//   dictionary of an account message, without "Content" when the open account window already
//   shows it); on the card's report thread.
// - "RemoveMessageReportNotificationName": object the account window; user info "MsgID"
//   (kAccountMessageId); queued on the main thread, posted when it is idle.
// - "GetAccountHistoryRecordNotificationName": no object, no user info; main thread.
// - "_NM_RETURN_UIM_MESSAGE_": the answer to "_NM_GET_UIM_MESSAGE_", on the main thread: inside
//   the request when the cache answers it (or there is no card), else once the card has been
//   read. With a card: object a pointer to the key list (LMUimMgr::uimMessageKeys(): "MsgID",
//   "PhoneNum", "Content", "RecvTime"), user info the card-message cache (message id text ->
//   SMS dictionary). Without a card: no object and no user info.
// - "_NM_DELETE_SUCCESS_" / "_NM_DELETE_FAILE_": the answer to "_NM_DELETE_UIM_MESSAGE_", on the
//   main thread: a refusal inside the request, the card's answer once it has come.
//
// Observed: "DeviceRecvMsgNotificationName", "DeviceNotificationName",
// "PinCheckRequestNotificationName" (LMCdmaMgr/LMCdmaNotifications.h),
// "PopDataMessageNotificationName" (user info: a report's "UserInfo"),
// "_NM_GET_UIM_MESSAGE_" (no object) and "_NM_DELETE_UIM_MESSAGE_" (object: the message id as
// text).

namespace uim {

inline constexpr const char* kMessageReportNotificationName = "MessageReportNotificationName";
inline constexpr const char* kRemoveMessageReportNotificationName =
    "RemoveMessageReportNotificationName";
inline constexpr const char* kPopDataMessageNotificationName = "PopDataMessageNotificationName";
inline constexpr const char* kGetAccountHistoryRecordNotificationName =
    "GetAccountHistoryRecordNotificationName";
inline constexpr const char* kGetUimMessage = "_NM_GET_UIM_MESSAGE_";
inline constexpr const char* kReturnUimMessage = "_NM_RETURN_UIM_MESSAGE_";
inline constexpr const char* kDeleteUimMessage = "_NM_DELETE_UIM_MESSAGE_";
inline constexpr const char* kDeleteSuccess = "_NM_DELETE_SUCCESS_";
inline constexpr const char* kDeleteFailed = "_NM_DELETE_FAILE_";

// The identifier of account-message reports.
inline constexpr const char* kAccountMessageId = "{8670611E-77BD-48D7-A597-5E20AB3A0786}";
// The operator's account-service number and the package query sent to it.
inline constexpr const char* kAccountServiceNumber = "36963";
inline constexpr const char* kPackageQueryText = "108";

}  // namespace uim
