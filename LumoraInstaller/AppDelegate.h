#pragma once
// The installer's one window ("window") and the choice of its first view: the wizard
// ("installView") when the client is not installed; otherwise "isRunning.sh" decides between
// the reinstall/uninstall view ("unistallView", output exactly "0") and the running page
// ("isRunningView", any other output), which leads to the reinstall/uninstall view. The window
// shows once the view is chosen.
//
// Main thread only. The delegate owns the window and its views.
#include <QObject>
#include <memory>

#include "LumoraInstaller/InstallerContext.h"

class QStackedWidget;
class QWidget;

namespace lumora::installer {

class installMoudle;
class runningMoudle;
class unistallMoudle;

class AppDelegate final : public QObject {
  public:
    explicit AppDelegate(InstallerContext context);
    ~AppDelegate() override;

    // Chooses the first view and shows the window (at once, or when "isRunning.sh" has ended).
    void applicationDidFinishLaunching();

    InstallerContext& context() { return context_; }
    QWidget* window() const { return window_.get(); }
    runningMoudle* runningView() const { return runningView_; }
    installMoudle* installView() const { return installView_; }
    unistallMoudle* unistallView() const { return unistallView_; }
    // The view shown now.
    QWidget* currentView() const;

  private:
    void showWindow(QWidget* view);

    InstallerContext context_;
    std::unique_ptr<QWidget> window_;
    QStackedWidget* stack_;
    runningMoudle* runningView_;
    installMoudle* installView_;
    unistallMoudle* unistallView_;
};

}  // namespace lumora::installer
