// Every store file, written by the stores, is read by the sqlite3 command-line tool: the
// schema needs nothing of ours (the name collation is used only in queries), values are
// plain (UTF-8 texts, dates as milliseconds since 1970 UTC), the file is intact.
#include <gtest/gtest.h>

#include <QProcess>

#include "StoresFixture.h"

namespace {

QString sqlite3(const QString& path, const QString& sql, int* exitCode = nullptr) {
    QProcess p;
    p.start("sqlite3", {"-batch", "-readonly", path, sql});
    EXPECT_TRUE(p.waitForFinished(60000));
    if (exitCode)
        *exitCode = p.exitCode();
    else
        EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

}  // namespace

TEST(StoreFiles, TheSqliteToolReadsEveryStore) {
    StoresFixture fx;
    auto contact = LMContactDataMgr::newContact(fx.contacts);
    contact->setContactName("张三");
    contact->setMobile("13900000001");
    contact->setContactGroups("1");
    auto group = LMContactDataMgr::newContactGroup(fx.contacts);
    group->setGroupID("1");
    group->setGroupName("同学");
    fx.contacts.saveOper();
    // A name query runs the collation, so the files were opened with it.
    ASSERT_EQ(fx.contacts.getContactsInGroup(group)->size(), 1u);

    fx.addSms("s1", "13900000001", StoresFixture::kAccount, fx.now(), 1, 0, "短信 it's 100%");
    ASSERT_TRUE(fx.messages.insertToRecentContactsWithMobile("13900000001", "张三"));
    ASSERT_TRUE(fx.messages.addPakageMsg([&](LMPakageMessage& m) {
        m.setMsgId(5);
        m.setSenderNumber("36963");
        m.setMsgContent("余额");
        m.setRecieveTime(fx.now());
    }));
    ASSERT_TRUE(fx.messages.addSystemMsg([&](LMSystemMessage& m) {
        m.setMsgId(6);
        m.setMsgTitle("通知");
    }));

    struct Row {
        QString file;
        const char* sql;
        const char* expected;
    };
    const Row rows[] = {
        {fx.accountFile("Contacts"),
         "SELECT ContactName, Mobile, Deleted, length(ContactID) FROM Contact",
         "张三|13900000001|0|36"},
        {fx.accountFile("Contacts"), "SELECT GroupID, GroupName FROM ContactGroup", "1|同学"},
        {fx.accountFile("sms"),
         "SELECT smsContent, smsType, readStatus, datetime(sendTime / 1000, 'unixepoch') FROM "
         "LMSms",
         "短信 it's 100%|1|0|2013-04-09 09:05:03"},
        {fx.accountFile("sms"), "SELECT contactName, contactPhoneNumber FROM LMRecentContact",
         "张三|13900000001"},
        {fx.messagesFile(), "SELECT msgId, senderNumber, msgContent FROM LMPakageMessage",
         "5|36963|余额"},
        {fx.messagesFile(), "SELECT msgId, msgTitle, recieveTime IS NULL FROM LMSystemMessage",
         "6|通知|1"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.sql);
        EXPECT_EQ(sqlite3(r.file, r.sql), QString::fromUtf8(r.expected));
    }
    for (const QString& file :
         {fx.accountFile("Contacts"), fx.accountFile("sms"), fx.messagesFile()}) {
        SCOPED_TRACE(file.toStdString());
        EXPECT_EQ(sqlite3(file, "PRAGMA integrity_check"), "ok");
        EXPECT_EQ(sqlite3(file, "PRAGMA user_version"), "1");
        const QString schema = sqlite3(file, ".schema");
        EXPECT_TRUE(schema.contains("CREATE TABLE")) << schema.toStdString();
        EXPECT_FALSE(schema.contains("LMLocalized", Qt::CaseInsensitive)) << schema.toStdString();
    }
    // The collation is ours alone: a tool that lacks it can read, just not sort by it.
    int exitCode = 0;
    sqlite3(fx.accountFile("Contacts"),
            "SELECT 1 FROM Contact ORDER BY ContactName COLLATE LMLocalized", &exitCode);
    EXPECT_NE(exitCode, 0);
}
