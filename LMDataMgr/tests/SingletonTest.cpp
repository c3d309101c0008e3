// The process singletons. They read the environment once, so this executable is a process of
// its own; its session bus address names nothing, so no Secret Service is reachable.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <cstdlib>

#include "LMDataMgr/DataFolder.h"
#include "LMDataMgr/DataMgr.h"
#include "LMDataMgr/LMContactDataMgr.h"
#include "LMDataMgr/LMDataCenter.h"
#include "LMDataMgr/LMMessageDataMgr.h"
#include "LMDataMgr/LMProvinceMgr.h"
#include "LMDataMgr/config/ConfigFile.h"
#include "platform/testing/TempDir.h"

using lumora::test::TempDir;

namespace {

// Lives until the process ends, like the singletons that use it.
const TempDir& home() {
    // Made on the first call and never deleted, so the folder's destructor does not run at exit
    // while a singleton may still use it. Every test of the process gets the same folder.
    static TempDir* dir = new TempDir;
    return *dir;
}

QString expectedFolder() {
    return QString::fromStdString(home().path()) + "/LumoraClient";
}

// The mask keeps the permission bits and drops the file type, so a folder with mode 040700 gives
// 0700. If stat fails, the zeroed structure gives 0, which matches no expected mode.
mode_t modeOf(const QString& path) {
    struct stat st {};
    EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0) << path.toStdString();
    return st.st_mode & 07777;
}

}  // namespace

TEST(Singletons, ReadTheEnvironmentOnce) {
    ::setenv("XDG_DATA_HOME", home().path().c_str(), 1);
    // The first use fixes the data folder for the whole process, so the variable has to be set
    // before this call. The folder is created at the same time, open to its owner only.
    LMDataCenter& dc = LMDataCenter::defaultCenter();
    EXPECT_EQ(dc.getDataPath(), expectedFolder());
    EXPECT_EQ(modeOf(expectedFolder()), 0700u);

    ::setenv("XDG_DATA_HOME", "/somewhere/else", 1);
    // The variable now names another place, yet the same object comes back and all three ways to
    // ask for the folder still give the first one.
    EXPECT_EQ(&LMDataCenter::defaultCenter(), &dc);
    EXPECT_EQ(lumora::processDataFolder(), expectedFolder());
    EXPECT_EQ(DataMgr::defaultDataMgr().applicationSupportDirectory(), expectedFolder());

    // Holds only while no test in this process has set a user; the id is then null, not merely
    // empty.
    EXPECT_TRUE(DataMgr::defaultDataMgr().getCurrentUserId().isNull());
    EXPECT_TRUE(DataMgr::setCurrentUserId("13312345678"));
    EXPECT_TRUE(DataMgr::setCurrentUserToken("token"));
    EXPECT_EQ(DataMgr::defaultDataMgr().getCurrentUserId(), "13312345678");
    EXPECT_EQ(DataMgr::defaultDataMgr().getCurrentUserToken(), "token");
    EXPECT_EQ(DataMgr::defaultDataMgr().getCurrentUserDataPath(),
              expectedFolder() + "/UserData/13312345678");

    // The comparison covers only the end of the first line, which leaves open what the log puts in
    // front of the text.
    QFile log(expectedFolder() + "/Log/Lumora.log");
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_TRUE(log.readLine().endsWith(" Start LumoraClient\n"));
}

TEST(Singletons, TheBaseComesWithTheThreeStores) {
    ::setenv("XDG_DATA_HOME", home().path().c_str(), 1);  // when this test runs first
    DataMgr& base = DataMgr::defaultDataMgr();
    // Stops here on a mismatch, because every path checked below is built from this folder.
    ASSERT_EQ(base.applicationSupportDirectory(), expectedFolder());
    // Logged in: the contacts and SMS stores have an account folder.
    lumora::NotificationCenter::defaultCenter().post("PassportLogout");
    // The id is set between the two posts for a reason: a logout changes it to "default", as
    // checked further down, and the login must already find the new one.
    DataMgr::setCurrentUserId("13300000001");
    lumora::NotificationCenter::defaultCenter().post("PassportLogin");
    LMMessageDataMgr& messages = LMMessageDataMgr::defaultMessageDataMgr();
    // The message manager must share the one SMS store. With a second instance, SMS saved through
    // one would not be seen by the other.
    EXPECT_EQ(&messages.smsDataMgr(), &LMSmsDataMgr::defaultSmsDataMgr());
    EXPECT_EQ(LMContactDataMgr::defaultContactDataMgr().getCurrentUserId(),
              base.getCurrentUserId());

    // The class methods use the singletons; the pushed messages live in the data folder.
    EXPECT_TRUE(messages.addPakageMsg([](LMPakageMessage& m) { m.setMsgId(1); }));
    // The messages file sits directly in the data folder, while the contacts file below is in the
    // folder of the current user.
    EXPECT_TRUE(QFile::exists(expectedFolder() + "/Messages"));
    auto contact = LMContactDataMgr::newContact();
    ASSERT_TRUE(contact);
    EXPECT_TRUE(LMContactDataMgr::defaultContactDataMgr().addNewContact(contact));
    EXPECT_TRUE(QFile::exists(base.getCurrentUserDataPath() + "/Contacts"));
    auto sms = LMMessageDataMgr::newSms();
    ASSERT_TRUE(sms);
    EXPECT_TRUE(messages.saveMsg(sms));
    EXPECT_EQ(messages.getSmsRecordsCountByMobile(QString(), 99), 1u);

    // They hear the account switch on the default centre.
    lumora::NotificationCenter::defaultCenter().post("PassportLogout");
    // After the logout the SMS count is 0 because another account's store is open. The package
    // message is still there, since its store is shared by all accounts.
    EXPECT_EQ(base.getCurrentUserId(), "default");
    EXPECT_EQ(messages.getSmsRecordsCountByMobile(QString(), 99), 0u);
    EXPECT_EQ(messages.getPakageMsgListAscendByDate(true)->size(), 1u);
}

