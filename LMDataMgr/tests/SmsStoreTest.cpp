// The SMS store: pages and counts by number and read state, kind 0 and missing kinds, equal
// times across pages, the literal keyword search with date ranges, recent contacts and
// "MsgReloadRecentContact".
#include <gtest/gtest.h>

#include <QDir>
#include <set>
#include <string_view>

#include "StoresFixture.h"

namespace {

constexpr const char* kPeer = "13912345678";
constexpr const char* kMe = "13312345678";

// The numbers are padded to two digits, so range(5, 1) gives m05, m04, m03, m02, m01. Equal ends
// give a single name.
QStringList range(int from, int to) {  // "m<from>" .. "m<to>", inclusive, either direction
    QStringList out;
    for (int i = from; from <= to ? i <= to : i >= to; i += from <= to ? 1 : -1)
        out << QStringLiteral("m%1").arg(i, 2, 10, QLatin1Char('0'));
    return out;
}

// 45 SMS with the peer, one a minute (m01 oldest), alternately received and sent; every third
// one read. Around them: one of kind 0 with the peer, one with another number.
void addConversation(StoresFixture& fx) {
    // Odd numbers are received and even ones sent, so a search by the peer's number must look at
    // both sender and receiver. Multiples of 3 are read, which makes 15 read and 30 unread.
    for (int i = 1; i <= 45; ++i) {
        const bool received = i % 2 == 1;
        fx.addSms(QStringLiteral("m%1").arg(i, 2, 10, QLatin1Char('0')), received ? kPeer : kMe,
                  received ? kMe : kPeer, fx.daysAgo(1).addSecs(60 * i), 1, i % 3 == 0 ? 1 : 0);
    }
    // It has the same time as m20, so if kind 0 were not left out for a number, it would turn up
    // in the middle of the conversation and shift the pages after it.
    fx.addSms("kind0", kPeer, kMe, fx.daysAgo(1).addSecs(60 * 20), 0, 0, "kind zero");
    fx.addSms("other", "10000", kMe, fx.daysAgo(1), 1, 0);
}

}  // namespace

TEST(SmsStore, PagesOfTwentyAndTheCount) {
    StoresFixture fx;
    addConversation(fx);
    struct Row {
        unsigned count, offset;
        bool descend;
        QStringList expected;
    };
    // With 45 matching messages, offset 40 leaves five, offset 45 none, and an offset past the end
    // is an empty page, not a failure. Descending order is applied before the offset: skipping the
    // 40 newest leaves m05 down to m01.
    const Row rows[] = {
        {20, 0, false, range(1, 20)},
        {20, 20, false, range(21, 40)},
        {20, 40, false, range(41, 45)},
        {20, 45, false, {}},
        {20, 99, false, {}},
        {20, 0, true, range(45, 26)},
        {20, 40, true, range(5, 1)},
        {0, 0, false, range(1, 45)},  // 0: all
        {0, 5, false, {}},            // 0 with an offset: nothing
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(testing::Message()
                     << r.count << "@" << r.offset << (r.descend ? " desc" : ""));
        const auto page =
            fx.messages.getSmsRecordsByMobile(kPeer, r.count, r.offset, 99, r.descend);
        ASSERT_TRUE(page);
        EXPECT_EQ(smsIds(*page), r.expected);
    }
    // The form without an offset starts at the first record, so it must equal the descending page
    // at offset 0.
    const auto first = fx.messages.getSmsRecordsByMobile(kPeer, 20, 99, true);
    ASSERT_TRUE(first);
    EXPECT_EQ(smsIds(*first), range(45, 26));
    // The count for a number leaves out the kind 0 message just as the pages do. Without a number
    // both extra messages are counted: 45 + 1 + 1 = 47.
    EXPECT_EQ(fx.messages.getSmsRecordsCountByMobile(kPeer, 99), 45u);
    EXPECT_EQ(fx.messages.getSmsRecordsCountByMobile(QString(), 99), 47u);

    // All SMS of the account (backup, history): no number, count 0, any read state.
    const auto all = fx.messages.getSmsRecordsByMobile(QString(), 0, 99, true);
    ASSERT_TRUE(all);
    EXPECT_EQ(all->size(), 47u);
}

