// The installer's scripts, run as the installer runs them (the administrator scripts directly,
// as sudo would), against a sandbox root with the fake systemctl and chown.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <functional>
#include <optional>

#include "LumoraInstaller/AdminSteps.h"
#include "LumoraInstaller/Scripts.h"
#include "LumoraInstaller/tests/Sandbox.h"
#include "platform/testing/OtherUser.h"
#include "platform/ui/testing/UiTest.h"

using namespace std::chrono_literals;
using namespace lumora::installer;
using lumora::installer::test::describe;
using lumora::installer::test::failedWithReason;
using lumora::installer::test::Installed;
using lumora::installer::test::installed;
using lumora::installer::test::leftovers;
using lumora::installer::test::programsRun;
using lumora::installer::test::rootWithoutLock;
using lumora::installer::test::runNow;
using lumora::installer::test::Sandbox;
using lumora::installer::test::snapshot;
using lumora::installer::test::succeeded;
using lumora::ui::test::spinUntil;

namespace {

const QString kLocked = QStringLiteral("另一个安装或卸载操作正在进行，请稍后再试。");
const QString kNoSystemd = QStringLiteral("本机未运行 systemd，无法安装拨号服务。");

ScriptRun install(const Sandbox& box) {
    return box.script(QStringLiteral("installExpect.sh"), box.installArguments());
}

ScriptRun uninstall(const Sandbox& box) {
    return box.script(QStringLiteral("unistallExpect.sh"), box.uninstallArguments());
}

}  // namespace

TEST(InstallScript, InstallsRootOwnedTreesAndStartsTheUnit) {
    Sandbox box;
    const InstallerPaths p = box.paths();
    const ScriptRun r = install(box);
    ASSERT_TRUE(succeeded(r)) << r.text().toStdString();

    EXPECT_TRUE(p.clientInstalled());
    EXPECT_EQ(Sandbox::read(p.clientFolder() + QStringLiteral("/version")), "1");
    EXPECT_EQ(Sandbox::read(p.daemonFolder() + QStringLiteral("/version")), "1");
    EXPECT_TRUE(programsRun(box));
    const auto tree = snapshot(p.clientFolder());
    EXPECT_EQ(tree.value(QStringLiteral("bin/")), QStringLiteral("dir 755"));
    EXPECT_TRUE(tree.value(QStringLiteral("bin/LumoraClient")).startsWith("file 755 "));
    EXPECT_TRUE(tree.value(QStringLiteral("version")).startsWith("file 644 "));
    EXPECT_TRUE(snapshot(p.daemonFolder()).value(QStringLiteral("lrnetd")).startsWith("file 755"));
    // The installed folders are links through the one generation link.
    const QString opt = box.root + QStringLiteral("/opt");
    EXPECT_EQ(QFile::symLinkTarget(opt + QStringLiteral("/.lumora")),
              QFileInfo(p.clientFolder()).canonicalPath());
    EXPECT_EQ(QFileInfo(opt + QStringLiteral("/.lumora")).canonicalFilePath() +
                  QStringLiteral("/LumoraClient"),
              QFileInfo(p.clientFolder()).canonicalFilePath());

    // The unit is the template's, with the installed daemon as its program.
    const QString unit = QString::fromUtf8(Sandbox::read(p.unitPath()));
    EXPECT_TRUE(unit.contains(QStringLiteral("\nExecStart=\"") + p.daemonProgram() +
                              QStringLiteral("\" --port 10237\n")))
        << unit.toStdString();
    EXPECT_TRUE(unit.contains(QStringLiteral("\nUser=root\n")));
    EXPECT_EQ(snapshot(QFileInfo(p.unitPath()).path()).value(InstallerPaths::kUnitName).left(9),
              QStringLiteral("file 644 "));

    // The generation and the unit are made root's before they are put in place.
    const QStringList chown = box.chownCalls();
    ASSERT_EQ(chown.size(), 2);
    EXPECT_TRUE(
        chown[0].startsWith(QStringLiteral("-R -h 0:0 -- ") + opt + QStringLiteral("/.lumora.")));
    EXPECT_TRUE(chown[1].startsWith(QStringLiteral("0:0 -- ")));
    EXPECT_EQ(box.systemctlCalls(),
              (QStringList{QStringLiteral("is-enabled --quiet com.veltrana.lrnetd.service"),
                           QStringLiteral("is-active --quiet com.veltrana.lrnetd.service"),
                           QStringLiteral("daemon-reload"),
                           QStringLiteral("enable --now com.veltrana.lrnetd.service")}));
    EXPECT_EQ(leftovers(opt).size(), 2) << leftovers(opt).join(' ').toStdString();
    EXPECT_EQ(leftovers(QFileInfo(p.unitPath()).path()), QStringList());
}

// systemd reads the installed ExecStart back as the daemon's path, whatever characters the
// install root has.
TEST(InstallScript, SystemdAcceptsTheInstalledUnit) {
    const QString analyze = QStandardPaths::findExecutable(QStringLiteral("systemd-analyze"));
    if (analyze.isEmpty())
        GTEST_SKIP() << "systemd-analyze is not installed (package systemd)";
    Sandbox box;
    const QString odd = box.base + QStringLiteral("/odd %n $HOME 中文 ;&");
    for (const QString& root : {box.root, odd}) {
        QDir().mkpath(root + QStringLiteral("/run/systemd/system"));
        Sandbox::placeFakes(root);
        QStringList args = box.installArguments();
        for (int i : {1, 3, 4, 5})
            args[i].replace(box.root, root);
        const ScriptRun r = box.script(QStringLiteral("installExpect.sh"), args);
        ASSERT_TRUE(succeeded(r)) << root.toStdString() << r.text().toStdString();
        QProcess verify;
        verify.setProcessChannelMode(QProcess::MergedChannels);
        verify.start(analyze, {QStringLiteral("verify"), args[1]});
        ASSERT_TRUE(verify.waitForFinished(-1));
        EXPECT_EQ(verify.exitCode(), 0) << verify.readAll().toStdString();
        EXPECT_EQ(verify.readAll().trimmed(), QByteArray()) << root.toStdString();
    }
    // Paths systemd cannot take as a program are refused with nothing installed.
    for (const char* bad : {"/a\"b", "/a'b", "/a\\b", "/a\nb"}) {
        const QString root = box.base + QString::fromUtf8(bad);
        QDir().mkpath(root + QStringLiteral("/run/systemd/system"));
        QStringList args = box.installArguments();
        for (int i : {1, 3, 4, 5})
            args[i].replace(box.root, root);
        const ScriptRun r = box.script(QStringLiteral("installExpect.sh"), args);
        EXPECT_TRUE(failedWithReason(r)) << bad;
        EXPECT_FALSE(QFileInfo::exists(root + QStringLiteral("/opt"))) << bad;
    }
}

