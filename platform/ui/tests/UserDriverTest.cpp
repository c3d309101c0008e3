// The user driver on a small main window offscreen: presses reach the controls only the way a
// user could reach them, and every refusal names the control and the reason.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QCompleter>
#include <QDialog>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>
#include <memory>

#include "platform/ui/Prompter.h"
#include "platform/ui/ScriptedPrompter.h"
#include "platform/ui/UserDriver.h"
#include "platform/ui/testing/UiTest.h"

using lumora::ui::UserDriver;
using lumora::ui::test::pump;

namespace {

QString q(const char* text) {
    return QString::fromUtf8(text);
}

// A main window with a menu ("文件": 打开, 关闭) and a toolbar (断开), whose actions are children
// of the window as a generated layout makes them, a button and a field.
struct DriverWindow : ::testing::Test {
    // The window, its central widget, the actions and the menu form one Qt parent tree, so the raw
    // pointers below stay valid for the whole fixture and need no delete. Showing the window and
    // pumping the event loop here means each test body starts with a window that is already up.
    DriverWindow() {
        window.setObjectName(q("Main"));
        auto* central = new QWidget(&window);
        auto* layout = new QVBoxLayout(central);
        button = new QPushButton(q("连接"), central);
        button->setObjectName(q("btnConnect"));
        field = new QLineEdit(central);
        field->setObjectName(q("account"));
        layout->addWidget(button);
        layout->addWidget(field);
        window.setCentralWidget(central);
        open = new QAction(q("打开"), &window);
        open->setObjectName(q("openItem"));
        closeItem = new QAction(q("关闭"), &window);
        closeItem->setObjectName(q("closeItem"));
        QMenu* menu = window.menuBar()->addMenu(q("文件"));
        menu->addAction(open);
        menu->addAction(closeItem);
        hangUp = new QAction(q("断开"), &window);
        hangUp->setObjectName(q("hangUp"));
        window.addToolBar(q("bar"))->addAction(hangUp);
        // Both handlers append object names, so triggered holds the order in which controls really
        // fired, and tests can compare it as one list.
        for (QAction* a : {open, closeItem, hangUp})
            QObject::connect(a, &QAction::triggered, [this, a] { triggered << a->objectName(); });
        QObject::connect(button, &QPushButton::clicked, [this] { triggered << q("btnConnect"); });
        window.show();
        pump();
    }

    QMainWindow window;
    QPushButton* button;
    QLineEdit* field;
    QAction *open, *closeItem, *hangUp;
    QStringList triggered;
    QStringList failures;
    // Declared after failures, to which its callback appends, so the list is built before the
    // driver and destroyed after it.
    UserDriver driver{[this](const QString& why) { failures << why; }};
};

TEST_F(DriverWindow, MenuItemsToolbarItemsButtonsAndFieldsAreReachedThroughTheirWidgets) {
    // The items are chosen in the reverse of their menu order, so a driver that simply took the
    // first entry would fail the comparison of triggered below.
    EXPECT_TRUE(driver.chooseMenuItem(&window, q("closeItem")));
    EXPECT_TRUE(driver.chooseMenuItem(&window, q("openItem")));
    EXPECT_TRUE(driver.pressToolBarItem(&window, q("hangUp")));
    EXPECT_TRUE(driver.click(&window, q("btnConnect")));
    EXPECT_EQ(triggered,
              (QStringList{q("closeItem"), q("openItem"), q("hangUp"), q("btnConnect")}));
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr) << "the menu closed after the click";

    // The field starts with text so that typing has to replace it: a driver that appended would
    // leave "old学生01" and fail.
    field->setText(q("old"));
    EXPECT_TRUE(driver.type(&window, q("account"), q("学生01")));
    EXPECT_EQ(field->text(), q("学生01"));
    EXPECT_TRUE(failures.isEmpty()) << failures.join(q("; ")).toStdString();
}

