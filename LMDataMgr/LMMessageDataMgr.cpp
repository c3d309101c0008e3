/*
 * Presents two stores as one message source: LMPakageMessage and LMSystemMessage records live in
 * this object's own "Messages" store, SMS and recent contacts in the store behind sms_. Saving and
 * removing look at the record's entity to choose the store. Searches build a request with
 * setFetch, run it through fetchMessages and convert SMS results to the common record type. The
 * SMS store is called without this store's context held, so the two locks are not nested here.
 */
#include "LMDataMgr/LMMessageDataMgr.h"

#include <array>

#include "LMDataMgr/Console.h"
#include "LMDataMgr/WallClock.h"

using lumora::consoleLine;
using lumora::store::Query;

namespace {

// Search ranges 0-3: how far back from now, in seconds (0: no limit).
constexpr std::array<qint64, 4> kRangeSeconds = {0, 604800, 2592000, 7776000};

template <class T>
LMMessageDataMgr::RecordList asRecords(const std::vector<std::shared_ptr<T>>& rows) {
    return LMMessageDataMgr::RecordList(rows.begin(), rows.end());
}

bool isSmsStoreRecord(const std::shared_ptr<DataMgr::Record>& record) {
    // Entities are compared by address, so entity() has to return the same object on every call.
    // Null gives false and is therefore handled by this store's own branch in saveMsg and
    // removeMsg.
    return record && (&record->entity() == &LMSms::entity() ||
                      &record->entity() == &LMRecentContact::entity());
}

}  // namespace

// ---- class methods ----

LMMessageDataMgr& LMMessageDataMgr::defaultMessageDataMgr() {
    // The SMS store is obtained first, as an argument, because sms_ is a plain reference that must
    // stay valid for this object's whole life.
    static LMMessageDataMgr* store =
        new LMMessageDataMgr(baseDataMgr(), LMSmsDataMgr::defaultSmsDataMgr());
    return *store;
}

std::shared_ptr<LMSystemMessage> LMMessageDataMgr::newSystemMsg(LMMessageDataMgr& store) {
    auto ctx = store.managedObjectContext();
    return ctx ? ctx->insertNew<LMSystemMessage>() : nullptr;
}

std::shared_ptr<LMPakageMessage> LMMessageDataMgr::newPakageMsg(LMMessageDataMgr& store) {
    auto ctx = store.managedObjectContext();
    return ctx ? ctx->insertNew<LMPakageMessage>() : nullptr;
}

std::shared_ptr<LMSms> LMMessageDataMgr::newSms(LMMessageDataMgr& store) {
    // The record belongs to the SMS store's context, not to this one; saveMsg later sends it back
    // there by its entity.
    return LMSmsDataMgr::newSms(store.sms_);
}

std::shared_ptr<LMRecentContact> LMMessageDataMgr::newRecentContact(LMMessageDataMgr& store) {
    return LMSmsDataMgr::newRecentContact(store.sms_);
}

// ---- objects ----

LMMessageDataMgr::LMMessageDataMgr(DataMgr& base, LMSmsDataMgr& sms,
                                   lumora::NotificationCenter& center)
    : DataMgr(base,
              StoreOptions{QStringLiteral("LMMessageComDataModel"), QStringLiteral("Messages"),
                           &messagesSchema()},
              center),
      sms_(sms) {}

LMMessageDataMgr::~LMMessageDataMgr() = default;

QString LMMessageDataMgr::storeFolder() const {
    return applicationSupportDirectory();
}

template <class T>
bool LMMessageDataMgr::addMsg(const std::function<void(T&)>& fill) {
    auto ctx = managedObjectContext();
    if (!ctx)
        return false;
    auto record = ctx->template insertNew<T>();
    // fill runs while this store's context is held, so it must not call into another store.
    // Without fill, a record with its initial values is saved.
    if (fill)
        fill(*record);
    return saveChanges();
}

bool LMMessageDataMgr::addPakageMsg(const std::function<void(LMPakageMessage&)>& fill) {
    return addMsg<LMPakageMessage>(fill);
}

bool LMMessageDataMgr::addSystemMsg(const std::function<void(LMSystemMessage&)>& fill) {
    return addMsg<LMSystemMessage>(fill);
}

std::optional<LMMessageDataMgr::RecordList> LMMessageDataMgr::fetchMessages(
    const FetchRequest& fetch, bool ascend, QString* error) {
    auto ctx = managedObjectContext();
    if (!ctx) {
        if (error)
            *error = QStringLiteral("the store is closed");
        return std::nullopt;
    }
    if (!fetch.entity) {
        if (error)
            *error = QStringLiteral("no entity");
        return std::nullopt;
    }
    // The caller's request stays unchanged, and an orderBy set in it is replaced in this copy. pk
    // follows the direction of the time: two messages with equal recieveTime and pk 4 and 7 come
    // as 4, 7 ascending and as 7, 4 descending.
    Query query = fetch.query;
    query.orderBy = ascend ? QStringLiteral("recieveTime ASC, pk ASC")
                           : QStringLiteral("recieveTime DESC, pk DESC");
    return ctx->fetch(*fetch.entity, query, error);
}

