#pragma once
// Runs a program to its end for a test: its exit status and what it printed. The time limit
// is a hang guard (a failure), never the thing being tested.
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <chrono>

namespace lumora::test {

struct ProgramRun {
    int status = -1;  // the exit code; 128 when a signal ended it; -1 when it did not end
    QString out;      // standard output, or both streams when they were merged
    QString err;
};

inline ProgramRun runProgram(
    const QString& program, const QStringList& args,
    const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment(),
    std::chrono::milliseconds guard = std::chrono::minutes(2), bool mergeStreams = true) {
    QProcess p;
    p.setProcessEnvironment(env);
    p.setStandardInputFile(QProcess::nullDevice());
    if (mergeStreams)
        p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    ProgramRun r;
    if (!p.waitForFinished(static_cast<int>(guard.count()))) {
        p.kill();
        p.waitForFinished();
        r.err = QStringLiteral("(did not end: killed)");
    } else {
        r.status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : 128;
    }
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err += QString::fromUtf8(p.readAllStandardError());
    return r;
}

}  // namespace lumora::test
