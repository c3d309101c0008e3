/*
 * Supplies the pages with images, the user's name and ready-made alerts; the alert functions only
 * build a value and leave showing it to the caller. A step's result passes through stepAlert,
 * which chooses the alert by outcome, while groupNote adds text for a successful install.
 */
#include "LumoraInstaller/Pages.h"

#include <QFile>
#include <QLineEdit>

#include "LumoraInstaller/Scripts.h"
#include "platform/ui/art/Art.h"

namespace lumora::installer {

QPixmap stepImage(const InstallerPaths& paths, bool on) {
    const QString name = on ? QStringLiteral("on.png") : QStringLiteral("off.png");
    QPixmap p;
    // A file that exists but cannot be decoded also falls back to the drawn image; if that is
    // missing too, the pixmap is null.
    if (QFile::exists(paths.resource(name)) && p.load(paths.resource(name)))
        return p;
    if (const ui::art::Entry* e = ui::art::find(name))
        return QPixmap::fromImage(ui::art::render(*e));
    return {};
}

void fillUserName(const ScriptRunner& runner, QLineEdit* field) {
    // The field doubles as the run's context: the result is dropped once the context is gone, so
    // the captured pointer is not used after the field is deleted.
    runner.doShellScript(field, QStringLiteral("user.sh"), {}, [field](const ScriptRun& run) {
        // A script may exit with 0 and still print the failure marker, so both are checked before
        // its output is taken as a name.
        if (run.end == ScriptRun::End::Exited && run.exitCode == 0 && !run.hasMarker())
            field->setText(run.text().trimmed());
    });
}

ui::Alert dockQuestion() {
    return {ui::Alert::Style::Informational,
            QStringLiteral("是否添加快捷方式到dock上？"),
            QStringLiteral("需要添加，请点击“是”"),
            {QStringLiteral("是"), QStringLiteral("否")}};
}

// The first button changes nothing here, while in dockQuestion the first one agrees; answers
// follow button order, so reordering the labels would swap their meaning.
ui::Alert personalSettingsQuestion() {
    return {ui::Alert::Style::Warning,
            QStringLiteral("是否删除Lumora校园的个人配置信息？"),
            QStringLiteral("需要删除，请点击“移除”"),
            {QStringLiteral("保留"), QStringLiteral("移除")}};
}

// Also reached for a password containing a line break, which doExpectScript answers as a refusal
// without running sudo.
ui::Alert wrongPassword() {
    return {ui::Alert::Style::Warning,
            QStringLiteral("密码输入错误！"),
            QStringLiteral("请重新输入密码"),
            {QStringLiteral("确定")}};
}

ui::Alert failure(const QString& message, const QString& reason) {
    return {ui::Alert::Style::Critical, message, reason, {QStringLiteral("确定")}};
}

ui::Alert notAllowed() {
    return {
        ui::Alert::Style::Warning,
        QStringLiteral("当前用户没有管理员权限！"),
        QStringLiteral("该用户不在 sudoers 中，不能安装或卸载，请使用管理员账户或联系系统管理员"),
        {QStringLiteral("确定")}};
}

ui::Alert unsafeFiles(const QString& path) {
    return {ui::Alert::Style::Critical,
            QStringLiteral("安装程序的文件不安全！"),
            QStringLiteral("“%1”可被其他用户修改，请改正其权限后重试").arg(path),
            {QStringLiteral("确定")}};
}

QString groupNote(const StepResult& result) {
    return result.groupAdded ? QStringLiteral("\n\n\t拨号权限将在下次登录后生效。") : QString();
}

ui::Alert stepAlert(const StepResult& result, const QString& failed) {
    switch (result.outcome) {
        case StepOutcome::Refused:
            return wrongPassword();
        case StepOutcome::NotAllowed:
            return notAllowed();
        case StepOutcome::Unsafe:
            // For this outcome the reason holds a bare path, which unsafeFiles puts into its own
            // sentence.
            return unsafeFiles(result.reason);
        // Done would give a failure alert with an empty reason, so call this only for a step that
        // did not succeed.
        case StepOutcome::Done:
        case StepOutcome::Failed:
            break;
    }
    return failure(failed, result.reason);
}

}  // namespace lumora::installer
