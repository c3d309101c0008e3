#include "LumoraInstaller/tests/Sandbox.h"

#include <sys/stat.h>

#include <gtest/gtest.h>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

namespace lumora::installer::test {

namespace {

const char* const kVariables[] = {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "PATH", "FAKE_STATE"};

QString fakesFolder() {
    return qEnvironmentVariable("LUMORA_SOURCE_DIR") +
           QStringLiteral("/LumoraInstaller/tests/fakes");
}

}  // namespace

QString installerResources() {
    return qEnvironmentVariable("LUMORA_INSTALLER_RESOURCES");
}

Sandbox::Sandbox() {
    base = QString::fromStdString(dir_.path());
    root = base + QStringLiteral("/root dir");
    home = root + QStringLiteral("/home/user");
    dataHome = home + QStringLiteral("/.local/share");
    configHome = home + QStringLiteral("/.config");
    state = base + QStringLiteral("/fake state");
    payload = base + QStringLiteral("/payload");
    for (const QString& f : {root + QStringLiteral("/opt"), root + QStringLiteral("/etc"), dataHome,
                             configHome, state})
        QDir().mkpath(f);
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
    p.resources = installerResources();
    p.payload = payload;
    p.entryFolder = dataHome + QStringLiteral("/applications");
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
    const InstallerPaths p = paths();
    for (const auto& [from, to] :
         {std::pair{payload + QStringLiteral("/LumoraClient"), p.clientFolder()},
          std::pair{payload + QStringLiteral("/LRePPPoE"), p.daemonFolder()}}) {
        QDirIterator it(from, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString file = it.next();
            const QString target = to + file.mid(from.size());
            write(target, read(file), QFileInfo(file).isExecutable());
        }
    }
    write(p.unitPath(), "[Unit]\nDescription=installed\n");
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

}  // namespace lumora::installer::test