std::optional<LMMessageDataMgr::PakageList> LMMessageDataMgr::getPakageMsgListAscendByDate(
    bool ascend) {
    const auto rows = fetchMessages({&LMPakageMessage::entity(), {}}, ascend, nullptr);
    if (!rows)
        return std::nullopt;
    PakageList out;
    out.reserve(rows->size());
    // The static cast holds because the request named this one entity. A failed fetch has already
    // returned above, without a console line, since no error text was asked for.
    for (const auto& r : *rows)
        out.push_back(std::static_pointer_cast<LMPakageMessage>(r));
    return out;
}

std::optional<LMMessageDataMgr::SystemList> LMMessageDataMgr::getSystemMsgListAscendByDate(
    bool ascend) {
    const auto rows = fetchMessages({&LMSystemMessage::entity(), {}}, ascend, nullptr);
    if (!rows)
        return std::nullopt;
    SystemList out;
    out.reserve(rows->size());
    for (const auto& r : *rows)
        out.push_back(std::static_pointer_cast<LMSystemMessage>(r));
    return out;
}

void LMMessageDataMgr::setFetch(FetchRequest& fetch, const QString& entityName,
                                const QDateTime& fromDate, const QString& keyword) {
    if (entityName == LMPakageMessage::entity().name)
        fetch.entity = &LMPakageMessage::entity();
    else if (entityName == LMSystemMessage::entity().name)
        fetch.entity = &LMSystemMessage::entity();
    else
        fetch.entity = nullptr;
    QStringList where;
    QVariantList params;
    // Clauses and values must be appended in the same order, since each ? takes the next value. A
    // valid date with the keyword "abc" gives two clauses joined by AND and the values fromDate,
    // now, "abc", "abc". With neither, the condition is empty and the entity's rows are not
    // filtered.
    if (fromDate.isValid()) {
        where << QStringLiteral("(recieveTime >= ? AND recieveTime <= ?)");
        // The upper bound leaves out messages whose recieveTime lies after now; a search without
        // fromDate does find them.
        params << fromDate << lumora::wallClockNow();
    }
    // instr() with a bound text: a literal, case-sensitive substring.
    if (!keyword.isEmpty()) {
        where << QStringLiteral("(instr(msgContent, ?) > 0 OR instr(msgTitle, ?) > 0)");
        params << keyword << keyword;
    }
    fetch.query = Query(where.join(QStringLiteral(" AND ")), params);
}

std::vector<LMMessageDataMgr::RecordList> LMMessageDataMgr::searchAllMsgFromDate(
    const QDateTime& fromDate, const QString& keyword, bool ascend) {
    // The slots are fixed: 0 for SMS, 1 for LMPakageMessage, 2 for LMSystemMessage. A failed
    // search leaves its slot empty, so the caller sees the same as for no match and the console
    // line is the sole sign.
    std::vector<RecordList> out(3);
    if (const auto sms = sms_.searchMsgFromDate(fromDate, keyword, ascend))
        out[0] = asRecords(*sms);
    else
        consoleLine(QStringLiteral("搜索SIP短信出错！"));

    struct Kind {
        const char* entity;
        const char* errorLine;
    };
    static const Kind kinds[] = {{"LMPakageMessage", "搜索套餐消息出错 %1，%2"},
                                 {"LMSystemMessage", "搜索系统消息出错%1，%2"}};
    for (std::size_t i = 0; i < 2; ++i) {
        FetchRequest fetch;
        setFetch(fetch, QString::fromLatin1(kinds[i].entity), fromDate, keyword);
        QString error;
        if (auto rows = fetchMessages(fetch, ascend, &error))
            out[i + 1] = std::move(*rows);
        else
            consoleLine(QString::fromUtf8(kinds[i].errorLine).arg(error, QStringLiteral("(null)")));
    }
    return out;
}

