#pragma once
// Running the installer's scripts and judging what they did.
//
// Every run is an argument vector (never a shell string): "/bin/sh <script> <args>" for the
// user's own steps, and "<sudo> -S -k -p '' -- /bin/sh -c <root entry> ..." for the
// administrator steps (rootEntryCommand), whose password goes to standard input as one line,
// after which the input is closed. Root never opens a script by a path another user could
// change: the root entry, compiled into the installer, checks the script where it lies (it and
// every folder above it changeable by nobody but root and the user), copies it into a folder
// only root can open, checks the copy and runs that. <sudo> is the "SudoPath" setting
// ("/usr/bin/sudo"), never a sudo found on PATH; "-k" makes it ask for the password even while
// it still has the user's credentials. The password is never in the arguments, the
// environment, a file or a log.
//
// A run never waits: it starts the process and returns; its end arrives later on the main
// thread through the process's own signals, handed to a callback bound to a context object
// (dropped when the context is destroyed first). The deadline is the "ScriptTimeout" setting
// (300 s when absent) on Clock::current(), a timer that fires inside modal windows too. Each
// run leads its own process group; at the deadline the group is killed (KILL) and the run counts
// as timed out. A run whose group could not be signalled (a sudo once it runs as root) is
// reported at the deadline as still running and left to end by itself; the process object
// outlives the run's owner until then, so nothing ever waits for it.
//
// Settings come from "InstallerSettings.plist" (InstallerPaths::settings).
//
// Main thread only.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>

#include "platform/core/Clock.h"

class QObject;

namespace lumora::installer {

// The marker a script prints, followed by a line with the reason, when it fails.
inline constexpr char kFailureMarker[] = "qorvid";

struct ScriptRun {
    enum class End { Exited, Crashed, NotStarted, TimedOut };
    End end = End::NotStarted;
    int exitCode = -1;
    // TimedOut only: the run could not be ended and may still be going on.
    bool stillRunning = false;
    QByteArray output;  // standard output
    QByteArray errors;  // standard error (passed on to the installer's own as it comes)

    QString text() const { return QString::fromUtf8(output); }
    bool hasMarker() const { return output.contains(kFailureMarker); }
    // The first non-empty line after the marker's line (the script's reason), trimmed.
    QString reason() const;
};

// Called once with the run's outcome, on the main thread, after the call that started it has
// returned.
using ScriptDone = std::function<void(const ScriptRun&)>;

// Starts `program` with `arguments`, writes `input` (may be empty) to its standard input once
// it has started and closes it, and calls `done` as described above, at the latest at `limit`,
// unless `context` (a main-thread object, not null) is gone by then. `environment` entries
// ("NAME=value") are added to the installer's own.
void excuteScript(const QObject* context, const QString& program, const QStringList& arguments,
                  const QByteArray& input, Clock::Duration limit, ScriptDone done,
                  const QStringList& environment = {});

// Whether the output of "isRunning.sh" says the client runs: anything but exactly "0".
bool clientIsRunning(const ScriptRun& run);

// The arguments of "/bin/sh" that run the administrator script `name` of `resources` as root
// with `arguments` (the script's own; the run folder, where root keeps its lock and private
// copies, is the last of them).
QStringList rootEntryCommand(const QString& resources, const QString& name,
                             const QStringList& arguments);

class ScriptRunner {
  public:
    // Scripts are taken from `resources`, settings from the property list `settings`.
    ScriptRunner(QString resources, const QString& settings);

    // "/bin/sh <resources>/<name> <arguments>".
    void doShellScript(const QObject* context, const QString& name, const QStringList& arguments,
                       ScriptDone done) const;
    // An administrator script through "<sudo> -S -k -p '' -- /bin/sh" and the root entry, the
    // password on standard input, sudo's messages in the C locale (see judgeStep). A password
    // with a line break cannot be sent as one line: it is not sent, and the run ends as sudo
    // ends a wrong password. NotStarted when there is no such sudo.
    void doExpectScript(const QObject* context, const QString& name, const QStringList& arguments,
                        const QString& password, ScriptDone done) const;
    // Another program (found on PATH when not a path), e.g. update-desktop-database.
    void doProgram(const QObject* context, const QString& program, const QStringList& arguments,
                   ScriptDone done) const;

    Clock::Duration timeout() const { return timeout_; }
    QString sudo() const { return sudo_; }
    QString scriptPath(const QString& name) const;

  private:
    QString resources_;
    Clock::Duration timeout_;
    QString sudo_;
};

// The outcome of an administrator step.
enum class StepOutcome {
    Done,        // exit status 0, no marker, and what the step must leave is there
    Refused,     // sudo said the password was wrong: "密码输入错误！"
    NotAllowed,  // sudo refused the user (not in the sudoers file, or not allowed the script)
    Unsafe,      // the installer's own files may be changed by other users: not started
    Failed,      // the script failed (marker and reason), sudo refused for another reason (its
                 // message), the run timed out, crashed or could not start, or its result is
                 // missing afterwards
};
const char* toString(StepOutcome o);

struct StepResult {
    StepOutcome outcome = StepOutcome::Failed;
    QString reason;  // shown under the outcome's message; empty for Done, Refused, NotAllowed
    // Done only: the user was added to the dialling group (dialling works from the next login).
    bool groupAdded = false;
};

// The line an install prints when it added the user to the dialling group.
inline constexpr char kGroupAddedLine[] = "lumora-group-added dip";

// Judges a finished administrator step. `postcondition` tells whether the step's result is
// in place; `unmetReason` is shown when it is not.
StepResult judgeStep(const ScriptRun& run, bool postcondition, const QString& unmetReason);

// Whether sudo's standard error (C locale) says it refused the user rather than the password.
bool sudoRefusedUser(const QByteArray& errors);
// Whether sudo's standard error (C locale) says the password was wrong.
bool sudoRefusedPassword(const QByteArray& errors);

}  // namespace lumora::installer