// A second install replaces both trees whole (no file of the old one stays) and restarts the
// daemon that runs.
TEST(InstallScript, InstallingAgainReplacesTheTreesAndRestartsTheDaemon) {
    Sandbox box;
    const InstallerPaths p = box.paths();
    box.placeInstalled(QStringLiteral("1"));
    box.writePayload(QStringLiteral("2"));
    const ScriptRun again = install(box);
    ASSERT_TRUE(succeeded(again)) << again.text().toStdString();
    EXPECT_EQ(Sandbox::read(p.clientFolder() + QStringLiteral("/version")), "2");
    EXPECT_EQ(Sandbox::read(p.daemonFolder() + QStringLiteral("/version")), "2");
    EXPECT_FALSE(QFile::exists(p.clientFolder() + QStringLiteral("/v1")));
    EXPECT_TRUE(QFile::exists(p.clientFolder() + QStringLiteral("/v2")));
    EXPECT_EQ(box.systemctlCalls().last(), QStringLiteral("restart com.veltrana.lrnetd.service"));
    EXPECT_EQ(leftovers(box.root + QStringLiteral("/opt")).size(), 2);
}

// A failure at any point leaves the installed trees and unit as they were, the old service
// running, and nothing of the attempt behind.
TEST(InstallScript, AFailureKeepsTheInstalledTrees) {
    struct Row {
        const char* name;
        std::function<void(const Sandbox&)> inject;
    } rows[] = {
        {"chown of the trees fails",
         [](const Sandbox& b) { Sandbox::write(b.state + QStringLiteral("/chown.fail"), "1"); }},
        {"chown of the unit fails after both trees were staged",
         [](const Sandbox& b) { Sandbox::write(b.state + QStringLiteral("/chown.fail"), "2"); }},
        {"a file where the payload's daemon folder must be",
         [](const Sandbox& b) {
             QDir(b.payload + QStringLiteral("/LRePPPoE")).removeRecursively();
             Sandbox::write(b.payload + QStringLiteral("/LRePPPoE"), "not a folder");
         }},
        {"a template without ExecStart",
         [](const Sandbox& b) {
             Sandbox::write(b.resources + QStringLiteral("/com.veltrana.lrnetd.service"),
                            "[Service]\nType=simple\n");
         }},
        {"systemd cannot reload",
         [](const Sandbox& b) {
             Sandbox::write(b.state + QStringLiteral("/systemctl.fail"), "daemon-reload\n");
         }},
        {"systemd cannot start the unit",
         [](const Sandbox& b) {
             Sandbox::write(b.state + QStringLiteral("/systemctl.fail"), "enable\n");
         }},
        {"systemd cannot restart the unit",
         [](const Sandbox& b) {
             Sandbox::write(b.state + QStringLiteral("/systemctl.fail"), "restart\n");
         }},
    };
    // One install for all rows: each failed run must leave it as it was.
    Sandbox shared;
    shared.placeInstalled(QStringLiteral("1"));
    for (const Row& r : rows) {
        const Sandbox& box = shared;
        box.writePayload(QStringLiteral("2"));
        box.clearRecords();
        for (const char* fault : {"/chown.fail", "/systemctl.fail"})
            QFile::remove(box.state + QLatin1String(fault));
        r.inject(box);
        const auto before = rootWithoutLock(box);
        const ScriptRun again = install(box);
        EXPECT_TRUE(failedWithReason(again)) << r.name << ": " << again.text().toStdString();
        EXPECT_EQ(rootWithoutLock(box), before) << r.name;
        EXPECT_TRUE(box.unitActive()) << r.name;
        EXPECT_TRUE(box.unitEnabled()) << r.name;
    }
    // A first install that cannot start its service is taken out again.
    Sandbox box;
    Sandbox::write(box.state + QStringLiteral("/systemctl.fail"), "enable\n");
    const auto before = rootWithoutLock(box);
    const ScriptRun first = install(box);
    EXPECT_TRUE(failedWithReason(first));
    EXPECT_EQ(first.reason(), QStringLiteral("无法启动拨号服务。"));
    EXPECT_EQ(rootWithoutLock(box), before);
    EXPECT_FALSE(box.unitEnabled());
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
        {"a link of someone else's", opt + QStringLiteral("/link/LumoraClient"),
         opt + QStringLiteral("/link/LRePPPoE")},
        {"another name", opt + QStringLiteral("/Other"), p.daemonFolder()},
        {"name as a suffix only", opt + QStringLiteral("/MyLumoraClient"), p.daemonFolder()},
        {"swapped", p.daemonFolder(), p.clientFolder()},
        {"a file where the folder must be", opt + QStringLiteral("/afile/LumoraClient"),
         opt + QStringLiteral("/afile/LRePPPoE")},
        {"two parents", opt + QStringLiteral("/a/LumoraClient"),
         opt + QStringLiteral("/b/LRePPPoE")},
    };
    for (const Row& r : rows) {
        const auto before = rootWithoutLock(box);
        QStringList in = box.installArguments();
        in[3] = r.client;
        in[4] = r.daemon;
        EXPECT_TRUE(failedWithReason(box.script(QStringLiteral("installExpect.sh"), in)))
            << "install, " << r.name;
        QStringList out = box.uninstallArguments();
        out[1] = r.client;
        out[2] = r.daemon;
        EXPECT_TRUE(failedWithReason(box.script(QStringLiteral("unistallExpect.sh"), out)))
            << "uninstall, " << r.name;
        EXPECT_EQ(rootWithoutLock(box), before) << r.name;
    }
    EXPECT_TRUE(box.systemctlCalls().isEmpty());
    // The unit's path and the run folder are held to the same rules.
    for (const QString& unitPath :
         {QStringLiteral("relative.service"), box.root + QStringLiteral("/etc/../x.service"),
          box.root + QStringLiteral("/etc/passwd")}) {
        QStringList out = box.uninstallArguments();
        out[0] = unitPath;
        EXPECT_TRUE(failedWithReason(box.script(QStringLiteral("unistallExpect.sh"), out)))
            << unitPath.toStdString();
    }
    QStringList elsewhere = box.installArguments();
    elsewhere[5] = box.root + QStringLiteral("/etc");
    EXPECT_TRUE(failedWithReason(box.script(QStringLiteral("installExpect.sh"), elsewhere)));
    EXPECT_TRUE(failedWithReason(box.script(QStringLiteral("installExpect.sh"), {p.unitPath()})));
}

