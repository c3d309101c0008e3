/*
 * Deletes the client's entries from the user's own entry folder. addToDock and restartDock both
 * work through delAppFromDock, and addToDock then checks the folder again to decide whether it
 * succeeded.
 */
#include "LumoraInstaller/DockEntries.h"

#include <QDir>

#include "platform/ui/DesktopEntry.h"

namespace lumora::installer {

namespace {

// Only the first word of the command line counts, compared as cleaned text:
// "/opt//LumoraClient/bin/LumoraClient" matches, but a command that begins with "env" does not,
// and links are not resolved.
bool startsInstalledClient(const ui::xdg::DesktopFile& entry, const InstallerPaths& paths) {
    const auto args = entry.execArguments();
    return args && !args->isEmpty() &&
           QDir::cleanPath(args->first()) == QDir::cleanPath(paths.clientProgram());
}

}  // namespace

bool addToDock(const InstallerPaths& paths, QString* error) {
    delAppFromDock(paths);
    // Asks the disk instead of the returned list, because an empty list can also mean that there
    // was nothing to remove.
    if (!paths.entryFolder.isEmpty() &&
        ui::DesktopEntry(paths.entryFolder, InstallerPaths::kEntryId).exists()) {
        if (error)
            *error = QStringLiteral("cannot remove ") + paths.entryFolder + QLatin1Char('/') +
                     InstallerPaths::kEntryId;
        return false;
    }
    return true;
}

void restartDock(const InstallerPaths& paths, const ScriptRunner&, const QObject*) {
    delAppFromDock(paths);
}

QStringList delAppFromDock(const InstallerPaths& paths) {
    QStringList removed;
    if (paths.entryFolder.isEmpty())
        return removed;
    // One snapshot serves all passes; it stays valid because a later pass runs only while nothing
    // has been removed.
    const auto entries = ui::DesktopEntry::entries(paths.entryFolder);
    const auto removeWhere = [&](const auto& match) {
        for (const auto& [id, file] : entries) {
            if (!match(id, file))
                continue;
            // Only a successful removal is recorded, so after a failed one the next pass still
            // runs.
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
