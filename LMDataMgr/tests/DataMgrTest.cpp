// The store base: account folders, the account switch, damaged files, locked use from several
// threads, and the utilities (UUID texts, AES-256 text encryption).
#include <gtest/gtest.h>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "LMDataMgr/DataMgr.h"
#include "QtPrinters.h"
#include "TestEntities.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/testing/TempDir.h"

using lumora::NotificationCenter;
using lumora::test::TempDir;

namespace {

// A small store with one "notes" file. It takes its account from the base object, and the default
// busy timeout of 0 makes a save on a locked file fail at once instead of waiting.
class NotesStore : public DataMgr {
  public:
    NotesStore(DataMgr& base, NotificationCenter& center, int busyTimeoutMs = 0)
        : DataMgr(base, StoreOptions{"TestNotesModel", "notes", &testSchema(), busyTimeoutMs},
                  center) {}

    QStringList titles() {
        auto ctx = managedObjectContext();
        // The marker tells a store that could not open from an open one without notes, which gives
        // an empty list.
        if (!ctx)
            return {"(closed)"};
        // Sorting by pk gives the order of insertion, which the list comparisons in the tests rely
        // on.
        const auto notes = ctx->fetch<TestNote>({{}, {}, "pk"});
        QStringList out;
        for (const auto& n : *notes)
            out << n->title();
        return out;
    }
    // The note stays pending until a save. ASSERT_TRUE returns from this helper alone, so the
    // calling test goes on after a failure here.
    void add(const QString& title) {
        auto ctx = managedObjectContext();
        ASSERT_TRUE(ctx);
        ctx->insertNew<TestNote>()->setTitle(title);
    }
};

// Like the pushed-message store: the data folder itself, whatever the account.
class SharedNotesStore : public NotesStore {
  public:
    using NotesStore::NotesStore;

  protected:
    // The account plays no part in this path, so the store can open before a login and comes back
    // to the same file after a logout.
    QString storeFolder() const override { return applicationSupportDirectory(); }
};

// The member order matters: folder is built from tmp, and base from folder and center. Destruction
// runs the other way, so the temporary directory goes last.
struct AccountFixture {
    TempDir tmp;
    NotificationCenter center;
    QString folder = QString::fromStdString(tmp.file("LumoraClient"));
    DataMgr base{folder, center};

    QString accountFile(const QString& account) const {
        return folder + "/UserData/" + account + "/notes";
    }
    QStringList userDataEntries() const {
        return QDir(folder + "/UserData").entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    }
};

// Records what the error presenter receives. The presenter is static and the lambda captures this,
// so the destructor must put an empty one back before the spy goes away.
struct PresenterSpy {
    QStringList shown;
    std::vector<DataMgr::StoreError> errors;
    PresenterSpy() {
        DataMgr::setErrorPresenter([this](const DataMgr::StoreError& e) {
            shown << e.message();
            errors.push_back(e);
        });
    }
    ~PresenterSpy() { DataMgr::setErrorPresenter({}); }
};

}  // namespace

TEST(DataMgr, StoresFollowTheAccount) {
    AccountFixture fx;
    NotesStore store(fx.base, fx.center);

    // Before any login: no store, no folder.
    EXPECT_FALSE(store.managedObjectContext());
    EXPECT_FALSE(store.saveChanges());
    EXPECT_TRUE(store.getCurrentUserDataPath().isNull());
    EXPECT_FALSE(QDir(fx.folder + "/UserData").exists());

    // The client sets the account, then posts the login.
    fx.base.setCurrentUid("13312345678");
    fx.base.setCurrentUtk("token");
    fx.center.post("PassportLogin", "13312345678");
    EXPECT_EQ(store.getCurrentUserId(), "13312345678");  // read from the base
    EXPECT_EQ(store.getCurrentUserToken(), "token");
    store.add("mine");
    EXPECT_TRUE(store.saveChanges());
    EXPECT_TRUE(QFile::exists(fx.accountFile("13312345678")));
    // Left pending on purpose: it must be missing when this account's store is opened again below.
    store.add("unsaved");

    // A logout closes the store (discarding what was not saved) and switches to "default".
    fx.center.post("PassportLogout", "13312345678");
    EXPECT_FALSE(store.isOpen());
    EXPECT_EQ(fx.base.getCurrentUserId(), "default");
    EXPECT_TRUE(fx.base.getCurrentUserToken().isNull());
    // titles() opens the store again, now for "default", which is why isOpen() is checked before
    // it.
    EXPECT_EQ(store.titles(), QStringList{});
    EXPECT_TRUE(QFile::exists(fx.accountFile("default")));

    // A second logout in a row is not heard: nothing changes.
    fx.base.setCurrentUid("changed meanwhile");
    fx.center.post("PassportLogout");
    EXPECT_TRUE(store.isOpen());
    EXPECT_EQ(fx.base.getCurrentUserId(), "changed meanwhile");

    // The next login is heard again; the account's saved note is there, the unsaved one not.
    fx.base.setCurrentUid("13312345678");
    fx.center.post("PassportLogin");
    EXPECT_FALSE(store.isOpen());
    EXPECT_EQ(store.titles(), QStringList{"mine"});
    // ...and a second login in a row is not.
    fx.center.post("PassportLogin");
    EXPECT_TRUE(store.isOpen());
}