// What root copies: the staged copies of the payload and of the template are checked, and a
// link, a device or other special file, or a file of another user refuses the install with
// its path, the installed version and everything else untouched.
struct Planted {
    const char* name;
    bool needsRoot;  // files of another user and devices can only be made as root
    std::function<void(const Sandbox&)> plant;
    const char* reason;  // what the refusal names
};

void PrintTo(const Planted& p, std::ostream* os) {
    *os << p.name;
}

class PlantedInPayload : public ::testing::TestWithParam<Planted> {};

TEST_P(PlantedInPayload, RefusedWithNothingChanged) {
    const Planted& row = GetParam();
    if (row.needsRoot && ::geteuid() != 0)
        GTEST_SKIP() << "only root can make a file of another user or a device";
    Sandbox box;
    box.placeInstalled(QStringLiteral("1"));
    box.writePayload(QStringLiteral("2"));
    // A file of root's that its user could not read.
    const QString secret = box.base + QStringLiteral("/secret/key");
    Sandbox::write(secret, "secret");
    ::chmod(QFile::encodeName(secret).constData(), 0600);
    ::chmod(QFile::encodeName(QFileInfo(secret).path()).constData(), 0700);
    row.plant(box);
    const auto before = rootWithoutLock(box);
    const ScriptRun r = install(box);
    EXPECT_TRUE(failedWithReason(r)) << r.text().toStdString();
    EXPECT_EQ(r.reason(),
              QString::fromUtf8(row.reason).replace(QStringLiteral("<resources>"), box.resources));
    EXPECT_EQ(rootWithoutLock(box), before);
    EXPECT_EQ(Sandbox::read(box.paths().clientFolder() + QStringLiteral("/version")), "1");
    EXPECT_TRUE(box.systemctlCalls().isEmpty()) << box.systemctlCalls().join('\n').toStdString();
}

namespace {

void chownToNobody(const QString& path) {
    ASSERT_EQ(::lchown(QFile::encodeName(path).constData(), 65534, 65534), 0);
}

const Planted kPlanted[] = {
    {"LinkInTheClientTree", false,
     [](const Sandbox& b) {
         ASSERT_TRUE(QFile::link(b.base + QStringLiteral("/secret/key"),
                                 b.payload + QStringLiteral("/LumoraClient/Resources/key")));
     },
     "安装包中含有符号链接或特殊文件：LumoraClient/Resources/key"},
    {"TheDaemonTreeIsALink", false,
     [](const Sandbox& b) {
         QDir(b.payload + QStringLiteral("/LRePPPoE")).removeRecursively();
         ASSERT_TRUE(QFile::link(b.base + QStringLiteral("/secret"),
                                 b.payload + QStringLiteral("/LRePPPoE")));
     },
     "安装包中含有符号链接或特殊文件：LRePPPoE"},
    {"FifoInTheDaemonTree", false,
     [](const Sandbox& b) {
         ASSERT_EQ(
             ::mkfifo(QFile::encodeName(b.payload + QStringLiteral("/LRePPPoE/pipe")).constData(),
                      0644),
             0);
     },
     "安装包中含有符号链接或特殊文件：LRePPPoE/pipe"},
    {"DeviceInTheClientTree", true,
     [](const Sandbox& b) {
         ASSERT_EQ(
             ::mknod(QFile::encodeName(b.payload + QStringLiteral("/LumoraClient/mem")).constData(),
                     S_IFCHR | 0644, makedev(1, 1)),
             0);
     },
     "安装包中含有符号链接或特殊文件：LumoraClient/mem"},
    {"FileOfAnotherUser", true,
     [](const Sandbox& b) {
         const QString f = b.payload + QStringLiteral("/LumoraClient/Resources/theirs");
         Sandbox::write(f, "theirs");
         chownToNobody(f);
     },
     "安装包中含有其他用户的文件：LumoraClient/Resources/theirs"},
    {"TemplateIsALink", false,
     [](const Sandbox& b) {
         const QString t = b.resources + QStringLiteral("/com.veltrana.lrnetd.service");
         QFile::remove(t);
         ASSERT_TRUE(QFile::link(b.base + QStringLiteral("/secret/key"), t));
     },
     "拒绝使用含有符号链接的路径：<resources>/com.veltrana.lrnetd.service"},
    {"TemplateOfAnotherUser", true,
     [](const Sandbox& b) {
         chownToNobody(b.resources + QStringLiteral("/com.veltrana.lrnetd.service"));
     },
     "服务文件模板属于其他用户：<resources>/com.veltrana.lrnetd.service"},
};

}  // namespace

INSTANTIATE_TEST_SUITE_P(Rows, PlantedInPayload, ::testing::ValuesIn(kPlanted),
                         [](const auto& info) { return std::string(info.param.name); });

// The payload or the template given through a link is refused: root reads through no link.
TEST(InstallScript, RefusesSourcesThroughALink) {
    Sandbox box;
    const QString link = box.base + QStringLiteral("/via");
    ASSERT_TRUE(QFile::link(box.base, link));
    const auto before = rootWithoutLock(box);
    for (int i : {0, 2}) {
        QStringList args = box.installArguments();
        args[i].replace(box.base, link);
        const ScriptRun r = box.script(QStringLiteral("installExpect.sh"), args);
        EXPECT_TRUE(failedWithReason(r)) << i;
        EXPECT_EQ(r.reason(), QStringLiteral("拒绝使用含有符号链接的路径：") + args[i]);
    }
    EXPECT_EQ(rootWithoutLock(box), before);
}

