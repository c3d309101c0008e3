#pragma once
// Pieces shared by the installer's pages: the step images, the user's name for the password
// window, and the alerts the pages show.
#include <QPixmap>
#include <QString>

#include "LumoraInstaller/Scripts.h"

#include "LumoraInstaller/InstallerPaths.h"
#include "platform/ui/Prompter.h"

class QLineEdit;

namespace lumora::installer {

// "on.png" or "off.png" from the installer's resources (drawn from the image table when the
// file is missing).
QPixmap stepImage(const InstallerPaths& paths, bool on);
// Puts the output of "user.sh", trimmed, into `field` once the script has ended (nothing when it
// fails or the field is gone by then).
void fillUserName(const ScriptRunner& runner, QLineEdit* field);

ui::Alert dockQuestion();  // "是否添加快捷方式到dock上？": 是 (1000), 否 (1001)
ui::Alert personalSettingsQuestion();  // "是否删除Lumora校园的个人配置信息？": 保留, 移除
ui::Alert wrongPassword();             // "密码输入错误！"
ui::Alert failure(const QString& message, const QString& reason);  // "安装失败！" / "卸载失败！"
ui::Alert notAllowed();                      // "当前用户没有管理员权限！"
ui::Alert unsafeFiles(const QString& path);  // "安装程序的文件不安全！"
// The line the done page adds when the install added the user to the dialling group (empty
// otherwise): the group counts from the user's next login.
QString groupNote(const StepResult& result);
// The alert for a step that did not succeed: `failed` ("安装失败！" / "卸载失败！") for a failure.
ui::Alert stepAlert(const StepResult& result, const QString& failed);

}  // namespace lumora::installer