TEST(DataMgr, TwoLogoutsLeaveDefaultAndClosed) {
    AccountFixture fx;
    NotesStore store(fx.base, fx.center);
    fx.base.setCurrentUid("13312345678");
    // Opens the store, so that the first logout has something to close.
    store.add("x");
    fx.center.post("PassportLogout");
    fx.center.post("PassportLogout");
    EXPECT_FALSE(store.isOpen());
    EXPECT_EQ(fx.base.getCurrentUserId(), "default");
    // getCurrentUserId() reads from the base, so the store's own field has to be looked at through
    // currentUid().
    EXPECT_EQ(store.currentUid(), "default");  // each object sets its own field too
}

TEST(DataMgr, AccountNamesThatCannotBeFolderNamesAreRefused) {
    struct Row {
        const char* name;
        bool opens;
    };
    // A dot inside a name is accepted, a leading one is not. Separators and control characters are
    // refused, including DEL and the two-byte UTF-8 form of U+0085, while other non-ASCII text
    // passes.
    const Row rows[] = {
        {"13312345678", true}, {"user@campus.example", true},
        {"用户.名", true},     {"", false},
        {".hidden", false},    {"..", false},
        {"a/b", false},        {"/etc", false},
        {"tab\there", false},  {"line\nbreak", false},
        {"del\x7f", false},    {"c1\xc2\x85", false},
    };
    AccountFixture fx;
    NotesStore store(fx.base, fx.center);
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        // A new uid does not close an open store, so without this a refused name would still get
        // the context of the row before.
        store.close();
        fx.base.setCurrentUid(QString::fromUtf8(r.name));
        EXPECT_EQ(DataMgr::isSafeFolderName(QString::fromUtf8(r.name)), r.opens);
        EXPECT_EQ(static_cast<bool>(store.managedObjectContext()), r.opens);
    }
    // The three accepted names have folders, and the refused ones left no entry here.
    EXPECT_EQ(fx.userDataEntries(), (QStringList{"13312345678", "user@campus.example", "用户.名"}));
    EXPECT_FALSE(QFile::exists(fx.folder + "/etc"));
}

