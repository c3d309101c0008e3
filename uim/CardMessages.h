#pragma once
// Card messages in the local stores. Any thread (the stores take their own locks).
#include <QDateTime>
#include <QString>
#include <QVariantMap>

class LMMessageDataMgr;

namespace uim {

// The kind ("smsType") of the SMS records kept from the card before it is emptied.
inline constexpr int kCardSmsType = 2;

// "RecvTime" ("yyyy-MM-dd HH:mm:ss", the card's clock, taken as UTC+8); invalid when the text
// is no such time.
QDateTime receiveTime(const QString& text);

// The message's storage for deletion: "Storage" 1 (device memory) or 2 (card); absent, 1.
int storageOf(const QVariantMap& sms);
// Its index in that storage; -1 (not stored: delivered in a report) when absent or negative.
int indexOf(const QVariantMap& sms);

// Keeps a card message in the logged-in account's SMS store as a received, unread SMS of kind
// kCardSmsType; false when it cannot be kept (no account store yet, a failed save), and then
// nothing of it stays pending in the store.
bool keepAsSms(LMMessageDataMgr& store, const QVariantMap& sms);

// Saves an account message as a package message; false when the save failed. A "RecvTime"
// that does not parse is stored as the current time.
bool savePackageMessage(LMMessageDataMgr& store, const QVariantMap& sms);

}  // namespace uim
