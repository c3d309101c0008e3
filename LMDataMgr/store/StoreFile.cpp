/*
 * Opens a store file and decides whether it is usable as it stands, needs its tables created, or
 * must be reported as damaged or failed. The checks run from cheap to detailed: the leading bytes,
 * then the version and table count, then the columns of each entity's table. SQLite exceptions
 * raised on the way become a status and an error text, and the connection is handed out only with
 * status Ok.
 */
#include "LMDataMgr/store/StoreFile.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <QFile>
#include <set>

namespace lumora::store {
namespace {

// Inside a quoted SQL identifier a double quote is written twice, so a"b becomes "a""b".
QString quoted(const QString& identifier) {
    QString q = identifier;
    q.replace(u'"', QStringLiteral("\"\""));
    return u'"' + q + u'"';
}

const char* sqlType(Type t) {
    switch (t) {
        case Type::Text:
            return "TEXT";
        case Type::Integer:
        case Type::Date:
            return "INTEGER";
        case Type::Real:
            return "REAL";
        case Type::Bytes:
            return "BLOB";
    }
    return "BLOB";
}

bool damagedCode(int code) {
    // Extended result codes keep the primary code in their low byte: 267, a corrupt virtual table,
    // gives 11, which is SQLITE_CORRUPT.
    const int primary = code & 0xff;
    return primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT;
}

// Whether the file's tables are exactly the schema's (names and columns).
bool matchesSchema(SQLite::Database& db, const Schema& schema, QString* why) {
    // The loop goes by the schema's entities and compares sets of names, so column order and
    // column types play no part.
    for (const Entity* e : schema.entities) {
        std::set<QString> expected{QStringLiteral("pk")};
        for (const auto& a : e->attributes)
            expected.insert(a.name);
        std::set<QString> found;
        SQLite::Statement info(db, "SELECT name FROM pragma_table_info(?)");
        info.bind(1, e->name.toStdString());
        while (info.executeStep())
            found.insert(QString::fromUtf8(info.getColumn(0).getText()));
        if (found != expected) {
            *why = found.empty() ? QStringLiteral("no table %1").arg(e->name)
                                 : QStringLiteral("table %1 has other columns").arg(e->name);
            return false;
        }
    }
    return true;
}

}  // namespace

QStringList createStatements(const Schema& schema) {
    QStringList out;
    // An entity "A" with one Integer attribute "n" gives CREATE TABLE "A" ("pk" INTEGER PRIMARY
    // KEY, "n" INTEGER). Attribute columns follow the key in attribute order.
    for (const Entity* e : schema.entities) {
        QString cols = QStringLiteral("\"pk\" INTEGER PRIMARY KEY");
        for (const auto& a : e->attributes)
            cols += QStringLiteral(", %1 %2").arg(quoted(a.name), QLatin1String(sqlType(a.type)));
        out << QStringLiteral("CREATE TABLE %1 (%2)").arg(quoted(e->name), cols);
    }
    return out;
}

QStringList storeCompanionSuffixes() {
    return {QStringLiteral("-journal"), QStringLiteral("-wal"), QStringLiteral("-shm")};
}

OpenedStore openStoreFile(const QString& path, const Schema& schema, int busyTimeoutMs) {
    OpenedStore out;
    // A file that is plainly no database is recognised before SQLite opens it: SQLite would
    // treat a journal beside it as hot and consume it, and the journal belongs to what is
    // moved aside.
    if (QFile file(path); file.open(QIODevice::ReadOnly) && file.size() > 0) {
        // The explicit length keeps the terminating zero byte in the comparison. A file shorter
        // than 16 bytes fails it as well, while an empty file skips this block and is treated as
        // new.
        static const QByteArray kHeader("SQLite format 3\0", 16);
        if (file.read(16) != kHeader) {
            out.status = OpenStatus::Damaged;
            out.error = QStringLiteral("not an SQLite database");
            return out;
        }
    }
    // SQLite would make a new file as the umask lets it (0644 as a rule), and its journals take
    // the file's mode: a store holds account data, so the file is made 0600 first.
    if (const int fd = ::open(QFile::encodeName(path).constData(),
                              O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        fd >= 0)
        ::close(fd);
    try {
        auto db = std::make_unique<SQLite::Database>(QFile::encodeName(path).toStdString(),
                                                     SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE,
                                                     busyTimeoutMs);
        SQLite::Statement version(*db, "PRAGMA user_version");
        version.executeStep();
        const int found = version.getColumn(0).getInt();
        // A stepped statement keeps its read open until it is reset, so both queries are reset
        // before the transaction below begins.
        version.reset();
        SQLite::Statement tables(*db, "SELECT count(*) FROM sqlite_master");
        tables.executeStep();
        const bool empty = tables.getColumn(0).getInt() == 0;
        tables.reset();
        // Both conditions are needed: a database that has tables but never set its version also
        // reports 0, and must not be filled with this schema.
        if (found == 0 && empty) {
            // Tables, extra statements and version are committed together. If one statement
            // throws, closing the connection rolls everything back, and the next open finds
            // version 0 and no tables and can start again.
            db->exec("BEGIN");
            for (const QString& sql : createStatements(schema))
                db->exec(sql.toStdString());
            for (const QString& sql : schema.extraStatements)
                db->exec(sql.toStdString());
            db->exec("PRAGMA user_version = " + std::to_string(schema.version));
            db->exec("COMMIT");
        } else if (found != schema.version) {
            // Nothing is migrated: a file of version 1 is reported as damaged under a schema of
            // version 2, and so is the reverse. Returning here destroys db and closes the
            // connection before the caller deals with the file.
            out.status = OpenStatus::Damaged;
            out.error =
                QStringLiteral("schema version %1, expected %2").arg(found).arg(schema.version);
            return out;
        } else if (QString why; !matchesSchema(*db, schema, &why)) {
            out.status = OpenStatus::Damaged;
            out.error = why;
            return out;
        }
        out.status = OpenStatus::Ok;
        out.db = std::move(db);
    } catch (const SQLite::Exception& e) {
        // Only codes that speak of the file's content count as damage; a busy or locked database
        // ends as Failed.
        out.status =
            damagedCode(e.getExtendedErrorCode()) ? OpenStatus::Damaged : OpenStatus::Failed;
        out.error = QString::fromUtf8(e.what());
    }
    return out;
}

}  // namespace lumora::store
