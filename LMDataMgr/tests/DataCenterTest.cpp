// The data centre on a folder of its own: folders, log, configuration table, memory dictionary.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <thread>
#include <vector>

#include "LMDataMgr/DataFolder.h"
#include "LMDataMgr/DataMgr.h"
#include "LMDataMgr/LMDataCenter.h"
#include "LMDataMgr/LMUserInfoTable.h"
#include "LMDataMgr/config/ConfigFile.h"
#include "platform/credentials/CredentialStore.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/PropertyList.h"
#include "platform/testing/TempDir.h"

using lumora::credentials::MemoryCredentialStore;
using lumora::test::TempDir;

namespace {

// Gives the permission bits of a path, with the file type masked off so that the result compares
// directly with 0700 or 0600. A failed stat marks the test as failed but does not stop it; the
// zeroed struct then yields 0.
mode_t modeOf(const QString& path) {
    struct stat st {};
    EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0) << path.toStdString();
    return st.st_mode & 07777;
}

}  // namespace

TEST(DataFolder, FollowsXdgDataHomeThenHome) {
    struct Row {
        const char* xdg;
        const char* home;
        const char* folder;
    };
    // An absolute xdg wins. A null, empty or relative one falls through to home plus .local/share,
    // and a home that is itself null, empty or relative leaves no folder. QString compares null
    // and empty as equal, so the last three rows accept either.
    const Row rows[] = {
        {"/data", "/home/u", "/data/LumoraClient"},
        {nullptr, "/home/u", "/home/u/.local/share/LumoraClient"},
        {"", "/home/u", "/home/u/.local/share/LumoraClient"},
        {"relative/dir", "/home/u", "/home/u/.local/share/LumoraClient"},  // XDG: ignored
        {nullptr, nullptr, ""},
        {nullptr, "", ""},
        {nullptr, "not/absolute", ""},
    };
    for (const auto& r : rows)
        EXPECT_EQ(lumora::dataFolderFor(r.xdg, r.home), QString::fromUtf8(r.folder))
            << (r.xdg ? r.xdg : "(null)") << " " << (r.home ? r.home : "(null)");
}

TEST(DataCenter, CreatesPrivateFoldersAndStartsTheLog) {
    TempDir tmp;
    const QString folder = QString::fromStdString(tmp.file("share/LumoraClient"));
    LMDataCenter dc(folder, std::make_shared<MemoryCredentialStore>());
    EXPECT_EQ(dc.getDataPath(), folder);
    for (const char* sub : {"", "/Config", "/Log"})
        EXPECT_EQ(modeOf(folder + sub), 0700u) << sub;

    const QString log = folder + "/Log/Lumora.log";
    EXPECT_EQ(modeOf(log), 0600u);
    ASSERT_TRUE(dc.LogFile().WriteLog(QStringLiteral("[LMNetMgr] 已连接")));
    const std::string text = TempDir::read(log.toStdString());
    // Sizes are UTF-8 bytes. Each line has a 20-byte prefix that is not compared, and the start
    // text is 20 bytes too: prefix 0-19, start text 20-39, second prefix 40-59, so the second text
    // begins at 60.
    ASSERT_EQ(text.size(),
              2 * 20 + std::string(" Start LumoraClient\n [LMNetMgr] 已连接\n").size());
    EXPECT_EQ(text.substr(20, 20), " Start LumoraClient\n");
    EXPECT_EQ(text.substr(60), " [LMNetMgr] 已连接\n");

    // An existing, wider data folder is narrowed to 0700.
    ::chmod(QFile::encodeName(folder).constData(), 0755);
    LMDataCenter again(folder, std::make_shared<MemoryCredentialStore>());
    EXPECT_EQ(modeOf(folder), 0700u);
}

TEST(DataCenter, OneConfigTableFromConfigFolderSharingTheLock) {
    TempDir tmp;
    const QString folder = QString::fromStdString(tmp.file("LumoraClient"));
    auto store = std::make_shared<MemoryCredentialStore>();
    {
        LMDataCenter dc(folder, store);
        // Eight threads race for the first configTable() call. The vector has its full size
        // beforehand and each thread writes its own slot, so the test adds no race of its own; the
        // slots are read after the joins.
        std::vector<LMConfigTable*> seen(8);
        std::vector<std::thread> threads;
        for (int i = 0; i < 8; ++i)
            threads.emplace_back([&, i] { seen[i] = &dc.configTable(); });
        for (auto& t : threads)
            t.join();
        for (auto* t : seen)
            EXPECT_EQ(t, &dc.configTable());
        EXPECT_EQ(dc.configTable().configFileName(), folder + "/Config/Perferences.dat");

        // The memory dictionary and the configuration dictionary share the data centre's lock.
        EXPECT_EQ(&dc.memoryDictionary().mutex(), &dc.lock());
        EXPECT_EQ(&dc.configTable().configDictionary().mutex(), &dc.lock());
        EXPECT_TRUE(dc.memoryDictionary().snapshot().isEmpty());
        dc.memoryDictionary().setValue(u"PassportInfo.UserName", "13312345678");
        EXPECT_EQ(dc.memoryDictionary().value(u"PassportInfo.UserName"), "13312345678");

        dc.configTable().configDictionary().setValue(u"NetworkProfile.ADSL.Password", "pw");
        ASSERT_TRUE(dc.configTable().save());
    }
    EXPECT_EQ(modeOf(folder + "/Config/Perferences.dat"), 0600u);
    // The first data centre is gone by now, so the password can come back just from what save()
    // left behind. Both are given the same credential store, as a password may be kept there
    // instead of in the file.
    LMDataCenter restarted(folder, store);
    EXPECT_EQ(restarted.configTable().configDictionary().value(u"NetworkProfile.ADSL.Password"),
              "pw");
    EXPECT_TRUE(restarted.memoryDictionary().snapshot().isEmpty());  // memory is per process
}

