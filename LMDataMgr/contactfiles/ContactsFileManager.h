#pragma once
// Contact import and export: a list of contacts written to a file in one of the four layouts
// (1100 generic CSV, 1101 Foxmail CSV, 1102 Outlook CSV, 1103 vCard; ContactLayouts.h), and
// such a file read into the logged-in account's address book.
//
// Files are UTF-16 with a byte-order mark (written FF FE, little-endian). A CSV file is the
// layout's header line and one row per contact, each ending with a line feed; a vCard file is
// the cards one after another.
//
// The import never duplicates a contact: a row whose key number (the mobile column) already
// belongs to a contact is set aside in numbersExisted, for overwriteContactPerson after the
// user agreed; a row whose number belongs to a contact marked deleted brings it back. Only rows
// whose key number has 11 or 12 characters are read. The whole file is one change of the store
// (one save, one write of the synchronisation journal): it is imported completely or not at all.
//
// One manager serves one import and its overwrite. Thread contract: the caller's thread (the
// main thread); the store is used through its own lock.
#include <QString>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

#include "LMDataMgr/contactfiles/FileModels.h"
#include "LMDataMgr/store/Record.h"

class LMContactDataMgr;

class ContactsFileManager {
  public:
    // The "nothing imported" result.
    static constexpr qint64 NSNotFound = std::numeric_limits<qint64>::max();

    // On the contacts singleton, the account taken from the memory dictionary's
    // "PassportInfo" "UserName".
    ContactsFileManager();
    // On `store`; `currentUser` answers the logged-in account ("" when none).
    ContactsFileManager(LMContactDataMgr& store, std::function<QString()> currentUser);

    // Writes the Contact records of `list` (other records are skipped) as `fileType`. False,
    // with nothing written, when the list is empty, the path is empty or has no folder part,
    // the type is not 1100-1103, the extension "csv" goes with 1103 or "vcf" with another
    // type; false too when the file cannot be written (an existing file then stays as it was).
    // `error` (optional) gets a reason.
    bool exportContactPerson(const std::vector<std::shared_ptr<lumora::store::Record>>& list,
                             const QString& path, qint64 fileType, QString* error = nullptr);

    // Reads a ".csv" or ".vcf" file (`user` is not used: the logged-in account is). Results:
    // NSNotFound nothing imported (no path, no account, file missing, unreadable or empty, no
    // known CSV header, no card, another extension, or the store could not save); 0 every
    // valid row imported; n > 0 n rows were duplicates (in numbersExisted), the others
    // imported; -n all n valid rows were duplicates, nothing imported.
    qint64 importContactPersonFromFile(const QString& path, const QString& user);

    // Writes every duplicate row into the contact that has its number (brought back when
    // marked deleted), with the layout of the first one. False for an empty list.
    bool overwriteContactPerson();

    std::vector<std::shared_ptr<FileModel>>& numbersExisted() { return numbersExisted_; }
    void setNumbersExisted(std::vector<std::shared_ptr<FileModel>> models) {
        numbersExisted_ = std::move(models);
    }

  private:
    struct Import;
    // Takes the text over: it is let go once its rows are read.
    qint64 importText(QString text, bool vcard);

    LMContactDataMgr& store_;
    std::function<QString()> currentUser_;
    std::vector<std::shared_ptr<FileModel>> numbersExisted_;
};

// SmsFileManager answers false to both: the message files belong to MessageFileManager.
class SmsFileManager {
  public:
    bool exportMessages(const std::vector<std::shared_ptr<lumora::store::Record>>&, const QString&,
                        bool) {
        return false;
    }
    bool importMessagesFromFile(const QString&, const QString&) { return false; }
};
