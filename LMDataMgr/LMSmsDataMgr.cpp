/*
 * Keeps SMS records and the recent-contact list in one store, and answers the per-number lists,
 * counts and keyword searches over them. Each operation takes the context from
 * managedObjectContext(), which also holds the store's lock while the handle lives, then builds a
 * Query, fetches, and saves changes through saveChanges(). Methods call each other while holding
 * that handle, so the lock has to allow re-entry by the same thread. The contacts store and the
 * notification centre are used only after the handle is released.
 */
#include "LMDataMgr/LMSmsDataMgr.h"

#include <SQLiteCpp/Database.h>

#include "LMDataMgr/Console.h"
#include "LMDataMgr/LMContactDataMgr.h"
#include "LMDataMgr/WallClock.h"

using lumora::consoleLine;
using lumora::store::Query;

namespace {

// The condition of the per-number lists and counts. A missing smsType is "not 0" (IS NOT,
// where "!=" would leave such records out).
Query smsCondition(const QString& mobile, int readState) {
    // Apart from kAnyReadState, zero selects unread records and every other value selects read
    // ones.
    const bool anyRead = readState == LMSmsDataMgr::kAnyReadState;
    const qint64 readFlag = readState != 0 ? 1 : 0;
    // A null number means no number filter at all, and the smsType test is dropped with it. An
    // empty but non-null string is still compared as a number.
    if (mobile.isNull()) {
        if (anyRead)
            return Query();
        return Query(QStringLiteral("readStatus = ?"), {readFlag});
    }
    // The numbered parameters let one bound number serve both comparisons: ?1 is params[0] and ?2
    // is params[1], so the read flag has to be appended second.
    QString where =
        QStringLiteral("(senderPhoneNumber = ?1 OR recieverPhoneNumber = ?1) AND smsType IS NOT 0");
    QVariantList params{mobile};
    if (!anyRead) {
        where += QStringLiteral(" AND readStatus = ?2");
        params << readFlag;
    }
    return Query(where, params);
}

// The record id breaks ties between equal times, which keeps pages fetched with an offset from
// overlapping or skipping rows. For "sendTime" and true the result is "sendTime DESC, pk DESC".
// The column name becomes part of the SQL text, so pass only fixed names here, not caller input.
QString timeOrder(const char* column, bool descending) {
    const char* dir = descending ? "DESC" : "ASC";
    return QStringLiteral("%1 %2, pk %2").arg(QLatin1String(column), QLatin1String(dir));
}

}  // namespace

// ---- class methods ----

LMSmsDataMgr& LMSmsDataMgr::defaultSmsDataMgr() {
    static LMSmsDataMgr* store =
        new LMSmsDataMgr(baseDataMgr(), &LMContactDataMgr::defaultContactDataMgr());
    return *store;
}

std::shared_ptr<LMSms> LMSmsDataMgr::newSms(LMSmsDataMgr& store) {
    auto ctx = store.managedObjectContext();
    if (!ctx)
        return nullptr;
    // The record is in the context from here on but not saved. A caller that fills it must hold
    // the context around creation, filling and saving, or another thread's save can write it half
    // filled.
    auto sms = ctx->insertNew<LMSms>();
    sms->setSmsGUID(UUIDString());
    return sms;
}

std::shared_ptr<LMRecentContact> LMSmsDataMgr::newRecentContact(LMSmsDataMgr& store) {
    auto ctx = store.managedObjectContext();
    if (!ctx)
        return nullptr;
    auto recent = ctx->insertNew<LMRecentContact>();
    recent->setLogId(UUIDString());
    return recent;
}

// ---- objects ----

LMSmsDataMgr::LMSmsDataMgr(DataMgr& base, LMContactDataMgr* contacts,
                           lumora::NotificationCenter& center)
    : DataMgr(
          base,
          StoreOptions{QStringLiteral("LMSmsComDataModel"), QStringLiteral("sms"), &smsSchema()},
          center),
      contacts_(contacts) {}

LMSmsDataMgr::~LMSmsDataMgr() = default;

void LMSmsDataMgr::prepareConnection(SQLite::Database& db) {
    // The keyword search reads every SMS text. Mapped pages save the copy of each page read
    // through the page cache: half the time of a search over 100,000 SMS. Only the
    // address space is reserved; SQLite maps no more than the file's size.
    db.exec("PRAGMA mmap_size = 268435456");
}

std::optional<LMSmsDataMgr::SmsList> LMSmsDataMgr::getSmsRecordsByMobile(const QString& mobile,
                                                                         unsigned count,
                                                                         int readState,
                                                                         bool descend) {
    return getSmsRecordsByMobile(mobile, count, 0, readState, descend);
}

