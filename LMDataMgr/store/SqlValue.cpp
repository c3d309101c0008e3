/*
 * Carries values between QVariant and SQLite's parameters and columns. Binding goes by the type
 * the QVariant holds, while reading goes by the attribute's declared type, because an INTEGER
 * column alone does not tell a date from a number.
 */
#include "LMDataMgr/store/SqlValue.h"

#include <SQLiteCpp/Column.h>
#include <SQLiteCpp/Statement.h>
#include <QDateTime>

namespace lumora::store {

void bindValue(SQLite::Statement& s, int index, const QVariant& value) {
    if (!value.isValid()) {
        s.bind(index);
        return;
    }
    switch (value.typeId()) {
        case QMetaType::Bool:
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::Long:
        case QMetaType::ULong:
        case QMetaType::LongLong:
        case QMetaType::ULongLong:
        case QMetaType::Short:
        case QMetaType::UShort:
        case QMetaType::Char:
        case QMetaType::SChar:
        case QMetaType::UChar:
            s.bind(index, static_cast<int64_t>(value.toLongLong()));
            return;
        case QMetaType::Double:
        case QMetaType::Float:
            s.bind(index, value.toDouble());
            return;
        case QMetaType::QDateTime: {
            const QDateTime d = value.toDateTime();
            // A valid QVariant can hold an invalid QDateTime, which the check at the top lets
            // through; it is bound as NULL here.
            if (d.isValid())
                s.bind(index, static_cast<int64_t>(d.toMSecsSinceEpoch()));
            else
                s.bind(index);
            return;
        }
        case QMetaType::QByteArray: {
            const QByteArray b = value.toByteArray();
            static const char empty = 0;  // a null pointer would bind NULL, not an empty blob
            s.bind(index, b.isEmpty() ? static_cast<const void*>(&empty) : b.constData(),
                   static_cast<int>(b.size()));
            return;
        }
        default:
            // QString values take this path too, along with types that have no case of their own.
            s.bind(index, value.toString().toStdString());
            return;
    }
}

QVariant columnValue(const SQLite::Column& c, Type type) {
    if (c.isNull())
        return {};
    switch (type) {
        case Type::Text: {
            const char* text = c.getText();  // before getBytes(): it may convert the value
            // Passing the byte count keeps text after an embedded zero character, which a plain C
            // string read would cut off.
            return QString::fromUtf8(text, c.getBytes());
        }
        case Type::Integer:
            return QVariant(static_cast<qlonglong>(c.getInt64()));
        case Type::Real:
            return c.getDouble();
        case Type::Date:
            // The result is in local time but names the same instant, so binding it again gives
            // the same milliseconds.
            return QDateTime::fromMSecsSinceEpoch(c.getInt64());
        case Type::Bytes: {
            // SQLite returns a null pointer for a zero-length blob; with length 0 this still
            // becomes a valid, empty QByteArray, distinct from NULL.
            const void* blob = c.getBlob();
            return QByteArray(static_cast<const char*>(blob), c.getBytes());
        }
    }
    return {};
}

}  // namespace lumora::store
