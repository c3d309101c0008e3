#pragma once
// The UIM manager: guards the use of the data card's UIM card (the PIN check before the card
// is used, the five PIN dialogs), sends the package query, stores and shows the account
// messages from the operator's account-service number, and answers the message manager's
// requests for the messages stored on the card. Notification names: uim/UimNotifications.h.
//
// Threads:
// - autoDetectVerifyState() runs on workers only (the card's open thread inside
//   "PinCheckRequestNotificationName", the dial-up's thread): it reads the card on the calling
//   thread, and its alerts and dialogs run on the main thread through lumora::runOnMainBlocking
//   while the worker waits; worker checks run one at a time, each reading the PIN state afresh.
// - The five PIN entry points, sendAccountInfoMessage() and the card-message requests run on
//   the main thread and never wait for the card there: their card calls run on pool threads
//   (lumora::runAsync) and continue on the main thread while their window (or this manager)
//   lives. The PIN entry points return when their modal session ends; the answers to the
//   card-message requests ("_NM_RETURN_UIM_MESSAGE_", "_NM_DELETE_SUCCESS_",
//   "_NM_DELETE_FAILE_") are posted on the main thread once the card has answered, within the
//   request only when no card call is needed.
// - Account messages arrive on the card's report thread: they are stored and deleted from the
//   card there, the account window is served on the main thread while that thread waits, and
//   the report is posted from the report thread.
// - The card-message cache, the dialogs and the windows are touched on the main thread only;
//   card removals and cache additions reach it through lumora::runOnMain.
//
// Notifications go through the default centre.
//
// Fields are the latest dialog of each kind (null once it is gone); the account window is made
// once and kept. Every window is deleted by the manager: at quit for the process's manager, at
// destruction for another (on the main thread, while the QApplication exists).
#include <QPointer>
#include <QStringList>
#include <QVariantMap>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "include/LMStandardAT.h"
#include "platform/foundation/NotificationCenter.h"

class LMMessageDataMgr;
class QObject;
class DlgPinBase;
class DlgPinVerify;
class DlgEnablePinProtect;
class DlgDisablePinProtect;
class DlgPinModify;
class DlgUnlockPinWithPuk;
class DlgAccountInfoMessage;
class DlgUimAccountAlert;

class LMUimMgr {
  public:
    struct Options {
        // The data-card object; null before the first card. Default: the device manager's.
        std::function<LMStandardAT*()> card;
        // The message stores' entry point; null when there is none. Default: the singleton.
        std::function<LMMessageDataMgr*()> messages;
    };

    // The process's UIM manager, made on first use (on the main thread, at the client's
    // launch, before a card can arrive) and kept until the process ends; its windows are
    // deleted at quit (lumora::ui::onQuit).
    static LMUimMgr& defaultUimMgr();

    explicit LMUimMgr(Options options);
    // Stops observing; deletes the windows. Main thread.
    ~LMUimMgr();
    LMUimMgr(const LMUimMgr&) = delete;
    LMUimMgr& operator=(const LMUimMgr&) = delete;

    // The key list that "_NM_RETURN_UIM_MESSAGE_" carries as its object (by address).
    static const QStringList& uimMessageKeys();

    // Each runs a new dialog of its kind modally and returns 1 after a success, else 0. A
    // dialog that ends because the PIN is locked is followed by the PUK dialog before the
    // entry point returns. Main thread.
    qint64 verifyPinCode();
    qint64 enablePinProtect();
    qint64 disablePinProtect();
    qint64 modifyPinCode();
    qint64 unlockPinCode();

    // The PIN check: reads the state and, by it, shows the "no device" alert (1), runs the
    // verification (3 with the PIN still to enter) or the PUK dialog (4), or the "locked for
    // good" alert (5 and above, negative). Reads the state again after a dialog. Returns 2 when
    // the card is usable, else the state. Workers only: it waits for the card and the user.
    int autoDetectVerifyState();

    // Observers (public for tests; the manager subscribes them itself).
    void pinReqeuestNotification(const lumora::Notification& n);
    void releaseMessageSet(const lumora::Notification& n);
    void getAccountInfoMessage(const lumora::Notification& n);
    void popMessageNotification(const lumora::Notification& n);
    void getUimMessage(const lumora::Notification& n);
    void deleteUimMessage(const lumora::Notification& n);

    // Closes a shown PIN dialog, ending its session with 0. Main thread.
    void forceCloseWindow(DlgPinBase* dialog);

    // The package query: its window runs modally when a card is loaded, else the alert
    // "请插入上网卡。". Main thread.
    void sendAccountInfoMessage();

    // Main thread.
    DlgPinVerify* pinVerifyController() const;
    DlgEnablePinProtect* enablePinProtectController() const;
    DlgDisablePinProtect* disablePinProtectController() const;
    DlgPinModify* pinModifyController() const;
    DlgUnlockPinWithPuk* unlockPinController() const;
    DlgAccountInfoMessage* accountInfoMessageController() const;
    DlgUimAccountAlert* uimAccountAlertController() const;
    // The card-message cache; nullopt while there is none.
    std::optional<QVariantMap> messageSet() const;
    // Deletes every window of the manager (quit).
    void closeWindows();

  private:
    // `known`: a PIN state the caller has just read, shown at once instead of read again.
    template <class Dialog>
    qint64 runPinDialog(QPointer<Dialog>& field, const _PIN_INFO* known = nullptr);
    LMStandardAT* card() const;
    LMMessageDataMgr* messages() const;
    // Posts "_NM_RETURN_UIM_MESSAGE_" with the cache. Main thread.
    void answerUimMessages();
    // Main thread: the account window, made when there is none.
    DlgAccountInfoMessage& accountWindow();
    void post(const char* name, const lumora::NotificationObject& object = {},
              const QVariantMap& userInfo = {});

    Options options_;
    // Main-thread work handed over by other threads, and what follows a card call, is bound to
    // it: dropped once the manager is gone.
    std::unique_ptr<QObject> context_;
    std::mutex workerChecks_;  // PIN checks, one at a time

    // Main thread.
    QPointer<DlgPinVerify> pinVerifyController_;
    QPointer<DlgEnablePinProtect> enablePinProtectController_;
    QPointer<DlgDisablePinProtect> disablePinProtectController_;
    QPointer<DlgPinModify> pinModifyController_;
    QPointer<DlgUnlockPinWithPuk> unlockPinController_;
    QPointer<DlgAccountInfoMessage> accountInfoMessageController_;
    QPointer<DlgUimAccountAlert> uimAccountAlertController_;
    std::optional<QVariantMap> messageSet_;
    // Bumped whenever the cache is dropped: a list or deletion whose card call was under way
    // meanwhile answers for a card that is gone.
    quint64 cardGeneration_ = 0;
};
