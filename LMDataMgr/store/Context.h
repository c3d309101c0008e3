#pragma once
// The unit of work of one open store file: what the stores' callers know as the store context.
//
// - insert / insertNew / deleteObject / Record::setValue make pending changes: they are kept
//   in the inserted, updated and deleted sets and are visible to every fetch and count of this
//   context (they are written into an open SQLite transaction before each query), never to
//   another connection.
// - save() commits the transaction: all pending changes reach the file, or none does. A
//   failed save keeps them pending (and visible), to be saved or rolled back later.
// - rollback() discards them: inserted records are detached, updated ones get their saved
//   values back, deleted ones are present again.
// - The same row is always the same record object while anyone holds it.
//
// Queries are SQL fragments written in code (a WHERE condition, an ORDER BY list) with "?"
// placeholders; every outside value travels as a bound parameter, never as SQL text.
//
// Thread contract: every call takes the store's lock (the recursive mutex given at creation,
// the one records take too), so a context may be used from any thread; a caller that needs
// several calls to be one step (new, fill, save) holds that lock around them (DataMgr's
// managedObjectContext() does).
#include <QString>
#include <QVariantList>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include "LMDataMgr/store/Entity.h"
#include "LMDataMgr/store/Record.h"

namespace SQLite {
class Database;
class Statement;
}  // namespace SQLite

namespace lumora::store {

namespace detail {
struct ContextCore {
    std::shared_ptr<std::recursive_mutex> mutex;
    Context* owner = nullptr;  // null once the context is gone
    // Some change may not be in the open transaction yet; false lets a query skip the scan of
    // the pending records (a bulk import queries once per row).
    bool unflushed = false;
};
}  // namespace detail

struct Query {
    QString where;        // condition after WHERE, with "?" placeholders; empty: every row
    QVariantList params;  // bound in order
    QString orderBy;      // list after ORDER BY; empty: store order
    qint64 limit = -1;    // at most this many rows; negative: no limit
    qint64 offset = 0;    // rows skipped first

    Query() = default;
    Query(QString where, QVariantList params = {}, QString orderBy = {}, qint64 limit = -1,
          qint64 offset = 0)
        : where(std::move(where)),
          params(std::move(params)),
          orderBy(std::move(orderBy)),
          limit(limit),
          offset(offset) {}
};

class Context {
  public:
    using RecordList = std::vector<std::shared_ptr<Record>>;

    // Takes over an open connection whose schema is `schema` (see StoreFile.h).
    Context(std::unique_ptr<SQLite::Database> db, const Schema& schema,
            std::shared_ptr<std::recursive_mutex> lock);
    // Rolls back what is pending and detaches every record.
    ~Context();
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    // Inserts a new record of class T (pending).
    template <class T>
    std::shared_ptr<T> insertNew() {
        auto r = std::make_shared<T>();
        insert(r);
        return r;
    }
    // Inserts a detached record that never belonged to a context; false otherwise, or when
    // its entity is not in this schema.
    bool insert(const std::shared_ptr<Record>& record);
    // Deletes a record of this context (pending). An inserted, unsaved one is simply dropped.
    void deleteObject(const std::shared_ptr<Record>& record);
    // Takes back the deletion of `record` made by deleteObject since the last save or
    // rollback, leaving every other pending change alone: a saved record is present again
    // with its pending changes, an unsaved new one is inserted (pending) again. Nothing
    // happens for a record this context did not delete.
    void undoDelete(const std::shared_ptr<Record>& record);
    // Whether `record` is a record of this context now: inserted, fetched or deleted here and
    // not detached since (a record of a closed context, or one never inserted, is not).
    bool owns(const Record& record) const;

    // The rows of `entity` matching `query`, pending changes included; nullopt on an error.
    // Keep the result in a variable before looping over it: `for (x : *ctx.fetch(...))`
    // loops over a destroyed temporary.
    std::optional<RecordList> fetch(const Entity& entity, const Query& query,
                                    QString* error = nullptr);
    template <class T>
    std::optional<std::vector<std::shared_ptr<T>>> fetch(const Query& query,
                                                         QString* error = nullptr) {
        auto rows = fetch(T::entity(), query, error);
        if (!rows)
            return std::nullopt;
        std::vector<std::shared_ptr<T>> out;
        out.reserve(rows->size());
        for (auto& r : *rows)
            out.push_back(std::static_pointer_cast<T>(std::move(r)));
        return out;
    }
    // The number of rows of `entity` matching `where`, pending changes included.
    std::optional<qint64> count(const Entity& entity, const QString& where = {},
                                const QVariantList& params = {}, QString* error = nullptr);

    // The pending sets, in the order the records entered them.
    RecordList insertedObjects() const;
    RecordList updatedObjects() const;
    RecordList deletedObjects() const;
    bool hasChanges() const;

    // Commits every pending change; true when there was nothing to commit.
    bool save(QString* error = nullptr);
    // Discards every pending change.
    void rollback();

    // Writes the pending changes into the open transaction, so SQL run on database() sees
    // them (the queries above do this themselves).
    bool flush(QString* error = nullptr);
    // The connection, for statements the calls above do not cover. Hold the store's lock.
    SQLite::Database& database() { return *db_; }
    std::recursive_mutex& mutex() const { return *core_->mutex; }

  private:
    friend class Record;
    struct Statements;

    // A prepared statement for `sql`, kept for the next query of the same text; reset and
    // without bindings.
    SQLite::Statement& query(const QString& sql);
    void noteUpdated(const std::shared_ptr<Record>& record);
    // Puts a record with something to write into toWrite_ (once).
    void queueWrite(Record& record);
    void clearWriteQueue();
    static bool needsWrite(const Record& record);
    bool knows(const Entity& entity) const;
    void beginIfNeeded();
    void recoverFromLostTransaction();
    void writeInsert(Record& r);
    void writeUpdate(Record& r);
    void writeDelete(const Entity& entity, qint64 rowid);
    // Puts a saved row whose DELETE is in the open transaction back, with its saved values.
    void writeRestore(const Record& r, const std::vector<QVariant>& values);
    std::shared_ptr<Record> materialize(const Entity& entity, SQLite::Statement& row);
    void detachAll();
    void forget(Record& r);

    std::unique_ptr<SQLite::Database> db_;
    Schema schema_;
    std::shared_ptr<detail::ContextCore> core_;
    std::unique_ptr<Statements> statements_;
    bool transactionOpen_ = false;
    RecordList inserted_, updated_, deleted_;
    // The pending records changed since the last flush, in the order they changed: a flush
    // writes these alone, so a query after each of many changes costs what changed, not
    // what is pending.
    RecordList toWrite_;
    // Rows of inserted records deleted again before a save, still to be removed from the
    // open transaction.
    std::vector<std::pair<const Entity*, qint64>> droppedRows_;
    std::unordered_map<const Entity*, std::unordered_map<qint64, std::weak_ptr<Record>>> rows_;
    // The size of an entity's rows_ map at which expired entries are swept out next: twice
    // what stayed after the last sweep, so sweeping costs O(1) per row however many are alive.
    std::unordered_map<const Entity*, std::size_t> sweepAt_;
};

}  // namespace lumora::store
