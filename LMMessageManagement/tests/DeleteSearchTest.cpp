// Deleting stored messages and searching them.
#include <gtest/gtest.h>

#include <SQLiteCpp/Database.h>
#include <QComboBox>
#include <QLineEdit>

#include "LMMessageManagement/LMMMSearchManager.h"
#include "LMMessageManagement/tests/MMFixture.h"

using namespace mmtest;
using lumora::ui::test::child;
using lumora::ui::test::pump;
using lumora::ui::test::screenshot;

namespace {

// An empty view shows one row, "没有数据", that stands for no message. It can be selected like another
// row, so the deletion itself has to pass over it; no answer is scripted because no question may
// come up.
TEST(Delete, ThePlaceholderNeverReachesTheStore) {
    MMFixture fx;
    LMMMWindowController& w = fx.open();
    w.switchViewWithIndex(10001);
    ASSERT_EQ(contents(fx.table().tableModel()), QStringList{"没有数据"});
    fx.selectRows(fx.resultTable(), {0});
    w.deleteRecordFromTable();  // nothing to ask about
    EXPECT_EQ(contents(fx.table().tableModel()), QStringList{"没有数据"});
}

TEST(Delete, PackageMessagesAfterTheQuestion) {
    MMFixture fx;
    fx.addPackage(1, QStringLiteral("旧的"), fx.daysAgo(3));
    fx.addPackage(2, QStringLiteral("中间"), fx.daysAgo(2));
    fx.addPackage(3, QStringLiteral("新的"), fx.daysAgo(1));
    LMMMWindowController& w = fx.open();
    w.switchViewWithIndex(10001);
    ASSERT_EQ(contents(fx.table().tableModel()), (QStringList{"新的", "中间", "旧的"}));

    // Rows are newest first, so 0 and 2 are "新的" and "旧的", with "中间" between them left alone.
    // Picking rows that are not adjacent shows that removing one does not shift the deletion onto
    // the wrong neighbour.
    fx.selectRows(fx.resultTable(), {0, 2});
    fx.prompter.answer(QStringLiteral("所选择的信息将会被删除！"), 1000);  // 取消
    w.deleteRecordFromTable();
    EXPECT_EQ(fx.table().tableModel().rowCount(), 3);

    // The rows are not selected again: cancelling must leave the selection as it was, since the
    // second attempt relies on it.
    fx.prompter.answer(QStringLiteral("所选择的信息将会被删除！"), 1001);  // 确定
    w.deleteRecordFromTable();
    EXPECT_EQ(contents(fx.table().tableModel()), QStringList{"中间"});
    // The store is asked as well as the table, so a row that vanished from the view alone would
    // not pass.
    EXPECT_EQ(fx.messages.getPakageMsgListAscendByDate(true)->size(), 1u);
    EXPECT_TRUE(fx.prompter.shown().contains(
        QStringLiteral("alert: 所选择的信息将会被删除！ / 请确定是否删除信息。")));
}

TEST(Delete, ARefusedDeletionKeepsItsRow) {
    MMFixture fx;
    fx.addPackage(1, QStringLiteral("第一条"), fx.daysAgo(2));
    fx.addPackage(2, QStringLiteral("第二条"), fx.daysAgo(1));
    LMMMWindowController& w = fx.open();
    w.switchViewWithIndex(10001);
    fx.selectRows(fx.resultTable(), {0, 1});
    fx.prompter.answer(QStringLiteral("所选择的信息将会被删除！"), 1001);
    {
        // Another connection holds the file's write lock: the store's save gives up.
        SQLite::Database other(fx.messagesFile().toStdString(), SQLite::OPEN_READWRITE);
        // The exclusive transaction makes writes from the store's own connection fail for as long
        // as it is open. It is rolled back before the file is read below, because it can shut out
        // readers too.
        other.exec("BEGIN EXCLUSIVE");
        w.deleteRecordFromTable();
        other.exec("ROLLBACK");
    }
    EXPECT_EQ(contents(fx.table().tableModel()), (QStringList{"第二条", "第一条"}));
    // A fresh connection counts what is in the file itself, independent of what the store keeps in
    // memory: both messages must still be there.
    SQLite::Database reader(fx.messagesFile().toStdString(), SQLite::OPEN_READONLY);
    EXPECT_EQ(reader.execAndGet("SELECT count(*) FROM LMPakageMessage").getInt(), 2);
}

// Opens the window on the search view, 10003, at once. Tests add their messages afterwards, which
// works because the stores are searched when the button is pressed. Both pointers are borrowed
// from the open window and end with it.
struct SearchFixture : MMFixture {
    LMMMSearchManager* search = nullptr;
    LMMMWindowController* w = nullptr;
    SearchFixture() {
        w = &open();
        w->switchViewWithIndex(10003);
        search = w->searchManager();
    }
    // Fills in the form without searching, so a test can make the form differ from the search last
    // run. Source 0 takes in all kinds, 1 SMS, 2 package and 3 system messages; range 0 sets no
    // limit on age.
    void form(int source, int range, const QString& keyword) {
        child<QComboBox>(*w->window(), "messageSource")->setCurrentIndex(source);
        child<QComboBox>(*w->window(), "messageDateMark")->setCurrentIndex(range);
        child<QLineEdit>(*w->window(), "keyworkReader")->setText(keyword);
    }
    void run(int source, int range, const QString& keyword) {
        form(source, range, keyword);
        QTest::mouseClick(child<QPushButton>(*w->window(), "beginSearch"), Qt::LeftButton);
    }
};

TEST(Search, AllKindsInTheirOrder) {
    SearchFixture fx;
    fx.addSystem(1, QStringLiteral("系统 新"), fx.daysAgo(1));
    fx.addSystem(2, QStringLiteral("系统 旧"), fx.daysAgo(9));
    fx.addPackage(3, QStringLiteral("套餐 新"), fx.daysAgo(2));
    fx.addPackage(4, QStringLiteral("套餐 旧"), fx.daysAgo(8));
    fx.addSms(QStringLiteral("13800000001"), fx.accountName, fx.daysAgo(1),
              QStringLiteral("短信 新"), 2, QStringLiteral("张三"));
    fx.addSms(QStringLiteral("13800000002"), fx.accountName, fx.daysAgo(7),
              QStringLiteral("短信 旧"), 2, QStringLiteral("李四"));
    fx.addContact(QStringLiteral("张三"), QStringLiteral("13800000001"));
    fx.addContact(QStringLiteral("李四"), QStringLiteral("13800000002"), /*deleted=*/true);

    fx.run(0, 0, QString());
    EXPECT_EQ(fx.w->contentView(), fx.w->searchResultView());
    LMMMMessageTableModel& rows = fx.search->resultModel();
    // SMS come first, then package, then system messages, and within a kind the oldest leads, the
    // reverse of the newest-first message tables. The SMS of 7 days ago thus stands before that of
    // 1 day ago, and both before the package message of 8 days ago.
    EXPECT_EQ(contents(rows),
              (QStringList{"短信 旧", "短信 新", "套餐 旧", "套餐 新", "系统 旧", "系统 新"}));
    // A stored name shows only for a contact not marked deleted.
    EXPECT_EQ(rows.row(0).message.messageSender, QStringLiteral("13800000002"));
    EXPECT_EQ(rows.row(1).message.messageSender, QStringLiteral("张三"));
    EXPECT_EQ(rows.row(1).message.messageReciever, fx.accountName);
    screenshot(*fx.w->window(), QStringLiteral("LMMMView-search-results"));

    // Kind, range and keyword narrow it.
    fx.run(2, 0, QStringLiteral("新"));
    EXPECT_EQ(contents(rows), QStringList{"套餐 新"});
    fx.run(3, 1, QString());
    // Range 1 keeps the system message of 1 day ago and drops the one of 9 days ago.
    EXPECT_EQ(contents(rows), QStringList{"系统 新"});
    fx.run(1, 3, QStringLiteral("不存在"));
    // A search without hits shows the placeholder row, which has no record behind it; deletion and
    // export can tell it from a message by that.
    EXPECT_EQ(contents(rows), QStringList{"没有数据"});
    EXPECT_FALSE(rows.row(0).record);

    // Back to the form.
    QTest::mouseClick(child<QPushButton>(*fx.w->window(), "backToSearchView"), Qt::LeftButton);
    EXPECT_EQ(fx.w->contentView(), fx.w->searchView());
    EXPECT_EQ(fx.w->currentViewIndex(), 10003);
}

TEST(Search, DeletingResults) {
    SearchFixture fx;
    fx.addPackage(1, QStringLiteral("套餐一"), fx.daysAgo(2));
    fx.addSystem(2, QStringLiteral("系统二"), fx.daysAgo(1));
    fx.run(0, 0, QString());
    QTableView& table = *child<QTableView>(*fx.w->window(), "searchResultTable");
    fx.selectRows(table, {0, 1});
    fx.prompter.answer(QStringLiteral("所选择的短信将会被删除！"), 1001);
    fx.w->deleteRecordFromTable();
    // Deleting takes the rows out and leaves the model with none. The placeholder appears only
    // when a search is run again, as the next step does.
    EXPECT_EQ(contents(fx.search->resultModel()), QStringList{});
    EXPECT_EQ(fx.messages.getPakageMsgListAscendByDate(true)->size(), 0u);
    EXPECT_EQ(fx.messages.getSystemMsgListAscendByDate(true)->size(), 0u);

    // "没有数据" alone: nothing to ask, nothing deleted.
    fx.run(0, 0, QString());
    fx.selectRows(table, {0});
    fx.w->deleteRecordFromTable();
    EXPECT_EQ(contents(fx.search->resultModel()), QStringList{"没有数据"});
}

TEST(Search, ARefreshRunsTheKeptSearch) {
    SearchFixture fx;
    fx.addPackage(1, QStringLiteral("流量提醒"), fx.daysAgo(1));
    fx.run(2, 0, QStringLiteral("流量"));
    ASSERT_EQ(contents(fx.search->resultModel()), QStringList{"流量提醒"});
    // The form changes, but the refresh (after an import) uses the kept inputs.
    fx.form(3, 1, QStringLiteral("别的"));
    // This message fits the kept search (package, "流量") but not the form as it now stands (system,
    // "别的"). Had the refresh read the form, neither message would be listed.
    fx.addPackage(2, QStringLiteral("流量用尽"), fx.daysAgo(0.5));
    fx.center.post(QString::fromLatin1(lmmm::kRefreshTableView));
    // Checked straight after the post with no pump, so the refresh has to finish inside the
    // notification.
    EXPECT_EQ(contents(fx.search->resultModel()), (QStringList{"流量提醒", "流量用尽"}));
    EXPECT_EQ(fx.search->currentSearchCondiction()->keyword, QStringLiteral("流量"));
}

}  // namespace
