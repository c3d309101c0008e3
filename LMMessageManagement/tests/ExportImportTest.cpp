// Export through the save panel and import through the open panel.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QMenu>

#include "LMMessageManagement/LMMMExportButton.h"
#include "LMMessageManagement/LMMMFileManager.h"
#include "LMMessageManagement/LMMMSearchManager.h"
#include "LMMessageManagement/tests/MMFixture.h"

using namespace mmtest;
using lumora::ui::FileChoice;
using lumora::ui::test::child;
using lumora::ui::test::pump;
using lumora::ui::test::spinUntil;

namespace {

// Gives an empty string for a file that can't be opened as well as for an empty one. The callers
// compare with text that is not empty, so a missing file fails their checks.
QString readText(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// Adds an output folder inside the fixture's temporary directory. The base class is built first,
// so tmp already exists when out is derived from it.
struct ExportFixture : MMFixture {
    QString out = QString::fromStdString(tmp.file("out"));
    ExportFixture() { QDir().mkpath(out); }

    // Null when the view has no export menu, and also when the index lies past its last action,
    // because value() then returns a default pointer.
    QAction* item(LMMMWindowController& w, int index) {
        QMenu* menu = w.exportButton()->exportMenu();
        return menu ? menu->actions().value(index) : nullptr;
    }
    // Chooses a menu item as the user would: the menu validates, then the item runs.
    void choose(LMMMWindowController& w, int index) {
        // Enabled states are worked out on validation, so without this call the check below would
        // see those of an earlier selection. A failed ASSERT here leaves just this helper; the
        // test that called it carries on.
        w.exportButton()->validate();
        QAction* a = item(w, index);
        ASSERT_NE(a, nullptr);
        ASSERT_TRUE(a->isEnabled());
        a->trigger();
    }
    // Waits until every scripted answer was used (the panel's sheet ends on the main loop).
    void settle() {
        // Both scripts have to run dry: the chooser answers first and the result alert follows it.
        // A step that never comes ends as a failed wait rather than as a test that passes too
        // early.
        ASSERT_TRUE(
            spinUntil([&] { return chooser.unused() == 0 && prompter.unused().isEmpty(); }));
        pump();
    }
};

TEST(Export, TheChosenTypeDecidesTheExtension) {
    ExportFixture fx;
    fx.addPackage(1, QStringLiteral("本月已用流量 120MB"), fx.daysAgo(1));
    LMMMWindowController& w = fx.open();
    w.switchViewWithIndex(10001);
    // "a.db" typed, "txt" chosen.
    fx.chooser.answer(FileChoice{{fx.out + QStringLiteral("/a.db")}, 0});
    const QString path = fx.out + QStringLiteral("/a.txt");
    fx.prompter.answer(QStringLiteral("敬爱的用户，消息记录已成功导出:<%1>").arg(path));
    fx.choose(w, 0);
    fx.settle();
    EXPECT_FALSE(QFile::exists(fx.out + QStringLiteral("/a.db")));
    // The text export opens with a line naming the kind and a blank line; then comes the sender
    // number, 36963, which addPackage gives its messages.
    EXPECT_TRUE(readText(path).startsWith(QStringLiteral("消息类型：套餐信息\n\n36963:    ")));

    // "db" chosen: a backup that imports into the store again.
    fx.chooser.answer(FileChoice{{fx.out + QStringLiteral("/b")}, 1});
    const QString backup = fx.out + QStringLiteral("/b.db");
    fx.prompter.answer(QStringLiteral("敬爱的用户，消息记录已成功导出:<%1>").arg(backup));
    // The second number in FileChoice is the filter picked: 0 is txt, 1 is db. A name typed
    // without an extension gains one, so "/b" becomes "/b.db", while "/a.db" with txt above had
    // its extension replaced.
    fx.choose(w, 0);
    fx.settle();
    EXPECT_TRUE(QFile::exists(backup));
}

TEST(Export, SuggestedNameAndPanel) {
    ExportFixture fx;
    // 1 May 2012, in the afternoon local time.
    fx.clock.setWall(std::chrono::system_clock::time_point(std::chrono::seconds(1335859200)));
    // The clock was moved before this line because daysAgo counts back from it; the message is
    // dated 30 April 2012.
    fx.addSystem(1, QStringLiteral("系统维护通知"), fx.daysAgo(1));
    LMMMWindowController& w = fx.open();
    w.switchViewWithIndex(10002);
    // No alert is scripted for the cancelled panel, so settle waits for the chooser's answer
    // alone.
    fx.chooser.answer(std::nullopt);  // cancelled: nothing more
    fx.choose(w, 0);
    fx.settle();
    const auto requests = fx.chooser.requestDetails();
    ASSERT_EQ(requests.size(), 1);
    const auto& r = requests.first();
    // The name joins the current user's id, "u1", with the local date of the fake clock. The set
    // time is 08:00 UTC, which is 16:00 in Shanghai, so both give 20120501.
    EXPECT_EQ(r.suggestedName, QStringLiteral("u1的消息记录_20120501"));
    EXPECT_EQ(r.nameLabel, QStringLiteral("导出:"));
    ASSERT_EQ(r.filters.size(), 2);
    EXPECT_EQ(r.filters[0].suffixes, QStringList{"txt"});
    EXPECT_EQ(r.filters[1].suffixes, QStringList{"db"});
}

TEST(Export, AlertsBeforeAnyPanel) {
    ExportFixture fx;
    LMMMWindowController& w = fx.open();
    LMMMFileManager& files = *w.fileManager();
    // A message that was never stored, there to make the list non-empty. The first call then has
    // messages but no user and the second a user but no messages, so each alert has a single
    // cause.
    const auto somePackage = std::make_shared<LMPakageMessage>();

    fx.prompter.answer(QStringLiteral("敬爱的用户，您还没有登录，请登录！"));
    files.exportMessages({somePackage}, QString(), w.window());
    fx.prompter.answer(QStringLiteral("敬爱的用户，您没有消息记录。"));
    files.exportMessages({}, QStringLiteral("u1"), w.window());
    fx.prompter.answer(QStringLiteral("敬爱的用户，您还没有登录，请登录！"));
    files.importMessagesOfCurrentUser(QString(), w.window());
    EXPECT_TRUE(fx.chooser.requests().isEmpty());

    // The SMS view's rows are card messages: no records behind them.
    fx.uim.add(0, QStringLiteral("13800000001"), QStringLiteral("卡上的短信"),
               QStringLiteral("2013-04-08 18:30:00"));
    fx.clickCardNode();
    // Both items for selected rows are enabled for a card row, as MenuValidation shows, so the
    // menu does not stop this. The export finds no stored record behind the row and gives the
    // alert for an empty list, before a panel opens.
    fx.selectRows(fx.resultTable(), {0});
    fx.prompter.answer(QStringLiteral("敬爱的用户，您没有消息记录。"));
    fx.choose(w, 1);
    fx.prompter.answer(QStringLiteral("敬爱的用户，您没有消息记录。"));
    fx.choose(w, 2);
    EXPECT_TRUE(fx.chooser.requests().isEmpty());
}

TEST(Export, ThePlaceholderListExportsTheHeaderOnly) {
    ExportFixture fx;
    LMMMWindowController& w = fx.open();
    w.switchViewWithIndex(10001);
    fx.chooser.answer(FileChoice{{fx.out + QStringLiteral("/none.txt")}, 0});
    const QString path = fx.out + QStringLiteral("/none.txt");
    fx.prompter.answer(QStringLiteral("敬爱的用户，消息记录已成功导出:<%1>").arg(path));
    fx.choose(w, 0);
    fx.settle();
    // The placeholder row counts as no message: "没有数据" must not land in the file, yet the export
    // goes through and writes the heading.
    EXPECT_EQ(readText(path), QStringLiteral("消息类型：套餐信息\n\n"));
}

TEST(Export, MenuValidation) {
    struct Case {
        const char* what;
        qint64 view;
        bool loggedIn;
        bool sms;          // an SMS stored
        bool rowSelected;  // a table row selected
        bool cardNode;     // the card node selected
        // One entry for each menu item in order, so its length also fixes the size of the menu:
        // three items in the SMS view, two in the package and system views.
        std::vector<bool> enabled;
    };
    const Case cases[] = {
        {"SMS view, nothing", 10000, true, false, false, false, {false, false, false}},
        {"SMS view, SMS stored", 10000, true, true, false, false, {true, false, false}},
        {"SMS view, card row selected", 10000, true, false, true, true, {false, true, true}},
        {"not logged in", 10000, false, true, true, true, {false, false, false}},
        {"package view, placeholder", 10001, true, false, false, false, {true, false}},
        {"package view, row selected", 10001, true, false, true, false, {true, true}},
        {"system view, row selected", 10002, true, false, true, false, {true, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ExportFixture fx;
        if (!c.loggedIn)
            fx.user = QString();
        if (c.sms)
            fx.addSms(QStringLiteral("13800000001"), fx.accountName, fx.daysAgo(1),
                      QStringLiteral("你好"));
        // The card holds a message in each case, including those where the first item is expected
        // to be off. That item depends on stored SMS, not on what the card has.
        fx.uim.add(0, QStringLiteral("13800000001"), QStringLiteral("卡上的短信"),
                   QStringLiteral("2013-04-08 18:30:00"));
        LMMMWindowController& w = fx.open();
        if (c.cardNode)
            fx.clickCardNode();
        w.switchViewWithIndex(c.view);
        // Selected after the switch, so the selection lands in the rows of the view under test and
        // is not lost when they are replaced.
        if (c.rowSelected)
            fx.selectRows(fx.resultTable(), {0});
        w.exportButton()->validate();
        QMenu* menu = w.exportButton()->exportMenu();
        ASSERT_NE(menu, nullptr);
        EXPECT_EQ(menu->title(), QStringLiteral("_MENU_EXPORT_"));
        // An ASSERT, because the loop below indexes the actions by the expected count.
        ASSERT_EQ(menu->actions().size(), static_cast<qsizetype>(c.enabled.size()));
        for (std::size_t i = 0; i < c.enabled.size(); ++i)
            EXPECT_EQ(menu->actions()[static_cast<qsizetype>(i)]->isEnabled(), c.enabled[i])
                << "item " << i;
    }
    // The search view has no menu; items of other menus are never enabled.
    ExportFixture fx;
    LMMMWindowController& w = fx.open();
    w.switchViewWithIndex(10003);
    EXPECT_EQ(w.exportButton()->exportMenu(), nullptr);
    EXPECT_EQ(w.exportButton()->menu(), nullptr);
    QMenu other(QStringLiteral("其他"));
    // The title alone doesn't enable an item: this one is named like an export item but sits in a
    // menu with another title.
    EXPECT_FALSE(w.validateMenuItem(other.addAction(QStringLiteral("导出全部短信"))));
}

TEST(Import, RefreshesWhateverTheOutcome) {
    ExportFixture fx;
    fx.addPackage(7, QStringLiteral("流量提醒"), fx.daysAgo(1));
    // A backup of the package messages, made by the store's own file code.
    const QString backup = fx.out + QStringLiteral("/p.db");
    {
        MessageFileManager files(fx.messages, fx.contacts, [] { return QString(); });
        auto list = fx.messages.getPakageMsgListAscendByDate(true);
        ASSERT_TRUE(files.exportMessages({list->begin(), list->end()}, 1202, backup, false));
    }
    const auto removeAll = [&] {
        const auto all = fx.messages.getPakageMsgListAscendByDate(true);
        for (const auto& m : *all)
            ASSERT_TRUE(fx.messages.removeMsg(m));
    };
    // The store is emptied once the backup is made, so the first search finds nothing and a later
    // hit can have come only from the import.
    removeAll();

    LMMMWindowController& w = fx.open();
    w.switchViewWithIndex(10003);
    child<QComboBox>(*w.window(), "messageSource")->setCurrentIndex(2);
    QTest::mouseClick(child<QPushButton>(*w.window(), "beginSearch"), Qt::LeftButton);
    ASSERT_EQ(contents(w.searchManager()->resultModel()), QStringList{"没有数据"});

    fx.chooser.answer(FileChoice{{backup}, 0});
    fx.prompter.answer(QStringLiteral("敬爱的用户，消息记录已成功导入:<%1>").arg(backup));
    w.importUserFile();
    fx.settle();
    // The search button is not pressed again. The message shows because the import's refresh ran
    // the kept search once more.
    EXPECT_EQ(contents(w.searchManager()->resultModel()), QStringList{"流量提醒"});
    EXPECT_EQ(fx.chooser.requestDetails().first().filters.first().suffixes, QStringList{"db"});

    // A file that is no backup: the failure, and the refresh all the same.
    const QString junk = QString::fromStdString(fx.tmp.write("junk.db", "not a backup"));
    // The table still shows "流量提醒" from the first import while the store is now empty. The
    // placeholder can appear at the end only if the failed import refreshed the view too.
    removeAll();
    fx.chooser.answer(FileChoice{{junk}, 0});
    fx.prompter.answer(QStringLiteral("敬爱的用户，消息记录导入失败:<%1>").arg(junk));
    w.importUserFile();
    fx.settle();
    EXPECT_EQ(contents(w.searchManager()->resultModel()), QStringList{"没有数据"});
}

}  // namespace
