#pragma once
// The installation wizard ("installView"): introduction, installation page, password window,
// and the done page after a successful install.
//
// `step` counts pages: 1 introduction, 2 installation page, 3 and above the password window, 0
// after a successful install (the done page, whose button quits). Next on the introduction
// moves on, on the installation page asks for the password; a password window that closes
// without an install leaves the installation page's count (so Back returns to the
// introduction).
//
// Install: one administrator step (AdminSteps, Install), at most one at a time; it runs while the
// password window's modal session goes on, with the window's controls and the page's buttons
// disabled. Success closes the password window and asks on the main window whether to add the
// desktop entry, then shows the done page. A refused password shows "密码输入错误！", a user
// sudo refuses "当前用户没有管理员权限！", installer files others may change
// "安装程序的文件不安全！", a failed step "安装失败！" with the reason, all over the password
// window, which stays for another try. The step's end is dropped when the page is destroyed first.
//
// Main thread only.
#include <QString>
#include <QWidget>
#include <memory>

#include "LumoraInstaller/InstallerContext.h"

class QLabel;
class QLineEdit;
class QTextEdit;
class QPushButton;

namespace Ui {
class InstallView;
}

namespace lumora::installer {

class AdminSteps;
class CodeWindow;

class installMoudle final : public QWidget {
  public:
    // `window` is the installer's main window (it carries the page's sheets).
    installMoudle(InstallerContext& context, QWidget* window, QWidget* parent = nullptr);
    ~installMoudle() override;

    // Actions.
    void pageDown();  // "next"
    void pageUp();    // "back"
    void stop();      // "cancel": quits
    void CWSure();    // the password window's OK, or Return
    void CWCancel();  // the password window's cancel, or Escape

    void getIntroducePage();
    void getInstallPage();
    void getOverPage();

    qint64 step() const { return step_; }
    CodeWindow* codeWindow() const { return codeWindow_; }
    bool busy() const { return busy_; }

  private:
    void showPage(int index, const QString& title, const QString& heading, const QString& text);
    void showAuthrationWindow();
    void doInstall();
    void installEnded(const StepResult& result);
    void alertInstallEnded(int code);
    void setBusy(bool busy);

    InstallerContext& context_;
    QWidget* window_;
    std::unique_ptr<Ui::InstallView> ui_;
    CodeWindow* codeWindow_;
    AdminSteps* steps_;
    qint64 step_ = 1;
    int win_ = 0;  // the password window's last modal code
    bool busy_ = false;
    QString note_;  // the done page's line about the dialling group
};

}  // namespace lumora::installer
