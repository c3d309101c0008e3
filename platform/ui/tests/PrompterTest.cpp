// The Qt backend offscreen (alerts, sheets, modal sessions, the file dialog) and the scripted
// backend's guards.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <memory>
#include <thread>

#include "platform/core/Clock.h"
#include "platform/foundation/MainTimer.h"
#include "platform/testing/TempDir.h"
#include "platform/ui/FileChooser.h"
#include "platform/ui/Prompter.h"
#include "platform/ui/ScriptedPrompter.h"
#include "platform/ui/testing/UiTest.h"

using namespace std::chrono_literals;
using lumora::ui::Alert;
using lumora::ui::kAlertFirstButtonReturn;
using lumora::ui::kModalResponseAbort;
using lumora::ui::kModalResponseCancel;
using lumora::ui::test::pump;
using lumora::ui::test::spinUntil;

namespace {

// Runs `fn` once the loop that is about to start (a modal session) runs.
void later(std::function<void()> fn) {
    // The zero-delay timer only queues `fn`, so this has to be called before the blocking call it
    // should act inside; queued afterwards, it would run once that call had already returned. With
    // `qApp` as context object, `fn` runs on the application's thread.
    QTimer::singleShot(0, qApp, std::move(fn));
}

// Skips hidden boxes, which can stay in the top-level list after they close, and returns null when
// none shows. The list has no promised order, so a test should have one visible box at a time.
QMessageBox* visibleBox() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* b = qobject_cast<QMessageBox*>(w); b && b->isVisible())
            return b;
    return nullptr;
}

// The match is on the exact label, and a label that no button carries gives null.
QPushButton* boxButton(QMessageBox* box, const QString& title) {
    for (QAbstractButton* b : box->buttons())
        if (b->text() == title)
            return qobject_cast<QPushButton*>(b);
    return nullptr;
}

// Members are destroyed in reverse order, so `scoped` goes first, while the prompter it refers to
// is still alive. Keep this order.
struct QtBackend : ::testing::Test {
    lumora::ui::QtPrompter prompter;
    lumora::ui::ScopedPrompter scoped{prompter};
};

}  // namespace

TEST_F(QtBackend, AlertReturnsThePressedButtonAndCountsAsModal) {
    // No real depth is -1, so a callback that never ran can't pass for one that saw depth 0.
    int depthInside = -1;
    QString text;
    // Queued before `runAlert`, which returns only after a button is pressed; this click is what
    // lets the test go on.
    later([&] {
        depthInside = prompter.modalDepth();
        QMessageBox* box = visibleBox();
        ASSERT_NE(box, nullptr);
        text = box->text() + QLatin1Char('|') + box->informativeText();
        EXPECT_EQ(box->windowModality(), Qt::ApplicationModal);
        lumora::ui::test::screenshot(*box, QStringLiteral("alert"));
        boxButton(box, QStringLiteral("否"))->click();
    });
    const int code =
        lumora::ui::Prompter::current().runAlert({Alert::Style::Warning,
                                                  QStringLiteral("是否添加快捷方式？"),
                                                  QStringLiteral("需要添加，请点击“是”"),
                                                  {QStringLiteral("是"), QStringLiteral("否")}});
    // The code is the first button's value plus the button's index in the list: “否” has index 1,
    // so 1000 + 1 = 1001.
    EXPECT_EQ(code, kAlertFirstButtonReturn + 1);
    EXPECT_EQ(depthInside, 1);
    EXPECT_EQ(prompter.modalDepth(), 0);
    EXPECT_EQ(text, QStringLiteral("是否添加快捷方式？|需要添加，请点击“是”"));
}

TEST_F(QtBackend, SheetEndsLaterOnTheMainLoopAndQueuesBehindTheFirst) {
    QWidget window;
    window.setObjectName(QStringLiteral("window"));
    window.show();
    std::vector<int> ended;
    // Both sheets go to the same window before either shows. The second handler adds 10, so the
    // recorded numbers tell which handler ran: 1000 for the first, 1010 for the second.
    prompter.beginSheet(&window, Alert::warning(QStringLiteral("一")),
                        [&](int c) { ended.push_back(c); });
    prompter.beginSheet(&window, Alert::warning(QStringLiteral("二")),
                        [&](int c) { ended.push_back(c + 10); });
    ASSERT_TRUE(spinUntil([] { return visibleBox() != nullptr; }));
    QMessageBox* first = visibleBox();
    EXPECT_EQ(first->text(), QStringLiteral("一"));
    EXPECT_EQ(first->windowModality(), Qt::WindowModal);
    EXPECT_EQ(prompter.modalDepth(), 0);  // a sheet blocks its window only
    first->buttons().first()->click();
    // Control is back from `click()` and the handler still hasn't run; it needs another turn of
    // the event loop, which the next wait provides.
    EXPECT_TRUE(ended.empty());  // never inside the click
    ASSERT_TRUE(spinUntil([&] { return !ended.empty(); }));
    EXPECT_EQ(ended, std::vector<int>{kAlertFirstButtonReturn});
    // Between the two sheets there may be no box at all, hence the null check, and comparing the
    // text keeps the first box from being taken for the second.
    ASSERT_TRUE(
        spinUntil([] { return visibleBox() && visibleBox()->text() == QStringLiteral("二"); }));
    visibleBox()->buttons().first()->click();
    ASSERT_TRUE(spinUntil([&] { return ended.size() == 2; }));
    EXPECT_EQ(ended[1], kAlertFirstButtonReturn + 10);
}

