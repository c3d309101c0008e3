// The installer's parts without windows: judging a step, the check of the installer's own
// files, the desktop entry (with desktop-file-validate) and the passes that remove the client's
// entries.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include "LumoraInstaller/AdminSteps.h"
#include "LumoraInstaller/DockEntries.h"
#include "LumoraInstaller/Scripts.h"
#include "LumoraInstaller/tests/Sandbox.h"
#include "platform/ui/DesktopEntry.h"

using namespace lumora::installer;
using lumora::installer::test::Sandbox;

namespace {

ScriptRun exited(int status, const QByteArray& output) {
    ScriptRun r;
    r.end = ScriptRun::End::Exited;
    r.exitCode = status;
    r.output = output;
    return r;
}

ScriptRun ended(ScriptRun::End end, bool stillRunning = false) {
    ScriptRun r;
    r.end = end;
    r.stillRunning = stillRunning;
    return r;
}

ScriptRun refusedBySudo(const QByteArray& errors) {
    ScriptRun r = exited(1, "");
    r.errors = errors;
    return r;
}

struct Oracle {
    QString output;
    int status = -1;
};

Oracle runOracle(const QString& program, const QStringList& args) {
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    p.waitForFinished(-1);
    return {QString::fromUtf8(p.readAll()),
            p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1};
}

}  // namespace

// Success needs all three: status 0, no marker, and the step's result in place; sudo's refusal
// is a non-zero status without the marker, of the password or the user when sudo says so. The
// refusals are sudo's own words in the C locale, as "sudo -S -k -p ''" writes them when its
// input ends after one line.
TEST(JudgeStep, OutcomeTable) {
    const QString unmet = QStringLiteral("unmet");
    struct Row {
        const char* name;
        ScriptRun run;
        bool post;
        StepOutcome outcome;
        QString reason;
    } rows[] = {
        {"clean", exited(0, ""), true, StepOutcome::Done, {}},
        {"clean but result missing", exited(0, ""), false, StepOutcome::Failed, unmet},
        {"wrong password",
         refusedBySudo("Sorry, try again.\n\nsudo: no password was provided\n"
                       "sudo: 1 incorrect password attempt\n"),
         true,
         StepOutcome::Refused,
         {}},
        {"wrong password, the administrator's own retry text",
         refusedBySudo("Wrong!\nsudo: 3 incorrect password attempts\n"),
         false,
         StepOutcome::Refused,
         {}},
        // Any other refusal is not the password's: sudo's own words are shown.
        {"an expired account",
         refusedBySudo("sudo: account validation failure, is your account locked?\n"
                       "sudo: a password is required\n"),
         true, StepOutcome::Failed,
         QStringLiteral("sudo: account validation failure, is your account locked?\n"
                        "sudo: a password is required")},
        {"an expired password",
         refusedBySudo("sudo: Account or password is expired, reset your password and try "
                       "again\nChanging password for user.\n[sudo] password for %p: \n"
                       "sudo: no password was provided\nsudo: unable to change expired "
                       "password: Authentication token manipulation error\n"
                       "sudo: a password is required\n"),
         true, StepOutcome::Failed,
         QStringLiteral("sudo: Account or password is expired, reset your password and try "
                        "again\nsudo: unable to change expired password: Authentication token "
                        "manipulation error\nsudo: a password is required")},
        {"a program root cannot read",
         refusedBySudo("sudo: unable to execute /bin/sh: Permission denied\n"), true,
         StepOutcome::Failed, QStringLiteral("sudo: unable to execute /bin/sh: Permission denied")},
        {"a refusal without words", exited(1, ""), true, StepOutcome::Failed,
         QStringLiteral("管理员权限被拒绝（状态 1）。")},
        {"not in sudoers",
         refusedBySudo("user is not in the sudoers file.\n"),  // sudo 1.9.13
         true,
         StepOutcome::NotAllowed,
         {}},
        {"not in sudoers, older text",
         refusedBySudo("user is not in the sudoers file.  This incident will be reported.\n"),
         true,
         StepOutcome::NotAllowed,
         {}},
        {"not allowed on this host",
         refusedBySudo("user is not allowed to run sudo on pc.\n"),
         true,
         StepOutcome::NotAllowed,
         {}},
        {"not allowed this command",
         refusedBySudo("Sorry, user user is not allowed to execute '/bin/sh -c x y' as root on "
                       "pc.\n"),
         true,
         StepOutcome::NotAllowed,
         {}},
        {"script failed", exited(1, "qorvid\n复制 LumoraClient 失败。\n"), false,
         StepOutcome::Failed, QStringLiteral("复制 LumoraClient 失败。")},
        {"marker with status 0", exited(0, "qorvid\n原因\n"), true, StepOutcome::Failed,
         QStringLiteral("原因")},
        {"marker without reason", exited(1, "qorvid\n"), false, StepOutcome::Failed,
         QStringLiteral("未知错误。")},
        {"timed out", ended(ScriptRun::End::TimedOut), true, StepOutcome::Failed,
         QStringLiteral("操作超时，已停止。")},
        {"timed out, still running", ended(ScriptRun::End::TimedOut, true), true,
         StepOutcome::Failed, QStringLiteral("操作超时，该步骤可能仍在运行，请稍后再试。")},
        {"crashed", ended(ScriptRun::End::Crashed), true, StepOutcome::Failed,
         QStringLiteral("操作意外中止。")},
        {"no sudo", ended(ScriptRun::End::NotStarted), true, StepOutcome::Failed,
         QStringLiteral("无法运行 sudo，请确认已安装 sudo。")},
    };
    for (const Row& r : rows) {
        const StepResult got = judgeStep(r.run, r.post, unmet);
        EXPECT_STREQ(toString(got.outcome), toString(r.outcome)) << r.name;
        EXPECT_EQ(got.reason, r.reason) << r.name;
    }
}

