#pragma once
// Values between QVariant and SQLite (conversions listed in Entity.h).
#include <QVariant>

#include "LMDataMgr/store/Entity.h"

namespace SQLite {
class Statement;
class Column;
}  // namespace SQLite

namespace lumora::store {

// Binds `value` to parameter `index` (1-based): invalid -> NULL, texts as UTF-8, booleans and
// integers as INTEGER, reals as REAL, QDateTime as INTEGER milliseconds since the epoch,
// QByteArray as BLOB; other types as their text.
void bindValue(SQLite::Statement& statement, int index, const QVariant& value);

// The value of a column for an attribute of `type`; NULL gives an invalid QVariant.
QVariant columnValue(const SQLite::Column& column, Type type);

}  // namespace lumora::store
