// The message backup and text forms as pure texts, checked byte for byte and by python's base64
// with a plain byte split.
#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QTimeZone>

#include "LMDataMgr/messagefiles/MessageModels.h"
#include "PinnedZone.h"
#include "PythonOracle.h"
#include "QtPrinters.h"
#include "platform/testing/TempDir.h"

// Local times in the expected texts are China Standard Time (UTC+8).
LUMORA_PIN_TIME_ZONE("Asia/Shanghai");

using namespace lumora::messagefiles;
using lumora::test::runPython;
using lumora::test::TempDir;

namespace {

// The terminator is U+F8FF between two ampersands, the separator U+F8FF between two carets. In
// UTF-8 that character is EF A3 BF, which gives the five-byte sequences spelled out below.
const QString kTerm = QString::fromUtf16(kRecordTerminator);
const QString kSep = QString::fromUtf16(kFieldSeparator);

// The number and the date are fixed, so the expected bytes and texts can be written out as
// literals.
PakageMessageModel pakage(const QString& id, const QString& title, const QString& content) {
    PakageMessageModel m;
    m.msgId = id;
    m.msgTitle = title;
    m.senderNumber = "10001";
    m.recieveTime = "2013-04-09 17:05:03";
    m.msgContent = content;
    return m;
}

}  // namespace

TEST(MessageBackup, PayloadBytesAreTheFormat) {
    const QString payload = backupPayload(MessageKind::Pakage, QString(),
                                          {pakage("5", "T", "C").convertToStringForDBFile()});
    const QByteArray utf8 = payload.toUtf8();
    // Built from separate pieces because a hex escape takes in each hex digit that follows: a C
    // directly after \x5E in one literal would be read as \x5EC.
    const QByteArray expected =
        QByteArray("\xCE\xA9pakageMessage\xCE\xA9") + QByteArray("\x26\xEF\xA3\xBF\x26") + "5" +
        QByteArray("\x5E\xEF\xA3\xBF\x5E") + "T" + QByteArray("\x5E\xEF\xA3\xBF\x5E") + "10001" +
        QByteArray("\x5E\xEF\xA3\xBF\x5E") + "2013-04-09 17:05:03" +
        QByteArray("\x5E\xEF\xA3\xBF\x5E") + "C" + QByteArray("\x26\xEF\xA3\xBF\x26");
    EXPECT_EQ(utf8, expected);
    EXPECT_EQ(encodeBackup(payload), expected.toBase64());

    // Empty backups: the marker and terminator, and the account for SMS.
    EXPECT_EQ(backupPayload(MessageKind::System, "u", {}), "\u03A9systemMessage\u03A9" + kTerm);
    // The account is written for SMS only: the system backup above was given the same "u" and left
    // it out.
    EXPECT_EQ(backupPayload(MessageKind::Sms, "u", {}), "\u03A9sms\u03A9" + kTerm + "u" + kTerm);
}

TEST(MessageBackup, FieldsHoldingSeparatorsComeBackIntact) {
    // Besides whole separators, the list has their single characters, texts that put one more
    // caret or ampersand beside a separator, and a near miss with U+F8FF doubled. A caret at the
    // end of a field stands right before the real separator, where a careless split would cut too
    // early.
    const QString nasty[] = {
        kSep,
        kTerm,
        "a" + kSep + "b" + kTerm + "c",
        QString(QChar(0xF8FF)),
        QString(2, QChar(0xF8FF)),
        "^" + kSep,
        kTerm + "&",
        "\u03A9sms\u03A9",
        "&\uF8FF\uF8FF&",
        "^",
        "&",
        "",
    };
    for (const QString& n : nasty) {
        SmsRecordModel m;
        for (QString* f : m.fields())
            *f = n;
        // The GUID sits right after the first field. If that field's text were split in the wrong
        // place, "G" would turn up elsewhere.
        m.smsGUID = "G";
        // The account gets the same text as the fields, so it needs the same escaping.
        const QString payload = backupPayload(
            MessageKind::Sms, n, {m.convertToStringForDBFile(), m.convertToStringForDBFile()});
        const auto back = readBackup(encodeBackup(payload));
        // Must stop the test on failure, because the result is dereferenced below.
        ASSERT_TRUE(back) << n.toStdString();
        EXPECT_EQ(back->kind, MessageKind::Sms);
        EXPECT_EQ(back->account, n);
        ASSERT_EQ(back->records.size(), 3) << n.toStdString();  // two and the empty last piece
        SmsRecordModel r;
        ASSERT_TRUE(r.setSmsRecordModelWithString(back->records[0]));
        EXPECT_EQ(r.smsContent, n);
        EXPECT_EQ(r.senderName, n);
        EXPECT_EQ(r.smsGUID, "G");
        // A terminator follows each record, the last one too, so splitting leaves an empty piece.
        // It is refused as a record, which lets a reader pass over it.
        EXPECT_FALSE(r.setSmsRecordModelWithString(back->records[2]));
    }
    // Clean fields are written exactly as they are.
    EXPECT_EQ(escapeBackupField(u"plain ^&Ω"), "plain ^&Ω");
}

