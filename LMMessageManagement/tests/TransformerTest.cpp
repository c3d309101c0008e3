// Rows from store records: the pure transformer with a contacts lookup, and the card keys.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QSet>

#include "LMDataMgr/MessageRecords.h"
#include "LMMessageManagement/LMMMDataTransformer.h"
#include "LMMessageManagement/LMMMMessageModel.h"

namespace {

// Checks how stored records become display rows, and how key and value pairs read from a card fill
// a row's properties. The transformer tests hand over plain record objects and a function that
// says whether a number belongs to a present contact, so they need no database or window. The row
// tests cover SMS, package and system messages, a record of another kind and a mixed listing. The
// last two tests cover the caching wrapper around the contact function and the table of card keys.
const QDateTime kTime = QDateTime::fromString(QStringLiteral("2013-04-09T09:05:03Z"), Qt::ISODate);
// kTime is in UTC and rows show local time: 09:05:03Z plus eight hours gives 17:05:03. The date
// checks hold only when the process runs in that time zone.
const QString kShanghai = QStringLiteral("2013-04-09 17:05:03");  // TZ=Asia/Shanghai

// Content and send time are fixed here, so the cases differ only in kind and parties.
std::shared_ptr<LMSms> sms(qint64 type, const QString& from, const QString& fromName,
                           const QString& to, const QString& toName) {
    auto s = std::make_shared<LMSms>();
    s->setSmsType(type);
    s->setSenderPhoneNumber(from);
    s->setSenderName(fromName);
    s->setRecieverPhoneNumber(to);
    s->setRecieverName(toName);
    s->setSendTime(kTime);
    s->setSmsContent(QStringLiteral("内容"));
    return s;
}

// Numbers of contacts present in the address book (others are unknown or marked deleted).
bool present(const QString& number) {
    // With one number counted as present, 13800000001 takes the path where a stored sender name is
    // accepted and 13800000002 the path where it is refused.
    return number == u"13800000001";
}

struct SmsCase {
    const char* what;
    std::shared_ptr<LMSms> record;
    const char* sender;
    const char* receiver;
};

TEST(Transformer, SmsRowsNameTheirParties) {
    // A sender name is used only when the lookup knows the number: 李四 at 13800000002 falls back to
    // the number itself. A party with neither name nor number becomes 我. The receiver differs: 赵六
    // is shown although the lookup does not know 13900000000.
    const SmsCase cases[] = {
        {"name of a present contact", sms(1, "13800000001", "张三", "", ""), "张三", "我"},
        {"name of a contact marked deleted or unknown", sms(1, "13800000002", "李四", "", ""),
         "13800000002", "我"},
        {"no name", sms(2, "13800000001", "", "13900000000", ""), "13800000001", "13900000000"},
        {"no name, no number", sms(2, "", "", "", "王五"), "我", "王五"},
        {"receiver name first", sms(1, "", "", "13900000000", "赵六"), "我", "赵六"},
    };
    for (const SmsCase& c : cases) {
        SCOPED_TRACE(c.what);
        // The result is optional, so it is asserted before the fields are read through it.
        const auto row = LMMMDataTransformer::transMessageToModel(c.record.get(), present);
        ASSERT_TRUE(row.has_value());
        EXPECT_EQ(row->messageSender, QString::fromUtf8(c.sender));
        EXPECT_EQ(row->messageReciever, QString::fromUtf8(c.receiver));
        EXPECT_EQ(row->messageDate, kShanghai);
        EXPECT_EQ(row->messageContent, QStringLiteral("内容"));
    }
    // Kind 0 never becomes a row.
    EXPECT_FALSE(LMMMDataTransformer::transMessageToModel(
                     sms(0, "13800000001", "张三", "", "").get(), present)
                     .has_value());
}

TEST(Transformer, MessageRows) {
    auto sys = std::make_shared<LMSystemMessage>();
    sys->setMsgContent(QStringLiteral("系统维护"));
    sys->setRecieveTime(kTime);
    auto pkg = std::make_shared<LMPakageMessage>();
    pkg->setMsgContent(QStringLiteral("本月流量"));
    pkg->setSenderNumber(QStringLiteral("36963"));
    pkg->setMsgTitle(QStringLiteral("套餐"));
    pkg->setRecieveTime(kTime);
    auto other = std::make_shared<LMRecentContact>();

    // No contact lookup is supplied for these kinds, so their rows must come out right without
    // one.
    const auto s = LMMMDataTransformer::transMessageToModel(sys.get(), {});
    ASSERT_TRUE(s);
    // No title was set on this record; the row gets a fixed placeholder, while the package message
    // below keeps its own title.
    EXPECT_EQ(s->messageTitle, QStringLiteral("无标题"));
    EXPECT_EQ(s->messageSender, QStringLiteral("[系统消息]"));
    EXPECT_EQ(s->messageReciever, QStringLiteral("我"));
    EXPECT_EQ(s->messageDate, kShanghai);
    EXPECT_EQ(s->messageContent, QStringLiteral("系统维护"));

    const auto p = LMMMDataTransformer::transMessageToModel(pkg.get(), {});
    ASSERT_TRUE(p);
    EXPECT_EQ(p->messageTitle, QStringLiteral("套餐"));
    EXPECT_EQ(p->messageSender, QStringLiteral("36963"));
    EXPECT_EQ(p->messageReciever, QStringLiteral("我"));

    // A record of another kind still gives a row, but one equal to a default-built model. That
    // differs from an SMS of kind 0, which gives no row at all.
    const auto o = LMMMDataTransformer::transMessageToModel(other.get(), {});
    ASSERT_TRUE(o);
    EXPECT_EQ(*o, LMMMMessageModel{});

    // A search listing: the lists in order, rows only for records that give one.
    const auto rows = LMMMDataTransformer::transMessages(
        {{sms(1, "1", "", "", ""), sms(0, "2", "", "", "")}, {pkg}, {sys}}, present);
    // Four records go in and three rows come out, because the SMS of kind 0 is dropped. The
    // package record therefore sits at index 1, and the size is asserted first so that the
    // indexing below stays in range.
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[1].record, pkg);
    EXPECT_EQ(rows[2].record, sys);
}

