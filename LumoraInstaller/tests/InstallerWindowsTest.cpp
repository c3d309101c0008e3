// The installer's window offscreen, driven as a user would, against a sandbox root with the
// fake sudo, systemctl and chown; time on a fake clock.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTest>
#include <QTextEdit>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <cstdio>

#include "LumoraInstaller/AppDelegate.h"
#include "LumoraInstaller/CodeWindow.h"
#include "LumoraInstaller/DockEntries.h"
#include "LumoraInstaller/Pages.h"
#include "LumoraInstaller/installMoudle.h"
#include "LumoraInstaller/runningMoudle.h"
#include "LumoraInstaller/tests/Sandbox.h"
#include "LumoraInstaller/unistallMoudle.h"
#include "platform/core/Clock.h"
#include "platform/ui/DesktopEntry.h"
#include "platform/ui/testing/UiTest.h"

using namespace std::chrono_literals;
using namespace lumora::installer;
using lumora::installer::test::Sandbox;
using lumora::installer::test::snapshot;
using lumora::ui::test::child;
using lumora::ui::test::pump;
using lumora::ui::test::screenshot;
using lumora::ui::test::spinUntil;

namespace {

// Non-ASCII characters and a space are part of the right password, so a step that succeeds with it
// also shows that the text survives the way from the field to the fake sudo's check unchanged.
const QString kRight = QStringLiteral("Pw-秘密 7x");
const QString kWrong = QStringLiteral("not-it");
const QString kTitle = QStringLiteral("欢迎使用“Lumora校园客户端”安装卸载程序");
// Differs from kTitle, so comparing the whole window title tells the installation page from the
// introduction.
const QString kTitleLater = QStringLiteral("欢迎使用“Lumora校园校园客户端”安装卸载程序");

// Runs `fn` on the next pass of whichever loop runs then (a script's wait, a modal window).
void soon(std::function<void()> fn) {
    // A zero timer fires from an event loop and not inside this call, so the caller first finishes
    // what it is doing. With qApp as context the function runs on the main thread, where widgets
    // may be touched. What the function captures by reference must still exist when that loop
    // turns.
    QTimer::singleShot(0, qApp, std::move(fn));
}

// Types into the password field key by key (the text of each key press, as an input method
// delivers characters that have no key of their own).
void type(QWidget& window, const QString& password) {
    // Goes through key events and not setText(), so the field's own key handling takes part. One
    // event is sent per UTF-16 unit, which is enough for the characters used here; one outside the
    // basic plane would arrive as two halves. The closing comparison catches a field that dropped
    // or changed a key. A failed ASSERT leaves only this helper, and the calling test goes on.
    auto* field = window.findChild<QLineEdit*>(QStringLiteral("userPSW"));
    ASSERT_NE(field, nullptr);
    field->clear();
    for (const QChar c : password) {
        QTest::sendKeyEvent(QTest::Press, field, Qt::Key_unknown, QString(c), Qt::NoModifier);
        QTest::sendKeyEvent(QTest::Release, field, Qt::Key_unknown, QString(c), Qt::NoModifier);
    }
    ASSERT_EQ(field->text(), password);
}

// The key goes to the password field, as it does while the user is typing, and not to the window
// itself. There is no null check, so the window passed in must contain the userPSW field.
void press(QWidget& window, Qt::Key key) {
    QTest::keyClick(window.findChild<QLineEdit*>(QStringLiteral("userPSW")), key);
}

// QAbstractButton::click() silently does nothing on a disabled button and does work on a hidden
// one. Both cases are therefore ruled out first, or a test could press something the user could
// not. When the button opens a modal window, this call returns after that window has closed.
void click(QWidget& parent, const char* name) {
    auto* b = child<QPushButton>(parent, name);
    ASSERT_NE(b, nullptr);
    ASSERT_TRUE(b->isVisible() && b->isEnabled()) << name;
    b->click();
}

// Tries label, text edit, button and line edit in that order, and the first kind with a child of
// this name wins. A missing name fails the test and yields an empty string, so the comparison in
// the caller does not crash.
QString text(QWidget& parent, const char* name) {
    if (auto* l = parent.findChild<QLabel*>(QString::fromLatin1(name)))
        return l->text();
    if (auto* t = parent.findChild<QTextEdit*>(QString::fromLatin1(name)))
        return t->toPlainText();
    if (auto* b = parent.findChild<QPushButton*>(QString::fromLatin1(name)))
        return b->text();
    if (auto* e = parent.findChild<QLineEdit*>(QString::fromLatin1(name)))
        return e->text();
    ADD_FAILURE() << "no " << name;
    return {};
}

// True when the process has no entry under /proc or is a zombie, that is, ended but not yet
// collected by its parent. Without the zombie case a wait on a killed process could last until
// some parent reaps it.
bool processGone(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray s = stat.readAll();
    // The state letter stands two places after the closing parenthesis of the command name. The
    // last parenthesis is searched for because the name may itself contain spaces or parentheses.
    // For "123 (sh) S 1" it is at index 7, so index 9 gives "S", a living process.
    return s.mid(s.lastIndexOf(')') + 2, 1) == "Z";
}

// Everything the process writes to its standard output and error (and so do the scripts it
// runs) while it lives, plus Qt's messages.
class ConsoleCapture {
  public:
    // Redirects descriptors 1 and 2 and not the C or C++ streams, because child processes inherit
    // descriptors; that is how the scripts' output is caught too. The flush comes first so that
    // text buffered before the capture still goes to the real console.
    ConsoleCapture() {
        path_ = QString::fromStdString(dir_.file("console"));
        std::fflush(stdout);
        std::fflush(stderr);
        out_ = ::dup(1);
        err_ = ::dup(2);
        // Both descriptors are made from this one open file and share its write position, so
        // output and error text follow each other in the file and do not overwrite one another.
        const int fd = ::open(QFile::encodeName(path_).constData(), O_WRONLY | O_CREAT, 0600);
        ::dup2(fd, 1);
        ::dup2(fd, 2);
        ::close(fd);
        // From here Qt's messages go to message(), which stores them and prints nothing. That is
        // why text() has to add them to what the file holds.
        previous_ = qInstallMessageHandler(&ConsoleCapture::message);
    }
    // Puts the console back even when a failed ASSERT leaves the test before text() is called.
    ~ConsoleCapture() { restore(); }
    // Ends the capture before reading, so buffered output has reached the file and failure
    // messages printed afterwards appear on the real console. Call it when everything of interest
    // has been written.
    QByteArray text() {
        restore();
        return Sandbox::read(path_) + messages();
    }

  private:
    // Qt takes a plain function pointer as handler, so message() is static and has no object to
    // store into; the text lives in this function's static instead. It is shared by the whole
    // process and is not emptied between captures.
    static QByteArray& messages() {
        static QByteArray m;
        return m;
    }
    static void message(QtMsgType, const QMessageLogContext&, const QString& text) {
        messages() += text.toUtf8() + '\n';
    }
    void restore() {
        // A negative out_ marks a capture already undone. It makes a second call harmless, which
        // happens whenever text() is followed by the destructor.
        if (out_ < 0)
            return;
        // Flushed while the descriptors still point at the file; text left in the buffers would
        // otherwise come out on the console and be missing from the capture.
        std::fflush(stdout);
        std::fflush(stderr);
        ::dup2(out_, 1);
        ::dup2(err_, 2);
        ::close(out_);
        ::close(err_);
        out_ = err_ = -1;
        qInstallMessageHandler(previous_);
    }
    lumora::test::TempDir dir_;
    QString path_;
    int out_ = -1;
    int err_ = -1;
    QtMessageHandler previous_ = nullptr;
};

// Members are destroyed in reverse order, so the delegate goes first, while the store, the
// prompter, the clock and the sandbox it works with still exist. Keep the delegate below them, and
// the clock above the ScopedClock that refers to it.
class InstallerWindow : public ::testing::Test {
  protected:
    void SetUp() override { box.setPassword(kRight); }