// Only exactly "0" means the client is not running; "0" with a line feed counts as running.
TEST(JudgeStep, IsRunningOutput) {
    EXPECT_FALSE(clientIsRunning(exited(0, "0")));
    EXPECT_TRUE(clientIsRunning(exited(0, "0\n")));
    EXPECT_TRUE(clientIsRunning(exited(0, "2\n")));
    EXPECT_TRUE(clientIsRunning(exited(0, "")));
    EXPECT_TRUE(clientIsRunning(exited(1, "qorvid\n参数个数不对。\n")));
    EXPECT_TRUE(clientIsRunning(ended(ScriptRun::End::TimedOut)));
}

// The menu entry is system-wide now (the administrator step installs it): neither answer to
// the Dock question writes one into the user's folder, and both take out the one an older
// installer wrote there, which would hide the system entry.
TEST(DockEntries, NoPerUserEntryAndTheOldOneGoes) {
    for (const bool add : {true, false}) {
        Sandbox box;
        const InstallerPaths paths = box.paths();
        lumora::ui::xdg::ApplicationFields old;
        old.name = QStringLiteral("Lumora校园");
        old.exec = {paths.clientProgram()};
        old.icon = paths.clientIcon();
        ASSERT_TRUE(
            lumora::ui::DesktopEntry(paths.entryFolder, InstallerPaths::kEntryId).write(old));
        if (add) {
            EXPECT_TRUE(addToDock(paths));
        } else {
            QObject context;
            restartDock(paths, ScriptRunner(paths.resources, paths.settings), &context);
        }
        EXPECT_EQ(
            QDir(paths.entryFolder).entryList(QDir::Files | QDir::Hidden).join(' ').toStdString(),
            "")
            << (add ? "add" : "restartDock");
    }
    // Nothing to take out is no failure.
    Sandbox box;
    EXPECT_TRUE(addToDock(box.paths()));
}

