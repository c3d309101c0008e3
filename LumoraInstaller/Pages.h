#pragma once
// Pieces shared by the installer's pages: the step images, the user's name for the password
// window, and the alerts the pages show.
#include <QPixmap>
#include <QString>

#include "LumoraInstaller/InstallerPaths.h"
#include "platform/ui/Prompter.h"

namespace lumora::installer {

class ScriptRunner;

// "on.png" or "off.png" from the installer's resources (drawn from the image table when the
// file is missing).
QPixmap stepImage(const InstallerPaths& paths, bool on);
// The output of "user.sh", trimmed; empty when it fails.
QString userName(const ScriptRunner& runner);

ui::Alert dockQuestion();  // "是否添加快捷方式到dock上？": 是 (1000), 否 (1001)
ui::Alert personalSettingsQuestion();  // "是否删除Lumora校园的个人配置信息？": 保留, 移除
ui::Alert wrongPassword();             // "密码输入错误！"
ui::Alert failure(const QString& message, const QString& reason);  // "安装失败！" / "卸载失败！"

}  // namespace lumora::installer
