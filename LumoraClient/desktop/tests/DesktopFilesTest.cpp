// The client's menu entry, metainfo and theme icons as the installer takes them from the stage
// (LUMORA_SYSTEM mirrors "/"), checked by the desktop's own tools; and the entry's window
// class against the class the client's window really carries on an X server.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "platform/testing/Eventually.h"
#include "platform/testing/RunProgram.h"

namespace {

QString q(const char* text) {
    return QString::fromUtf8(text);
}

const QString kSystem = q(LUMORA_SYSTEM);
const QString kId = q(LUMORA_DESKTOP_ID);
const QString kEntry = kSystem + q("/usr/share/applications/") + kId + q(".desktop");
const QString kMetainfo = kSystem + q("/usr/share/metainfo/") + kId + q(".metainfo.xml");

using Ran = lumora::test::ProgramRun;

Ran run(const QString& program, const QStringList& args) {
    return lumora::test::runProgram(program, args);
}

// The entry's [Desktop Entry] values (read as text: QSettings would take ";" lists apart).
QMap<QString, QString> entryValues() {
    QMap<QString, QString> values;
    QFile f(kEntry);
    if (!f.open(QIODevice::ReadOnly))
        return values;
    for (const QString& line : QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'))) {
        const int eq = line.indexOf(QLatin1Char('='));
        if (eq > 0 && !line.startsWith(QLatin1Char('#')))
            values.insert(line.left(eq), line.mid(eq + 1));
    }
    return values;
}

}  // namespace

TEST(DesktopFiles, TheDesktopsValidatorsAcceptThem) {
    struct Check {
        const char* tool;
        QStringList args;
    };
    const Check checks[] = {
        {"desktop-file-validate", {kEntry}},
        {"appstreamcli", {q("validate"), q("--no-net"), q("--pedantic"), kMetainfo}},
        // The metainfo beside its entry and icons, as they are installed.
        {"appstreamcli", {q("validate-tree"), q("--no-net"), kSystem}},
    };
    for (const Check& c : checks) {
        const QString tool = QStandardPaths::findExecutable(q(c.tool));
        if (tool.isEmpty())
            GTEST_SKIP() << c.tool << " is not installed (scripts/install-deps)";
        const Ran r = run(tool, c.args);
        EXPECT_EQ(r.status, 0) << c.tool << ": " << qPrintable(r.out);
        if (q(c.tool) == q("desktop-file-validate"))  // it says nothing when all is well
            EXPECT_EQ(r.out.trimmed(), QString()) << qPrintable(r.out);
    }
}

// The entry starts the installed client and names its icon by name, which the theme has at
// every size the desktop asks for.
TEST(DesktopFiles, EntryAndThemeIcons) {
    const auto values = entryValues();
    EXPECT_EQ(values.value(q("Exec")), q("/opt/LumoraClient/bin/LumoraClient"));
    EXPECT_EQ(values.value(q("TryExec")), q("/opt/LumoraClient/bin/LumoraClient"));
    EXPECT_EQ(values.value(q("Icon")), kId);
    EXPECT_EQ(values.value(q("Name")), q("Lumora校园"));
    for (const int n : {16, 32, 48, 64, 128, 256}) {
        const QString path =
            kSystem + q("/usr/share/icons/hicolor/%1x%1/apps/").arg(n) + kId + q(".png");
        QImage icon;
        ASSERT_TRUE(icon.load(path)) << qPrintable(path);
        EXPECT_EQ(icon.size(), QSize(n, n)) << qPrintable(path);
        EXPECT_TRUE(icon.hasAlphaChannel());
        // Drawn, not blank: the centre is opaque and a corner transparent.
        EXPECT_EQ(qAlpha(icon.pixel(n / 2, n / 2)), 255) << n;
        EXPECT_EQ(qAlpha(icon.pixel(0, 0)), 0) << n;
    }
}

