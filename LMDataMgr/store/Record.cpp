/*
 * Holds one record's attribute values in memory and reports changes to the context that owns it.
 * Access by name resolves to an index and then takes the same path as access by index. A change is
 * converted to the attribute's type, compared with the current value, and only if it differs
 * stored and queued for writing. Records of one context share the mutex in its core.
 */
#include "LMDataMgr/store/Record.h"

#include "LMDataMgr/store/Context.h"

namespace lumora::store {

int Entity::indexOf(QStringView attribute) const {
    for (std::size_t i = 0; i < attributes.size(); ++i)
        if (attributes[i].name == attribute)
            return static_cast<int>(i);
    return -1;
}

QVariant normalized(Type type, const QVariant& value) {
    if (!value.isValid())
        return {};
    switch (type) {
        case Type::Text:
            return QVariant(value.toString());
        case Type::Integer:
            return QVariant(value.toLongLong());
        case Type::Real:
            return QVariant(value.toDouble());
        case Type::Date: {
            const QDateTime d = value.toDateTime();
            return d.isValid() ? QVariant(d) : QVariant();
        }
        case Type::Bytes:
            return QVariant(value.toByteArray());
    }
    return {};
}

// The values start as one invalid QVariant per attribute, so a new record reads as all NULL.
Record::Record(const Entity& entity) : entity_(&entity), values_(entity.attributes.size()) {}

Record::~Record() = default;

// Without a core there is no mutex to take, and the returned lock owns nothing.
std::unique_lock<std::recursive_mutex> Record::lock() const {
    if (core_)
        return std::unique_lock<std::recursive_mutex>(*core_->mutex);
    return {};
}

QVariant Record::value(int index) const {
    auto g = lock();
    if (index < 0 || static_cast<std::size_t>(index) >= values_.size())
        return {};
    return values_[static_cast<std::size_t>(index)];
}

QVariant Record::value(QStringView attribute) const {
    // An unknown name gives -1, which the range check in the index overload turns into an invalid
    // value.
    return value(entity_->indexOf(attribute));
}

void Record::setValue(int index, const QVariant& value) {
    auto g = lock();
    if (index < 0 || static_cast<std::size_t>(index) >= values_.size())
        return;
    const auto i = static_cast<std::size_t>(index);
    QVariant v = normalized(entity_->attributes[i].type, value);
    // Validity is compared as well as value, so going from NULL to an empty text counts as a
    // change.
    if (v.isValid() == values_[i].isValid() && v == values_[i])
        return;
    Context* owner = core_ ? core_->owner : nullptr;
    // The snapshot must be taken before the new value is stored. While inUpdated_ is set it is not
    // taken again: after changes from 1 to 2 to 3, committed_ still holds 1. shared_from_this()
    // needs the record to be held by a shared_ptr.
    if (owner && state_ == State::Persisted && !inUpdated_) {
        committed_ = values_;
        owner->noteUpdated(shared_from_this());
    }
    values_[i] = std::move(v);
    if (owner && state_ != State::Detached) {
        dirty_ = true;
        // Changing attribute 2 sets bit value 4; earlier bits stay set, so several changes add up.
        changedColumns_ |= columnBit(i);
        core_->unflushed = true;
        owner->queueWrite(*this);
    }
}

bool Record::setValue(QStringView attribute, const QVariant& value) {
    const int index = entity_->indexOf(attribute);
    if (index < 0)
        return false;
    setValue(index, value);
    return true;
}

qint64 Record::objectId() const {
    auto g = lock();
    return rowid_;
}

Record::State Record::state() const {
    auto g = lock();
    return state_;
}

}  // namespace lumora::store