// Uninstalling removes the unit, the two folders and the generation, nothing else.
TEST(UninstallScript, RemovesWhatWasInstalledOnly) {
    Sandbox box;
    const InstallerPaths p = box.paths();
    const auto empty = rootWithoutLock(box);
    box.placeInstalled(QStringLiteral("1"));
    Sandbox::write(box.root + QStringLiteral("/opt/Other/file"), "x");
    Sandbox::write(box.root + QStringLiteral("/opt/LumoraClient.bak/file"), "x");
    Sandbox::write(box.root + QStringLiteral("/etc/systemd/system/other.service"), "x");
    Sandbox::write(box.home + QStringLiteral("/.local/share/LumoraClient/Config/x"), "x");
    auto expected = rootWithoutLock(box);
    for (auto it = expected.begin(); it != expected.end();) {
        const bool ours =
            !empty.contains(it.key()) && (it.key().startsWith(QLatin1String("opt/.lumora")) ||
                                          it.key() == QLatin1String("opt/LumoraClient") ||
                                          it.key() == QLatin1String("opt/LRePPPoE") ||
                                          it.key().endsWith(InstallerPaths::kUnitName));
        it = ours ? expected.erase(it) : std::next(it);
    }

    const ScriptRun r = uninstall(box);
    ASSERT_TRUE(succeeded(r)) << r.text().toStdString();
    EXPECT_EQ(rootWithoutLock(box), expected);
    EXPECT_EQ(box.systemctlCalls(),
              (QStringList{QStringLiteral("is-enabled --quiet com.veltrana.lrnetd.service"),
                           QStringLiteral("is-active --quiet com.veltrana.lrnetd.service"),
                           QStringLiteral("disable --now com.veltrana.lrnetd.service"),
                           QStringLiteral("daemon-reload")}));
    EXPECT_FALSE(box.unitEnabled());
    EXPECT_FALSE(box.unitActive());

    // Nothing left to remove is no failure.
    EXPECT_TRUE(succeeded(uninstall(box)));
    // A service that will not stop keeps everything.
    box.placeInstalled(QStringLiteral("1"));
    Sandbox::write(box.state + QStringLiteral("/systemctl.fail"), "disable\n");
    const auto installed = rootWithoutLock(box);
    EXPECT_TRUE(failedWithReason(uninstall(box)));
    EXPECT_EQ(rootWithoutLock(box), installed);
}

// Folders of an install made before generations were used are replaced and removed too.
TEST(UninstallScript, FoldersOfAnEarlierLayout) {
    Sandbox box;
    const InstallerPaths p = box.paths();
    const auto placeFolders = [&] {
        for (const QString& f : {p.clientFolder(), p.daemonFolder()})
            Sandbox::write(f + QStringLiteral("/old"), "old");
        Sandbox::write(p.unitPath(), "[Unit]\n");
    };
    placeFolders();
    box.writePayload(QStringLiteral("2"));
    ASSERT_TRUE(succeeded(install(box)));
    EXPECT_EQ(Sandbox::read(p.clientFolder() + QStringLiteral("/version")), "2");
    EXPECT_FALSE(QFile::exists(p.clientFolder() + QStringLiteral("/old")));
    EXPECT_EQ(leftovers(box.root + QStringLiteral("/opt")).size(), 2);

    ASSERT_TRUE(succeeded(uninstall(box)));
    placeFolders();
    ASSERT_TRUE(succeeded(uninstall(box)));
    EXPECT_EQ(QDir(box.root + QStringLiteral("/opt"))
                  .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList());
}

// Without a running systemd ("<root>/run/systemd/system" missing, as in a container or under
// another init) an install is refused before anything changes; an uninstall still removes the
// trees and the unit, and stops no service.
TEST(Scripts, WithoutSystemd) {
    Sandbox box;
    box.placeInstalled(QStringLiteral("1"));
    box.writePayload(QStringLiteral("2"));
    ASSERT_TRUE(QDir(box.root + QStringLiteral("/run/systemd")).removeRecursively());
    const auto before = rootWithoutLock(box);
    const ScriptRun in = install(box);
    EXPECT_TRUE(failedWithReason(in));
    EXPECT_EQ(in.reason(), kNoSystemd);
    EXPECT_EQ(rootWithoutLock(box), before);

    const ScriptRun out = uninstall(box);
    EXPECT_TRUE(succeeded(out)) << out.text().toStdString();
    const InstallerPaths p = box.paths();
    for (const QString& gone : {p.clientFolder(), p.daemonFolder(), p.unitPath()})
        EXPECT_FALSE(QFileInfo(gone).exists() || QFileInfo(gone).isSymLink()) << gone.toStdString();
    EXPECT_EQ(leftovers(box.root + QStringLiteral("/opt")), QStringList());
    EXPECT_TRUE(box.systemctlCalls().isEmpty());
}

// Two runs at once: while one holds the lock (here held inside systemd), a second install or
// an uninstall is refused with nothing changed, and the first completes whole.
TEST(Scripts, TwoRunsAtOnce) {
    Sandbox box;
    box.placeInstalled(QStringLiteral("1"));
    box.writePayload(QStringLiteral("2"));
    const QString gate = box.state + QStringLiteral("/systemctl.gate.is-enabled");
    ASSERT_EQ(::mkfifo(QFile::encodeName(gate).constData(), 0600), 0);
    QObject context;
    std::optional<ScriptRun> first;
    const QStringList argv =
        box.command(QStringLiteral("installExpect.sh"), box.installArguments());
    excuteScript(
        &context, argv.first(), argv.mid(1), {}, 1h, [&](const ScriptRun& r) { first = r; },
        box.sudoEnvironment());
    ASSERT_TRUE(spinUntil([&] { return !box.systemctlCalls().isEmpty(); }));
    // The installer sees the lock held, though only root may open it.
    EXPECT_TRUE(adminStepRunning(box.paths()));

    const Installed old = installed(box);
    for (const auto& [name, run] :
         {std::pair{"install", std::function<ScriptRun()>([&] { return install(box); })},
          std::pair{"uninstall", std::function<ScriptRun()>([&] { return uninstall(box); })}}) {
        const ScriptRun second = run();
        EXPECT_TRUE(failedWithReason(second)) << name;
        EXPECT_EQ(second.reason(), kLocked) << name;
        EXPECT_EQ(installed(box), old) << name;
        EXPECT_EQ(box.systemctlCalls().size(), 1) << name;
    }

    // Let the first one go on.
    ASSERT_TRUE(Sandbox::releaseGate(gate));
    ASSERT_TRUE(spinUntil([&] { return first.has_value(); }));
    EXPECT_TRUE(succeeded(*first)) << first->text().toStdString();
    EXPECT_EQ(Sandbox::read(box.paths().clientFolder() + QStringLiteral("/version")), "2");
    EXPECT_EQ(Sandbox::read(box.paths().daemonFolder() + QStringLiteral("/version")), "2");
    EXPECT_EQ(leftovers(box.root + QStringLiteral("/opt")).size(), 2);
}

