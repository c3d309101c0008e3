// The store base's unit of work on real SQLite files, checked from a second connection and the
// sqlite3 command-line tool.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include "LMDataMgr/store/Context.h"
#include "LMDataMgr/store/StoreFile.h"
#include "TestEntities.h"
#include "platform/testing/TempDir.h"

using lumora::store::Context;
using lumora::store::OpenStatus;
using lumora::store::Query;
using lumora::store::Record;
using lumora::test::TempDir;

namespace {

struct StoreFixture {
    TempDir tmp;
    QString path = QString::fromStdString(tmp.file("notes"));

    std::unique_ptr<Context> open(int busyTimeoutMs = 0) {
        auto opened = lumora::store::openStoreFile(path, testSchema(), busyTimeoutMs);
        EXPECT_EQ(opened.status, OpenStatus::Ok) << opened.error.toStdString();
        if (!opened.db)
            return nullptr;
        return std::make_unique<Context>(std::move(opened.db), testSchema(), nullptr);
    }

    // What another connection sees: the titles in key order.
    QStringList titlesElsewhere() const {
        SQLite::Database other(path.toStdString(), SQLite::OPEN_READONLY);
        SQLite::Statement q(other, "SELECT title FROM TestNote ORDER BY pk");
        QStringList out;
        while (q.executeStep())
            out << QString::fromUtf8(q.getColumn(0).getText());
        return out;
    }

    QString sqlite3(const QString& sql) const {
        QProcess p;
        p.start("sqlite3", {"-batch", path, sql});
        EXPECT_TRUE(p.waitForFinished(60000));
        EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
        return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
    }
};

QStringList titles(const std::vector<std::shared_ptr<TestNote>>& notes) {
    QStringList out;
    for (const auto& n : notes)
        out << n->title();
    return out;
}

std::shared_ptr<TestNote> addNote(Context& ctx, const QString& title, qint64 count = 0) {
    auto n = ctx.insertNew<TestNote>();
    n->setTitle(title);
    n->setCount(count);
    return n;
}

const Query kAllByKey({}, {}, QStringLiteral("pk"));

}  // namespace

TEST(Store, PendingChangesAreVisibleHereAndNowhereElse) {
    StoreFixture fx;
    auto ctx = fx.open();
    ASSERT_TRUE(ctx);
    auto a = addNote(*ctx, "a", 1);
    auto b = addNote(*ctx, "b", 2);
    EXPECT_EQ(a->state(), Record::State::Inserted);
    EXPECT_EQ(ctx->insertedObjects().size(), 2u);

    auto found = ctx->fetch<TestNote>({"title = ?", {"b"}});
    ASSERT_TRUE(found);
    ASSERT_EQ(found->size(), 1u);
    EXPECT_EQ(found->front(), b);  // the pending object itself
    EXPECT_EQ(ctx->count(TestNote::entity()), 2);
    EXPECT_TRUE(fx.titlesElsewhere().isEmpty());

    ASSERT_TRUE(ctx->save());
    EXPECT_FALSE(ctx->hasChanges());
    EXPECT_EQ(a->state(), Record::State::Persisted);
    EXPECT_GT(a->objectId(), 0);
    EXPECT_EQ(fx.titlesElsewhere(), (QStringList{"a", "b"}));

    // An update and a delete: pending, visible to fetches and counts here only.
    a->setTitle("a2");
    a->setTitle("a2");  // the same value again changes nothing further
    ctx->deleteObject(b);
    EXPECT_EQ(ctx->updatedObjects(), (Context::RecordList{a}));
    EXPECT_EQ(ctx->deletedObjects(), (Context::RecordList{b}));
    EXPECT_EQ(b->state(), Record::State::Deleted);
    EXPECT_EQ(titles(*ctx->fetch<TestNote>(kAllByKey)), (QStringList{"a2"}));
    EXPECT_EQ(ctx->count(TestNote::entity(), "title = ?", {"a2"}), 1);
    EXPECT_EQ(fx.titlesElsewhere(), (QStringList{"a", "b"}));

    ASSERT_TRUE(ctx->save());
    EXPECT_EQ(fx.titlesElsewhere(), (QStringList{"a2"}));
    EXPECT_EQ(b->state(), Record::State::Detached);
    EXPECT_TRUE(ctx->updatedObjects().empty());
    EXPECT_TRUE(ctx->save());  // nothing to save
}