    // Called by the tests and not by SetUp(), because the view shown at launch depends on what is
    // already installed or running. A test therefore prepares the sandbox first and launches
    // afterwards.
    void start() {
        InstallerContext context(box.paths());
        // Quitting just counts, so a button that ends the installer does not end the test process,
        // and a test can check that it happened exactly once.
        context.quit = [this] { ++quits; };
        // Hands out the fixture's own store, so a test can put passwords in beforehand and look at
        // what is left after the step.
        context.credentials = [this] { return store; };
        delegate = std::make_unique<AppDelegate>(std::move(context));
        delegate->applicationDidFinishLaunching();
        ASSERT_TRUE(spinUntil([this] { return delegate->window()->isVisible(); }));
    }

    // Valid between start() and the destruction of the delegate; ClosingMidStepDropsItsEnd
    // destroys it early and must not use these accessors afterwards.
    QWidget& window() { return *delegate->window(); }
    // Looks the view up on each call. A test that moves from one view to another must not keep the
    // old reference.
    QWidget& view() { return *delegate->currentView(); }
    QString current() { return delegate->currentView()->objectName(); }

    Sandbox box;
    // Time stands still until a test advances this clock, so a step's deadline cannot pass by
    // itself on a slow machine.
    lumora::FakeClock clock;
    lumora::ScopedClock scopedClock{clock};
    lumora::ui::test::TestPrompter prompter;
    std::shared_ptr<lumora::credentials::MemoryCredentialStore> store =
        std::make_shared<lumora::credentials::MemoryCredentialStore>();
    std::unique_ptr<AppDelegate> delegate;
    int quits = 0;
};

}  // namespace

// The wizard's pages and moves, as a table of steps.
TEST_F(InstallerWindow, WizardPagesAndMoves) {
    start();
    ASSERT_EQ(current(), QStringLiteral("installView"));
    auto* install = delegate->installView();
    EXPECT_TRUE(text(*install, "textView").startsWith(QStringLiteral("\n\t软件版本:V1.1；")));
    EXPECT_TRUE(text(*install, "textView").endsWith(QStringLiteral("\n\t5.消息管理器。")));
    // The two pictures are the reference for the image checks below. If they failed to load or
    // were equal, those comparisons would pass without telling the pages apart, hence the two
    // assertions.
    const QImage on = stepImage(box.paths(), true).toImage();
    const QImage off = stepImage(box.paths(), false).toImage();
    ASSERT_FALSE(on.isNull());
    ASSERT_NE(on, off);

    // A row gives an action and the complete state expected after it. The action starts from the
    // state the previous row left, so the order of the rows is part of the test. A null shot takes
    // no screenshot.
    struct Row {
        const char* action;  // "" start, "next", "back", "next+cancel", "next+escape"
        const QString title;
        const char* heading;
        const char* next;
        bool backEnabled;
        int page;
        qint64 step;
        const char* shot;
    } rows[] = {
        {"", kTitle, "Lumora校园版本说明", "下一步", false, 1, 1, "installer-introduction"},
        {"next", kTitleLater, "程序安装", "安装", true, 2, 2, "installer-install"},
        {"back", kTitle, "Lumora校园版本说明", "下一步", false, 1, 1, nullptr},
        {"next", kTitleLater, "程序安装", "安装", true, 2, 2, nullptr},
        // The password window closed without an install: still the installation page, and
        // Back goes straight to the introduction.
        {"next+cancel", kTitleLater, "程序安装", "安装", true, 2, 2, nullptr},
        {"back", kTitle, "Lumora校园版本说明", "下一步", false, 1, 1, nullptr},
        {"next", kTitleLater, "程序安装", "安装", true, 2, 2, nullptr},
        {"next+escape", kTitleLater, "程序安装", "安装", true, 2, 2, nullptr},
    };
    for (const Row& r : rows) {
        const std::string a = r.action;
        // The driver for the password window is registered before the click, because the click
        // that opens this window does not return until the window is closed.
        if (a == "next+cancel")
            prompter.drive(QStringLiteral("codeWindow"),
                           [](QWidget& w) { click(w, "codeCancel"); });
        if (a == "next+escape")
            prompter.drive(QStringLiteral("codeWindow"),
                           [](QWidget& w) { press(w, Qt::Key_Escape); });
        // rfind with position 0 is a prefix test: "next", "next+cancel" and "next+escape" all
        // press the button. The empty action presses nothing and so checks the state right after
        // launch.
        if (a.rfind("next", 0) == 0)
            click(*install, "next");
        else if (a == "back")
            click(*install, "back");
        pump();
        EXPECT_EQ(window().windowTitle(), r.title) << a;
        EXPECT_EQ(text(*install, "TextField"), QString::fromUtf8(r.heading)) << a;
        EXPECT_EQ(text(*install, "next"), QString::fromUtf8(r.next)) << a;
        EXPECT_EQ(text(*install, "cancel"), QStringLiteral("取消")) << a;
        EXPECT_EQ(child<QPushButton>(*install, "back")->isEnabled(), r.backEnabled) << a;
        EXPECT_EQ(install->step(), r.step) << a;
        EXPECT_FALSE(install->codeWindow()->isVisible()) << a;
        // Exactly one of the three step marks may be highlighted. On page 2, image2 must equal the
        // "on" picture and its label be black, while image1 and image3 must be "off". The third
        // mark stays off in all rows, since no row expects a page beyond 2.
        for (int i = 1; i <= 3; ++i) {
            const QString n = QString::number(i);
            auto* image = install->findChild<QLabel*>(QStringLiteral("image") + n);
            EXPECT_EQ(image->pixmap().toImage(), i == r.page ? on : off) << a << " image" << i;
            auto* label = install->findChild<QLabel*>(QStringLiteral("TextField") + n);
            EXPECT_EQ(label->styleSheet().contains(QStringLiteral("black")), i == r.page) << a;
        }
        if (r.shot)
            screenshot(window(), QString::fromUtf8(r.shot));
    }
    // Opening the password window and leaving it by cancel or Escape must not have reached sudo,
    // although the table does both.
    EXPECT_EQ(box.privilegedCalls(), 0);
    EXPECT_EQ(quits, 0);
    click(*install, "cancel");
    EXPECT_EQ(quits, 1);
}

