#pragma once
// Message export and backup: a list of stored messages of one kind (1200 SMS of the current
// account, 1201 system messages, 1202 package messages) written to a file as readable text or
// as a "db" backup, and a backup restored into the stores. The file formats are
// MessageModels.h's.
//
// The current account is the memory dictionary's "PassportInfo" "UserName" (or what the
// injected function answers). An SMS backup names its account and restores only into it;
// system and package backups restore into any account. A restore adds only records whose
// identifier (smsGUID of an SMS, msgId of a message) the store does not hold yet.
//
// Every failure is a false result (with a reason in `error` when asked for); a failed write
// leaves an existing file as it was. The object keeps no state between calls.
//
// Thread contract: the caller's thread (the message manager's main thread); the stores are
// used through their own locks.
#include <QString>
#include <functional>
#include <memory>
#include <vector>

#include "LMDataMgr/store/Record.h"

class LMContactDataMgr;
class LMMessageDataMgr;

class MessageFileManager {
  public:
    // On the message and contacts singletons and the data centre's memory dictionary.
    MessageFileManager();
    MessageFileManager(LMMessageDataMgr& messages, LMContactDataMgr& contacts,
                       std::function<QString()> currentUser);

    // Writes the records of `list` that are of the kind's entity (others are skipped) to
    // `path`, as text (`asTextType`) or as a backup. False, with nothing written, for an empty
    // list, another kind, an empty path or one without a folder part, an SMS backup while no
    // account is logged in; false too when the file cannot be written.
    bool exportMessages(const std::vector<std::shared_ptr<lumora::store::Record>>& list,
                        qint64 ofMessageType, const QString& toFile, bool asTextType,
                        QString* error = nullptr);

    // Restores a backup (`forUser` is not used: the logged-in account is). False when the
    // file is missing, empty or not a backup, for an SMS backup of another account or while
    // no account is logged in, and when the store cannot save; true otherwise, also when every
    // record was known already.
    bool importMessagesFromFile(const QString& path, const QString& forUser,
                                QString* error = nullptr);

  private:
    QString shownName(const QString& number, const QString& storedName);

    LMMessageDataMgr& messages_;
    LMContactDataMgr& contacts_;
    std::function<QString()> currentUser_;
};
