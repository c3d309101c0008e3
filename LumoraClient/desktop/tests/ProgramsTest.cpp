// Every program we ship or run beside the client, started for real: --help and --version answer
// on standard output with 0 before anything else starts (no display, no running client needed),
// and what a program does not know is refused with the usage on standard error and 2.
#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QTemporaryDir>

#include "platform/testing/RunProgram.h"

namespace {

using Ran = lumora::test::ProgramRun;

Ran run(const QString& program, const QStringList& args) {
    // No display of any kind: a program that reaches for one aborts instead of answering.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "LUMORA_SIMULATION"})
        env.remove(QString::fromLatin1(name));
    // A hang guard only: a program that ignores the options starts its window or its service.
    return lumora::test::runProgram(program, args, env, std::chrono::minutes(1),
                                    /*mergeStreams=*/false);
}

// The bundle's version: "CFBundleVersion" of the staged client's Info.plist.
QString bundleVersion() {
    QFile f(QStringLiteral(LUMORA_STAGE "/LumoraClient/Resources/Info.plist"));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const auto m =
        QRegularExpression(QStringLiteral("<key>CFBundleVersion</key>\\s*<string>([^<]+)</string>"))
            .match(QString::fromUtf8(f.readAll()));
    return m.captured(1);
}

struct Program {
    const char* name;
    const char* path;
};
const Program kPrograms[] = {
    {"LumoraClient", LUMORA_STAGE "/LumoraClient/bin/LumoraClient"},
    {"LumoraInstaller", LUMORA_STAGE "/LumoraInstaller/bin/LumoraInstaller"},
    {"lrnetd", LUMORA_STAGE "/LRePPPoE/lrnetd"},
    {"sim-card", SIM_CARD_PROGRAM},
    {"sim-operator", SIM_OPERATOR_PROGRAM},
};

}  // namespace

TEST(Programs, HelpVersionAndUnknownOptions) {
    const QString version = bundleVersion();
    ASSERT_FALSE(version.isEmpty());
    for (const Program& p : kPrograms) {
        const QString name = QString::fromLatin1(p.name);
        const QString usage = QStringLiteral("usage: ") + name;
        SCOPED_TRACE(p.name);

        const Ran help = run(QString::fromLatin1(p.path), {QStringLiteral("--help")});
        EXPECT_EQ(help.status, 0) << qPrintable(help.err);
        EXPECT_TRUE(help.out.startsWith(usage)) << qPrintable(help.out);
        EXPECT_TRUE(help.out.contains(QStringLiteral("--version")));
        EXPECT_EQ(help.err.toStdString(), "");

        const Ran ver = run(QString::fromLatin1(p.path), {QStringLiteral("--version")});
        EXPECT_EQ(ver.status, 0) << qPrintable(ver.err);
        EXPECT_EQ(ver.out.toStdString(), (name + QLatin1Char(' ') + version).toStdString() + "\n");
        EXPECT_EQ(ver.err.toStdString(), "");

        for (const QStringList& args : {QStringList{QStringLiteral("--no-such-option")},
                                        QStringList{QStringLiteral("stray-argument")}}) {
            const Ran bad = run(QString::fromLatin1(p.path), args);
            EXPECT_EQ(bad.status, 2) << qPrintable(args.join(' ')) << ": " << qPrintable(bad.err);
            EXPECT_TRUE(bad.err.contains(args.first())) << qPrintable(bad.err);
            EXPECT_TRUE(bad.err.contains(usage)) << qPrintable(bad.err);
            EXPECT_EQ(bad.out.toStdString(), "") << qPrintable(args.join(' '));
        }
    }
}

TEST(Programs, MalformedNumbersAreRefused) {
    struct Row {
        const char* program;
        QStringList args;
        const char* reason;
    };
    // A folder of the test's own: a program that took the wrong number would start there.
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QString dir = tmp.path();
    const Row rows[] = {
        {"lrnetd", {"--port", "abc"}, "--port"},
        {"lrnetd", {"--port", "70000"}, "--port"},
        {"lrnetd", {"--port=-1"}, "--port"},
        {"lrnetd", {"--end-grace", "abc"}, "--end-grace"},
        {"lrnetd", {"--end-grace", "5s"}, "--end-grace"},
        {"lrnetd", {"--idle-timeout", "0"}, "--idle-timeout"},
        {"lrnetd", {"--request-timeout", "1e9"}, "--request-timeout"},
        {"lrnetd", {"--backend", "none"}, "--backend"},
        {"lrnetd", {"--port"}, "--port needs a value"},
        {"sim-card", {"--dir", dir, "--latency", "abc"}, "--latency"},
        {"sim-card", {"--serial"}, "--dir"},
        {"sim-operator",
         {"--scenario", "x", "--run-folder", dir, "--http-port", "abc"},
         "--http-port"},
        {"sim-operator",
         {"--scenario", "x", "--run-folder", dir, "--https-port", "65536"},
         "--https-port"},
        // Simulated-run options are refused outside a simulated run.
        {"LumoraClient", {"--tour"}, "LUMORA_SIMULATION"},
    };
    for (const Row& r : rows) {
        const auto p = std::find_if(std::begin(kPrograms), std::end(kPrograms),
                                    [&](const Program& q) { return !qstrcmp(q.name, r.program); });
        ASSERT_NE(p, std::end(kPrograms));
        const Ran bad = run(QString::fromLatin1(p->path), r.args);
        const QString what = QString::fromLatin1(r.program) + QLatin1Char(' ') + r.args.join(' ');
        EXPECT_EQ(bad.status, 2) << qPrintable(what) << ": " << qPrintable(bad.err);
        EXPECT_TRUE(bad.err.contains(QString::fromLatin1(r.reason)))
            << qPrintable(what) << ": " << qPrintable(bad.err);
        EXPECT_TRUE(bad.err.contains(QStringLiteral("usage: "))) << qPrintable(what);
    }
}