// Return runs the install once: neither a second Return nor OK while it runs starts another.
// Then the entry question, the done page (which tells that the user was added to the dialling
// group), and its button quits.
TEST_F(InstallerWindow, OneReturnInstallsOnce) {
    box.placeDialGroup();
    start();
    auto* install = delegate->installView();
    const QString gate = box.state + QStringLiteral("/sudo.gate");
    // With this pipe in place the fake sudo waits until something is written to it, which holds
    // the step open long enough to press the keys again. It must exist before the first Return.
    ASSERT_EQ(::mkfifo(QFile::encodeName(gate).constData(), 0600), 0);
    bool busyMeanwhile = false;
    prompter.drive(QStringLiteral("codeWindow"), [&](QWidget& w) {
        // The user name may be filled in after the window is shown, so it is waited for and not
        // read at once.
        EXPECT_TRUE(spinUntil([&] { return !text(w, "user").isEmpty(); }));
        EXPECT_EQ(text(w, "codeSure"), QStringLiteral("安装"));
        screenshot(w, QStringLiteral("installer-password"));
        type(w, kRight);
        // Runs inside the step's wait: lets the fake sudo past its gate and, before this
        // process has seen the step end, presses Return again and clicks OK. The gate goes
        // first, so a second step (the fault) runs to its end instead of waiting there.
        soon([&] {
            // Sampled before the gate is opened, so it proves that the repeated presses below fall
            // into a running step and not after its end.
            busyMeanwhile = install->busy();
            const QByteArray path = QFile::encodeName(gate);
            int fd = -1;
            // Opening a pipe for writing without blocking fails as long as nobody reads from it.
            // Repeating the attempt waits until the fake sudo has reached the gate; a blocking
            // open would stop the main thread instead.
            ASSERT_TRUE(spinUntil(
                [&] { return (fd = ::open(path.constData(), O_WRONLY | O_NONBLOCK)) >= 0; }));
            ASSERT_EQ(::write(fd, "go\n", 3), 3);
            ::close(fd);
            // Removing the name does not disturb the sudo that already has the pipe open; it only
            // keeps a later one from finding a gate.
            QFile::remove(gate);
            press(w, Qt::Key_Return);
            press(w, Qt::Key_Enter);
            // Clicks directly and not through the click() helper, which would fail the test
            // because the button is expected to be disabled at this moment.
            w.findChild<QPushButton*>(QStringLiteral("codeSure"))->click();
        });
        press(w, Qt::Key_Return);
    });
    prompter.answer(QStringLiteral("是否添加快捷方式到dock上？"),
                    lumora::ui::kAlertFirstButtonReturn);
    // The first click moves to the installation page, the second opens the password window. The
    // driver above runs inside the second click, so the drivers and answers have to be registered
    // before it.
    click(*install, "next");
    click(*install, "next");
    ASSERT_TRUE(spinUntil(
        [&] { return text(*install, "TextField") == QStringLiteral("Lumora校园安装成功"); }));

    EXPECT_TRUE(busyMeanwhile);
    EXPECT_EQ(box.privilegedCalls(), 1);
    const QList<QStringList> calls = box.sudoCalls();
    // Two calls of sudo but one privileged call: the first runs the install script, the second is
    // a bare "-k", which drops cached credentials and runs no command.
    ASSERT_EQ(calls.size(), 2);
    const InstallerPaths p = box.paths();
    // -S makes sudo read the password from its standard input. -k together with a command ignores
    // cached credentials, so the password is really checked. The empty -p suppresses the prompt,
    // and "--" ends sudo's own options before the script's path and arguments.
    EXPECT_EQ(calls[0], (QStringList{QStringLiteral("-S"), QStringLiteral("-k"),
                                     QStringLiteral("-p"), QString(), QStringLiteral("--")} +
                         box.command(QStringLiteral("installExpect.sh"), box.installArguments())));
    EXPECT_EQ(calls[1], QStringList{QStringLiteral("-k")});

    EXPECT_TRUE(p.clientInstalled());
    EXPECT_TRUE(QFile::exists(p.unitPath()));
    // The menu entry is the system's (installed by the administrator step), not the user's.
    EXPECT_FALSE(lumora::ui::DesktopEntry(p.entryFolder, InstallerPaths::kEntryId).exists());
    EXPECT_FALSE(install->codeWindow()->isVisible());
    // The keyboard monitor belongs to the open password window; closing after a finished step has
    // to take it away as well.
    EXPECT_FALSE(install->codeWindow()->keyboardMonitorInstalled());
    EXPECT_EQ(text(*install, "next"), QStringLiteral("确定"));
    EXPECT_EQ(
        text(*install, "textView"),
        QStringLiteral("\n\tLumora校园校园已成功安装！\n\n\t谢谢您对Lumora校园校园的支持！\n\n\t"
                       "拨号权限将在下次登录后生效。"));
    EXPECT_FALSE(child<QPushButton>(*install, "back")->isVisible());
    EXPECT_FALSE(child<QPushButton>(*install, "cancel")->isVisible());
    // Step 0 stands for the finished state; the introduction is 1 and the installation page 2.
    // With Back and Cancel hidden, the one button left quits.
    EXPECT_EQ(install->step(), 0);
    // Compares the full list in order, so an additional sheet, such as an error from an unwanted
    // second step, fails the test too.
    EXPECT_EQ(prompter.shown(),
              (QStringList{QStringLiteral("modal: codeWindow"),
                           QStringLiteral("sheet on window: 是否添加快捷方式到dock上？ / "
                                          "需要添加，请点击“是”")}));
    screenshot(window(), QStringLiteral("installer-done"));
    click(*install, "next");
    EXPECT_EQ(quits, 1);
}

// A wrong password leaves everything as it was and the window up for another try; the
// password reaches sudo's standard input only: no argument, environment, file, record or line
// of output holds it, and no key press is written anywhere.
TEST_F(InstallerWindow, WrongPasswordThenRightOneAndNoSecretAnywhere) {
    // Created before start(), so that what the launch writes is searched as well.
    ConsoleCapture console;
    start();
    auto* install = delegate->installView();
    // Taken after the launch, so the comparison below shows just what the failed try changed.
    const auto before = snapshot(box.root);
    prompter.drive(QStringLiteral("codeWindow"), [&](QWidget& w) {
        type(w, kWrong);
        press(w, Qt::Key_Return);
        // Waits for the end of the step from within the driver. The loop turning here is also what
        // lets the sheet with the error message come and be answered.
        ASSERT_TRUE(spinUntil([&] { return !install->busy(); }));
        EXPECT_TRUE(w.isVisible());
        EXPECT_EQ(snapshot(box.root), before);
        // A failed try must empty the field, so the rejected password does not stay in the window
        // and the next one starts from nothing.
        EXPECT_EQ(text(w, "userPSW"), QString());
        type(w, kRight);
        click(w, "codeSure");
    });
    // These answers are registered after the driver in the text but before the clicks, and so
    // before the driver runs. The one for the wrong password is used while the driver waits for
    // the first step.
    prompter.answer(QStringLiteral("密码输入错误！"));
    // Adding 1 picks the second button, which declines the menu entry; the check on the user's
    // entry folder below relies on it.
    prompter.answer(QStringLiteral("是否添加快捷方式到dock上？"),
                    lumora::ui::kAlertFirstButtonReturn + 1);
    click(*install, "next");
    click(*install, "next");
    // Waits for the reset step and the relabelled button together, so the checks below do not run
    // between the two changes.
    ASSERT_TRUE(spinUntil(
        [&] { return install->step() == 0 && text(*install, "next") == QStringLiteral("确定"); }));
    EXPECT_TRUE(box.paths().clientInstalled());
    EXPECT_FALSE(
        lumora::ui::DesktopEntry(box.paths().entryFolder, InstallerPaths::kEntryId).exists());
    // One call per try: the wrong password is rejected by sudo itself, not beforehand by the
    // installer.
    EXPECT_EQ(box.privilegedCalls(), 2);
    EXPECT_TRUE(prompter.shown().contains(
        QStringLiteral("sheet on codeWindow: 密码输入错误！ / 请重新输入密码")));
    // Destroying the installer before the output is read puts whatever it writes while closing
    // into the search too.
    delegate.reset();

    const QByteArray output = console.text();
    for (const QString& secret : {kRight, kWrong}) {
        // Searched as UTF-8 bytes, the form in which the password would appear in a file or in the
        // output. A text search in another encoding would miss the non-ASCII part.
        const QByteArray bytes = secret.toUtf8();
        EXPECT_FALSE(output.contains(bytes)) << output.toStdString();
        for (const QString& line : prompter.shown())
            EXPECT_FALSE(line.contains(secret));
        // Starts at box.base and not at the install root the snapshots use. Hidden files are asked
        // for explicitly because QDirIterator leaves them out by default.
        QDirIterator it(box.base, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString file = it.next();
            EXPECT_FALSE(Sandbox::read(file).contains(bytes)) << file.toStdString();
        }
    }
    EXPECT_FALSE(output.contains("event")) << output.toStdString();
    EXPECT_FALSE(output.contains("KEYBOARD")) << output.toStdString();
}