TEST(MessageBackup, RecordsReadFromTheirFirstFields) {
    // Each value equals its own index, so a field read from the wrong place shows at once.
    QStringList ten;
    for (int i = 0; i < 10; ++i)
        ten << QString::number(i);
    SmsRecordModel m;
    // An SMS record needs ten fields and ignores further ones; with nine it is refused. The same
    // check follows with nine for system messages and five for package messages.
    EXPECT_TRUE(m.setSmsRecordModelWithString((ten + QStringList{"extra"}).join(kSep)));
    EXPECT_EQ(m.readStatus, "0");
    EXPECT_EQ(m.senderName, "9");
    EXPECT_FALSE(m.setSmsRecordModelWithString(ten.mid(0, 9).join(kSep)));
    EXPECT_FALSE(m.setSmsRecordModelWithString(u""));

    SystemMessageModel s;
    EXPECT_TRUE(s.setSystemMessageModelWithString(ten.mid(0, 9).join(kSep)));
    EXPECT_EQ(s.showType, "8");
    EXPECT_FALSE(s.setSystemMessageModelWithString(ten.mid(0, 8).join(kSep)));
    PakageMessageModel p;
    EXPECT_TRUE(p.setPakageMessageModelWithString(ten.mid(0, 5).join(kSep)));
    EXPECT_EQ(p.msgContent, "4");
    EXPECT_FALSE(p.setPakageMessageModelWithString(ten.mid(0, 4).join(kSep)));
}

TEST(MessageBackup, KindComesFromTheFirstPieceOnly) {
    SystemMessageModel sys;
    sys.msgId = "7";
    sys.msgContent = "holds \u03A9sms\u03A9 inside";
    const QString sysRecord = sys.convertToStringForDBFile();
    // An empty kind means that the file must be refused with a reason. Decoding is strict: a line
    // break after valid base64 is enough to refuse, and so is a byte such as FF that can't occur
    // in UTF-8.
    struct Case {
        const char* name;
        QByteArray file;
        std::optional<MessageKind> kind;
    } cases[] = {
        {"system with the SMS marker in a text",
         encodeBackup(backupPayload(MessageKind::System, {}, {sysRecord})), MessageKind::System},
        {"sms", encodeBackup(backupPayload(MessageKind::Sms, "u", {})), MessageKind::Sms},
        {"package", encodeBackup(backupPayload(MessageKind::Pakage, {}, {})), MessageKind::Pakage},
        {"marker not first", encodeBackup("x" + backupPayload(MessageKind::Sms, "u", {})),
         std::nullopt},
        {"no terminator after the marker", encodeBackup("\u03A9sms\u03A9"), std::nullopt},
        {"sms without account", encodeBackup("\u03A9sms\u03A9" + kTerm), std::nullopt},
        {"not base64", "****", std::nullopt},
        {"base64 with a line break",
         encodeBackup(backupPayload(MessageKind::Pakage, {}, {})) + "\n", std::nullopt},
        {"not utf-8", QByteArray("\xCE\xA9sms\xFF").toBase64(), std::nullopt},
        {"empty", "", std::nullopt},
    };
    for (const auto& c : cases) {
        QString why;
        const auto b = readBackup(c.file, &why);
        // Stops the test on a mismatch, so that when b has a value, c.kind has one too and both
        // can be dereferenced.
        ASSERT_EQ(b.has_value(), c.kind.has_value()) << c.name;
        if (b)
            EXPECT_EQ(b->kind, *c.kind) << c.name;
        else
            EXPECT_FALSE(why.isEmpty()) << c.name;
    }
}