// Queries skip writing pending changes when none happened since the last query: every kind of
// change between two queries must still be seen by the second.
TEST(Store, EveryChangeBetweenQueriesIsSeen) {
    StoreFixture fx;
    auto ctx = fx.open();
    ASSERT_TRUE(ctx);
    auto a = addNote(*ctx, "a", 1);
    auto b = addNote(*ctx, "b", 2);
    EXPECT_EQ(ctx->count(TestNote::entity(), "count = ?", {2}), 1);  // flushed
    EXPECT_EQ(ctx->count(TestNote::entity(), "count = ?", {2}), 1);  // nothing new
    b->setCount(3);  // an inserted record changed after it was written
    EXPECT_EQ(ctx->count(TestNote::entity(), "count = ?", {3}), 1);
    ctx->deleteObject(a);  // an inserted record dropped after it was written
    EXPECT_EQ(ctx->count(TestNote::entity()), 1);
    ASSERT_TRUE(ctx->save());
    EXPECT_EQ(ctx->count(TestNote::entity()), 1);
    b->setTitle("b2");  // a saved record changed
    EXPECT_EQ(titles(*ctx->fetch<TestNote>({"title = ?", {"b2"}})), QStringList{"b2"});
    ctx->deleteObject(b);  // a saved record deleted
    EXPECT_EQ(ctx->count(TestNote::entity()), 0);
    ctx->rollback();
    EXPECT_EQ(titles(*ctx->fetch<TestNote>(kAllByKey)), QStringList{"b"});
    addNote(*ctx, "c", 4);  // inserted after a rollback
    EXPECT_EQ(ctx->count(TestNote::entity(), "title = ?", {"c"}), 1);
}

TEST(Store, RollbackRestoresTheSavedState) {
    StoreFixture fx;
    auto ctx = fx.open();
    auto kept = addNote(*ctx, "kept", 1);
    auto changed = addNote(*ctx, "changed", 2);
    auto removed = addNote(*ctx, "removed", 3);
    ASSERT_TRUE(ctx->save());

    auto added = addNote(*ctx, "added", 4);
    changed->setTitle("changed twice");
    changed->setCount(20);
    removed->setTitle("renamed before delete");
    ctx->deleteObject(removed);
    // A fetch writes the pending changes into the open transaction first.
    EXPECT_EQ(titles(*ctx->fetch<TestNote>(kAllByKey)),
              (QStringList{"kept", "changed twice", "added"}));

    ctx->rollback();
    EXPECT_FALSE(ctx->hasChanges());
    EXPECT_EQ(added->state(), Record::State::Detached);
    EXPECT_EQ(added->objectId(), 0);
    EXPECT_EQ(changed->title(), "changed");
    EXPECT_EQ(changed->count(), 2);
    EXPECT_EQ(removed->state(), Record::State::Persisted);
    EXPECT_EQ(removed->title(), "removed");
    EXPECT_EQ(titles(*ctx->fetch<TestNote>(kAllByKey)),
              (QStringList{"kept", "changed", "removed"}));
    EXPECT_EQ(fx.titlesElsewhere(), (QStringList{"kept", "changed", "removed"}));

    // A detached record stays out of the store.
    added->setTitle("ghost");
    EXPECT_FALSE(ctx->hasChanges());
    EXPECT_FALSE(ctx->insert(added));
    ASSERT_TRUE(ctx->save());
    EXPECT_EQ(fx.titlesElsewhere(), (QStringList{"kept", "changed", "removed"}));
}

TEST(Store, InsertedThenDeletedLeavesNoTrace) {
    StoreFixture fx;
    auto ctx = fx.open();
    auto early = addNote(*ctx, "early");
    ctx->deleteObject(early);  // before any write
    auto late = addNote(*ctx, "late");
    EXPECT_EQ(ctx->count(TestNote::entity()), 1);  // written into the transaction
    ctx->deleteObject(late);
    EXPECT_TRUE(ctx->deletedObjects().empty());
    EXPECT_TRUE(ctx->insertedObjects().empty());
    EXPECT_EQ(ctx->count(TestNote::entity()), 0);
    ASSERT_TRUE(ctx->save());
    EXPECT_TRUE(fx.titlesElsewhere().isEmpty());
}

