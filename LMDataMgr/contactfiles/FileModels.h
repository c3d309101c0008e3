#pragma once
// The row models of the four contact file layouts (ContactLayouts.h): one text per column, a
// contact converted to a row (or card) and back.
//
// FileModel holds the values; the four classes give the layouts their own names for the same
// operations. The key number (the column that carries Mobile) is what the import looks
// duplicates up by.
//
// Thread contract: models are plain values; the conversions read and write the contact's
// record (which takes its store's lock per access, store/Record.h) on the caller's thread.
#include <QString>
#include <QStringList>
#include <memory>

#include "LMDataMgr/contactfiles/ContactLayouts.h"

class Contact;
class LMContactDataMgr;

class FileModel {
  public:
    virtual ~FileModel() = default;

    lumora::contactfiles::FileType fileType() const { return layout_->type; }
    const lumora::contactfiles::Layout& layout() const { return *layout_; }

    // The value of a property of the layout ("" for a property it does not have).
    QString value(QStringView property) const;
    void setValue(QStringView property, const QString& value);
    const QStringList& values() const { return values_; }
    QString keyNumber() const { return values_[layout_->keyColumn]; }

    // Fills the columns from one CSV record (CSV layouts); false when it has too few fields.
    bool setFromRecord(const lumora::contactfiles::CsvRecord& record);
    // The mapped columns take the contact's attributes (a missing one is ""), the others are
    // emptied; false for a null contact.
    bool setFromContact(const std::shared_ptr<Contact>& contact);
    // Writes the mapped columns into `contact`, or into a new contact of `store` when null,
    // and sets Deleted to "0"; not saved. Null when no contact can be made (store closed).
    virtual std::shared_ptr<Contact> convertToContactModel(std::shared_ptr<Contact> contact,
                                                           LMContactDataMgr& store) const;
    std::shared_ptr<Contact> convertToContactModel(std::shared_ptr<Contact> contact) const;
    // Writes the mapped columns into an existing contact, except the attributes this layout
    // leaves alone when it overwrites (the vCard layout keeps Constellation).
    void overwrite(Contact& contact) const;

  protected:
    explicit FileModel(lumora::contactfiles::FileType type);
    // One CSV line (or the text of one record).
    bool setFromLine(QStringView line);
    void writeInto(Contact& contact, bool overwriting) const;

    const lumora::contactfiles::Layout* layout_;
    QStringList values_;
};

class FileModleCSV : public FileModel {
  public:
    FileModleCSV();
    bool setCSVModleWithString(QStringView line) { return setFromLine(line); }
    bool setCSVModleWithContactModel(const std::shared_ptr<Contact>& c) {
        return setFromContact(c);
    }
    QString getCSVString() const;
};

class FileModleCSVForFoxmail : public FileModel {
  public:
    FileModleCSVForFoxmail();
    bool setCSVMoelForFoxmailWithString(QStringView line) { return setFromLine(line); }
    bool setCSVMoelForFoxmailWithContactModel(const std::shared_ptr<Contact>& c) {
        return setFromContact(c);
    }
    QString getCSVStringOfFoxmailFormat() const;
};

class FileModleCSVForOutlook : public FileModel {
  public:
    FileModleCSVForOutlook();
    bool setCSVModelForOutlookWithString(QStringView line) { return setFromLine(line); }
    bool setCSVModelForOutlookWithContactModel(const std::shared_ptr<Contact>& c) {
        return setFromContact(c);
    }
    QString getCSVStringOfOutlookFormat() const;
};

class FileModlevCard : public FileModel {
  public:
    FileModlevCard();
    // The text of one card without its "BEGIN:VCARD", "VERSION:3.0" and "END:VCARD" lines;
    // false only for an empty text. Each value found goes to the console.
    bool setVcardModelWithString(QStringView cardText);
    bool setVcardModelWithContactModel(const std::shared_ptr<Contact>& c) {
        return setFromContact(c);
    }
    // The whole card, every line ending with a line feed.
    QString getVcardString() const;
    std::shared_ptr<Contact> convertToContactModel(std::shared_ptr<Contact> contact,
                                                   LMContactDataMgr& store) const override;
    using FileModel::convertToContactModel;
};

// A new, empty model of the layout.
std::unique_ptr<FileModel> makeFileModel(lumora::contactfiles::FileType type);