TEST(DataMgr, UnusableStoreFileIsMovedAsideOnceAndTheSameUseGoesOnWithANewOne) {
    struct Row {
        const char* name;
        std::function<void(const QString&)> damage;
    };
    const Row rows[] = {
        {"garbage",
         [](const QString& path) {
             QFile f(path);
             ASSERT_TRUE(f.open(QIODevice::WriteOnly));
             // 8192 equal bytes have no SQLite header. SQLite looks for a journal under the
             // database's own name, so the one written next has to move aside with the file.
             f.write(QByteArray(8192, '\x5a'));
             QFile j(path + "-journal");
             ASSERT_TRUE(j.open(QIODevice::WriteOnly));
             j.write("journal bytes");
         }},
        {"another schema",
         [](const QString& path) {
             // This file is a sound database with a table of the expected name, but its columns
             // and user_version differ from the test schema. It must be kept as well, since it
             // holds a row.
             SQLite::Database db(path.toStdString(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
             db.exec(
                 "CREATE TABLE TestNote(pk INTEGER PRIMARY KEY, other TEXT);"
                 "INSERT INTO TestNote(other) VALUES ('keep me'); PRAGMA user_version=99");
         }},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        // Declared before the fixture and the store, so the presenter stays in place until both
        // are destroyed.
        PresenterSpy spy;
        AccountFixture fx;
        NotesStore store(fx.base, fx.center);
        fx.base.setCurrentUid("u");
        // The store has not been opened for this account yet, so its folder is made by hand to
        // hold the damaged file.
        QDir().mkpath(fx.folder + "/UserData/u");
        const QString path = fx.accountFile("u");
        r.damage(path);
        // The bytes are read before the first use of the store, because that use moves the file
        // away.
        QFile original(path);
        ASSERT_TRUE(original.open(QIODevice::ReadOnly));
        const QByteArray before = original.readAll();
        original.close();

        // The use that finds the damage goes on with a new store (a package message that
        // arrives then is kept).
        store.add("fresh");
        EXPECT_TRUE(store.saveChanges());
        ASSERT_EQ(spy.shown.size(), 1);
        EXPECT_TRUE(spy.shown[0].contains("kept as")) << spy.shown[0].toStdString();

        // Sorted by name, the moved database comes first and its journal second, as the journal's
        // name is the same text plus "-journal". aside[0] is therefore the database.
        const QStringList aside =
            QDir(fx.folder + "/UserData/u").entryList({"notes.broken-*"}, QDir::Files, QDir::Name);
        ASSERT_FALSE(aside.isEmpty());
        EXPECT_EQ(spy.errors[0].databaseName, "notes");
        EXPECT_EQ(spy.errors[0].path, path);
        EXPECT_EQ(spy.errors[0].keptAs, fx.folder + "/UserData/u/" + aside[0]);
        QFile kept(fx.folder + "/UserData/u/" + aside[0]);
        ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
        EXPECT_EQ(kept.readAll(), before);
        if (QString(r.name) == "garbage") {
            EXPECT_EQ(aside, (QStringList{aside[0], aside[0] + "-journal"}));
        }

        EXPECT_EQ(store.titles(), QStringList{"fresh"});
        // Still one report: the new file was accepted, so later uses move nothing aside.
        EXPECT_EQ(spy.shown.size(), 1);
    }
}

TEST(DataMgr, FailedSaveKeepsTheChangesForTheNextSave) {
    AccountFixture fx;
    NotesStore store(fx.base, fx.center, 0);
    fx.base.setCurrentUid("u");
    store.add("first");
    ASSERT_TRUE(store.saveChanges());

    SQLite::Database reader(fx.accountFile("u").toStdString(), SQLite::OPEN_READONLY);
    reader.exec("BEGIN");
    // BEGIN takes no lock by itself; the first step of this SELECT takes a shared lock and holds
    // it. The store's commit is refused meanwhile, at once because its busy timeout is 0.
    SQLite::Statement held(reader, "SELECT count(*) FROM TestNote");
    ASSERT_TRUE(held.executeStep());
    store.add("second");
    EXPECT_FALSE(store.saveChanges());
    // The refused note is still pending, and a fetch includes pending notes.
    EXPECT_EQ(store.titles(), (QStringList{"first", "second"}));
    // The statement is reset before the COMMIT, since an unfinished read would keep its lock on
    // the file.
    held.reset();
    reader.exec("COMMIT");
    EXPECT_TRUE(store.saveChanges());

    // The lambda lets the context go before removeObject() is called, while the fetched note lives
    // on.
    auto first = [&] {
        auto ctx = store.managedObjectContext();
        return ctx->fetch<TestNote>({"title = ?", {"first"}})->front();
    }();
    EXPECT_TRUE(store.removeObject(first));
    EXPECT_EQ(store.titles(), QStringList{"second"});
}

// A removal whose save is refused takes back that record's deletion alone: the next, unrelated
// save must neither carry it out nor lose the other pending changes. Cases: a saved record, one
// renamed before its removal (the rename stays pending), and a new one never saved.
TEST(DataMgr, RefusedRemovalIsNotCarriedOutByTheNextSave) {
    struct Case {
        const char* name;
        bool renameFirst;
        bool unsaved;
        // Titles in pk order. A target saved at the start has a lower pk than "pending"; in the
        // unsaved case it is added after "pending" and so comes last.
        QStringList afterNextSave;
    };
    const Case cases[] = {
        {"saved", false, false, {"other, renamed", "target", "pending"}},
        {"renamed", true, false, {"other, renamed", "target, renamed", "pending"}},
        {"unsaved", false, true, {"other, renamed", "pending", "target"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AccountFixture fx;
        NotesStore store(fx.base, fx.center, 0);
        fx.base.setCurrentUid("u");
        store.add("other");
        if (!c.unsaved)
            store.add("target");
        ASSERT_TRUE(store.saveChanges());
        // This context is held for the rest of the row, while add(), titles() and removeObject()
        // obtain the context themselves in the same thread, so its lock has to nest.
        auto ctx = store.managedObjectContext();
        auto find = [&](const QString& title) {
            return ctx->fetch<TestNote>({"title = ?", {title}})->front();
        };
        // The rename and the new note are unrelated pending changes that the refused removal must
        // leave alone.
        find("other")->setTitle("other, renamed");
        store.add("pending");
        if (c.unsaved)
            store.add("target");
        auto target = find("target");
        if (c.renameFirst)
            target->setTitle("target, renamed");

        {
            SQLite::Database reader(fx.accountFile("u").toStdString(), SQLite::OPEN_READONLY);
            reader.exec("BEGIN");
            SQLite::Statement held(reader, "SELECT count(*) FROM TestNote");
            ASSERT_TRUE(held.executeStep());
            // removeObject() saves as part of its work, so the read lock held here makes it fail
            // and the deletion has to be taken back.
            EXPECT_FALSE(store.removeObject(target));
            EXPECT_TRUE(store.titles().contains(target->title()));
            held.reset();
            reader.exec("COMMIT");
        }
        EXPECT_TRUE(ctx->owns(*target));
        ASSERT_TRUE(store.saveChanges());

        // A separate connection sees what was committed to the file, not what is pending in the
        // store.
        SQLite::Database file(fx.accountFile("u").toStdString(), SQLite::OPEN_READONLY);
        SQLite::Statement rows(file, "SELECT title FROM TestNote ORDER BY pk");
        QStringList saved;
        // Stepping to the end finishes the read and releases its lock. Stopping early would make
        // the removal below fail, as this store does not wait.
        while (rows.executeStep())
            saved << QString::fromStdString(rows.getColumn(0).getString());
        EXPECT_EQ(saved, c.afterNextSave);

        // The record is a live one of the store again: removing it now works.
        EXPECT_TRUE(store.removeObject(target));
        saved.removeAll(target->title());
        EXPECT_EQ(store.titles(), saved);
    }
}

TEST(DataMgr, SharedStoreOpensWithoutAnAccount) {
    AccountFixture fx;
    SharedNotesStore shared(fx.base, fx.center);
    shared.add("pushed");
    EXPECT_TRUE(shared.saveChanges());
    EXPECT_TRUE(QFile::exists(fx.folder + "/notes"));
    fx.center.post("PassportLogout");
    EXPECT_EQ(shared.titles(), QStringList{"pushed"});  // reopened in the same folder
}

TEST(DataMgr, FolderThatCannotBeCreatedLeavesTheStoreClosed) {
    TempDir tmp;
    tmp.write("not-a-folder", "x");
    NotificationCenter center;
    // The data folder's path is taken by a regular file, so no folder can be made beneath it even
    // though the account name is valid.
    DataMgr base(QString::fromStdString(tmp.file("not-a-folder")), center);
    NotesStore store(base, center);
    base.setCurrentUid("u");
    EXPECT_FALSE(store.managedObjectContext());
    EXPECT_FALSE(store.saveChanges());
}

// "New, fill, save" from several threads, each as one locked step, with a reader alongside.
TEST(DataMgr, LockedStepsFromSeveralThreads) {
    AccountFixture fx;
    SharedNotesStore store(fx.base, fx.center, 1000);
    constexpr int kThreads = 4, kEach = 100;
    std::atomic<int> failures{0};
    std::atomic<bool> done{false};
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t) {
        writers.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                // The context is taken anew in each round and held through the save. Other threads
                // therefore get their turn between rounds, but not between the insert and its
                // save.
                auto ctx = store.managedObjectContext();
                auto n = ctx->insertNew<TestNote>();
                n->setTitle(QStringLiteral("%1-%2").arg(t).arg(i));
                n->setCount(i);
                if (!ctx->save())
                    ++failures;
            }
        });
    }
    std::thread reader([&] {
        while (!done) {
            auto ctx = store.managedObjectContext();
            if (ctx->hasChanges())
                ++failures;  // a step is never seen half done
            // Each writer gives one note the count 7, so this finds between zero and four notes,
            // depending on how far the writers are.
            const auto sevens = ctx->fetch<TestNote>({"count = ?", {7}});
            if (!sevens)
                ++failures;
            // The titles are read while the context is still held, so no writer can work on the
            // notes at the same time.
            for (const auto& n : *sevens)
                (void)n->title();
        }
    });
    for (auto& w : writers)
        w.join();
    // Set after the writers are joined, so the reader runs alongside them to the end; without it
    // the reader's loop would not finish.
    done = true;
    reader.join();
    EXPECT_EQ(failures, 0);
    auto ctx = store.managedObjectContext();
    // Four writers with 100 notes each must leave 400; a lost insert would show here.
    EXPECT_EQ(ctx->count(TestNote::entity()), kThreads * kEach);
}

