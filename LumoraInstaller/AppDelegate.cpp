/*
 * Builds the window with its three pages stacked inside it, then picks the first page from what is
 * on disk and, for an installed client, from a script's answer. The window stays hidden until that
 * choice is made, so nothing appears before applicationDidFinishLaunching is called.
 */
#include "LumoraInstaller/AppDelegate.h"

#include <QStackedWidget>
#include <QVBoxLayout>

#include "LumoraInstaller/installMoudle.h"
#include "LumoraInstaller/runningMoudle.h"
#include "LumoraInstaller/unistallMoudle.h"
#include "platform/ui/Windows.h"

namespace lumora::installer {

AppDelegate::AppDelegate(InstallerContext context)
    : context_(std::move(context)), window_(new QWidget) {
    window_->setObjectName(QStringLiteral("window"));
    window_->setWindowTitle(QStringLiteral("欢迎使用“Lumora校园客户端”安装卸载程序"));
    window_->setFixedSize(640, 420);
    auto* layout = new QVBoxLayout(window_.get());
    layout->setContentsMargins(0, 0, 0, 0);
    stack_ = new QStackedWidget(window_.get());
    layout->addWidget(stack_);
    installView_ = new installMoudle(context_, window_.get(), stack_);
    runningView_ = new runningMoudle(context_, stack_);
    unistallView_ = new unistallMoudle(context_, window_.get(), stack_);
    stack_->addWidget(installView_);
    stack_->addWidget(runningView_);
    stack_->addWidget(unistallView_);
    // Switches the page directly rather than through showWindow, so a window the user has moved is
    // not centred again.
    runningView_->uu = [this] { stack_->setCurrentWidget(unistallView_); };
}

// Defined here because unique_ptr needs the complete QWidget to delete it, and the header only
// declares that class.
AppDelegate::~AppDelegate() = default;

QWidget* AppDelegate::currentView() const {
    return stack_->currentWidget();
}

void AppDelegate::applicationDidFinishLaunching() {
    if (!context_.paths.clientInstalled()) {
        showWindow(installView_);
        return;
    }
    context_.runner.doShellScript(
        window_.get(), QStringLiteral("isRunning.sh"), {context_.paths.clientFolder()},
        [this](const ScriptRun& run) {
            // A run that timed out, never started or printed "0" with a line break counts as
            // running too.
            showWindow(clientIsRunning(run) ? static_cast<QWidget*>(runningView_) : unistallView_);
        });
}

void AppDelegate::showWindow(QWidget* view) {
    stack_->setCurrentWidget(view);
    ui::centerWindow(window_.get());
    window_->show();
}

}  // namespace lumora::installer
