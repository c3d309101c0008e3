// The pushed-message store and the entry point: search by kind, date range and keyword, the
// message lists, saveMsg / removeMsg routing, and package messages added from another thread
// while the main thread reads and saves.
#include <gtest/gtest.h>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <QDir>
#include <atomic>
#include <thread>

#include "StoresFixture.h"

namespace {

// Rows of a table as another connection sees them (what reached the file).
int rowsInFile(const QString& path, const char* table) {
    // A missing file gives -1, so callers can tell "never created" from "empty". The read-only
    // open below would throw on a missing file, and it does not create one.
    if (!QFile::exists(path))
        return -1;
    SQLite::Database db(path.toStdString(), SQLite::OPEN_READONLY);
    SQLite::Statement q(db, std::string("SELECT count(*) FROM ") + table);
    q.executeStep();
    return q.getColumn(0).getInt();
}

// Each record is tried against the three message types and gets a prefix naming its kind. A record
// of another type, or a null one, adds nothing, so the list comes out shorter than expected and
// the comparison fails.
QStringList titles(const LMMessageDataMgr::RecordList& list) {
    QStringList out;
    for (const auto& r : list) {
        if (auto s = std::dynamic_pointer_cast<LMSms>(r))
            out << "sms:" + s->smsId();
        else if (auto p = std::dynamic_pointer_cast<LMPakageMessage>(r))
            out << "pkg:" + p->msgTitle();
        else if (auto m = std::dynamic_pointer_cast<LMSystemMessage>(r))
            out << "sys:" + m->msgTitle();
    }
    return out;
}

// SMS, package and system messages 1, 10, 40 and 100 days old (titles "<days>d"), with
// "流量" in the texts of the 1- and 40-day ones and in the title of the 10-day package one.
void addMessages(StoresFixture& fx) {
    // One age falls on each side of the date ranges: in the rows of the search test, range 1 finds
    // only the message of 1 day, range 2 also that of 10, range 3 also that of 40, and range 0 all
    // four.
    for (int days : {1, 10, 40, 100}) {
        const QString tag = QStringLiteral("%1d").arg(days);
        const QString text = days == 1 || days == 40 ? "本月流量已用" : "余额提醒";
        fx.addSms(tag, "10000", StoresFixture::kAccount, fx.daysAgo(days), 1, 0, text);
        EXPECT_TRUE(fx.messages.addPakageMsg([&](LMPakageMessage& m) {
            m.setMsgId(days);
            // The 10-day package message has the keyword only in its title, since its text is the
            // other one. A search of the text alone would miss it.
            m.setMsgTitle(days == 10 ? tag + " 流量套餐" : tag);
            m.setSenderNumber("36963");
            m.setRecieveTime(fx.daysAgo(days));
            m.setMsgContent(text);
        }));
        EXPECT_TRUE(fx.messages.addSystemMsg([&](LMSystemMessage& m) {
            m.setMsgId(days);
            m.setMsgTitle(tag);
            m.setRecieveTime(fx.daysAgo(days));
            m.setMsgContent(text);
        }));
    }
}

}  // namespace