TEST(Singletons, WithoutASecretServiceTheFileIsStillWritten) {
    LMDataCenter& dc = LMDataCenter::defaultCenter();
    dc.configTable().configDictionary().setValue(u"NetworkProfile.ADSL.Password", "in-memory-only");
    // Saving twice is deliberate: the log is checked below for exactly one line about the
    // credential store, so the second failure must not be reported again.
    EXPECT_TRUE(dc.configTable().save());
    EXPECT_TRUE(dc.configTable().save());

    QFile file(expectedFolder() + "/Config/Perferences.dat");
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const auto decoded = lumora::configfile::decode(file.readAll());
    // The password is left out of the file when it cannot be stored elsewhere, but the running
    // program keeps it in memory.
    EXPECT_EQ(lumora::valueForKeyPath(decoded.config, u"NetworkProfile.ADSL.Password"), "");
    EXPECT_EQ(dc.configTable().configDictionary().value(u"NetworkProfile.ADSL.Password"),
              "in-memory-only");

    QFile log(expectedFolder() + "/Log/Lumora.log");
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(log.readAll());
    EXPECT_EQ(text.count("credential store"), 1) << text.toStdString();
    // The log may say that storing failed, but it must not contain the password itself.
    EXPECT_FALSE(text.contains("in-memory-only"));
}

TEST(Singletons, ProvinceTableFromTheStagedResources) {
    LMProvinceMgr& mgr = LMProvinceMgr::defaultProvinceMgr();
    EXPECT_EQ(&LMProvinceMgr::defaultProvinceMgr(), &mgr);
    // The number has 11 digits, so the table is asked for its first seven, 1530200.
    EXPECT_EQ(mgr.provinceNameForNumber("15302001234"), "天津");
    EXPECT_EQ(mgr.provinceCodeForName("新疆"), "xj");
}

// With no home at all the data folder is a private temporary folder. Runs itself again as a
// child process with HOME and XDG_DATA_HOME removed.
TEST(Singletons, NoHomeMeansAPrivateTemporaryFolder) {
    // This variable marks the child process. The branch must return before the code below, or the
    // child would start a child of its own, and so on.
    if (std::getenv("LUMORA_NO_HOME_CHILD")) {
        const QString folder = lumora::processDataFolder();
        // The parent points TMPDIR at its own test folder, so the path must begin there; the part
        // after the hyphen is left open.
        const QString tmp = QString::fromLocal8Bit(std::getenv("TMPDIR"));
        EXPECT_TRUE(folder.startsWith(tmp + "/LumoraClient-")) << folder.toStdString();
        EXPECT_EQ(modeOf(folder), 0700u);
        EXPECT_TRUE(QDir(folder + "/Config").exists());
        EXPECT_TRUE(QDir(folder + "/Log").exists());
        return;
    }
    TempDir tmp;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("HOME");
    env.remove("XDG_DATA_HOME");
    env.insert("TMPDIR", QString::fromStdString(tmp.path()));
    env.insert("LUMORA_NO_HOME_CHILD", "1");
    QProcess child;
    child.setProcessEnvironment(env);
    // The filter limits the child to this one test, so no other test creates the singletons first
    // or adds folders of its own.
    child.start(QCoreApplication::applicationFilePath(),
                {"--gtest_filter=Singletons.NoHomeMeansAPrivateTemporaryFolder"});
    ASSERT_TRUE(child.waitForFinished(60000));
    // Failed checks in the child show up here only as a non-zero exit code, so its output is added
    // to the message.
    EXPECT_EQ(child.exitCode(), 0) << child.readAllStandardOutput().toStdString();
    // Exactly one folder: every use within the child shared it, and it is still there after the
    // child has ended.
    EXPECT_EQ(
        QDir(QString::fromStdString(tmp.path())).entryList({"LumoraClient-*"}, QDir::Dirs).size(),
        1);
}
