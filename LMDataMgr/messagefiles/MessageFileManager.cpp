/*
 * Moves messages between the stores and files, with the text models as the form in between. Export
 * turns each record into its kind's model and then into a string, gathers the whole file in memory
 * and hands it to one atomic write. Import goes the other way: readBackup() takes the file apart,
 * each piece fills a model, and a model whose identifier is new fills a fresh entity. SMS go
 * through the SMS store and the other two kinds through the message store. One save at the end
 * covers a whole backup, and a failure on the way rolls the context back.
 */
#include "LMDataMgr/messagefiles/MessageFileManager.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include "LMDataMgr/ContactRecords.h"
#include "LMDataMgr/LMContactDataMgr.h"
#include "LMDataMgr/LMDataCenter.h"
#include "LMDataMgr/LMMessageDataMgr.h"
#include "LMDataMgr/LMSmsDataMgr.h"
#include "LMDataMgr/MessageRecords.h"
#include "LMDataMgr/messagefiles/MessageModels.h"
#include "platform/core/AtomicFile.h"

using namespace lumora::messagefiles;
using lumora::store::Record;

namespace {

// A number attribute as decimal text; "" when missing.
QString numberText(const Record& r, int index) {
    // In the file a missing number stays apart from zero: a stored 0 gives "0", no value gives "".
    // After a restore both are 0, since fillEntity() reads an empty text as 0.
    const QVariant v = r.value(index);
    return v.isValid() ? QString::number(v.toLongLong()) : QString();
}

QString text(const Record& r, int index) {
    const QVariant v = r.value(index);
    return v.isValid() ? v.toString() : QString();
}

QString dateText(const Record& r, int index) {
    return messageDateText(r.value(index).toDateTime());
}

// How a text reads as a flag: "Y", "y", "T", "t" or a digit 1-9 after blanks, a sign and
// leading zeros.
bool flagValue(QStringView t) {
    // " -01" loses the blank, the sign and the zero, then meets 1 and is true. "0" and "" run out
    // of characters and are false, and "no" stops at its n and is false.
    qsizetype i = 0;
    while (i < t.size() && t[i].isSpace())
        ++i;
    if (i < t.size() && (t[i] == u'+' || t[i] == u'-'))
        ++i;
    while (i < t.size() && t[i] == u'0')
        ++i;
    if (i >= t.size())
        return false;
    const QChar c = t[i];
    return c == u'Y' || c == u'y' || c == u'T' || c == u't' || (c >= u'1' && c <= u'9');
}

bool fail(QString* error, const QString& why) {
    // The result is false in every case, so a caller sets the reason and returns in one statement.
    if (error)
        *error = why;
    return false;
}

}  // namespace

// ---- models from and to the store's records ----

bool SmsRecordModel::setSmsRecordModelWithSmsModel(const std::shared_ptr<LMSms>& sms) {
    // The export passes a null here when its cast finds a record of another entity; the false
    // makes it skip that record.
    if (!sms)
        return false;
    const LMSms& s = *sms;
    using A = LMSms::Attr;
    // Values are fetched by attribute index, so the order of these lines is free. The order within
    // a backup comes from fields() alone.
    readStatus = numberText(s, A::readStatus);
    smsGUID = text(s, A::smsGUID);
    smsContent = text(s, A::smsContent);
    senderPhoneNumber = text(s, A::senderPhoneNumber);
    recieverPhoneNumber = text(s, A::recieverPhoneNumber);
    sendTime = dateText(s, A::sendTime);
    smsType = numberText(s, A::smsType);
    smsId = text(s, A::smsId);
    recieverName = text(s, A::recieverName);
    senderName = text(s, A::senderName);
    return true;
}

void SmsRecordModel::fillEntity(LMSms& s) const {
    // Number texts need not be clean: "" gives 0 and "3x" gives 3, so a record with an odd number
    // is still restored.
    s.setReadStatus(messageInt32(readStatus));
    s.setSmsGUID(smsGUID);
    s.setSmsContent(smsContent);
    s.setSenderPhoneNumber(senderPhoneNumber);
    s.setRecieverPhoneNumber(recieverPhoneNumber);
    // The text holds whole seconds, so the milliseconds of an exported time do not come back.
    s.setSendTime(messageDateFromText(sendTime));
    s.setSmsType(messageInt32(smsType));
    s.setSmsId(smsId);
    s.setRecieverName(recieverName);
    s.setSenderName(senderName);
}

