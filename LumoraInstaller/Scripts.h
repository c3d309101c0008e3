#pragma once
// Running the installer's scripts and judging what they did.
//
// Every run is an argument vector (never a shell string): "/bin/sh <script> <args>" for the
// user's own steps, and "sudo -S -k -p '' -- /bin/sh <script> <args>" for the administrator
// steps, whose password goes to standard input as one line, after which the input is closed.
// The password is never in the arguments, the environment, a file or a log.
//
// A run waits in a nested event loop on the main thread that takes no user input, until the
// process ends or the deadline passes on Clock::current() (the "ScriptTimeout" setting of
// "InstallerSettings.plist", 300 s when absent). Each run is the leader of its own process
// group; at the deadline the group is killed (KILL) and the run counts as timed out. A group
// that cannot be signalled (sudo's, once it runs as root) is left to end by itself.
//
// Main thread only.
#include <QByteArray>
#include <QString>
#include <QStringList>

#include "platform/core/Clock.h"

namespace lumora::installer {

// The marker a script prints, followed by a line with the reason, when it fails.
inline constexpr char kFailureMarker[] = "qorvid";

struct ScriptRun {
    enum class End { Exited, Crashed, NotStarted, TimedOut };
    End end = End::NotStarted;
    int exitCode = -1;
    QByteArray output;  // standard output; standard error goes to the installer's own

    QString text() const { return QString::fromUtf8(output); }
    bool hasMarker() const { return output.contains(kFailureMarker); }
    // The first non-empty line after the marker's line (the script's reason), trimmed.
    QString reason() const;
};

// Runs `program` with `arguments`, writes `input` (may be empty) to its standard input and
// closes it, and waits as described above for at most `limit`.
ScriptRun excuteScript(const QString& program, const QStringList& arguments,
                       const QByteArray& input, Clock::Duration limit);

// Whether the output of "isRunning.sh" says the client runs: anything but exactly "0".
bool clientIsRunning(const ScriptRun& run);

class ScriptRunner {
  public:
    // Scripts are taken from `resources`.
    explicit ScriptRunner(QString resources);

    // "/bin/sh <resources>/<name> <arguments>".
    ScriptRun doShellScript(const QString& name, const QStringList& arguments = {}) const;
    // The same through "sudo -S -k -p '' --", the password on standard input. A password with
    // a line break cannot be sent as one line: it is not sent, and the run ends as a refusal
    // (status 1). NotStarted when there is no sudo.
    ScriptRun doExpectScript(const QString& name, const QStringList& arguments,
                             const QString& password) const;
    // Another program (found on PATH when not a path), e.g. update-desktop-database.
    ScriptRun doProgram(const QString& program, const QStringList& arguments) const;

    Clock::Duration timeout() const { return timeout_; }
    QString scriptPath(const QString& name) const;

  private:
    QString resources_;
    Clock::Duration timeout_;
};

// The outcome of an administrator step.
enum class StepOutcome {
    Done,     // exit status 0, no marker, and what the step must leave is there
    Refused,  // sudo refused (non-zero status without the marker): "密码输入错误！"
    Failed,   // the script failed (marker and reason), timed out, crashed or could not start,
              // or its result is missing afterwards
};
const char* toString(StepOutcome o);

struct StepResult {
    StepOutcome outcome = StepOutcome::Failed;
    QString reason;  // shown under the failure's message; empty unless Failed
};

// Judges a finished administrator step. `postcondition` tells whether the step's result is
// in place; `unmetReason` is shown when it is not.
StepResult judgeStep(const ScriptRun& run, bool postcondition, const QString& unmetReason);

}  // namespace lumora::installer
