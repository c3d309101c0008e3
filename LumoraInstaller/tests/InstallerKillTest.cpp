// The administrator steps under kills and failures. Each command the scripts run is counted (by
// CountingPreload.c, loaded into it), so a run can be killed (its whole process group, with KILL)
// right after any command, at a random moment, or have any one command fail. Between two
// versions that differ in every installed piece (both trees, the unit, the system files, and
// whether the unit is enabled), what the client, the desktop and systemd see must be the old
// install or the new one whole; or, while the run's switch record is open, whatever the next run
// puts back: the next run, made to fail right after it has put things back, leaves the old or
// the new install whole, and a run after that completes and leaves nothing behind. A run that
// fails leaves the old install whole.
//
// Every command of every row is too many runs for CI: it takes a sample of the points with a
// fixed seed (see points()) and one random moment a row; LUMORA_INSTALLER_FULL_SWEEP=1 takes
// every command and eight random moments.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <algorithm>
#include <chrono>
#include <iostream>
#include <iterator>
#include <memory>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "LumoraInstaller/Scripts.h"
#include "LumoraInstaller/tests/Sandbox.h"

using namespace lumora::installer;
using namespace lumora::installer::test;

namespace {

// The commands the scripts call once they have their own PATH; the library CountingPreload.c,
// loaded into each, counts them.
const char* const kCommands[] = {"awk",  "cat",   "chmod",  "chown",     "cmp",      "cp",
                                 "find", "flock", "getent", "gpasswd",   "grep",     "ln",
                                 "ls",   "mkdir", "mktemp", "mv",        "readlink", "rm",
                                 "sed",  "sort",  "stat",   "systemctl", "udevadm"};

// The commands that change a file or the unit's state. A kill right after one of the others
// leaves what a kill right after the command before it left, but for what the shell itself
// wrote in between (in the run's own private and staging folders).
const std::set<QString> kChanging = {QStringLiteral("chmod"),  QStringLiteral("chown"),
                                     QStringLiteral("cp"),     QStringLiteral("gpasswd"),
                                     QStringLiteral("ln"),     QStringLiteral("mkdir"),
                                     QStringLiteral("mktemp"), QStringLiteral("mv"),
                                     QStringLiteral("rm"),     QStringLiteral("systemctl")};

bool fullSweep() {
    return qEnvironmentVariableIntValue("LUMORA_INSTALLER_FULL_SWEEP") != 0;
}

// How many kill points (or failing commands) a row tries in CI: of those while the switch is
// open, and of the others.
constexpr size_t kInside = 3;
constexpr size_t kOutside = 1;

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

Disturb killedAfter(int k) {
    Disturb d;
    d.killAfter = k;
    return d;
}

Disturb failingAt(int k) {
    Disturb d;
    d.failAt = k;
    return d;
}

Disturb firstFailing(const QString& command) {
    Disturb d;
    d.failCommand = command;
    return d;
}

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

// A row's sandbox, made once and shared by the row's tests: its state before the run is saved,
// and put back before each disturbed run.
struct Row {
    Sandbox box;
    bool ready = false;
    QString saved;
    Installed old;   // before the run
    Installed done;  // after it
    int commands = 0;
    QStringList names;                   // of the commands of a whole run, in order
    std::vector<bool> inSwitch;          // whether its switch record was there at each
    std::chrono::microseconds length{};  // of a whole run
};

std::vector<std::pair<std::string, std::unique_ptr<Row>>>& rows() {
    static std::vector<std::pair<std::string, std::unique_ptr<Row>>> made;
    return made;
}

Row& rowFor(const Scenario& s) {
    for (auto& [name, row] : rows())
        if (name == s.name)
            return *row;
    rows().emplace_back(s.name, std::make_unique<Row>());
    return *rows().back().second;
}

class Steps : public ::testing::TestWithParam<Scenario> {
  protected:
    Steps()
        : row(rowFor(GetParam())),
          box(row.box),
          saved(row.saved),
          old(row.old),
          done(row.done),
          commands(row.commands),
          names(row.names),
          inSwitch(row.inSwitch) {}

    // Each sandbox puts back the environment it found: the last made goes first.
    static void TearDownTestSuite() {
        while (!rows().empty())
            rows().pop_back();
    }