bool SystemMessageModel::setSystemMessageModelWithSystemMessage(
    const std::shared_ptr<LMSystemMessage>& msg) {
    // Null means a record of another entity, as for the SMS model.
    if (!msg)
        return false;
    const LMSystemMessage& m = *msg;
    using A = LMSystemMessage::Attr;
    msgType = numberText(m, A::msgType);
    recieveTime = dateText(m, A::recieveTime);
    textLink = text(m, A::textLink);
    picLink = text(m, A::picLink);
    msgTitle = text(m, A::msgTitle);
    isPic = numberText(m, A::isPic);
    msgId = numberText(m, A::msgId);
    msgContent = text(m, A::msgContent);
    showType = numberText(m, A::showType);
    return true;
}

void SystemMessageModel::fillEntity(LMSystemMessage& m) const {
    // The numbers of this entity are read as 64-bit: a msgId of 3000000000 comes back whole, where
    // messageInt32() would cut it to 2147483647.
    m.setMsgType(messageInt64(msgType));
    m.setRecieveTime(messageDateFromText(recieveTime));
    m.setTextLink(textLink);
    m.setPicLink(picLink);
    m.setMsgTitle(msgTitle);
    m.setIsPic(messageInt64(isPic));
    m.setMsgId(messageInt64(msgId));
    m.setMsgContent(msgContent);
    m.setShowType(messageInt64(showType));
}

bool PakageMessageModel::setPakageMessageModelWithPakageMessage(
    const std::shared_ptr<LMPakageMessage>& msg) {
    if (!msg)
        return false;
    const LMPakageMessage& m = *msg;
    using A = LMPakageMessage::Attr;
    // Kept as decimal text because the import compares identifiers as text before it makes an
    // entity.
    msgId = numberText(m, A::msgId);
    msgTitle = text(m, A::msgTitle);
    senderNumber = text(m, A::senderNumber);
    recieveTime = dateText(m, A::recieveTime);
    msgContent = text(m, A::msgContent);
    return true;
}

void PakageMessageModel::fillEntity(LMPakageMessage& m) const {
    m.setMsgId(messageInt64(msgId));
    m.setMsgTitle(msgTitle);
    m.setSenderNumber(senderNumber);
    // A text that does not fit the date pattern reaches the setter as an invalid QDateTime; the
    // rest of the record is restored all the same.
    m.setRecieveTime(messageDateFromText(recieveTime));
    m.setMsgContent(msgContent);
}

// ---- the manager ----

MessageFileManager::MessageFileManager()
    : MessageFileManager(LMMessageDataMgr::defaultMessageDataMgr(),
                         LMContactDataMgr::defaultContactDataMgr(), [] {
                             // Looked up at each call, not at construction, so a login or a change
                             // of account in between counts for the next export or import.
                             return LMDataCenter::defaultCenter()
                                 .memoryDictionary()
                                 .value(u"PassportInfo.UserName")
                                 .toString();
                         }) {}

// Both managers are held by reference and must outlive this object.
MessageFileManager::MessageFileManager(LMMessageDataMgr& messages, LMContactDataMgr& contacts,
                                       std::function<QString()> currentUser)
    : messages_(messages), contacts_(contacts), currentUser_(std::move(currentUser)) {}

QString MessageFileManager::shownName(const QString& number, const QString& storedName) {
    // Without a number there is no contact to look up: the stored name is shown, or "我" ("me")
    // when that is empty too.
    if (number.isEmpty())
        return storedName.isEmpty() ? QStringLiteral("我") : storedName;
    const auto contact = contacts_.getContactWithPhoneNumber(number);
    // A contact flagged as deleted or without a name does not count, and the number is shown
    // instead. The stored name is not used on this path.
    if (contact && !flagValue(contact->Deleted()) && !contact->ContactName().isEmpty())
        return contact->ContactName();
    return number;
}

