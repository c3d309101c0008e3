#pragma once
// The SMS store of the logged-in account: SMS records and the list of recent SMS partners in
// the store file "sms" of the account folder (DataMgr.h: opened on first use, closed at each
// account switch). Other deliverables reach it through LMMessageDataMgr, which forwards.
//
// Lists are ordered by time and then by record id in the same direction, so records with
// equal times keep one order and pages never skip or repeat one. A count of 0 means "all";
// with a count of 0 an offset above 0 gives an empty page.
//
// Read state arguments: 99 (kAnyReadState) any; 0 unread; any other value read.
// A number argument that is a null QString is "no number".
//
// Results: std::nullopt or a null record is the "nil" answer (store closed, fetch error with
// its console line, or nothing found where so stated).
//
// Thread contract: every method takes the store's lock (DataMgr.h) for its duration and may
// be called from any thread. For several calls as one step (bulk import: new, fill, ...,
// saveMsg) hold managedObjectContext() around them, and inside such a scope call only this
// store, and not getRecentContactsListWithCount or updateRecentContactWithMobile (they reach
// the contacts store or post). No method holds this store's lock while calling the contacts
// store or posting a notification; "MsgReloadRecentContact" reaches its observers on the
// calling thread.
#include <QDateTime>
#include <QString>
#include <memory>
#include <optional>
#include <vector>

#include "LMDataMgr/DataMgr.h"
#include "LMDataMgr/MessageRecords.h"

class LMContactDataMgr;

class LMSmsDataMgr : public DataMgr {
  public:
    using SmsList = std::vector<std::shared_ptr<LMSms>>;
    using RecentList = std::vector<std::shared_ptr<LMRecentContact>>;
    static constexpr int kAnyReadState = 99;

    // The singleton on the base singleton's account, naming recent partners from the contacts
    // singleton (created by DataMgr::defaultDataMgr() or on the first call).
    static LMSmsDataMgr& defaultSmsDataMgr();
    // A new SMS with a new smsGUID / a new recent contact with a new logId, inserted into the
    // store's context and not saved; null when the store cannot open.
    static std::shared_ptr<LMSms> newSms(LMSmsDataMgr& store = defaultSmsDataMgr());
    static std::shared_ptr<LMRecentContact> newRecentContact(
        LMSmsDataMgr& store = defaultSmsDataMgr());

    // An SMS store on `base`'s account. `contacts` (not owned, may be null) names the recent
    // partners; it must outlive this store.
    LMSmsDataMgr(DataMgr& base, LMContactDataMgr* contacts,
                 lumora::NotificationCenter& center = lumora::NotificationCenter::defaultCenter());
    ~LMSmsDataMgr() override;

    // One page of SMS by sendTime (newest first when `descend`): with no number, every SMS
    // (of the read state); with a number, those it sent or received whose smsType is not 0
    // (a missing smsType counts as not 0). At most `count` records from position `offset`.
    std::optional<SmsList> getSmsRecordsByMobile(const QString& mobile, unsigned count,
                                                 int readState, bool descend);
    std::optional<SmsList> getSmsRecordsByMobile(const QString& mobile, unsigned count,
                                                 unsigned offset, int readState, bool descend);
    // The number of SMS the same condition matches; 0 on an error.
    unsigned getSmsRecordsCountByMobile(const QString& mobile, int readState);
    // Sets readStatus to 1 (read) or 0 and saves. False, with nothing changed, for an SMS that
    // is not in the open store (fetched before an account switch, or removed).
    bool setSms(const std::shared_ptr<LMSms>& sms, bool readed);
    // The first SMS whose smsId is the text, or null.
    std::shared_ptr<LMSms> getSmsRecordById(const QString& smsId);
    // Sets the read state of the SMS with that smsId and saves; false when there is none.
    bool UpdateSmsReadStatus(bool status, const QString& smsId);

    // At most `count` recent contacts by lastSessionTime; each whose number belongs to a
    // named contact of the contacts store shows that contact's name (set on the record, not
    // saved now).
    std::optional<RecentList> getRecentContactsListWithCount(unsigned count, bool descend);
    // The number's record gets lastSessionTime now (its name is kept), or a new record is
    // made; saved. The result of the save.
    bool insertToRecentContactsWithMobile(const QString& mobile, const QString& name);
    // Renames every record of the number, saves and posts "MsgReloadRecentContact". Nothing
    // for an empty number or one without a record.
    void updateRecentContactWithMobile(const QString& mobile, const QString& name);
    // Deletes every record of the number, saving after each. Nothing for an empty number.
    void removeRecentContactByMobile(const QString& mobile);

    // Every SMS (any kind and read state) sent from `fromDate` (invalid: no limit) up to now
    // whose text contains `keyword` (null or empty: any text) as a literal, case-sensitive
    // substring; ordered by sendTime.
    std::optional<SmsList> searchMsgFromDate(const QDateTime& fromDate, const QString& keyword,
                                             bool ascend);

    // Saves the store / deletes the record and saves. Both refuse (false) a record that is not
    // in the open store; saveMsg with a null record only saves.
    bool saveMsg(const std::shared_ptr<Record>& record);
    bool removeMsg(const std::shared_ptr<Record>& record);

  protected:
    void prepareConnection(SQLite::Database& db) override;

  private:
    LMContactDataMgr* contacts_;
};
