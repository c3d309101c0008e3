/*
 * Reads, writes and removes .desktop files for two uses: starting a program at login and listing
 * it among the applications. Both classes hold just a folder and a file name, so each query reads
 * the disk anew. Writing goes through a name check, then the folder's creation, then the file
 * itself, and the first step that fails ends it with false.
 */
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "platform/core/AtomicFile.h"
#include "platform/ui/DesktopEntry.h"
#include "platform/ui/LoginItem.h"

namespace lumora::ui {

namespace {

// An empty folder is what defaultFolder() gives when there is no home for it. It has to fail here,
// because path() would then be "/name.desktop", in the root of the file system.
bool makeFolder(const QString& folder, QString* error) {
    if (folder.isEmpty() || !QDir::isAbsolutePath(folder)) {
        if (error)
            *error = QStringLiteral("no folder for the entry");
        return false;
    }
    const FileResult r = makeFolders(QFile::encodeName(folder).toStdString(), 0700);
    if (!r && error)
        *error = QString::fromStdString(r.message);
    return r.ok;
}

// A file that is not there counts as removed, so the call can be repeated.
bool removeFile(const QString& path, QString* error) {
    QFile f(path);
    if (!f.exists() || f.remove())
        return true;
    if (error)
        *error = f.errorString();
    return false;
}

// Sorted by file name; a file that DesktopFile::read() gives nothing for is left out without an
// error.
QList<QPair<QString, xdg::DesktopFile>> entriesIn(const QString& folder) {
    QList<QPair<QString, xdg::DesktopFile>> out;
    const QStringList names = QDir(folder).entryList({QStringLiteral("*.desktop")},
                                                     QDir::Files | QDir::Readable, QDir::Name);
    for (const QString& name : names)
        if (auto f = xdg::DesktopFile::read(folder + QLatin1Char('/') + name))
            out.append({name, *f});
    return out;
}

// The suffix alone is 8 characters, so "a.desktop" passes and ".desktop" does not. Refusing a
// slash keeps the path inside the folder.
bool validFileName(const QString& name) {
    return name.endsWith(QLatin1String(".desktop")) && name.size() > 8 &&
           !name.contains(QLatin1Char('/')) && !name.startsWith(QLatin1Char('.'));
}

}  // namespace

// ---- LoginItem ----

QString LoginItem::defaultFolder() {
    const QString home = xdg::configHome();
    return home.isEmpty() ? QString() : home + QStringLiteral("/autostart");
}

QList<QPair<QString, xdg::DesktopFile>> LoginItem::entries(const QString& folder) {
    return entriesIn(folder);
}

LoginItem::LoginItem() : LoginItem(Options{}) {}

LoginItem::LoginItem(Options options) : options_(std::move(options)) {
    // The default may be empty as well; add() then fails in makeFolder().
    if (options_.folder.isEmpty())
        options_.folder = defaultFolder();
}

QString LoginItem::path() const {
    return options_.folder + QLatin1Char('/') + options_.fileName;
}

std::optional<xdg::DesktopFile> LoginItem::entry() const {
    return xdg::DesktopFile::read(path());
}

// True only for an entry that is in force: one marked Hidden counts as absent. Just the first word
// of the command is compared, so "/opt/app --tray" matches "/opt/app" whatever its arguments are.
bool LoginItem::contains(const QString& program) const {
    const auto e = entry();
    if (!e || e->boolValue(QStringLiteral("Hidden")))
        return false;
    const auto args = e->execArguments();
    return args && !args->isEmpty() && args->first() == program;
}

bool LoginItem::add(const QString& program, const QStringList& arguments, QString* error) {
    if (!validFileName(options_.fileName)) {
        if (error)
            *error = QStringLiteral("bad entry file name");
        return false;
    }
    if (!makeFolder(options_.folder, error))
        return false;
    xdg::ApplicationFields f;
    f.name = options_.name;
    // The program goes first because contains() looks for it there.
    f.exec = QStringList{program} + arguments;
    f.icon = options_.icon;
    return xdg::applicationEntry(f).write(path(), error, 0600);
}

bool LoginItem::remove(QString* error) {
    return removeFile(path(), error);
}

// ---- DesktopEntry ----

QString DesktopEntry::defaultFolder() {
    const QString home = xdg::dataHome();
    return home.isEmpty() ? QString() : home + QStringLiteral("/applications");
}

QList<QPair<QString, xdg::DesktopFile>> DesktopEntry::entries(const QString& folder) {
    return entriesIn(folder);
}

DesktopEntry::DesktopEntry(QString folder, QString fileId)
    : folder_(std::move(folder)), fileId_(std::move(fileId)) {}

QString DesktopEntry::path() const {
    return folder_ + QLatin1Char('/') + fileId_;
}

// Tells only that the file is there; read() may still return nothing for it.
bool DesktopEntry::exists() const {
    return validFileName(fileId_) && QFileInfo::exists(path());
}

std::optional<xdg::DesktopFile> DesktopEntry::read() const {
    if (!validFileName(fileId_))
        return std::nullopt;
    return xdg::DesktopFile::read(path());
}

bool DesktopEntry::write(const xdg::ApplicationFields& fields, QString* error, int mode) {
    return write(xdg::applicationEntry(fields), error, mode);
}

bool DesktopEntry::write(const xdg::DesktopFile& file, QString* error, int mode) {
    if (!validFileName(fileId_)) {
        if (error)
            *error = QStringLiteral("bad desktop file id");
        return false;
    }
    if (!makeFolder(folder_, error))
        return false;
    return file.write(path(), error, mode);
}

bool DesktopEntry::remove(QString* error) {
    // write() refuses such a name, so there is no entry of ours to remove.
    if (!validFileName(fileId_))
        return true;
    return removeFile(path(), error);
}

}  // namespace lumora::ui
