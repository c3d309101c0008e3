// A kill right after any command of an install, a reinstall or an uninstall (every command
// the scripts run, counted by stand-ins) leaves the old install or the new one whole (a unit
// left without its trees is never enabled), and the next run completes and removes what the
// killed one left behind.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include "LumoraInstaller/Scripts.h"
#include "LumoraInstaller/tests/Sandbox.h"

using namespace lumora::installer;
using namespace lumora::installer::test;

namespace {

// The commands the scripts call; each is replaced by a counting stand-in that kills the
// script's process group right after the command numbered LUMORA_KILL_AFTER.
const char* const kCommands[] = {"awk",   "chmod",    "chown", "cp",    "find",
                                 "flock", "id",       "ln",    "mkdir", "mktemp",
                                 "mv",    "readlink", "rm",    "sed",   "systemctl"};

struct Counted {
    ScriptRun run;
    int commands = 0;
};

class KillAfterEveryCommand : public ::testing::Test {
  protected:
    // A folder of stand-ins, made once per sandbox.
    static QString standIns(const Sandbox& box) {
        const QString folder = box.base + QStringLiteral("/stand-ins");
        if (QDir(folder).exists())
            return folder;
        for (const char* name : kCommands) {
            const QString real = QStandardPaths::findExecutable(QString::fromLatin1(name));
            EXPECT_FALSE(real.isEmpty()) << name;
            Sandbox::write(
                folder + QLatin1Char('/') + QLatin1String(name),
                QStringLiteral("#!/bin/sh\n"
                               "n=0\n"
                               "[ ! -f \"$LUMORA_COUNT\" ] || read -r n <\"$LUMORA_COUNT\"\n"
                               "n=$((n + 1))\n"
                               "echo \"$n\" >\"$LUMORA_COUNT\"\n"
                               "if [ \"$n\" != \"$LUMORA_KILL_AFTER\" ]; then\n"
                               "    PATH=$LUMORA_PATH exec \"%1\" \"$@\"\n"
                               "fi\n"
                               "PATH=$LUMORA_PATH \"%1\" \"$@\"\n"
                               "kill -KILL 0\n")
                    .arg(real)
                    .toUtf8(),
                true);
        }
        return folder;
    }

    static Counted run(const Sandbox& box, bool installing, int killAfter) {
        const QString count = box.base + QStringLiteral("/count");
        QFile::remove(count);
        const QStringList environment = {
            QStringLiteral("PATH=") + standIns(box),
            QStringLiteral("LUMORA_PATH=") + qEnvironmentVariable("PATH"),
            QStringLiteral("LUMORA_COUNT=") + count,
            QStringLiteral("LUMORA_KILL_AFTER=") + QString::number(killAfter)};
        Counted c;
        c.run = runNow(
            QStringLiteral("/bin/sh"),
            QStringList{box.resources + (installing ? QStringLiteral("/installExpect.sh")
                                                    : QStringLiteral("/unistallExpect.sh"))} +
                (installing ? box.installArguments() : box.uninstallArguments()),
            environment);
        c.commands = Sandbox::read(count).trimmed().toInt();
        return c;
    }

    struct Scenario {
        const char* name;
        const char* installedBefore;  // nullptr: nothing
        bool installing;              // installs version "2", or uninstalls
    };

    // Puts the root and the fakes' state back as `saved` holds them (one sandbox serves every
    // kill, so the unit's paths stay the same).
    static void restore(const Sandbox& box, const QString& saved) {
        for (const QString& f : {box.root, box.state}) {
            const QString copy = saved + QLatin1Char('/') + QFileInfo(f).fileName();
            ASSERT_TRUE(QDir(f).removeRecursively());
            ASSERT_EQ(QProcess::execute(QStringLiteral("cp"), {QStringLiteral("-a"), copy, f}), 0);
        }
    }

    static void check(const Scenario& s) {
        Sandbox box;
        if (s.installedBefore)
            box.placeInstalled(QString::fromLatin1(s.installedBefore));
        box.writePayload(QStringLiteral("2"));
        const QString saved = box.base + QStringLiteral("/saved");
        QDir().mkpath(saved);
        for (const QString& f : {box.root, box.state})
            ASSERT_EQ(QProcess::execute(QStringLiteral("cp"), {QStringLiteral("-a"), f, saved}), 0);
        const Installed old = installed(box);

        // What the finished operation leaves, from a run that is not killed.
        const Counted whole = run(box, s.installing, 0);
        ASSERT_TRUE(succeeded(whole.run)) << whole.run.text().toStdString();
        const Installed done = installed(box);
        ASSERT_GT(whole.commands, 3);  // the stand-ins count

        for (int k = 1; k <= whole.commands; ++k) {
            SCOPED_TRACE(std::string(s.name) + ", killed after command " + std::to_string(k) +
                         " of " + std::to_string(whole.commands));
            restore(box, saved);
            ASSERT_EQ(installed(box), old);
            const Counted killed = run(box, s.installing, k);
            ASSERT_EQ(killed.run.end, ScriptRun::End::Crashed) << killed.run.text().toStdString();
            Installed now = installed(box);
            const bool asBefore = old.nothing() ? now.nothing() : now == old;
            const bool asAfter = done.nothing() ? now.nothing() : now == done;
            EXPECT_TRUE(asBefore || asAfter) << describe(now);
            if (!now.nothing())
                EXPECT_TRUE(programsRun(box));

            const ScriptRun next =
                box.script(s.installing ? QStringLiteral("installExpect.sh")
                                        : QStringLiteral("unistallExpect.sh"),
                           s.installing ? box.installArguments() : box.uninstallArguments());
            ASSERT_TRUE(succeeded(next)) << next.text().toStdString();
            now = installed(box);
            EXPECT_TRUE(done.nothing() ? now.nothing() && now.unit.isEmpty() : now == done)
                << describe(now);
            EXPECT_EQ(box.unitEnabled(), s.installing);
            EXPECT_EQ(box.unitActive(), s.installing);
            const QStringList left = leftovers(box.root + QStringLiteral("/opt"));
            EXPECT_EQ(left.size(), s.installing ? 2 : 0) << left.join(' ').toStdString();
            EXPECT_EQ(leftovers(QFileInfo(box.paths().unitPath()).path()), QStringList());
        }
    }
};

}  // namespace

TEST_F(KillAfterEveryCommand, FirstInstall) {
    check({"first install", nullptr, true});
}

TEST_F(KillAfterEveryCommand, Reinstall) {
    check({"reinstall", "1", true});
}

TEST_F(KillAfterEveryCommand, Uninstall) {
    check({"uninstall", "1", false});
}