TEST_F(DriverWindow, WhatAUserCannotReachIsRefusedWithItsReason) {
    // One refusal: arrange puts a single obstacle in the way, act tries the press, and why is a
    // fragment the driver's error has to contain.
    struct Row {
        std::function<void()> arrange;
        std::function<bool()> act;
        const char* why;
    };
    // Two refusals look alike but differ: btnNone exists nowhere in the window, while hangUp
    // exists as an action of the window and is refused only because no menu holds it.
    const Row rows[] = {
        {[] {}, [&] { return driver.click(&window, q("btnNone")); },
         "no control \"btnNone\" in Main"},
        {[&] { button->hide(); }, [&] { return driver.click(&window, q("btnConnect")); },
         "\"btnConnect\" in Main is hidden"},
        {[&] { button->setEnabled(false); }, [&] { return driver.click(&window, q("btnConnect")); },
         "\"btnConnect\" in Main is disabled"},
        {[&] { open->setEnabled(false); },
         [&] { return driver.chooseMenuItem(&window, q("openItem")); },
         "the menu item \"openItem\" (打开) is disabled"},
        {[&] { closeItem->setVisible(false); },
         [&] { return driver.chooseMenuItem(&window, q("closeItem")); },
         "the menu item \"closeItem\" (关闭) is hidden"},
        {[] {}, [&] { return driver.chooseMenuItem(&window, q("hangUp")); },
         "the item \"hangUp\" is in no menu of the menu bar of Main"},
        {[&] { hangUp->setEnabled(false); },
         [&] { return driver.pressToolBarItem(&window, q("hangUp")); }, "is disabled"},
        {[&] { window.showMinimized(); }, [&] { return driver.click(&window, q("btnConnect")); },
         "\"btnConnect\" in Main: its window is minimised"},
        {[&] { window.hide(); }, [&] { return driver.type(&window, q("account"), q("x")); },
         "\"account\" in Main: its window is not shown"},
    };
    for (const Row& r : rows) {
        // Every row starts from the same reachable window. These calls undo whatever the arrange
        // steps change, with showNormal reversing both the minimised and the hidden row, so a row
        // that alters anything else needs its reset added here.
        window.showNormal();
        button->show();
        button->setEnabled(true);
        open->setEnabled(true);
        closeItem->setVisible(true);
        hangUp->setEnabled(true);
        pump();
        // Cleared after the reset and before the act, so the list compared below holds this row's
        // refusal and nothing from earlier rows.
        failures.clear();
        r.arrange();
        // Lets the hiding, disabling or minimising take effect before the driver looks at the
        // window.
        pump();
        EXPECT_FALSE(r.act()) << r.why;
        EXPECT_TRUE(driver.error().contains(q(r.why))) << driver.error().toStdString();
        // A refusal is reported exactly once, and the callback gets the same text as error().
        EXPECT_EQ(failures, QStringList{driver.error()});
    }
    // Nothing in the loop clears triggered, so this one check covers all the rows: no refused
    // press may have reached its control.
    EXPECT_TRUE(triggered.isEmpty()) << triggered.join(q(", ")).toStdString();
}

// While a modal window runs, the windows behind it take no press; the modal window itself does.
TEST_F(DriverWindow, AModalWindowStandsInFrontOfTheOthers) {
    lumora::ui::test::TestPrompter prompter;
    QDialog dialog;
    dialog.setObjectName(q("DlgAsk"));
    auto* ok = new QPushButton(q("确定"), &dialog);
    ok->setObjectName(q("confirmButton"));
    QObject::connect(ok, &QPushButton::clicked, &dialog, [&] { dialog.done(1); });
    // Starts as false, so the test also fails if the steps handed to the prompter never run.
    bool refused = false;
    QString why;
    // The steps are handed over before runModal because that call does not return until the dialog
    // ends. The press on confirmButton at their end calls done(1), which is the result expected
    // below.
    prompter.drive(q("DlgAsk"), [&](QWidget& w) {
        // The && chain needs all three refusals: if one action got through, it would stop there
        // and refused would stay false.
        refused = !driver.click(&window, q("btnConnect")) &&
                  !driver.chooseMenuItem(&window, q("openItem")) && !driver.close(&window);
        // The first entry belongs to the click on btnConnect. value(0) gives an empty string when
        // nothing was reported, so the comparison below fails instead of reading past the end.
        why = failures.value(0);
        EXPECT_TRUE(driver.click(&w, q("confirmButton")));
    });
    EXPECT_EQ(lumora::ui::Prompter::current().runModal(&dialog), 1);
    EXPECT_TRUE(refused);
    EXPECT_EQ(why, q("\"btnConnect\" in Main is behind the modal window \"DlgAsk\""));
    EXPECT_TRUE(triggered.isEmpty());
}