// A failed step shows its reason over the password window and no done page; a later try
// completes.
TEST_F(InstallerWindow, FailedInstallShowsTheReason) {
    start();
    auto* install = delegate->installView();
    // This flag makes the fake chown fail. The password is accepted and the script starts, so the
    // failure comes from inside the step and not from sudo.
    Sandbox::write(box.state + QStringLiteral("/chown.fail"), "1");
    prompter.drive(QStringLiteral("codeWindow"), [&](QWidget& w) {
        type(w, kRight);
        press(w, Qt::Key_Return);
        ASSERT_TRUE(spinUntil([&] { return !install->busy(); }));
        EXPECT_TRUE(w.isVisible());
        EXPECT_EQ(text(*install, "TextField"), QStringLiteral("程序安装"));
        // A step that broke off midway must not leave something that counts as an installed
        // client, or the next launch would offer a reinstall.
        EXPECT_FALSE(box.paths().clientInstalled());
        // The cause is removed while the password window is still open, so the second try shows
        // that a failure leaves the page usable without reopening anything.
        QFile::remove(box.state + QStringLiteral("/chown.fail"));
        type(w, kRight);
        press(w, Qt::Key_Return);
    });
    prompter.answer(QStringLiteral("安装失败！"));
    prompter.answer(QStringLiteral("是否添加快捷方式到dock上？"));
    click(*install, "next");
    click(*install, "next");
    ASSERT_TRUE(spinUntil(
        [&] { return install->step() == 0 && text(*install, "next") == QStringLiteral("确定"); }));
    EXPECT_TRUE(prompter.shown().contains(
        QStringLiteral("sheet on codeWindow: 安装失败！ / 无法设置安装文件的所有者。")))
        << prompter.shown().join('\n').toStdString();
    EXPECT_TRUE(box.paths().clientInstalled());
}