TEST(MessageBackup, NumbersAndDates) {
    // Leading blanks are skipped and digits are read up to the first other character, so " 12x"
    // gives 12; without digits the result is 0. A value out of range stops at the nearest limit:
    // 99999999999 becomes 2147483647 in 32 bits but fits in 64. The lowest 32-bit value is written
    // as a difference because 2147483648 itself doesn't fit a 32-bit int.
    struct Case {
        const char* text;
        qint32 i32;
        qint64 i64;
    } cases[] = {
        {"5", 5, 5},
        {"abc", 0, 0},
        {"", 0, 0},
        {" 12x", 12, 12},
        {"-7", -7, -7},
        {"99999999999", 2147483647, 99999999999LL},
        {"-99999999999", -2147483647 - 1, -99999999999LL},
        {"99999999999999999999", 2147483647, 9223372036854775807LL},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(messageInt32(QString::fromUtf8(c.text)), c.i32) << c.text;
        EXPECT_EQ(messageInt64(QString::fromUtf8(c.text)), c.i64) << c.text;
    }
    // The test runs with TZ=Asia/Shanghai: local time is UTC+8.
    const QDateTime utc(QDate(2013, 4, 9), QTime(9, 5, 3), QTimeZone::utc());
    EXPECT_EQ(messageDateText(utc), "2013-04-09 17:05:03");
    EXPECT_EQ(messageDateFromText("2013-04-09 17:05:03").toUTC(), utc);
    // An invalid date becomes an empty text, and an empty text an invalid date, so a missing time
    // survives a backup. A date without a time of day is refused, not taken as midnight.
    EXPECT_EQ(messageDateText(QDateTime()), "");
    EXPECT_FALSE(messageDateFromText("2013-04-09").isValid());
    EXPECT_FALSE(messageDateFromText("").isValid());
}

TEST(MessageText, RecordsAndHeaders) {
    EXPECT_EQ(textHeader(MessageKind::Sms), "消息类型：联系人短信\n\n");
    EXPECT_EQ(textHeader(MessageKind::System), "消息类型：系统消息\n\n");
    EXPECT_EQ(textHeader(MessageKind::Pakage), "消息类型：套餐信息\n\n");
    SmsRecordModel s;
    s.sendTime = "2013-04-09 17:05:03";
    s.smsContent = "你好";
    // The names come from the caller: the model's own name fields are empty here and have no part
    // in the text.
    EXPECT_EQ(s.convertToStringForText("张三", "我"),
              "张三 对 我 说：   2013-04-09 17:05:03\n你好\n\n");
    SystemMessageModel m;
    m.recieveTime = "T";
    m.msgContent = "C";
    EXPECT_EQ(m.convertToStringForText(), "系统消息：    T\nC\n\n");
    EXPECT_EQ(pakage("1", "x", "C").convertToStringForText(),
              "10001:    2013-04-09 17:05:03\nC\n\n");
}

// Python decodes the file with base64 and splits its bytes at the separator sequences: the
// fields of a clean backup are exactly what we put in.
TEST(MessageBackup, PythonSplitsTheBytes) {
    TempDir tmp;
    SmsRecordModel a, b;
    int i = 0;
    // Each field carries its index, so an exchange would show. Single carets and ampersands are
    // included because they have to reach the file unescaped.
    for (QString* f : a.fields())
        *f = QStringLiteral("a%1 张 ^&").arg(i++);
    // Ten null texts are written as nine separators in a row, which still split into ten fields.
    for (QString* f : b.fields())
        *f = QString();
    const QString payload =
        backupPayload(MessageKind::Sms, "13800000001",
                      {a.convertToStringForDBFile(), b.convertToStringForDBFile()});
    const std::string path = tmp.file("m.db");
    {
        // The block closes the file, and so flushes it, before Python opens it.
        QFile f(QString::fromStdString(path));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(encodeBackup(payload));
    }
    // With validate=True Python refuses characters outside the base64 alphabet instead of dropping
    // them. The first two pieces are the marker and the account; the others are split into fields.
    const auto doc = runPython(R"(
import base64, json, sys
data = base64.b64decode(open(sys.argv[1], 'rb').read(), validate=True)
pieces = data.split(b'\x26\xef\xa3\xbf\x26')
out = [pieces[0].decode(), pieces[1].decode()]
out += [[f.decode() for f in p.split(b'\x5e\xef\xa3\xbf\x5e')] for p in pieces[2:]]
print(json.dumps(out))
)",
                               {QString::fromStdString(path)});
    const QJsonArray got = doc.array();
    // Marker, account, two records and the empty piece after the last terminator.
    ASSERT_EQ(got.size(), 5);
    EXPECT_EQ(got[0].toString(), "\u03A9sms\u03A9");
    EXPECT_EQ(got[1].toString(), "13800000001");
    const QJsonArray first = got[2].toArray();
    ASSERT_EQ(first.size(), 10);
    int k = 0;
    // The order of fields() has to be the order in the file.
    for (const QString* f : a.fields())
        EXPECT_EQ(first[k++].toString(), *f);
    EXPECT_EQ(got[3].toArray().size(), 10);
    // Splitting an empty piece in Python gives one empty field, not an empty list.
    EXPECT_EQ(got[4].toArray(), QJsonArray({""}));
}