TEST_F(QtBackend, SheetOfAClosedWindowIsDroppedWithoutItsHandler) {
    // Held by pointer so that closing and destroying the window are two separate steps, each
    // followed by a pump that would deliver a handler still queued.
    auto window = std::make_unique<QWidget>();
    window->show();
    bool called = false;
    prompter.beginSheet(window.get(), Alert::warning(QStringLiteral("x")),
                        [&](int) { called = true; });
    ASSERT_TRUE(spinUntil([] { return visibleBox() != nullptr; }));
    window->close();
    pump();
    EXPECT_EQ(visibleBox(), nullptr);
    window.reset();
    pump();
    EXPECT_FALSE(called);
}

// Sessions end by stopModal (with its code), by the window hiding or dying (cancel), and all
// at once by abortAllModals; they nest.
TEST_F(QtBackend, ModalSessionsEndEachWayAndNest) {
    // The same window serves several sessions in turn, which works because each one puts its
    // modality back to NonModal when it ends and closing a plain QWidget hides it without deleting
    // it.
    QWidget a;
    a.setObjectName(QStringLiteral("a"));
    later([&] {
        EXPECT_TRUE(prompter.isRunningModal(&a));
        EXPECT_EQ(a.windowModality(), Qt::ApplicationModal);
        // The 7 is an arbitrary code that `runModal` must hand back unchanged.
        prompter.stopModal(&a, 7);
    });
    EXPECT_EQ(prompter.runModal(&a), 7);
    EXPECT_FALSE(prompter.isRunningModal(&a));
    EXPECT_EQ(a.windowModality(), Qt::NonModal);

    later([&] { a.close(); });
    EXPECT_EQ(prompter.runModal(&a), kModalResponseCancel);

    // Allocated on the heap because the callback deletes it while its own session runs. `runModal`
    // therefore has to notice the deletion and return without touching the window again.
    auto* doomed = new QWidget;
    later([&] { delete doomed; });
    EXPECT_EQ(prompter.runModal(doomed), kModalResponseCancel);

    QWidget b;
    int inner = 0;
    // The outer callback runs in the session of `a`. It queues the inner callback first and then
    // blocks in the session of `b`, whose loop runs it at depth 2. The abort ends both:
    // `runModal(&b)` returns first and fills `inner`, then control unwinds to `runModal(&a)`.
    later([&] {
        later([&] {
            EXPECT_EQ(prompter.modalDepth(), 2);
            prompter.abortAllModals(kModalResponseAbort);
        });
        inner = prompter.runModal(&b);
    });
    EXPECT_EQ(prompter.runModal(&a), kModalResponseAbort);
    EXPECT_EQ(inner, kModalResponseAbort);
    EXPECT_EQ(prompter.modalDepth(), 0);
}

// A countdown shown in a modal window runs on a Common timer; a Default one waits for the end
// of the session.
TEST_F(QtBackend, CommonTimersFireInsideASessionDefaultOnesAfter) {
    // Fake time moves only on `advance`, so both one-second timers come due at the same moment and
    // without a real wait.
    lumora::FakeClock clock;
    lumora::ScopedClock scopedClock(clock);
    QWidget window;
    std::string fired;
    // Scheduled ahead of the Common timer although it fires last, so the result "cd" comes from
    // the mode and not from the order of scheduling.
    lumora::MainTimer::schedule(&window, 1s, false, lumora::MainTimer::Mode::Default,
                                [&](lumora::MainTimer&) { fired += "d"; });
    lumora::MainTimer::schedule(&window, 1s, false, lumora::MainTimer::Mode::Common,
                                [&](lumora::MainTimer&) {
                                    fired += "c";
                                    prompter.stopModal(&window, 1);
                                });
    // Time has to advance inside the session; advanced before `runModal`, the timers would come
    // due with no session running.
    later([&] { clock.advance(1s); });
    EXPECT_EQ(prompter.runModal(&window), 1);
    EXPECT_EQ(fired, "c");
    pump();
    EXPECT_EQ(fired, "cd");
}

