// The installer's scripts, run as the installer runs them (the administrator scripts directly,
// as sudo would), against a sandbox root with the fake systemctl and chown.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <functional>
#include <optional>

#include "LumoraInstaller/Scripts.h"
#include "LumoraInstaller/ServiceUnit.h"
#include "LumoraInstaller/tests/Sandbox.h"
#include "platform/ui/testing/UiTest.h"

using namespace std::chrono_literals;
using namespace lumora::installer;
using lumora::installer::test::Sandbox;
using lumora::installer::test::snapshot;

namespace {

ScriptRun script(const QString& name, const QStringList& args) {
    return excuteScript(
        QStringLiteral("/bin/sh"),
        QStringList{lumora::installer::test::installerResources() + QLatin1Char('/') + name} + args,
        {}, 60s);
}

struct Install {
    std::unique_ptr<GeneratedUnit> unit;
    ScriptRun run;
};

Install install(const Sandbox& box, const InstallerPaths& p) {
    Install i;
    i.unit = GeneratedUnit::create(p.unitTemplate(), p.daemonProgram(), InstallerPaths::kUnitName);
    EXPECT_TRUE(i.unit);
    if (!i.unit)
        return i;
    i.run = script(QStringLiteral("installExpect.sh"),
                   {i.unit->path(), p.unitPath(), box.payload, p.clientFolder(), p.daemonFolder()});
    return i;
}

bool succeeded(const ScriptRun& r) {
    return r.end == ScriptRun::End::Exited && r.exitCode == 0 && !r.hasMarker();
}

bool failedWithReason(const ScriptRun& r) {
    return r.end == ScriptRun::End::Exited && r.exitCode != 0 && r.hasMarker() &&
           !r.reason().isEmpty();
}

// Dot files the scripts leave next to what they install (staged trees, old trees, units).
QStringList leftovers(const QString& folder) {
    return QDir(folder)
        .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)
        .filter(QRegularExpression(QStringLiteral("^\\.")));
}

}  // namespace

TEST(InstallScript, InstallsRootOwnedTreesAndStartsTheUnit) {
    Sandbox box;
    const InstallerPaths p = box.paths();
    const Install i = install(box, p);
    ASSERT_TRUE(succeeded(i.run)) << i.run.text().toStdString();

    EXPECT_TRUE(p.clientInstalled());
    EXPECT_EQ(Sandbox::read(p.clientFolder() + QStringLiteral("/version")), "1");
    EXPECT_EQ(Sandbox::read(p.daemonFolder() + QStringLiteral("/version")), "1");
    EXPECT_EQ(Sandbox::read(p.unitPath()), Sandbox::read(i.unit->path()));
    const auto tree = snapshot(p.clientFolder());
    EXPECT_EQ(tree.value(QStringLiteral("bin/")), QStringLiteral("dir 755"));
    EXPECT_TRUE(tree.value(QStringLiteral("bin/LumoraClient")).startsWith("file 755 "));
    EXPECT_TRUE(tree.value(QStringLiteral("version")).startsWith("file 644 "));
    EXPECT_TRUE(snapshot(p.daemonFolder()).value(QStringLiteral("lrnetd")).startsWith("file 755"));
    EXPECT_EQ(snapshot(box.root + QStringLiteral("/opt")).value(QStringLiteral("LumoraClient/")),
              QStringLiteral("dir 755"));

    // Each tree made root's before it is swapped in, and the unit before it is renamed.
    const QStringList chown = box.chownCalls();
    ASSERT_EQ(chown.size(), 3);
    EXPECT_TRUE(chown[0].startsWith(QStringLiteral("-R -h 0:0 -- ") + box.root +
                                    QStringLiteral("/opt/.LumoraClient.new.")));
    EXPECT_TRUE(chown[1].startsWith(QStringLiteral("-R -h 0:0 -- ") + box.root +
                                    QStringLiteral("/opt/.LRePPPoE.new.")));
    EXPECT_TRUE(chown[2].startsWith(QStringLiteral("0:0 -- ")));
    EXPECT_EQ(box.systemctlCalls(),
              (QStringList{QStringLiteral("is-active --quiet com.veltrana.lrnetd.service"),
                           QStringLiteral("daemon-reload"),
                           QStringLiteral("enable --now com.veltrana.lrnetd.service")}));
    EXPECT_EQ(leftovers(box.root + QStringLiteral("/opt")), QStringList());
    EXPECT_EQ(leftovers(QFileInfo(p.unitPath()).path()), QStringList());
}

