#include "LumoraInstaller/tests/Sandbox.h"

#include <sys/stat.h>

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

QString installerResources() {
    return qEnvironmentVariable("LUMORA_INSTALLER_RESOURCES");
}

QString fakesFolder() {
    return qEnvironmentVariable("LUMORA_SOURCE_DIR") +
           QStringLiteral("/LumoraInstaller/tests/fakes");
}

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
    for (const char* name : kResourceFiles) {
        const QString from = installerResources() + QLatin1Char('/') + QLatin1String(name);
        write(resources + QLatin1Char('/') + QLatin1String(name), read(from),
              QFileInfo(from).isExecutable());
    }
    write(resources + QStringLiteral("/InstallerSettings.plist"),
          QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n"
                         "<dict>\n\t<key>ScriptTimeout</key>\n\t<integer>300</integer>\n"
                         "\t<key>SudoPath</key>\n\t<string>%1/sudo</string>\n</dict>\n</plist>\n")
              .arg(fakesFolder())
              .toUtf8());
    for (const char* v : kVariables)
        saved_[v] = qgetenv(v);
    qputenv("HOME", home.toUtf8());
    qputenv("XDG_DATA_HOME", dataHome.toUtf8());
    qputenv("XDG_CONFIG_HOME", configHome.toUtf8());
    qputenv("FAKE_STATE", state.toUtf8());
    qputenv("PATH", (fakesFolder() + QLatin1Char(':')).toUtf8() + saved_["PATH"]);
    writePayload(QStringLiteral("1"));
}

Sandbox::~Sandbox() {
    ::umask(umask_);
    for (auto it = saved_.begin(); it != saved_.end(); ++it) {
        if (it.value().isNull())
            qunsetenv(it.key().constData());
        else
            qputenv(it.key().constData(), it.value());
    }
}

InstallerPaths Sandbox::paths() const {
    InstallerPaths p;
    p.root = root;
    p.resources = resources;
    p.payload = payload;
    p.entryFolder = dataHome + QStringLiteral("/applications");
    p.settings = resources + QStringLiteral("/InstallerSettings.plist");
    return p;
}

void Sandbox::setPassword(const QString& password) const {
    write(state + QStringLiteral("/sudo.password"),
          QCryptographicHash::hash(password.toUtf8(), QCryptographicHash::Sha256).toHex());
}

void Sandbox::write(const QString& path, const QByteArray& bytes, bool executable) {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    f.write(bytes);
    f.close();
    ::chmod(QFile::encodeName(path).constData(), executable ? 0755 : 0644);
}

QByteArray Sandbox::read(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void Sandbox::writePayload(const QString& version) const {
    QDir(payload).removeRecursively();
    const QString client = payload + QStringLiteral("/LumoraClient");
    const QString daemon = payload + QStringLiteral("/LRePPPoE");
    QFile sleep(QStringLiteral("/bin/sleep"));
    ASSERT_TRUE(sleep.open(QIODevice::ReadOnly));
    write(client + QStringLiteral("/bin/LumoraClient"), sleep.readAll(), true);
    write(client + QStringLiteral("/Resources/AppIcon.png"), "png");
    write(client + QStringLiteral("/version"), version.toUtf8());
    write(client + QStringLiteral("/v") + version, version.toUtf8());
    write(daemon + QStringLiteral("/lrnetd"), "#!/bin/sh\nexit 0\n", true);
    write(daemon + QStringLiteral("/version"), version.toUtf8());
}

void Sandbox::placeInstalled(const QString& version) const {
    writePayload(version);
    const ScriptRun run = script(QStringLiteral("installExpect.sh"), installArguments());
    ASSERT_TRUE(run.end == ScriptRun::End::Exited && run.exitCode == 0 && !run.hasMarker())
        << run.text().toStdString();
    clearRecords();
}

ScriptRun Sandbox::script(const QString& name, const QStringList& arguments,
                          const QStringList& environment) const {
    return runNow(QStringLiteral("/bin/sh"),
                  QStringList{resources + QLatin1Char('/') + name} + arguments, environment);
}

QStringList Sandbox::installArguments() const {
    const InstallerPaths p = paths();
    return {p.unitTemplate(), p.unitPath(),     payload,
            p.clientFolder(), p.daemonFolder(), p.runFolder()};
}

QStringList Sandbox::uninstallArguments() const {
    const InstallerPaths p = paths();
    return {p.unitPath(), p.clientFolder(), p.daemonFolder(), p.runFolder()};
}

QList<QStringList> Sandbox::sudoCalls() const {
    QList<QStringList> calls;
    const int count = read(state + QStringLiteral("/sudo.count")).trimmed().toInt();
    for (int n = 1; n <= count; ++n) {
        QString argv = QString::fromUtf8(read(state + QStringLiteral("/sudo.%1.argv").arg(n)));
        if (argv.endsWith(QLatin1Char('\n')))
            argv.chop(1);
        calls << argv.split(QLatin1Char('\n'));
    }
    return calls;
}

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

QMap<QString, QString> snapshot(const QString& folder) {
    QMap<QString, QString> out;
    QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info(path);
        const QString rel = path.mid(folder.size() + 1);
        struct stat st {};
        ::lstat(QFile::encodeName(path).constData(), &st);
        const QString mode = QString::number(st.st_mode & 07777, 8);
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

bool succeeded(const ScriptRun& r) {
    return r.end == ScriptRun::End::Exited && r.exitCode == 0 && !r.hasMarker();
}

bool failedWithReason(const ScriptRun& r) {
    return r.end == ScriptRun::End::Exited && r.exitCode != 0 && r.hasMarker() &&
           !r.reason().isEmpty();
}

QStringList leftovers(const QString& folder) {
    return QDir(folder)
        .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)
        .filter(QRegularExpression(QStringLiteral("^\\.")));
}

Installed installed(const Sandbox& box) {
    const InstallerPaths p = box.paths();
    return {snapshot(p.clientFolder()), snapshot(p.daemonFolder()), Sandbox::read(p.unitPath()),
            box.unitEnabled()};
}

std::string describe(const Installed& i) {
    return "client " + std::to_string(i.client.size()) + " entries, daemon " +
           std::to_string(i.daemon.size()) + " entries, unit " + std::to_string(i.unit.size()) +
           " bytes" + (i.enabled ? ", enabled" : "");
}

bool programsRun(const Sandbox& box) {
    const InstallerPaths p = box.paths();
    return QProcess::execute(p.clientProgram(), {QStringLiteral("0")}) == 0 &&
           QProcess::execute(p.daemonProgram(), {}) == 0;
}

}  // namespace lumora::installer::test