// A step that never ends is killed with its whole process group at the deadline (300 s on the
// clock) and fails. When part of it could not be ended (here a process that left the group, as
// a root process stays out of the user's reach) and still holds the steps' lock, the message
// says so, and a retry meanwhile is refused instead of starting a second run.
TEST_F(InstallerWindow, NeverEndingStepFailsAtTheDeadline) {
    // The rows differ in where the step hangs, which process proves it, and whether the kill at
    // the deadline reaches that process.
    struct Row {
        const char* name;
        const char* hold;  // what holds the step
        const char* pidFile;
        const char* reason;
        bool endsAtTheDeadline;
    } rows[] = {
        {"held before sudo runs the script", "sudo.gate", "sudo.1.pid", "操作超时，已停止。", true},
        {"a part out of reach holds the lock", "systemctl.escape", "systemctl.pid",
         "操作超时，该步骤可能仍在运行，请稍后再试。", false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // Hides the fixture's box of the same name. A new sandbox per row keeps a held lock or a
        // leftover pid file of one row away from the next. The clock and the prompter come before
        // the delegate so that they outlive it.
        Sandbox box;
        box.setPassword(kRight);
        lumora::FakeClock rowClock;
        lumora::ScopedClock scoped(rowClock);
        lumora::ui::test::TestPrompter rowPrompter;
        InstallerContext context(box.paths());
        context.quit = [] {};
        AppDelegate delegate(std::move(context));
        delegate.applicationDidFinishLaunching();
        auto* install = delegate.installView();
        // Nobody writes to this pipe, so in the first row the fake sudo waits without end. In the
        // other row sudo passes and the step is held later, at the fake systemctl.
        if (std::string(r.hold) == "sudo.gate")
            ASSERT_EQ(
                ::mkfifo(QFile::encodeName(box.state + QStringLiteral("/sudo.gate")).constData(),
                         0600),
                0);
        else
            Sandbox::write(box.state + QStringLiteral("/systemctl.escape"), "daemon-reload\n");
        const QString pidFile = box.state + QLatin1Char('/') + QLatin1String(r.pidFile);
        qint64 pid = 0;
        bool runningBeforeTheDeadline = false;
        rowPrompter.drive(QStringLiteral("codeWindow"), [&](QWidget& w) {
            type(w, kRight);
            press(w, Qt::Key_Return);
            // The pid file shows that the step has reached the place where it hangs. Moving the
            // clock earlier could count the time before the step has really begun.
            ASSERT_TRUE(spinUntil([&] { return !Sandbox::read(pidFile).isEmpty(); }));
            pid = Sandbox::read(pidFile).trimmed().toLongLong();
            // 299 s is one second short of the limit, so both the process and the page must still
            // be at work. The 2 s below bring the total to 301 s, just past it.
            rowClock.advance(299s);
            pump();
            runningBeforeTheDeadline = !processGone(pid) && install->busy();
            rowClock.advance(2s);
            ASSERT_TRUE(spinUntil([&] { return !install->busy(); }));
            EXPECT_TRUE(w.isVisible());
            // In the first row the process died with its group. In the second it had left the
            // group, so the kill did not reach it and it must still be alive.
            EXPECT_EQ(processGone(pid), r.endsAtTheDeadline);
            if (!r.endsAtTheDeadline) {
                type(w, kRight);
                // The survivor still holds the lock. The retry ends without the clock being moved,
                // which shows that it is refused and does not wait for a deadline of its own.
                press(w, Qt::Key_Return);
                ASSERT_TRUE(spinUntil([&] { return !install->busy(); }));
                ::kill(static_cast<pid_t>(pid), SIGKILL);
            }
            click(w, "codeCancel");
        });
        rowPrompter.answer(QStringLiteral("安装失败！"));
        // The second row shows two failure sheets, the timeout and the refused retry, and needs an
        // answer for each.
        if (!r.endsAtTheDeadline)
            rowPrompter.answer(QStringLiteral("安装失败！"));
        click(*install, "next");
        click(*install, "next");
        // Can be checked straight away: the second click returned when the driver pressed cancel,
        // so the whole sequence is over.
        EXPECT_TRUE(runningBeforeTheDeadline);
        // Guards the check below. There is no /proc entry for pid 0, so processGone(0) would be
        // true and the wait would pass without proving anything.
        ASSERT_GT(pid, 0);
        EXPECT_TRUE(spinUntil([&] { return processGone(pid); }));
        QStringList expected = {
            QStringLiteral("modal: codeWindow"),
            QStringLiteral("sheet on codeWindow: 安装失败！ / ") + QString::fromUtf8(r.reason)};
        if (!r.endsAtTheDeadline)
            expected << QStringLiteral(
                "sheet on codeWindow: 安装失败！ / "
                "另一个安装或卸载操作正在进行，请稍后再试。");
        EXPECT_EQ(rowPrompter.shown(), expected);
        // Still the installation page: a timed-out step must not lead to the done page.
        EXPECT_EQ(install->step(), 2);
        EXPECT_FALSE(install->busy());
    }
}

// The step runs while the main thread goes on: pressing Return returns at once with the
// controls disabled, and main-thread timers keep firing, in no event loop deeper than the
// password window's own, while the fake sudo is held; a timer then lets it go and the step
// completes.
TEST_F(InstallerWindow, TheMainThreadGoesOnWhileAStepRuns) {
    start();
    auto* install = delegate->installView();
    const QByteArray gate = QFile::encodeName(box.state + QStringLiteral("/sudo.gate"));
    ASSERT_EQ(::mkfifo(gate.constData(), 0600), 0);
    const QString sudoPid = box.state + QStringLiteral("/sudo.1.pid");
    bool gateOpened = false;
    int ticksWhileHeld = 0;
    int deepestLoopWhileBusy = 0;
    // This timer does the work of the test: its ticks prove that the main thread is free, and it
    // opens the gate itself. If the main thread were blocked, nothing would let the fake sudo go
    // on.
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        if (!install->busy())
            return;
        // Sampled on each tick while the step is busy, also before sudo has started and after the
        // gate is open. A nested loop during one of those ticks raises the maximum.
        deepestLoopWhileBusy =
            std::max(deepestLoopWhileBusy, QThread::currentThread()->loopLevel());
        // Ticks count as "held" once the fake sudo has written its pid and until the gate opens.
        // Earlier ones would prove nothing about a running step.
        if (gateOpened || Sandbox::read(sudoPid).isEmpty())
            return;
        // The first two held ticks are just counted; from the third on the gate is tried. If sudo
        // does not read from the pipe yet, the next tick tries again, so the count may go beyond
        // 3.
        if (++ticksWhileHeld < 3)
            return;
        const int fd = ::open(gate.constData(), O_WRONLY | O_NONBLOCK);
        if (fd < 0)
            return;  // sudo does not wait at the gate yet
        EXPECT_EQ(::write(fd, "go\n", 3), 3);
        ::close(fd);
        gateOpened = true;
    });
    int windowLoop = 0;
    bool returnedWhileRunning = false;
    bool controlsDisabled = false;
    prompter.drive(QStringLiteral("codeWindow"), [&](QWidget& w) {
        // The depth of the password window's own loop, measured before the step starts, is the
        // reference for the comparison at the end.
        windowLoop = QThread::currentThread()->loopLevel();
        type(w, kRight);
        // Started before Return is pressed. If that press waited in a nested loop, the timer would
        // still open the gate there, and the test would fail on the recorded depth instead of
        // hanging.
        ticker.start(1);
        press(w, Qt::Key_Return);
        // Read directly after the key press without turning the loop. Had the press run the step
        // to its end, busy() would already be false.
        returnedWhileRunning = install->busy() && !gateOpened;
        controlsDisabled = !child<QPushButton>(w, "codeSure")->isEnabled() &&
                           !child<QLineEdit>(w, "userPSW")->isEnabled();
        // The driver returns: from here on only the window's own loop runs.
    });
    prompter.answer(QStringLiteral("是否添加快捷方式到dock上？"));
    click(*install, "next");
    click(*install, "next");
    ASSERT_TRUE(spinUntil([&] { return install->step() == 0; }));
    ticker.stop();
    EXPECT_TRUE(returnedWhileRunning);
    EXPECT_TRUE(controlsDisabled);
    EXPECT_TRUE(gateOpened);
    // Needed with the next check: the recorded depth starts at 0, so equality with a value above 0
    // also proves that at least one tick fell into the running step.
    EXPECT_GT(windowLoop, 0);
    EXPECT_EQ(deepestLoopWhileBusy, windowLoop);
    EXPECT_TRUE(box.paths().clientInstalled());
}

// Closing the installer while a step runs drops the step's end: nothing is shown, nothing runs
// after it (sudo's credentials are not touched again), no freed page is used; what runs as root
// goes on to its own end.
TEST_F(InstallerWindow, ClosingMidStepDropsItsEnd) {
    // Version 1 is installed and the payload is version 2, so the version file tells later whether
    // the reinstall went through. The installed client also makes the launch open the reinstall
    // and uninstall view.
    box.placeInstalled(QStringLiteral("1"));
    box.writePayload(QStringLiteral("2"));
    start();
    ASSERT_EQ(current(), QStringLiteral("unistallView"));
    const QString gate = box.state + QStringLiteral("/sudo.gate");
    ASSERT_EQ(::mkfifo(QFile::encodeName(gate).constData(), 0600), 0);
    prompter.drive(QStringLiteral("codeWindow"), [&](QWidget& w) {
        type(w, kRight);
        press(w, Qt::Key_Return);
        ASSERT_TRUE(spinUntil(
            [&] { return !Sandbox::read(box.state + QStringLiteral("/sudo.1.pid")).isEmpty(); }));
        // Destroying the delegate takes the password window with it, so it is left to the next
        // pass of the loop and not done inside the driver. The pid check before it makes sure that
        // sudo is already running.
        soon([&] { delegate.reset(); });
    });
    click(view(), "next");
    ASSERT_EQ(delegate, nullptr);
    // Released after the delegate is gone, so the step was certainly still open when the installer
    // closed.
    ASSERT_TRUE(Sandbox::releaseGate(gate));
    // The reinstall completes as root, unseen.
    ASSERT_TRUE(spinUntil([&] {
        // Waits for the new version and for the service's restart, since the replaced files alone
        // do not show that the script got as far as the service.
        return Sandbox::read(box.paths().clientFolder() + QStringLiteral("/version")) == "2" &&
               box.systemctlCalls().contains(QStringLiteral("restart com.veltrana.lrnetd.service"));
    }));
    const qint64 pid =
        Sandbox::read(box.state + QStringLiteral("/sudo.1.pid")).trimmed().toLongLong();
    // The count below is meaningful once sudo has ended and the loop has turned, because a
    // leftover callback would act then. One call is expected, not two: the "-k" that follows a
    // normal end, as in OneReturnInstallsOnce, must be missing.
    ASSERT_TRUE(spinUntil([&] { return processGone(pid); }));
    pump();
    EXPECT_EQ(box.sudoCalls().size(), 1);
    EXPECT_EQ(prompter.shown(), QStringList{QStringLiteral("modal: codeWindow")});
}