TEST(SmsStore, KindZeroAndMissingKinds) {
    StoresFixture fx;
    const QDateTime t = fx.daysAgo(2);
    fx.addSms("kind1", kPeer, kMe, t.addSecs(1), 1);
    fx.addSms("kind0", kPeer, kMe, t.addSecs(2), 0, 0, "needle zero");
    // A missing kind counts as a normal message. In SQL a plain "not equal to 0" is not true for a
    // missing value, so such a comparison alone would lose this record.
    fx.addSms("missing", kMe, kPeer, t.addSecs(3), -1);  // no smsType at all
    fx.addSms("kind7", kMe, kPeer, t.addSecs(4), 7);

    // Only kind 0 is left out; an unusual kind such as 7 stays. The count below must follow the
    // same rule as the list.
    const auto list = fx.sms.getSmsRecordsByMobile(kPeer, 0, 0, 99, false);
    ASSERT_TRUE(list);
    EXPECT_EQ(smsIds(*list), (QStringList{"kind1", "missing", "kind7"}));
    EXPECT_EQ(fx.sms.getSmsRecordsCountByMobile(kPeer, 99), 3u);
    EXPECT_EQ(fx.sms.getSmsRecordsCountByMobile(kPeer, 0), 3u);
    // Without a number, and in the search, kind 0 is there.
    EXPECT_EQ(fx.sms.getSmsRecordsCountByMobile(QString(), 99), 4u);
    // A null start date means no date limit, so the keyword alone decides.
    const auto found = fx.sms.searchMsgFromDate(QDateTime(), "needle", true);
    ASSERT_TRUE(found);
    EXPECT_EQ(smsIds(*found), QStringList{"kind0"});
}

TEST(SmsStore, ReadStates) {
    StoresFixture fx;
    addConversation(fx);
    // 99 means any state and 0 means unread, while every other value, even 5 or -1, is taken as
    // read. Without a number there are 47 messages, 15 of them read, which leaves 32 unread.
    struct Row {
        int readState;
        bool withNumber;
        unsigned expected;
    };
    // With the peer: 15 of 45 read. Without a number: also kind0 and other, both unread.
    const Row rows[] = {{99, true, 45}, {0, true, 30},   {1, true, 15},  {5, true, 15},
                        {-1, true, 15}, {99, false, 47}, {0, false, 32}, {1, false, 15}};
    for (const auto& r : rows) {
        SCOPED_TRACE(testing::Message() << r.readState << (r.withNumber ? " peer" : " all"));
        const QString number = r.withNumber ? QString(kPeer) : QString();
        EXPECT_EQ(fx.sms.getSmsRecordsCountByMobile(number, r.readState), r.expected);
        const auto list = fx.sms.getSmsRecordsByMobile(number, 0, r.readState, true);
        ASSERT_TRUE(list);
        EXPECT_EQ(list->size(), r.expected);
        // With 99 the list mixes both states, so there is no single value to compare against.
        if (r.readState == 99)
            continue;
        for (const auto& s : *list)
            EXPECT_EQ(s->readStatus(), r.readState != 0 ? 1 : 0);
    }
}

// Records with the same time: every page boundary still splits one fixed order.
TEST(SmsStore, EqualTimesNeverSkipOrRepeatAcrossPages) {
    StoresFixture fx;
    const QDateTime t = fx.daysAgo(3);
    // The first 25 share one time and the last five are each later, so most page boundaries fall
    // between records that the time alone cannot order.
    for (int i = 1; i <= 30; ++i)
        fx.addSms(QStringLiteral("s%1").arg(i), kPeer, kMe, i <= 25 ? t : t.addSecs(i));
    for (bool descend : {true, false}) {
        for (unsigned size : {1u, 7u, 20u}) {
            SCOPED_TRACE(testing::Message() << size << (descend ? " desc" : " asc"));
            QStringList seen;
            // Page size 7 reads at offsets 0, 7, 14, 21 and 28, the last page giving two records;
            // size 20 gives 20 and then 10.
            for (unsigned offset = 0; offset < 30; offset += size) {
                const auto page = fx.sms.getSmsRecordsByMobile(kPeer, size, offset, 99, descend);
                ASSERT_TRUE(page);
                seen << smsIds(*page);
            }
            // Both checks are needed: 30 names in total and 30 different ones mean that none was
            // repeated in the place of a skipped one.
            EXPECT_EQ(seen.size(), 30);
            EXPECT_EQ(std::set<QString>(seen.begin(), seen.end()).size(), 30u);
            // Within equal times, the order of storing (reversed when descending).
            EXPECT_EQ(seen.indexOf("s1") < seen.indexOf("s2"), !descend);
        }
    }
}

