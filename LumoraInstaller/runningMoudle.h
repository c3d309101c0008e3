#pragma once
// The page shown while the user runs the installed client ("isRunningView"): "继续" stops the
// client ("kill.sh", the buttons disabled meanwhile) and then shows the reinstall/uninstall view,
// "取消" quits.
//
// Main thread only.
#include <QWidget>
#include <functional>
#include <memory>

#include "LumoraInstaller/InstallerContext.h"

namespace Ui {
class RunningView;
}

namespace lumora::installer {

class runningMoudle final : public QWidget {
  public:
    runningMoudle(InstallerContext& context, QWidget* parent = nullptr);
    ~runningMoudle() override;

    // Shows the next view (the reinstall/uninstall view); set by the delegate.
    std::function<void()> uu;

    void goOn();         // "继续"
    void exitProgram();  // "取消"

  private:
    InstallerContext& context_;
    std::unique_ptr<Ui::RunningView> ui_;
    bool busy_ = false;
};

}  // namespace lumora::installer