// A running client: the running page; "继续" stops it and shows the reinstall/uninstall view.
TEST_F(InstallerWindow, RunningClientIsStoppedFirst) {
    box.placeInstalled(QStringLiteral("1"));
    QProcess client;
    client.start(box.paths().clientProgram(), {QStringLiteral("1000")});
    // The client has to run before start(), since the launch decides whether to show the running
    // page.
    ASSERT_TRUE(client.waitForStarted());
    start();
    ASSERT_EQ(current(), QStringLiteral("isRunningView"));
    EXPECT_EQ(text(view(), "textField"), QStringLiteral("Lumora校园正在运行中"));
    EXPECT_TRUE(text(view(), "textView")
                    .contains(QStringLiteral("(本程序将会强行停止正在运行的Lumora校园)")));
    EXPECT_EQ(text(view(), "cancel"), QStringLiteral("取消"));
    EXPECT_EQ(text(view(), "next"), QStringLiteral("继续"));
    screenshot(window(), QStringLiteral("installer-running"));
    click(view(), "next");
    // The buttons wait while the client is stopped.
    EXPECT_FALSE(child<QPushButton>(view(), "next")->isEnabled());
    // Stopping the client takes place after the click has returned, so the change of view is
    // waited for. current() asks for the view anew at each turn.
    ASSERT_TRUE(spinUntil([&] { return current() == QStringLiteral("unistallView"); }));
    // waitForFinished() returns false for a process already known to have ended, so the state is
    // asked first; either way the client is gone.
    EXPECT_TRUE(client.state() == QProcess::NotRunning || client.waitForFinished());
    EXPECT_EQ(quits, 0);
}

// Reinstall: a wrong password removes nothing (the client stays installed); the right one
// replaces the trees, takes out the old entries and finishes.
TEST_F(InstallerWindow, ReinstallKeepsTheClientUntilTheStepSucceeds) {
    box.placeInstalled(QStringLiteral("1"));
    box.writePayload(QStringLiteral("2"));
    const InstallerPaths p = box.paths();
    // An entry under another id whose command is the client's program. The reinstall must find and
    // remove it although its name is not kEntryId.
    lumora::ui::xdg::ApplicationFields f;
    f.name = QStringLiteral("LumoraClient");
    f.exec = {p.clientProgram()};
    ASSERT_TRUE(lumora::ui::DesktopEntry(p.entryFolder, QStringLiteral("old.desktop")).write(f));
    start();
    ASSERT_EQ(current(), QStringLiteral("unistallView"));
    auto* page = delegate->unistallView();
    EXPECT_EQ(text(view(), "textField"), QStringLiteral("您已经安装了Lumora校园"));
    EXPECT_FALSE(child<QPushButton>(view(), "mSure")->isVisible());
    screenshot(window(), QStringLiteral("installer-reinstall-uninstall"));
    // Taken before the first try; the wrong password must leave exactly this tree, which shows
    // that removal is not done ahead of the password check.
    const auto installed = snapshot(box.root + QStringLiteral("/opt"));
    prompter.drive(QStringLiteral("codeWindow"), [&](QWidget& w) {
        EXPECT_EQ(text(w, "codeSure"), QStringLiteral("重新安装"));
        // The chosen action is 1 for reinstall and 2 for uninstall; 0 means none, as after a
        // cancel. It is set by the time the password window opens.
        EXPECT_EQ(page->choose(), 1);
        screenshot(w, QStringLiteral("installer-password-reinstall"));
        type(w, kWrong);
        press(w, Qt::Key_Return);
        ASSERT_TRUE(spinUntil([&] { return !page->busy(); }));
        EXPECT_EQ(snapshot(box.root + QStringLiteral("/opt")), installed);
        EXPECT_TRUE(p.clientInstalled());
        type(w, kRight);
        press(w, Qt::Key_Return);
    });
    prompter.answer(QStringLiteral("密码输入错误！"));
    prompter.answer(QStringLiteral("是否添加快捷方式到dock上？"),
                    lumora::ui::kAlertFirstButtonReturn + 1);
    click(view(), "next");
    // mSure is hidden on the first state of this view, as checked above, so its appearance marks
    // the end of the step.
    ASSERT_TRUE(spinUntil([&] { return child<QPushButton>(view(), "mSure")->isVisible(); }));
    EXPECT_EQ(text(view(), "textField"), QStringLiteral("Lumora校园安装成功"));
    EXPECT_EQ(text(view(), "textView"),
              QStringLiteral("\n\tLumora校园已成功安装！\n\n\t谢谢您对Lumora校园的支持！"));
    EXPECT_EQ(text(view(), "mSure"), QStringLiteral("确定"));
    for (const char* hidden : {"cancel", "Delete", "next"})
        EXPECT_FALSE(child<QPushButton>(view(), hidden)->isVisible()) << hidden;
    EXPECT_EQ(Sandbox::read(p.clientFolder() + QStringLiteral("/version")), "2");
    EXPECT_FALSE(QFile::exists(p.entryFolder + QStringLiteral("/old.desktop")));
    EXPECT_EQ(box.privilegedCalls(), 2);
    screenshot(window(), QStringLiteral("installer-reinstalled"));
    click(view(), "mSure");
    EXPECT_EQ(quits, 1);
}

// Uninstall, answered "保留" or "移除": the data folder, the autostart entry and the saved
// passwords go only with "移除"; the installed files and the client's entry go either way.
class UninstallChoice : public InstallerWindow, public ::testing::WithParamInterface<bool> {};

TEST_P(UninstallChoice, KeepsOrRemovesThePersonalSettings) {
    const bool remove = GetParam();
    box.placeInstalled(QStringLiteral("1"));
    const InstallerPaths p = box.paths();
    const QString data = box.dataHome + QStringLiteral("/LumoraClient/Config/Perferences.dat");
    const QString autostart = box.configHome + QStringLiteral("/autostart/LumoraClient.desktop");
    // These files, and the password stored below, must exist beforehand; otherwise "removed" would
    // hold without anything having been removed.
    Sandbox::write(data, "x");
    Sandbox::write(autostart, "x");
    // The per-user entry an older installer wrote.
    lumora::ui::xdg::ApplicationFields old;
    old.name = QStringLiteral("Lumora校园");
    old.exec = {p.clientProgram()};
    ASSERT_TRUE(lumora::ui::DesktopEntry(p.entryFolder, InstallerPaths::kEntryId).write(old));
    // Goes into the same store the context hands to the installer, so the check after the step
    // sees what the uninstall did to it.
    ASSERT_TRUE(store->store("NetworkProfile.ADSL.Password", "secret").ok());
    start();
    auto* page = delegate->unistallView();
    ASSERT_EQ(current(), QStringLiteral("unistallView"));
    prompter.drive(QStringLiteral("codeWindow"), [&](QWidget& w) {
        EXPECT_EQ(text(w, "codeSure"), QStringLiteral("卸载软件"));
        EXPECT_EQ(page->choose(), 2);
        type(w, kRight);
        screenshot(w, QStringLiteral("installer-password-uninstall"));
        click(w, "codeSure");
    });
    // Keep adds 0 and takes the first button, Remove adds 1 and takes the second.
    prompter.answer(QStringLiteral("是否删除Lumora校园的个人配置信息？"),
                    lumora::ui::kAlertFirstButtonReturn + (remove ? 1 : 0));
    click(view(), "Delete");
    ASSERT_TRUE(spinUntil([&] { return child<QPushButton>(view(), "mSure")->isVisible(); }));
    EXPECT_EQ(text(view(), "textField"), QStringLiteral("Lumora校园卸载成功"));
    EXPECT_EQ(text(view(), "textView"),
              QStringLiteral("\n\tLumora校园已成功卸载！\n\n\t谢谢您对Lumora校园的支持！"));
    EXPECT_FALSE(QFileInfo::exists(p.clientFolder()));
    EXPECT_FALSE(QFileInfo::exists(p.daemonFolder()));
    EXPECT_FALSE(QFileInfo::exists(p.unitPath()));
    EXPECT_FALSE(lumora::ui::DesktopEntry(p.entryFolder, InstallerPaths::kEntryId).exists());
    // With Keep, remove is false and both files must exist. With Remove they must be gone and the
    // store must be empty.
    EXPECT_EQ(QFileInfo::exists(data), !remove);
    EXPECT_EQ(QFileInfo::exists(autostart), !remove);
    EXPECT_EQ(store->items().empty(), remove);
    EXPECT_TRUE(prompter.shown().contains(QStringLiteral(
        "sheet on window: 是否删除Lumora校园的个人配置信息？ / 需要删除，请点击“移除”")));
    if (remove)
        screenshot(window(), QStringLiteral("installer-uninstalled"));
}

