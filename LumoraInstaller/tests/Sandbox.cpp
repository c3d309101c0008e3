/*
 * Builds a throwaway installation tree in a temporary folder, points the process environment at it
 * and runs the installer's shell scripts there against fake system tools. The constructor lays out
 * folders, resources, settings and a version 1 payload; tests then run scripts through the
 * sandbox, which start a process and wait for its result. The fakes' records and markers are read
 * back from the shared state folder, while snapshots turn file trees into maps that can be
 * compared before and after a run. Environment and umask belong to the whole process, so sandboxes
 * that overlap must be destroyed in reverse order of construction.
 */
#include "LumoraInstaller/tests/Sandbox.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <optional>

#include "platform/ui/testing/UiTest.h"

namespace lumora::installer::test {

namespace {

// The constructor saves these before overwriting them and the destructor puts them back. A
// variable newly set in the constructor has to be listed here too, or its value would leak into
// the next test.
const char* const kVariables[] = {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "PATH", "FAKE_STATE"};

// What the sandbox's copy of the resources holds (the payload is the sandbox's own).
const char* const kResourceFiles[] = {"isRunning.sh",
                                      "kill.sh",
                                      "user.sh",
                                      "installExpect.sh",
                                      "unistallExpect.sh",
                                      "killSudoExpect.sh",
                                      "adminCommon.sh",
                                      "delAll.sh",
                                      "on.png",
                                      "off.png",
                                      "com.veltrana.lrnetd.service"};

}  // namespace

// An unset variable yields an empty string, so the paths built from it would start at the
// filesystem root; the test run has to set it.
QString installerResources() {
    return qEnvironmentVariable("LUMORA_INSTALLER_RESOURCES");
}

QString fakesFolder() {
    return qEnvironmentVariable("LUMORA_SOURCE_DIR") +
           QStringLiteral("/LumoraInstaller/tests/fakes");
}

// Turns the callback-style excuteScript into a blocking call: the callback fills the optional, and
// spinUntil waits for it to hold a value. If the wait gives up, the test is marked failed but
// continues with a default ScriptRun, so callers still get an object to inspect.
ScriptRun runNow(const QString& program, const QStringList& arguments,
                 const QStringList& environment, const QByteArray& input) {
    QObject context;
    std::optional<ScriptRun> result;
    excuteScript(
        &context, program, arguments, input, std::chrono::hours(1),
        [&result](const ScriptRun& r) { result = r; }, environment);
    EXPECT_TRUE(lumora::ui::test::spinUntil([&] { return result.has_value(); }))
        << program.toStdString() << " " << arguments.join(' ').toStdString();
    return result.value_or(ScriptRun{});
}

Sandbox::Sandbox() : umask_(::umask(022)) {
    // Folders the installer hands to root must not be writable by a shared group, whatever the
    // umask the tests run under.
    // Canonical: the scripts refuse paths through a link.
    base = QFileInfo(QString::fromStdString(dir_.path())).canonicalFilePath();
    // The spaces in "root dir" and "fake state" travel through the scripts' arguments and
    // variables, so a shell expansion without quotes would split the path and show up as a
    // failure.
    root = base + QStringLiteral("/root dir");
    home = root + QStringLiteral("/home/user");
    dataHome = home + QStringLiteral("/.local/share");
    configHome = home + QStringLiteral("/.config");
    state = base + QStringLiteral("/fake state");
    payload = base + QStringLiteral("/payload");
    resources = base + QStringLiteral("/Resources");
    for (const QString& f :
         {root + QStringLiteral("/opt"), root + QStringLiteral("/etc/systemd/system"),
          root + QStringLiteral("/run/systemd/system"), dataHome, configHome, state})
        QDir().mkpath(f);
    placeFakes(root);
    // Copies go through write(), which sets a fixed mode: 0755 if the source is executable, 0644
    // otherwise. Other permission bits of the source are not carried over.
    for (const char* name : kResourceFiles) {
        const QString from = installerResources() + QLatin1Char('/') + QLatin1String(name);
        write(resources + QLatin1Char('/') + QLatin1String(name), read(from),
              QFileInfo(from).isExecutable());
    }
    // SudoPath names the fake sudo by its full path, so code that takes sudo from these settings
    // reaches the fake without a PATH lookup.
    write(resources + QStringLiteral("/InstallerSettings.plist"),
          QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n"
                         "<dict>\n\t<key>ScriptTimeout</key>\n\t<integer>300</integer>\n"
                         "\t<key>SudoPath</key>\n\t<string>%1/sudo</string>\n</dict>\n</plist>\n")
              .arg(fakesFolder())
              .toUtf8());
    // Has to run before the qputenv calls below, which would otherwise be what gets saved. An
    // unset variable is stored as a null byte array.
    for (const char* v : kVariables)
        saved_[v] = qgetenv(v);
    qputenv("HOME", home.toUtf8());
    qputenv("XDG_DATA_HOME", dataHome.toUtf8());
    qputenv("XDG_CONFIG_HOME", configHome.toUtf8());
    qputenv("FAKE_STATE", state.toUtf8());
    // The fakes come first, so a tool looked up by bare name resolves to its fake, while tools
    // without one are still found in the saved PATH.
    qputenv("PATH", (fakesFolder() + QLatin1Char(':')).toUtf8() + saved_["PATH"]);
    // Comes after the resources are in place because it also replaces the unit template there with
    // one tagged for this version.
    writePayload(QStringLiteral("1"));
}

