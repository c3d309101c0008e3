// The manager window: views, toolbar, geometry, reopening, and the reader it hosts.
#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QToolBar>

#include "LMMessageManagement/LMMMExportButton.h"
#include "LMMessageManagement/LMMMMessageReader.h"
#include "LMMessageManagement/LMMMMessageTableModel.h"
#include "LMMessageManagement/tests/MMFixture.h"

using namespace mmtest;
using lumora::ui::test::child;
using lumora::ui::test::pump;
using lumora::ui::test::screenshot;

namespace {

// Exercises the manager window through a fixture that supplies the store, a notification center
// and a prompter. Each test opens its own window, so no view or selection carries over. View
// changes go through switchViewWithIndex(), which must keep the toolbar selection, the visible
// panes and the window size in step; the tests process pending events before they measure
// geometry. The remaining tests cover closing and reopening, a deletion that must have no effect,
// and the message reader, which is opened by a notification and not by a direct call.
TEST(Window, ToolbarHasTheEightItemsInOrder) {
    MMFixture fx;
    LMMMWindowController& w = fx.open();
    const QStringList ids = LMMMWindowController::toolbarAllowedItemIdentifiers();
    EXPECT_EQ(ids, (QStringList{"importFile", "exportFile", "deleteRecord", "refreshTable",
                                "searchForm", "forSMS", "forSysMessage", "serviceInfo"}));
    QStringList onBar;
    // Separators are actions of the toolbar too, so they are left out before the names are
    // compared.
    for (QAction* a : w.toolBar()->actions())
        if (!a->isSeparator())
            onBar << a->objectName();
    EXPECT_EQ(onBar, ids);
    EXPECT_EQ(w.window()->objectName(), QStringLiteral("LMMMView"));
    EXPECT_EQ(w.selectedItemIdentifier(), QStringLiteral("forSMS"));
    EXPECT_EQ(w.contentView(), w.basicView());
    // The outline opens with its root expanded and nothing selected.
    EXPECT_TRUE(fx.outline().isExpanded(fx.outline().model()->index(0, 0)));
    EXPECT_FALSE(fx.outline().selectionModel()->hasSelection());
    screenshot(*w.window(), QStringLiteral("LMMMView-10000"));
}

TEST(Window, ViewSwitches) {
    struct Case {
        qint64 view;
        const char* item;
        bool outline;
        bool searchForm;
    };
    // The window opens on 10000, so the list starts with another view to make the first step a
    // real change. It ends on 10000, which the check after the loop relies on.
    const Case cases[] = {
        {10001, "serviceInfo", false, false},
        {10002, "forSysMessage", false, false},
        {10003, "searchForm", false, true},
        {10000, "forSMS", true, false},
    };
    // Both passes use a fresh window, because the expected height includes the toolbar only when
    // it is shown.
    for (const bool toolbarShown : {true, false}) {
        MMFixture fx;
        LMMMWindowController& w = fx.open();
        w.toolBar()->setVisible(toolbarShown);
        const auto& layout = LMMMWindowController::layout();
        const QRect start = w.window()->geometry();
        for (const Case& c : cases) {
            SCOPED_TRACE(
                QStringLiteral("view %1, toolbar %2").arg(c.view).arg(toolbarShown).toStdString());
            w.switchViewWithIndex(c.view);
            pump();
            EXPECT_EQ(w.currentViewIndex(), c.view);
            EXPECT_EQ(w.selectedItemIdentifier(), QString::fromLatin1(c.item));
            EXPECT_EQ(w.contentView(), c.searchForm ? w.searchView() : w.basicView());
            // The outline belongs to the basic view, so its visibility is checked only while that
            // view is the content.
            if (!c.searchForm) {
                EXPECT_EQ(child<QWidget>(*w.window(), "treeView")->isVisible(), c.outline);
            }
            // The window height is that of the current view plus the toolbar, if shown. The top
            // left corner and the width must not move, so the window grows and shrinks at its
            // lower edge.
            const int height = c.searchForm ? layout.searchViewHeight : layout.basicViewHeight;
            const QRect g = w.window()->geometry();
            EXPECT_EQ(g.height(), height + (toolbarShown ? layout.toolbarHeight : 0));
            EXPECT_EQ(g.topLeft(), start.topLeft());
            EXPECT_EQ(g.width(), start.width());
        }
        // Any other number is ignored.
        w.switchViewWithIndex(10004);
        EXPECT_EQ(w.currentViewIndex(), 10000);
        EXPECT_EQ(w.selectedItemIdentifier(), QStringLiteral("forSMS"));
    }
}

TEST(Window, TableTakesTheOutlinesPlaceAndGivesItBack) {
    MMFixture fx;
    LMMMWindowController& w = fx.open();
    const auto& layout = LMMMWindowController::layout();
    QWidget* tree = child<QWidget>(*w.window(), "treeView");
    QWidget* table = child<QWidget>(*w.window(), "resultView");
    // Both frames are recorded before the switch, as the reference for the widened table and for
    // its return.
    const QRect outlineFrame = tree->geometry();
    const QRect tableFrame = table->geometry();
    EXPECT_EQ(tableFrame, layout.resultViewFrame);

    w.switchViewWithIndex(10001);
    pump();
    EXPECT_FALSE(tree->isVisible());
    // The left edge moves to where the outline began while the right edge and height stay, so the
    // table covers the outline's width and the gap between them.
    EXPECT_EQ(table->geometry().left(), outlineFrame.left());
    EXPECT_EQ(table->geometry().right(), tableFrame.right());
    EXPECT_EQ(table->geometry().height(), tableFrame.height());
    screenshot(*w.window(), QStringLiteral("LMMMView-10001"));

    w.switchViewWithIndex(10000);
    pump();
    EXPECT_TRUE(tree->isVisible());
    EXPECT_EQ(table->geometry(), tableFrame);
}

TEST(Window, ClientOpensThePackageInformation) {
    MMFixture fx;
    // The package is stored before the window opens, and the switch alone must list it, without a
    // click or refresh.
    fx.addPackage(1, QStringLiteral("本月已用流量 120MB"), fx.daysAgo(1));
    fx.entry->showMessageManagementWindow();
    fx.entry->switchViewByIndex(10001);
    LMMMWindowController& w = *fx.entry->mmWindow();
    EXPECT_EQ(w.selectedItemIdentifier(), QStringLiteral("serviceInfo"));
    // isVisibleTo() asks whether the pane itself was hidden in the window, whatever the state of
    // the window.
    EXPECT_FALSE(child<QWidget>(*w.window(), "treeView")->isVisibleTo(w.window()));
    EXPECT_EQ(contents(fx.table().tableModel()), QStringList{"本月已用流量 120MB"});
    // The export menu follows the view.
    EXPECT_EQ(w.exportButton()->exportMenu()->actions().size(), 2);
}

TEST(Window, ReopeningMakesANewControllerOnTheSmsView) {
    MMFixture fx;
    // The guarded pointer turns null when the controller is destroyed, which is how the test sees
    // the release.
    QPointer<LMMMWindowController> first = &fx.open();
    first->switchViewWithIndex(10002);
    first->window()->close();
    // Closing makes the entry object drop its controller at once; the controller itself is
    // destroyed when the deferred deletions are run.
    EXPECT_EQ(fx.entry->mmWindow(), nullptr);
    fx.deleteReleased();
    ASSERT_TRUE(first.isNull());

    LMMMWindowController& second = fx.open();
    // The first window was left on 10002, and the new one still starts on 10000: the view is not
    // carried over.
    EXPECT_EQ(second.currentViewIndex(), 10000);
    EXPECT_EQ(second.selectedItemIdentifier(), QStringLiteral("forSMS"));
    EXPECT_TRUE(second.window()->isVisible());
    // Showing it again brings the same window forward in its view.
    second.switchViewWithIndex(10001);
    fx.entry->showMessageManagementWindow();
    EXPECT_EQ(fx.entry->mmWindow(), &second);
    EXPECT_EQ(second.currentViewIndex(), 10001);
}

TEST(Window, DeleteInTheSystemViewDoesNothing) {
    MMFixture fx;
    fx.addSystem(1, QStringLiteral("系统维护通知"), fx.daysAgo(1));
    LMMMWindowController& w = fx.open();
    w.switchViewWithIndex(10002);
    // A row is selected so that the deletion has something it could act on; without a selection
    // the test would prove nothing.
    fx.selectRows(fx.resultTable(), {0});
    w.deleteRecordFromTable();  // no question asked (the prompter fails on any)
    EXPECT_EQ(contents(fx.table().tableModel()), QStringList{"系统维护通知"});
    // The store is checked as well as the table, since a row could stay on screen after its record
    // was gone.
    EXPECT_EQ(fx.messages.getSystemMsgListAscendByDate(true)->size(), 1u);
}

TEST(Window, HostsOneReaderAtATime) {
    MMFixture fx;
    LMMMWindowController& w = fx.open();
    LMMMMessageModel row;
    row.messageDate = QStringLiteral("2013-04-09 17:05:03");
    row.messageSender = QStringLiteral("10000");
    row.messageContent = QStringLiteral("您的话费余额为 20 元");
    // The row travels as the address of a local object. The reader exists as soon as post()
    // returns, with no events processed in between.
    fx.center.post(QString::fromLatin1(lmmm::kShowMessageReader), &row);
    LMMMMessageReader* reader = w.messageReader();
    ASSERT_NE(reader, nullptr);
    EXPECT_TRUE(reader->window()->isVisible());
    EXPECT_EQ(reader->window()->windowModality(), Qt::WindowModal);
    EXPECT_EQ(reader->dateText(), row.messageDate);
    // The reader joins sender, colon, line break, tab and content into one text.
    EXPECT_EQ(reader->messageText(), QStringLiteral("10000:\n\t您的话费余额为 20 元"));
    screenshot(*reader->window(), QStringLiteral("LMMMMessageView"));

    row.messageContent = QStringLiteral("第二条");
    fx.center.post(QString::fromLatin1(lmmm::kShowMessageReader), &row);
    // A second notification refills the open reader, so the pointer stays the same while the text
    // changes.
    EXPECT_EQ(w.messageReader(), reader);
    EXPECT_EQ(reader->messageText(), QStringLiteral("10000:\n\t第二条"));

    QTest::mouseClick(child<QPushButton>(*reader->window(), "closeMessageReader"), Qt::LeftButton);
    // The controller gives up its reader when the button is clicked, so the old pointer must not
    // be used after this.
    EXPECT_EQ(w.messageReader(), nullptr);
}

}  // namespace