INSTANTIATE_TEST_SUITE_P(KeepAndRemove, UninstallChoice, ::testing::Values(false, true),
                         [](const auto& info) {
                             // Gives the two runs readable names, Keep for false and Remove for
                             // true. GoogleTest requires these names to be unique.
                             return info.param ? std::string("Remove") : std::string("Keep");
                         });

// Escape closes the password window and keeps the choice; cancel resets it. Neither runs a
// step.
TEST_F(InstallerWindow, EscapeAndCancelInThePasswordWindow) {
    box.placeInstalled(QStringLiteral("1"));
    start();
    auto* page = delegate->unistallView();
    // A driver is registered again before each opening of the window, directly ahead of the click
    // that opens it.
    prompter.drive(QStringLiteral("codeWindow"), [](QWidget& w) { press(w, Qt::Key_Escape); });
    click(view(), "Delete");
    EXPECT_FALSE(page->codeWindow()->isVisible());
    EXPECT_EQ(page->choose(), 2);
    prompter.drive(QStringLiteral("codeWindow"), [](QWidget& w) { click(w, "codeCancel"); });
    click(view(), "next");
    EXPECT_FALSE(page->codeWindow()->isVisible());
    // "next" chooses 1 on opening, so the 0 found here comes from the cancel and is not the 2 left
    // over from the Escape case.
    EXPECT_EQ(page->choose(), 0);
    EXPECT_FALSE(page->codeWindow()->keyboardMonitorInstalled());
    EXPECT_EQ(box.privilegedCalls(), 0);
    EXPECT_TRUE(box.paths().clientInstalled());
    click(view(), "cancel");
    EXPECT_EQ(quits, 1);
}

// What keeps an install from starting, each with its own message over the password window and
// nothing installed: a user sudo refuses (not a wrong password), and installer files that
// others may change (no sudo run at all).
TEST_F(InstallerWindow, RefusalsHaveTheirOwnMessages) {
    // The expected message is a function and not a fixed text, because the second one contains a
    // path of the sandbox that is not known until the row runs.
    struct Row {
        const char* name;
        std::function<void(Sandbox&)> prepare;
        std::function<QString(Sandbox&)> shown;
        int privilegedCalls;
        const char* shot;
    } rows[] = {
        {"not in sudoers",
         [](Sandbox& b) { Sandbox::write(b.state + QStringLiteral("/sudo.denied"), ""); },
         [](Sandbox&) {
             return QStringLiteral(
                 "sheet on codeWindow: 当前用户没有管理员权限！ / "
                 "该用户不在 sudoers 中，不能安装或卸载，请使用管理员账户或联系"
                 "系统管理员");
         },
         1, "installer-not-in-sudoers"},
        {"a payload file others may change",
         [](Sandbox& b) {
             ::chmod(QFile::encodeName(b.payload + QStringLiteral("/LRePPPoE/lrnetd")).constData(),
                     0777);
         },
         [](Sandbox& b) {
             return QStringLiteral(
                        "sheet on codeWindow: 安装程序的文件不安全！ / “%1”"
                        "可被其他用户修改，请改正其权限后重试")
                 .arg(b.payload + QStringLiteral("/LRePPPoE/lrnetd"));
         },
         0, "installer-unsafe-files"},
    };
    for (Row& r : rows) {
        SCOPED_TRACE(r.name);
        Sandbox rowBox;
        // The password is right in both rows, so a refusal can come only from what prepare()
        // changed. That change is made before the installer is launched.
        rowBox.setPassword(kRight);
        r.prepare(rowBox);
        lumora::ui::test::TestPrompter rowPrompter;
        InstallerContext context(rowBox.paths());
        context.quit = [] {};
        AppDelegate rowDelegate(std::move(context));
        rowDelegate.applicationDidFinishLaunching();
        auto* install = rowDelegate.installView();
        const auto before = snapshot(rowBox.root);
        rowPrompter.drive(QStringLiteral("codeWindow"), [&](QWidget& w) {
            type(w, kRight);
            press(w, Qt::Key_Return);
            ASSERT_TRUE(spinUntil([&] { return !install->busy(); }));
            // Lets events that the end of the step left in the queue run before the state of the
            // window is checked.
            pump();
            EXPECT_TRUE(w.isVisible());
            // After a refusal the button must be usable again, so the user can retry once the
            // cause is removed.
            EXPECT_TRUE(w.findChild<QPushButton*>(QStringLiteral("codeSure"))->isEnabled());
            click(w, "codeCancel");
        });
        rowPrompter.answer(r.name == std::string("not in sudoers")
                               ? QStringLiteral("当前用户没有管理员权限！")
                               : QStringLiteral("安装程序的文件不安全！"));
        click(*install, "next");
        click(*install, "next");
        EXPECT_EQ(rowPrompter.shown(),
                  (QStringList{QStringLiteral("modal: codeWindow"), r.shown(rowBox)}));
        EXPECT_EQ(rowBox.privilegedCalls(), r.privilegedCalls);
        // Compared with the state after launch, so a refusal that came after part of the files had
        // been written would show here.
        EXPECT_EQ(snapshot(rowBox.root), before);
    }
}

// The password goes to the sudo of the settings, never to a "sudo" found first on PATH.
TEST_F(InstallerWindow, SudoComesFromTheSettingNotFromPath) {
    const QString decoys = box.base + QStringLiteral("/decoys");
    // The decoy reads its input to the end, leaves a mark in the state folder and fails. If the
    // installer looked sudo up by name, the mark would exist and the install would not finish.
    Sandbox::write(decoys + QStringLiteral("/sudo"),
                   "#!/bin/sh\ncat >/dev/null\necho called >\"$FAKE_STATE/decoy\"\nexit 1\n", true);
    // Put in front of the old value and not in its place: the decoy wins a search by name, while
    // other tools are still found.
    qputenv("PATH", (decoys + QLatin1Char(':')).toUtf8() + qgetenv("PATH"));
    start();
    auto* install = delegate->installView();
    prompter.drive(QStringLiteral("codeWindow"), [&](QWidget& w) {
        type(w, kRight);
        press(w, Qt::Key_Return);
    });
    prompter.answer(QStringLiteral("是否添加快捷方式到dock上？"));
    click(*install, "next");
    click(*install, "next");
    ASSERT_TRUE(spinUntil([&] { return install->step() == 0; }));
    EXPECT_FALSE(QFileInfo::exists(box.state + QStringLiteral("/decoy")));
    EXPECT_EQ(box.privilegedCalls(), 1);
    EXPECT_TRUE(box.paths().clientInstalled());
}