// A second install replaces both trees whole (no file of the old one stays) and restarts the
// daemon that runs.
TEST(InstallScript, InstallingAgainReplacesTheTreesAndRestartsTheDaemon) {
    Sandbox box;
    const InstallerPaths p = box.paths();
    ASSERT_TRUE(succeeded(install(box, p).run));
    box.writePayload(QStringLiteral("2"));
    QFile::remove(box.state + QStringLiteral("/systemctl.log"));
    const Install again = install(box, p);
    ASSERT_TRUE(succeeded(again.run)) << again.run.text().toStdString();
    EXPECT_EQ(Sandbox::read(p.clientFolder() + QStringLiteral("/version")), "2");
    EXPECT_EQ(Sandbox::read(p.daemonFolder() + QStringLiteral("/version")), "2");
    EXPECT_FALSE(QFile::exists(p.clientFolder() + QStringLiteral("/v1")));
    EXPECT_TRUE(QFile::exists(p.clientFolder() + QStringLiteral("/v2")));
    EXPECT_EQ(box.systemctlCalls().last(), QStringLiteral("restart com.veltrana.lrnetd.service"));
    EXPECT_EQ(leftovers(box.root + QStringLiteral("/opt")), QStringList());
}

// A failure at any point leaves the installed trees and unit as they were, and nothing of the
// attempt behind.
TEST(InstallScript, AFailureKeepsTheInstalledTrees) {
    struct Row {
        const char* name;
        std::function<void(const Sandbox&)> inject;
    } rows[] = {
        {"chown of the daemon's tree fails after the client's was copied",
         [](const Sandbox& b) { Sandbox::write(b.state + QStringLiteral("/chown.fail"), "2"); }},
        {"chown of the unit fails after both trees were copied",
         [](const Sandbox& b) { Sandbox::write(b.state + QStringLiteral("/chown.fail"), "3"); }},
        {"a file where the payload's daemon folder must be",
         [](const Sandbox& b) {
             QDir(b.payload + QStringLiteral("/LRePPPoE")).removeRecursively();
             Sandbox::write(b.payload + QStringLiteral("/LRePPPoE"), "not a folder");
         }},
        {"a file where the unit's folder must be",
         [](const Sandbox& b) {
             const QString folder = b.root + QStringLiteral("/etc/systemd/system");
             QDir(folder).removeRecursively();
             Sandbox::write(folder, "not a folder");
         }},
        {"systemd cannot start the unit",
         [](const Sandbox& b) {
             Sandbox::write(b.state + QStringLiteral("/systemctl.fail"), "enable\n");
         }},
    };
    for (const Row& r : rows) {
        Sandbox box;
        const InstallerPaths p = box.paths();
        box.placeInstalled(QStringLiteral("1"));
        box.writePayload(QStringLiteral("2"));
        r.inject(box);
        const auto client = snapshot(p.clientFolder());
        const auto daemon = snapshot(p.daemonFolder());
        const QByteArray unitBefore = Sandbox::read(p.unitPath());
        const Install again = install(box, p);
        EXPECT_TRUE(failedWithReason(again.run))
            << r.name << ": " << again.run.text().toStdString();
        if (std::string(r.name).rfind("systemd", 0) == 0) {
            // The files are in place; only the service did not start.
            EXPECT_EQ(Sandbox::read(p.clientFolder() + QStringLiteral("/version")), "2");
            continue;
        }
        EXPECT_EQ(snapshot(p.clientFolder()), client) << r.name;
        EXPECT_EQ(snapshot(p.daemonFolder()), daemon) << r.name;
        EXPECT_EQ(leftovers(box.root + QStringLiteral("/opt")), QStringList()) << r.name;
        EXPECT_EQ(Sandbox::read(p.unitPath()), unitBefore) << r.name;
    }
}

