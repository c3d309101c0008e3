// The administrator steps under kills and failures. Each command the scripts run goes through a
// counting stand-in, so a run can be killed (its whole process group, with KILL) right after any
// command, at a random moment, or have any one command fail. Between two versions that differ in
// every installed piece (both trees, the unit, the system files, and whether the unit is
// enabled), what the client, the desktop and systemd see must be the old install or the new one
// whole; or, while the run's switch record is open, whatever the next run puts back: the next
// run, made to fail right after it has put things back, leaves the old or the new install whole,
// and a run after that completes and leaves nothing behind. A run that fails leaves the old
// install whole.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <chrono>
#include <iostream>
#include <random>
#include <thread>

#include "LumoraInstaller/Scripts.h"
#include "LumoraInstaller/tests/Sandbox.h"

using namespace lumora::installer;
using namespace lumora::installer::test;

namespace {

// The commands the scripts call once they have their own PATH; each gets a counting stand-in in
// the sandbox root's "usr/local/sbin", which the scripts look in first.
const char* const kCommands[] = {"awk",   "cat",      "chmod", "chown", "cmp",   "cp",
                                 "find",  "flock",    "getent", "gpasswd", "grep", "ln",
                                 "ls",    "mkdir",    "mktemp", "mv",    "readlink", "rm",
                                 "sed",   "sort",     "stat",  "systemctl", "udevadm"};

struct Counted {
    ScriptRun run;
    int commands = 0;
};

// How a run is disturbed: killed after command `killAfter`, command `failAt` fails, or the
// first call of `failCommand` fails (0 and empty: none).
struct Disturb {
    int killAfter = 0;
    int failAt = 0;
    QString failCommand;
};

enum class Op { Install, Uninstall };

struct Scenario {
    const char* name;
    const char* before;  // nullptr: nothing installed
    bool oldLayout;      // the version before is laid out as before generations were used
    Op op;               // installs version "2" (with system files), or uninstalls
};

const Scenario kScenarios[] = {
    {"first install", nullptr, false, Op::Install},
    {"reinstall", "1", false, Op::Install},
    {"uninstall", "1", false, Op::Uninstall},
    {"upgrade from the old layout", "1", true, Op::Install},
};

void PrintTo(const Scenario& s, std::ostream* os) {
    *os << s.name;
}

class Steps : public ::testing::TestWithParam<Scenario> {
  protected:
    void SetUp() override {
        const Scenario& s = GetParam();
        if (s.before) {
            box.placeInstalled(QString::fromLatin1(s.before), !s.oldLayout);
            if (s.oldLayout)
                toOldLayout();
        }
        // Version 1 leaves its unit disabled, version 2 enables it.
        QFile::remove(box.state + QStringLiteral("/unit.enabled"));
        box.writePayload(QStringLiteral("2"), true);
        placeStandIns();
        saved = box.base + QStringLiteral("/saved");
        QDir().mkpath(saved);
        for (const QString& f : {box.root, box.state, box.resources})
            ASSERT_EQ(QProcess::execute(QStringLiteral("cp"), {QStringLiteral("-a"), f, saved}), 0);
        old = installed(box);
        const Counted whole = run({});
        ASSERT_TRUE(succeeded(whole.run)) << whole.run.text().toStdString();
        done = installed(box);
        commands = whole.commands;
        ASSERT_GT(commands, 10);  // the stand-ins count
        std::cerr << s.name << ": " << commands << " commands\n";
        ASSERT_FALSE(done == old);
        if (s.op == Op::Install)
            ASSERT_TRUE(done.enabled);
    }

    // An install of version 1 as the installer made it before generations were used: the trees
    // as folders in place, the unit as a file.
    void toOldLayout() {
        const QString opt = box.root + QStringLiteral("/opt");
        const QString gen = QFileInfo(opt + QStringLiteral("/.lumora")).canonicalFilePath();
        for (const char* name : {"LumoraClient", "LRePPPoE"}) {
            ASSERT_TRUE(QFile::remove(opt + QLatin1Char('/') + QLatin1String(name)));
            ASSERT_TRUE(QDir().rename(gen + QLatin1Char('/') + QLatin1String(name),
                                      opt + QLatin1Char('/') + QLatin1String(name)));
        }
        ASSERT_TRUE(QFile::remove(opt + QStringLiteral("/.lumora")));
        ASSERT_TRUE(QDir(gen).removeRecursively());
    }