// A client started after the installer opened is stopped right before the step.
TEST_F(InstallerWindow, ClientStartedLaterIsStoppedBeforeTheStep) {
    box.placeInstalled(QStringLiteral("1"));
    start();
    ASSERT_EQ(current(), QStringLiteral("unistallView"));
    QProcess client;
    // Started after the launch has already shown the uninstall view, so the running page had no
    // chance to catch it and the step has to stop it.
    client.start(box.paths().clientProgram(), {QStringLiteral("1000")});
    ASSERT_TRUE(client.waitForStarted());
    prompter.drive(QStringLiteral("codeWindow"), [&](QWidget& w) {
        type(w, kRight);
        press(w, Qt::Key_Return);
    });
    prompter.answer(QStringLiteral("是否删除Lumora校园的个人配置信息？"));
    click(view(), "Delete");
    ASSERT_TRUE(spinUntil([&] { return child<QPushButton>(view(), "mSure")->isVisible(); }));
    EXPECT_TRUE(client.state() == QProcess::NotRunning || client.waitForFinished());
    // QProcess reports a process ended by a signal as CrashExit, so this shows that the client was
    // stopped from outside and did not just finish by itself.
    EXPECT_EQ(client.exitStatus(), QProcess::CrashExit);
    EXPECT_FALSE(box.paths().clientInstalled());
}

// "移除" that cannot remove the personal settings says so before the final page.
TEST_F(InstallerWindow, FailedRemovalOfThePersonalSettingsIsShown) {
    box.placeInstalled(QStringLiteral("1"));
    const QString data = box.dataHome + QStringLiteral("/LumoraClient");
    Sandbox::write(data + QStringLiteral("/Config/Perferences.dat"), "x");
    // An rm that cannot remove the data folder, and only that.
    const QString standIns = box.base + QStringLiteral("/stand-ins");
    Sandbox::write(standIns + QStringLiteral("/rm"),
                   QStringLiteral("#!/bin/sh\nfor a; do\n  if [ \"$a\" = \"%1\" ]; then\n"
                                  "    echo \"rm: cannot remove '$a': Permission denied\" >&2\n"
                                  "    exit 1\n  fi\ndone\nexec %2 \"$@\"\n")
                       .arg(data, QStandardPaths::findExecutable(QStringLiteral("rm")))
                       .toUtf8(),
                   true);
    qputenv("PATH", (standIns + QLatin1Char(':')).toUtf8() + qgetenv("PATH"));
    start();
    prompter.drive(QStringLiteral("codeWindow"), [&](QWidget& w) {
        type(w, kRight);
        press(w, Qt::Key_Return);
    });
    prompter.answer(QStringLiteral("是否删除Lumora校园的个人配置信息？"),
                    lumora::ui::kAlertFirstButtonReturn + 1);
    prompter.answer(QStringLiteral("个人配置信息删除失败！"));
    click(view(), "Delete");
    ASSERT_TRUE(spinUntil([&] { return child<QPushButton>(view(), "mSure")->isVisible(); }));
    EXPECT_TRUE(prompter.shown().contains(
        QStringLiteral("sheet on window: 个人配置信息删除失败！ / 无法删除个人配置信息：") + data))
        << prompter.shown().join('\n').toStdString();
    EXPECT_TRUE(QFileInfo::exists(data));
    // The failed removal is reported in its own sheet, but the uninstall as such still ends as
    // successful, with the settings left on disk.
    EXPECT_EQ(text(view(), "textField"), QStringLiteral("Lumora校园卸载成功"));
}

// With the Qt dialogs: Return in the sheet over the password window answers the sheet and
// starts no second step; the entry question shows on the main window.
TEST(InstallerQtDialogs, ReturnInASheetOnlyAnswersIt) {
    Sandbox box;
    box.setPassword(kRight);
    // The real dialogs take the place of the test prompter, so key presses and focus behave as
    // they do in the program. Both objects stand before the delegate and outlive it.
    lumora::ui::QtPrompter qt;
    lumora::ui::ScopedPrompter scoped(qt);
    InstallerContext context(box.paths());
    context.quit = [] {};
    AppDelegate delegate(std::move(context));
    delegate.applicationDidFinishLaunching();
    auto* install = delegate.installView();
    CodeWindow* code = install->codeWindow();
    // Finds the message box now on screen, if there is one. The cast gives both returns the same
    // type, which the lambda's deduced return type needs.
    const auto visibleBox = [] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* b = qobject_cast<QMessageBox*>(w); b && b->isVisible())
                return b;
        return static_cast<QMessageBox*>(nullptr);
    };
    QStringList sheets;
    // Each step waits for what the window shows next, as a user would.
    std::vector<std::function<bool()>> steps = {
        [&] {
            // A step returns false while what it waits for has not appeared, and is then tried
            // again on the next tick; true moves on to the next step.
            if (!code->isVisible())
                return false;
            type(*code, kWrong);
            press(*code, Qt::Key_Return);
            return true;
        },
        [&] {
            QMessageBox* b = visibleBox();
            if (!b)
                return false;
            // The parent's name is recorded with the text, because the test also checks over which
            // window the sheet lies.
            sheets << b->text() + QLatin1Char('@') + b->parentWidget()->objectName();
            screenshot(*b, QStringLiteral("installer-qt-wrong-password"));
            // The key is sent to the box while the password window is open beneath it. Were that
            // window to take it as well, a further step could start, which the count of 2
            // privileged calls at the end rules out.
            QTest::keyClick(b, Qt::Key_Return);
            return true;
        },
        [&] {
            // The next password is typed once the sheet has gone; before that the window below is
            // still covered by it.
            if (visibleBox())
                return false;
            type(*code, kRight);
            press(*code, Qt::Key_Return);
            return true;
        },
        [&] {
            QMessageBox* b = visibleBox();
            if (!b)
                return false;
            sheets << b->text() + QLatin1Char('@') + b->parentWidget()->objectName();
            screenshot(*b, QStringLiteral("installer-qt-entry-question"));
            // The button is found by its label, as a user would choose it, and does not depend on
            // the order in which the dialog places its buttons.
            for (QAbstractButton* button : b->buttons())
                if (button->text() == QStringLiteral("否"))
                    button->click();
            return true;
        },
    };
    std::size_t next = 0;
    QTimer driver;
    // Runs at most one step per tick. The timer also fires in the loops of the password window and
    // the sheets, which is necessary because the second click below does not return while the
    // password window is open.
    QObject::connect(&driver, &QTimer::timeout, [&] {
        if (next < steps.size() && steps[next]())
            ++next;
    });
    driver.start(10);
    click(*install, "next");
    click(*install, "next");
    // Also waits for the last box to disappear, since the finished step alone does not mean that
    // the entry question has been closed.
    EXPECT_TRUE(spinUntil([&] { return install->step() == 0 && !visibleBox(); }));
    // All four steps took place; without this a sheet that did not appear would be noticed just
    // through the list of texts.
    EXPECT_EQ(next, steps.size());
    EXPECT_EQ(sheets, (QStringList{QStringLiteral("密码输入错误！@codeWindow"),
                                   QStringLiteral("是否添加快捷方式到dock上？@window")}));
    EXPECT_EQ(box.privilegedCalls(), 2);
    EXPECT_TRUE(box.paths().clientInstalled());
}
