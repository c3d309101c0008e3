/*
 * Leads the user from the choice between reinstalling and uninstalling, through a modal password
 * window and one administrator step, to a final page with a single button. openPasswordWindow()
 * returns only when that window has closed, so the step runs and reports back while the click
 * handler that opened it is still on the stack. The step's callback closes the window and asks one
 * more question on the main window, whose answer leads to haveDone(). choose_ carries the choice
 * to CWSure(), and busy_ keeps a second step out while one is running.
 */
#include "LumoraInstaller/unistallMoudle.h"

#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTextEdit>
#include <QThreadPool>
#include <string>
#include <vector>

#include "LumoraInstaller/AdminSteps.h"
#include "LumoraInstaller/CodeWindow.h"
#include "LumoraInstaller/DockEntries.h"
#include "LumoraInstaller/Pages.h"
#include "platform/foundation/MainThread.h"
#include "platform/ui/Prompter.h"
#include "ui_UnistallView.h"

namespace lumora::installer {

namespace {
constexpr int kCodeDone = 1;
}  // namespace

unistallMoudle::unistallMoudle(InstallerContext& context, QWidget* window, QWidget* parent)
    : QWidget(parent), context_(context), window_(window), ui_(new Ui::UnistallView) {
    ui_->setupUi(this);
    codeWindow_ = new CodeWindow(window_);
    steps_ = new AdminSteps(context_.paths, context_.runner, this);
    // Set without the lock: no worker has a copy of tie_ until clearSavedPasswords() hands one
    // out.
    tie_->page = this;
    connect(ui_->next, &QPushButton::clicked, this, [this] { install(); });
    connect(ui_->Delete, &QPushButton::clicked, this, [this] { unistall(); });
    connect(ui_->cancel, &QPushButton::clicked, this, [this] { exitprogram(); });
    connect(ui_->mSure, &QPushButton::clicked, this, [this] { sure(); });
    connect(codeWindow_->codeSure(), &QPushButton::clicked, this, [this] { CWSure(); });
    connect(codeWindow_->codeCancel(), &QPushButton::clicked, this, [this] { CWCancel(); });
    getFirstPage();
}

// Taking the lock waits for a worker that has just found the page present, and later workers find
// null. Their own copies of tie_ keep the mutex alive after the page is gone.
unistallMoudle::~unistallMoudle() {
    std::lock_guard g(tie_->m);
    tie_->page = nullptr;
}

void unistallMoudle::getFirstPage() {
    ui_->textView->setPlainText(QStringLiteral(
        "\n\t尊敬的用户，您好！\n\n\t您的电脑已经安装了Lumora校园客户端程序，如果您需要重新安装请点"
        "击“重新安装”，"
        "如果您要卸载Lumora校园客户端请点击“卸载”，如果您要退出，请点击“取消”！\n\n\t谢谢！"));
    ui_->textField->setText(QStringLiteral("您已经安装了Lumora校园"));
    ui_->cancel->setText(QStringLiteral("取消"));
    ui_->Delete->setText(QStringLiteral("卸载"));
    ui_->next->setText(QStringLiteral("重新安装"));
    ui_->mSure->hide();
}

void unistallMoudle::install() {
    if (busy_ || codeWindow_->isVisible())
        return;
    // Must be set before the window opens: CWSure() reads it while openPasswordWindow() is still
    // waiting.
    choose_ = 1;
    openPasswordWindow(QStringLiteral("重新安装"));
}

void unistallMoudle::unistall() {
    if (busy_ || codeWindow_->isVisible())
        return;
    choose_ = 2;
    openPasswordWindow(QStringLiteral("卸载软件"));
}

void unistallMoudle::exitprogram() {
    if (context_.quit)
        context_.quit();
}

void unistallMoudle::sure() {
    if (context_.quit)
        context_.quit();
}

void unistallMoudle::openPasswordWindow(const QString& okTitle) {
    codeWindow_->codeSure()->setText(okTitle);
    codeWindow_->codeSure()->show();
    codeWindow_->codeCancel()->show();
    fillUserName(context_.runner, codeWindow_->user());
    codeWindow_->startKeyboardMonitor([this] { CWSure(); }, [this] { escape(); });
    codeWindow_->userPSW()->setFocus();
    // The page can be destroyed while runModal() waits. This guard lives on the stack, so it can
    // be tested afterwards without touching a member.
    QPointer<unistallMoudle> self(this);
    const int code = ui::Prompter::current().runModal(codeWindow_);
    if (!self)
        return;  // the installer closed meanwhile
    win_ = code;
    codeWindow_->stopKeyboardMonitor();
    codeWindow_->hide();
}

// Return arrives through the keyboard monitor and not through the button, so disabling the button
// would not stop a second start; the busy_ test does. A choice of 1 leads to doInstall(), 2 to
// doUnistall(), and 0 starts nothing.
void unistallMoudle::CWSure() {
    if (busy_ || !codeWindow_->isVisible())
        return;
    if (choose_ == 1)
        setupTheApp(true);
    else if (choose_ == 2)
        setupTheApp(false);
}

// Ignored during a step, whose callback still needs the window to show a failure or to close it.
void unistallMoudle::CWCancel() {
    if (busy_)
        return;
    choose_ = 0;
    closePasswordWindow(ui::kModalResponseCancel);
}

// The choice left in choose_ has no later effect, since install() and unistall() overwrite it
// before the window opens again.
void unistallMoudle::escape() {
    if (busy_)
        return;
    closePasswordWindow(ui::kModalResponseCancel);
}

// Shared by cancel, Escape and success, so the typed password is cleared from the field on each of
// these ways out. stopModal() is what lets the waiting openPasswordWindow() go on.
void unistallMoudle::closePasswordWindow(int code) {
    codeWindow_->stopKeyboardMonitor();
    codeWindow_->userPSW()->clear();
    ui::Prompter::current().stopModal(codeWindow_, code);
    codeWindow_->hide();
}

void unistallMoudle::setupTheApp(bool reinstall) {
    if (reinstall)
        doInstall();
    else
        doUnistall();
}

void unistallMoudle::setBusy(bool busy) {
    busy_ = busy;
    for (QWidget* w :
         {static_cast<QWidget*>(codeWindow_->codeSure()),
          static_cast<QWidget*>(codeWindow_->codeCancel()),
          static_cast<QWidget*>(codeWindow_->userPSW()), static_cast<QWidget*>(ui_->next),
          static_cast<QWidget*>(ui_->Delete), static_cast<QWidget*>(ui_->cancel)})
        w->setEnabled(!busy);
}

// Only a refusal empties the field; after other failures the typed password stays for another try.
// The password window remains open, so OK can start the same choice again.
void unistallMoudle::stepFailed(const StepResult& result, const QString& message) {
    if (result.outcome == StepOutcome::Refused)
        codeWindow_->userPSW()->clear();
    ui::Prompter::current().beginSheet(codeWindow_, stepAlert(result, message),
                                       [this](int) { codeWindow_->userPSW()->setFocus(); });
}

void unistallMoudle::doInstall() {
    setBusy(true);
    steps_->start(AdminSteps::Operation::Install, codeWindow_->userPSW()->text(),
                  [this](const StepResult& result) {
                      // Comes before the outcome is looked at: after a failure the controls must
                      // work again, and a disabled password field could not take the focus
                      // stepFailed() gives it.
                      setBusy(false);
                      if (result.outcome != StepOutcome::Done) {
                          stepFailed(result, QStringLiteral("安装失败！"));
                          return;
                      }
                      closePasswordWindow(kCodeDone);
                      // Kept in a member because the final text is put together only after the
                      // question about the desktop entry is answered.
                      note_ = groupNote(result);
                      ui::Prompter::current().beginSheet(
                          window_, dockQuestion(), [this](int code) { alertInstallEnded2(code); });
                  });
}

void unistallMoudle::doUnistall() {
    setBusy(true);
    steps_->start(AdminSteps::Operation::Uninstall, codeWindow_->userPSW()->text(),
                  [this](const StepResult& result) {
                      setBusy(false);
                      if (result.outcome != StepOutcome::Done) {
                          stepFailed(result, QStringLiteral("卸载失败！"));
                          return;
                      }
                      closePasswordWindow(kCodeDone);
                      ui::Prompter::current().beginSheet(
                          window_, personalSettingsQuestion(),
                          [this](int code) { alertUnistallEnded(code); });
                  });
}

// Old entries go first whatever the answer, so adding one does not leave a second beside it.
void unistallMoudle::alertInstallEnded2(int code) {
    delAppFromDock(context_.paths);
    if (code == ui::kAlertFirstButtonReturn)
        addToDock(context_.paths);
    else
        restartDock(context_.paths, context_.runner, this);
    haveDone(QStringLiteral("Lumora校园安装成功"),
             QStringLiteral("\n\tLumora校园已成功安装！\n\n\t谢谢您对Lumora校园的支持！") + note_);
}

// Only the code of the second button deletes settings; any other code counts as keeping them.
void unistallMoudle::alertUnistallEnded(int code) {
    delAppFromDock(context_.paths);
    // "保留" is the first button; the second, "移除", removes the personal settings.
    if (code == ui::kAlertFirstButtonReturn + 1)
        removePersonalSettings();
    else
        uninstalled();
}

// Runs the script, then clears the saved passwords whatever the script's result, and only then
// reports. The page stays busy across both parts, and `run` is copied into the second callback
// because it is judged there.
void unistallMoudle::removePersonalSettings() {
    setBusy(true);
    context_.runner.doShellScript(
        this, QStringLiteral("delAll.sh"), {}, [this](const ScriptRun& run) {
            clearSavedPasswords([this, run] {
                setBusy(false);
                // All three must hold: a script that exits with 0 but printed a failure marker
                // still counts as failed.
                if (run.end == ScriptRun::End::Exited && run.exitCode == 0 && !run.hasMarker()) {
                    uninstalled();
                    return;
                }
                const QString reason = run.reason();
                // The client itself is already uninstalled here, so this failure only delays the
                // final page until the sheet is dismissed.
                ui::Prompter::current().beginSheet(
                    window_,
                    failure(QStringLiteral("个人配置信息删除失败！"),
                            reason.isEmpty() ? QStringLiteral("未知错误。") : reason),
                    [this](int) { uninstalled(); });
            });
        });
}

void unistallMoudle::uninstalled() {
    restartDock(context_.paths, context_.runner, this);
    haveDone(QStringLiteral("Lumora校园卸载成功"),
             QStringLiteral("\n\tLumora校园已成功卸载！\n\n\t谢谢您对Lumora校园的支持！"));
}

// Without a store `then` runs at once, inside this call; otherwise it runs later, from the
// worker's request. A listing that fails removes nothing, and `then` still follows.
void unistallMoudle::clearSavedPasswords(std::function<void()> then) {
    const auto store = context_.credentials ? context_.credentials() : nullptr;
    if (!store) {
        then();
        return;
    }
    // The Secret Service may ask the user to unlock it: the work goes to a worker, the window
    // keeps drawing, and `then` comes back to the page unless it has gone meanwhile. The global
    // pool is waited for when the application ends.
    QThreadPool::globalInstance()->start([tie = tie_, store, then = std::move(then)] {
        std::vector<std::string> names;
        if (store->list(names).ok())
            for (const std::string& name : names)
                store->remove(name);
        // Held across both the test and the hand-over, so the page cannot be destroyed between
        // them.
        std::lock_guard g(tie->m);
        if (tie->page)
            runOnMain(tie->page, then);
    });
}

// Leaves mSure, hidden since getFirstPage(), as the page's only button, so no further step can be
// started from here.
void unistallMoudle::haveDone(const QString& heading, const QString& text) {
    ui_->textField->setText(heading);
    ui_->textView->setPlainText(text);
    ui_->cancel->hide();
    ui_->Delete->hide();
    ui_->next->hide();
    ui_->mSure->setText(QStringLiteral("确定"));
    ui_->mSure->show();
}

}  // namespace lumora::installer
