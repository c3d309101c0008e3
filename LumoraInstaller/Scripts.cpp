#include "LumoraInstaller/Scripts.h"

#include <signal.h>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QProcess>
#include <QStandardPaths>
#include <cerrno>
#include <cstdio>

#include "LumoraInstaller/RootEntry.h"
#include "platform/foundation/MainThread.h"
#include "platform/foundation/MainTimer.h"
#include "platform/foundation/PropertyList.h"

namespace lumora::installer {

namespace {

constexpr auto kDefaultTimeout = std::chrono::seconds(300);
const QString kDefaultSudo = QStringLiteral("/usr/bin/sudo");

// One run: owns its process until the process has ended, which may be after the run's outcome
// was handed over (a group that could not be killed) and after its owner has gone.
class ScriptJob final : public QObject {
  public:
    ScriptJob(const QObject* context, ScriptDone done)
        : context_(const_cast<QObject*>(context)), done_(std::move(done)) {}
    // A password not written (the program never started) does not stay in freed memory.
    ~ScriptJob() override { input_.fill('\0'); }

    void start(const QString& program, const QStringList& arguments, const QByteArray& input,
               Clock::Duration limit, const QStringList& environment) {
        input_ = input;
        process_.setProgram(program);
        process_.setArguments(arguments);
        if (!environment.isEmpty()) {
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            for (const QString& entry : environment) {
                const qsizetype eq = entry.indexOf(QLatin1Char('='));
                env.insert(entry.left(eq), entry.mid(eq + 1));
            }
            process_.setProcessEnvironment(env);
        }
        // Its own process group, so the deadline reaches the script's children too.
        process_.setChildProcessModifier([] { ::setpgid(0, 0); });
        connect(&process_, &QProcess::started, this, [this] {
            if (!input_.isEmpty())
                process_.write(input_);
            input_.fill('\0');
            input_.clear();
            process_.closeWriteChannel();
        });
        connect(&process_, &QProcess::readyReadStandardOutput, this,
                [this] { run_.output += process_.readAllStandardOutput(); });
        connect(&process_, &QProcess::readyReadStandardError, this, [this] {
            const QByteArray bytes = process_.readAllStandardError();
            run_.errors += bytes;
            std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stderr);
        });
        connect(&process_, &QProcess::finished, this, [this] { ended(); });
        connect(&process_, &QProcess::errorOccurred, this, [this](QProcess::ProcessError e) {
            if (e == QProcess::FailedToStart)
                ended();
        });
        // Common: the deadline holds inside the modal password window too.
        MainTimer::schedule(this, limit, false, MainTimer::Mode::Common,
                            [this](MainTimer&) { expire(); });
        process_.start();
    }

  private:
    void ended() {
        if (ended_)
            return;
        ended_ = true;
        run_.output += process_.readAllStandardOutput();
        run_.errors += process_.readAllStandardError();
        if (timedOut_) {
            run_.end = ScriptRun::End::TimedOut;
        } else if (process_.error() == QProcess::FailedToStart) {
            run_.end = ScriptRun::End::NotStarted;
        } else if (process_.exitStatus() == QProcess::CrashExit) {
            run_.end = ScriptRun::End::Crashed;
        } else {
            run_.end = ScriptRun::End::Exited;
            run_.exitCode = process_.exitCode();
        }
        deliver();
        deleteLater();
    }

    void expire() {
        if (ended_)
            return;
        timedOut_ = true;
        const qint64 pid = process_.processId();
        // Killed (or already gone): the process's end follows and is reported as the time-out.
        if (pid > 0 && (::kill(-static_cast<pid_t>(pid), SIGKILL) == 0 || errno == ESRCH))
            return;
        run_.end = ScriptRun::End::TimedOut;
        run_.stillRunning = true;
        deliver();
    }

    void deliver() {
        if (delivered_)
            return;
        delivered_ = true;
        if (!context_)
            return;
        runOnMain(context_.data(), [done = std::move(done_), run = run_] { done(run); });
    }

