#pragma once
// The client's entry among the desktop's applications, in the user's entry folder
// (InstallerPaths::entryFolder):
// - addToDock ("add"): writes "com.qorvid.lumoraclient.desktop" for the installed client;
// - restartDock ("restartDock"): has the desktop re-read the folder (update-desktop-database,
//   when installed; started, not waited for, its outcome ignored);
// - delAppFromDock: removes the client's entries, in passes: the entry with our file id; if
//   there is none, entries named "LumoraClient"; if there are none either, entries named
//   "Lumora校园". The named passes take only entries whose program is the installed client, so
//   the user's own entries stay.
// Main thread.
#include <QString>
#include <QStringList>

#include "LumoraInstaller/InstallerPaths.h"

class QObject;

namespace lumora::installer {

class ScriptRunner;

bool addToDock(const InstallerPaths& paths, QString* error = nullptr);
// `context`: the main-thread object the run belongs to.
void restartDock(const InstallerPaths& paths, const ScriptRunner& runner, const QObject* context);
// The file ids removed.
QStringList delAppFromDock(const InstallerPaths& paths);

}  // namespace lumora::installer
