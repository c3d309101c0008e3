#include "LumoraInstaller/AdminSteps.h"

#include <QFileInfo>

#include "LumoraInstaller/ServiceUnit.h"

namespace lumora::installer {

namespace {

bool present(const QString& path) {
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

}  // namespace

AdminSteps::AdminSteps(const InstallerPaths& paths, const ScriptRunner& runner)
    : paths_(paths), runner_(runner) {}

StepResult AdminSteps::install(const QString& password) const {
    QString error;
    const auto unit = GeneratedUnit::create(paths_.unitTemplate(), paths_.daemonProgram(),
                                            InstallerPaths::kUnitName, &error);
    if (!unit)
        return {StepOutcome::Failed, QStringLiteral("无法生成拨号服务的配置文件。")};
    const ScriptRun run = runner_.doExpectScript(QStringLiteral("installExpect.sh"),
                                                 {unit->path(), paths_.unitPath(), paths_.payload,
                                                  paths_.clientFolder(), paths_.daemonFolder()},
                                                 password);
    forgetSudo();
    const bool installed = QFileInfo(paths_.unitPath()).isFile() && paths_.clientInstalled() &&
                           QFileInfo(paths_.daemonFolder()).isDir();
    return judgeStep(run, installed, QStringLiteral("安装后缺少文件，请重新安装。"));
}

StepResult AdminSteps::uninstall(const QString& password) const {
    const ScriptRun run = runner_.doExpectScript(
        QStringLiteral("unistallExpect.sh"),
        {paths_.unitPath(), paths_.clientFolder(), paths_.daemonFolder()}, password);
    forgetSudo();
    const bool removed = !present(paths_.unitPath()) && !present(paths_.clientFolder()) &&
                         !present(paths_.daemonFolder());
    return judgeStep(run, removed, QStringLiteral("卸载后仍有文件残留，请重新卸载。"));
}

void AdminSteps::forgetSudo() const {
    runner_.doShellScript(QStringLiteral("killSudoExpect.sh"));
}

}  // namespace lumora::installer
