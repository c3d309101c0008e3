#pragma once
// Names of the notifications the message manager posts and observes. All of them travel on the
// plug-in's notification centre (LMMMContext) and are posted and delivered on the main thread,
// never queued, except "DeviceRecvMsgNotificationName", which the device manager posts on the
// card's report thread.
//
// Objects:
// - "_NM_CLOSE_MAIN_VIEW_": the closing LMMMWindowController.
// - "_NM_SHOW_ALERT_": a pointer to a lumora::ui::Alert, valid during the post.
// - "_NM_SHOW_MESSAGE_READER_": a pointer to an LMMMMessageModel, valid during the post.
// - "_NM_REFRESH_TABLE_VIEW_": none, or the window controller that switched to view 10000.
// - "_NM_CURRENT_MESSAGE_": a pointer to the listed records
//   (std::vector<std::shared_ptr<lumora::store::Record>>), valid during the post.
// - "_NM_RETURN_UIM_MESSAGE_" (from the UIM manager, the answer to "_NM_GET_UIM_MESSAGE_",
//   inside its post or later on the main thread): a pointer to the key list (a QStringList),
//   user info message id text -> SMS dictionary; both missing without a card.
// - "_NM_DELETE_UIM_MESSAGE_": the message id as text; answered (inside the post or later) by
//   "_NM_DELETE_SUCCESS_" or "_NM_DELETE_FAILE_" (no object).
// - the others: none.

namespace lmmm {

inline constexpr const char* kCloseMainView = "_NM_CLOSE_MAIN_VIEW_";
inline constexpr const char* kCloseMessageBoard = "_NM_CLOSE_MESSAGE_BOARD_";
inline constexpr const char* kShowAlert = "_NM_SHOW_ALERT_";
inline constexpr const char* kShowMessageReader = "_NM_SHOW_MESSAGE_READER_";
inline constexpr const char* kCloseMessageReader = "_NM_CLOSE_MESSAGE_READER_";
inline constexpr const char* kShowSearchView = "_NM_SHOW_SEARCH_VIEW_";
inline constexpr const char* kShowSearchResult = "_NM_SHOW_SEARCH_RESULT_";
inline constexpr const char* kRefreshTableView = "_NM_REFRESH_TABLE_VIEW_";
inline constexpr const char* kDeleteMessage = "_NM_DELETE_MESSAGE_";
inline constexpr const char* kCurrentMessage = "_NM_CURRENT_MESSAGE_";
inline constexpr const char* kRefreshMessageBoard = "_NM_REFRESH_MESSAGE_BOARD_";

// The exchange with the UIM manager.
inline constexpr const char* kGetUimMessage = "_NM_GET_UIM_MESSAGE_";
inline constexpr const char* kReturnUimMessage = "_NM_RETURN_UIM_MESSAGE_";
inline constexpr const char* kDeleteUimMessage = "_NM_DELETE_UIM_MESSAGE_";
inline constexpr const char* kDeleteSuccess = "_NM_DELETE_SUCCESS_";
inline constexpr const char* kDeleteFailed = "_NM_DELETE_FAILE_";

// The device manager's new-SMS report (on the card's report thread).
inline constexpr const char* kDeviceRecvMsg = "DeviceRecvMsgNotificationName";

}  // namespace lmmm