bool MessageFileManager::exportMessages(const std::vector<std::shared_ptr<Record>>& list,
                                        qint64 ofMessageType, const QString& toFile,
                                        bool asTextType, QString* error) {
    const auto kind = messageKindFromNumber(ofMessageType);
    if (list.empty())
        return fail(error, QStringLiteral("no messages to export"));
    if (!kind)
        return fail(error, QStringLiteral("unknown message kind %1").arg(ofMessageType));
    // A bare "sms.txt" has no slash and is refused; "/sms.txt" has its slash at 0 and passes.
    const qsizetype slash = toFile.lastIndexOf(u'/');
    if (toFile.isEmpty() || slash < 0)
        return fail(error, QStringLiteral("the file has no folder"));
    // Asked once, so the check below and the payload use the same account. Text exports and the
    // backups of the other two kinds work without one.
    const QString account = currentUser_();
    if (!asTextType && *kind == MessageKind::Sms && account.isEmpty())
        return fail(error, QStringLiteral("no account logged in"));

    QString out;
    QStringList records;
    if (asTextType)
        out = textHeader(*kind);
    // Inside the switch, continue goes on to the next record while break only leaves the switch.
    // When no record fits the kind, the file is still written, with just its opening part.
    for (const auto& record : list) {
        switch (*kind) {
            case MessageKind::Sms: {
                SmsRecordModel m;
                if (!m.setSmsRecordModelWithSmsModel(std::dynamic_pointer_cast<LMSms>(record)))
                    continue;
                // Contact names are looked up for the text form only. The backup keeps the stored
                // numbers and names, so a restore does not depend on the contacts at the time of
                // the export.
                if (asTextType)
                    out +=
                        m.convertToStringForText(shownName(m.senderPhoneNumber, m.senderName),
                                                 shownName(m.recieverPhoneNumber, m.recieverName));
                else
                    records << m.convertToStringForDBFile();
                break;
            }
            case MessageKind::System: {
                SystemMessageModel m;
                if (!m.setSystemMessageModelWithSystemMessage(
                        std::dynamic_pointer_cast<LMSystemMessage>(record)))
                    continue;
                if (asTextType)
                    out += m.convertToStringForText();
                else
                    records << m.convertToStringForDBFile();
                break;
            }
            case MessageKind::Pakage: {
                PakageMessageModel m;
                if (!m.setPakageMessageModelWithPakageMessage(
                        std::dynamic_pointer_cast<LMPakageMessage>(record)))
                    continue;
                if (asTextType)
                    out += m.convertToStringForText();
                else
                    records << m.convertToStringForDBFile();
                break;
            }
        }
    }
    // The content is complete before the folder or the file is touched.
    const QByteArray bytes =
        asTextType ? out.toUtf8() : encodeBackup(backupPayload(*kind, account, records));

    // For "/sms.txt" left(0) would be empty, so the root is named outright; "/a/b/sms.txt" gives
    // "/a/b".
    const QString folder = slash == 0 ? QStringLiteral("/") : toFile.left(slash);
    if (!QDir().mkpath(folder))
        return fail(error, QStringLiteral("cannot create the folder"));
    // encodeName() turns the path into the file system's own encoding, which the platform function
    // takes as plain bytes.
    const auto written =
        lumora::writeFileAtomically(QFile::encodeName(toFile).toStdString(),
                                    std::string_view(bytes.constData(), std::size_t(bytes.size())));
    if (!written)
        return fail(error, QString::fromStdString(written.message));
    return true;
}