TEST(Transformer, CachedLookupAsksOncePerNumber) {
    QStringList asked;
    // The inner function logs each number it is asked about, which makes calls that get past the
    // cache visible.
    auto lookup = LMMMDataTransformer::cachedLookup([&](const QString& n) {
        asked << n;
        return present(n);
    });
    EXPECT_TRUE(lookup(QStringLiteral("13800000001")));
    EXPECT_TRUE(lookup(QStringLiteral("13800000001")));
    EXPECT_FALSE(lookup(QStringLiteral("13800000002")));
    EXPECT_FALSE(lookup(QStringLiteral("13800000002")));
    // Four lookups lead to two questions. The refusal for 13800000002 is remembered just like the
    // acceptance, so a cache that kept only positive answers would fail here.
    EXPECT_EQ(asked, (QStringList{"13800000001", "13800000002"}));
}

TEST(MessageModel, CardKeysFillTheirProperties) {
    struct Case {
        QVariant key;
        LMMMMessageModel::Property property;
    };
    // Two keys, MsgID and PhoneID, lead to the same property. An unknown name, an empty string and
    // a key that is not text all give a null member pointer, which callers must check before using
    // it.
    const Case cases[] = {
        {QStringLiteral("MsgID"), &LMMMMessageModel::messageId},
        {QStringLiteral("PhoneNum"), &LMMMMessageModel::messageSender},
        {QStringLiteral("Content"), &LMMMMessageModel::messageContent},
        {QStringLiteral("RecvTime"), &LMMMMessageModel::messageDate},
        {QStringLiteral("PhoneID"), &LMMMMessageModel::messageId},  // the first that fits
        {QStringLiteral("Other"), nullptr},
        {QString(), nullptr},
        {QVariant(5), nullptr},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LMMMMessageModel::setPropertyForName(c.key), c.property)
            << c.key.toString().toStdString();

    // Numbers become decimal text: the id a card deletion names.
    LMMMMessageModel m;
    // An integer 7 becomes "7" and a double 12.0 becomes "12" without a fraction. The text has to
    // be a plain whole number because it is put into the card's delete command.
    EXPECT_TRUE(m.setValueForKey(QStringLiteral("MsgID"), 7));
    EXPECT_EQ(m.messageId, QStringLiteral("7"));
    EXPECT_TRUE(m.setValueForKey(QStringLiteral("MsgID"), 12.0));
    EXPECT_EQ(m.messageId, QStringLiteral("12"));
    // A key without a property is reported by the return value.
    EXPECT_FALSE(m.setValueForKey(QStringLiteral("Storage"), 1));
}

}  // namespace