// The scripts touch nothing but a folder of the expected name, given as a plain absolute path.
TEST(InstallScript, RefusesFoldersOutsideItsOwn) {
    Sandbox box;
    const InstallerPaths p = box.paths();
    const QString opt = box.root + QStringLiteral("/opt");
    Sandbox::write(opt + QStringLiteral("/Other/keep"), "keep");
    Sandbox::write(opt + QStringLiteral("/real/LumoraClient/keep"), "keep");
    QDir().mkpath(opt + QStringLiteral("/link"));
    ASSERT_TRUE(QFile::link(opt + QStringLiteral("/real/LumoraClient"),
                            opt + QStringLiteral("/link/LumoraClient")));
    Sandbox::write(opt + QStringLiteral("/afile/LRePPPoE"), "a file");
    struct Row {
        const char* name;
        QString client;
        QString daemon;
    } rows[] = {
        {"empty client", QString(), p.daemonFolder()},
        {"relative client", QStringLiteral("opt/LumoraClient"), p.daemonFolder()},
        {"root as daemon", p.clientFolder(), QStringLiteral("/")},
        {"dot part", opt + QStringLiteral("/./LumoraClient"), p.daemonFolder()},
        {"dot-dot part", p.clientFolder(), opt + QStringLiteral("/x/../LRePPPoE")},
        {"trailing slash", p.clientFolder() + QLatin1Char('/'), p.daemonFolder()},
        {"double slash", box.root + QStringLiteral("//opt/LumoraClient"), p.daemonFolder()},
        {"symlink", opt + QStringLiteral("/link/LumoraClient"), p.daemonFolder()},
        {"another name", opt + QStringLiteral("/Other"), p.daemonFolder()},
        {"name as a suffix only", opt + QStringLiteral("/MyLumoraClient"), p.daemonFolder()},
        {"swapped", p.daemonFolder(), p.clientFolder()},
        {"a file where the folder must be", opt + QStringLiteral("/c/LumoraClient"),
         opt + QStringLiteral("/afile/LRePPPoE")},
    };
    const auto unit =
        GeneratedUnit::create(p.unitTemplate(), p.daemonProgram(), InstallerPaths::kUnitName);
    ASSERT_TRUE(unit);
    for (const Row& r : rows) {
        const auto before = snapshot(box.root);
        const ScriptRun in = script(QStringLiteral("installExpect.sh"),
                                    {unit->path(), p.unitPath(), box.payload, r.client, r.daemon});
        EXPECT_TRUE(failedWithReason(in)) << "install, " << r.name;
        const ScriptRun out =
            script(QStringLiteral("unistallExpect.sh"), {p.unitPath(), r.client, r.daemon});
        EXPECT_TRUE(failedWithReason(out)) << "uninstall, " << r.name;
        EXPECT_EQ(snapshot(box.root), before) << r.name;
    }
    EXPECT_TRUE(box.systemctlCalls().isEmpty());
    // The unit's path is held to the same rules.
    for (const QString& unitPath :
         {QStringLiteral("relative.service"), box.root + QStringLiteral("/etc/../x.service"),
          box.root + QStringLiteral("/etc/passwd")}) {
        EXPECT_TRUE(failedWithReason(script(QStringLiteral("unistallExpect.sh"),
                                            {unitPath, p.clientFolder(), p.daemonFolder()})))
            << unitPath.toStdString();
    }
    EXPECT_TRUE(failedWithReason(script(QStringLiteral("installExpect.sh"), {unit->path()})));
}

// Uninstalling removes the unit and the two folders and nothing else.
TEST(UninstallScript, RemovesExactlyThreeThings) {
    Sandbox box;
    const InstallerPaths p = box.paths();
    ASSERT_TRUE(succeeded(install(box, p).run));
    Sandbox::write(box.root + QStringLiteral("/opt/Other/file"), "x");
    Sandbox::write(box.root + QStringLiteral("/opt/LumoraClient.bak/file"), "x");
    Sandbox::write(box.root + QStringLiteral("/etc/systemd/system/other.service"), "x");
    Sandbox::write(box.home + QStringLiteral("/.local/share/LumoraClient/Config/x"), "x");
    const auto before = snapshot(box.root);
    QFile::remove(box.state + QStringLiteral("/systemctl.log"));

    const ScriptRun r = script(QStringLiteral("unistallExpect.sh"),
                               {p.unitPath(), p.clientFolder(), p.daemonFolder()});
    ASSERT_TRUE(succeeded(r)) << r.text().toStdString();
    auto expected = before;
    for (auto it = expected.begin(); it != expected.end();) {
        const QString path = box.root + QLatin1Char('/') + it.key();
        const bool removed = path.startsWith(p.clientFolder() + QLatin1Char('/')) ||
                             path.startsWith(p.daemonFolder() + QLatin1Char('/')) ||
                             path == p.unitPath();
        it = removed ? expected.erase(it) : std::next(it);
    }
    EXPECT_EQ(snapshot(box.root), expected);
    EXPECT_EQ(box.systemctlCalls(),
              (QStringList{QStringLiteral("disable --now com.veltrana.lrnetd.service"),
                           QStringLiteral("daemon-reload")}));

    // Nothing left to remove is no failure.
    EXPECT_TRUE(succeeded(script(QStringLiteral("unistallExpect.sh"),
                                 {p.unitPath(), p.clientFolder(), p.daemonFolder()})));
    // A service that will not stop keeps everything.
    ASSERT_TRUE(succeeded(install(box, p).run));
    Sandbox::write(box.state + QStringLiteral("/systemctl.fail"), "disable\n");
    const auto installed = snapshot(box.root);
    EXPECT_TRUE(failedWithReason(script(QStringLiteral("unistallExpect.sh"),
                                        {p.unitPath(), p.clientFolder(), p.daemonFolder()})));
    EXPECT_EQ(snapshot(box.root), installed);
}