std::optional<LMSmsDataMgr::SmsList> LMSmsDataMgr::getSmsRecordsByMobile(
    const QString& mobile, unsigned count, unsigned offset, int readState, bool descend) {
    auto ctx = managedObjectContext();
    if (!ctx)
        return std::nullopt;
    // Callers pass 0 for "all"; an offset into "all but none" stays empty, as a fetch of
    // count + offset records from which the first offset are dropped would be.
    if (count == 0 && offset > 0)
        return SmsList{};
    Query query = smsCondition(mobile, readState);
    query.orderBy = timeOrder("sendTime", descend);
    // SQLite reads a negative LIMIT as no limit. A count of 20 with an offset of 40 returns the
    // 41st to 60th records of the order.
    query.limit = count == 0 ? -1 : static_cast<qint64>(count);
    query.offset = offset;
    QString error;
    // A failed fetch is nullopt, while a number without messages gives an empty list.
    auto rows = ctx->fetch<LMSms>(query, &error);
    if (!rows)
        consoleLine(QStringLiteral("查询错误 %1，%2").arg(error, QStringLiteral("(null)")));
    return rows;
}

unsigned LMSmsDataMgr::getSmsRecordsCountByMobile(const QString& mobile, int readState) {
    auto ctx = managedObjectContext();
    if (!ctx)
        return 0;
    const Query query = smsCondition(mobile, readState);
    QString error;
    // Counts with the same condition as the lists, so the total matches what paging through them
    // returns. The result 0 stands for no match, a closed store and a failed count alike.
    const auto n = ctx->count(LMSms::entity(), query.where, query.params, &error);
    if (!n) {
        consoleLine(QStringLiteral("查询错误 %1，%2").arg(error, QStringLiteral("(null)")));
        return 0;
    }
    return static_cast<unsigned>(*n);
}

bool LMSmsDataMgr::setSms(const std::shared_ptr<LMSms>& sms, bool readed) {
    auto ctx = managedObjectContext();
    // Checked before the change, so a refused record keeps its old status.
    if (!ownsRecord(ctx, sms))
        return false;
    sms->setReadStatus(readed ? 1 : 0);
    return saveChanges();
}

std::shared_ptr<LMSms> LMSmsDataMgr::getSmsRecordById(const QString& smsId) {
    auto ctx = managedObjectContext();
    if (!ctx)
        return nullptr;
    // If several records share the id, the one with the lowest pk is returned. A failed fetch
    // looks the same as no match: both give null.
    const auto rows = ctx->fetch<LMSms>(Query(QStringLiteral("smsId = ?"), {smsId}, "pk", 1));
    return rows && !rows->empty() ? rows->front() : nullptr;
}

bool LMSmsDataMgr::UpdateSmsReadStatus(bool status, const QString& smsId) {
    auto step = managedObjectContext();  // look-up and change as one step
    const auto sms = getSmsRecordById(smsId);
    if (!sms)
        return false;
    return setSms(sms, status);
}

std::optional<LMSmsDataMgr::RecentList> LMSmsDataMgr::getRecentContactsListWithCount(unsigned count,
                                                                                     bool descend) {
    std::optional<RecentList> rows;
    {
        auto ctx = managedObjectContext();
        if (!ctx)
            return std::nullopt;
        QString error;
        // Here too a count of 0 means all records, passed on as limit -1.
        rows = ctx->fetch<LMRecentContact>(Query({}, {}, timeOrder("lastSessionTime", descend),
                                                 count == 0 ? -1 : static_cast<qint64>(count)),
                                           &error);
        if (!rows) {
            consoleLine(
                QStringLiteral("查询最近联系人错误 %1，%2").arg(error, QStringLiteral("(null)")));
            return std::nullopt;
        }
    }
    // Outside this store's lock: the contacts store takes its own.
    if (contacts_) {
        for (const auto& recent : *rows) {
            // A contact found by number replaces the stored name in the returned records; without
            // a match the stored name stays. This method does not save the new names, so they
            // remain pending changes in the records.
            if (const auto contact =
                    contacts_->getContactWithPhoneNumber(recent->contactPhoneNumber()))
                recent->setContactName(contact->ContactName());
        }
    }
    return rows;
}