    void placeStandIns() {
        const QString fakes = box.root + QStringLiteral("/usr/local/bin");
        for (const char* name : kCommands) {
            QString real = fakes + QLatin1Char('/') + QLatin1String(name);
            if (!QFileInfo::exists(real))
                real = QStandardPaths::findExecutable(QString::fromLatin1(name),
                                                      {QStringLiteral("/usr/sbin"),
                                                       QStringLiteral("/usr/bin"),
                                                       QStringLiteral("/sbin"), QStringLiteral("/bin")});
            ASSERT_FALSE(real.isEmpty()) << name;
            Sandbox::write(
                box.root + QStringLiteral("/usr/local/sbin/") + QLatin1String(name),
                QStringLiteral(
                    "#!/bin/sh\n"
                    "[ -n \"${LUMORA_COUNT-}\" ] || exec \"%1\" \"$@\"\n"
                    "n=0\n"
                    "[ ! -f \"$LUMORA_COUNT\" ] || read -r n <\"$LUMORA_COUNT\"\n"
                    "n=$((n + 1))\n"
                    "echo \"$n\" >\"$LUMORA_COUNT\"\n"
                    "if [ \"$n\" = \"$LUMORA_FAIL_AT\" ]; then\n"
                    "    echo \"stand-in: %2 fails\" >&2; exit 1\n"
                    "fi\n"
                    "if [ \"%2\" = \"$LUMORA_FAIL_COMMAND\" ] && [ ! -e \"$LUMORA_COUNT.failed\" ]; then\n"
                    "    : >\"$LUMORA_COUNT.failed\"; echo \"stand-in: %2 fails\" >&2; exit 1\n"
                    "fi\n"
                    "[ \"$n\" = \"$LUMORA_KILL_AFTER\" ] || exec \"%1\" \"$@\"\n"
                    "\"%1\" \"$@\"\n"
                    "kill -KILL 0\n")
                    .arg(real, QLatin1String(name))
                    .toUtf8(),
                true);
        }
    }

    QStringList environment(const Disturb& d) const {
        return {QStringLiteral("LUMORA_COUNT=") + count(),
                QStringLiteral("LUMORA_KILL_AFTER=") + QString::number(d.killAfter),
                QStringLiteral("LUMORA_FAIL_AT=") + QString::number(d.failAt),
                QStringLiteral("LUMORA_FAIL_COMMAND=") + d.failCommand};
    }

    QString count() const { return box.base + QStringLiteral("/count"); }

    QStringList command(Op op) const {
        return op == Op::Install
                   ? box.command(QStringLiteral("installExpect.sh"), box.installArguments())
                   : box.command(QStringLiteral("unistallExpect.sh"), box.uninstallArguments());
    }

    Counted run(const Disturb& d, std::optional<Op> op = std::nullopt) const {
        QFile::remove(count());
        QFile::remove(count() + QStringLiteral(".failed"));
        const QStringList argv = command(op.value_or(GetParam().op));
        Counted c;
        c.run = runNow(argv.first(), argv.mid(1), box.sudoEnvironment() + environment(d));
        c.commands = Sandbox::read(count()).trimmed().toInt();
        return c;
    }

    // Starts the scenario's run and kills its process group after `delay`.
    ScriptRun killedAt(std::chrono::microseconds delay) const {
        QFile::remove(count());
        const QStringList argv = command(GetParam().op);
        QProcess p;
        p.setProgram(argv.first());
        p.setArguments(argv.mid(1));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const QString& e : box.sudoEnvironment() + environment({}))
            env.insert(e.section(QLatin1Char('='), 0, 0), e.section(QLatin1Char('='), 1));
        p.setProcessEnvironment(env);
        p.setChildProcessModifier([] { ::setpgid(0, 0); });
        p.start();
        EXPECT_TRUE(p.waitForStarted());
        std::this_thread::sleep_for(delay);
        ::kill(-static_cast<pid_t>(p.processId()), SIGKILL);
        p.waitForFinished(-1);
        ScriptRun r;
        r.end = p.exitStatus() == QProcess::CrashExit ? ScriptRun::End::Crashed
                                                      : ScriptRun::End::Exited;
        r.exitCode = p.exitCode();
        r.output = p.readAllStandardOutput();
        return r;
    }

    void restore() const {
        for (const QString& f : {box.root, box.state, box.resources}) {
            const QString copy = saved + QLatin1Char('/') + QFileInfo(f).fileName();
            ASSERT_TRUE(QDir(f).removeRecursively());
            ASSERT_EQ(QProcess::execute(QStringLiteral("cp"), {QStringLiteral("-a"), copy, f}),
                      0);
        }
        ASSERT_EQ(installed(box), old);
    }

    bool switchOpen() const {
        return QFileInfo::exists(box.root + QStringLiteral("/opt/.lumora.switch"));
    }

    // A folder of the old layout moved into the installed generation, its link not yet made.
    bool adoptionUnfinished() const {
        if (!GetParam().oldLayout)
            return false;
        for (const QString& f : {box.paths().clientFolder(), box.paths().daemonFolder()})
            if (!QFileInfo::exists(f) && !QFileInfo(f).isSymLink())
                return true;
        return false;
    }

