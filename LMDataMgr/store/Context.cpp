/*
 * Keeps pending record changes in memory and mirrors them into one long-lived SQLite transaction,
 * so that queries see them before they are committed. A change puts its record into a pending set
 * and into toWrite_. A fetch, count or save first calls flush, which opens the transaction if
 * needed and writes the queue. save then commits and rollback undoes, and both afterwards bring
 * the records' state, rowid and saved values back in line with the file. rows_ maps rowids to live
 * records, so a row that is read again yields the same object. Prepared statements are cached and
 * must be destroyed before the connection.
 */
#include "LMDataMgr/store/Context.h"

#include <sqlite3.h>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <algorithm>

#include "LMDataMgr/store/SqlValue.h"

namespace lumora::store {

// The prepared statements of one connection. They refer to that connection, so the destructor of
// Context resets this object before db_.
struct Context::Statements {
    struct PerEntity {
        std::unique_ptr<SQLite::Statement> insert, remove;
        // UPDATE statements by the set of columns they write (Record::changedColumns_).
        std::unordered_map<std::uint64_t, std::unique_ptr<SQLite::Statement>> updates;
        QString select;  // "SELECT <every column> FROM <table>"
    };
    // Keyed by the entity's address, so an entity must stay at one place in memory for as long as
    // the context lives.
    std::unordered_map<const Entity*, PerEntity> byEntity;
    // Queries by their text. The same few run again and again (a look-up per imported or
    // synchronised contact), and preparing one costs more than running it.
    std::unordered_map<QString, std::unique_ptr<SQLite::Statement>> queries;
};

namespace {

// Makes a name usable as an SQL identifier by doubling inner quotes and wrapping the result: a"b
// becomes "a""b". Names cannot be bound as parameters, so every table or attribute name put into
// SQL goes through here.
QString quoted(const QString& identifier) {
    QString q = identifier;
    q.replace(u'"', QStringLiteral("\"\""));
    return u'"' + q + u'"';
}

// The key comes first and the attributes follow in entity order. materialize depends on this: it
// reads column 0 as the rowid and column i + 1 as attribute i.
QString selectList(const Entity& e) {
    QString s = QStringLiteral("\"pk\"");
    for (const auto& a : e.attributes)
        s += u',' + quoted(a.name);
    return s;
}

std::string utf8(const QString& s) {
    return s.toStdString();
}

// Limits both the query cache and each entity's map of UPDATE statements. A full cache is emptied
// completely before a new text is added, so no use order has to be tracked.
constexpr std::size_t kMaxCachedQueries = 64;

// Resets a cached statement when its use ends, so it holds no read transaction and its next
// use starts from the beginning.
struct ResetOnExit {
    SQLite::Statement& s;
    ~ResetOnExit() {
        try {
            s.reset();
        } catch (const SQLite::Exception&) {
            // The error was the last step's, already reported to the caller.
        }
    }
};

// Compares by address and keeps the order of the rest. The list may hold the last reference to the
// record, so the caller needs its own while it goes on using it.
void removeFrom(Context::RecordList& list, const Record* r) {
    list.erase(std::remove_if(list.begin(), list.end(),
                              [r](const std::shared_ptr<Record>& p) { return p.get() == r; }),
               list.end());
}

}  // namespace

// Without a lock from the caller the context makes its own mutex. It sits in the shared core,
// which records hold too, so it outlives the context for as long as a record needs it.
Context::Context(std::unique_ptr<SQLite::Database> db, const Schema& schema,
                 std::shared_ptr<std::recursive_mutex> lock)
    : db_(std::move(db)),
      schema_(schema),
      core_(std::make_shared<detail::ContextCore>()),
      statements_(std::make_unique<Statements>()) {
    core_->mutex = lock ? std::move(lock) : std::make_shared<std::recursive_mutex>();
    core_->owner = this;
}

Context::~Context() {
    std::lock_guard g(*core_->mutex);
    // sqlite3_get_autocommit returns 0 only inside a transaction. Testing it as well as the flag
    // avoids a ROLLBACK when SQLite has already ended the transaction itself.
    if (transactionOpen_ && !sqlite3_get_autocommit(db_->getHandle())) {
        try {
            db_->exec("ROLLBACK");
        } catch (const SQLite::Exception&) {
            // Closing the connection rolls the transaction back anyway.
        }
    }
    detachAll();
    core_->owner = nullptr;
    statements_.reset();  // statements before their connection
    db_.reset();
}

// Cuts live records loose but leaves their values_ and core_ in place, so they stay readable and
// insert refuses them later. Pending changes to values_ are not undone here.
void Context::detachAll() {
    auto detach = [](Record& r) {
        r.state_ = Record::State::Detached;
        r.rowid_ = 0;
        r.dirty_ = r.inUpdated_ = r.deleteWritten_ = false;
        r.changedColumns_ = 0;
        r.committed_.clear();
    };
    for (auto& [entity, rows] : rows_)
        for (auto& [id, weak] : rows)
            if (auto r = weak.lock())
                detach(*r);
    // Inserted records that were never flushed have no rowid and so no entry in rows_; they are
    // reached only through the sets. A record found in both places is detached twice, which
    // changes nothing.
    for (auto* set : {&inserted_, &updated_, &deleted_})
        for (auto& r : *set)
            detach(*r);
    rows_.clear();
    inserted_.clear();
    updated_.clear();
    deleted_.clear();
    droppedRows_.clear();
    clearWriteQueue();
}

// The flags must be cleared along with the list: a record left with queued_ set would be skipped
// by queueWrite from then on and its changes would never be written.
void Context::clearWriteQueue() {
    for (auto& r : toWrite_)
        r->queued_ = false;
    toWrite_.clear();
}

void Context::queueWrite(Record& r) {
    core_->unflushed = true;
    if (r.queued_)
        return;
    r.queued_ = true;
    // shared_from_this requires that a shared_ptr already owns the record. The queue's reference
    // keeps it alive until the next flush, even if it leaves its pending set meanwhile.
    toWrite_.push_back(r.shared_from_this());
}

// Tells whether the open transaction lags behind the record. A new record lags while it has no
// rowid (INSERT due) or was changed after its INSERT (UPDATE due); a deleted one lags until its
// DELETE has run.
bool Context::needsWrite(const Record& r) {
    switch (r.state_) {
        case Record::State::Inserted:
            return r.rowid_ == 0 || r.dirty_;
        case Record::State::Persisted:
            return r.inUpdated_ && r.dirty_;
        case Record::State::Deleted:
            return !r.deleteWritten_;
        case Record::State::Detached:
            return false;
    }
    return false;
}

// Compares addresses, so a different Entity object with the same name and attributes does not
// count as known.
bool Context::knows(const Entity& entity) const {
    return std::find(schema_.entities.begin(), schema_.entities.end(), &entity) !=
           schema_.entities.end();
}

bool Context::insert(const std::shared_ptr<Record>& record) {
    std::lock_guard g(*core_->mutex);
    // A record keeps core_ after it is detached, so one that was dropped or deleted cannot come in
    // again here; undoDelete is the way back for a dropped one.
    if (!record || record->core_ || !knows(record->entity()))
        return false;
    record->core_ = core_;
    record->state_ = Record::State::Inserted;
    record->rowid_ = 0;
    record->dirty_ = true;
    inserted_.push_back(record);
    queueWrite(*record);
    return true;
}

void Context::deleteObject(const std::shared_ptr<Record>& record) {
    std::lock_guard g(*core_->mutex);
    if (!record || record->core_ != core_)
        return;
    // Dropping a new record may add to droppedRows_ without passing through queueWrite. Unless the
    // flag is raised here, flush could return early and leave that row in the transaction.
    core_->unflushed = true;
    Record& r = *record;
    switch (r.state_) {
        case Record::State::Detached:
        case Record::State::Deleted:
            return;
        case Record::State::Inserted:
            removeFrom(inserted_, &r);
            // A nonzero rowid means a flush has already written the row, so it needs a DELETE.
            // forget looks the row up by rowid_ and has to run before that is zeroed below.
            if (r.rowid_ != 0) {
                droppedRows_.emplace_back(&r.entity(), r.rowid_);
                forget(r);
            }
            r.state_ = Record::State::Detached;
            r.rowid_ = 0;
            r.dirty_ = false;
            return;
        case Record::State::Persisted:
            // A record with pending updates already has its saved values in committed_. For an
            // unchanged one the current values are the saved ones, and they are copied so that
            // undoDelete and rollback find them in the same place.
            if (r.inUpdated_) {
                removeFrom(updated_, &r);
                r.inUpdated_ = false;
            } else {
                r.committed_ = r.values_;
            }
            r.state_ = Record::State::Deleted;
            r.deleteWritten_ = false;
            deleted_.push_back(record);
            queueWrite(r);
            return;
    }
}

// What has to be done depends on how far the deletion got: a dropped new record is queued as new,
// an unwritten DELETE is merely forgotten, and a written one needs its row inserted again.
void Context::undoDelete(const std::shared_ptr<Record>& record) {
    std::lock_guard g(*core_->mutex);
    if (!record || record->core_ != core_)
        return;
    Record& r = *record;
    if (r.state_ == Record::State::Detached) {
        // A new record dropped before its first save: pending again, written at the next
        // flush (its earlier row, if any, is removed by the flush first).
        if (std::find(inserted_.begin(), inserted_.end(), record) != inserted_.end())
            return;
        r.state_ = Record::State::Inserted;
        r.rowid_ = 0;
        r.dirty_ = true;
        r.changedColumns_ = 0;
        inserted_.push_back(record);
        queueWrite(r);
        return;
    }
    if (r.state_ != Record::State::Deleted)
        return;
    if (r.deleteWritten_ && transactionOpen_ && !sqlite3_get_autocommit(db_->getHandle())) {
        try {
            // Restores the saved values, not the pending ones. Pending changes are put back as an
            // ordinary update further down, so rollback can still return to the saved state.
            writeRestore(r, r.committed_.empty() ? r.values_ : r.committed_);
        } catch (const SQLite::Exception&) {
            // The row cannot come back into this transaction: write everything pending again
            // from the records once the transaction is gone.
            try {
                db_->exec("ROLLBACK");
            } catch (const SQLite::Exception&) {
                // Nothing of ours is committed after a failed ROLLBACK either.
            }
            // transactionOpen_ is still true at this point, and recovery depends on that: it acts
            // only when the flag is set while SQLite reports no transaction.
            recoverFromLostTransaction();
        }
    }
    removeFrom(deleted_, &r);
    r.state_ = Record::State::Persisted;
    r.deleteWritten_ = false;
    // Deleting an unchanged record copied values_ into committed_, so equal lists mean there was
    // nothing pending before the deletion.
    if (!r.committed_.empty() && r.committed_ != r.values_) {
        // It had changes of its own before the deletion: they are pending again.
        r.dirty_ = true;
        // An earlier flush may have written the changes and cleared the column bits, while the
        // restored row holds the saved values again. All columns are therefore marked; writeUpdate
        // masks off the bits beyond the entity's attributes.
        r.changedColumns_ = ~std::uint64_t(0);
        noteUpdated(record);
        queueWrite(r);
    } else {
        r.committed_.clear();
        r.dirty_ = false;
        r.changedColumns_ = 0;
    }
}

bool Context::owns(const Record& record) const {
    std::lock_guard g(*core_->mutex);
    // The core alone is not enough, because detached records keep pointing to it.
    return record.core_ == core_ && record.state_ != Record::State::Detached;
}

// Does not check for duplicates or fill committed_; the caller makes sure that the record is not
// in updated_ yet and that its saved values are kept.
void Context::noteUpdated(const std::shared_ptr<Record>& record) {
    record->inUpdated_ = true;
    updated_.push_back(record);
}

// Needs the rowid the record was registered under, so call it before rowid_ is reset. A missing
// entry does no harm.
void Context::forget(Record& r) {
    auto it = rows_.find(&r.entity());
    if (it != rows_.end())
        it->second.erase(r.rowid_);
}

void Context::recoverFromLostTransaction() {
    // The flag says a transaction is open while SQLite says none is: only then was it lost. In
    // other cases this returns at once, so flush and save can call it freely, before their work
    // and after an error.
    if (!transactionOpen_ || !sqlite3_get_autocommit(db_->getHandle()))
        return;
    // SQLite rolled the transaction back on its own (a failed COMMIT after an I/O error, a
    // full disk): nothing written so far is in the file, so every pending change is written
    // again from the records.
    transactionOpen_ = false;
    core_->unflushed = true;
    // The rowids came from the lost transaction and may be given to other rows, so their rows_
    // entries go too. Rowid 0 makes the next flush insert the records anew.
    for (auto& r : inserted_) {
        if (r->rowid_ != 0)
            forget(*r);
        r->rowid_ = 0;
        r->dirty_ = true;
    }
    for (auto& r : updated_) {
        r->dirty_ = true;
        r->changedColumns_ = ~std::uint64_t(0);
    }
    for (auto& r : deleted_)
        r->deleteWritten_ = false;
    // These rows existed only in the lost transaction, so nothing is left to delete.
    droppedRows_.clear();
    // Everything pending is to be written again, in the order the sets keep.
    clearWriteQueue();
    for (auto* set : {&inserted_, &updated_, &deleted_})
        for (auto& r : *set)
            queueWrite(*r);
}

void Context::beginIfNeeded() {
    if (transactionOpen_)
        return;
    // The transaction starts with the first write and stays open over later queries until save or
    // rollback. The flag is set only once BEGIN has succeeded.
    db_->exec("BEGIN");
    transactionOpen_ = true;
}

void Context::writeInsert(Record& r) {
    auto& s = statements_->byEntity[&r.entity()].insert;
    if (!s) {
        QString cols, marks;
        // The pk column is left out, so SQLite assigns the key, which is read back after the
        // INSERT. An entity without attributes needs DEFAULT VALUES, since SQLite accepts no empty
        // column list.
        for (const auto& a : r.entity().attributes) {
            cols += (cols.isEmpty() ? QString() : QStringLiteral(",")) + quoted(a.name);
            marks += marks.isEmpty() ? QStringLiteral("?") : QStringLiteral(",?");
        }
        const QString sql =
            r.entity().attributes.empty()
                ? QStringLiteral("INSERT INTO %1 DEFAULT VALUES").arg(quoted(r.entity().name))
                : QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                      .arg(quoted(r.entity().name), cols, marks);
        s = std::make_unique<SQLite::Statement>(*db_, utf8(sql));
    }
    s->reset();
    s->clearBindings();
    for (std::size_t i = 0; i < r.values_.size(); ++i)
        bindValue(*s, static_cast<int>(i) + 1, r.values_[i]);
    s->exec();
    r.rowid_ = db_->getLastInsertRowid();
    r.dirty_ = false;
    r.changedColumns_ = 0;
    // A weak reference: the map gives later fetches this same object but does not keep it alive.
    rows_[&r.entity()][r.rowid_] = r.weak_from_this();
}

void Context::writeUpdate(Record& r) {
    const auto& attributes = r.entity().attributes;
    // A mask with one bit per attribute: 10 attributes give (1 << 10) - 1 = 1023. Shifting a
    // 64-bit value by 64 is undefined, hence the separate case for 64 or more.
    const std::uint64_t all =
        attributes.size() >= 64 ? ~std::uint64_t(0) : (std::uint64_t(1) << attributes.size()) - 1;
    // Undo and recovery set all 64 bits. Masking makes that the same cache key as a change to
    // every real column, and an empty result returns early because UPDATE needs at least one
    // column.
    const std::uint64_t columns = r.changedColumns_ & all;
    if (columns == 0) {
        r.dirty_ = false;
        return;
    }
    // Only the changed columns: an UPDATE that sets every column makes SQLite maintain every
    // index of the table for the row, and a contact has eight indexed columns.
    auto& updates = statements_->byEntity[&r.entity()].updates;
    // Must come before the reference into the map is taken below, since clear would leave it
    // dangling.
    if (updates.size() >= kMaxCachedQueries && !updates.count(columns))
        updates.clear();
    auto& s = updates[columns];
    if (!s) {
        QString sets;
        for (std::size_t i = 0; i < attributes.size(); ++i)
            if (Record::columnBit(i) & columns)
                sets += (sets.isEmpty() ? QString() : QStringLiteral(",")) +
                        quoted(attributes[i].name) + "=?";
        s = std::make_unique<SQLite::Statement>(
            *db_, utf8(QStringLiteral("UPDATE %1 SET %2 WHERE \"pk\"=?")
                           .arg(quoted(r.entity().name), sets)));
    }
    s->reset();
    s->clearBindings();
    // Placeholders are numbered in the order in which the SQL text was built, by ascending
    // attribute index. With two changed columns they take 1 and 2, and the key takes 3.
    int n = 1;
    for (std::size_t i = 0; i < r.values_.size(); ++i)
        if (Record::columnBit(i) & columns)
            bindValue(*s, n++, r.values_[i]);
    s->bind(n, static_cast<int64_t>(r.rowid_));
    s->exec();
    r.dirty_ = false;
    r.changedColumns_ = 0;
}

// Takes entity and rowid instead of a record because droppedRows_ keeps only those two.
void Context::writeDelete(const Entity& entity, qint64 rowid) {
    auto& s = statements_->byEntity[&entity].remove;
    if (!s)
        s = std::make_unique<SQLite::Statement>(
            *db_, utf8(QStringLiteral("DELETE FROM %1 WHERE \"pk\"=?").arg(quoted(entity.name))));
    s->reset();
    s->clearBindings();
    s->bind(1, static_cast<int64_t>(rowid));
    s->exec();
}

// Names pk explicitly, unlike writeInsert, so the row returns under its old rowid and the record's
// rowid_ and rows_ entry stay valid. The key is parameter 1 and value i is parameter i + 2.
void Context::writeRestore(const Record& r, const std::vector<QVariant>& values) {
    QString cols = QStringLiteral("\"pk\""), marks = QStringLiteral("?");
    for (const auto& a : r.entity().attributes) {
        cols += u',' + quoted(a.name);
        marks += QStringLiteral(",?");
    }
    SQLite::Statement s(*db_, utf8(QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                                       .arg(quoted(r.entity().name), cols, marks)));
    s.bind(1, static_cast<int64_t>(r.rowid_));
    for (std::size_t i = 0; i < values.size(); ++i)
        bindValue(s, static_cast<int>(i) + 2, values[i]);
    s.exec();
}

bool Context::flush(QString* error) {
    std::lock_guard g(*core_->mutex);
    recoverFromLostTransaction();
    if (!core_->unflushed)
        return true;
    // The queue can hold only records that need nothing any more, such as one inserted and dropped
    // before any flush. Checking first avoids opening a transaction for them.
    if (droppedRows_.empty() && std::none_of(toWrite_.begin(), toWrite_.end(),
                                             [](const auto& r) { return needsWrite(*r); })) {
        clearWriteQueue();
        core_->unflushed = false;
        return true;
    }
    try {
        beginIfNeeded();
        // Goes before the inserts, so a record that was dropped and taken back loses its old row
        // before it gets a new one. An entry is removed only after its DELETE succeeded, so a
        // failed one is tried again.
        while (!droppedRows_.empty()) {
            writeDelete(*droppedRows_.back().first, droppedRows_.back().second);
            droppedRows_.pop_back();
        }
        // New rows first, then changed ones, then removals, as the sets are saved.
        for (auto& r : toWrite_) {
            if (r->state_ != Record::State::Inserted)
                continue;
            // A new record that already has a row from an earlier flush is updated; a second
            // INSERT would duplicate it.
            if (r->rowid_ == 0)
                writeInsert(*r);
            else if (r->dirty_)
                writeUpdate(*r);
        }
        for (auto& r : toWrite_)
            if (r->state_ == Record::State::Persisted && r->inUpdated_ && r->dirty_)
                writeUpdate(*r);
        for (auto& r : toWrite_) {
            if (r->state_ != Record::State::Deleted || r->deleteWritten_)
                continue;
            writeDelete(r->entity(), r->rowid_);
            r->deleteWritten_ = true;
        }
    } catch (const SQLite::Exception& e) {
        if (error)
            *error = QString::fromUtf8(e.what());
        // What was written leaves the queue; the rest stays for the next flush.
        std::erase_if(toWrite_, [](const auto& r) {
            // If the second of three inserts fails, the first leaves the queue and the other two
            // stay. unflushed remains true, so the next flush tries them again.
            if (needsWrite(*r))
                return false;
            r->queued_ = false;
            return true;
        });
        recoverFromLostTransaction();
        return false;
    }
    clearWriteQueue();
    core_->unflushed = false;
    return true;
}

// Turns the current result row into a record, reusing the live object for that rowid if there is
// one. The statement must select its columns in the order selectList gives.
std::shared_ptr<Record> Context::materialize(const Entity& entity, SQLite::Statement& row) {
    const qint64 id = row.getColumn(0).getInt64();
    auto& rows = rows_[&entity];
    auto readValues = [&](Record& r) {
        for (std::size_t i = 0; i < entity.attributes.size(); ++i)
            r.values_[i] =
                columnValue(row.getColumn(static_cast<int>(i) + 1), entity.attributes[i].type);
    };
    if (auto it = rows.find(id); it != rows.end()) {
        if (auto live = it->second.lock()) {
            // A record without pending changes takes what the file holds now.
            if (live->state_ == Record::State::Persisted && !live->inUpdated_ && !live->dirty_)
                readValues(*live);
            return live;
        }
    }
    // Reached when the rowid is unknown or its record has died; in the second case the expired
    // entry is overwritten below.
    auto r = entity.make();
    r->core_ = core_;
    r->state_ = Record::State::Persisted;
    r->rowid_ = id;
    readValues(*r);
    rows[id] = r;
    return r;
}

// The reference stays valid only until a later call empties the full cache, so finish with one
// statement before asking for another.
SQLite::Statement& Context::query(const QString& sql) {
    auto& cache = statements_->queries;
    auto it = cache.find(sql);
    if (it == cache.end()) {
        if (cache.size() >= kMaxCachedQueries)
            cache.clear();
        it = cache.emplace(sql, std::make_unique<SQLite::Statement>(*db_, utf8(sql))).first;
    }
    SQLite::Statement& s = *it->second;
    s.reset();
    s.clearBindings();
    return s;
}

std::optional<Context::RecordList> Context::fetch(const Entity& entity, const Query& query,
                                                  QString* error) {
    std::lock_guard g(*core_->mutex);
    if (!knows(entity)) {
        if (error)
            *error = QStringLiteral("%1 is not an entity of this store").arg(entity.name);
        return std::nullopt;
    }
    // Has to precede the SELECT, which sees pending changes only once they are in the transaction.
    // If they cannot be written the fetch fails rather than return outdated rows.
    if (!flush(error))
        return std::nullopt;
    QString& select = statements_->byEntity[&entity].select;
    if (select.isEmpty())
        select = QStringLiteral("SELECT %1 FROM %2").arg(selectList(entity), quoted(entity.name));
    QString sql = select;
    if (!query.where.isEmpty())
        sql += QStringLiteral(" WHERE (%1)").arg(query.where);
    if (!query.orderBy.isEmpty())
        sql += QStringLiteral(" ORDER BY ") + query.orderBy;
    // SQLite allows OFFSET only after LIMIT, so an offset alone is sent with LIMIT -1, which means
    // no limit; a limit of 0 gives no rows. Binding both numbers lets all pages of a query share
    // one cached statement.
    const bool limited = query.limit >= 0 || query.offset > 0;
    if (limited)
        sql += QStringLiteral(" LIMIT ? OFFSET ?");
    try {
        SQLite::Statement& s = this->query(sql);
        ResetOnExit done{s};
        int i = 1;
        for (const auto& p : query.params)
            bindValue(s, i++, p);
        if (limited) {
            s.bind(i++, static_cast<int64_t>(query.limit >= 0 ? query.limit : -1));
            s.bind(i++, static_cast<int64_t>(std::max<qint64>(query.offset, 0)));
        }
        RecordList out;
        while (s.executeStep())
            out.push_back(materialize(entity, s));
        auto& rows = rows_[&entity];
        auto& sweepAt = sweepAt_[&entity];
        // With 100 rows fetched and sweepAt still 0, the sweep runs above 4 * 100 + 1024 = 1424
        // entries. If 300 survive, sweepAt becomes 1624. The rows just fetched are held by out and
        // cannot be swept.
        if (rows.size() > std::max<std::size_t>(sweepAt, 4 * out.size() + 1024)) {
            std::erase_if(rows, [](const auto& kv) { return kv.second.expired(); });
            sweepAt = 2 * rows.size() + 1024;
        }
        return out;
    } catch (const SQLite::Exception& e) {
        if (error)
            *error = QString::fromUtf8(e.what());
        return std::nullopt;
    }
}

std::optional<qint64> Context::count(const Entity& entity, const QString& where,
                                     const QVariantList& params, QString* error) {
    std::lock_guard g(*core_->mutex);
    if (!knows(entity)) {
        if (error)
            *error = QStringLiteral("%1 is not an entity of this store").arg(entity.name);
        return std::nullopt;
    }
    if (!flush(error))
        return std::nullopt;
    QString sql = QStringLiteral("SELECT count(*) FROM %1").arg(quoted(entity.name));
    if (!where.isEmpty())
        sql += QStringLiteral(" WHERE (%1)").arg(where);
    try {
        SQLite::Statement& s = query(sql);
        ResetOnExit done{s};
        int i = 1;
        for (const auto& p : params)
            bindValue(s, i++, p);
        if (!s.executeStep())
            return 0;
        return s.getColumn(0).getInt64();
    } catch (const SQLite::Exception& e) {
        if (error)
            *error = QString::fromUtf8(e.what());
        return std::nullopt;
    }
}

Context::RecordList Context::insertedObjects() const {
    std::lock_guard g(*core_->mutex);
    // A copy, so the caller can delete or change records while looping without disturbing the
    // pending set.
    return inserted_;
}

Context::RecordList Context::updatedObjects() const {
    std::lock_guard g(*core_->mutex);
    return updated_;
}

Context::RecordList Context::deletedObjects() const {
    std::lock_guard g(*core_->mutex);
    return deleted_;
}

bool Context::hasChanges() const {
    std::lock_guard g(*core_->mutex);
    return !inserted_.empty() || !updated_.empty() || !deleted_.empty();
}

bool Context::save(QString* error) {
    std::lock_guard g(*core_->mutex);
    recoverFromLostTransaction();
    // The sets can be empty while a transaction is open, for instance after a new record was
    // flushed by a query and then dropped. It still has to be committed, or it would stay open.
    if (!hasChanges() && !transactionOpen_)
        return true;
    if (!flush(error))
        return false;
    try {
        if (transactionOpen_)
            db_->exec("COMMIT");
    } catch (const SQLite::Exception& e) {
        // SQLITE_BUSY (a reader holds the file) leaves the transaction open: the changes
        // stay pending and visible here, and the next save commits them.
        if (error)
            *error = QString::fromUtf8(e.what());
        // Does nothing if the transaction survived the failed COMMIT; if SQLite ended it,
        // everything pending is queued again.
        recoverFromLostTransaction();
        return false;
    }
    transactionOpen_ = false;
    // Only after a successful COMMIT do the records change state, so a failed save leaves them
    // pending. New records keep the rowid from their INSERT.
    for (auto& r : inserted_) {
        r->state_ = Record::State::Persisted;
        r->dirty_ = false;
    }
    for (auto& r : updated_) {
        r->inUpdated_ = false;
        r->dirty_ = false;
        r->committed_.clear();
    }
    // The row is gone for good, so its map entry goes as well, while the rowid is still known.
    // Callers that hold the record keep a detached object with its last values.
    for (auto& r : deleted_) {
        forget(*r);
        r->state_ = Record::State::Detached;
        r->rowid_ = 0;
        r->deleteWritten_ = false;
        r->committed_.clear();
    }
    inserted_.clear();
    updated_.clear();
    deleted_.clear();
    clearWriteQueue();
    return true;
}

void Context::rollback() {
    std::lock_guard g(*core_->mutex);
    if (transactionOpen_ && !sqlite3_get_autocommit(db_->getHandle())) {
        try {
            db_->exec("ROLLBACK");
        } catch (const SQLite::Exception&) {
            // A failed ROLLBACK leaves nothing of ours committed either.
        }
    }
    transactionOpen_ = false;
    droppedRows_.clear();
    for (auto& r : inserted_) {
        // These rowids disappear with the transaction and SQLite may assign them again; a leftover
        // entry would tie another row to this record.
        if (r->rowid_ != 0)
            forget(*r);
        r->state_ = Record::State::Detached;
        r->rowid_ = 0;
        r->dirty_ = false;
        r->changedColumns_ = 0;
    }
    for (auto& r : updated_) {
        r->values_ = r->committed_;
        r->committed_.clear();
        r->inUpdated_ = false;
        r->dirty_ = false;
        r->changedColumns_ = 0;
    }
    // Deleted records kept their rowid and rows_ entry, since only save forgets them, so the next
    // fetch finds the same objects. Their values return to the saved ones, which also discards
    // changes made before the deletion.
    for (auto& r : deleted_) {
        if (!r->committed_.empty())
            r->values_ = r->committed_;
        r->committed_.clear();
        r->state_ = Record::State::Persisted;
        r->deleteWritten_ = false;
        r->dirty_ = false;
        r->changedColumns_ = 0;
    }
    inserted_.clear();
    updated_.clear();
    deleted_.clear();
    clearWriteQueue();
}

}  // namespace lumora::store