// Typing into a field of a modal window with completions opens their list, a popup without a
// parent: the user picks a completion there, and the window is in reach again once it is gone.
TEST_F(DriverWindow, ACompletionListOfAModalWindowIsInFrontOfIt) {
    lumora::ui::test::TestPrompter prompter;
    QDialog dialog;
    dialog.setObjectName(q("DlgProvince"));
    auto* layout = new QVBoxLayout(&dialog);
    auto* province = new QComboBox(&dialog);
    province->setObjectName(q("province"));
    province->setEditable(true);
    // Without NoInsert, an entered text could be added to the combo box as a further item.
    province->setInsertPolicy(QComboBox::NoInsert);
    province->addItems({q("北京"), q("广东"), q("广西")});
    // This completer takes the place of the one an editable combo box sets up itself, and it shows
    // its matches in a popup. Typing "广东" matches one of the three entries, so row 0 of the list
    // is the one to pick; "广" alone would match two.
    auto* completer = new QCompleter(QStringList{q("北京"), q("广东"), q("广西")}, province);
    completer->setFilterMode(Qt::MatchContains);
    province->setCompleter(completer);
    auto* ok = new QPushButton(q("确定"), &dialog);
    ok->setObjectName(q("confirmButton"));
    layout->addWidget(province);
    layout->addWidget(ok);
    QObject::connect(ok, &QPushButton::clicked, &dialog, [&] { dialog.done(1); });
    QString listWhy, chosen;
    prompter.drive(q("DlgProvince"), [&](QWidget& w) {
        ASSERT_TRUE(driver.type(&w, q("province"), q("广东")));
        pump();
        auto* list = qobject_cast<QAbstractItemView*>(QApplication::activePopupWidget());
        ASSERT_NE(list, nullptr);
        ASSERT_GT(list->model()->rowCount(), 0);
        // Asked while the list is still up, since the click below makes it go away. An empty
        // answer means nothing stands in the way.
        listWhy = UserDriver::whyNot(list);
        EXPECT_TRUE(driver.clickItem(list, list->model()->index(0, 0)));
        // Lets the popup close first; until then it stands in front of the dialog and its
        // confirmButton.
        pump();
        chosen = province->currentText();
        EXPECT_TRUE(driver.click(&w, q("confirmButton")));
    });
    EXPECT_EQ(lumora::ui::Prompter::current().runModal(&dialog), 1);
    EXPECT_EQ(listWhy.toStdString(), "");
    EXPECT_EQ(chosen, q("广东"));
    EXPECT_TRUE(failures.isEmpty()) << failures.join(q("; ")).toStdString();
}

// The windows a user could close: a plain window and a tool window, not the main window asked
// to be left out, a menu, a popup, a tool tip or a modal window.
TEST_F(DriverWindow, TheWindowsAUserCouldCloseAreThePlainOnes) {
    // Returns the widget it was given, so a window can be named, shown and handed to its
    // unique_ptr in one expression.
    auto shown = [](QWidget* w, const char* name) {
        w->setObjectName(q(name));
        w->show();
        return w;
    };
    std::unique_ptr<QWidget> plain(shown(new QWidget, "plain"));
    std::unique_ptr<QWidget> tool(shown(new QWidget(nullptr, Qt::Tool), "tool"));
    std::unique_ptr<QWidget> popup(shown(new QWidget(nullptr, Qt::Popup), "popup"));
    std::unique_ptr<QWidget> tip(shown(new QWidget(nullptr, Qt::ToolTip), "tip"));
    auto menu = std::make_unique<QMenu>();
    menu->setObjectName(q("menu"));
    // popup() returns at once, where exec() would block the test until the menu closed. The dialog
    // below is likewise made modal and shown, not executed.
    menu->popup(QPoint(10, 10));
    auto dialog = std::make_unique<QDialog>();
    dialog->setModal(true);
    shown(dialog.get(), "modal");
    pump();
    QStringList names;
    for (QWidget* w : UserDriver::closableWindows(&window))
        names << w->objectName();
    // Sorted because the order in which closableWindows() lists the windows is not what is tested.
    names.sort();
    EXPECT_EQ(names, (QStringList{q("plain"), q("tool")}));
    menu->close();
    dialog->close();
}

TEST(ScriptedPrompterPress, AnAlertIsAnsweredByTheTitleOfItsButton) {
    QStringList failures;
    lumora::ui::ScriptedPrompter prompter([&](const QString& why) { failures << why; });
    lumora::ui::ScopedPrompter scope(prompter);
    const lumora::ui::Alert ask{
        lumora::ui::Alert::Style::Warning, q("是否断开当前连接？"), {}, {q("确定"), q("取消")}};
    prompter.press(q("是否断开当前连接？"), q("取消"));
    // Return codes count up from kAlertFirstButtonReturn in the order of the titles: "取消" is the
    // second of two, hence + 1.
    EXPECT_EQ(prompter.runAlert(ask), lumora::ui::kAlertFirstButtonReturn + 1);
    prompter.press(q("是否断开当前连接？"), q("以后再说"));
    EXPECT_EQ(prompter.runAlert(ask), lumora::ui::kModalResponseAbort);
    // An ASSERT, because first() on the next line needs a list that is not empty.
    ASSERT_EQ(failures.size(), 1);
    EXPECT_EQ(failures.first(),
              q("no button \"以后再说\" on \"是否断开当前连接？\" (it has 确定, 取消)"));

    // A sheet likewise, on a later pass of the loop.
    QWidget owner;
    owner.show();
    // Zero stands for "not answered yet": the sheet's callback overwrites it, and spinUntil runs
    // the loop until that has happened.
    int code = 0;
    prompter.press(q("是否断开当前连接？"), q("确定"));
    prompter.beginSheet(&owner, ask, [&](int c) { code = c; });
    EXPECT_TRUE(lumora::ui::test::spinUntil([&] { return code != 0; }));
    EXPECT_EQ(code, lumora::ui::kAlertFirstButtonReturn);
}

}  // namespace