    QPointer<QObject> context_;
    ScriptDone done_;
    QProcess process_;
    QByteArray input_;
    ScriptRun run_;
    bool timedOut_ = false;
    bool ended_ = false;
    bool delivered_ = false;
};

QVariantMap readSettings(const QString& path) {
    const auto plist = readPropertyListFile(path);
    return plist ? plist->toMap() : QVariantMap{};
}

Clock::Duration timeoutSetting(const QVariantMap& settings) {
    bool ok = false;
    const qlonglong seconds = settings.value(QStringLiteral("ScriptTimeout")).toLongLong(&ok);
    if (ok && seconds > 0)
        return std::chrono::seconds(seconds);
    return kDefaultTimeout;
}

QString sudoSetting(const QVariantMap& settings) {
    const QString path = settings.value(QStringLiteral("SudoPath")).toString();
    return QDir::isAbsolutePath(path) ? path : kDefaultSudo;
}

}  // namespace

QString ScriptRun::reason() const {
    const QStringList lines = text().split(QLatin1Char('\n'));
    bool after = false;
    for (const QString& line : lines) {
        if (after && !line.trimmed().isEmpty())
            return line.trimmed();
        if (line.contains(QLatin1String(kFailureMarker))) {
            after = true;
            // A reason on the marker's own line counts too.
            const QString rest =
                line.mid(line.indexOf(QLatin1String(kFailureMarker)) + 6).trimmed();
            if (!rest.isEmpty())
                return rest;
        }
    }
    return {};
}

void excuteScript(const QObject* context, const QString& program, const QStringList& arguments,
                  const QByteArray& input, Clock::Duration limit, ScriptDone done,
                  const QStringList& environment) {
    auto* job = new ScriptJob(context, std::move(done));
    job->start(program, arguments, input, limit, environment);
}

bool clientIsRunning(const ScriptRun& run) {
    return !(run.end == ScriptRun::End::Exited && run.output == "0");
}

QStringList rootEntryCommand(const QString& resources, const QString& name,
                             const QStringList& arguments) {
    return QStringList{QStringLiteral("-c"),
                       QString::fromUtf8(kRootEntry),
                       QStringLiteral("lumora-root-entry"),
                       arguments.isEmpty() ? QString() : arguments.last(),
                       resources,
                       name} +
           arguments;
}

ScriptRunner::ScriptRunner(QString resources, const QString& settings)
    : resources_(std::move(resources)) {
    const QVariantMap values = readSettings(settings);
    timeout_ = timeoutSetting(values);
    sudo_ = sudoSetting(values);
}

QString ScriptRunner::scriptPath(const QString& name) const {
    return resources_ + QLatin1Char('/') + name;
}

void ScriptRunner::doShellScript(const QObject* context, const QString& name,
                                 const QStringList& arguments, ScriptDone done) const {
    excuteScript(context, QStringLiteral("/bin/sh"), QStringList{scriptPath(name)} + arguments, {},
                 timeout_, std::move(done));
}

void ScriptRunner::doExpectScript(const QObject* context, const QString& name,
                                  const QStringList& arguments, const QString& password,
                                  ScriptDone done) const {
    if (password.contains(QLatin1Char('\n')) || password.contains(QLatin1Char('\r'))) {
        // One line cannot carry it, so sudo could only take its first line for a wrong password:
        // answered as sudo answers that.
        ScriptRun refused;
        refused.end = ScriptRun::End::Exited;
        refused.exitCode = 1;
        refused.errors = "sudo: 1 incorrect password attempt\n";
        runOnMain(context, [done = std::move(done), refused] { done(refused); });
        return;
    }
    QByteArray line = password.toUtf8();
    line += '\n';
    // Root reads the scripts only through no link.
    const QString canonical = QFileInfo(resources_).canonicalFilePath();
    const QString resources = canonical.isEmpty() ? resources_ : canonical;
    // sudo's refusals are told apart by their text (sudoRefusedUser).
    excuteScript(context, sudo_,
                 QStringList{QStringLiteral("-S"), QStringLiteral("-k"), QStringLiteral("-p"),
                             QString(), QStringLiteral("--"), QStringLiteral("/bin/sh")} +
                     rootEntryCommand(resources, name, arguments),
                 line, timeout_, std::move(done), {QStringLiteral("LC_ALL=C")});
    line.fill('\0');
}

