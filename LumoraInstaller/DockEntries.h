#pragma once
// The client's entry among the desktop's applications. The menu entry, its icons and metainfo
// are system-wide files that the administrator step installs from the payload's
// "LumoraClient/system/" tree, and refreshes the desktop's databases for; the user's own entry
// folder (InstallerPaths::entryFolder) only still holds the entry that older installers wrote
// there, which would stand in front of the system one:
// - addToDock ("add") and restartDock ("restartDock"): the system entry is in place already;
//   both take out the old per-user entry (delAppFromDock);
// - delAppFromDock: removes the client's per-user entries, in passes: the entry with our file
//   id; if there is none, entries named "LumoraClient"; if there are none either, entries
//   named "Lumora校园". The named passes take only entries whose program is the installed
//   client, so the user's own entries stay.
// Main thread.
#include <QString>
#include <QStringList>

#include "LumoraInstaller/InstallerPaths.h"

class QObject;

namespace lumora::installer {

class ScriptRunner;

// True: nothing is left of the old per-user entry. `error` names what could not be removed.
bool addToDock(const InstallerPaths& paths, QString* error = nullptr);
// The same clean-up; the desktop's databases were refreshed by the administrator step, so
// nothing is run here (`runner` and `context` are kept for the callers of the sheet).
void restartDock(const InstallerPaths& paths, const ScriptRunner& runner, const QObject* context);
// The file ids removed.
QStringList delAppFromDock(const InstallerPaths& paths);

}  // namespace lumora::installer