// delAll.sh removes the data folder and the autostart entry where the client keeps them: the
// XDG folders, HOME only for one that is unset.
TEST(DelAllScript, FolderTable) {
    struct Row {
        const char* name;
        std::optional<QString> home;  // nullopt: unset; "<home>": the sandbox's
        std::optional<QString> dataHome;
        std::optional<QString> configHome;
        bool removes;
    } rows[] = {
        {"XDG folders", QStringLiteral("<home>"), QStringLiteral("<data>"),
         QStringLiteral("<config>"), true},
        {"defaults under HOME", QStringLiteral("<home>"), std::nullopt, std::nullopt, true},
        {"relative XDG_DATA_HOME is ignored", QStringLiteral("<home>"),
         QStringLiteral("relative/share"), std::nullopt, true},
        {"HOME unset, both XDG folders set", std::nullopt, QStringLiteral("<data>"),
         QStringLiteral("<config>"), true},
        {"HOME unset, only XDG_DATA_HOME set", std::nullopt, QStringLiteral("<data>"), std::nullopt,
         false},
        {"HOME unset", std::nullopt, std::nullopt, std::nullopt, false},
        {"HOME empty", QString(), std::nullopt, std::nullopt, false},
        {"HOME relative", QStringLiteral("home/user"), std::nullopt, std::nullopt, false},
    };
    for (const Row& r : rows) {
        Sandbox box;
        // The XDG folders lie apart from HOME's defaults, so a wrong guess removes nothing.
        const QString data = box.base + QStringLiteral("/data");
        const QString config = box.base + QStringLiteral("/config");
        const bool xdg = r.dataHome == QStringLiteral("<data>");
        const QString dataFolder = (xdg ? data : box.home + QStringLiteral("/.local/share")) +
                                   QStringLiteral("/LumoraClient");
        const QString autostart = (r.configHome ? config : box.home + QStringLiteral("/.config")) +
                                  QStringLiteral("/autostart/LumoraClient.desktop");
        const QString other = QFileInfo(autostart).path() + QStringLiteral("/Other.desktop");
        Sandbox::write(dataFolder + QStringLiteral("/Config/Perferences.dat"), "x");
        Sandbox::write(autostart, "x");
        Sandbox::write(other, "x");
        const auto before = snapshot(box.base);
        const auto set = [&](const char* name, const std::optional<QString>& v) {
            if (!v)
                qunsetenv(name);
            else
                qputenv(name, QString(*v)
                                  .replace(QStringLiteral("<home>"), box.home)
                                  .replace(QStringLiteral("<data>"), data)
                                  .replace(QStringLiteral("<config>"), config)
                                  .toUtf8());
        };
        set("HOME", r.home);
        set("XDG_DATA_HOME", r.dataHome);
        set("XDG_CONFIG_HOME", r.configHome);
        const ScriptRun run = box.script(QStringLiteral("delAll.sh"), {});
        if (r.removes) {
            EXPECT_TRUE(succeeded(run)) << r.name << run.text().toStdString();
            EXPECT_FALSE(QFileInfo::exists(dataFolder)) << r.name;
            EXPECT_FALSE(QFileInfo::exists(autostart)) << r.name;
            EXPECT_TRUE(QFileInfo::exists(other)) << r.name;
        } else {
            EXPECT_TRUE(failedWithReason(run)) << r.name;
            EXPECT_EQ(snapshot(box.base), before) << r.name;
        }
    }
}

// isRunning.sh and kill.sh against a real process of the installed program.
TEST(RunningScripts, SeeAndStopTheUsersClient) {
    Sandbox box;
    const InstallerPaths p = box.paths();
    box.placeInstalled(QStringLiteral("1"));
    EXPECT_EQ(box.script(QStringLiteral("isRunning.sh"), {p.clientFolder()}).output, "0");

    // The same program elsewhere is not the installed client.
    const QString elsewhere = box.base + QStringLiteral("/LumoraClient");
    Sandbox::write(elsewhere, Sandbox::read(p.clientProgram()), true);
    QProcess other;
    other.start(elsewhere, {QStringLiteral("1000")});
    ASSERT_TRUE(other.waitForStarted());
    QProcess client;
    client.start(p.clientProgram(), {QStringLiteral("1000")});
    ASSERT_TRUE(client.waitForStarted());

    EXPECT_EQ(box.script(QStringLiteral("isRunning.sh"), {p.clientFolder()}).output, "1\n");
    const ScriptRun killed = box.script(QStringLiteral("kill.sh"), {p.clientFolder()});
    EXPECT_TRUE(succeeded(killed)) << killed.text().toStdString();
    // The script's wait may already have seen the client end.
    EXPECT_TRUE(client.state() == QProcess::NotRunning || client.waitForFinished());
    EXPECT_EQ(client.exitStatus(), QProcess::CrashExit);
    EXPECT_EQ(box.script(QStringLiteral("isRunning.sh"), {p.clientFolder()}).output, "0");
    EXPECT_EQ(other.state(), QProcess::Running);
    other.kill();
    other.waitForFinished();

    EXPECT_TRUE(failedWithReason(box.script(QStringLiteral("isRunning.sh"), {})));
    EXPECT_TRUE(failedWithReason(box.script(QStringLiteral("kill.sh"), {QStringLiteral("opt")})));
}

TEST(RunningScripts, UserScriptNamesTheUser) {
    Sandbox box;
    QProcess id;
    id.start(QStringLiteral("id"), {QStringLiteral("-un")});
    id.waitForFinished();
    const ScriptRun r = box.script(QStringLiteral("user.sh"), {});
    EXPECT_TRUE(succeeded(r));
    EXPECT_EQ(r.output, id.readAllStandardOutput());
}

