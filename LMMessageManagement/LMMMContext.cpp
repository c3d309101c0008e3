/*
 * Picks the object to work with at each call: a field that is set wins, otherwise the process-wide
 * default is used. Nothing is cached here, so a changed field takes effect on the next call.
 */
#include "LMMessageManagement/LMMMContext.h"

#include <QVariant>

#include "LMDataMgr/LMContactDataMgr.h"
#include "LMDataMgr/LMDataCenter.h"
#include "LMDataMgr/LMMessageDataMgr.h"
#include "LMDataMgr/messagefiles/MessageFileManager.h"
#include "platform/foundation/NotificationCenter.h"

lumora::NotificationCenter& LMMMContext::notificationCenter() const {
    return center ? *center : lumora::NotificationCenter::defaultCenter();
}

LMMessageDataMgr& LMMMContext::messageStore() const {
    return messages ? *messages : LMMessageDataMgr::defaultMessageDataMgr();
}

LMContactDataMgr& LMMMContext::contactStore() const {
    return contacts ? *contacts : LMContactDataMgr::defaultContactDataMgr();
}

QString LMMMContext::user() const {
    // A set callback has the last word: even an empty id from it is returned, without trying the
    // dictionary.
    if (currentUser)
        return currentUser();
    const QVariant id =
        LMDataCenter::defaultCenter().memoryDictionary().value(u"PassportInfo.UserID");
    return id.isValid() ? id.toString() : QString();
}

std::unique_ptr<MessageFileManager> LMMMContext::fileManager() const {
    // Each call without a factory builds a new object, which the caller owns.
    return makeFileManager ? makeFileManager() : std::make_unique<MessageFileManager>();
}

bool LMMMContext::isPresentContact(const QString& number) const {
    if (number.isEmpty())
        return false;
    const auto contact = contactStore().getContactWithPhoneNumber(number);
    // "Deleted" holds "1" for a contact the user removed; anything that reads as 0 is present.
    return contact && contact->Deleted().toInt() == 0;
}
