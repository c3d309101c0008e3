/*
 * Drives the install pages and the password window from one step counter and a busy flag. Next and
 * Back move the counter; going past page 2 opens the password window in a nested modal loop.
 * CWSure starts the administrator step from inside that loop, and installEnded receives its result
 * there, while the busy flag drops further clicks and keys. Success sets the counter to 0, ends
 * the loop and leads through the desktop entry question to the done page; another outcome puts an
 * alert over the password window and leaves it open.
 */
#include "LumoraInstaller/installMoudle.h"

#include <QLineEdit>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QTextEdit>

#include "LumoraInstaller/AdminSteps.h"
#include "LumoraInstaller/CodeWindow.h"
#include "LumoraInstaller/DockEntries.h"
#include "LumoraInstaller/Pages.h"
#include "platform/ui/Prompter.h"
#include "ui_InstallView.h"

namespace lumora::installer {

namespace {

const QString kTitle = QStringLiteral("欢迎使用“Lumora校园客户端”安装卸载程序");
const QString kTitleLater = QStringLiteral("欢迎使用“Lumora校园校园客户端”安装卸载程序");

const QString kVersionNotes = QStringLiteral(
    "\n\t软件版本:V1.1；\n\n\t更新时间:2012-08。\n\n\t核心功能：\n\t1."
    "支持Lumora校园校园WiFi、3G、1X、"
    "有线宽带、家庭无线所有网络连接，自动连接让无线网络连接更便捷，最全网络接入方式，让网络无处不在"
    "；\n\t"
    "2.免费发送短信，每月可获赠免费短信，让祝福飞起来；\n\t3.永不丢失的海量通讯录；\n\t4."
    "上网卡套餐使用信息查询，"
    "让您随时掌握上网流量或时长，账单一清二楚；\n\t5.消息管理器。");

constexpr int kCodeInstalled = 1;

}  // namespace

// setupUi has to come first, because the connections and getIntroducePage use the widgets it
// creates.
installMoudle::installMoudle(InstallerContext& context, QWidget* window, QWidget* parent)
    : QWidget(parent), context_(context), window_(window), ui_(new Ui::InstallView) {
    ui_->setupUi(this);
    codeWindow_ = new CodeWindow(window_);
    steps_ = new AdminSteps(context_.paths, context_.runner, this);
    connect(ui_->next, &QPushButton::clicked, this, [this] { pageDown(); });
    connect(ui_->back, &QPushButton::clicked, this, [this] { pageUp(); });
    connect(ui_->cancel, &QPushButton::clicked, this, [this] { stop(); });
    connect(codeWindow_->codeSure(), &QPushButton::clicked, this, [this] { CWSure(); });
    connect(codeWindow_->codeCancel(), &QPushButton::clicked, this, [this] { CWCancel(); });
    getIntroducePage();
}

// Defined here, where Ui::InstallView is a complete type, as the unique_ptr needs for deleting it.
installMoudle::~installMoudle() = default;

void installMoudle::showPage(int index, const QString& title, const QString& heading,
                             const QString& text) {
    window_->setWindowTitle(title);
    ui_->TextField->setText(heading);
    ui_->textView->setPlainText(text);
    QLabel* images[] = {ui_->image1, ui_->image2, ui_->image3};
    QLabel* labels[] = {ui_->TextField1, ui_->TextField2, ui_->TextField3};
    for (int i = 0; i < 3; ++i) {
        // Pages count from 1 and the arrays from 0: index 2 marks image2 and TextField2 as
        // current.
        const bool current = i + 1 == index;
        images[i]->setPixmap(stepImage(context_.paths, current));
        labels[i]->setStyleSheet(current ? QStringLiteral("color: black;")
                                         : QStringLiteral("color: gray;"));
    }
}

void installMoudle::getIntroducePage() {
    showPage(1, kTitle, QStringLiteral("Lumora校园版本说明"), kVersionNotes);
    ui_->next->setText(QStringLiteral("下一步"));
    ui_->back->setText(QStringLiteral("上一步"));
    ui_->back->setEnabled(false);
    ui_->cancel->setText(QStringLiteral("取消"));
}

void installMoudle::getInstallPage() {
    showPage(2, kTitleLater, QStringLiteral("程序安装"),
             QStringLiteral("\n\n\n\t点击“安装”，将为您安装Lumora校园校园！"));
    ui_->next->setText(QStringLiteral("安装"));
    ui_->back->setEnabled(true);
    ui_->cancel->setText(QStringLiteral("取消"));
}

// Reads note_, so installEnded must have set it before this page is shown.
void installMoudle::getOverPage() {
    showPage(3, kTitleLater, QStringLiteral("Lumora校园安装成功"),
             QStringLiteral("\n\tLumora校园校园已成功安装！\n\n\t谢谢您对Lumora校园校园的支持！") +
                 note_);
    ui_->next->setText(QStringLiteral("确定"));
    ui_->back->hide();
    ui_->cancel->hide();
}

// The counter is raised before it is judged: 1 becomes 2 and shows the installation page, 2
// becomes 3 and opens the password window, and 0, left by a successful install, becomes 1 and
// quits.
void installMoudle::pageDown() {
    if (busy_)
        return;
    ++step_;
    if (step_ == 2)
        getInstallPage();
    else if (step_ == 1)
        stop();
    else
        showAuthrationWindow();
}

void installMoudle::pageUp() {
    if (busy_)
        return;
    --step_;
    if (step_ == 1)
        getIntroducePage();
}

void installMoudle::stop() {
    if (context_.quit)
        context_.quit();
}

void installMoudle::showAuthrationWindow() {
    codeWindow_->codeSure()->setText(QStringLiteral("安装"));
    codeWindow_->codeSure()->show();
    codeWindow_->codeCancel()->show();
    fillUserName(context_.runner, codeWindow_->user());
    if (!codeWindow_->keyboardMonitorInstalled())
        codeWindow_->startKeyboardMonitor([this] { CWSure(); }, [this] { CWCancel(); });
    // The window is already up in an outer call's modal loop; that call also resets step_ once the
    // loop ends.
    if (codeWindow_->isVisible())
        return;
    codeWindow_->userPSW()->setFocus();
    // runModal spins an event loop in which this page can be destroyed, so no member may be
    // touched afterwards until the pointer has been checked.
    QPointer<installMoudle> self(this);
    const int code = ui::Prompter::current().runModal(codeWindow_);
    if (!self)
        return;  // the installer closed meanwhile
    win_ = code;
    // However the window went (installed, cancelled, Escape, closed), the monitor goes with it.
    codeWindow_->stopKeyboardMonitor();
    codeWindow_->hide();
    // A 0 was set by installEnded inside the loop and must stay, or Next on the done page would
    // ask for the password again. Otherwise the count, 3 or more by now, falls back to the
    // installation page.
    if (step_ != 0)
        step_ = 2;
}

// Reached from the button and from the keyboard monitor, so a repeated Return during a run, or one
// after the window has gone, is dropped here.
void installMoudle::CWSure() {
    if (busy_ || !codeWindow_->isVisible())
        return;
    doInstall();
}

// Ignored while a step runs. Otherwise stopModal makes runModal return in showAuthrationWindow,
// which puts the counter back.
void installMoudle::CWCancel() {
    if (busy_)
        return;
    codeWindow_->stopKeyboardMonitor();
    ui::Prompter::current().stopModal(codeWindow_, ui::kModalResponseCancel);
    codeWindow_->hide();
}

void installMoudle::setBusy(bool busy) {
    busy_ = busy;
    // The casts give the braced list a single element type, which the mix of buttons and a line
    // edit would not have.
    for (QWidget* w : {static_cast<QWidget*>(codeWindow_->codeSure()),
                       static_cast<QWidget*>(codeWindow_->codeCancel()),
                       static_cast<QWidget*>(codeWindow_->userPSW()),
                       static_cast<QWidget*>(ui_->next), static_cast<QWidget*>(ui_->cancel)})
        w->setEnabled(!busy);
    ui_->back->setEnabled(!busy && step_ == 2);
}

void installMoudle::doInstall() {
    setBusy(true);
    steps_->start(AdminSteps::Operation::Install, codeWindow_->userPSW()->text(),
                  [this](const StepResult& result) { installEnded(result); });
}

void installMoudle::installEnded(const StepResult& result) {
    // Comes before the branches so that the password field is enabled again when the failure alert
    // hands it the focus.
    setBusy(false);
    if (result.outcome == StepOutcome::Done) {
        codeWindow_->stopKeyboardMonitor();
        codeWindow_->userPSW()->clear();
        ui::Prompter::current().stopModal(codeWindow_, kCodeInstalled);
        codeWindow_->hide();
        step_ = 0;
        note_ = groupNote(result);
        ui::Prompter::current().beginSheet(window_, dockQuestion(),
                                           [this](int code) { alertInstallEnded(code); });
        return;
    }
    // Only a refused password is erased; after another failure it stays in the field for the next
    // try.
    if (result.outcome == StepOutcome::Refused)
        codeWindow_->userPSW()->clear();
    ui::Prompter::current().beginSheet(codeWindow_, stepAlert(result, QStringLiteral("安装失败！")),
                                       [this](int) { codeWindow_->userPSW()->setFocus(); });
}

// Codes other than the first button's take the second branch, and the done page follows in both
// cases.
void installMoudle::alertInstallEnded(int code) {
    if (code == ui::kAlertFirstButtonReturn)
        addToDock(context_.paths);
    else
        restartDock(context_.paths, context_.runner, this);
    getOverPage();
}

}  // namespace lumora::installer
