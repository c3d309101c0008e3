#pragma once
// The pushed-message store (system and package messages of every account, the store file
// "Messages" in the data folder itself, open whether or not an account is set) and the one
// entry point of the message and SMS stores for the other deliverables: its SMS and
// recent-contact methods forward to the SMS store unchanged (LMSmsDataMgr.h).
//
// Lists are ordered by recieveTime and then by record id in the same direction. Keyword
// conditions are literal, case-sensitive substring tests of the text and the title.
//
// Results: std::nullopt or a null record is the "nil" answer (store closed, fetch error with
// its console line, or out-of-range arguments where so stated).
//
// Thread contract: the message manager calls on the main thread and the UIM manager adds
// package messages from the card's report thread. Every method takes the store's lock for its
// duration; addPakageMsg / addSystemMsg make "new, fill, save" one step under it, so no other
// thread sees a half-filled record or saves it early. newPakageMsg + fill + saveMsg is only
// safe while the caller holds managedObjectContext() around the three (bulk import: hold it
// around all the records and save once). The SMS calls take the SMS store's lock only.
#include <QDateTime>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "LMDataMgr/DataMgr.h"
#include "LMDataMgr/LMSmsDataMgr.h"
#include "LMDataMgr/MessageRecords.h"

class LMMessageDataMgr : public DataMgr {
  public:
    using RecordList = lumora::store::Context::RecordList;
    using PakageList = std::vector<std::shared_ptr<LMPakageMessage>>;
    using SystemList = std::vector<std::shared_ptr<LMSystemMessage>>;
    using SmsList = LMSmsDataMgr::SmsList;
    using RecentList = LMSmsDataMgr::RecentList;

    // A request for message records: its entity (LMSystemMessage or LMPakageMessage) and
    // its condition (setFetch).
    struct FetchRequest {
        const lumora::store::Entity* entity = nullptr;
        lumora::store::Query query;
    };

    // The singleton in the data folder of the base singleton, forwarding to the SMS
    // singleton (created by DataMgr::defaultDataMgr() or on the first call).
    static LMMessageDataMgr& defaultMessageDataMgr();
    // A new, empty system or package message inserted into the store's context, not saved
    // (the caller fills it and calls saveMsg); null when the store cannot open.
    static std::shared_ptr<LMSystemMessage> newSystemMsg(
        LMMessageDataMgr& store = defaultMessageDataMgr());
    static std::shared_ptr<LMPakageMessage> newPakageMsg(
        LMMessageDataMgr& store = defaultMessageDataMgr());
    // The SMS store's (LMSmsDataMgr::newSms, newRecentContact).
    static std::shared_ptr<LMSms> newSms(LMMessageDataMgr& store = defaultMessageDataMgr());
    static std::shared_ptr<LMRecentContact> newRecentContact(
        LMMessageDataMgr& store = defaultMessageDataMgr());

    // A pushed-message store in `base`'s data folder, forwarding to `sms` (not owned; it must
    // outlive this store).
    LMMessageDataMgr(
        DataMgr& base, LMSmsDataMgr& sms,
        lumora::NotificationCenter& center = lumora::NotificationCenter::defaultCenter());
    ~LMMessageDataMgr() override;

    LMSmsDataMgr& smsDataMgr() const { return sms_; }

    // New, `fill`, save: one step under the store's lock. `fill` may only set the record's
    // values (no other store call, no wait, no post). The result of the save (false when
    // the store cannot open); after a failed save the record stays pending, as any change.
    bool addPakageMsg(const std::function<void(LMPakageMessage&)>& fill);
    bool addSystemMsg(const std::function<void(LMSystemMessage&)>& fill);

    // Every package / system message by recieveTime.
    std::optional<PakageList> getPakageMsgListAscendByDate(bool ascend);
    std::optional<SystemList> getSystemMsgListAscendByDate(bool ascend);

    // Search by kind: type 0 all kinds (three lists: SMS, package, system messages), 1 SMS,
    // 2 package messages, 3 system messages (one list); range 0 no date limit, 1 the last 7
    // days, 2 the last 30, 3 the last 90, up to now; keyword null or empty: any text.
    // nullopt for a type or range outside 0-3 or an error.
    std::optional<std::vector<RecordList>> searchMsgWithType(int type, int range,
                                                             const QString& keyword, bool ascend);
    // The three lists SMS, package messages, system messages (a list whose search failed is
    // empty).
    std::vector<RecordList> searchAllMsgFromDate(const QDateTime& fromDate, const QString& keyword,
                                                 bool ascend);
    // Gives `fetch` the entity of that name and the condition: recieveTime from `fromDate`
    // (invalid: no limit) up to now, and msgContent or msgTitle containing `keyword` (null
    // or empty: any text). An unknown entity name leaves the entity null.
    void setFetch(FetchRequest& fetch, const QString& entityName, const QDateTime& fromDate,
                  const QString& keyword);

    // Card messages are not stored here: nullopt and false.
    std::optional<RecordList> getUIMMsgList();
    bool removeUIMMsgWithMsgID(const QString& msgId);

    // Forwarded to the SMS store.
    std::optional<SmsList> getSmsRecordsByMobile(const QString& mobile, unsigned count,
                                                 int readState, bool descend);
    std::optional<SmsList> getSmsRecordsByMobile(const QString& mobile, unsigned count,
                                                 unsigned offset, int readState, bool descend);
    unsigned getSmsRecordsCountByMobile(const QString& mobile, int readState);
    std::shared_ptr<LMSms> getSmsRecordById(const QString& smsId);
    bool UpdateSmsReadStatus(bool status, const QString& smsId);
    bool setSms(const std::shared_ptr<LMSms>& sms, bool readed);
    std::optional<RecentList> getRecentContactsListWithCount(unsigned count, bool descend);
    bool insertToRecentContactsWithMobile(const QString& mobile, const QString& name);
    void updateRecentContactWithMobile(const QString& mobile, const QString& name);
    void removeRecentContactByMobile(const QString& mobile);
    std::optional<SmsList> searchMsgFromDate(const QDateTime& fromDate, const QString& keyword,
                                             bool ascend);

    // An LMSms or LMRecentContact: the SMS store saves / deletes it and saves; any other
    // record (or null): this store. A record not in its store's open context is refused
    // (false, nothing changed).
    bool saveMsg(const std::shared_ptr<Record>& record);
    bool removeMsg(const std::shared_ptr<Record>& record);

  protected:
    // The data folder itself, whatever the account.
    QString storeFolder() const override;

  private:
    template <class T>
    bool addMsg(const std::function<void(T&)>& fill);
    std::optional<RecordList> fetchMessages(const FetchRequest& fetch, bool ascend, QString* error);

    LMSmsDataMgr& sms_;
};