// Null and empty differ here: a variable that was unset is removed again, while one that was set
// to an empty string gets that empty string back.
Sandbox::~Sandbox() {
    ::umask(umask_);
    for (auto it = saved_.begin(); it != saved_.end(); ++it) {
        if (it.value().isNull())
            qunsetenv(it.key().constData());
        else
            qputenv(it.key().constData(), it.value());
    }
}

// The entry folder derives from the same dataHome that XDG_DATA_HOME was set to, so the paths
// given to the installer and those a script works out from the environment agree.
InstallerPaths Sandbox::paths() const {
    InstallerPaths p;
    p.root = root;
    p.resources = resources;
    p.payload = payload;
    p.entryFolder = dataHome + QStringLiteral("/applications");
    p.settings = resources + QStringLiteral("/InstallerSettings.plist");
    return p;
}

// Stores the hash as 64 hex digits without a newline. clearRecords() leaves this file alone, so
// the password outlives a reset of the records.
void Sandbox::setPassword(const QString& password) const {
    write(state + QStringLiteral("/sudo.password"),
          QCryptographicHash::hash(password.toUtf8(), QCryptographicHash::Sha256).toHex());
}

// Creates missing parent folders and replaces existing content. The explicit chmod gives the exact
// mode whatever the umask, and also resets the mode of a file that already existed. A failed open
// records a fatal test failure but returns from this function alone; the caller carries on.
void Sandbox::write(const QString& path, const QByteArray& bytes, bool executable) {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    f.write(bytes);
    f.close();
    ::chmod(QFile::encodeName(path).constData(), executable ? 0755 : 0644);
}