bool MessageFileManager::importMessagesFromFile(const QString& path, const QString&,
                                                QString* error) {
    // isFile() also refuses a folder that has the given path.
    if (path.isEmpty() || !QFileInfo(path).isFile())
        return fail(error, QStringLiteral("no file"));
    std::string bytes;
    if (!lumora::readWholeFile(QFile::encodeName(path).toStdString(), bytes) || bytes.empty())
        return fail(error, QStringLiteral("the file cannot be read or is empty"));
    QString why;
    // The form of the file is checked here, before a store is opened, and `why` carries the
    // reader's reason on to the caller.
    const auto backup = readBackup(QByteArrayView(bytes.data(), qsizetype(bytes.size())), &why);
    if (!backup)
        return fail(error, why);

    switch (backup->kind) {
        case MessageKind::Sms: {
            // The empty test comes first because a backup with an empty account would otherwise
            // match a session in which nobody is logged in.
            const QString account = currentUser_();
            if (account.isEmpty() || backup->account != account)
                return fail(error, QStringLiteral("the backup belongs to another account"));
            LMSmsDataMgr& sms = messages_.smsDataMgr();
            auto ctx = sms.managedObjectContext();
            if (!ctx)
                return fail(error, QStringLiteral("the SMS store cannot open"));
            // Identifiers are gathered once, so each record of the backup costs a set lookup and
            // not a query.
            QSet<QString> known;
            if (const auto all =
                    sms.getSmsRecordsByMobile(QString(), 0, LMSmsDataMgr::kAnyReadState, true))
                for (const auto& s : *all)
                    known.insert(s->smsGUID());
            bool added = false;
            for (const QString& r : backup->records) {
                SmsRecordModel m;
                // A record with too few fields is skipped and does not fail the restore. The empty
                // piece behind the last terminator ends here too.
                if (!m.setSmsRecordModelWithString(r) || known.contains(m.smsGUID))
                    continue;
                const auto s = LMSmsDataMgr::newSms(sms);
                if (!s) {
                    // Entities made for earlier records are still unsaved at this point, as the
                    // only save comes after the loop.
                    ctx->rollback();
                    return fail(error, QStringLiteral("the SMS store cannot open"));
                }
                m.fillEntity(*s);
                added = true;
            }
            // With nothing added there is nothing to save, and the restore still counts as done.
            if (added && !sms.saveChanges()) {
                ctx->rollback();
                return fail(error, QStringLiteral("the SMS store cannot save"));
            }
            return true;
        }
        case MessageKind::System:
        case MessageKind::Pakage: {
            // The two kinds share one store and the same steps, and differ only in the query, the
            // model and the entity.
            const bool system = backup->kind == MessageKind::System;
            auto ctx = messages_.managedObjectContext();
            if (!ctx)
                return fail(error, QStringLiteral("the message store cannot open"));
            // QString::number() gives the same form as numberText(), 42 as "42" on both sides, so
            // the texts can be compared directly.
            QSet<QString> known;
            if (system) {
                if (const auto all = messages_.getSystemMsgListAscendByDate(true))
                    for (const auto& m : *all)
                        known.insert(QString::number(m->msgId()));
            } else if (const auto all = messages_.getPakageMsgListAscendByDate(true)) {
                for (const auto& m : *all)
                    known.insert(QString::number(m->msgId()));
            }
            bool added = false;
            for (const QString& r : backup->records) {
                if (system) {
                    SystemMessageModel m;
                    if (!m.setSystemMessageModelWithString(r) || known.contains(m.msgId))
                        continue;
                    const auto msg = LMMessageDataMgr::newSystemMsg(messages_);
                    if (!msg) {
                        // As for SMS, a failure midway gives up the whole backup, not just this
                        // record.
                        ctx->rollback();
                        return fail(error, QStringLiteral("the message store cannot open"));
                    }
                    m.fillEntity(*msg);
                } else {
                    PakageMessageModel m;
                    if (!m.setPakageMessageModelWithString(r) || known.contains(m.msgId))
                        continue;
                    const auto msg = LMMessageDataMgr::newPakageMsg(messages_);
                    if (!msg) {
                        ctx->rollback();
                        return fail(error, QStringLiteral("the message store cannot open"));
                    }
                    m.fillEntity(*msg);
                }
                added = true;
            }
            // One save stands for all records of the backup.
            if (added && !messages_.saveChanges()) {
                ctx->rollback();
                return fail(error, QStringLiteral("the message store cannot save"));
            }
            return true;
        }
    }
    // Reached only by a kind outside the three cases, which readBackup() does not produce.
    return fail(error, QStringLiteral("unknown backup"));
}
