// The configuration table: loading, saving, saved passwords in the credential store (an
// in-memory one here; KeyringTest.cpp runs the same rules against the Secret Service), damaged
// files, failed writes and concurrent savers.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <QCborMap>
#include <QCborValue>
#include <QDir>
#include <QFile>
#include <atomic>
#include <thread>
#include <vector>

#include "LMDataMgr/LMConfigTable.h"
#include "LMDataMgr/config/ConfigFile.h"
#include "platform/credentials/CredentialStore.h"
#include "platform/testing/TempDir.h"

namespace cf = lumora::configfile;
using lumora::credentials::MemoryCredentialStore;
using lumora::test::TempDir;

namespace {

// An empty name is allowed: the damaged-file test appends a file name to the result, so the
// directory's path has to come back with its closing separator.
QString qpath(const TempDir& tmp, const char* name) {
    return QString::fromStdString(tmp.file(name));
}

// A file that cannot be opened reads as empty, the same as a file without content; tests that care
// about the difference check QFile::exists.
QByteArray readBytes(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

// ASSERT_TRUE returns from this helper only, and the calling test goes on. The file is closed when
// `f` goes out of scope, so the bytes are there for the table once the call returns.
void writeBytes(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// Decodes what is on disk without going through a table, so a test sees the emptied passwords and
// not those a table would fill in from the store. It uses EXPECT because ASSERT cannot be used in
// a function that returns a value.
QVariantMap fileConfig(const QString& path) {
    const auto d = cf::decode(readBytes(path));
    EXPECT_EQ(d.status, cf::DecodeStatus::Ok) << d.error.toStdString();
    return d.config;
}

// Names a file no test creates, which gives the table an empty URL dictionary and keeps these
// tests independent of the staged resource.
QString noUrls(const TempDir& tmp) {
    return qpath(tmp, "no-url-table.plist");
}

// One client's surroundings: its directory, credential store and log. Each call of table() makes a
// new table over the same store, so a second call followed by loadData plays a restart of the
// client.
struct Fixture {
    TempDir tmp;
    std::shared_ptr<MemoryCredentialStore> store = std::make_shared<MemoryCredentialStore>();
    QStringList logged;
    // Has to stay below `tmp`, since members are initialised in the order of their declaration and
    // this path is built from the directory.
    QString file = qpath(tmp, "Perferences.dat");

    std::unique_ptr<LMConfigTable> table() {
        // The log callback holds `this`, so the fixture must outlive its tables and must not be
        // moved; the tests declare it first for that reason.
        return std::make_unique<LMConfigTable>(store, noUrls(tmp), nullptr,
                                               [this](const QString& l) { logged << l; });
    }
};

}  // namespace

TEST(ConfigTable, PasswordsLeaveTheFileAndComeBackAfterARestart) {
    Fixture fx;
    {
        auto t = fx.table();
        EXPECT_FALSE(t->loadData(fx.file));  // no file yet: empty table
        {
            // The inner block releases the lock before save() is called. setValue creates the
            // dictionaries missing along the path: the table is still empty here.
            auto config = t->configDictionary().lock();
            config.setValue(u"NetworkProfile.ADSL.UserName", "adsl-user");
            config.setValue(u"NetworkProfile.ADSL.Password", "adsl-secret");
            config.setValue(u"NetworkProfile.ADSL.KeepPassword", 1);
        }
        ASSERT_TRUE(t->save());
    }
    struct stat st {};
    ASSERT_EQ(::stat(fx.file.toUtf8().constData(), &st), 0);
    // The mask drops the file-type bits, leaving the permissions: read and write for the owner,
    // nothing for anyone else.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    const QVariantMap onDisk = fileConfig(fx.file);
    // The position stays in the file with an empty text. That is how the next load knows there is
    // a password to ask the store for.
    EXPECT_EQ(lumora::valueForKeyPath(onDisk, u"NetworkProfile.ADSL.Password"), "");
    EXPECT_EQ(lumora::valueForKeyPath(onDisk, u"NetworkProfile.ADSL.UserName"), "adsl-user");
    EXPECT_FALSE(readBytes(fx.file).contains("adsl-secret"));
    // The raw bytes are scrambled and would not show the password even if it were there, so the
    // unscrambled content is searched as well.
    EXPECT_FALSE(cf::scramble(readBytes(fx.file)).contains("adsl-secret"));
    EXPECT_EQ(
        fx.store->items(),
        (std::map<std::string, std::string>{{"NetworkProfile.ADSL.Password", "adsl-secret"}}));

    auto restarted = fx.table();
    EXPECT_TRUE(restarted->loadData(fx.file));
    EXPECT_EQ(restarted->configDictionary().value(u"NetworkProfile.ADSL.Password"), "adsl-secret");
    EXPECT_EQ(restarted->configForKey("NetworkProfile").toMap()["ADSL"].toMap()["KeepPassword"],
              qlonglong(1));
    // The nested dictionary is live again after the restart: changed in place, then saved.
    {
        auto config = restarted->configDictionary().lock();
        // map() gives a pointer into the table's own dictionary, so the change reaches the table
        // without being set back. The pointer is used only while `config` holds the lock.
        QVariantMap* adsl = config.map(u"NetworkProfile.ADSL");
        ASSERT_NE(adsl, nullptr);
        (*adsl)["UserName"] = "renamed";
    }
    // The load and the first save have already called the store, so only the difference tells what
    // this save did.
    const int callsBefore = fx.store->calls();
    ASSERT_TRUE(restarted->save());
    EXPECT_EQ(lumora::valueForKeyPath(fileConfig(fx.file), u"NetworkProfile.ADSL.UserName"),
              "renamed");
    // The unchanged password was not written again: the save only listed the items.
    EXPECT_EQ(fx.store->calls() - callsBefore, 1);
    EXPECT_TRUE(fx.logged.isEmpty()) << fx.logged.join('\n').toStdString();
}

// List elements are named by their account, so removing an account takes its own item only
// and the others keep theirs, whatever their index becomes.
TEST(ConfigTable, PasswordItemsFollowTheirAccounts) {
    Fixture fx;
    auto t = fx.table();
    t->loadData(fx.file);
    // "u1" stands at index 1 and again at index 3. Its second password must get an item name of
    // its own, or it would overwrite the first; the suffix "#2" provides that.
    t->setConfig(QVariantMap{{"Account", QVariantList{"u0", "u1", "u2", "u1"}},
                             {"Password", QVariantList{"p0", "p1", "p2", "p1-again"}}},
                 "PassportProfile");
    ASSERT_TRUE(t->save());
    EXPECT_EQ(fx.store->items(),
              (std::map<std::string, std::string>{{"PassportProfile.Password[u0]", "p0"},
                                                  {"PassportProfile.Password[u1]", "p1"},
                                                  {"PassportProfile.Password[u1]#2", "p1-again"},
                                                  {"PassportProfile.Password[u2]", "p2"}}));

    // The user removes the first of the saved accounts.
    {
        // Accounts and passwords belong together by index, so both lists change under one lock. A
        // save between the two removals would pair each account with its neighbour's password.
        auto config = t->configDictionary().lock();
        config.list(u"PassportProfile.Account")->removeAt(0);
        config.list(u"PassportProfile.Password")->removeAt(0);
    }
    ASSERT_TRUE(t->save());
    // "u1" has moved from index 1 to 0 and "u2" from 2 to 1, yet their items keep their names and
    // values; only "[u0]" is gone.
    EXPECT_EQ(fx.store->items(),
              (std::map<std::string, std::string>{{"PassportProfile.Password[u1]", "p1"},
                                                  {"PassportProfile.Password[u1]#2", "p1-again"},
                                                  {"PassportProfile.Password[u2]", "p2"}}));
    EXPECT_EQ(lumora::valueForKeyPath(fileConfig(fx.file), u"PassportProfile.Password"),
              (QVariantList{"", "", ""}));

    // An emptied password removes its item too.
    t->configDictionary().with([](QVariantMap& m) {
        (*lumora::listForKeyPath(m, u"PassportProfile.Password"))[1] = QString();  // u2
    });
    ASSERT_TRUE(t->save());
    EXPECT_EQ(fx.store->items(),
              (std::map<std::string, std::string>{{"PassportProfile.Password[u1]", "p1"},
                                                  {"PassportProfile.Password[u1]#2", "p1-again"}}));
    auto restarted = fx.table();
    ASSERT_TRUE(restarted->loadData(fx.file));
    // With no item for "u2" its place stays empty, and the passwords on both sides do not slide
    // into it.
    EXPECT_EQ(restarted->configDictionary().value(u"PassportProfile.Password"),
              (QVariantList{"p1", "", "p1-again"}));
}

// The store could not be reached while the table loaded (the client started before the
// keyring); a save once it is reachable keeps every item it could not read, and a restart
// finds the passwords again. Only what the user changed reaches the store.
TEST(ConfigTable, ItemsUnreadAtLoadSurviveTheNextSave) {
    Fixture fx;
    {
        auto t = fx.table();
        t->loadData(fx.file);
        t->setConfig(
            QVariantMap{{"ADSL", QVariantMap{{"Password", "adsl"}}},
                        {"WiFi", QVariantMap{{"Password", "wifi"}}},
                        {"VPDN", QVariantMap{{"Account", QVariantList{"a", "b", "c"}},
                                             {"Password", QVariantList{"pa", "pb", "pc"}}}}},
            "NetworkProfile");
        ASSERT_TRUE(t->save());
    }
    const auto before = fx.store->items();
    // ADSL, WiFi and the three VPDN accounts make five items. Checking this first keeps the later
    // comparison from passing on an incomplete store.
    ASSERT_EQ(before.size(), 5u);

    fx.store->setReachable(false);
    auto t = fx.table();
    // Loading succeeds without the store, but the passwords are then empty in memory. An empty
    // text now has two meanings, unread or emptied by the user, and the save below must not take
    // the first for the second.
    ASSERT_TRUE(t->loadData(fx.file));
    EXPECT_EQ(t->configDictionary().value(u"NetworkProfile.ADSL.Password"), "");
    fx.store->setReachable(true);
    // Another setting changes and the user types a new WiFi password and removes account "c".
    {
        auto config = t->configDictionary().lock();
        config.setValue(u"Prefermence.AutoRun", 1);
        config.setValue(u"NetworkProfile.WiFi.Password", "wifi-new");
        // Removes "c" and its password together. The table never read that item, so it has nothing
        // to show that the item belonged to the removed account.
        config.list(u"NetworkProfile.VPDN.Account")->removeAt(2);
        config.list(u"NetworkProfile.VPDN.Password")->removeAt(2);
    }
    ASSERT_TRUE(t->save());
    // ADSL, "[a]" and "[b]" are empty in memory but keep their items, WiFi takes the typed text,
    // and "[c]" stays for now.
    auto expected = before;
    expected["NetworkProfile.WiFi.Password"] = "wifi-new";
    EXPECT_EQ(fx.store->items(), expected);  // "c" goes once every position has been read

    auto restarted = fx.table();
    ASSERT_TRUE(restarted->loadData(fx.file));
    EXPECT_EQ(restarted->configDictionary().value(u"NetworkProfile.ADSL.Password"), "adsl");
    EXPECT_EQ(restarted->configDictionary().value(u"NetworkProfile.WiFi.Password"), "wifi-new");
    EXPECT_EQ(restarted->configDictionary().value(u"NetworkProfile.VPDN.Password"),
              (QVariantList{"pa", "pb"}));
    // This table read its positions from a reachable store, so its save can tell that "[c]"
    // belongs to no account any more and removes it.
    ASSERT_TRUE(restarted->save());
    expected.erase("NetworkProfile.VPDN.Password[c]");
    EXPECT_EQ(fx.store->items(), expected);
}

// A file that cannot be written leaves the previous file and the items together: the next
// start pairs every account with its own password.
TEST(ConfigTable, FailedSaveLeavesFileAndItemsTogether) {
    Fixture fx;
    auto t = fx.table();
    t->loadData(fx.file);
    // The padding keeps the file above the 4096 bytes allowed further down even after an account
    // has been removed, so the second save is bound to fail.
    t->setConfig(QVariantMap{{"Account", QVariantList{"first", "second", "third"}},
                             {"Password", QVariantList{"p1", "p2", "p3"}},
                             {"Padding", QString(6000, u'x')}},
                 "PassportProfile");
    ASSERT_TRUE(t->save());
    const QByteArray previousFile = readBytes(fx.file);
    const auto previousItems = fx.store->items();
    {
        auto config = t->configDictionary().lock();
        config.list(u"PassportProfile.Account")->removeAt(0);
        config.list(u"PassportProfile.Password")->removeAt(0);
    }
    struct rlimit old {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    // Exceeding the file size limit raises SIGXFSZ, which by default ends the process. Ignored, it
    // lets the write fail with an error that save() can report.
    const auto oldHandler = ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    // Only the soft limit is lowered; the hard one stays, so the old value can be restored without
    // privileges.
    small.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // The result is kept in a variable so that limit and signal handler are restored before an
    // ASSERT can leave the test. Otherwise the tests that follow would run under the limit.
    const bool saved = t->save();
    ::setrlimit(RLIMIT_FSIZE, &old);
    ::signal(SIGXFSZ, oldHandler);
    ASSERT_FALSE(saved);
    EXPECT_EQ(readBytes(fx.file), previousFile);
    // Had the save removed the item of "first" before the file was written, the old file would
    // still list that account with no password to go with it. Items may therefore change only in
    // step with the file.
    EXPECT_EQ(fx.store->items(), previousItems);

    auto restarted = fx.table();
    ASSERT_TRUE(restarted->loadData(fx.file));
    EXPECT_EQ(restarted->configDictionary().value(u"PassportProfile.Account"),
              (QVariantList{"first", "second", "third"}));
    EXPECT_EQ(restarted->configDictionary().value(u"PassportProfile.Password"),
              (QVariantList{"p1", "p2", "p3"}));
}

// Items that builds before the names by account stored under the element's index are read,
// and the next save moves them to their accounts' names.
TEST(ConfigTable, ItemsByIndexOfEarlierBuildsMoveToTheirAccounts) {
    Fixture fx;
    // The file holds accounts and empty passwords, while the store has the items under
    // "Password.0" and "Password.1". Loading has to fall back to these names, as no item is named
    // by account yet.
    writeBytes(fx.file, cf::encode(QVariantMap{
                            {"PassportProfile", QVariantMap{{"Account", QVariantList{"a", "b"}},
                                                            {"Password", QVariantList{"", ""}}}}}));
    fx.store->store("PassportProfile.Password.0", "pa");
    fx.store->store("PassportProfile.Password.1", "pb");
    auto t = fx.table();
    ASSERT_TRUE(t->loadData(fx.file));
    EXPECT_EQ(t->configDictionary().value(u"PassportProfile.Password"), (QVariantList{"pa", "pb"}));
    ASSERT_TRUE(t->save());
    // The comparison covers the whole store, so it also shows that the items named by index are
    // gone and no password is kept twice.
    EXPECT_EQ(fx.store->items(),
              (std::map<std::string, std::string>{{"PassportProfile.Password[a]", "pa"},
                                                  {"PassportProfile.Password[b]", "pb"}}));
}

TEST(ConfigTable, PlaintextPasswordOfAnOldFileMovesToTheStore) {
    Fixture fx;
    // There is no "Account" list here, so the items keep their index names. Position 0 has a text
    // in the file and an outdated item, position 1 only an item, and ADSL neither.
    writeBytes(fx.file,
               cf::encode(QVariantMap{
                   {"NetworkProfile",
                    QVariantMap{{"VPDN", QVariantMap{{"Password", QVariantList{"old", ""}}}},
                                {"ADSL", QVariantMap{{"Password", ""}}}}}}));
    fx.store->store("NetworkProfile.VPDN.Password.1", "from-store");
    fx.store->store("NetworkProfile.VPDN.Password.0", "stale item");
    auto t = fx.table();
    ASSERT_TRUE(t->loadData(fx.file));
    // The file's text wins over a stale item; empty positions are filled from the store.
    EXPECT_EQ(t->configDictionary().value(u"NetworkProfile.VPDN.Password"),
              (QVariantList{"old", "from-store"}));
    EXPECT_EQ(t->configDictionary().value(u"NetworkProfile.ADSL.Password"), "");
    ASSERT_TRUE(t->save());
    EXPECT_EQ(lumora::valueForKeyPath(fileConfig(fx.file), u"NetworkProfile.VPDN.Password"),
              (QVariantList{"", ""}));
    // Saving overwrites "stale item" with the file's "old". The empty ADSL password gets no item.
    EXPECT_EQ(fx.store->items(), (std::map<std::string, std::string>{
                                     {"NetworkProfile.VPDN.Password.0", "old"},
                                     {"NetworkProfile.VPDN.Password.1", "from-store"}}));
}

TEST(ConfigTable, UnreachableStoreStillWritesTheFileAndLogsOnce) {
    Fixture fx;
    fx.store->setReachable(false);
    auto t = fx.table();
    t->loadData(fx.file);
    t->configDictionary().setValue(u"NetworkProfile.ADSL.Password", "kept-in-memory");
    // Both saves succeed: an unreachable store does not stop the file from being written. The
    // second one must not repeat the message of the first.
    ASSERT_TRUE(t->save());
    ASSERT_TRUE(t->save());
    // The password is left out of the file even though the store could not take it. It lives in
    // this table's memory alone, which is why the restarted table below finds an empty text.
    EXPECT_EQ(lumora::valueForKeyPath(fileConfig(fx.file), u"NetworkProfile.ADSL.Password"), "");
    EXPECT_EQ(t->configDictionary().value(u"NetworkProfile.ADSL.Password"), "kept-in-memory");
    ASSERT_EQ(fx.logged.size(), 1) << fx.logged.join('\n').toStdString();
    EXPECT_TRUE(fx.logged[0].contains("credential store"));
    EXPECT_FALSE(fx.logged[0].contains("kept-in-memory"));

    auto restarted = fx.table();
    EXPECT_TRUE(restarted->loadData(fx.file));
    EXPECT_EQ(restarted->configDictionary().value(u"NetworkProfile.ADSL.Password"), "");

    // Without any credential store the passwords are only emptied in the file.
    LMConfigTable bare(nullptr, noUrls(fx.tmp));
    bare.loadData(fx.file);
    bare.configDictionary().setValue(u"NetworkProfile.ADSL.Password", "x");
    EXPECT_TRUE(bare.save());
    EXPECT_EQ(lumora::valueForKeyPath(fileConfig(fx.file), u"NetworkProfile.ADSL.Password"), "");
}

TEST(ConfigTable, DamagedFileIsMovedAsideAndReadReportsFailure) {
    struct Row {
        const char* name;
        QByteArray bytes;
        bool readOk;
        bool movedAside;
    };
    // Undecodable bytes are moved aside. An empty file also fails to load but holds nothing worth
    // keeping, so it stays in place. A proper map without "config" loads as an empty configuration
    // and counts as no damage.
    const Row rows[] = {
        {"garbage", QByteArray("not a configuration at all"), false, true},
        {"other scramble", QCborValue(QCborMap{{QStringLiteral("config"), QCborMap{}}}).toCbor(),
         false, true},
        {"empty file", QByteArray(), false, false},
        {"no config key", cf::scramble(QCborValue(QCborMap{{QStringLiteral("x"), 1}}).toCbor()),
         true, false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        Fixture fx;
        writeBytes(fx.file, r.bytes);
        auto t = fx.table();
        EXPECT_EQ(t->loadData(fx.file), r.readOk);
        EXPECT_TRUE(t->configDictionary().snapshot().isEmpty());
        // The part of the name after "broken-" is chosen when the file is moved, so the test looks
        // for it by pattern.
        const QStringList aside =
            QDir(QString::fromStdString(fx.tmp.path())).entryList({"Perferences.dat.broken-*"});
        if (r.movedAside) {
            ASSERT_EQ(aside.size(), 1);
            EXPECT_EQ(readBytes(qpath(fx.tmp, "") + aside[0]), r.bytes);
            EXPECT_FALSE(QFile::exists(fx.file));
            ASSERT_EQ(fx.logged.size(), 1);
            EXPECT_TRUE(fx.logged[0].contains("kept as")) << fx.logged[0].toStdString();
            // Told once, for the client's alert.
            const auto damage = t->takeDamage();
            ASSERT_TRUE(damage);
            EXPECT_EQ(damage->path, fx.file);
            EXPECT_EQ(damage->keptAs, qpath(fx.tmp, "") + aside[0]);
            EXPECT_FALSE(damage->reason.isEmpty());
        } else {
            EXPECT_TRUE(aside.isEmpty());
        }
        // Holds for each row: where there was damage it has been taken above, and the others never
        // had any to report.
        EXPECT_FALSE(t->takeDamage());
        // The next save starts a good file; the kept one stays as it was.
        t->setConfig(1, "Fresh");
        ASSERT_TRUE(t->save());
        EXPECT_EQ(fileConfig(fx.file).value("Fresh"), qlonglong(1));
    }
}

TEST(ConfigTable, NoDictionaryOrNoFileNameMeansNoSave) {
    Fixture fx;
    auto t = fx.table();
    EXPECT_FALSE(t->save());     // never loaded
    // Without a dictionary the value is dropped without an error, and it does not appear after a
    // later load either.
    t->setConfig(1, "Ignored");  // nothing before a load
    EXPECT_FALSE(t->configForKey("Ignored").isValid());
    // False because the file does not exist, yet the table now has an empty dictionary. Unlike
    // loadData it does not remember the path, so save() still has no target.
    EXPECT_FALSE(t->openFromFile(fx.file));  // a dictionary, but no file name
    t->setConfig(2, "Kept");
    EXPECT_EQ(t->configForKey("Kept"), 2);
    EXPECT_FALSE(t->save());
    EXPECT_FALSE(QFile::exists(fx.file));
    EXPECT_TRUE(t->saveToFile(fx.file));  // an explicit path still works
    EXPECT_EQ(fileConfig(fx.file).value("Kept"), qlonglong(2));
    // Saving to an explicit path does not make that path the table's own file name.
    EXPECT_TRUE(t->configFileName().isEmpty());
}

// A write that fails half-way (the file size limit stops it) reports failure and leaves the
// previous file whole; no temporary is left behind.
TEST(ConfigTable, FailedSaveKeepsThePreviousFile) {
    Fixture fx;
    auto t = fx.table();
    t->loadData(fx.file);
    t->setConfig("small", "Value");
    ASSERT_TRUE(t->save());
    const QByteArray previous = readBytes(fx.file);

    // At 100000 characters the content is far above the 4096 bytes allowed below, so the write
    // stops part of the way through.
    t->setConfig(QString(100000, u'x'), "Value");
    struct rlimit old {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    const auto oldHandler = ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    small.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const bool saved = t->save();
    ::setrlimit(RLIMIT_FSIZE, &old);
    ::signal(SIGXFSZ, oldHandler);

    EXPECT_FALSE(saved);
    EXPECT_EQ(readBytes(fx.file), previous);
    // The one file is the previous configuration. A second entry would be a leftover of the failed
    // write.
    EXPECT_EQ(QDir(QString::fromStdString(fx.tmp.path())).entryList(QDir::Files).size(), 1);
    ASSERT_FALSE(fx.logged.isEmpty());
    EXPECT_TRUE(fx.logged.last().contains("saveToFile except"));
    EXPECT_TRUE(t->save());  // the limit is gone: the next save works
}

// Savers on several threads: whatever order their writes take, the file ends with the newest
// state, never an older snapshot written late.
TEST(ConfigTable, ConcurrentSavesEndWithTheNewestState) {
    Fixture fx;
    auto t = fx.table();
    t->loadData(fx.file);
    // Creates the "Stats" dictionary before the threads start, because they use the pointer from
    // map(u"Stats") without checking it for null.
    t->configDictionary().setValue(u"Stats.Count", 0);
    constexpr int kThreads = 4, kRounds = 40;
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&] {
            for (int r = 0; r < kRounds; ++r) {
                {
                    // Reading the count, raising it and setting the matching password happen under
                    // one lock, so no increment is lost and the two values always belong together.
                    // The save comes after the lock is released, which lets savers overtake one
                    // another.
                    auto config = t->configDictionary().lock();
                    QVariantMap* stats = config.map(u"Stats");
                    (*stats)["Count"] = stats->value("Count").toInt() + 1;
                    (*stats)["Password"] =
                        QStringLiteral("pw-%1").arg(stats->value("Count").toInt());
                }
                if (!t->save())
                    ++failures;
            }
        });
    }
    // The threads use the table and the counters by reference, so they must have ended before the
    // results are read and the locals go away.
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(failures, 0);
    // Four threads of 40 rounds give 160. A snapshot written late would leave a smaller count in
    // the file.
    EXPECT_EQ(lumora::valueForKeyPath(fileConfig(fx.file), u"Stats.Count"), kThreads * kRounds);
    // The store has to end with "pw-160", the password set together with the last count. File and
    // item must come from the same state.
    EXPECT_EQ(fx.store->items().at("Stats.Password"),
              QStringLiteral("pw-%1").arg(kThreads * kRounds).toStdString());
}

TEST(ConfigTable, UrlTableByKeyPath) {
    TempDir tmp;
    const QString urls = QString::fromStdString(tmp.write("LMWebUrlConfig.plist",
                                                          R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
  <key>Passport_Login</key><string>https://passport.example/login</string>
  <key>Links</key><dict><key>Map</key><string>https://map.example/</string></dict>
</dict></plist>)"));
    LMConfigTable t(nullptr, urls);
    EXPECT_EQ(t.urlWithKeyPath("Passport_Login"), "https://passport.example/login");
    EXPECT_EQ(t.urlWithKeyPath("Links.Map"), "https://map.example/");
    EXPECT_FALSE(t.urlWithKeyPath("Links.Missing").isValid());
    EXPECT_FALSE(t.urlWithKeyPath("").isValid());
    // Counts the entries at the top level, "Passport_Login" and "Links"; "Map" lies one level
    // deeper and is reached by its key path.
    EXPECT_EQ(t.urlDictionary().size(), 2);

    // A missing URL file is no error: the dictionary is empty and a lookup gives an invalid value.
    LMConfigTable none(nullptr, QString::fromStdString(tmp.file("missing.plist")));
    EXPECT_FALSE(none.urlWithKeyPath("Passport_Login").isValid());
    EXPECT_TRUE(none.urlDictionary().isEmpty());
}

// The staged resource carries the keys the other deliverables read.
TEST(ConfigTable, StagedUrlTableHasTheKeysInUse) {
    // Without a path the table reads the staged resource, so this test depends on the build having
    // put it in place.
    LMConfigTable t(nullptr);
    for (const char* key :
         {"Passport_Login", "WiFi_GetAccountUrl", "WiFi_GetPasswordUrl1", "WiFi_GetPasswordUrl2",
          "AddressbookSyncUrl", "MarketingDataUrl", "StatisticsDataUrl", "UpdateUrl"}) {
        // A missing key gives an invalid value, whose text is empty. It therefore fails the prefix
        // check, and the message names the key.
        const QString url = t.urlWithKeyPath(key).toString();
        EXPECT_TRUE(url.startsWith("https://")) << key;
    }
}
