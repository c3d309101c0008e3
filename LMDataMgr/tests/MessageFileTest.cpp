// Message export and backup on real stores: the text form byte for byte, backups restored
// field for field (texts holding the separators included), the account rule and the failures.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <QDir>
#include <QFile>
#include <algorithm>
#include <csignal>

#include "LMDataMgr/messagefiles/MessageFileManager.h"
#include "LMDataMgr/messagefiles/MessageModels.h"
#include "PinnedZone.h"
#include "QtPrinters.h"
#include "StoresFixture.h"

// Local times in the expected texts are China Standard Time (UTC+8).
LUMORA_PIN_TIME_ZONE("Asia/Shanghai");

using lumora::store::Record;

namespace {

// Taken from the code under test, so the texts built here hold the same separators that the backup
// writer uses.
const QString kTerm = QString::fromUtf16(lumora::messagefiles::kRecordTerminator);
const QString kSep = QString::fromUtf16(lumora::messagefiles::kFieldSeparator);

// The manager asks for the account through the lambda, so a test can switch accounts by setting
// user. The lambda holds this, so a Fixture must not be copied or moved. Since user is declared
// before manager, it exists before the manager is built and outlives it.
struct Fixture : StoresFixture {
    QString user = kAccount;
    MessageFileManager manager{messages, contacts, [this] { return user; }};