TEST(Store, SameRowSameObject) {
    StoreFixture fx;
    auto ctx = fx.open();
    addNote(*ctx, "x", 1);
    ASSERT_TRUE(ctx->save());
    auto first = ctx->fetch<TestNote>(kAllByKey)->front();
    auto second = ctx->fetch<TestNote>({"count = ?", {1}})->front();
    EXPECT_EQ(first, second);

    // A record without pending changes takes what another connection committed.
    {
        SQLite::Database other(fx.path.toStdString(), SQLite::OPEN_READWRITE);
        other.exec("UPDATE TestNote SET title = 'from elsewhere'");
    }
    EXPECT_EQ(ctx->fetch<TestNote>(kAllByKey)->front()->title(), "from elsewhere");
    EXPECT_EQ(first->title(), "from elsewhere");

    const qint64 id = first->objectId();
    first.reset();
    second.reset();
    auto again = ctx->fetch<TestNote>(kAllByKey)->front();
    EXPECT_EQ(again->objectId(), id);
    EXPECT_EQ(again->title(), "from elsewhere");
}

TEST(Store, ValuesKeepTheirTypesAndParametersStayValues) {
    StoreFixture fx;
    auto ctx = fx.open();
    const QDateTime when = QDateTime::fromMSecsSinceEpoch(1365498303250);  // ms kept
    auto n = ctx->insertNew<TestNote>();
    n->setValue(TestNote::Title, QString::fromUtf8("短信 \"quoted\" 'single' %_"));
    n->setValue(TestNote::Body, QString(""));
    n->setValue(TestNote::Stamp, when);
    n->setValue(TestNote::Count, QString("42"));  // converted to the attribute's type
    n->setValue(TestNote::Ratio, 0.25);
    n->setValue(TestNote::Blob, QByteArray());
    auto nulls = ctx->insertNew<TestNote>();
    EXPECT_FALSE(nulls->setValue(u"noSuchAttribute", 1));
    ASSERT_TRUE(ctx->save());
    n.reset();
    nulls.reset();

    SQLite::Database other(fx.path.toStdString(), SQLite::OPEN_READONLY);
    SQLite::Statement types(other,
                            "SELECT typeof(title), typeof(body), typeof(stamp), typeof(count), "
                            "typeof(ratio), typeof(blob) FROM TestNote ORDER BY pk");
    ASSERT_TRUE(types.executeStep());
    QStringList t;
    for (int i = 0; i < 6; ++i)
        t << QString::fromUtf8(types.getColumn(i).getText());
    EXPECT_EQ(t, (QStringList{"text", "text", "integer", "integer", "real", "blob"}));
    ASSERT_TRUE(types.executeStep());
    for (int i = 0; i < 6; ++i)
        EXPECT_STREQ(types.getColumn(i).getText(), "null");

    // Another context (a restart) reads the same values back.
    ctx.reset();
    ctx = fx.open();
    auto rows = *ctx->fetch<TestNote>({"stamp = ?", {when}});
    ASSERT_EQ(rows.size(), 1u);
    const auto& r = rows.front();
    EXPECT_EQ(r->title(), QString::fromUtf8("短信 \"quoted\" 'single' %_"));
    EXPECT_EQ(r->value(TestNote::Body).typeId(), QMetaType::QString);
    EXPECT_EQ(r->stamp(), when);
    EXPECT_EQ(r->value(TestNote::Count), qlonglong(42));
    EXPECT_EQ(r->value(TestNote::Ratio), 0.25);
    EXPECT_EQ(r->value(TestNote::Blob).typeId(), QMetaType::QByteArray);
    auto nullRow = (*ctx->fetch<TestNote>({"title IS NULL"})).front();
    for (int i = 0; i < 6; ++i)
        EXPECT_FALSE(nullRow->value(i).isValid()) << i;

    // Outside text only ever travels as a value.
    for (const char* hostile : {"x' OR '1'='1", "'); DROP TABLE TestNote; --", "%"}) {
        auto none = ctx->fetch<TestNote>({"title = ?", {QString::fromUtf8(hostile)}});
        ASSERT_TRUE(none);
        EXPECT_TRUE(none->empty()) << hostile;
    }
    EXPECT_EQ(ctx->count(TestNote::entity()), 2);

    // A query error is reported, not thrown.
    QString error;
    EXPECT_FALSE(ctx->fetch<TestNote>({"no_such_column = 1"}, &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(ctx->count(TestNote::entity(), "(((", {}, &error));
}

TEST(Store, PagesWithLimitAndOffset) {
    StoreFixture fx;
    auto ctx = fx.open();
    for (int i = 1; i <= 45; ++i)
        addNote(*ctx, QString::number(i), i);
    ASSERT_TRUE(ctx->save());
    struct Row {
        qint64 limit, offset;
        int first, size;
    };
    const Row rows[] = {{20, 0, 1, 20}, {20, 20, 21, 20}, {20, 40, 41, 5},
                        {20, 45, 0, 0}, {-1, 40, 41, 5},  {0, 0, 0, 0}};
    for (const auto& r : rows) {
        SCOPED_TRACE(testing::Message() << r.limit << "/" << r.offset);
        Query q({}, {}, "count", r.limit, r.offset);
        auto page = ctx->fetch<TestNote>(q);
        ASSERT_TRUE(page);
        ASSERT_EQ(static_cast<int>(page->size()), r.size);
        if (r.size) {
            EXPECT_EQ(page->front()->count(), r.first);
        }
    }
}

// A reader holds its lock while the store commits: the commit fails, nothing of it reaches
// the file, the changes stay pending and visible here, and the next save commits them all.
TEST(Store, FailedCommitKeepsNothingHalfSaved) {
    StoreFixture fx;
    auto ctx = fx.open(0);
    auto keep = addNote(*ctx, "keep");
    auto drop = addNote(*ctx, "drop");
    ASSERT_TRUE(ctx->save());

    SQLite::Database reader(fx.path.toStdString(), SQLite::OPEN_READONLY);
    reader.exec("BEGIN");
    SQLite::Statement held(reader, "SELECT count(*) FROM TestNote");
    ASSERT_TRUE(held.executeStep());
    EXPECT_EQ(held.getColumn(0).getInt(), 2);
    held.reset();

    addNote(*ctx, "new 1");
    addNote(*ctx, "new 2");
    keep->setTitle("keep, renamed");
    ctx->deleteObject(drop);
    QString error;
    EXPECT_FALSE(ctx->save(&error));
    EXPECT_TRUE(error.contains("locked")) << error.toStdString();

    // The reader's view and the file are unchanged.
    SQLite::Statement titles(reader, "SELECT group_concat(title, '|') FROM TestNote");
    ASSERT_TRUE(titles.executeStep());
    EXPECT_STREQ(titles.getColumn(0).getText(), "keep|drop");
    titles.reset();
    EXPECT_EQ(ctx->insertedObjects().size(), 2u);
    EXPECT_EQ(ctx->updatedObjects().size(), 1u);
    EXPECT_EQ(ctx->deletedObjects().size(), 1u);
    EXPECT_EQ(::titles(*ctx->fetch<TestNote>(kAllByKey)),
              (QStringList{"keep, renamed", "new 1", "new 2"}));
    reader.exec("COMMIT");

    ASSERT_TRUE(ctx->save(&error)) << error.toStdString();
    EXPECT_EQ(fx.titlesElsewhere(), (QStringList{"keep, renamed", "new 1", "new 2"}));
    EXPECT_EQ(fx.sqlite3("SELECT count(*) FROM TestNote"), "3");
}

// The disk fills up while a commit writes (the file size limit stops the writes): the save
// reports the failure, the file keeps its last commit and stays sound, the changes stay
// pending, and once there is room again the next save commits them.
TEST(Store, DiskFullDuringCommitKeepsTheLastCommit) {
    StoreFixture fx;
    auto ctx = fx.open(0);
    auto keep = addNote(*ctx, "keep");
    ASSERT_TRUE(ctx->save());
    keep->setCount(9);  // a saved record changed in the lost transaction
    (void)ctx->count(TestNote::entity());
    const QStringList big = [] {
        QStringList out;
        for (int i = 0; i < 200; ++i)
            out << QStringLiteral("%1 ").arg(i, 3, 10, QLatin1Char('0')) + QString(2000, u'x');
        return out;
    }();
    for (const auto& title : big)
        addNote(*ctx, title);

    struct rlimit old {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    const auto oldHandler = ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit full = old;
    full.rlim_cur = static_cast<rlim_t>(QFileInfo(fx.path).size()) + 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &full), 0);
    QString error;
    const bool saved = ctx->save(&error);
    ::setrlimit(RLIMIT_FSIZE, &old);
    ::signal(SIGXFSZ, oldHandler);

    EXPECT_FALSE(saved);
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(fx.titlesElsewhere(), QStringList{"keep"});
    EXPECT_EQ(fx.sqlite3("PRAGMA integrity_check"), "ok");
    EXPECT_EQ(ctx->insertedObjects().size(), big.size());

    ASSERT_TRUE(ctx->save(&error)) << error.toStdString();
    EXPECT_EQ(fx.titlesElsewhere(), QStringList{"keep"} + big);
    EXPECT_EQ(fx.sqlite3("SELECT count FROM TestNote WHERE title = 'keep'"), "9");
    EXPECT_EQ(fx.sqlite3("PRAGMA integrity_check"), "ok");
}

// An update writes the columns changed since the row was last written; changes made on both
// sides of a query (which writes the pending ones) all reach the file.
TEST(Store, ChangedColumnsReachTheFileAcrossQueries) {
    StoreFixture fx;
    auto ctx = fx.open();
    auto n = addNote(*ctx, "n", 1);
    ASSERT_TRUE(ctx->save());
    n->setTitle("n2");
    EXPECT_EQ(ctx->count(TestNote::entity(), "title = ?", {"n2"}), 1);
    n->setCount(2);
    n->setTitle("n3");
    EXPECT_EQ(ctx->count(TestNote::entity(), "count = ? AND title = ?", {2, "n3"}), 1);
    n->setValue(TestNote::Body, "body");
    ASSERT_TRUE(ctx->save());
    EXPECT_EQ(fx.sqlite3("SELECT title, body, count FROM TestNote"), "n3|body|2");
    n->setCount(3);
    ctx->rollback();
    n->setValue(TestNote::Body, "again");
    ASSERT_TRUE(ctx->save());
    EXPECT_EQ(fx.sqlite3("SELECT title, body, count FROM TestNote"), "n3|again|2");
}

// A store holds account data: a new file is the user's alone, and so is its journal (SQLite
// gives a journal its file's mode), whatever the umask lets through.
TEST(Store, ANewStoreFileAndItsJournalAreTheUsersAlone) {
    TempDir tmp;
    const QString path = QString::fromStdString(tmp.file("store"));
    const mode_t before = ::umask(022);
    auto opened = lumora::store::openStoreFile(path, testSchema(), 0);
    ASSERT_EQ(opened.status, OpenStatus::Ok) << opened.error.toStdString();
    SQLite::Database writer(path.toStdString(), SQLite::OPEN_READWRITE);
    writer.exec("BEGIN IMMEDIATE; INSERT INTO TestNote(title) VALUES ('x')");
    ::umask(before);
    struct stat file {
    }, journal{};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &file), 0);
    ASSERT_EQ(::stat(QFile::encodeName(path + "-journal").constData(), &journal), 0);
    writer.exec("ROLLBACK");
    EXPECT_EQ(file.st_mode & 0777, 0600u);
    EXPECT_EQ(journal.st_mode & 0777, 0600u);
}

