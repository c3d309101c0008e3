#pragma once
// The client's data folder: "LumoraClient" in $XDG_DATA_HOME (default ~/.local/share), mode
// 0700, with its "Config" and "Log" folders. The data centre and the stores share it.
#include <QString>

namespace lumora {

// "<XDG_DATA_HOME>/LumoraClient" for an absolute XDG_DATA_HOME, else
// "<HOME>/.local/share/LumoraClient" for an absolute HOME; empty when neither names a folder.
QString dataFolderFor(const char* xdgDataHome, const char* home);

// The data folder of this process: read from the environment once, on the first call; with
// no home, a private folder made with mkdtemp ("<TMPDIR or /tmp>/LumoraClient-XXXXXX").
// Created (0700) by the first call. Thread-safe.
QString processDataFolder();

// Creates `folder` (0700, with missing parents) and its "Config" and "Log" folders; narrows
// an existing data folder to 0700. Failures are left to the later file operations.
void prepareDataFolder(const QString& folder);

}  // namespace lumora
