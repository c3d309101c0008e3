/*
 * Settles where the client keeps its data and makes that folder ready for use. processDataFolder
 * asks dataFolderFor for a path built from the environment, falls back to privateTemporaryFolder,
 * and runs prepareDataFolder before the path is handed out. The result is kept for the whole
 * process, so later changes to the environment have no effect.
 */
#include "LMDataMgr/DataFolder.h"

#include <sys/stat.h>

#include <QFile>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/core/AtomicFile.h"

namespace lumora {
namespace {

bool absolute(const char* p) {
    return p && p[0] == '/';
}

QString privateTemporaryFolder() {
    const char* tmp = std::getenv("TMPDIR");
    std::string tmpl = std::string(absolute(tmp) ? tmp : "/tmp") + "/LumoraClient-XXXXXX";
    // mkdtemp writes the final name over the six X characters, so it needs a writable,
    // null-terminated copy.
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!::mkdtemp(buf.data()))
        return {};
    return QFile::decodeName(buf.data());
}

}  // namespace

QString dataFolderFor(const char* xdgDataHome, const char* home) {
    // The XDG base directory rules ignore a relative XDG_DATA_HOME.
    if (absolute(xdgDataHome))
        return QFile::decodeName(xdgDataHome) + "/LumoraClient";
    if (absolute(home))
        return QFile::decodeName(home) + "/.local/share/LumoraClient";
    return {};
}

QString processDataFolder() {
    static const QString folder = [] {
        QString f = dataFolderFor(std::getenv("XDG_DATA_HOME"), std::getenv("HOME"));
        if (f.isEmpty())
            f = privateTemporaryFolder();
        // If mkdtemp failed as well, f is still empty and this call does nothing.
        prepareDataFolder(f);
        return f;
    }();
    return folder;
}

void prepareDataFolder(const QString& folder) {
    if (folder.isEmpty())
        return;
    const std::string path = QFile::encodeName(folder).toStdString();
    makeFolders(path, 0700);
    ::chmod(path.c_str(), 0700);
    makeFolders(path + "/Config", 0700);
    makeFolders(path + "/Log", 0700);
}

}  // namespace lumora
