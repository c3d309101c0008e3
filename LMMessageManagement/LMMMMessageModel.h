#pragma once
// One row of the message tables: texts only. A row made from a card message is filled key by
// key through setPropertyForName.
#include <QString>
#include <QVariant>

class LMMMMessageModel {
  public:
    QString messageId;
    QString messageDate;
    QString messageSender;
    QString messageReciever;
    QString messageTitle;
    QString messageContent;
    QString senderIconFilePath;  // never set

    using Property = QString LMMMMessageModel::*;
    // The property a card-message key fills, by the first of "ID" (messageId), "Phone"
    // (messageSender), "Content" (messageContent), "Time" (messageDate) that the key contains;
    // null for an empty or non-text key or one that contains none of them.
    static Property setPropertyForName(const QVariant& keyName);
    // Sets what setPropertyForName names for `keyName` from `value` (a number as decimal text);
    // false when the key names nothing.
    bool setValueForKey(const QVariant& keyName, const QVariant& value);

    bool operator==(const LMMMMessageModel&) const = default;
};
