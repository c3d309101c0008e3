// The installer's parts without windows: judging a step, the unit made from the template
// (with systemd-analyze as the oracle), the desktop entry (with desktop-file-validate) and the
// passes that remove the client's entries.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include "LumoraInstaller/DockEntries.h"
#include "LumoraInstaller/Scripts.h"
#include "LumoraInstaller/ServiceUnit.h"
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

ScriptRun ended(ScriptRun::End end) {
    ScriptRun r;
    r.end = end;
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
// is a non-zero status without the marker.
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
        {"sudo refused", exited(1, ""), true, StepOutcome::Refused, {}},
        {"sudo refused, nothing left", exited(1, ""), false, StepOutcome::Refused, {}},
        {"script failed", exited(1, "qorvid\n复制 LumoraClient 失败。\n"), false,
         StepOutcome::Failed, QStringLiteral("复制 LumoraClient 失败。")},
        {"marker with status 0", exited(0, "qorvid\n原因\n"), true, StepOutcome::Failed,
         QStringLiteral("原因")},
        {"marker without reason", exited(1, "qorvid\n"), false, StepOutcome::Failed,
         QStringLiteral("未知错误。")},
        {"timed out", ended(ScriptRun::End::TimedOut), true, StepOutcome::Failed,
         QStringLiteral("操作超时，已停止。")},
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

TEST(ServiceUnit, ExecStartNamesTheDaemonAndTheTemplateStaysAsItWas) {
    const QString templatePath = lumora::installer::test::installerResources() +
                                 QStringLiteral("/com.veltrana.lrnetd.service");
    const QByteArray before = Sandbox::read(templatePath);
    ASSERT_FALSE(before.isEmpty());
    const QString program = QStringLiteral("/srv/my root/opt/LRePPPoE/lrnetd");
    const auto unit = GeneratedUnit::create(templatePath, program, InstallerPaths::kUnitName);
    ASSERT_TRUE(unit);
    // A private folder of its own, never the resource.
    EXPECT_NE(QFileInfo(unit->path()).path(), QFileInfo(templatePath).path());
    EXPECT_EQ(QFileInfo(QFileInfo(unit->path()).path()).permissions() &
                  (QFile::ReadGroup | QFile::ReadOther | QFile::WriteOther),
              QFile::Permissions());
    const QString text = QString::fromUtf8(Sandbox::read(unit->path()));
    EXPECT_TRUE(text.contains(
        QStringLiteral("\nExecStart=\"/srv/my root/opt/LRePPPoE/lrnetd\" --port 10237\n")))
        << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("\nUser=root\n")));
    EXPECT_EQ(Sandbox::read(templatePath), before);

    const QString folder = QFileInfo(unit->path()).path();
    EXPECT_FALSE(GeneratedUnit::create(templatePath, QStringLiteral("relative/lrnetd"),
                                       InstallerPaths::kUnitName));
    EXPECT_FALSE(makeServiceUnit("[Service]\nType=simple\n", program));
    EXPECT_FALSE(makeServiceUnit("[Unit]\nExecStart=/x\n", program));
    // Paths systemd would refuse as a program are refused here, with a reason.
    for (const char* bad :
         {"/opt/a\nb/lrnetd", "/opt/a\"b/lrnetd", "/opt/a\\b/lrnetd", "/opt/a'b/lrnetd"})
        EXPECT_FALSE(makeServiceUnit(before, QString::fromUtf8(bad))) << bad;
    EXPECT_TRUE(QDir(folder).exists());
}

// systemd reads the generated ExecStart back as the daemon's path, whatever characters the
// install root has.
TEST(ServiceUnit, SystemdAcceptsTheGeneratedUnit) {
    const QString analyze = QStandardPaths::findExecutable(QStringLiteral("systemd-analyze"));
    if (analyze.isEmpty())
        GTEST_SKIP() << "systemd-analyze is not installed (package systemd)";
    Sandbox box;
    const QString templatePath = lumora::installer::test::installerResources() +
                                 QStringLiteral("/com.veltrana.lrnetd.service");
    for (const QString& root : {box.root, box.base + QStringLiteral("/odd %n $HOME 中文 ;&")}) {
        const QString program = root + QStringLiteral("/opt/LRePPPoE/lrnetd");
        Sandbox::write(program, "#!/bin/sh\nexit 0\n", true);
        const auto unit = GeneratedUnit::create(templatePath, program, InstallerPaths::kUnitName);
        ASSERT_TRUE(unit) << root.toStdString();
        const Oracle o = runOracle(analyze, {QStringLiteral("verify"), unit->path()});
        EXPECT_EQ(o.status, 0) << o.output.toStdString();
        EXPECT_EQ(o.output.trimmed(), QString()) << o.output.toStdString();
    }
    // The oracle does catch a wrong path.
    const auto wrong = GeneratedUnit::create(templatePath, box.base + QStringLiteral("/missing"),
                                             InstallerPaths::kUnitName);
    ASSERT_TRUE(wrong);
    EXPECT_NE(runOracle(analyze, {QStringLiteral("verify"), wrong->path()}).status, 0);
}

TEST(DockEntries, TheAddedEntryStartsTheInstalledClient) {
    Sandbox box;
    const InstallerPaths paths = box.paths();
    ASSERT_TRUE(addToDock(paths));
    const auto entry = lumora::ui::DesktopEntry(paths.entryFolder, InstallerPaths::kEntryId).read();
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->value(QStringLiteral("Name")), QStringLiteral("Lumora校园"));
    EXPECT_EQ(entry->execArguments(), QStringList{paths.clientProgram()});
    EXPECT_EQ(entry->value(QStringLiteral("TryExec")), paths.clientProgram());
    EXPECT_EQ(entry->value(QStringLiteral("Icon")), paths.clientIcon());
    EXPECT_TRUE(paths.clientProgram().contains(QLatin1Char(' ')));

    const QString validate =
        QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate"));
    if (validate.isEmpty())
        GTEST_SKIP() << "desktop-file-validate is not installed (package desktop-file-utils)";
    const Oracle o =
        runOracle(validate, {paths.entryFolder + QLatin1Char('/') + InstallerPaths::kEntryId});
    EXPECT_EQ(o.status, 0) << o.output.toStdString();
    EXPECT_EQ(o.output.trimmed(), QString()) << o.output.toStdString();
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
