#include "LumoraInstaller/DockEntries.h"

#include <QDir>
#include <QFile>

#include "LumoraInstaller/Scripts.h"
#include "platform/ui/DesktopEntry.h"

namespace lumora::installer {

namespace {

bool startsInstalledClient(const ui::xdg::DesktopFile& entry, const InstallerPaths& paths) {
    const auto args = entry.execArguments();
    return args && !args->isEmpty() &&
           QDir::cleanPath(args->first()) == QDir::cleanPath(paths.clientProgram());
}

}  // namespace

bool addToDock(const InstallerPaths& paths, QString* error) {
    if (paths.entryFolder.isEmpty()) {
        if (error)
            *error = QStringLiteral("no folder for desktop entries");
        return false;
    }
    ui::xdg::ApplicationFields f;
    f.name = QStringLiteral("Lumora校园");
    f.comment = QStringLiteral("Lumora校园客户端");
    f.exec = {paths.clientProgram()};
    f.tryExec = paths.clientProgram();
    f.icon = paths.clientIcon();
    f.categories = {QStringLiteral("Network")};
    return ui::DesktopEntry(paths.entryFolder, InstallerPaths::kEntryId).write(f, error);
}

void restartDock(const InstallerPaths& paths, const ScriptRunner& runner, const QObject* context) {
    if (paths.entryFolder.isEmpty() || !QDir(paths.entryFolder).exists())
        return;
    runner.doProgram(context, QStringLiteral("update-desktop-database"), {paths.entryFolder},
                     [](const ScriptRun&) {});
}

QStringList delAppFromDock(const InstallerPaths& paths) {
    QStringList removed;
    if (paths.entryFolder.isEmpty())
        return removed;
    const auto entries = ui::DesktopEntry::entries(paths.entryFolder);
    const auto removeWhere = [&](const auto& match) {
        for (const auto& [id, file] : entries) {
            if (!match(id, file))
                continue;
            if (ui::DesktopEntry(paths.entryFolder, id).remove())
                removed << id;
        }
    };
    removeWhere([](const QString& id, const ui::xdg::DesktopFile&) {
        return id == InstallerPaths::kEntryId;
    });
    for (const QString& name : {QStringLiteral("LumoraClient"), QStringLiteral("Lumora校园")}) {
        if (!removed.isEmpty())
            break;
        removeWhere([&](const QString&, const ui::xdg::DesktopFile& file) {
            return file.value(QStringLiteral("Name")) == name && startsInstalledClient(file, paths);
        });
    }
    return removed;
}

}  // namespace lumora::installer