    bool whole(const Installed& now) const { return now == old || now == done; }

    // Dot files and private copies a finished run must not leave.
    QStringList leftBehind() const {
        QStringList left;
        const auto all = snapshot(box.root);
        for (auto it = all.begin(); it != all.end(); ++it) {
            const QString& path = it.key();
            if (path.startsWith(QLatin1String("run/LumoraInstaller/")) &&
                path != QLatin1String("run/LumoraInstaller/") &&
                path != QLatin1String("run/LumoraInstaller/lock"))
                left << path;
            if (path.contains(QLatin1String(".lumora-")) ||
                path.contains(QLatin1String(".lumora.switch")))
                left << path;
        }
        const QString opt = box.root + QStringLiteral("/opt");
        const QStringList dots = leftovers(opt);
        if (dots.size() != (QFileInfo(opt + QStringLiteral("/.lumora")).isSymLink() ? 2 : 0))
            left << dots;
        return left;
    }

    // After an interruption: the next run, failing right after it has put back and removed
    // what the interrupted one left, leaves one install whole and nothing else; with
    // `complete`, the run after it completes the scenario.
    void nextRunsRecover(bool complete) const {
        const Counted recovering = run({0, 0, QStringLiteral("mktemp")}, Op::Install);
        const Installed now = installed(box);
        EXPECT_TRUE(whole(now)) << "after the next run put things back: " << describe(now)
                                << "\n"
                                << recovering.run.text().toStdString();
        EXPECT_EQ(leftBehind().join(' ').toStdString(), "");
        if (!complete)
            return;
        const Counted next = run({});
        ASSERT_TRUE(succeeded(next.run)) << next.run.text().toStdString();
        EXPECT_EQ(installed(box), done) << describe(installed(box));
        EXPECT_EQ(leftBehind().join(' ').toStdString(), "");
    }

    Sandbox box;
    QString saved;
    Installed old;
    Installed done;
    int commands = 0;
};

}  // namespace

TEST_P(Steps, KilledAfterEveryCommand) {
    for (int k = 1; k <= commands; ++k) {
        SCOPED_TRACE("killed after command " + std::to_string(k) + " of " +
                     std::to_string(commands));
        restore();
        const Counted killed = run({k});
        ASSERT_EQ(killed.run.end, ScriptRun::End::Crashed) << killed.run.text().toStdString();
        const Installed now = installed(box);
        EXPECT_TRUE(whole(now) || switchOpen() || adoptionUnfinished()) << describe(now);
        if (!now.client.isEmpty())
            EXPECT_TRUE(programsRun(box));
        nextRunsRecover(false);
    }
}

TEST_P(Steps, KilledAtRandomMoments) {
    const unsigned seed = std::random_device{}();
    std::mt19937 random(seed);
    SCOPED_TRACE("seed " + std::to_string(seed));
    // How long a whole run takes here, to spread the kills over it.
    restore();
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(succeeded(run({}).run));
    const auto length = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - start);
    std::uniform_int_distribution<long long> at(0, length.count());
    for (int i = 0; i < 4; ++i) {
        const std::chrono::microseconds delay(at(random));
        SCOPED_TRACE("killed after " + std::to_string(delay.count()) + " us");
        restore();
        killedAt(delay);
        const Installed now = installed(box);
        EXPECT_TRUE(whole(now) || switchOpen() || adoptionUnfinished()) << describe(now);
        nextRunsRecover(true);
    }
}

TEST_P(Steps, EachCommandFailingInTurn) {
    for (int k = 1; k <= commands; ++k) {
        SCOPED_TRACE("command " + std::to_string(k) + " of " + std::to_string(commands) +
                     " fails");
        restore();
        const Counted failing = run({0, k});
        const Installed now = installed(box);
        if (succeeded(failing.run)) {
            EXPECT_EQ(now, done) << describe(now);
        } else {
            EXPECT_TRUE(failedWithReason(failing.run)) << failing.run.text().toStdString();
            EXPECT_EQ(now, old) << describe(now) << "\n" << failing.run.text().toStdString();
            EXPECT_FALSE(switchOpen());
        }
        EXPECT_EQ(leftBehind().join(' ').toStdString(), "");
    }
}

INSTANTIATE_TEST_SUITE_P(Scenarios, Steps, ::testing::ValuesIn(kScenarios),
                         [](const auto& info) {
                             return QString::fromLatin1(info.param.name)
                                 .replace(QRegularExpression(QStringLiteral("[^A-Za-z]")),
                                          QString())
                                 .toStdString();
                         });
