#include "LumoraInstaller/Pages.h"

#include <QFile>

#include "LumoraInstaller/Scripts.h"
#include "platform/ui/art/Art.h"

namespace lumora::installer {

QPixmap stepImage(const InstallerPaths& paths, bool on) {
    const QString name = on ? QStringLiteral("on.png") : QStringLiteral("off.png");
    QPixmap p;
    if (QFile::exists(paths.resource(name)) && p.load(paths.resource(name)))
        return p;
    if (const ui::art::Entry* e = ui::art::find(name))
        return QPixmap::fromImage(ui::art::render(*e));
    return {};
}

QString userName(const ScriptRunner& runner) {
    const ScriptRun run = runner.doShellScript(QStringLiteral("user.sh"));
    if (run.end != ScriptRun::End::Exited || run.exitCode != 0 || run.hasMarker())
        return {};
    return run.text().trimmed();
}

ui::Alert dockQuestion() {
    return {ui::Alert::Style::Informational,
            QStringLiteral("是否添加快捷方式到dock上？"),
            QStringLiteral("需要添加，请点击“是”"),
            {QStringLiteral("是"), QStringLiteral("否")}};
}

ui::Alert personalSettingsQuestion() {
    return {ui::Alert::Style::Warning,
            QStringLiteral("是否删除Lumora校园的个人配置信息？"),
            QStringLiteral("需要删除，请点击“移除”"),
            {QStringLiteral("保留"), QStringLiteral("移除")}};
}

ui::Alert wrongPassword() {
    return {ui::Alert::Style::Warning,
            QStringLiteral("密码输入错误！"),
            QStringLiteral("请重新输入密码"),
            {QStringLiteral("确定")}};
}

ui::Alert failure(const QString& message, const QString& reason) {
    return {ui::Alert::Style::Critical, message, reason, {QStringLiteral("确定")}};
}

}  // namespace lumora::installer