TEST_F(QtBackend, FileDialogSaveAddsTheFilterSuffix) {
    lumora::test::TempDir dir;
    lumora::ui::QtFileChooser chooser;
    lumora::ui::FileRequest r;
    r.title = QStringLiteral("导出");
    r.directory = QString::fromStdString(dir.path());
    r.suggestedName = QStringLiteral("消息记录");
    r.nameLabel = QStringLiteral("导出:");
    r.filters = {{QStringLiteral("文本"), {QStringLiteral("txt")}},
                 {QStringLiteral("备份"), {QStringLiteral("db")}}};
    // Filters count from zero, so 1 picks the second one, `db`. The suggested name has no suffix,
    // and 消息记录 comes back as 消息记录.db.
    r.selectedFilter = 1;
    later([&] {
        auto* d = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(d, nullptr);
        // `accept` is protected in QFileDialog, so it is called by name through the meta-object.
        QMetaObject::invokeMethod(d, "accept");
    });
    const auto choice = chooser.choose(nullptr, r);
    ASSERT_TRUE(choice);
    EXPECT_EQ(choice->selectedFilter, 1);
    EXPECT_EQ(choice->path(), QString::fromStdString(dir.file("消息记录.db")));

    // Closing the dialog without accepting gives an empty result, not a choice with an empty path.
    later([&] { QApplication::activeModalWidget()->close(); });
    EXPECT_FALSE(chooser.choose(nullptr, r));
}

// ---- the scripted backend ----

namespace {

// `failures` comes before the prompter because the prompter's callback appends to it; in this
// order the list outlives its writer.
struct Scripted : ::testing::Test {
    QStringList failures;
    lumora::ui::ScriptedPrompter prompter{[this](const QString& r) { failures << r; }};
    lumora::ui::ScopedPrompter scoped{prompter};
};

}  // namespace

TEST_F(Scripted, AnswersByMessageAndRecordsWhatWasShown) {
    QWidget window;
    window.setObjectName(QStringLiteral("DlgX"));
    window.show();
    // The notice's heading 提示 is what this answer matches; the text passed to `Alert::notice`
    // follows it in the recorded line.
    prompter.answer(QStringLiteral("提示"), kAlertFirstButtonReturn + 1);
    int depthWhileShown = -1;
    prompter.answer(QStringLiteral("成功"), kAlertFirstButtonReturn,
                    [&] { depthWhileShown = prompter.modalDepth(); });
    EXPECT_EQ(prompter.runAlert(Alert::notice(QStringLiteral("请插入上网卡!"))), 1001);
    int sheetCode = 0;
    prompter.beginSheet(&window, Alert::warning(QStringLiteral("成功")),
                        [&](int c) { sheetCode = c; });
    // Even a scripted sheet ends after `beginSheet` has returned. Zero can stand for "not ended"
    // because the expected code is 1000.
    EXPECT_EQ(sheetCode, 0);
    ASSERT_TRUE(spinUntil([&] { return sheetCode != 0; }));
    EXPECT_EQ(sheetCode, kAlertFirstButtonReturn);
    EXPECT_EQ(depthWhileShown, 0);  // a sheet is not application-modal
    EXPECT_EQ(prompter.shown(), (QStringList{QStringLiteral("alert: 提示 / 请插入上网卡!"),
                                             QStringLiteral("sheet on DlgX: 成功")}));
    EXPECT_TRUE(failures.isEmpty());
    // An answer that nothing asked for would be listed here, so this shows that both were used.
    EXPECT_TRUE(prompter.unused().isEmpty());
}

// No answer or driver is registered, so each of the three asks adds one failure in call order.
// Index 2 is thus the modal window's, and its text carries the object name.
TEST_F(Scripted, UnexpectedAlertsSheetsAndModalsFailAndEndAtOnce) {
    QWidget window;
    window.setObjectName(QStringLiteral("DlgX"));
    window.show();
    EXPECT_EQ(prompter.runAlert(Alert::warning(QStringLiteral("?"))), kModalResponseAbort);
    int code = 0;
    prompter.beginSheet(&window, Alert::warning(QStringLiteral("??")), [&](int c) { code = c; });
    ASSERT_TRUE(spinUntil([&] { return code != 0; }));
    EXPECT_EQ(code, kModalResponseAbort);
    EXPECT_EQ(prompter.runModal(&window), kModalResponseAbort);
    ASSERT_EQ(failures.size(), 3);
    EXPECT_TRUE(failures[2].contains(QStringLiteral("DlgX")));
}