std::optional<std::vector<LMMessageDataMgr::RecordList>> LMMessageDataMgr::searchMsgWithType(
    int type, int range, const QString& keyword, bool ascend) {
    // This test also protects the index into kRangeSeconds below, which has entries 0 to 3.
    if (type < 0 || type > 3 || range < 0 || range > 3)
        return std::nullopt;
    const qint64 seconds = kRangeSeconds[static_cast<std::size_t>(range)];
    // Range 1 is 604800 seconds, so fromDate lies seven days before now. Range 0 leaves the date
    // invalid, which setFetch takes as no date limit.
    const QDateTime fromDate =
        seconds == 0 ? QDateTime() : lumora::wallClockNow().addSecs(-seconds);
    // Type 0 answers three lists, and a failed part does not turn the whole into nullopt. Types 1
    // to 3 answer a vector with one list, or nullopt on failure; type n matches slot n - 1 of the
    // type 0 result.
    if (type == 0)
        return searchAllMsgFromDate(fromDate, keyword, ascend);
    if (type == 1) {
        const auto sms = sms_.searchMsgFromDate(fromDate, keyword, ascend);
        if (!sms)
            return std::nullopt;
        return std::vector<RecordList>{asRecords(*sms)};
    }
    FetchRequest fetch;
    setFetch(fetch, type == 2 ? LMPakageMessage::entity().name : LMSystemMessage::entity().name,
             fromDate, keyword);
    QString error;
    auto rows = fetchMessages(fetch, ascend, &error);
    if (!rows) {
        consoleLine(QStringLiteral("搜索错误 %1，%2").arg(error, QStringLiteral("(null)")));
        return std::nullopt;
    }
    return std::vector<RecordList>{std::move(*rows)};
}

std::optional<LMMessageDataMgr::RecordList> LMMessageDataMgr::getUIMMsgList() {
    return std::nullopt;
}

bool LMMessageDataMgr::removeUIMMsgWithMsgID(const QString&) {
    return false;
}

// From here to searchMsgFromDate the calls pass arguments and results through unchanged and do not
// open this store, so they do not depend on "Messages" being available. Records they return belong
// to the SMS store.
std::optional<LMMessageDataMgr::SmsList> LMMessageDataMgr::getSmsRecordsByMobile(
    const QString& mobile, unsigned count, int readState, bool descend) {
    return sms_.getSmsRecordsByMobile(mobile, count, readState, descend);
}

std::optional<LMMessageDataMgr::SmsList> LMMessageDataMgr::getSmsRecordsByMobile(
    const QString& mobile, unsigned count, unsigned offset, int readState, bool descend) {
    return sms_.getSmsRecordsByMobile(mobile, count, offset, readState, descend);
}

unsigned LMMessageDataMgr::getSmsRecordsCountByMobile(const QString& mobile, int readState) {
    return sms_.getSmsRecordsCountByMobile(mobile, readState);
}

std::shared_ptr<LMSms> LMMessageDataMgr::getSmsRecordById(const QString& smsId) {
    return sms_.getSmsRecordById(smsId);
}

bool LMMessageDataMgr::UpdateSmsReadStatus(bool status, const QString& smsId) {
    return sms_.UpdateSmsReadStatus(status, smsId);
}

bool LMMessageDataMgr::setSms(const std::shared_ptr<LMSms>& sms, bool readed) {
    return sms_.setSms(sms, readed);
}

std::optional<LMMessageDataMgr::RecentList> LMMessageDataMgr::getRecentContactsListWithCount(
    unsigned count, bool descend) {
    return sms_.getRecentContactsListWithCount(count, descend);
}

bool LMMessageDataMgr::insertToRecentContactsWithMobile(const QString& mobile,
                                                        const QString& name) {
    return sms_.insertToRecentContactsWithMobile(mobile, name);
}

void LMMessageDataMgr::updateRecentContactWithMobile(const QString& mobile, const QString& name) {
    sms_.updateRecentContactWithMobile(mobile, name);
}

void LMMessageDataMgr::removeRecentContactByMobile(const QString& mobile) {
    sms_.removeRecentContactByMobile(mobile);
}

std::optional<LMMessageDataMgr::SmsList> LMMessageDataMgr::searchMsgFromDate(
    const QDateTime& fromDate, const QString& keyword, bool ascend) {
    return sms_.searchMsgFromDate(fromDate, keyword, ascend);
}

bool LMMessageDataMgr::saveMsg(const std::shared_ptr<Record>& record) {
    // The store is chosen before the context is taken: an SMS record would fail the ownership
    // check below, and the SMS store must not be entered while this one is held.
    if (isSmsStoreRecord(record))
        return sms_.saveMsg(record);
    auto ctx = managedObjectContext();
    // A null record skips the ownership check, so the call then saves whatever is pending in this
    // store.
    if (record && !ownsRecord(ctx, record))
        return false;
    return saveChanges();
}

bool LMMessageDataMgr::removeMsg(const std::shared_ptr<Record>& record) {
    if (isSmsStoreRecord(record))
        return sms_.removeMsg(record);
    return removeObject(record);
}
