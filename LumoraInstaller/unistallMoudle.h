#pragma once
// The reinstall/uninstall view ("unistallView"), shown when the client is installed.
//
// "重新安装" and "卸载" record the choice (`choose` 1 or 2) and open the password window; its
// OK (or Return) starts the chosen administrator step (AdminSteps), at most one at a time, with
// the controls disabled until it ends; nothing is removed before that step has succeeded:
// - reinstall: Install (trees replaced whole); then the desktop entries of the client are
//   removed and, as answered on the main window, added again ("是") or the desktop told to
//   re-read them ("否");
// - uninstall: Uninstall; then the client's desktop entries are removed and, on "移除", the
//   personal settings ("delAll.sh"; its failure is shown before the final page) and the
//   client's saved passwords too (on a worker: the Secret Service may ask to be unlocked);
//   "保留" keeps both.
// A step that did not succeed shows its alert (Pages.h: stepAlert) over the password window,
// which stays. Cancel resets the choice; Escape closes the window and keeps it. The final
// "确定" quits. What the page started is dropped when the page is destroyed first.
//
// Main thread only.
#include <QWidget>
#include <functional>
#include <memory>
#include <mutex>

#include "LumoraInstaller/InstallerContext.h"

namespace Ui {
class UnistallView;
}

namespace lumora::installer {

class AdminSteps;
class CodeWindow;

class unistallMoudle final : public QWidget {
  public:
    unistallMoudle(InstallerContext& context, QWidget* window, QWidget* parent = nullptr);
    ~unistallMoudle() override;

    // Actions.
    void install();      // "重新安装"
    void unistall();     // "卸载"
    void exitprogram();  // "取消"
    void CWSure();       // the password window's OK, or Return
    void CWCancel();     // the password window's cancel
    void sure();         // the final "确定"

    void getFirstPage();

    qint64 choose() const { return choose_; }
    CodeWindow* codeWindow() const { return codeWindow_; }
    bool busy() const { return busy_; }

  private:
    void openPasswordWindow(const QString& okTitle);
    void escape();
    void setupTheApp(bool reinstall);
    void doInstall();
    void doUnistall();
    void stepFailed(const StepResult& result, const QString& message);
    void closePasswordWindow(int code);
    void alertInstallEnded2(int code);
    void alertUnistallEnded(int code);
    void removePersonalSettings();
    void uninstalled();
    // Clears the saved passwords on a worker; `then` runs on the main thread afterwards.
    void clearSavedPasswords(std::function<void()> then);
    void haveDone(const QString& heading, const QString& text);
    void setBusy(bool busy);

    InstallerContext& context_;
    QWidget* window_;
    std::unique_ptr<Ui::UnistallView> ui_;
    // The page as its workers see it: null once it is gone.
    struct Tie {
        std::mutex m;
        unistallMoudle* page = nullptr;
    };

    CodeWindow* codeWindow_;
    AdminSteps* steps_;
    std::shared_ptr<Tie> tie_ = std::make_shared<Tie>();
    qint64 choose_ = 0;
    int win_ = 0;
    bool busy_ = false;
    QString note_;  // the done page's line about the dialling group
};

}  // namespace lumora::installer