// Our file id goes first; only when there is none, entries named "LumoraClient", and only
// when there are none either, entries named "Lumora校园". The named passes take only entries
// that start the installed client.
TEST(DockEntries, RemovalPasses) {
    struct Entry {
        const char* id;
        const char* name;
        bool ours;  // Exec is the installed client
    };
    struct Row {
        const char* name;
        std::vector<Entry> entries;
        QStringList removed;
    } rows[] = {
        {"file id first",
         {{"com.qorvid.lumoraclient.desktop", "Lumora校园", true},
          {"a.desktop", "LumoraClient", true},
          {"b.desktop", "Lumora校园", true}},
         {QStringLiteral("com.qorvid.lumoraclient.desktop")}},
        {"two adjacent LumoraClient entries",
         {{"a.desktop", "LumoraClient", true},
          {"b.desktop", "LumoraClient", true},
          {"c.desktop", "Lumora校园", true}},
         {QStringLiteral("a.desktop"), QStringLiteral("b.desktop")}},
        {"Lumora校园 only when nothing else matched",
         {{"c.desktop", "Lumora校园", true}, {"d.desktop", "Lumora校园", true}},
         {QStringLiteral("c.desktop"), QStringLiteral("d.desktop")}},
        {"the user's own entries stay",
         {{"mine.desktop", "LumoraClient", false},
          {"mine2.desktop", "Lumora校园", false},
          {"other.desktop", "Other", true}},
         {}},
        {"an entry of another program does not stop the next pass",
         {{"mine.desktop", "LumoraClient", false}, {"c.desktop", "Lumora校园", true}},
         {QStringLiteral("c.desktop")}},
        {"no folder", {}, {}},
    };
    for (const Row& r : rows) {
        Sandbox box;
        const InstallerPaths paths = box.paths();
        for (const Entry& e : r.entries) {
            lumora::ui::xdg::ApplicationFields f;
            f.name = QString::fromUtf8(e.name);
            f.exec = {e.ours ? paths.clientProgram() : QStringLiteral("/usr/bin/other")};
            ASSERT_TRUE(
                lumora::ui::DesktopEntry(paths.entryFolder, QString::fromUtf8(e.id)).write(f));
        }
        const QStringList before =
            QDir(paths.entryFolder).entryList({QStringLiteral("*.desktop")}, QDir::Files);
        EXPECT_EQ(delAppFromDock(paths), r.removed) << r.name;
        QStringList expected = before;
        for (const QString& id : r.removed)
            expected.removeAll(id);
        EXPECT_EQ(QDir(paths.entryFolder).entryList({QStringLiteral("*.desktop")}, QDir::Files),
                  expected)
            << r.name;
    }
}

// The installer hands root only files that nobody but the user and root can change.
TEST(InstallerFiles, ChangeableByOthersIsUnsafe) {
    struct Row {
        const char* name;
        const char* path;  // under the sandbox's resources, or "<payload>/..."
        mode_t mode;
        bool otherOwner;  // given to another user and group (as root only)
        bool install;     // unsafe for an install
        bool uninstall;   // unsafe for an uninstall
    } rows[] = {
        {"resources folder writable by all", "", 0777, false, true, true},
        {"install script writable by all", "/installExpect.sh", 0666, false, true, false},
        {"uninstall script writable by all", "/unistallExpect.sh", 0666, false, false, true},
        {"settings writable by all", "/InstallerSettings.plist", 0666, false, true, true},
        {"template writable by all", "/com.veltrana.lrnetd.service", 0646, false, true, false},
        {"payload file writable by all", "<payload>/LumoraClient/bin/LumoraClient", 0777, false,
         true, false},
        {"kill script of another user", "/kill.sh", 0644, true, true, true},
        {"payload folder writable by another group", "<payload>/LRePPPoE", 0775, true, true, false},
    };
    for (const Row& r : rows) {
        if (r.otherOwner && ::geteuid() != 0)
            continue;  // only root can give a file away
        Sandbox box;
        const InstallerPaths p = box.paths();
        EXPECT_EQ(unsafeInstallerFile(p, AdminSteps::Operation::Install), QString()) << r.name;
        EXPECT_EQ(unsafeInstallerFile(p, AdminSteps::Operation::Uninstall), QString()) << r.name;
        QString path = QString::fromUtf8(r.path);
        path = path.startsWith(QLatin1String("<payload>")) ? box.payload + path.mid(9)
                                                           : box.resources + path;
        ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), r.mode), 0) << r.name;
        if (r.otherOwner) {
            const uid_t owner = (r.mode & S_IWGRP) ? ::getuid() : 65534;
            ASSERT_EQ(::chown(QFile::encodeName(path).constData(), owner, 65534), 0) << r.name;
        }
        EXPECT_EQ(unsafeInstallerFile(p, AdminSteps::Operation::Install),
                  r.install ? path : QString())
            << r.name;
        EXPECT_EQ(unsafeInstallerFile(p, AdminSteps::Operation::Uninstall),
                  r.uninstall ? path : QString())
            << r.name;
    }
}
