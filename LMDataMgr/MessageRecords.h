#pragma once
// The records of the SMS store ("sms", schema "LMSmsComDataModel": LMSms, LMRecentContact)
// and of the pushed-message store ("Messages", schema "LMMessageComDataModel":
// LMSystemMessage, LMPakageMessage). Callers tell kinds apart by class
// (std::dynamic_pointer_cast) or by entity().name.
//
// Number attributes read as 0 when missing; value(Attr::x) gives an invalid QVariant for a
// missing value and setValue(Attr::x, QVariant()) stores one. Dates are QDateTime (stored as
// milliseconds since 1970 UTC).
#include <QDateTime>
#include <QString>

#include "LMDataMgr/store/Entity.h"
#include "LMDataMgr/store/Record.h"

class LMSms : public lumora::store::Record {
  public:
    struct Attr {
        enum : int {
            readStatus,  // 0 unread, 1 read
            smsGUID,     // the record's identifier, a UUID text
            smsContent,  //
            senderPhoneNumber,
            recieverPhoneNumber,
            sendTime,  // the sort key of every SMS list
            smsType,   // set by the writer; 0 is left out of the per-number lists
            smsId,     // the writer's identifier
            recieverName,
            senderName,
            Count
        };
    };
    static const lumora::store::Entity& entity();
    LMSms();

    qint64 readStatus() const { return integer(Attr::readStatus); }
    void setReadStatus(qint64 v) { setValue(Attr::readStatus, v); }
    QString smsGUID() const { return text(Attr::smsGUID); }
    void setSmsGUID(const QString& v) { setValue(Attr::smsGUID, v); }
    QString smsContent() const { return text(Attr::smsContent); }
    void setSmsContent(const QString& v) { setValue(Attr::smsContent, v); }
    QString senderPhoneNumber() const { return text(Attr::senderPhoneNumber); }
    void setSenderPhoneNumber(const QString& v) { setValue(Attr::senderPhoneNumber, v); }
    QString recieverPhoneNumber() const { return text(Attr::recieverPhoneNumber); }
    void setRecieverPhoneNumber(const QString& v) { setValue(Attr::recieverPhoneNumber, v); }
    QDateTime sendTime() const { return date(Attr::sendTime); }
    void setSendTime(const QDateTime& v) { setValue(Attr::sendTime, v); }
    qint64 smsType() const { return integer(Attr::smsType); }
    void setSmsType(qint64 v) { setValue(Attr::smsType, v); }
    QString smsId() const { return text(Attr::smsId); }
    void setSmsId(const QString& v) { setValue(Attr::smsId, v); }
    QString recieverName() const { return text(Attr::recieverName); }
    void setRecieverName(const QString& v) { setValue(Attr::recieverName, v); }
    QString senderName() const { return text(Attr::senderName); }
    void setSenderName(const QString& v) { setValue(Attr::senderName, v); }
};

class LMRecentContact : public lumora::store::Record {
  public:
    struct Attr {
        enum : int { lastSessionTime, contactName, contactPhoneNumber, logId, Count };
    };
    static const lumora::store::Entity& entity();
    LMRecentContact();

    QDateTime lastSessionTime() const { return date(Attr::lastSessionTime); }
    void setLastSessionTime(const QDateTime& v) { setValue(Attr::lastSessionTime, v); }
    QString contactName() const { return text(Attr::contactName); }
    void setContactName(const QString& v) { setValue(Attr::contactName, v); }
    QString contactPhoneNumber() const { return text(Attr::contactPhoneNumber); }
    void setContactPhoneNumber(const QString& v) { setValue(Attr::contactPhoneNumber, v); }
    QString logId() const { return text(Attr::logId); }
    void setLogId(const QString& v) { setValue(Attr::logId, v); }
};

class LMSystemMessage : public lumora::store::Record {
  public:
    struct Attr {
        enum : int {
            msgType,
            recieveTime,  // sort and date-range key
            textLink,
            picLink,
            msgTitle,  // searched
            isPic,
            msgId,
            msgContent,  // searched
            showType,
            Count
        };
    };
    static const lumora::store::Entity& entity();
    LMSystemMessage();

    // For console lines: "msgId = <id>,msgContent = <n characters>" (the text itself is not
    // written to the console).
    QString description() const;

    qint64 msgType() const { return integer(Attr::msgType); }
    void setMsgType(qint64 v) { setValue(Attr::msgType, v); }
    QDateTime recieveTime() const { return date(Attr::recieveTime); }
    void setRecieveTime(const QDateTime& v) { setValue(Attr::recieveTime, v); }
    QString textLink() const { return text(Attr::textLink); }
    void setTextLink(const QString& v) { setValue(Attr::textLink, v); }
    QString picLink() const { return text(Attr::picLink); }
    void setPicLink(const QString& v) { setValue(Attr::picLink, v); }
    QString msgTitle() const { return text(Attr::msgTitle); }
    void setMsgTitle(const QString& v) { setValue(Attr::msgTitle, v); }
    qint64 isPic() const { return integer(Attr::isPic); }
    void setIsPic(qint64 v) { setValue(Attr::isPic, v); }
    qint64 msgId() const { return integer(Attr::msgId); }
    void setMsgId(qint64 v) { setValue(Attr::msgId, v); }
    QString msgContent() const { return text(Attr::msgContent); }
    void setMsgContent(const QString& v) { setValue(Attr::msgContent, v); }
    qint64 showType() const { return integer(Attr::showType); }
    void setShowType(qint64 v) { setValue(Attr::showType, v); }
};

class LMPakageMessage : public lumora::store::Record {
  public:
    struct Attr {
        enum : int {
            msgId,
            msgTitle,  // searched
            senderNumber,
            recieveTime,  // sort and date-range key
            msgContent,   // searched
            Count
        };
    };
    static const lumora::store::Entity& entity();
    LMPakageMessage();

    // For console lines: "{msgId = <id>,msgTitle = <title>,msgContent = <n characters>" (the
    // text of the SMS is not written to the console).
    QString description() const;

    qint64 msgId() const { return integer(Attr::msgId); }
    void setMsgId(qint64 v) { setValue(Attr::msgId, v); }
    QString msgTitle() const { return text(Attr::msgTitle); }
    void setMsgTitle(const QString& v) { setValue(Attr::msgTitle, v); }
    QString senderNumber() const { return text(Attr::senderNumber); }
    void setSenderNumber(const QString& v) { setValue(Attr::senderNumber, v); }
    QDateTime recieveTime() const { return date(Attr::recieveTime); }
    void setRecieveTime(const QDateTime& v) { setValue(Attr::recieveTime, v); }
    QString msgContent() const { return text(Attr::msgContent); }
    void setMsgContent(const QString& v) { setValue(Attr::msgContent, v); }
};

// The schemas of the files "sms" and "Messages", with indexes for the time-ordered pages
// (time, then record id), the per-number lists and the lookups by identifier.
const lumora::store::Schema& smsSchema();
const lumora::store::Schema& messagesSchema();