bool LMSmsDataMgr::insertToRecentContactsWithMobile(const QString& mobile, const QString& name) {
    auto ctx = managedObjectContext();
    if (!ctx)
        return false;
    const auto rows = ctx->fetch<LMRecentContact>(
        Query(QStringLiteral("contactPhoneNumber = ?"), {mobile}, QStringLiteral("pk"), 1));
    // A number already listed only gets a new session time; `name` is ignored and the stored name
    // stays. With duplicates, the record with the lowest pk is the one refreshed.
    if (rows && !rows->empty()) {
        rows->front()->setLastSessionTime(lumora::wallClockNow());
        return saveChanges();
    }
    // `ctx` is still held, so creating, filling and saving the record remain one step for other
    // threads.
    auto recent = newRecentContact(*this);
    recent->setContactPhoneNumber(mobile);
    recent->setContactName(name);
    recent->setLastSessionTime(lumora::wallClockNow());
    return saveChanges();
}

void LMSmsDataMgr::updateRecentContactWithMobile(const QString& mobile, const QString& name) {
    if (mobile.isEmpty())
        return;
    consoleLine(QStringLiteral("\n ^&* updateRecentContactWithMobile:%1,%2\n").arg(mobile, name));
    {
        auto ctx = managedObjectContext();
        if (!ctx)
            return;
        const auto rows = ctx->fetch<LMRecentContact>(
            Query(QStringLiteral("contactPhoneNumber = ?"), {mobile}, QStringLiteral("pk")));
        // A failed fetch and an unknown number both end here, without a notification.
        if (!rows || rows->empty()) {
            consoleLine(QStringLiteral("\n ^&* no record\n"));
            return;
        }
        // Duplicates of the number are all renamed, then written by a single save.
        for (const auto& recent : *rows)
            recent->setContactName(name);
        (void)saveChanges();
    }
    // Posted after the block has released the context, so observers do not run under this store's
    // lock. It is reached only when at least one record matched.
    notificationCenter().post(QStringLiteral("MsgReloadRecentContact"));
}

void LMSmsDataMgr::removeRecentContactByMobile(const QString& mobile) {
    if (mobile.isEmpty())
        return;
    consoleLine(QStringLiteral("\n ^&* removeRecentContactByMobile:%1\n").arg(mobile));
    auto ctx = managedObjectContext();
    if (!ctx)
        return;
    const auto rows = ctx->fetch<LMRecentContact>(
        Query(QStringLiteral("contactPhoneNumber = ?"), {mobile}, QStringLiteral("pk")));
    if (!rows || rows->empty()) {
        consoleLine(QStringLiteral("\n ^&* no record\n"));
        return;
    }
    // `rows` keeps its own references, so the loop stays valid while records leave the context.
    // Each deletion is saved separately, and a failed save does not stop the ones after it.
    for (const auto& recent : *rows) {
        ctx->deleteObject(recent);
        (void)saveChanges();
    }
}

std::optional<LMSmsDataMgr::SmsList> LMSmsDataMgr::searchMsgFromDate(const QDateTime& fromDate,
                                                                     const QString& keyword,
                                                                     bool ascend) {
    auto ctx = managedObjectContext();
    if (!ctx)
        return std::nullopt;
    QStringList where;
    QVariantList params;
    // A valid start date also sets an upper bound of now, which leaves out messages with a later
    // sendTime. Without one, neither bound applies.
    if (fromDate.isValid()) {
        where << QStringLiteral("(sendTime >= ? AND sendTime <= ?)");
        params << fromDate << lumora::wallClockNow();
    }
    // instr() with a bound text: a literal, case-sensitive substring; "%", "_" and quotes
    // are plain characters.
    if (!keyword.isEmpty()) {
        where << QStringLiteral("instr(smsContent, ?) > 0");
        params << keyword;
    }
    // timeOrder() takes a descending flag, hence the negation.
    QString order = timeOrder("sendTime", !ascend);
    // With a keyword most texts fail the test: reading the table in file order and sorting
    // the few matches beats walking the time index, which looks every row up ("+" keeps
    // the index out of the ORDER BY; a date range still uses it in the WHERE).
    if (!keyword.isEmpty())
        order = QStringLiteral("+sendTime %1, +pk %1").arg(ascend ? "ASC" : "DESC");
    // The placeholders are positional, so params must follow the order of the conditions: start,
    // now, keyword. With neither condition the joined text is empty and every SMS is returned.
    const auto rows = ctx->fetch<LMSms>(Query(where.join(QStringLiteral(" AND ")), params, order));
    if (!rows)
        consoleLine(QStringLiteral("短信搜索错误"));
    return rows;
}

bool LMSmsDataMgr::saveMsg(const std::shared_ptr<Record>& record) {
    auto ctx = managedObjectContext();
    // A null record passes this test and simply saves what is pending. The save is not limited to
    // `record`: other unsaved changes in the context are written with it.
    if (record && !ownsRecord(ctx, record))
        return false;
    return saveChanges();
}

bool LMSmsDataMgr::removeMsg(const std::shared_ptr<Record>& record) {
    return removeObject(record);
}