// Each row runs one search over the same twelve messages. The kind picks which lists come back: 1
// gives SMS, 2 package messages, 3 system messages, and 0 one list of each in that order.
TEST(MessageStore, SearchByKindRangeAndKeyword) {
    StoresFixture fx;
    addMessages(fx);
    struct Row {
        int type, range;
        const char* keyword;
        std::vector<QStringList> expected;  // oldest first; empty: nil
    };
    // An outer {} stands for no result at all, while {{}} is a search that ran and gave one list
    // without hits. So "%" finds nothing because no text contains that character, whereas kind 4
    // or range 5 is refused outright. For kind 0 with range 2 and "流量", the 40-day messages fall
    // out by date and the 10-day SMS and system message by text.
    const Row rows[] = {
        {1, 1, "", {{"sms:1d"}}},
        {1, 2, "", {{"sms:10d", "sms:1d"}}},
        {1, 0, "流量", {{"sms:40d", "sms:1d"}}},
        {2, 0, "流量", {{"pkg:40d", "pkg:10d 流量套餐", "pkg:1d"}}},  // text or title
        {2, 3, "流量", {{"pkg:40d", "pkg:10d 流量套餐", "pkg:1d"}}},
        {2, 2, "流量", {{"pkg:10d 流量套餐", "pkg:1d"}}},
        {3, 0, "", {{"sys:100d", "sys:40d", "sys:10d", "sys:1d"}}},
        {3, 3, "余额", {{"sys:10d"}}},
        {3, 0, "%", {{}}},
        {0, 1, "", {{"sms:1d"}, {"pkg:1d"}, {"sys:1d"}}},
        {0, 0, "nothing like it", {{}, {}, {}}},
        {0, 2, "流量", {{"sms:1d"}, {"pkg:10d 流量套餐", "pkg:1d"}, {"sys:1d"}}},
        {4, 0, "", {}},
        {-1, 0, "", {}},
        {1, 5, "", {}},
        {0, -1, "", {}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(testing::Message()
                     << "type " << r.type << " range " << r.range << " " << r.keyword);
        const auto found =
            fx.messages.searchMsgWithType(r.type, r.range, QString::fromUtf8(r.keyword), true);
        // A refused search has nothing to dereference, so the row ends here.
        if (r.expected.empty()) {
            EXPECT_FALSE(found);
            continue;
        }
        // Both checks stop the test on failure, because the loop below dereferences the result and
        // indexes it by the expected size.
        ASSERT_TRUE(found);
        ASSERT_EQ(found->size(), r.expected.size());
        for (std::size_t i = 0; i < r.expected.size(); ++i)
            EXPECT_EQ(titles((*found)[i]), r.expected[i]) << "list " << i;
    }
    // One look at the first title is enough for the other direction: ascending order would put the
    // 100-day message there.
    const auto newestFirst = fx.messages.searchMsgWithType(2, 0, "", false);
    ASSERT_TRUE(newestFirst);
    EXPECT_EQ(titles(newestFirst->front()).first(), "pkg:1d");
}

TEST(MessageStore, ListsByReceiveTimeWithTheRecordIdBetweenEqualTimes) {
    StoresFixture fx;
    // One fixed moment is used for "a" and "b", so that their times are exactly equal and only the
    // tie rule can order them.
    const QDateTime t = fx.daysAgo(1);
    for (const char* title : {"b", "a", "c"}) {
        ASSERT_TRUE(fx.messages.addPakageMsg([&](LMPakageMessage& m) {
            m.setMsgTitle(title);
            // "c" is added last but is one second older, so sorting by time must move it to the
            // front of the ascending list. "b" and "a" then keep the order of adding, and the
            // descending list is the exact reverse.
            m.setRecieveTime(QString(title) == "c" ? t.addSecs(-1) : t);
        }));
    }
    auto ordered = [](const auto& list) {
        QStringList out;
        for (const auto& m : list)
            out << m->msgTitle();
        return out;
    };
    EXPECT_EQ(ordered(*fx.messages.getPakageMsgListAscendByDate(true)),
              (QStringList{"c", "b", "a"}));
    EXPECT_EQ(ordered(*fx.messages.getPakageMsgListAscendByDate(false)),
              (QStringList{"a", "b", "c"}));
    // Nothing was added to the system messages, and their list is empty rather than nil. The UIM
    // list, by contrast, is nil, and a removal from it reports false.
    EXPECT_TRUE(fx.messages.getSystemMsgListAscendByDate(true)->empty());
    EXPECT_FALSE(fx.messages.getUIMMsgList());
    EXPECT_FALSE(fx.messages.removeUIMMsgWithMsgID("1"));
}

// SMS and recent contacts belong to the account's SMS file, package and system messages to the
// messages file. Each row saves and removes one record through the common entry point and counts
// the rows on disk after each step.
TEST(MessageStore, SaveAndRemoveGoToTheRecordsStore) {
    StoresFixture fx;
    const QString smsFile = fx.accountFile("sms");
    struct Row {
        const char* kind;
        // The record is made inside the loop, not with the table. Otherwise the rollback that ends
        // one row would also discard the still unsaved records of the later rows.
        std::function<std::shared_ptr<DataMgr::Record>()> make;
        QString file;
        const char* table;
    };
    const Row rows[] = {
        {"LMSms", [&] { return LMMessageDataMgr::newSms(fx.messages); }, smsFile, "LMSms"},
        {"LMRecentContact", [&] { return LMMessageDataMgr::newRecentContact(fx.messages); },
         smsFile, "LMRecentContact"},
        {"LMPakageMessage", [&] { return LMMessageDataMgr::newPakageMsg(fx.messages); },
         fx.messagesFile(), "LMPakageMessage"},
        {"LMSystemMessage", [&] { return LMMessageDataMgr::newSystemMsg(fx.messages); },
         fx.messagesFile(), "LMSystemMessage"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.kind);
        const auto record = r.make();
        ASSERT_TRUE(record);
        EXPECT_EQ(record->entity().name, r.kind);
        // Something pending in the other store stays pending.
        const std::shared_ptr<DataMgr::Record> bystander =
            r.file == smsFile
                ? std::shared_ptr<DataMgr::Record>(LMMessageDataMgr::newSystemMsg(fx.messages))
                : LMMessageDataMgr::newSms(fx.messages);
        // The file may not exist before the first save, which gives -1. The max turns that into 0,
        // so the save must lead to 1 row and the removal back to 0.
        const int before = rowsInFile(r.file, r.table);
        EXPECT_TRUE(fx.messages.saveMsg(record));
        EXPECT_EQ(rowsInFile(r.file, r.table), std::max(before, 0) + 1);
        // Inserted means not yet saved: the bystander lives in the other store, and saving this
        // record must not write that store too.
        EXPECT_EQ(bystander->state(), DataMgr::Record::State::Inserted);
        EXPECT_TRUE(fx.messages.removeMsg(record));
        EXPECT_EQ(rowsInFile(r.file, r.table), std::max(before, 0));
        EXPECT_EQ(bystander->state(), DataMgr::Record::State::Inserted);
        // Drops the bystander. The system messages made as bystanders in the first two rows would
        // otherwise still be pending in the messages store when the third row saves there.
        fx.sms.managedObjectContext()->rollback();
        fx.messages.managedObjectContext()->rollback();
    }
    // Two system messages were made only as bystanders and one was saved and removed, so none may
    // be left on disk.
    EXPECT_EQ(rowsInFile(fx.messagesFile(), "LMSystemMessage"), 0);
}

TEST(MessageStore, OpensInTheDataFolderWithoutAnAccount) {
    StoresFixture fx;
    // A null user id stands for nobody being logged in. The pushed messages do not depend on it,
    // so adding one must still succeed and reach the file.
    fx.base.setCurrentUid(QString());
    EXPECT_TRUE(fx.messages.addPakageMsg([](LMPakageMessage& m) { m.setMsgId(1); }));
    EXPECT_EQ(rowsInFile(fx.messagesFile(), "LMPakageMessage"), 1);
    // Neither opening the store nor writing to it may create the folder that holds the accounts.
    EXPECT_FALSE(QDir(fx.folder + "/UserData").exists());
    // The SMS part of a search of all kinds is empty without an account.
    const auto all = fx.messages.searchMsgWithType(0, 0, "", true);
    ASSERT_TRUE(all);
    // The SMS list keeps its place as an empty list, so package messages stay at index 1 whether
    // or not an account is open.
    ASSERT_EQ(all->size(), 3u);
    EXPECT_TRUE((*all)[0].empty());
    EXPECT_EQ((*all)[1].size(), 1u);
    fx.center.post("PassportLogout");  // shared by all accounts: the same file again
    EXPECT_EQ(fx.messages.getPakageMsgListAscendByDate(true)->size(), 1u);
}

TEST(MessageStore, DescriptionsLeaveTheTextOut) {
    LMPakageMessage p;
    p.setMsgId(7);
    p.setMsgTitle("套餐");
    p.setMsgContent("您的余额为 12.34 元");
    // The text is replaced by its length: five characters, a space, "12.34", a space and one more
    // character make 13. Fields never set print as (null), as the system message below shows.
    EXPECT_EQ(p.description(), "{msgId = 7,msgTitle = 套餐,msgContent = <13 characters>");
    LMSystemMessage s;
    EXPECT_EQ(s.description(), "msgId = (null),msgContent = (null)");
}

// "New, fill, save" is one step: while `fill` runs, no other thread can take the store.
TEST(MessageStore, AddFillsUnderTheStoreLock) {
    StoresFixture fx;
    std::recursive_mutex* storeLock = &fx.messages.managedObjectContext()->mutex();
    // The attempt has to come from a second thread: the mutex is recursive, so try_lock on the
    // thread that already holds it would succeed and prove nothing. The same thread also unlocks,
    // as a mutex must be released by its owner, and join makes the result readable here.
    auto otherThreadShutOut = [&] {
        bool shutOut = false;
        std::thread([&] {
            shutOut = !storeLock->try_lock();
            if (!shutOut)
                storeLock->unlock();
        }).join();
        return shutOut;
    };
    // The lock is free before and after the two adds, so a true value inside the fill functions
    // can only come from the add itself.
    EXPECT_FALSE(otherThreadShutOut());
    bool duringPakage = false, duringSystem = false;
    EXPECT_TRUE(fx.messages.addPakageMsg([&](LMPakageMessage& m) {
        m.setMsgId(1);
        duringPakage = otherThreadShutOut();
    }));
    EXPECT_TRUE(
        fx.messages.addSystemMsg([&](LMSystemMessage&) { duringSystem = otherThreadShutOut(); }));
    EXPECT_TRUE(duringPakage);
    EXPECT_TRUE(duringSystem);
    EXPECT_FALSE(otherThreadShutOut());
}

// The UIM manager adds package messages from the card's report thread while the message
// manager reads and saves on the main thread: no reader ever sees a half-filled record.
TEST(MessageStore, PackageMessagesFromTheReportThread) {
    StoresFixture fx;
    constexpr int kReports = 200;
    // Set by the report thread after its last message and read by the loop below. It is atomic
    // because the two threads share it without a lock.
    std::atomic<bool> done{false};
    std::thread report([&] {
        for (int i = 0; i < kReports; ++i) {
            const bool ok = fx.messages.addPakageMsg([&](LMPakageMessage& m) {
                m.setMsgId(i);
                m.setSenderNumber("36963");
                m.setMsgContent(QStringLiteral("余额 %1").arg(i));
                m.setRecieveTime(fx.now());
            });
            EXPECT_TRUE(ok);
        }
        done = true;
    });
    int halfFilled = 0, rounds = 0;
    // The second condition forces one round even if the report thread finishes before the loop
    // starts. Otherwise the test could pass without having read anything.
    while (!done || rounds == 0) {
        ++rounds;
        const auto list = fx.messages.getPakageMsgListAscendByDate(false);
        ASSERT_TRUE(list);
        for (const auto& m : *list)
            if (m->senderNumber() != "36963" || !m->recieveTime().isValid())
                ++halfFilled;
        // Searching and saving on this thread while the other one adds makes both threads use the
        // same store for reads and writes at once.
        const auto found = fx.messages.searchMsgWithType(2, 1, "余额", true);
        ASSERT_TRUE(found);
        EXPECT_TRUE(fx.messages.addSystemMsg([&](LMSystemMessage& m) { m.setMsgId(rounds); }));
    }
    // The counts below are final only once the thread has ended. Each report and each round must
    // have left exactly one row, so no save was lost or doubled.
    report.join();
    EXPECT_EQ(halfFilled, 0);
    EXPECT_EQ(rowsInFile(fx.messagesFile(), "LMPakageMessage"), kReports);
    EXPECT_EQ(rowsInFile(fx.messagesFile(), "LMSystemMessage"), rounds);
}
