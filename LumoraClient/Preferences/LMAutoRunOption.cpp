/*
 * Decides whether the user's session starts this program at login, and changes that by writing or
 * hiding autostart entries. environment() gathers the folders and the program path; the other
 * operations take that value, so they can run on any set of folders. Each of them starts from
 * effectiveEntries(), which merges the folders into one entry per file name. Adding checks the
 * merged view first, and deleting walks a snapshot of it while it changes the user's folder.
 */
#include "LumoraClient/Preferences/LMAutoRunOption.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>

#include "platform/foundation/Deployment.h"
#include "platform/ui/LoginItem.h"

namespace {

using lumora::ui::LoginItem;
using lumora::ui::xdg::DesktopFile;

const QString kFileName = QStringLiteral("LumoraClient.desktop");

// An entry without a usable Exec never matches. The comparison is on the exact text, so an Exec
// that names the program through a symbolic link does not match the canonical path.
bool startsProgram(const DesktopFile& f, const QString& program) {
    const auto args = f.execArguments();
    return args && !args->isEmpty() && args->first() == program;
}

// The entries the session would start, by file name: the user's shadow the system's, and the
// first system folder that has a name wins.
QMap<QString, DesktopFile> effectiveEntries(const LMAutoRunOption::Environment& env,
                                            QMap<QString, QString>* origin = nullptr) {
    QMap<QString, DesktopFile> out;
    auto take = [&](const QString& folder) {
        if (folder.isEmpty())
            return;
        for (const auto& [name, file] : LoginItem::entries(folder)) {
            // The first entry taken under a name stays, so the order of the take() calls is the
            // precedence.
            if (out.contains(name))
                continue;
            out.insert(name, file);
            if (origin)
                origin->insert(name, folder);
        }
    };
    // Unreadable user entries still shadow: a broken file of ours must not let a system one
    // through, so its name is reserved first.
    take(env.userFolder);
    const QStringList userNames =
        env.userFolder.isEmpty()
            ? QStringList()
            : QDir(env.userFolder).entryList({QStringLiteral("*.desktop")}, QDir::Files);
    for (const QString& name : userNames)
        if (!out.contains(name)) {
            DesktopFile hidden;
            hidden.setValue(QStringLiteral("Hidden"), QStringLiteral("true"));
            out.insert(name, hidden);
        }
    for (const QString& f : env.systemFolders)
        take(f);
    return out;
}

}  // namespace

LMAutoRunOption::Environment LMAutoRunOption::environment() {
    Environment env;
    QString program = QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath();
    // canonicalFilePath() is empty when the file no longer exists; the plain path is then the best
    // left.
    if (program.isEmpty())
        program = QCoreApplication::applicationFilePath();
    env.program = program;
    if (lumora::isSimulation()) {
        const QString run = lumora::simulationFolder();
        env.userFolder = run + QStringLiteral("/autostart");
        env.systemFolders = {run + QStringLiteral("/xdg/autostart")};
        return env;
    }
    env.userFolder = LoginItem::defaultFolder();
    QString dirs = qEnvironmentVariable("XDG_CONFIG_DIRS");
    if (dirs.isEmpty())
        dirs = QStringLiteral("/etc/xdg");
    for (const QString& d : dirs.split(QLatin1Char(':'), Qt::SkipEmptyParts))
        if (QDir::isAbsolutePath(d))
            env.systemFolders.append(d + QStringLiteral("/autostart"));
    return env;
}

bool LMAutoRunOption::isAppInLoginItem(const Environment& env) {
    const auto entries = effectiveEntries(env);
    for (const DesktopFile& f : entries)
        if (!f.boolValue(QStringLiteral("Hidden")) && startsProgram(f, env.program))
            return true;
    return false;
}

bool LMAutoRunOption::addAppAsLoginItem(const Environment& env) {
    // An entry under another file name is enough here, so no second one is added that would start
    // the program twice.
    if (isAppInLoginItem(env))
        return true;
    LoginItem::Options o;
    o.folder = env.userFolder;
    o.fileName = kFileName;
    return LoginItem(o).add(env.program);
}

bool LMAutoRunOption::deleteAppFromLoginItem(const Environment& env) {
    bool ok = true;
    QMap<QString, QString> origin;
    // Files are removed and written during the loop, but the map was read beforehand and does not
    // change.
    const auto entries = effectiveEntries(env, &origin);
    for (auto it = entries.begin(); it != entries.end(); ++it) {
        if (it->boolValue(QStringLiteral("Hidden")) || !startsProgram(*it, env.program))
            continue;
        LoginItem::Options o;
        o.folder = env.userFolder;
        o.fileName = it.key();
        LoginItem item(o);
        if (origin.value(it.key()) == env.userFolder) {
            // remove() stands before `&& ok` so that it still runs after an earlier failure.
            ok = item.remove() && ok;
            // A system entry of the same name would start the program again once ours is gone.
            Environment systemOnly = env;
            // An empty user folder is skipped by effectiveEntries(), which leaves the system's
            // view alone.
            systemOnly.userFolder.clear();
            const auto below = effectiveEntries(systemOnly);
            if (!below.contains(it.key()) || !startsProgram(below.value(it.key()), env.program))
                continue;
        }
        // The copy keeps the entry's other keys. For a system "a.desktop" it is written as
        // "a.desktop" in the user's folder, where the equal name makes it win.
        DesktopFile hidden = *it;
        hidden.setValue(QStringLiteral("Hidden"), QStringLiteral("true"));
        // Only a folder created here is set to owner-only access; an existing one keeps its
        // permissions.
        if (!QFileInfo::exists(env.userFolder) &&
            (!QDir().mkpath(env.userFolder) ||
             !QFile::setPermissions(env.userFolder,
                                    QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner))) {
            ok = false;
            continue;
        }
        ok = hidden.write(item.path(), nullptr, 0600) && ok;
    }
    return ok;
}