// A missing or unreadable file gives empty bytes, the same as an empty file. The record readers
// rely on this: no count file means zero calls and no log means an empty list.
QByteArray Sandbox::read(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Lets a script that is blocked reading a named pipe continue. Returns false if no reader appears
// before the wait gives up, or if the write falls short.
bool Sandbox::releaseGate(const QString& gate) {
    const QByteArray path = QFile::encodeName(gate);
    int fd = -1;
    // With O_NONBLOCK, opening a pipe for writing fails until some process has it open for
    // reading, so a successful open proves the script has reached the gate. Without the flag, open
    // itself would block and the wait could not give up.
    if (!lumora::ui::test::spinUntil([&] {
            return (fd = ::open(path.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) >= 0;
        }))
        return false;
    ::unlink(path.constData());
    // The name is already unlinked at this point, but the reader keeps its open end and still
    // receives the line.
    const bool written = ::write(fd, "go\n", 3) == 3;
    ::close(fd);
    return written;
}

// Puts the fakes inside the given root as well as on PATH, so a script that looks for these tools
// beneath its root finds them there too.
void Sandbox::placeFakes(const QString& root) {
    for (const char* fake : {"systemctl", "chown", "udevadm"}) {
        const QString from = fakesFolder() + QLatin1Char('/') + QLatin1String(fake);
        write(root + QStringLiteral("/usr/local/bin/") + QLatin1String(fake), read(from), true);
    }
}

// The versions differ on purpose-relevant points: the rules and icon change content, the peers
// file stays the same, "1" alone has lumora-ip-up and other versions have the desktop entry
// instead. Going from "1" to "2" therefore covers a changed, an unchanged, a removed and an added
// file.
QMap<QString, QByteArray> Sandbox::systemFiles(const QString& version) {
    const QByteArray v = version.toUtf8();
    QMap<QString, QByteArray> files = {
        {QStringLiteral("etc/udev/rules.d/70-lumora-datacard.rules"),
         "# version " + v + "\nSUBSYSTEM==\"tty\", GROUP=\"dip\"\n"},
        {QStringLiteral("etc/ppp/peers/lumora"), "noauth\n"},
        {QStringLiteral("usr/share/icons/hicolor/48x48/apps/lumora.png"), "png " + v},
    };
    if (version == QLatin1String("1"))
        files[QStringLiteral("etc/ppp/lumora-ip-up")] = "#!/bin/sh\nexit 0\n";
    else
        files[QStringLiteral("usr/share/applications/com.qorvid.lumoraclient.desktop")] =
            "[Desktop Entry]\nType=Application\nName=Lumora\nExec=/opt/LumoraClient/bin/"
            "LumoraClient\n";
    return files;
}

// Replaces the whole payload, so nothing of an earlier version remains in it. Without the system
// flag the payload has no system folder at all.
void Sandbox::writePayload(const QString& version, bool system) const {
    QDir(payload).removeRecursively();
    const QString unitTemplate = resources + QStringLiteral("/com.veltrana.lrnetd.service");
    // Starts from the original template, not the sandbox's copy, so tags don't pile up over
    // repeated calls. For version "2", "Description=X" becomes "Description=(2) X".
    write(unitTemplate, read(installerResources() + QStringLiteral("/com.veltrana.lrnetd.service"))
                            .replace("Description=", "Description=(" + version.toUtf8() + ") "));
    if (system) {
        const auto files = systemFiles(version);
        for (auto it = files.begin(); it != files.end(); ++it)
            write(payload + QStringLiteral("/LumoraClient/system/") + it.key(), it.value());
    }
    const QString client = payload + QStringLiteral("/LumoraClient");
    const QString daemon = payload + QStringLiteral("/LRePPPoE");
    // The client is a copy of the real sleep binary, so it runs as a native program under the
    // client's own path for as many seconds as its argument says.
    QFile sleep(QStringLiteral("/bin/sleep"));
    ASSERT_TRUE(sleep.open(QIODevice::ReadOnly));
    write(client + QStringLiteral("/bin/LumoraClient"), sleep.readAll(), true);
    write(client + QStringLiteral("/Resources/AppIcon.png"), "png");
    write(client + QStringLiteral("/version"), version.toUtf8());
    // The file name itself depends on the version, so files of an old version left behind after an
    // update show up as an extra entry, such as v1 beside v2.
    write(client + QStringLiteral("/v") + version, version.toUtf8());
    write(daemon + QStringLiteral("/lrnetd"), "#!/bin/sh\nexit 0\n", true);
    write(daemon + QStringLiteral("/version"), version.toUtf8());
}

// Writes account files under the root with the current user's real passwd line and a dip group
// holding the given members, a comma-separated list in group file format. Empty bytes give a group
// without members.
void Sandbox::placeDialGroup(const QByteArray& members) const {
    const passwd* pw = ::getpwuid(::getuid());
    ASSERT_NE(pw, nullptr);
    QProcess getent;
    getent.start(QStringLiteral("getent"),
                 {QStringLiteral("passwd"), QString::fromLocal8Bit(pw->pw_name)});
    ASSERT_TRUE(getent.waitForFinished());
    write(root + QStringLiteral("/etc/passwd"), getent.readAllStandardOutput());
    write(root + QStringLiteral("/etc/group"), "users:x:100:\ndip:x:30:" + members + "\n");
}

// Runs the real install script, so later steps start from what it actually produces. The records
// are cleared afterwards so that a test counts just its own calls; the fakes' unit state stays.
void Sandbox::placeInstalled(const QString& version, bool system) const {
    writePayload(version, system);
    const ScriptRun run = script(QStringLiteral("installExpect.sh"), installArguments());
    ASSERT_TRUE(run.end == ScriptRun::End::Exited && run.exitCode == 0 && !run.hasMarker())
        << run.text().toStdString();
    clearRecords();
}

// The install and uninstall scripts go through rootEntryCommand, the installer's own way of
// building that command, while the others are started directly from the sandbox's resources. The
// first element is the program to run.
QStringList Sandbox::command(const QString& name, const QStringList& arguments) const {
    if (name == QLatin1String("installExpect.sh") || name == QLatin1String("unistallExpect.sh"))
        return QStringList{QStringLiteral("/bin/sh")} +
               rootEntryCommand(resources, name, arguments);
    return QStringList{QStringLiteral("/bin/sh"), resources + QLatin1Char('/') + name} + arguments;
}

// Supplies the variables sudo sets for the command it starts, because script() runs the scripts
// without going through sudo.
QStringList Sandbox::sudoEnvironment() const {
    const passwd* pw = ::getpwuid(::getuid());
    return {QStringLiteral("SUDO_UID=%1").arg(::getuid()),
            QStringLiteral("SUDO_GID=%1").arg(::getgid()),
            QStringLiteral("SUDO_USER=") + QString::fromLocal8Bit(pw ? pw->pw_name : "")};
}

ScriptRun Sandbox::script(const QString& name, const QStringList& arguments,
                          const QStringList& environment) const {
    const QStringList argv = command(name, arguments);
    return runNow(argv.first(), argv.mid(1), sudoEnvironment() + environment);
}

// The scripts take these by position, so the order matters. Uninstall takes the same list without
// the unit template and the payload.
QStringList Sandbox::installArguments() const {
    const InstallerPaths p = paths();
    return {p.unitTemplate(), p.unitPath(),     payload,
            p.clientFolder(), p.daemonFolder(), p.runFolder()};
}

QStringList Sandbox::uninstallArguments() const {
    const InstallerPaths p = paths();
    return {p.unitPath(), p.clientFolder(), p.daemonFolder(), p.runFolder()};
}

// Calls are numbered from 1: a count of 2 means sudo.1.argv and sudo.2.argv are read, in that
// order.
QList<QStringList> Sandbox::sudoCalls() const {
    QList<QStringList> calls;
    const int count = read(state + QStringLiteral("/sudo.count")).trimmed().toInt();
    for (int n = 1; n <= count; ++n) {
        QString argv = QString::fromUtf8(read(state + QStringLiteral("/sudo.%1.argv").arg(n)));
        // Arguments are separated by NUL, which keeps spaces and newlines inside them intact. The
        // final NUL is dropped first, since "a\0b\0" would otherwise split into three parts, the
        // last one empty.
        if (argv.endsWith(QChar(0)))
            argv.chop(1);
        calls << argv.split(QChar(0));
    }
    return calls;
}

// Counts the calls with more than one argument. A call with a single argument is left out, as is
// one with an empty record, which splits into one empty string.
int Sandbox::privilegedCalls() const {
    int n = 0;
    for (const QStringList& c : sudoCalls())
        n += c.size() > 1;
    return n;
}

QStringList Sandbox::systemctlCalls() const {
    return QString::fromUtf8(read(state + QStringLiteral("/systemctl.log")))
        .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QStringList Sandbox::chownCalls() const {
    return QString::fromUtf8(read(state + QStringLiteral("/chown.log")))
        .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QStringList Sandbox::records() const {
    QStringList out;
    QDirIterator it(state, QDir::Files);
    while (it.hasNext())
        out << it.next();
    return out;
}

// Deletes the call logs but keeps the password and the unit.enabled and unit.active markers, which
// are state and not history. With sudo.count gone, sudoCalls() returns an empty list.
void Sandbox::clearRecords() const {
    for (const QString& file : records()) {
        const QString name = QFileInfo(file).fileName();
        if (name == QLatin1String("sudo.count") || name.endsWith(QLatin1String(".argv")) ||
            name.endsWith(QLatin1String(".env")) || name == QLatin1String("systemctl.log") ||
            name == QLatin1String("chown.log"))
            QFile::remove(file);
    }
}

bool Sandbox::unitEnabled() const {
    return QFileInfo::exists(state + QStringLiteral("/unit.enabled"));
}

bool Sandbox::unitActive() const {
    return QFileInfo::exists(state + QStringLiteral("/unit.active"));
}

// Maps each path below the folder to its type, mode and content hash, so two trees can be compared
// with ==. Owners and timestamps are not part of it. A missing folder gives an empty map.
QMap<QString, QString> snapshot(const QString& folder) {
    QMap<QString, QString> out;
    QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info(path);
        // The folder must be passed without a trailing slash: for "/a/b", the path "/a/b/c/d" is
        // cut after 5 characters to "c/d".
        const QString rel = path.mid(folder.size() + 1);
        struct stat st {};
        ::lstat(QFile::encodeName(path).constData(), &st);
        const QString mode = QString::number(st.st_mode & 07777, 8);
        // Links are tested first because isDir() follows them and would report a link to a folder
        // as a folder. Real folders get a trailing slash in their key, which installed() uses to
        // tell them from files.
        if (info.isSymLink())
            out[rel] = QStringLiteral("link ") + info.symLinkTarget();
        else if (info.isDir())
            out[rel + QLatin1Char('/')] = QStringLiteral("dir ") + mode;
        else if (!S_ISREG(st.st_mode))  // a device or a pipe: never read
            out[rel] = QStringLiteral("special %1 %2").arg(st.st_mode, 0, 8).arg(st.st_rdev);
        else
            out[rel] =
                QStringLiteral("file %1 %2")
                    .arg(mode,
                         QString::fromLatin1(
                             QCryptographicHash::hash(Sandbox::read(path), QCryptographicHash::Sha1)
                                 .toHex()));
    }
    return out;
}

// Not the exact opposite of failedWithReason(): exit code 0 with a marker, or a failure without a
// reason, satisfies neither, so a test should assert the one it means.
bool succeeded(const ScriptRun& r) {
    return r.end == ScriptRun::End::Exited && r.exitCode == 0 && !r.hasMarker();
}

bool failedWithReason(const ScriptRun& r) {
    return r.end == ScriptRun::End::Exited && r.exitCode != 0 && r.hasMarker() &&
           !r.reason().isEmpty();
}

// Looks at the top level of the folder alone and returns the names that begin with a dot.
QStringList leftovers(const QString& folder) {
    return QDir(folder)
        .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)
        .filter(QRegularExpression(QStringLiteral("^\\.")));
}

// The prefix drops the folder entry and whatever is inside it. erase() returns the next iterator,
// so the loop advances by itself in that case.
QMap<QString, QString> rootWithoutLock(const Sandbox& box) {
    auto s = snapshot(box.root);
    for (auto it = s.begin(); it != s.end();)
        it =
            it.key().startsWith(QLatin1String("run/LumoraInstaller")) ? s.erase(it) : std::next(it);
    return s;
}

Installed installed(const Sandbox& box) {
    const InstallerPaths p = box.paths();
    Installed i{snapshot(p.clientFolder()),
                snapshot(p.daemonFolder()),
                Sandbox::read(p.unitPath()),
                box.unitEnabled(),
                {}};
    for (const char* place : {"etc/udev", "etc/ppp", "etc/chatscripts", "usr/share"}) {
        const auto files = snapshot(box.root + QLatin1Char('/') + QLatin1String(place));
        // Keys get their place back in front: "peers/lumora" under etc/ppp becomes
        // "etc/ppp/peers/lumora". Anything with a dot name at any level of its path is skipped,
        // and so are .cache files.
        for (auto it = files.begin(); it != files.end(); ++it) {
            const QString name = QFileInfo(it.key()).fileName();
            // Folders stay (made for the files, or there before); what is in them counts.
            if (!it.key().startsWith(QLatin1Char('.')) && !it.key().contains(QLatin1String("/.")) &&
                !it.key().endsWith(QLatin1Char('/')) && !name.endsWith(QLatin1String(".cache")))
                i.system[QLatin1String(place) + QLatin1Char('/') + it.key()] = it.value();
        }
    }
    return i;
}

// The first value is not the version text but the last 8 digits of the SHA-1 in the version file's
// snapshot entry. It is enough to tell two versions apart in a failure message.
std::string describe(const Installed& i) {
    return "client " + i.client.value(QStringLiteral("version")).right(8).toStdString() + " " +
           std::to_string(i.client.size()) + " entries, daemon " + std::to_string(i.daemon.size()) +
           " entries, unit \"" + i.unit.mid(i.unit.indexOf("Description="), 24).toStdString() +
           "\", " + std::to_string(i.system.size()) + " system files" +
           (i.enabled ? ", enabled" : "");
}

// Works with the payload from writePayload(): the client, a copy of sleep, ends at once when given
// 0, and the daemon is a script that exits 0. A program that cannot start or crashes gives a
// negative result and so counts as not running.
bool programsRun(const Sandbox& box) {
    const InstallerPaths p = box.paths();
    return QProcess::execute(p.clientProgram(), {QStringLiteral("0")}) == 0 &&
           QProcess::execute(p.daemonProgram(), {}) == 0;
}

}  // namespace lumora::installer::test