TEST_F(Scripted, DriverActsInsideTheSessionAndTheGuardEndsAForgottenOne) {
    QDialog dialog;
    dialog.setObjectName(QStringLiteral("DlgPinVerify"));
    auto* field = new QLineEdit(&dialog);
    field->setObjectName(QStringLiteral("textFieldPIN"));
    bool ranInside = false;
    // The driver is found by the dialog's object name and must be registered before `runModal`,
    // which blocks until the driver stops the session.
    prompter.drive(QStringLiteral("DlgPinVerify"), [&](QWidget& w) {
        ranInside = prompter.isRunningModal(&w) && prompter.modalDepth() == 1;
        w.findChild<QLineEdit*>(QStringLiteral("textFieldPIN"))->setText(QStringLiteral("1234"));
        prompter.stopModal(&w, 1);
    });
    EXPECT_EQ(prompter.runModal(&dialog), 1);
    EXPECT_TRUE(ranInside);
    EXPECT_EQ(prompter.shown(), QStringList{QStringLiteral("modal: DlgPinVerify")});

    // The guard is a hang guard on real time; here it is made short.
    prompter.setGuard(20ms);
    // This driver does nothing, so only the guard can end the session. The single failure counted
    // below also shows that the first session reported none.
    prompter.drive(QStringLiteral("DlgPinVerify"), [](QWidget&) {});
    EXPECT_EQ(prompter.runModal(&dialog), kModalResponseAbort);
    ASSERT_EQ(failures.size(), 1);
    EXPECT_TRUE(failures[0].contains(QStringLiteral("still open")));
}

// Once the quit refuses modals, both backends answer every new alert and modal window at once
// as cancelled without showing it (also one a worker asks for through the main thread) and
// drop every new sheet; installing a prompter ends the refusal.
TEST(RefusedModals, EachAskIsCancelledAtOnceAndNothingShows) {
    for (const bool scripted : {false, true}) {
        SCOPED_TRACE(scripted ? "scripted" : "Qt");
        QStringList failures;
        lumora::ui::ScriptedPrompter script{[&](const QString& r) { failures << r; }};
        lumora::ui::QtPrompter qt;
        // The two backends are different types, so the conditional needs both sides cast to the
        // base class to yield one reference.
        lumora::ui::Prompter& p = scripted ? static_cast<lumora::ui::Prompter&>(script)
                                           : static_cast<lumora::ui::Prompter&>(qt);
        lumora::ui::ScopedPrompter scoped{p};
        QWidget window;
        window.setObjectName(QStringLiteral("LumoraMainWindow"));
        window.show();
        QDialog dialog;
        dialog.setObjectName(QStringLiteral("DlgPinVerify"));

        // Must come after `scoped` is constructed, since installing a prompter would lift the
        // refusal again.
        lumora::ui::Prompter::refuseModals();
        EXPECT_EQ(p.runAlert(Alert::warning(QStringLiteral("您的UIM卡已被永久锁定。"))),
                  kModalResponseCancel);
        EXPECT_EQ(p.runModal(&dialog), kModalResponseCancel);
        EXPECT_FALSE(dialog.isVisible());
        bool sheetEnded = false;
        p.beginSheet(&window, Alert::notice(QStringLiteral("x")), [&](int) { sheetEnded = true; });
        int fromWorker = 1;
        std::thread worker([&] {
            lumora::runOnMainBlocking(
                [&] { fromWorker = lumora::ui::Prompter::current().runModal(&dialog); });
        });
        // The worker waits for the main thread to run its call, so the main loop has to turn
        // before `join`; joining first would deadlock. The starting value 1 marks "not answered
        // yet".
        ASSERT_TRUE(spinUntil([&] { return fromWorker != 1; }));
        worker.join();
        EXPECT_EQ(fromWorker, kModalResponseCancel);
        pump();
        EXPECT_FALSE(sheetEnded);
        EXPECT_EQ(visibleBox(), nullptr);
        EXPECT_TRUE(script.shown().isEmpty());
        EXPECT_TRUE(failures.isEmpty()) << failures.join(u',').toStdString();

        // Installing the same prompter once more is enough to lift the refusal, which would
        // otherwise carry over into later tests.
        lumora::ui::ScopedPrompter again{p};
        EXPECT_FALSE(lumora::ui::Prompter::refusesModals());
    }
}