// StartupWMClass is what the desktop matches a window to its launcher by under X11: the
// class of WM_CLASS that the client's own window carries, measured on a real X server.
TEST(DesktopFiles, StartupWMClassIsTheWindowsClass) {
    for (const char* tool : {"Xvfb", "xprop", "xwininfo"})
        if (QStandardPaths::findExecutable(q(tool)).isEmpty())
            GTEST_SKIP() << tool << " is not installed (scripts/install-deps: xvfb, x11-utils)";
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());

    QProcess server;
    server.start(q("Xvfb"), {q("-displayfd"), q("1"), q("-nolisten"), q("tcp"), q("-screen"),
                             q("0"), q("1024x768x24")});
    ASSERT_TRUE(server.waitForStarted());
    QString display;
    ASSERT_TRUE(lumora::test::eventually([&] {
        server.waitForReadyRead(100);
        display += QString::fromLatin1(server.readAllStandardOutput());
        return display.endsWith(QLatin1Char('\n'));
    })) << "Xvfb gave no display";
    display = QLatin1Char(':') + display.trimmed();

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(q("WAYLAND_DISPLAY"));
    env.remove(q("LUMORA_APP_DIR"));
    env.insert(q("DISPLAY"), display);
    env.insert(q("QT_QPA_PLATFORM"), q("xcb"));
    for (const char* sub : {"runtime", "data", "config", "cache", "run", "ports"})
        QDir().mkpath(tmp.filePath(q(sub)));
    QFile::setPermissions(tmp.filePath(q("runtime")),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    env.insert(q("XDG_RUNTIME_DIR"), tmp.filePath(q("runtime")));
    env.insert(q("XDG_DATA_HOME"), tmp.filePath(q("data")));
    env.insert(q("XDG_CONFIG_HOME"), tmp.filePath(q("config")));
    env.insert(q("XDG_CACHE_HOME"), tmp.filePath(q("cache")));
    // Simulated backends: the client touches no card, keyring or network of this machine.
    env.insert(q("LUMORA_SIMULATION"), tmp.filePath(q("run")));
    env.insert(q("LUMORA_SERIAL_PORT_DIR"), tmp.filePath(q("ports")));
    QProcess client;
    client.setProcessEnvironment(env);
    client.setProcessChannelMode(QProcess::MergedChannels);
    client.start(q(LUMORA_STAGE "/LumoraClient/bin/LumoraClient"), {});
    ASSERT_TRUE(client.waitForStarted());

    // Top-level windows of the X server (no window manager: the root's children) and their
    // classes; the client's main window is the one named by WM_CLASS.
    const auto classes = [&] {
        QStringList found;
        QProcessEnvironment x = QProcessEnvironment::systemEnvironment();
        x.insert(q("DISPLAY"), display);
        QProcess tree;
        tree.setProcessEnvironment(x);
        tree.start(q("xwininfo"), {q("-root"), q("-children")});
        tree.waitForFinished(10000);
        static const QRegularExpression id(q("^\\s+(0x[0-9a-f]+) "));
        for (const QString& line : QString::fromUtf8(tree.readAll()).split(QLatin1Char('\n'))) {
            const auto m = id.match(line);
            if (!m.hasMatch())
                continue;
            QProcess prop;
            prop.setProcessEnvironment(x);
            prop.start(q("xprop"), {q("-id"), m.captured(1), q("WM_CLASS")});
            prop.waitForFinished(10000);
            const QString text = QString::fromUtf8(prop.readAll());
            if (text.contains(q("WM_CLASS(STRING)")))
                found << text.trimmed();
        }
        return found;
    };
    QStringList seen;
    const bool shown = lumora::test::eventually(
        [&] {
            seen = classes();
            return !seen.isEmpty() || client.state() == QProcess::NotRunning;
        },
        std::chrono::seconds(60));
    client.kill();
    client.waitForFinished();
    server.kill();
    server.waitForFinished();
    ASSERT_TRUE(shown && !seen.isEmpty()) << "no window: " << client.readAll().toStdString();

    const QString wmClass = entryValues().value(q("StartupWMClass"));
    ASSERT_FALSE(wmClass.isEmpty());
    // WM_CLASS(STRING) = "<instance>", "<class>"
    static const QRegularExpression pair(q("= \"([^\"]*)\", \"([^\"]*)\""));
    for (const QString& line : seen) {
        const auto m = pair.match(line);
        ASSERT_TRUE(m.hasMatch()) << qPrintable(line);
        EXPECT_EQ(m.captured(2), wmClass) << qPrintable(line);
        std::cout << qPrintable(line) << "\n";
    }
}
