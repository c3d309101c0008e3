// The card's messages through the UIM manager's exchange (a stand-in that answers inside the
// post, after a nested event loop, as the real one does while it reads the card).
#include <gtest/gtest.h>

#include <QProgressBar>
#include <thread>

#include "LMMessageManagement/tests/MMFixture.h"

using namespace mmtest;
using lumora::ui::test::child;
using lumora::ui::test::pump;
using lumora::ui::test::screenshot;
using lumora::ui::test::spinUntil;

namespace {

struct CardFixture : MMFixture {
    CardFixture() {
        uim.add(0, QStringLiteral("13800000001"), QStringLiteral("晚上一起吃饭吗？"),
                QStringLiteral("2013-04-08 18:30:00"));
        uim.add(1, QStringLiteral("10000"), QStringLiteral("您的话费余额为 20 元"),
                QStringLiteral("2013-04-09 08:00:00"));
        uim.add(12, QStringLiteral("13800000002"), QStringLiteral("收到，谢谢"),
                QStringLiteral("2013-04-07 09:00:00"));
    }
    // Reads the ids from the rows on show, not from the card node's own array, so a test can
    // compare the two.
    QStringList ids() {
        QStringList out;
        for (const LMMMRow& r : table().tableModel().rows())
            out << r.message.messageId;
        return out;
    }
};

TEST(Card, SelectingTheCardNodeListsItsMessagesOnce) {
    CardFixture fx;
    LMMMWindowController& w = fx.open();
    fx.clickCardNode();
    fx.clickCardNode();
    EXPECT_EQ(fx.uim.listRequests, 1);
    EXPECT_EQ(fx.table().currentSelectedItem(), fx.table().cardNode());
    // Newest first; every key filled.
    EXPECT_EQ(fx.ids(), (QStringList{"1", "0", "12"}));
    const LMMMMessageModel& first = fx.table().tableModel().row(0).message;
    EXPECT_EQ(first.messageSender, QStringLiteral("10000"));
    EXPECT_EQ(first.messageDate, QStringLiteral("2013-04-09 08:00:00"));
    EXPECT_EQ(first.messageContent, QStringLiteral("您的话费余额为 20 元"));
    EXPECT_FALSE(child<QProgressBar>(*w.window(), "progressIndicator")->isVisible());
    // One card message at a time.
    EXPECT_EQ(fx.resultTable().selectionMode(), QAbstractItemView::SingleSelection);
    EXPECT_TRUE(fx.table().currentMessages().empty());
    screenshot(*w.window(), QStringLiteral("LMMMView-card"));

    // Elsewhere the table selects many.
    w.switchViewWithIndex(10001);
    EXPECT_EQ(fx.resultTable().selectionMode(), QAbstractItemView::ExtendedSelection);
    // Back on the SMS view the card is asked again (the rows come from its answer).
    const int before = fx.uim.listRequests;
    w.switchViewWithIndex(10000);
    // The check asks for more requests than before, not for an exact number, so a view switch may
    // list the card more than once.
    EXPECT_GT(fx.uim.listRequests, before);
    EXPECT_EQ(fx.ids(), (QStringList{"1", "0", "12"}));
}

TEST(Card, DeletionAnswers) {
    struct Case {
        const char* what;
        bool card;
        bool refuse;
        int confirm;  // the question's answer
        QStringList rowsAfter;
        QStringList asked;   // deletions that reached the card
        bool later = false;  // answered after the request's post has returned
    };
    const Case cases[] = {
        {"deleted", true, false, 1001, {"1", "12"}, {"0"}},
        {"refused by the card", true, true, 1001, {"1", "0", "12"}, {"0"}},
        {"cancelled", true, false, 1000, {"1", "0", "12"}, {}},
        {"deleted, answered later", true, false, 1001, {"1", "12"}, {"0"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CardFixture fx;
        LMMMWindowController& w = fx.open();
        fx.clickCardNode();
        fx.uim.refuseDeletion = c.refuse;
        // Rows run 1, 0, 12, so table row 1 is the message with id "0", the one expected in asked.
        fx.selectRows(fx.resultTable(), {1});
        fx.prompter.answer(QStringLiteral("所选择的短信将会被删除！"), c.confirm);
        if (c.refuse)
            fx.prompter.answer(QStringLiteral("删除上网卡短信失败！"));
        fx.uim.answerLater = c.later;
        w.deleteRecordFromTable();
        if (c.later)
            pump();
        EXPECT_EQ(fx.uim.deletions, c.asked);
        EXPECT_EQ(fx.ids(), c.rowsAfter);
        QStringList nodeIds;
        for (const auto& m : fx.table().cardNode()->contentsArray)
            nodeIds << m.messageId;
        EXPECT_EQ(nodeIds, c.rowsAfter);
        if (c.refuse) {
            // The failure alert is a sheet and may come up after deleteRecordFromTable has
            // returned, so the test waits until its scripted answer has been used before reading
            // what was shown.
            ASSERT_TRUE(spinUntil([&] { return fx.prompter.unused().isEmpty(); }));
            EXPECT_TRUE(fx.prompter.shown().contains(QStringLiteral(
                "sheet on LMMMView: 删除上网卡短信失败！ / 请检查上网卡是否已被锁定。")))
                << fx.prompter.shown().join(u'\n').toStdString();
        }
    }
}

TEST(Card, NoCardEmptiesTheCardNode) {
    CardFixture fx;
    LMMMWindowController& w = fx.open();
    fx.clickCardNode();
    ASSERT_EQ(fx.ids().size(), 3);
    fx.uim.card = false;
    w.refreshTableView();
    EXPECT_TRUE(fx.ids().isEmpty());
    EXPECT_TRUE(fx.table().cardNode()->contentsArray.empty());
    EXPECT_FALSE(child<QProgressBar>(*w.window(), "progressIndicator")->isVisible());
}

TEST(Card, NewSmsInThePackageViewKeepsThePackageRows) {
    CardFixture fx;
    fx.addPackage(1, QStringLiteral("本月已用流量 120MB"), fx.daysAgo(1));
    LMMMWindowController& w = fx.open();
    fx.clickCardNode();
    w.switchViewWithIndex(10001);
    const int before = fx.uim.listRequests;
    fx.uim.add(3, QStringLiteral("13800000003"), QStringLiteral("新短信"),
               QStringLiteral("2013-04-09 17:00:00"));
    // The device manager reports it on the card's report thread.
    std::thread report([&] {
        fx.center.post(QString::fromLatin1(lmmm::kDeviceRecvMsg), {},
                       QVariantMap{{QStringLiteral("MsgID"), 3}});
    });
    report.join();
    // Joining the thread proves just that the report was posted. The list request it leads to is
    // made on the main thread, so the loop has to turn before the count rises.
    ASSERT_TRUE(spinUntil([&] { return fx.uim.listRequests > before; }));
    EXPECT_EQ(contents(fx.table().tableModel()), QStringList{"本月已用流量 120MB"});
    // The card was listed again in the background: three messages from the fixture and the new one
    // make 4, although the table goes on showing the package row.
    EXPECT_EQ(fx.table().cardNode()->contentsArray.size(), 4u);

    // Back on the card node the new message is there.
    w.switchViewWithIndex(10000);
    EXPECT_EQ(fx.ids().first(), QStringLiteral("3"));
}

TEST(Card, NewSmsForAClosedWindowIsDropped) {
    CardFixture fx;
    QPointer<LMMMWindowController> w = &fx.open();
    fx.clickCardNode();
    const int before = fx.uim.listRequests;
    std::thread report([&] { fx.center.post(QString::fromLatin1(lmmm::kDeviceRecvMsg)); });
    report.join();
    w->window()->close();
    // This delivers deferred deletions and no other events, so work the report queued for the main
    // thread is still waiting when the controller goes. The pump below then runs it, and it must
    // not ask the card again.
    fx.deleteReleased();
    ASSERT_TRUE(w.isNull());
    pump();
    EXPECT_EQ(fx.uim.listRequests, before);
}

TEST(Card, WindowClosedInsideARequest) {
    CardFixture fx;
    QPointer<LMMMWindowController> w = &fx.open();
    // The user closes the window while the card is read.
    fx.uim.duringRequest = [&] { w->window()->close(); };
    fx.clickCardNode();
    EXPECT_EQ(fx.uim.listRequests, 1);
    EXPECT_EQ(fx.entry->mmWindow(), nullptr);
    fx.deleteReleased();
    ASSERT_TRUE(w.isNull());

    // A deletion request likewise.
    w = &fx.open();
    fx.clickCardNode();
    fx.selectRows(fx.resultTable(), {0});
    fx.prompter.answer(QStringLiteral("所选择的短信将会被删除！"), 1001);
    // The hook is used up by one request, so it is set again for the deletion. The id is logged
    // before the nested loop starts, which is why deletions holds "1", the newest message in row
    // 0, although the window closed meanwhile.
    fx.uim.duringRequest = [&] { w->window()->close(); };
    w->deleteRecordFromTable();
    EXPECT_EQ(fx.uim.deletions, QStringList{"1"});
    fx.deleteReleased();
    ASSERT_TRUE(w.isNull());
    EXPECT_EQ(fx.open().currentViewIndex(), 10000);
}

}  // namespace
