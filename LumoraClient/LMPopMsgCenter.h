#pragma once
// The pop-up message queue: messages that other components want the user to open later,
// counted on the dock tile's badge and handed back, oldest first, when the user clicks the
// client's tray icon.
//
// Entry points for the client shell:
// - defaultCenter() at start-up (it then observes "MessageReportNotificationName" and
//   "RemoveMessageReportNotificationName" on any thread);
// - setTrayIcon(tray): the icon whose badge shows the count;
// - popMessage() when the tray icon is clicked (the platform's "reopen").
//
// Reports ("MessageReportNotificationName": "MsgID", "MsgName", "UserInfo") join the queued
// message with the same identifier or start a new one. Opening a message posts, for each of its
// reports' "UserInfo" in order, the notification named "MsgName" (object: the message, user
// info: that dictionary) on the main thread.
//
// The badge is the number of reports still queued that carry a "UserInfo" (what a click would
// hand back): "" for none, "1" to "99", "99+" from 100. It changes only together with the
// queue, under the queue's lock; the icon is updated on the main thread.
//
// Thread contract: reports, removals and pushes from any thread; popMessage(),
// popAllMessage() and setTrayIcon() on the main thread.
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/foundation/Notification.h"
#include "platform/ui/TrayIcon.h"

namespace lumora {
class NotificationCenter;
}

class LMPopMessage {
  public:
    // The first report; a null `userInfo` stores nothing.
    LMPopMessage(QString msgID, QString msgName, const QVariant& userInfo);

    // Appends a dictionary; false (nothing added) for a null one.
    bool addMsgUserInfo(const QVariant& userInfo);
    int count() const { return int(arrUserInfo_.size()); }
    // Posts one notification per stored dictionary (main thread).
    void postMessage() const;

    QString msgID() const { return msgID_; }
    QString msgName() const { return msgName_; }
    const std::vector<QVariantMap>& arrUserInfo() const { return arrUserInfo_; }

  private:
    QString msgID_;
    QString msgName_;
    std::vector<QVariantMap> arrUserInfo_;
};

class LMPopMsgCenter {
  public:
    // The process's centre, observing the default notification centre. Create it on the main
    // thread (the client's start-up); it lives until the process ends.
    static LMPopMsgCenter& defaultCenter();

    // A centre observing `center` (tests), created on the main thread.
    explicit LMPopMsgCenter(lumora::NotificationCenter& center);
    ~LMPopMsgCenter();
    LMPopMsgCenter(const LMPopMsgCenter&) = delete;
    LMPopMsgCenter& operator=(const LMPopMsgCenter&) = delete;

    void setTrayIcon(lumora::ui::TrayIcon* tray);

    void recvMessageNotification(const lumora::Notification& n);
    std::shared_ptr<LMPopMessage> FindPopMessageWithMsgID(const QString& msgID) const;
    bool popMessage();
    bool popAllMessage();
    bool pushMessage(std::shared_ptr<LMPopMessage> message);
    bool removeMsgWithMsgID(const QString& msgID);
    // Brings the badge up to date on the main thread (queued when called elsewhere).
    void refreshDock();

    quint64 msgCount() const;
    std::size_t queuedMessages() const;
    static QString badgeText(quint64 count);

  private:
    void applyBadge();

    lumora::NotificationCenter& center_;
    mutable std::mutex lockArr_;
    std::deque<std::shared_ptr<LMPopMessage>> arrPopMsg_;  // under lockArr_, oldest first
    quint64 msgCount_ = 0;                                 // under lockArr_
    std::unique_ptr<QObject> mainContext_;                 // main-thread work dies with the centre
    QPointer<lumora::ui::TrayIcon> tray_;
};