TEST(SmsStore, KeywordSearchIsLiteralAndCaseSensitive) {
    StoresFixture fx;
    struct Sms {
        const char* id;
        double daysAgo;
        const char* text;
    };
    // The texts hold characters with a meaning of their own in SQL: % and _ are wildcards of LIKE,
    // and a quote ends a string. Two others differ only in case, and a negative age puts the last
    // one in the future.
    const Sms texts[] = {{"pct", 1, "用了100%流量"},
                         {"under", 2, "a_b"},
                         {"quote", 3, "it's \"quoted\""},
                         {"upper", 4, "Case"},
                         {"lower", 5, "case"},
                         {"old", 40, "case of old"},
                         {"future", -1, "case from tomorrow"}};
    for (const auto& s : texts)
        fx.addSms(s.id, kPeer, kMe, fx.daysAgo(s.daysAgo), 1, 0, QString::fromUtf8(s.text));

    struct Row {
        const char* keyword;
        bool sinceTenDays;
        QStringList expected;  // ascending
    };
    // Each keyword must match only as plain text: "_" finds just the text that contains it,
    // although as a wildcard it would match any character. With a start date the search also ends
    // at the present, so an empty keyword gives the five messages from 5 days to 1 day ago,
    // without the one of 40 days and the one of tomorrow.
    const Row rows[] = {
        {"%", false, {"pct"}},
        {"_", false, {"under"}},
        {"'", false, {"quote"}},
        {"\"quoted\"", false, {"quote"}},
        {"case", false, {"old", "lower", "future"}},
        {"Case", false, {"upper"}},
        {"流量", false, {"pct"}},
        {"') OR 1=1 --", false, {}},
        {"case", true, {"lower"}},  // up to now: not the one of tomorrow
        {"", true, {"lower", "upper", "quote", "under", "pct"}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.keyword);
        // The null date removes both limits, which is why "case" without a start also finds the
        // message of tomorrow.
        const QDateTime from = r.sinceTenDays ? fx.daysAgo(10) : QDateTime();
        const auto found = fx.sms.searchMsgFromDate(from, QString::fromUtf8(r.keyword), true);
        ASSERT_TRUE(found);
        EXPECT_EQ(smsIds(*found), r.expected);
    }
    const auto newestFirst = fx.sms.searchMsgFromDate(QDateTime(), QString(), false);
    ASSERT_TRUE(newestFirst);
    EXPECT_EQ(smsIds(*newestFirst).first(), "future");
    EXPECT_EQ(smsIds(*newestFirst).last(), "old");
}

TEST(SmsStore, LookUpByIdentifierAndReadState) {
    StoresFixture fx;
    fx.addSms("a", kPeer, kMe, fx.daysAgo(1));
    fx.addSms("a", kPeer, kMe, fx.daysAgo(2));  // the same writer's id twice: the first counts
    const auto a = fx.sms.getSmsRecordById("a");
    ASSERT_TRUE(a);
    // The second record is older, so this time shows that the order of storing decides, not the
    // send time.
    EXPECT_EQ(a->sendTime(), fx.daysAgo(1));
    // The length of a GUID written as 32 hexadecimal digits with four hyphens; it is set without
    // the caller giving one.
    EXPECT_EQ(a->smsGUID().size(), 36);
    EXPECT_FALSE(fx.sms.getSmsRecordById("b"));
    EXPECT_TRUE(fx.messages.UpdateSmsReadStatus(true, "a"));
    EXPECT_FALSE(fx.messages.UpdateSmsReadStatus(true, "b"));
    // Closing makes the next call open the store again, so the state is read from the file and not
    // from a record still in memory.
    fx.sms.close();
    EXPECT_EQ(fx.sms.getSmsRecordById("a")->readStatus(), 1);
    // The same change made through a record instead of an id; passing false turns it back to
    // unread.
    EXPECT_TRUE(fx.messages.setSms(fx.sms.getSmsRecordById("a"), false));
    fx.sms.close();
    EXPECT_EQ(fx.sms.getSmsRecordById("a")->readStatus(), 0);
}