// delAll.sh removes the data folder and the autostart entry under the user's home only.
TEST(DelAllScript, HomeTable) {
    struct Row {
        const char* name;
        std::optional<QString> home;  // nullopt: unset; "<home>": the sandbox's
        std::optional<QString> dataHome;
        bool removes;
    } rows[] = {
        {"XDG folders", QStringLiteral("<home>"), QStringLiteral("<data>"), true},
        {"defaults under HOME", QStringLiteral("<home>"), std::nullopt, true},
        {"relative XDG_DATA_HOME is ignored", QStringLiteral("<home>"),
         QStringLiteral("relative/share"), true},
        {"HOME unset", std::nullopt, std::nullopt, false},
        {"HOME empty", QString(), std::nullopt, false},
        {"HOME relative", QStringLiteral("home/user"), std::nullopt, false},
    };
    for (const Row& r : rows) {
        Sandbox box;
        const QString data = box.home + QStringLiteral("/.local/share/LumoraClient");
        const QString autostart =
            box.home + QStringLiteral("/.config/autostart/LumoraClient.desktop");
        const QString other = box.home + QStringLiteral("/.config/autostart/Other.desktop");
        Sandbox::write(data + QStringLiteral("/Config/Perferences.dat"), "x");
        Sandbox::write(autostart, "x");
        Sandbox::write(other, "x");
        const auto before = snapshot(box.root);
        const auto set = [&](const char* name, const std::optional<QString>& v) {
            if (!v)
                qunsetenv(name);
            else
                qputenv(name, QString(*v)
                                  .replace(QStringLiteral("<home>"), box.home)
                                  .replace(QStringLiteral("<data>"), box.dataHome)
                                  .toUtf8());
        };
        set("HOME", r.home);
        set("XDG_DATA_HOME", r.dataHome);
        qunsetenv("XDG_CONFIG_HOME");
        const ScriptRun run = script(QStringLiteral("delAll.sh"), {});
        if (r.removes) {
            EXPECT_TRUE(succeeded(run)) << r.name << run.text().toStdString();
            EXPECT_FALSE(QFileInfo::exists(data)) << r.name;
            EXPECT_FALSE(QFileInfo::exists(autostart)) << r.name;
            EXPECT_TRUE(QFileInfo::exists(other)) << r.name;
        } else {
            EXPECT_TRUE(failedWithReason(run)) << r.name;
            EXPECT_EQ(snapshot(box.root), before) << r.name;
        }
    }
}

// isRunning.sh and kill.sh against a real process of the installed program.
TEST(RunningScripts, SeeAndStopTheUsersClient) {
    Sandbox box;
    const InstallerPaths p = box.paths();
    box.placeInstalled(QStringLiteral("1"));
    EXPECT_EQ(script(QStringLiteral("isRunning.sh"), {p.clientFolder()}).output, "0");

    // The same program elsewhere is not the installed client.
    const QString elsewhere = box.base + QStringLiteral("/LumoraClient");
    Sandbox::write(elsewhere, Sandbox::read(p.clientProgram()), true);
    QProcess other;
    other.start(elsewhere, {QStringLiteral("1000")});
    ASSERT_TRUE(other.waitForStarted());
    QProcess client;
    client.start(p.clientProgram(), {QStringLiteral("1000")});
    ASSERT_TRUE(client.waitForStarted());

    EXPECT_EQ(script(QStringLiteral("isRunning.sh"), {p.clientFolder()}).output, "1\n");
    const ScriptRun killed = script(QStringLiteral("kill.sh"), {p.clientFolder()});
    EXPECT_TRUE(succeeded(killed)) << killed.text().toStdString();
    // The script's wait may already have seen the client end.
    EXPECT_TRUE(client.state() == QProcess::NotRunning || client.waitForFinished());
    EXPECT_EQ(client.exitStatus(), QProcess::CrashExit);
    EXPECT_EQ(script(QStringLiteral("isRunning.sh"), {p.clientFolder()}).output, "0");
    EXPECT_EQ(other.state(), QProcess::Running);
    other.kill();
    other.waitForFinished();

    EXPECT_TRUE(failedWithReason(script(QStringLiteral("isRunning.sh"), {})));
    EXPECT_TRUE(failedWithReason(script(QStringLiteral("kill.sh"), {QStringLiteral("opt")})));
}

TEST(RunningScripts, UserScriptNamesTheUser) {
    QProcess id;
    id.start(QStringLiteral("id"), {QStringLiteral("-un")});
    id.waitForFinished();
    const ScriptRun r = script(QStringLiteral("user.sh"), {});
    EXPECT_TRUE(succeeded(r));
    EXPECT_EQ(r.output, id.readAllStandardOutput());
}
