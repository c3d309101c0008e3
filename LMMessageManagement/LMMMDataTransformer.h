#pragma once
// Store records to table rows: a pure function of the record and a contacts lookup, and the
// listings built on it (package or system messages, search results).
//
// Rows of an SMS (LMSms):
// - kind (smsType) 0: no row;
// - sender: the stored sender name when it is not empty and a present contact (not marked
//   deleted) has the sender's number; else the sender's number when not empty; else "我";
// - receiver: the stored receiver name, else the receiver's number, else "我";
// - date: sendTime; content: smsContent.
// System messages: title msgTitle or "无标题", sender "[系统消息]", receiver "我", date
// recieveTime, content msgContent. Package messages: sender senderNumber, receiver "我", date
// recieveTime, content msgContent, title msgTitle or "无标题". Any other record: an empty row.
// Dates are "yyyy-MM-dd HH:mm:ss" in the local time zone.
#include <QDateTime>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "LMDataMgr/store/Record.h"
#include "LMMessageManagement/LMMMMessageModel.h"

class LMMessageDataMgr;

// A table row and what stands behind it: a store record, or nothing for the placeholder
// ("没有数据") and for a card message.
struct LMMMRow {
    LMMMMessageModel message;
    std::shared_ptr<lumora::store::Record> record;
    bool placeholder = false;
};

class LMMMDataTransformer {
  public:
    using Record = lumora::store::Record;
    using RecordList = std::vector<std::shared_ptr<Record>>;
    // Whether a contact with this number is in the address book and not marked deleted.
    using ContactLookup = std::function<bool(const QString& number)>;

    static std::optional<LMMMMessageModel> transMessageToModel(const Record* record,
                                                               const ContactLookup& lookup);
    // `lookup` asked at most once per number for the life of the returned function (one
    // listing: the same sender recurs in thousands of SMS).
    static ContactLookup cachedLookup(ContactLookup lookup);

    static QString dateText(const QDateTime& date);
    static LMMMRow placeholderRow();

    // The rows of the records of every list in order, each record that gives a row with the
    // record behind it.
    static std::vector<LMMMRow> transMessages(const std::vector<RecordList>& lists,
                                              const ContactLookup& lookup);
    // Every system message (`systemMessages`) or package message of the store, newest first;
    // one placeholder row when there is none. `records` gets the listed records.
    static std::vector<LMMMRow> messagesPackage(LMMessageDataMgr& store, bool systemMessages,
                                                RecordList* records = nullptr);
};