    // The first of a row's tests prepares it; each disturbed run starts from restore().
    void SetUp() override {
        if (!row.ready) {
            prepare();
            row.ready = !HasFatalFailure();
        }
    }

    void prepare() {
        const Scenario& s = GetParam();
        if (s.before) {
            box.placeInstalled(QString::fromLatin1(s.before), !s.oldLayout);
            if (s.oldLayout)
                toOldLayout();
        }
        // Version 1 leaves its unit disabled, version 2 enables it.
        QFile::remove(box.state + QStringLiteral("/unit.enabled"));
        box.writePayload(QStringLiteral("2"), true);
        saved = box.base + QStringLiteral("/saved");
        QDir().mkpath(saved);
        ASSERT_EQ(QProcess::execute(QStringLiteral("cp"),
                                    QStringList{QStringLiteral("-a"), QStringLiteral("--")} +
                                        kept() + QStringList{saved}),
                  0);
        old = installed(box);
        const auto start = std::chrono::steady_clock::now();
        const Counted whole = run({});
        row.length = std::chrono::duration_cast<std::chrono::microseconds>(
            std::chrono::steady_clock::now() - start);
        ASSERT_TRUE(succeeded(whole.run)) << whole.run.text().toStdString();
        done = installed(box);
        commands = whole.commands;
        const QString log = QString::fromUtf8(Sandbox::read(count() + QStringLiteral(".log")));
        for (const QString& line : log.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            names << line.section(QLatin1Char(' '), 0, 0);
            inSwitch.push_back(line.endsWith(QLatin1String(" +")));
        }
        ASSERT_GT(commands, 10);  // the commands are counted
        ASSERT_EQ(names.size(), commands);
        std::cerr << s.name << ": " << commands << " commands\n";
        ASSERT_FALSE(done == old);
        if (s.op == Op::Install) {
            ASSERT_TRUE(done.enabled);
        }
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

    QStringList environment(const Disturb& d) const {
        QString counted = QStringLiteral(":");
        for (const char* name : kCommands)
            counted += QLatin1String(name) + QLatin1Char(':');
        return {
            QStringLiteral("LD_PRELOAD=") + QStringLiteral(LUMORA_COUNTING_PRELOAD),
            QStringLiteral("LUMORA_COUNTED=") + counted,
            QStringLiteral("LUMORA_COUNT_PATH=") + box.root + QStringLiteral("/usr/local/bin:"),
            QStringLiteral("LUMORA_COUNT_MARK=") + box.root + QStringLiteral("/opt/.lumora.switch"),
            QStringLiteral("LUMORA_COUNT=") + count(),
            // The row's own: the rows' sandboxes live side by side.
            QStringLiteral("FAKE_STATE=") + box.state,
            QStringLiteral("LUMORA_KILL_AFTER=") + QString::number(d.killAfter),
            QStringLiteral("LUMORA_FAIL_AT=") + QString::number(d.failAt),
            QStringLiteral("LUMORA_FAIL_COMMAND=") + d.failCommand};
    }

    QString count() const { return box.base + QStringLiteral("/count"); }

    // The folders a run may change, saved before it and put back after it.
    QStringList kept() const { return {box.root, box.state, box.resources}; }

    // The commands after which the test kills a run, or which it makes fail, numbered from 1:
    // every command in the full sweep; in CI a sample with a fixed seed of the commands that
    // change something (for a kill) or of all (for a failure), some while the switch is open
    // (where a kill or a failure has the most to put back) and some before or after it.
    std::vector<int> points(bool killing) const {
        std::vector<int> inside;
        std::vector<int> outside;
        for (int k = 1; k <= commands; ++k) {
            if (fullSweep() || !killing || kChanging.count(names[k - 1]))
                (inSwitch[k - 1] ? inside : outside).push_back(k);
        }
        std::vector<int> some;
        if (fullSweep()) {
            some = inside;
            some.insert(some.end(), outside.begin(), outside.end());
        } else {
            std::mt19937 random(static_cast<unsigned>(commands));
            std::sample(inside.begin(), inside.end(), std::back_inserter(some), kInside, random);
            std::sample(outside.begin(), outside.end(), std::back_inserter(some), kOutside, random);
        }
        std::sort(some.begin(), some.end());
        return some;
    }

    QStringList command(Op op) const {
        return op == Op::Install
                   ? box.command(QStringLiteral("installExpect.sh"), box.installArguments())
                   : box.command(QStringLiteral("unistallExpect.sh"), box.uninstallArguments());
    }

    Counted run(const Disturb& d, std::optional<Op> op = std::nullopt) const {
        QFile::remove(count());
        QFile::remove(count() + QStringLiteral(".log"));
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
        QStringList copies;
        for (const QString& f : kept()) {
            ASSERT_TRUE(QDir(f).removeRecursively());
            copies << saved + QLatin1Char('/') + QFileInfo(f).fileName();
        }
        ASSERT_EQ(QProcess::execute(QStringLiteral("cp"),
                                    QStringList{QStringLiteral("-a"), QStringLiteral("--")} +
                                        copies + QStringList{box.base}),
                  0);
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
        const Counted recovering = run(firstFailing(QStringLiteral("mktemp")), Op::Install);
        const Installed now = installed(box);
        EXPECT_TRUE(whole(now)) << "after the next run put things back: " << describe(now) << "\n"
                                << recovering.run.text().toStdString();
        EXPECT_EQ(leftBehind().join(' ').toStdString(), "");
        if (!complete)
            return;
        const Counted next = run({});
        ASSERT_TRUE(succeeded(next.run)) << next.run.text().toStdString();
        EXPECT_EQ(installed(box), done) << describe(installed(box));
        EXPECT_EQ(leftBehind().join(' ').toStdString(), "");
    }

    Row& row;
    Sandbox& box;
    QString& saved;
    Installed& old;
    Installed& done;
    int& commands;
    QStringList& names;
    std::vector<bool>& inSwitch;
};

}  // namespace

TEST_P(Steps, KilledAfterEveryCommand) {
    for (const int k : points(true)) {
        SCOPED_TRACE("killed after command " + std::to_string(k) + " of " +
                     std::to_string(commands));
        restore();
        const Counted killed = run(killedAfter(k));
        ASSERT_EQ(killed.run.end, ScriptRun::End::Crashed) << killed.run.text().toStdString();
        const Installed now = installed(box);
        EXPECT_TRUE(whole(now) || switchOpen() || adoptionUnfinished()) << describe(now);
        if (!now.client.isEmpty() && !adoptionUnfinished()) {
            EXPECT_TRUE(programsRun(box));
        }
        nextRunsRecover(false);
    }
}

TEST_P(Steps, KilledAtRandomMoments) {
    const unsigned seed = fullSweep() ? std::random_device{}() : static_cast<unsigned>(commands);
    std::mt19937 random(seed);
    SCOPED_TRACE("seed " + std::to_string(seed));
    // Spread over the time a whole run took here.
    std::uniform_int_distribution<long long> at(0, row.length.count());
    for (int i = 0; i < (fullSweep() ? 8 : 1); ++i) {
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
    for (const int k : points(false)) {
        SCOPED_TRACE("command " + std::to_string(k) + " of " + std::to_string(commands) + " fails");
        restore();
        const Counted failing = run(failingAt(k));
        const Installed now = installed(box);
        if (succeeded(failing.run)) {
            // A command that only tidies up after the change failed: the next run tidies.
            EXPECT_EQ(now, done) << describe(now);
            if (!leftBehind().isEmpty()) {
                EXPECT_TRUE(succeeded(run({}).run));
            }
        } else {
            EXPECT_TRUE(failedWithReason(failing.run)) << failing.run.text().toStdString();
            EXPECT_EQ(now, old) << describe(now) << "\n" << failing.run.text().toStdString();
            EXPECT_FALSE(switchOpen());
        }
        EXPECT_EQ(leftBehind().join(' ').toStdString(), "");
    }
}

INSTANTIATE_TEST_SUITE_P(Scenarios, Steps, ::testing::ValuesIn(kScenarios), [](const auto& info) {
    return QString::fromLatin1(info.param.name)
        .replace(QRegularExpression(QStringLiteral("[^A-Za-z]")), QString())
        .toStdString();
});
