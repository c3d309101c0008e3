#pragma once
// What a store holds: entities (one SQLite table each, one C++ record class each) and the
// schema that lists them with its version.
//
// A record class names its entity and gives typed accessors:
//
//     class LMSms : public lumora::store::Record {
//     public:
//         enum Attr { readStatus, smsGUID, smsContent, sendTime };   // attribute indexes
//         static const lumora::store::Entity& entity() {
//             static const auto e = lumora::store::Entity::of<LMSms>("LMSms", {
//                 {"readStatus", Type::Integer}, {"smsGUID", Type::Text},
//                 {"smsContent", Type::Text}, {"sendTime", Type::Date}});
//             return e;
//         }
//         LMSms() : Record(entity()) {}
//         QString smsContent() const { return text(smsContent); }
//         void setSmsContent(const QString& s) { setValue(smsContent, s); }
//     };
//
// The table is "<entity name>" with the primary key column "pk" (INTEGER PRIMARY KEY) and
// one column per attribute, named as the attribute. Column values:
//   Text -> TEXT (UTF-8), Integer -> INTEGER, Real -> REAL, Bytes -> BLOB,
//   Date -> INTEGER milliseconds since 1970-01-01 UTC; a null value -> NULL.
// The same conversions apply to bound query parameters (a QDateTime binds as milliseconds).
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace lumora::store {

class Record;

enum class Type { Text, Integer, Real, Date, Bytes };

struct Attribute {
    QString name;
    Type type;
};

struct Entity {
    QString name;  // table and class name
    std::vector<Attribute> attributes;
    std::function<std::shared_ptr<Record>()> make;  // a new, detached object of the class

    // Index of an attribute, -1 when the entity has none of that name.
    int indexOf(QStringView attribute) const;

    template <class T>
    static Entity of(QString name, std::vector<Attribute> attributes) {
        return Entity{std::move(name), std::move(attributes),
                      [] { return std::static_pointer_cast<Record>(std::make_shared<T>()); }};
    }
};

struct Schema {
    int version = 1;                      // PRAGMA user_version of the store file
    std::vector<const Entity*> entities;  // one table each
    QStringList extraStatements;          // run once when the file is created (indexes)
};

}  // namespace lumora::store
