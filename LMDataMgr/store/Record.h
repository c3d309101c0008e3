#pragma once
// One object of an entity: the base of the record classes (Contact, LMSms, ...).
//
// A record belongs to at most one context (Context.h). While it does, reading and changing
// it takes its store's lock, so records may be read from any thread; changing one marks it
// updated in its context (pending until the context saves or rolls back). A record of a
// closed context (account switch) is detached: it keeps its values, and changes to it reach
// no store.
//
// Records are always held by std::shared_ptr; the context keeps its pending ones alive.
#include <QDateTime>
#include <QVariant>
#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "LMDataMgr/store/Entity.h"

namespace lumora::store {

class Context;
namespace detail {
struct ContextCore;
}

class Record : public std::enable_shared_from_this<Record> {
  public:
    enum class State {
        Detached,   // in no context (new and not inserted, or its context closed)
        Inserted,   // inserted into a context, not yet saved
        Persisted,  // saved; possibly changed since (then in the context's updated set)
        Deleted,    // deleted in a context, not yet saved
    };

    virtual ~Record();
    Record(const Record&) = delete;
    Record& operator=(const Record&) = delete;

    const Entity& entity() const { return *entity_; }

    // The value of attribute `index` (an index of entity().attributes); invalid for NULL.
    QVariant value(int index) const;
    QVariant value(QStringView attribute) const;  // invalid for an unknown name
    // Sets a value, converted to the attribute's type (an invalid QVariant is NULL). A value
    // equal to the current one changes nothing.
    void setValue(int index, const QVariant& value);
    bool setValue(QStringView attribute, const QVariant& value);  // false for an unknown name

    // The row's key; 0 while the record has no row.
    qint64 objectId() const;
    State state() const;

  protected:
    explicit Record(const Entity& entity);

    // Typed reads for the accessors of record classes.
    QString text(int index) const { return value(index).toString(); }
    qint64 integer(int index) const { return value(index).toLongLong(); }
    double real(int index) const { return value(index).toDouble(); }
    QDateTime date(int index) const { return value(index).toDateTime(); }
    QByteArray bytes(int index) const { return value(index).toByteArray(); }

  private:
    friend class Context;
    std::unique_lock<std::recursive_mutex> lock() const;

    const Entity* entity_;
    std::shared_ptr<detail::ContextCore> core_;  // set once, when first inserted or fetched
    std::vector<QVariant> values_;
    std::vector<QVariant> committed_;  // values at the last save, while changed since
    State state_ = State::Detached;
    qint64 rowid_ = 0;            // the row in the file or in the open transaction
    bool dirty_ = false;          // changed since last written to the transaction
    bool inUpdated_ = false;      // member of the context's updated set
    bool deleteWritten_ = false;  // the DELETE is in the open transaction
    bool queued_ = false;         // in its context's list of records to write
    // The columns changed since the row was last written to the open transaction, one bit per
    // attribute (from the 64th on, all share the last bit).
    std::uint64_t changedColumns_ = 0;
    static std::uint64_t columnBit(std::size_t index) {
        return std::uint64_t(1) << std::min<std::size_t>(index, 63);
    }
};

// Converts a value to what an attribute of `type` holds (invalid stays invalid).
QVariant normalized(Type type, const QVariant& value);

}  // namespace lumora::store