namespace {

// The root entry's verdict on the installer's files: refused with the path named, nothing run.
void expectRefusedByRoot(const Sandbox& box, const QString& resources, const QString& named) {
    const auto before = rootWithoutLock(box);
    const QStringList argv =
        QStringList{QStringLiteral("/bin/sh")} +
        rootEntryCommand(resources, QStringLiteral("installExpect.sh"), box.installArguments());
    const ScriptRun r = runNow(argv.first(), argv.mid(1), box.sudoEnvironment());
    EXPECT_TRUE(failedWithReason(r)) << r.text().toStdString();
    EXPECT_EQ(r.reason(), QStringLiteral("可被其他用户修改，拒绝使用：") + named);
    EXPECT_EQ(rootWithoutLock(box), before);
    EXPECT_TRUE(box.systemctlCalls().isEmpty());
}

}  // namespace

// What another user can change is never run or installed as root: a folder above the
// installer's resources that a second user may write (they could swap the whole folder after
// any check), and a script that an ACL lets them write (its mode bits look safe). The second
// user really can make both changes; the installer's own check names the path, and so does the
// root entry, which then runs nothing.
TEST(RootEntry, RefusesWhatAnotherUserCanChange) {
    if (const std::string why = lumora::test::otherUserUnavailable(); !why.empty())
        GTEST_SKIP() << why;
    const lumora::test::OtherUser other = lumora::test::otherUser(1);
    struct Row {
        const char* name;
        // Prepares the sandbox; returns the resources folder to use and the path to be named.
        std::function<std::pair<QString, QString>(Sandbox&)> prepare;
        // What the other user does with it (a shell command).
        std::function<QString(Sandbox&)> change;
    } rows[] = {
        {"a folder above the resources",
         [&](Sandbox& b) {
             const QString shared = b.base + QStringLiteral("/shared");
             QDir().mkpath(shared);
             lumora::test::giveTo(shared.toStdString(), other);
             EXPECT_EQ(QProcess::execute(QStringLiteral("cp"),
                                         {QStringLiteral("-a"), b.resources, shared}),
                       0);
             return std::pair{shared + QStringLiteral("/Resources"), shared};
         },
         [](Sandbox& b) {
             return QStringLiteral("mv '%1/shared/Resources' '%1/shared/Swapped'").arg(b.base);
         }},
        {"an ACL on the install script",
         [&](Sandbox& b) {
             const QString script = b.resources + QStringLiteral("/installExpect.sh");
             EXPECT_EQ(QProcess::execute(QStringLiteral("setfacl"),
                                         {QStringLiteral("-m"),
                                          QStringLiteral("u:%1:rw").arg(other.uid), script}),
                       0);
             return std::pair{b.resources, script};
         },
         [](Sandbox& b) {
             return QStringLiteral("echo 'id >/tmp/owned' >>'%1/installExpect.sh'")
                 .arg(b.resources);
         }},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Sandbox box;
        ::chmod(QFile::encodeName(box.base).constData(), 0711);  // the other user may pass
        const auto [resources, named] = r.prepare(box);
        InstallerPaths p = box.paths();
        p.resources = resources;
        EXPECT_EQ(unsafeInstallerFile(p, AdminSteps::Operation::Install), named);
        expectRefusedByRoot(box, resources, named);
        // The threat is real: the other user can make the change.
        const auto done =
            lumora::test::runAs(other, {"/bin/sh", "-c", r.change(box).toStdString()});
        EXPECT_EQ(done.status, 0) << done.output;
    }
}

// The steps' lock is root's alone: another user can neither open it nor hold it to keep every
// install and uninstall out; they only see whether it is held.
TEST(Scripts, OnlyRootCanOpenTheLock) {
    if (const std::string why = lumora::test::otherUserUnavailable(); !why.empty())
        GTEST_SKIP() << why;
    Sandbox box;
    ::chmod(QFile::encodeName(box.base).constData(), 0711);  // /run is open to all
    ASSERT_TRUE(succeeded(install(box)));
    const QString lock = box.paths().lockFile();
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(lock).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    const auto held = lumora::test::runAs(lumora::test::otherUser(1),
                                          {"flock", "-n", lock.toStdString(), "true"});
    EXPECT_NE(held.status, 0) << held.output;
    EXPECT_NE(held.output.find("Permission denied"), std::string::npos) << held.output;
    EXPECT_FALSE(adminStepRunning(box.paths()));
}

// A unit masked by a link to /dev/null does not keep the uninstall from removing everything,
// the mask too; an install over it is refused with nothing changed.
TEST(UninstallScript, AMaskedUnitDoesNotBlockIt) {
    Sandbox box;
    const InstallerPaths p = box.paths();
    box.placeInstalled(QStringLiteral("1"));
    ASSERT_TRUE(QFile::remove(p.unitPath()));
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/null"), p.unitPath()));
    const auto before = rootWithoutLock(box);
    const ScriptRun in = install(box);
    EXPECT_TRUE(failedWithReason(in));
    EXPECT_EQ(rootWithoutLock(box), before);

    const ScriptRun out = uninstall(box);
    EXPECT_TRUE(succeeded(out)) << out.text().toStdString();
    EXPECT_FALSE(QFileInfo(p.unitPath()).isSymLink());
    EXPECT_TRUE(installed(box).nothing());
    EXPECT_EQ(leftovers(box.root + QStringLiteral("/opt")), QStringList());
    EXPECT_EQ(leftovers(QFileInfo(p.unitPath()).path()), QStringList());
}

