/*
 * Turns a card message, a map of named fields, into a record of the SMS store or the package
 * store. Both savers take their time from timeOrNow(), so an unreadable one never leaves a record
 * without a valid time. storageOf() and indexOf() say where the card's own copy sits, and the
 * savers' results tell a caller whether that copy may be deleted.
 */
#include "uim/CardMessages.h"

#include <QTimeZone>

#include "LMDataMgr/LMMessageDataMgr.h"
#include "platform/core/Clock.h"

namespace uim {

namespace {

QDateTime timeOrNow(const QVariantMap& sms) {
    const QDateTime t = receiveTime(sms.value(QStringLiteral("RecvTime")).toString());
    if (t.isValid())
        return t;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
        lumora::Clock::current().wallNow().time_since_epoch());
    return QDateTime::fromMSecsSinceEpoch(ms.count(), QTimeZone::utc());
}

}  // namespace

QDateTime receiveTime(const QString& text) {
    QDateTime t = QDateTime::fromString(text, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    if (!t.isValid())
        return {};
    // The parsed text carries no zone. Setting one keeps the digits and changes the moment they
    // mean: 09:00:00 becomes 01:00:00 UTC.
    t.setTimeZone(QTimeZone(8 * 3600));
    return t;
}

int storageOf(const QVariantMap& sms) {
    const int s = sms.value(QStringLiteral("Storage"), 1).toInt();
    // Anything but 2, even text that is no number, counts as device memory.
    return s == 2 ? 2 : 1;
}

int indexOf(const QVariantMap& sms) {
    bool ok = false;
    // toInt() gives 0 for missing or unreadable text too; ok tells that from a real index 0.
    const int i = sms.value(QStringLiteral("MsgID")).toInt(&ok);
    return ok && i >= 0 ? i : -1;
}

bool keepAsSms(LMMessageDataMgr& store, const QVariantMap& sms) {
    LMSmsDataMgr& smsStore = store.smsDataMgr();
    auto ctx = smsStore.managedObjectContext();  // new, fill and save as one step
    if (!ctx)
        return false;
    auto record = LMSmsDataMgr::newSms(smsStore);
    if (!record)
        return false;
    record->setReadStatus(0);
    record->setSmsType(kCardSmsType);
    record->setSmsId(record->smsGUID());
    record->setSenderPhoneNumber(sms.value(QStringLiteral("PhoneNum")).toString());
    record->setSmsContent(sms.value(QStringLiteral("Content")).toString());
    record->setSendTime(timeOrNow(sms));
    if (smsStore.saveMsg(record))
        return true;
    ctx->deleteObject(record);  // a failed save leaves nothing behind for a later one
    return false;
}

bool savePackageMessage(LMMessageDataMgr& store, const QVariantMap& sms) {
    const QDateTime when = timeOrNow(sms);
    return store.addPakageMsg([&](LMPakageMessage& m) {
        m.setMsgId(sms.value(QStringLiteral("MsgID")).toLongLong());
        m.setSenderNumber(sms.value(QStringLiteral("PhoneNum")).toString());
        m.setMsgContent(sms.value(QStringLiteral("Content")).toString());
        m.setRecieveTime(when);
    });
}

}  // namespace uim
