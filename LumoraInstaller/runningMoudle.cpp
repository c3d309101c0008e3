/*
 * Shows the notice that the client is running and, when the user goes on, runs kill.sh and hands
 * over to the next view through the uu callback.
 */
#include "LumoraInstaller/runningMoudle.h"

#include <QPushButton>
#include <QTextEdit>

#include "ui_RunningView.h"

namespace lumora::installer {

runningMoudle::runningMoudle(InstallerContext& context, QWidget* parent)
    : QWidget(parent), context_(context), ui_(new Ui::RunningView) {
    ui_->setupUi(this);
    ui_->textView->setPlainText(
        QStringLiteral("\n\n\t尊敬的用户，您好！\n\n\t您的电脑正在运行Lumora校园客户端程序，如果您"
                       "要安装或卸载Lumora校园，"
                       "请点击“继续”(本程序将会强行停止正在运行的Lumora校园)"
                       "，如果您要退出，请点击“取消”！\n\n\t谢谢！"));
    connect(ui_->next, &QPushButton::clicked, this, [this] { goOn(); });
    connect(ui_->cancel, &QPushButton::clicked, this, [this] { exitProgram(); });
}

// Defined here because deleting Ui::RunningView needs its complete type.
runningMoudle::~runningMoudle() = default;

void runningMoudle::goOn() {
    if (busy_)
        return;
    busy_ = true;
    ui_->next->setEnabled(false);
    ui_->cancel->setEnabled(false);
    // The script's outcome is not examined, so uu also follows a run that failed or timed out.
    // Passing `this` as the context drops the callback if the page is destroyed first.
    context_.runner.doShellScript(this, QStringLiteral("kill.sh"), {context_.paths.clientFolder()},
                                  [this](const ScriptRun&) {
                                      ui_->next->setEnabled(true);
                                      ui_->cancel->setEnabled(true);
                                      busy_ = false;
                                      // Called last, after the page's state is restored, so
                                      // nothing here touches the page once the next view has taken
                                      // over.
                                      if (uu)
                                          uu();
                                  });
}

void runningMoudle::exitProgram() {
    if (context_.quit)
        context_.quit();
}

}  // namespace lumora::installer