// Installed folders and files get exactly 0755 or 0644, whatever special bits or missing rights
// the payload's entries had (GNU chmod keeps a folder's setgid bit for a four-digit mode).
TEST(InstallScript, ExactModes) {
    Sandbox box;
    const QString client = box.payload + QStringLiteral("/LumoraClient");
    const auto chmodTo = [](const QString& path, mode_t mode) {
        ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0) << path.toStdString();
    };
    chmodTo(client + QStringLiteral("/bin"), 02755);
    chmodTo(client + QStringLiteral("/Resources"), 0700);
    chmodTo(client + QStringLiteral("/bin/LumoraClient"), 04755);
    chmodTo(client + QStringLiteral("/version"), 0600);
    chmodTo(box.payload + QStringLiteral("/LRePPPoE"), 03755);
    ASSERT_TRUE(succeeded(install(box)));
    const InstallerPaths p = box.paths();
    for (const QString& tree : {p.clientFolder(), p.daemonFolder()}) {
        const auto entries = snapshot(tree);
        for (auto it = entries.begin(); it != entries.end(); ++it) {
            const bool program =
                it.key().startsWith(QLatin1String("bin/")) || it.key() == QLatin1String("lrnetd");
            const QString mode = it.key().endsWith(QLatin1Char('/')) || program
                                     ? QStringLiteral(" 755")
                                     : QStringLiteral(" 644");
            EXPECT_TRUE(it.value().startsWith((it.key().endsWith(QLatin1Char('/'))
                                                   ? QStringLiteral("dir")
                                                   : QStringLiteral("file")) +
                                              mode))
                << it.key().toStdString() << ": " << it.value().toStdString();
        }
    }
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(p.daemonFolder()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
}

// A client started from an earlier generation (its folder gone after a reinstall, shown as
// "(deleted)") or from the folder of an install made before generations were used is seen and
// stopped.
TEST(RunningScripts, SeeAndStopAClientOfAnyGeneration) {
    struct Row {
        const char* name;
        bool oldLayout;
    } rows[] = {{"a generation a reinstall removed", false}, {"the old layout's folder", true}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Sandbox box;
        const InstallerPaths p = box.paths();
        if (r.oldLayout) {
            box.writePayload(QStringLiteral("1"));
            QDir().mkpath(p.clientFolder());
            ASSERT_EQ(QProcess::execute(
                          QStringLiteral("cp"),
                          {QStringLiteral("-a"), box.payload + QStringLiteral("/LumoraClient/."),
                           p.clientFolder()}),
                      0);
        } else {
            box.placeInstalled(QStringLiteral("1"));
        }
        QProcess client;
        client.start(p.clientProgram(), {QStringLiteral("1000")});
        ASSERT_TRUE(client.waitForStarted());
        if (!r.oldLayout) {
            box.writePayload(QStringLiteral("2"));
            ASSERT_TRUE(succeeded(install(box)));
            const QString exe =
                QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(client.processId()));
            EXPECT_TRUE(exe.endsWith(QLatin1String(" (deleted)"))) << exe.toStdString();
        }
        EXPECT_EQ(box.script(QStringLiteral("isRunning.sh"), {p.clientFolder()}).output, "1\n");
        EXPECT_TRUE(succeeded(box.script(QStringLiteral("kill.sh"), {p.clientFolder()})));
        EXPECT_TRUE(client.state() == QProcess::NotRunning || client.waitForFinished());
        EXPECT_EQ(client.exitStatus(), QProcess::CrashExit);
        EXPECT_EQ(box.script(QStringLiteral("isRunning.sh"), {p.clientFolder()}).output, "0");
    }
}

// The root scripts run what they find on their own PATH (in a sandbox root its usr/local
// folders first), never a program the caller's PATH puts first.
TEST(Scripts, TheCallersPathIsNotUsed) {
    Sandbox box;
    const QString decoys = box.base + QStringLiteral("/decoys");
    for (const char* name : {"systemctl", "mv", "rm", "cp", "chown", "find", "ln"})
        Sandbox::write(decoys + QLatin1Char('/') + QLatin1String(name),
                       "#!/bin/sh\necho \"$0\" >>\"$FAKE_STATE/decoys\"\nexit 0\n", true);
    const ScriptRun in =
        box.script(QStringLiteral("installExpect.sh"), box.installArguments(),
                   {QStringLiteral("PATH=") + decoys + QStringLiteral(":/usr/bin:/bin")});
    EXPECT_TRUE(succeeded(in)) << in.text().toStdString();
    const ScriptRun out =
        box.script(QStringLiteral("unistallExpect.sh"), box.uninstallArguments(),
                   {QStringLiteral("PATH=") + decoys + QStringLiteral(":/usr/bin:/bin")});
    EXPECT_TRUE(succeeded(out)) << out.text().toStdString();
    EXPECT_FALSE(QFileInfo::exists(box.state + QStringLiteral("/decoys")))
        << Sandbox::read(box.state + QStringLiteral("/decoys")).toStdString();
    EXPECT_FALSE(box.systemctlCalls().isEmpty());  // the sandbox's own
}

// TERM or HUP while the switch is open (held inside systemd's reload) puts everything back and
// leaves nothing of the run behind.
TEST(Scripts, TermAndHupCleanUp) {
    for (const int signal : {SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal);
        Sandbox box;
        box.placeInstalled(QStringLiteral("1"), true);
        box.writePayload(QStringLiteral("2"), true);
        const Installed old = installed(box);
        const QString gate = box.state + QStringLiteral("/systemctl.gate.daemon-reload");
        ASSERT_EQ(::mkfifo(QFile::encodeName(gate).constData(), 0600), 0);
        const QStringList argv =
            box.command(QStringLiteral("installExpect.sh"), box.installArguments());
        QProcess script;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const QString& e : box.sudoEnvironment())
            env.insert(e.section(QLatin1Char('='), 0, 0), e.section(QLatin1Char('='), 1));
        script.setProcessEnvironment(env);
        // A shell cannot trap a signal ignored when it started (as under nohup).
        script.setChildProcessModifier([] {
            ::signal(SIGTERM, SIG_DFL);
            ::signal(SIGHUP, SIG_DFL);
        });
        script.start(argv.first(), argv.mid(1));
        ASSERT_TRUE(script.waitForStarted());
        ASSERT_TRUE(spinUntil(
            [&] { return box.systemctlCalls().contains(QStringLiteral("daemon-reload")); }));
        ::kill(static_cast<pid_t>(script.processId()), signal);
        ASSERT_TRUE(Sandbox::releaseGate(gate));
        ASSERT_TRUE(script.waitForFinished(-1));
        EXPECT_NE(script.exitCode(), 0);
        EXPECT_EQ(installed(box), old) << describe(installed(box));
        EXPECT_EQ(leftovers(box.root + QStringLiteral("/opt")).size(), 2)
            << leftovers(box.root + QStringLiteral("/opt")).join(' ').toStdString();
        EXPECT_EQ(leftovers(QFileInfo(box.paths().unitPath()).path()), QStringList());
        EXPECT_EQ(QDir(box.root + QStringLiteral("/run/LumoraInstaller"))
                      .entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                  QStringList{QStringLiteral("lock")});
    }
}

