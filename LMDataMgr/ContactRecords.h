#pragma once
// The records of the contacts store ("Contacts", schema "LMContactComDataModel"): contacts and
// their groups. Values are texts except DeletedDay (a date); a null QString / QDateTime is a
// missing value.
//
// Reading and changing a record takes its store's lock (store/Record.h); changes are pending
// until the store saves.
#include <QDateTime>
#include <QString>
#include <QStringList>

#include "LMDataMgr/store/Entity.h"
#include "LMDataMgr/store/Record.h"

class Contact : public lumora::store::Record {
  public:
    // Attribute indexes, in the order of the table's columns.
    struct Attr {
        enum : int {
            ContactID,
            ContactName,
            Mobile,
            Mobile2,
            PhoneNumber,
            HomePhoneNumber,
            BusinessMobile,
            FaxNumber,
            Email,
            Email2,
            MSN_ID,
            QQ_ID,
            ContactNickName,
            Gender,
            Birthday,
            IsLunar,
            Constellation,
            BloodType,
            HomeAddress,
            HomeZipCode,
            Company,
            CompanyAddress,
            CompanyZipCode,
            ContactGroups,
            FirstLetter,
            QuanPin,
            Deleted,
            DeletedFromGroup,
            DeletedDay,
            Count
        };
    };
    static const lumora::store::Entity& entity();
    // The names of the 28 text attributes (all but DeletedDay), in column order: for code
    // that copies a contact field by field (synchronisation, import and export).
    static const QStringList& textAttributeNames();

    Contact();

    // Sets every text attribute to the empty text, Deleted to "0", ContactID to a new UUID
    // text and DeletedDay to nothing: the state of a contact made here.
    void initialiseNew();

#define LM_CONTACT_TEXT(Name)          \
    QString Name() const {             \
        return text(Attr::Name);       \
    }                                  \
    void set##Name(const QString& v) { \
        setValue(Attr::Name, v);       \
    }
    LM_CONTACT_TEXT(ContactID)
    LM_CONTACT_TEXT(ContactName)
    LM_CONTACT_TEXT(Mobile)
    LM_CONTACT_TEXT(Mobile2)
    LM_CONTACT_TEXT(PhoneNumber)
    LM_CONTACT_TEXT(HomePhoneNumber)
    LM_CONTACT_TEXT(BusinessMobile)
    LM_CONTACT_TEXT(FaxNumber)
    LM_CONTACT_TEXT(Email)
    LM_CONTACT_TEXT(Email2)
    LM_CONTACT_TEXT(MSN_ID)
    LM_CONTACT_TEXT(QQ_ID)
    LM_CONTACT_TEXT(ContactNickName)
    LM_CONTACT_TEXT(Gender)
    LM_CONTACT_TEXT(Birthday)
    LM_CONTACT_TEXT(IsLunar)
    LM_CONTACT_TEXT(Constellation)
    LM_CONTACT_TEXT(BloodType)
    LM_CONTACT_TEXT(HomeAddress)
    LM_CONTACT_TEXT(HomeZipCode)
    LM_CONTACT_TEXT(Company)
    LM_CONTACT_TEXT(CompanyAddress)
    LM_CONTACT_TEXT(CompanyZipCode)
    LM_CONTACT_TEXT(ContactGroups)
    LM_CONTACT_TEXT(FirstLetter)
    LM_CONTACT_TEXT(QuanPin)
    LM_CONTACT_TEXT(Deleted)
    LM_CONTACT_TEXT(DeletedFromGroup)
#undef LM_CONTACT_TEXT
    QDateTime DeletedDay() const {
        return date(Attr::DeletedDay);
    }
    void setDeletedDay(const QDateTime& v) {
        setValue(Attr::DeletedDay, v);
    }
};

class ContactGroup : public lumora::store::Record {
  public:
    struct Attr {
        enum : int { GroupID, GroupName, Count };
    };
    static const lumora::store::Entity& entity();

    ContactGroup();

    QString GroupID() const { return text(Attr::GroupID); }
    void setGroupID(const QString& v) { setValue(Attr::GroupID, v); }
    QString GroupName() const { return text(Attr::GroupName); }
    void setGroupName(const QString& v) { setValue(Attr::GroupName, v); }
};

// The schema of the file "Contacts": the two tables, and indexes for the lookups by
// identifier, by group and by phone number.
const lumora::store::Schema& contactsSchema();