void ScriptRunner::doProgram(const QObject* context, const QString& program,
                             const QStringList& arguments, ScriptDone done) const {
    const QString path =
        program.contains(QLatin1Char('/')) ? program : QStandardPaths::findExecutable(program);
    excuteScript(context, path.isEmpty() ? program : path, arguments, {}, timeout_,
                 std::move(done));
}

const char* toString(StepOutcome o) {
    switch (o) {
        case StepOutcome::Done:
            return "done";
        case StepOutcome::Refused:
            return "refused";
        case StepOutcome::NotAllowed:
            return "not allowed";
        case StepOutcome::Unsafe:
            return "unsafe";
        case StepOutcome::Failed:
            return "failed";
    }
    return "?";
}

bool sudoRefusedUser(const QByteArray& errors) {
    // sudo's texts for a user without the right: "<user> is not in the sudoers file.",
    // "<user> is not allowed to run sudo on <host>." and "Sorry, user <user> is not allowed to
    // execute '<command>' as root on <host>."
    return errors.contains("is not in the sudoers file") || errors.contains("is not allowed to");
}

bool sudoRefusedPassword(const QByteArray& errors) {
    // sudo's closing line after wrong passwords ("sudo: 1 incorrect password attempt", "... 3
    // incorrect password attempts"); the line before each retry is the sudoers setting
    // badpass_message, which an administrator may change.
    return errors.contains("incorrect password attempt");
}

namespace {

// What sudo said on its way out: its own lines ("sudo: ..."; they name the cause: an expired
// account, a locked one, a missing program), without the one about the retry that found the
// input closed after the one password line. Without such lines, its last lines with text.
QString sudoMessage(const QByteArray& errors) {
    QStringList own;
    QStringList last;
    for (const QString& line : QString::fromUtf8(errors).split(QLatin1Char('\n'))) {
        const QString t = line.trimmed();
        if (t.isEmpty())
            continue;
        last << t;
        if (t.startsWith(QLatin1String("sudo: ")) &&
            t != QLatin1String("sudo: no password was provided"))
            own << t;
    }
    while (last.size() > 3)
        last.removeFirst();
    return (own.isEmpty() ? last : own).join(QLatin1Char('\n'));
}

}  // namespace

StepResult judgeStep(const ScriptRun& run, bool postcondition, const QString& unmetReason) {
    switch (run.end) {
        case ScriptRun::End::NotStarted:
            return {StepOutcome::Failed, QStringLiteral("无法运行 sudo，请确认已安装 sudo。")};
        case ScriptRun::End::TimedOut:
            return {StepOutcome::Failed,
                    run.stillRunning ? QStringLiteral("操作超时，该步骤可能仍在运行，请稍后再试。")
                                     : QStringLiteral("操作超时，已停止。")};
        case ScriptRun::End::Crashed:
            return {StepOutcome::Failed, QStringLiteral("操作意外中止。")};
        case ScriptRun::End::Exited:
            break;
    }
    if (run.hasMarker()) {
        const QString reason = run.reason();
        return {StepOutcome::Failed, reason.isEmpty() ? QStringLiteral("未知错误。") : reason};
    }
    if (run.exitCode != 0) {
        if (sudoRefusedUser(run.errors))
            return {StepOutcome::NotAllowed, {}};
        if (sudoRefusedPassword(run.errors))
            return {StepOutcome::Refused, {}};
        const QString said = sudoMessage(run.errors);
        return {StepOutcome::Failed,
                said.isEmpty() ? QStringLiteral("管理员权限被拒绝（状态 %1）。").arg(run.exitCode)
                               : said};
    }
    if (!postcondition)
        return {StepOutcome::Failed, unmetReason};
    return {StepOutcome::Done, {}, run.output.contains(kGroupAddedLine)};
}

}  // namespace lumora::installer