// The system files the client tree carries under "system/" are installed at their places
// (exact modes, root's), replaced, added and taken out as the versions change, and removed by
// the uninstall, which leaves the files of others in the same folders; the programs that read
// them are told: udev through the sandbox's stand-in, the desktop database and the icon cache
// for real, on the sandbox's folders.
TEST(SystemFiles, InstalledReplacedAndRemoved) {
    Sandbox box;
    const QString theirs = box.root + QStringLiteral("/etc/ppp/peers/provider");
    Sandbox::write(theirs, "theirs");
    for (const QString& version : {QStringLiteral("1"), QStringLiteral("2")}) {
        SCOPED_TRACE(version.toStdString());
        box.writePayload(version, true);
        QFile::remove(box.state + QStringLiteral("/udevadm.log"));
        const ScriptRun r = install(box);
        ASSERT_TRUE(succeeded(r)) << r.text().toStdString();
        const auto files = Sandbox::systemFiles(version);
        const auto now = installed(box).system;
        for (auto it = files.begin(); it != files.end(); ++it) {
            const QString path = box.root + QLatin1Char('/') + it.key();
            EXPECT_EQ(Sandbox::read(path), it.value()) << it.key().toStdString();
            struct stat st {};
            ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
            const bool script = it.key().endsWith(QLatin1String("-up"));
            EXPECT_EQ(st.st_mode & 07777, script ? 0755u : 0644u) << it.key().toStdString();
        }
        // The other version's own file is not there.
        const QString gone =
            version == QLatin1String("1")
                ? QStringLiteral("usr/share/applications/com.qorvid.lumoraclient.desktop")
                : QStringLiteral("etc/ppp/lumora-ip-up");
        EXPECT_FALSE(QFileInfo::exists(box.root + QLatin1Char('/') + gone));
        EXPECT_EQ(Sandbox::read(box.state + QStringLiteral("/udevadm.log")),
                  "control --reload\ntrigger --action=change --subsystem-match=tty\n");
        EXPECT_TRUE(QFileInfo::exists(box.root +
                                      QStringLiteral("/usr/share/icons/hicolor/icon-theme.cache")));
        EXPECT_EQ(Sandbox::read(theirs), "theirs");
    }
    if (!QStandardPaths::findExecutable(QStringLiteral("update-desktop-database")).isEmpty()) {
        EXPECT_TRUE(
            QFileInfo::exists(box.root + QStringLiteral("/usr/share/applications/mimeinfo.cache")));
    }
    // The same version again changes no rule: udev is left alone.
    QFile::remove(box.state + QStringLiteral("/udevadm.log"));
    ASSERT_TRUE(succeeded(install(box)));
    EXPECT_FALSE(QFileInfo::exists(box.state + QStringLiteral("/udevadm.log")));

    ASSERT_TRUE(succeeded(uninstall(box)));
    EXPECT_EQ(installed(box).system.keys(), QStringList{QStringLiteral("etc/ppp/peers/provider")});
    EXPECT_EQ(Sandbox::read(theirs), "theirs");
}

// A system file bound anywhere but the allowed places, or onto a file this install did not put
// there, refuses the install with nothing changed.
TEST(SystemFiles, RefusedDestinations) {
    struct Row {
        const char* path;   // under system/
        bool placeForeign;  // a file of someone else's is there already
    } rows[] = {
        {"etc/passwd", false},
        {"etc/ppp/options", false},
        {"etc/ppp/peers/sub/lumora", false},
        {"etc/udev/rules.d/70-lumora.sh", false},
        {"etc/systemd/system/other.service", false},
        {"usr/bin/lumora", false},
        {"usr/share/icons/hicolor/48x48/mimetypes/x.png", false},
        {"usr/share/icons/hicolor/big/apps/x.png", false},
        {"usr/share/applications/.hidden.desktop", false},
        {"etc/chatscripts/lumora", true},
    };
    // One install for all rows: a refused run changes nothing.
    Sandbox box;
    box.placeInstalled(QStringLiteral("1"), true);
    for (const Row& r : rows) {
        SCOPED_TRACE(r.path);
        box.writePayload(QStringLiteral("2"), true);
        Sandbox::write(
            box.payload + QStringLiteral("/LumoraClient/system/") + QLatin1String(r.path), "x");
        const QString foreign = box.root + QLatin1Char('/') + QLatin1String(r.path);
        if (r.placeForeign)
            Sandbox::write(foreign, "theirs");
        const auto before = rootWithoutLock(box);
        const ScriptRun in = install(box);
        EXPECT_TRUE(failedWithReason(in)) << in.text().toStdString();
        EXPECT_EQ(rootWithoutLock(box), before);
        if (r.placeForeign)
            QFile::remove(foreign);
    }
}

// The user who asked is added to "dip" when the root has that group (from the next login on,
// which the install says), once; a SUDO_USER that is not SUDO_UID's is refused.
TEST(InstallScript, AddsTheUserToTheDialGroup) {
    Sandbox box;
    const QString user = box.sudoEnvironment().last().section(QLatin1Char('='), 1);
    box.placeDialGroup("someone");
    const ScriptRun first = install(box);
    ASSERT_TRUE(succeeded(first)) << first.text().toStdString();
    EXPECT_TRUE(first.output.contains(kGroupAddedLine));
    EXPECT_TRUE(Sandbox::read(box.root + QStringLiteral("/etc/group"))
                    .contains("dip:x:30:someone," + user.toUtf8() + "\n"));
    const ScriptRun again = install(box);
    ASSERT_TRUE(succeeded(again));
    EXPECT_FALSE(again.output.contains(kGroupAddedLine));

    const auto before = rootWithoutLock(box);
    const ScriptRun mismatch =
        box.script(QStringLiteral("installExpect.sh"), box.installArguments(),
                   {QStringLiteral("SUDO_UID=%1").arg(::getuid() + 4242)});
    EXPECT_TRUE(failedWithReason(mismatch)) << mismatch.text().toStdString();
    EXPECT_EQ(rootWithoutLock(box), before);
}
