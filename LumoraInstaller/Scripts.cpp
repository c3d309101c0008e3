#include "LumoraInstaller/Scripts.h"

#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <memory>

#include "platform/foundation/MainTimer.h"
#include "platform/foundation/PropertyList.h"

namespace lumora::installer {

namespace {

constexpr auto kDefaultTimeout = std::chrono::seconds(300);

Clock::Duration timeoutSetting(const QString& resources) {
    const auto plist = readPropertyListFile(resources + QStringLiteral("/InstallerSettings.plist"));
    if (plist) {
        bool ok = false;
        const qlonglong seconds =
            plist->toMap().value(QStringLiteral("ScriptTimeout")).toLongLong(&ok);
        if (ok && seconds > 0)
            return std::chrono::seconds(seconds);
    }
    return kDefaultTimeout;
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

ScriptRun excuteScript(const QString& program, const QStringList& arguments,
                       const QByteArray& input, Clock::Duration limit) {
    ScriptRun run;
    // Kept on the heap: a group the installer may not signal (sudo's) outlives the wait, and
    // QProcess would block in its destructor until it ends.
    auto* process = new QProcess;
    process->setProgram(program);
    process->setArguments(arguments);
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Its own process group, so the deadline reaches the script's children too.
    process->setChildProcessModifier([] { ::setpgid(0, 0); });

    QEventLoop loop;
    bool ended = false;
    bool timedOut = false;
    QObject::connect(process, &QProcess::finished, &loop, [&] {
        ended = true;
        loop.quit();
    });
    QObject::connect(process, &QProcess::errorOccurred, &loop, [&](QProcess::ProcessError e) {
        if (e == QProcess::FailedToStart) {
            ended = true;
            loop.quit();
        }
    });
    QObject::connect(process, &QProcess::readyReadStandardOutput, &loop,
                     [&] { run.output += process->readAllStandardOutput(); });

    process->start();
    // The input goes into the pipe now, not on a later pass of the event loop: a line of a few
    // bytes fits the pipe whether or not the child reads it, and nothing of it stays queued in
    // this process.
    if (process->waitForStarted(-1)) {
        if (!input.isEmpty()) {
            process->write(input);
            process->waitForBytesWritten(-1);
        }
        process->closeWriteChannel();
    }

    QObject context;
    // Common: the deadline holds inside the modal password window too.
    MainTimer::schedule(&context, limit, false, MainTimer::Mode::Common, [&](MainTimer&) {
        timedOut = true;
        const qint64 pid = process->processId();
        if (pid > 0 && ::kill(-static_cast<pid_t>(pid), SIGKILL) == 0)
            return;  // the group dies; `finished` ends the wait
        loop.quit();
    });
    {
        MainModalScope modal;
        if (!ended)
            loop.exec(QEventLoop::ExcludeUserInputEvents);
    }
    run.output += process->readAllStandardOutput();

    if (timedOut) {
        run.end = ScriptRun::End::TimedOut;
    } else if (process->error() == QProcess::FailedToStart) {
        run.end = ScriptRun::End::NotStarted;
    } else if (process->exitStatus() == QProcess::CrashExit) {
        run.end = ScriptRun::End::Crashed;
    } else {
        run.end = ScriptRun::End::Exited;
        run.exitCode = process->exitCode();
    }

    if (process->state() == QProcess::NotRunning) {
        delete process;
    } else {
        process->disconnect(&loop);
        QObject::connect(process, &QProcess::finished, process, &QObject::deleteLater);
    }
    return run;
}

bool clientIsRunning(const ScriptRun& run) {
    return !(run.end == ScriptRun::End::Exited && run.output == "0");
}

ScriptRunner::ScriptRunner(QString resources)
    : resources_(std::move(resources)), timeout_(timeoutSetting(resources_)) {}

QString ScriptRunner::scriptPath(const QString& name) const {
    return resources_ + QLatin1Char('/') + name;
}

ScriptRun ScriptRunner::doShellScript(const QString& name, const QStringList& arguments) const {
    return excuteScript(QStringLiteral("/bin/sh"), QStringList{scriptPath(name)} + arguments, {},
                        timeout_);
}

ScriptRun ScriptRunner::doExpectScript(const QString& name, const QStringList& arguments,
                                       const QString& password) const {
    if (password.contains(QLatin1Char('\n')) || password.contains(QLatin1Char('\r'))) {
        // One line cannot carry it, so sudo could only refuse it: answered as a refusal.
        ScriptRun refused;
        refused.end = ScriptRun::End::Exited;
        refused.exitCode = 1;
        return refused;
    }
    const QString sudo = QStandardPaths::findExecutable(QStringLiteral("sudo"));
    if (sudo.isEmpty())
        return {};
    QByteArray line = password.toUtf8();
    line += '\n';
    ScriptRun run = excuteScript(
        sudo,
        QStringList{QStringLiteral("-S"), QStringLiteral("-k"), QStringLiteral("-p"), QString(),
                    QStringLiteral("--"), QStringLiteral("/bin/sh"), scriptPath(name)} +
            arguments,
        line, timeout_);
    line.fill('\0');
    return run;
}

ScriptRun ScriptRunner::doProgram(const QString& program, const QStringList& arguments) const {
    const QString path =
        program.contains(QLatin1Char('/')) ? program : QStandardPaths::findExecutable(program);
    if (path.isEmpty())
        return {};
    return excuteScript(path, arguments, {}, timeout_);
}

const char* toString(StepOutcome o) {
    switch (o) {
        case StepOutcome::Done:
            return "done";
        case StepOutcome::Refused:
            return "refused";
        case StepOutcome::Failed:
            return "failed";
    }
    return "?";
}

StepResult judgeStep(const ScriptRun& run, bool postcondition, const QString& unmetReason) {
    switch (run.end) {
        case ScriptRun::End::NotStarted:
            return {StepOutcome::Failed, QStringLiteral("无法运行 sudo，请确认已安装 sudo。")};
        case ScriptRun::End::TimedOut:
            return {StepOutcome::Failed, QStringLiteral("操作超时，已停止。")};
        case ScriptRun::End::Crashed:
            return {StepOutcome::Failed, QStringLiteral("操作意外中止。")};
        case ScriptRun::End::Exited:
            break;
    }
    if (run.hasMarker()) {
        const QString reason = run.reason();
        return {StepOutcome::Failed, reason.isEmpty() ? QStringLiteral("未知错误。") : reason};
    }
    if (run.exitCode != 0)
        return {StepOutcome::Refused, {}};
    if (!postcondition)
        return {StepOutcome::Failed, unmetReason};
    return {StepOutcome::Done, {}};
}

}  // namespace lumora::installer
