#pragma once
// Opening a store file: one SQLite file per store, one table per entity, the schema version
// in PRAGMA user_version.
#include <SQLiteCpp/Database.h>
#include <QString>
#include <memory>

#include "LMDataMgr/store/Entity.h"

namespace lumora::store {

enum class OpenStatus {
    Ok,       // opened; created with the schema when the file was new or empty
    Damaged,  // not a database, corrupt, or a database of another schema or version: the
              // caller moves it aside (MoveAside.h) and starts a new one
    Failed,   // could not be opened for another reason (rights, a lock held elsewhere): the
              // file is left alone
};

struct OpenedStore {
    OpenStatus status = OpenStatus::Failed;
    std::unique_ptr<SQLite::Database> db;  // set when Ok
    QString error;
};

// Opens (creating when missing) the store file at `path`. `busyTimeoutMs` is how long a
// statement waits for a lock another connection holds before failing with "database is
// locked".
OpenedStore openStoreFile(const QString& path, const Schema& schema, int busyTimeoutMs = 1000);

// The statements that create the schema's tables (without the version and extra statements).
QStringList createStatements(const Schema& schema);

// The companions of a store file, moved along with it: "-journal", "-wal", "-shm".
QStringList storeCompanionSuffixes();

}  // namespace lumora::store