    // Nothing here creates the out folder. That lets a test see whether an export made it.
    QString path(const QString& name) const {
        return QString::fromStdString(tmp.file("out/" + name.toStdString()));
    }
    // Sets all ten fields that a backup record carries, each to a different value, so that a lost
    // field or two swapped ones show up after a round trip.
    std::shared_ptr<LMSms> fullSms(const QString& guid, const QString& content) {
        auto ctx = sms.managedObjectContext();
        auto s = LMSmsDataMgr::newSms(sms);
        s->setReadStatus(1);
        s->setSmsGUID(guid);
        s->setSmsContent(content);
        s->setSenderPhoneNumber("13800000001");
        s->setRecieverPhoneNumber("13800000002");
        s->setSendTime(now());
        s->setSmsType(3);
        s->setSmsId("id-" + guid);
        s->setRecieverName("收件人");
        s->setSenderName("发件人");
        sms.saveMsg(s);
        return s;
    }
    // The new message is found as the last one in date order, so it must be the latest in the
    // store. The tests here add one package message for each fixture, which keeps this true.
    std::shared_ptr<LMPakageMessage> pakage(qint64 id, const QString& content) {
        messages.addPakageMsg([&](LMPakageMessage& m) {
            m.setMsgId(id);
            m.setMsgTitle("套餐");
            m.setSenderNumber("10001");
            m.setRecieveTime(now());
            m.setMsgContent(content);
        });
        return messages.getPakageMsgListAscendByDate(true)->back();
    }
    // Copies the shared pointers out of the list, so the records stay alive for a caller that then
    // removes them from the store.
    std::vector<std::shared_ptr<Record>> allSms() {
        const auto list = sms.getSmsRecordsByMobile(QString(), 0, 99, true);
        return {list->begin(), list->end()};
    }
};

// A file that can't be opened gives the same empty result as an empty file, so compare with an
// expected text that isn't empty.
QByteArray readBytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The folder is made first because QFile does not create it. The file is flushed and closed when f
// goes out of scope, before the caller reads it.
void writeBytes(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

}  // namespace

TEST(MessageExport, RefusalsWriteNothing) {
    Fixture fx;
    const auto s = fx.fullSms("G1", "x");
    const std::vector<std::shared_ptr<Record>> list{s};
    // The kinds run from 1200 to 1202: SMS, system and package messages. Each row breaks one
    // condition and keeps the others valid, so a refusal can be traced to that condition.
    struct Case {
        const char* name;
        std::vector<std::shared_ptr<Record>> list;
        qint64 kind;
        QString path;
        bool text;
        QString user;
    } cases[] = {
        {"empty list", {}, 1200, fx.path("a.db"), false, "u"},
        {"kind below", list, 1199, fx.path("a.db"), false, "u"},
        {"kind above", list, 1203, fx.path("a.db"), false, "u"},
        {"no path", list, 1200, "", false, "u"},
        {"no folder part", list, 1200, "a.db", false, "u"},
        {"SMS backup without account", list, 1200, fx.path("a.db"), false, ""},
    };
    for (const auto& c : cases) {
        // Takes effect on the existing manager, which asks for the account through its lambda.
        fx.user = c.user;
        QString why;
        EXPECT_FALSE(fx.manager.exportMessages(c.list, c.kind, c.path, c.text, &why)) << c.name;
        EXPECT_FALSE(why.isEmpty()) << c.name;
    }
    // Even the folder is missing, so each refusal came before the export prepared its target. The
    // successful export below starts from that state and has to create the folder itself.
    EXPECT_FALSE(QDir(fx.path("")).exists());
    // The text form of SMS needs no account.
    fx.user.clear();
    EXPECT_TRUE(fx.manager.exportMessages(list, 1200, fx.path("a.txt"), true));
}

TEST(MessageExport, SmsTextNamesThePartiesAsTheAddressBookKnowsThem) {
    Fixture fx;
    auto named = LMContactDataMgr::newContact(fx.contacts);
    named->setContactName("张三");
    named->setMobile("13800000001");
    // This contact is marked deleted, so its number must be treated as one the address book
    // doesn't know.
    auto gone = LMContactDataMgr::newContact(fx.contacts);
    gone->setContactName("李四");
    gone->setMobile("13800000002");
    gone->setDeleted("1");
    fx.contacts.saveChanges();

    struct Party {
        QString number, stored;
    };
    // The name of a live contact wins over the stored name x. Without a live contact the number is
    // shown, and x is still not used. A receiver with no number gets the stored name, or 我 if that
    // is empty too.
    struct Case {
        Party from, to;
        QString shown;  // "<sender> 对 <receiver>"
    } cases[] = {
        {{"13800000001", "x"}, {"", ""}, "张三 对 我"},
        {{"13800000002", "x"}, {"", "自己"}, "13800000002 对 自己"},  // deleted contact
        {{"13900000000", "x"}, {"13800000001", ""}, "13900000000 对 张三"},
    };
    std::vector<std::shared_ptr<Record>> list;
    QString expected = QStringLiteral("消息类型：联系人短信\n\n");
    for (const auto& c : cases) {
        // The stored names are set after addSms, so the message is saved again before the export.
        auto s = fx.addSms("id", c.from.number, c.to.number, fx.now(), 1, 0, "内容");
        s->setSenderName(c.from.stored);
        s->setRecieverName(c.to.stored);
        fx.sms.saveMsg(s);
        list.push_back(s);
        expected += c.shown + QStringLiteral(" 说：   2013-04-09 17:05:03\n内容\n\n");
    }
    // A record of another kind in the list is left out of the text, and the export still succeeds.
    list.push_back(fx.pakage(1, "not an SMS"));  // skipped
    ASSERT_TRUE(fx.manager.exportMessages(list, 1200, fx.path("sms.txt"), true));
    EXPECT_EQ(readBytes(fx.path("sms.txt")), expected.toUtf8());
}

// A system message is headed by a fixed label with a full-width colon, a package message by its
// sender's number with a plain colon. Four blanks follow in both, against three in the SMS form.
TEST(MessageExport, SystemAndPackageText) {
    Fixture fx;
    fx.messages.addSystemMsg([&](LMSystemMessage& m) {
        m.setRecieveTime(fx.now());
        m.setMsgContent("系统内容");
    });
    const auto system = fx.messages.getSystemMsgListAscendByDate(true)->front();
    const auto pakage = fx.pakage(5, "套餐内容");
    ASSERT_TRUE(fx.manager.exportMessages({system}, 1201, fx.path("s.txt"), true));
    EXPECT_EQ(QString::fromUtf8(readBytes(fx.path("s.txt"))),
              "消息类型：系统消息\n\n系统消息：    2013-04-09 17:05:03\n系统内容\n\n");
    ASSERT_TRUE(fx.manager.exportMessages({pakage}, 1202, fx.path("p.txt"), true));
    EXPECT_EQ(QString::fromUtf8(readBytes(fx.path("p.txt"))),
              "消息类型：套餐信息\n\n10001:    2013-04-09 17:05:03\n套餐内容\n\n");
}

// Every field of every SMS comes back, also a text that holds the backup's separators.
TEST(MessageBackupFile, SmsRoundTripInTheSameAccount) {
    Fixture fx;
    // Holds the field separator, the terminator, a newline, a lone U+F8FF and the SMS marker.
    // Written without escaping, this one content would be split into further fields and records.
    const QString nasty = "a" + kSep + "b" + kTerm + "c\n\uF8FF\u03A9sms\u03A9";
    fx.fullSms("G1", "你好");
    fx.fullSms("G2", nasty);
    const auto before = fx.allSms();
    const QString file = fx.path("sms.db");
    ASSERT_TRUE(fx.manager.exportMessages(before, 1200, file, false));
    const QByteArray bytes = readBytes(file);
    // The file is a single base64 line. The reader refuses a line break, so one added at the end
    // would make the backup unreadable.
    EXPECT_FALSE(bytes.contains('\n'));
    // The account follows the marker as a piece of its own, ahead of the records, so the import
    // can compare it before it restores a message.
    EXPECT_TRUE(
        QString::fromUtf8(QByteArray::fromBase64(bytes))
            .startsWith("\u03A9sms\u03A9" + kTerm + QString(StoresFixture::kAccount) + kTerm));

    // Known identifiers: nothing added.
    EXPECT_TRUE(fx.manager.importMessagesFromFile(file, "ignored"));
    EXPECT_EQ(fx.allSms().size(), 2u);

    // The fields are kept as text before each record is removed, for comparison with the restored
    // ones.
    std::vector<QStringList> fieldsBefore;
    for (const auto& r : before) {
        lumora::messagefiles::SmsRecordModel m;
        m.setSmsRecordModelWithSmsModel(std::dynamic_pointer_cast<LMSms>(r));
        QStringList f;
        // fields() gives pointers into m, which ends with this loop pass, so the texts themselves
        // are copied.
        for (const QString* v : m.fields())
            f << *v;
        fieldsBefore.push_back(f);
        fx.sms.removeMsg(r);
    }
    EXPECT_TRUE(fx.allSms().empty());
    // The same file that added nothing above now restores both messages, because their identifiers
    // are gone from the store.
    EXPECT_TRUE(fx.manager.importMessagesFromFile(file, "ignored"));
    const auto after = fx.allSms();
    ASSERT_EQ(after.size(), 2u);
    std::vector<QStringList> fieldsAfter;
    for (const auto& r : after) {
        lumora::messagefiles::SmsRecordModel m;
        m.setSmsRecordModelWithSmsModel(std::dynamic_pointer_cast<LMSms>(r));
        QStringList f;
        for (const QString* v : m.fields())
            f << *v;
        fieldsAfter.push_back(f);
    }
    // Field 1 is the GUID. Sorting both lists by it makes the comparison independent of the order
    // in which the store returns messages with equal times.
    auto byGuid = [](const QStringList& a, const QStringList& b) { return a[1] < b[1]; };
    std::sort(fieldsBefore.begin(), fieldsBefore.end(), byGuid);
    std::sort(fieldsAfter.begin(), fieldsAfter.end(), byGuid);
    EXPECT_EQ(fieldsAfter, fieldsBefore);
    // The backup holds the date as local text without zone or milliseconds. The same instant comes
    // back because it is read in the zone it was written in and now() falls on a whole second.
    EXPECT_EQ(std::dynamic_pointer_cast<LMSms>(after[0])->sendTime(), fx.now());
}

TEST(MessageBackupFile, AccountRule) {
    Fixture fx;
    fx.fullSms("G1", "x");
    const QString file = fx.path("sms.db");
    ASSERT_TRUE(fx.manager.exportMessages(fx.allSms(), 1200, file, false));
    // The file carries the account it was exported under. A different account is refused, and so
    // is an empty one further down.
    fx.user = "another";
    QString why;
    EXPECT_FALSE(fx.manager.importMessagesFromFile(file, "ignored", &why));
    EXPECT_FALSE(why.isEmpty());
    fx.user.clear();
    EXPECT_FALSE(fx.manager.importMessagesFromFile(file, "ignored"));

    // System and package backups restore in any account.
    const auto p = fx.pakage(7, "c");
    ASSERT_TRUE(fx.manager.exportMessages({p}, 1202, fx.path("p.db"), false));
    // Removed first, so that the one message counted at the end can only have come from the file.
    // The account is still empty here, and neither the export nor the import of this kind minds.
    fx.messages.removeMsg(p);
    EXPECT_TRUE(fx.manager.importMessagesFromFile(fx.path("p.db"), "x"));
    EXPECT_EQ(fx.messages.getPakageMsgListAscendByDate(true)->size(), 1u);
}

TEST(MessageBackupFile, ImportCases) {
    using namespace lumora::messagefiles;
    const QString pakageRecord =
        QStringList{"abc", "T", "10001", "2013-04-09 17:05:03", "C"}.join(kSep);
    // Two fields where a package record needs five: such a record is skipped, and the import still
    // succeeds with the others.
    const QString shortRecord = QStringList{"1", "T"}.join(kSep);
    // Nine empty fields are the fewest a system record may have. Filling 6 and 7 leaves the time
    // empty, which has to come back as an invalid date and not stop the import.
    QStringList systemFields(9);
    systemFields[6] = "42";
    systemFields[7] = "holds \u03A9sms\u03A9 and \u03A9pakageMessage\u03A9";
    // The result tells whether the file could be read as a backup, not whether each record was
    // good. Two records with the same id in one file are both added, and an id that isn't a number
    // becomes 0.
    struct Case {
        const char* name;
        QByteArray file;
        bool ok;
        int pakages, systems;
    } cases[] = {
        {"package id not a number",
         encodeBackup(backupPayload(MessageKind::Pakage, {}, {pakageRecord, shortRecord})), true, 1,
         0},
        {"twice the same id in one file",
         encodeBackup(backupPayload(MessageKind::Pakage, {}, {pakageRecord, pakageRecord})), true,
         2, 0},
        {"system message naming other markers",
         encodeBackup(backupPayload(MessageKind::System, {}, {systemFields.join(kSep)})), true, 0,
         1},
        {"not base64", "%%%", false, 0, 0},
        {"no marker", QByteArray("hello").toBase64(), false, 0, 0},
        {"empty file", "", false, 0, 0},
    };
    // A new fixture for each row starts with empty stores, so the counts belong to this file
    // alone.
    for (const auto& c : cases) {
        Fixture fx;
        writeBytes(fx.path("in.db"), c.file);
        EXPECT_EQ(fx.manager.importMessagesFromFile(fx.path("in.db"), "x"), c.ok) << c.name;
        const auto pakages = fx.messages.getPakageMsgListAscendByDate(true);
        const auto systems = fx.messages.getSystemMsgListAscendByDate(true);
        EXPECT_EQ(int(pakages->size()), c.pakages) << c.name;
        EXPECT_EQ(int(systems->size()), c.systems) << c.name;
        if (c.pakages) {
            EXPECT_EQ(pakages->front()->msgId(), 0) << c.name;
        }
        if (c.systems) {
            EXPECT_EQ(systems->front()->msgId(), 42) << c.name;
            EXPECT_FALSE(systems->front()->recieveTime().isValid()) << c.name;
        }
    }
    Fixture fx;
    EXPECT_FALSE(fx.manager.importMessagesFromFile(fx.path("missing.db"), "x"));
    EXPECT_FALSE(fx.manager.importMessagesFromFile("", "x"));
}

// Fault: the export emptied the file first and reported success whatever the write did.
TEST(MessageExport, AFailedWriteKeepsTheOldFile) {
    Fixture fx;
    // The content takes 60000 bytes in UTF-8 and about 80000 in base64, far beyond the 4096
    // allowed below. It is saved before the limit falls, so the limit meets the export.
    const auto s = fx.fullSms("G1", QString(20000, u'长'));
    writeBytes(fx.path("keep.db"), "old");
    struct rlimit old {};
    getrlimit(RLIMIT_FSIZE, &old);
    // By default SIGXFSZ ends the process when a write passes the limit. Ignored, it lets the
    // write fail with an error that the export can report. It must be ignored before the limit is
    // lowered.
    const auto handler = std::signal(SIGXFSZ, SIG_IGN);
    // Only the soft limit is lowered. The hard limit stays, so the process may raise the soft one
    // again without privileges.
    struct rlimit small = old;
    small.rlim_cur = 4096;
    setrlimit(RLIMIT_FSIZE, &small);
    const bool ok = fx.manager.exportMessages({s}, 1200, fx.path("keep.db"), false);
    // The limit holds for the whole process, so it is restored before the checks; the signal
    // handler comes back after it.
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, handler);
    EXPECT_FALSE(ok);
    EXPECT_EQ(readBytes(fx.path("keep.db")), "old");
}