TEST(SmsStore, RecentContacts) {
    StoresFixture fx;
    auto contact = LMContactDataMgr::newContact(fx.contacts);
    contact->setContactName("张三");
    // The number is stored as the contact's second mobile, so finding the name below shows that
    // the lookup is not limited to the first one.
    contact->setMobile2("13900000001");
    ASSERT_TRUE(fx.contacts.addNewContact(contact));

    EXPECT_TRUE(fx.messages.insertToRecentContactsWithMobile("13900000001", "old name"));
    // The clock is moved by hand so that the three sessions get different times and the order of
    // the list is certain.
    fx.clock.advance(std::chrono::minutes(1));
    EXPECT_TRUE(fx.messages.insertToRecentContactsWithMobile("10000", "客服"));
    fx.clock.advance(std::chrono::minutes(1));
    // The number already has a record, so this call moves its time forward instead of adding a
    // second one.
    EXPECT_TRUE(fx.messages.insertToRecentContactsWithMobile("13900000001", "ignored"));

    const auto list = fx.messages.getRecentContactsListWithCount(0, true);  // 0: all
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 2u);  // one record per number, with the later time
    EXPECT_EQ((*list)[0]->contactPhoneNumber(), "13900000001");
    EXPECT_EQ((*list)[0]->lastSessionTime(), fx.now());
    EXPECT_EQ((*list)[0]->contactName(), "张三");  // from the address book
    // This number is not in the address book, so the name given by the caller is kept.
    EXPECT_EQ((*list)[1]->contactName(), "客服");
    EXPECT_EQ((*list)[0]->logId().size(), 36);
    // Ascending order with a count of 1 gives the least recent contact. That is 10000, because the
    // other number was used again a minute later.
    const auto oldestOne = fx.messages.getRecentContactsListWithCount(1, false);
    ASSERT_TRUE(oldestOne);
    EXPECT_EQ(oldestOne->size(), 1u);
    EXPECT_EQ(oldestOne->front()->contactPhoneNumber(), "10000");

    int reloads = 0;
    // The counter shows that the notice is posted once for a real change and not at all for an
    // unknown or empty number.
    fx.center.addObserver("MsgReloadRecentContact", [&](const lumora::Notification& n) {
        EXPECT_TRUE(n.object.isNull());
        EXPECT_TRUE(n.userInfo.isEmpty());
        ++reloads;
    });
    fx.messages.updateRecentContactWithMobile("10000", "电信客服");
    EXPECT_EQ(reloads, 1);
    fx.messages.updateRecentContactWithMobile("99999", "nobody");  // no record: no post
    fx.messages.updateRecentContactWithMobile("", "empty");
    EXPECT_EQ(reloads, 1);
    fx.sms.close();
    // The new name has reached the file, and the record is still second in the list: renaming does
    // not count as a new session.
    EXPECT_EQ(fx.sms.getRecentContactsListWithCount(0, true)->at(1)->contactName(), "电信客服");

    fx.messages.removeRecentContactByMobile("13900000001");
    // An empty number must remove nothing, so the record of 10000 is still there below.
    fx.messages.removeRecentContactByMobile("");
    fx.sms.close();
    const auto left = fx.sms.getRecentContactsListWithCount(10, true);
    ASSERT_TRUE(left);
    ASSERT_EQ(left->size(), 1u);
    EXPECT_EQ(left->front()->contactPhoneNumber(), "10000");
}

