/*
 * Describes the contact and group tables to the store layer and fills in new contacts. Each record
 * constructor passes its class's entity to Record, and the schema gathers both entities with their
 * index statements. These descriptions are function-local statics, built on first use and shared
 * afterwards, so records and schema refer to the same Entity objects.
 */
#include "LMDataMgr/ContactRecords.h"

#include "LMDataMgr/DataMgr.h"

using lumora::store::Entity;
using lumora::store::Type;

const QStringList& Contact::textAttributeNames() {
    // The order must match Contact::Attr, because the accessors address values by position: Mobile
    // is 2 in both. Swapping names here alone would put values under the wrong columns.
    static const QStringList names = {
        "ContactID",       "ContactName",    "Mobile",          "Mobile2",       "PhoneNumber",
        "HomePhoneNumber", "BusinessMobile", "FaxNumber",       "Email",         "Email2",
        "MSN_ID",          "QQ_ID",          "ContactNickName", "Gender",        "Birthday",
        "IsLunar",         "Constellation",  "BloodType",       "HomeAddress",   "HomeZipCode",
        "Company",         "CompanyAddress", "CompanyZipCode",  "ContactGroups", "FirstLetter",
        "QuanPin",         "Deleted",        "DeletedFromGroup"};
    return names;
}

const Entity& Contact::entity() {
    static const Entity e = [] {
        std::vector<lumora::store::Attribute> attributes;
        for (const QString& name : textAttributeNames())
            attributes.push_back({name, Type::Text});
        // Added after the 28 texts, it gets index 28, which is Attr::DeletedDay.
        attributes.push_back({QStringLiteral("DeletedDay"), Type::Date});
        return Entity::of<Contact>(QStringLiteral("Contact"), std::move(attributes));
    }();
    return e;
}

Contact::Contact() : Record(entity()) {}

void Contact::initialiseNew() {
    // Relies on DeletedDay following every text attribute; a text placed after it would be missed.
    // Deleted and ContactID are set after the loop, which would otherwise blank them.
    for (int i = 0; i < Attr::DeletedDay; ++i)
        setValue(i, QStringLiteral(""));
    setDeleted(QStringLiteral("0"));
    setContactID(DataMgr::UUIDString());
    setValue(Attr::DeletedDay, QVariant());
}

const Entity& ContactGroup::entity() {
    static const Entity e = Entity::of<ContactGroup>(
        QStringLiteral("ContactGroup"),
        {{QStringLiteral("GroupID"), Type::Text}, {QStringLiteral("GroupName"), Type::Text}});
    return e;
}

ContactGroup::ContactGroup() : Record(entity()) {}

const lumora::store::Schema& contactsSchema() {
    static const lumora::store::Schema s{
        1,
        {&Contact::entity(), &ContactGroup::entity()},
        {QStringLiteral("CREATE INDEX Contact_ContactID ON Contact(ContactID)"),
         QStringLiteral("CREATE INDEX Contact_ContactGroups ON Contact(ContactGroups)"),
         QStringLiteral("CREATE INDEX Contact_Mobile ON Contact(Mobile)"),
         QStringLiteral("CREATE INDEX Contact_Mobile2 ON Contact(Mobile2)"),
         QStringLiteral("CREATE INDEX Contact_PhoneNumber ON Contact(PhoneNumber)"),
         QStringLiteral("CREATE INDEX Contact_HomePhoneNumber ON Contact(HomePhoneNumber)"),
         QStringLiteral("CREATE INDEX Contact_BusinessMobile ON Contact(BusinessMobile)"),
         QStringLiteral("CREATE INDEX ContactGroup_GroupID ON ContactGroup(GroupID)")}};
    return s;
}