TEST(UserInfoTable, LoadSetAndAtomicSave) {
    TempDir tmp;
    const QString file = QString::fromStdString(tmp.file("UserInfo.plist"));
    LMUserInfoTable t;
    EXPECT_FALSE(t.loadData(file));  // no file: no dictionary
    // Without a loaded dictionary a set is dropped, and save() then counts as a success that
    // creates no file.
    t.setUserInfo("ignored", "Key");
    EXPECT_FALSE(t.userInfoForKey("Key").isValid());
    EXPECT_TRUE(t.save());  // nothing to write
    EXPECT_FALSE(QFile::exists(file));

    ASSERT_TRUE(lumora::writePropertyListFile(file, QVariantMap{{"Name", "张三"}, {"Count", 3}}));
    ASSERT_TRUE(t.loadData(file));
    EXPECT_EQ(t.userInfoForKey("Name"), "张三");
    // 100000 characters make the next save far larger than the 4096-byte limit set below.
    t.setUserInfo(QString(100000, u'x'), "Big");
    EXPECT_EQ(t.userInfoFileName(), file);

    // A write stopped by the file size limit leaves the previous file whole.
    const std::string before = TempDir::read(file.toStdString());
    struct rlimit old {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    // SIGXFSZ ends the process by default. Ignoring it turns the oversized write into an ordinary
    // error that save() can report.
    const auto oldHandler = ::signal(SIGXFSZ, SIG_IGN);
    // Lowering the soft limit alone keeps the hard limit, so the old value can be restored without
    // privileges.
    struct rlimit small = old;
    small.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // The result is kept and checked after the limit and the handler are back. A failing assertion
    // in between would leave the whole test process under the small limit.
    const bool saved = t.save();
    ::setrlimit(RLIMIT_FSIZE, &old);
    ::signal(SIGXFSZ, oldHandler);
    EXPECT_FALSE(saved);
    EXPECT_EQ(TempDir::read(file.toStdString()), before);

    // The same table is used again after the refused save: replacing the big value brings the file
    // under any limit and the save goes through.
    t.setUserInfo(1, "Big");
    ASSERT_TRUE(t.save());
    EXPECT_EQ(modeOf(file), 0600u);
    LMUserInfoTable again;
    ASSERT_TRUE(again.loadData(file));
    EXPECT_EQ(again.userInfoDictionary(),
              (QVariantMap{{"Name", "张三"}, {"Count", qlonglong(3)}, {"Big", qlonglong(1)}}));

    // A file that holds no dictionary is no table.
    tmp.write("list.plist", R"(<?xml version="1.0"?><plist version="1.0"><array/></plist>)");
    // The failed load also drops the three entries that this table held from the file before.
    EXPECT_FALSE(again.loadData(QString::fromStdString(tmp.file("list.plist"))));
    EXPECT_FALSE(again.userInfoDictionary());
}

TEST(DataCenter, UnusedAccessorsAndTheConfigFolder) {
    TempDir tmp;
    const QString folder = QString::fromStdString(tmp.file("LumoraClient"));
    LMDataCenter dc(folder, std::make_shared<MemoryCredentialStore>());
    EXPECT_EQ(dc.initTables(), 0);
    EXPECT_EQ(dc.userInfoTable(), nullptr);
    EXPECT_EQ(dc.smsDatabase(), nullptr);
    EXPECT_EQ(dc.contactsDatabase(), nullptr);
    EXPECT_EQ(dc.recentTable(), nullptr);

    lumora::NotificationCenter center;
    DataMgr base(folder, center);
    // The data centre's constructor made this folder, so it is removed to show that
    // getConfigFilePath() creates it again, with mode 0700, when asked for the path.
    QDir(folder + "/Config").removeRecursively();
    EXPECT_EQ(base.getConfigFilePath(), folder + "/Config/");
    EXPECT_EQ(modeOf(folder + "/Config"), 0700u);
    // A file where the folder should be: no folder, a null text.
    QDir(folder + "/Config").removeRecursively();
    tmp.write("LumoraClient/Config", "not a folder");
    EXPECT_TRUE(base.getConfigFilePath().isNull());
}