TEST(DataMgrUtilities, UuidTexts) {
    // 32 upper-case hex digits and four hyphens make the 36 characters checked below.
    const QRegularExpression form("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$");
    std::set<QString> seen;
    for (int i = 0; i < 100; ++i) {
        const QString u = DataMgr::UUIDString();
        EXPECT_EQ(u.size(), 36);
        EXPECT_TRUE(form.match(u).hasMatch()) << u.toStdString();
        seen.insert(u);
    }
    EXPECT_EQ(seen.size(), 100u);
}

TEST(DataMgrUtilities, AesTextEncryptionMatchesOpenSsl) {
    struct Row {
        const char* text;
        const char* key;
    };
    // The texts cover the padding cases: an empty text and one of exactly 16 bytes each gain a
    // whole block of padding, so the latter encrypts to 32 bytes.
    const Row rows[] = {{"", "k"},
                        {"hello", "short key"},
                        {"短信内容 with 16+ bytes", ""},
                        {"exactly sixteen!", "0123456789abcdef0123456789abcdef"}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.text);
        const QString text = QString::fromUtf8(r.text);
        const QString key = QString::fromUtf8(r.key);
        const QString encrypted = DataMgr::encryptString(text, key);
        ASSERT_FALSE(encrypted.isNull());
        EXPECT_EQ(DataMgr::decryptString(encrypted, key), text);

        // openssl enc with the same zero-filled key and zero IV gives the same bytes.
        QByteArray keyHex = key.toUtf8();
        // The length counts UTF-8 bytes. "short key" has 9 and gets 23 zero bytes; the 32-byte key
        // gets none.
        keyHex.append(QByteArray(32 - keyHex.size(), '\0'));
        QProcess openssl;
        // -K and -iv take hex, so the 32 zeros stand for a 16-byte IV. -A keeps the base64 on one
        // line, as encryptString() returns it.
        openssl.start("openssl", {"enc", "-aes-256-cbc", "-K", QString::fromLatin1(keyHex.toHex()),
                                  "-iv", QString(32, u'0'), "-base64", "-A"});
        openssl.write(text.toUtf8());
        // openssl needs the end of its input to write the last padded block and exit; otherwise
        // the wait below would run into its timeout.
        openssl.closeWriteChannel();
        ASSERT_TRUE(openssl.waitForFinished(60000));
        EXPECT_EQ(QString::fromLatin1(openssl.readAllStandardOutput()).trimmed(), encrypted);
    }
    EXPECT_TRUE(DataMgr::encryptString("x", QString(33, u'k')).isNull());  // key too long
    EXPECT_TRUE(DataMgr::decryptString("not base64!", "k").isNull());
    // Four base64 characters decode to 3 bytes, while a ciphertext has to be a multiple of 16.
    EXPECT_TRUE(DataMgr::decryptString("AAAA", "k").isNull());  // not a whole block
    const QString encrypted = DataMgr::encryptString("secret text", "right key");
    EXPECT_TRUE(DataMgr::decryptString(encrypted, "wrong key").isNull());
}