// Records fetched before an account switch belong to a store that has closed: every change
// through them is refused, and what the first account stored stays as it was.
TEST(SmsStore, RecordsOfALeftAccountAreRefused) {
    StoresFixture fx;
    fx.addSms("kept", kPeer, kMe, fx.daysAgo(1), 1, 0);
    ASSERT_TRUE(fx.messages.insertToRecentContactsWithMobile(kPeer, "peer"));
    auto contact = LMContactDataMgr::newContact(fx.contacts);
    contact->setMobile(kPeer);
    ASSERT_TRUE(fx.contacts.addNewContact(contact));
    auto group = LMContactDataMgr::newContactGroup(fx.contacts);
    group->setGroupID("G");
    ASSERT_TRUE(fx.contacts.addGroup(group));

    // These two records, like the contact and the group above, are kept across the account
    // switches, and both passes of the loop use the same objects.
    const auto sms = fx.sms.getSmsRecordById("kept");
    const auto recent = fx.messages.getRecentContactsListWithCount(0, true)->front();
    ASSERT_TRUE(sms);
    for (const char* how : {"log-in as another account", "log-out"}) {
        SCOPED_TRACE(how);
        // The string_view makes this a comparison of the text; comparing the two pointers would
        // not do that reliably.
        if (std::string_view(how) == "log-out") {
            fx.center.post("PassportLogout");
        } else {
            // The id is set before the post, so that the login opens the store of the new account.
            // The logout branch sets none, as a logout moves to "default" by itself.
            fx.base.setCurrentUid("13900000000");
            fx.center.post("PassportLogin");
        }
        EXPECT_FALSE(fx.messages.setSms(sms, true));
        EXPECT_FALSE(fx.messages.removeMsg(sms));
        EXPECT_FALSE(fx.messages.saveMsg(sms));
        EXPECT_FALSE(fx.messages.removeMsg(recent));
        EXPECT_FALSE(fx.contacts.removeContact(contact));
        // Adding is refused as well as removing, so a record of the first account cannot slip into
        // the store that is now open.
        EXPECT_FALSE(fx.contacts.addNewContact(contact));
        EXPECT_FALSE(fx.contacts.removeGroup(group));
        EXPECT_FALSE(fx.contacts.addGroup(group));
        EXPECT_EQ(fx.messages.getSmsRecordsCountByMobile(QString(), 99), 0u);  // the new account's

        // Back in the first account: everything as it was stored.
        fx.center.post("PassportLogout");
        // The id comes after the logout and before the login, so the stores open the first
        // account's files again.
        fx.base.setCurrentUid(StoresFixture::kAccount);
        fx.center.post("PassportLogin");
        // Fetched anew from the reopened store, since the old object is the refused one. Its
        // unread state shows that the earlier attempt to mark it as read left no trace.
        const auto again = fx.sms.getSmsRecordById("kept");
        ASSERT_TRUE(again);
        EXPECT_EQ(again->readStatus(), 0);
        EXPECT_EQ(fx.messages.getRecentContactsListWithCount(0, true)->size(), 1u);
        EXPECT_TRUE(fx.contacts.getContactWithID(contact->ContactID()));
        EXPECT_TRUE(fx.contacts.getObject(1, "G"));
    }
    // A record of the open store still works.
    EXPECT_TRUE(fx.messages.setSms(fx.sms.getSmsRecordById("kept"), true));
}

TEST(SmsStore, BeforeAnyLoginNothingOpens) {
    StoresFixture fx;
    // Without a user id there is no account folder: new records and lists come back as nil, the
    // count is 0, and changes report false.
    fx.base.setCurrentUid(QString());
    EXPECT_FALSE(LMSmsDataMgr::newSms(fx.sms));
    EXPECT_FALSE(fx.messages.getSmsRecordsByMobile(QString(), 20, 99, true));
    EXPECT_EQ(fx.messages.getSmsRecordsCountByMobile(QString(), 99), 0u);
    EXPECT_FALSE(fx.messages.searchMsgFromDate(QDateTime(), "x", true));
    EXPECT_FALSE(fx.messages.getRecentContactsListWithCount(5, true));
    EXPECT_FALSE(fx.messages.insertToRecentContactsWithMobile("1", "x"));
    // None of the refused calls may have created the account folder as a side effect.
    EXPECT_FALSE(QDir(fx.folder + "/UserData").exists());

    // The account switch moves the store; a logout opens "default".
    fx.base.setCurrentUid(StoresFixture::kAccount);
    fx.center.post("PassportLogin");
    fx.addSms("mine", kPeer, kMe, fx.daysAgo(1));
    EXPECT_TRUE(QFile::exists(fx.accountFile("sms")));
    // The logout leaves the account's store and opens the one of "default". The count is therefore
    // 0, and a separate file now exists for it.
    fx.center.post("PassportLogout");
    EXPECT_EQ(fx.sms.getSmsRecordsCountByMobile(QString(), 99), 0u);
    EXPECT_TRUE(QFile::exists(fx.folder + "/UserData/default/sms"));
}
