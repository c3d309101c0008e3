/*
 * Describes two record types and the schema that joins them. Each type hands its own static entity
 * description to the Record base on construction, and its typed accessors read and write values
 * through the base by attribute number. testSchema() gathers both descriptions and adds an index
 * on the note's count.
 */
#pragma once
// A small store for the tests of the store base: notes with a title, a body, a time, a number,
// a real and bytes, and tags.
#include "LMDataMgr/store/Entity.h"
#include "LMDataMgr/store/Record.h"

class TestNote : public lumora::store::Record {
  public:
    // Must keep the order of the attribute list in entity(): Count is 3, and "count" is the entry
    // at index 3. Insert or move an attribute in both places, or accessors reach the wrong column.
    enum Attr { Title, Body, Stamp, Count, Ratio, Blob };
    static const lumora::store::Entity& entity() {
        using lumora::store::Type;
        static const auto e =
            lumora::store::Entity::of<TestNote>("TestNote", {{"title", Type::Text},
                                                             {"body", Type::Text},
                                                             {"stamp", Type::Date},
                                                             {"count", Type::Integer},
                                                             {"ratio", Type::Real},
                                                             {"blob", Type::Bytes}});
        return e;
    }
    TestNote() : Record(entity()) {}

    QString title() const { return text(Title); }
    void setTitle(const QString& s) { setValue(Title, s); }
    qint64 count() const { return integer(Count); }
    void setCount(qint64 n) { setValue(Count, n); }
    QDateTime stamp() const { return date(Stamp); }
};

class TestTag : public lumora::store::Record {
  public:
    enum Attr { Name };
    static const lumora::store::Entity& entity() {
        static const auto e =
            lumora::store::Entity::of<TestTag>("TestTag", {{"name", lumora::store::Type::Text}});
        return e;
    }
    TestTag() : Record(entity()) {}
    QString name() const { return text(Name); }
    void setName(const QString& s) { setValue(Name, s); }
};

inline const lumora::store::Schema& testSchema() {
    // The pointers stay valid because both entities are function-local statics, built on first
    // use. The index SQL repeats the table and column names as text, so a rename must change it
    // too.
    static const lumora::store::Schema s{
        1,
        {&TestNote::entity(), &TestTag::entity()},
        {QStringLiteral("CREATE INDEX TestNote_count ON TestNote(count)")}};
    return s;
}