TEST(Store, OpeningSortsDamagedFromGoodFiles) {
    struct Row {
        const char* name;
        std::function<void(const QString&)> make;
        OpenStatus status;
    };
    auto sql = [](const char* statements) {
        return [statements](const QString& path) {
            SQLite::Database db(path.toStdString(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
            db.exec(statements);
        };
    };
    auto bytes = [](QByteArray b) {
        return [b](const QString& path) {
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(b);
        };
    };
    const Row rows[] = {
        {"missing", [](const QString&) {}, OpenStatus::Ok},
        {"empty file", bytes({}), OpenStatus::Ok},
        {"garbage", bytes(QByteArray(4096, 'g')), OpenStatus::Damaged},
        {"other version",
         sql("CREATE TABLE TestNote(pk INTEGER PRIMARY KEY); PRAGMA user_version=7"),
         OpenStatus::Damaged},
        {"foreign tables", sql("CREATE TABLE something(x)"), OpenStatus::Damaged},
        {"missing column",
         sql("CREATE TABLE TestNote(pk INTEGER PRIMARY KEY, title TEXT);"
             "CREATE TABLE TestTag(pk INTEGER PRIMARY KEY, name TEXT); PRAGMA user_version=1"),
         OpenStatus::Damaged},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        TempDir tmp;
        const QString path = QString::fromStdString(tmp.file("store"));
        r.make(path);
        const auto opened = lumora::store::openStoreFile(path, testSchema(), 0);
        EXPECT_EQ(opened.status, r.status) << opened.error.toStdString();
        EXPECT_EQ(opened.db != nullptr, r.status == OpenStatus::Ok);
    }

    // A created file is readable without our code: schema, index and version.
    StoreFixture fx;
    {
        auto ctx = fx.open();
        addNote(*ctx, "visible", 3);
        ASSERT_TRUE(ctx->save());
    }
    EXPECT_EQ(fx.sqlite3("PRAGMA user_version"), "1");
    const QString schema = fx.sqlite3(".schema");
    EXPECT_TRUE(schema.contains("CREATE TABLE IF NOT EXISTS \"TestNote\"") ||
                schema.contains("CREATE TABLE \"TestNote\""))
        << schema.toStdString();
    EXPECT_TRUE(schema.contains("TestNote_count"));
    EXPECT_EQ(fx.sqlite3("SELECT title, count FROM TestNote"), "visible|3");
}
