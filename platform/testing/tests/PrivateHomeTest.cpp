// No test touches the home it was started with: a test program (here the window tests, whose
// file dialog has Qt write its settings file) and the keyring wrapper are run with a home of
// ours, which must stay exactly as it was.
#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QProcess>
#include <QTemporaryDir>

#include "platform/testing/RunProgram.h"

namespace {

QString q(const char* text) {
    return QString::fromUtf8(text);
}

// Everything below `folder`, with sizes and times.
QStringList tree(const QString& folder) {
    QStringList out;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo f = it.fileInfo();
        out << f.filePath() + q(" ") + QString::number(f.size()) + q(" ") +
                   QString::number(f.lastModified().toMSecsSinceEpoch());
    }
    out.sort();
    return out;
}

using Ran = lumora::test::ProgramRun;

// `program` with HOME = `home` and no XDG folder set, as a shell of the user starts it.
Ran runWithHome(const QString& home, const QString& program, const QStringList& args) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME",
                             "XDG_RUNTIME_DIR"})
        env.remove(q(name));
    env.insert(q("HOME"), home);
    return lumora::test::runProgram(program, args, env, std::chrono::minutes(5));
}

}  // namespace

TEST(PrivateHome, TestProgramsAndWrappersLeaveTheHomeAlone) {
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QString home = tmp.filePath(q("home"));
    ASSERT_TRUE(QDir().mkpath(home + q("/.config")));
    const QStringList before = tree(home);

    // The test program's own home is a private one, not the one it was given.
    const Ran dialog =
        runWithHome(home, q(UI_TESTS_PROGRAM),
                    {q("--gtest_filter=QtBackend.FileDialogSaveAddsTheFilterSuffix")});
    EXPECT_EQ(dialog.status, 0) << qPrintable(dialog.out);
    EXPECT_TRUE(dialog.out.contains(q("[  PASSED  ] 1 test"))) << qPrintable(dialog.out);
    EXPECT_EQ(tree(home).join('\n').toStdString(), before.join('\n').toStdString())
        << "the window tests wrote into the home they were given";

    // The keyring wrapper: its daemon and the command it runs have a home of the run's.
    const Ran keyring = runWithHome(
        home, q(LUMORA_SOURCE_TREE "/scripts/with-keyring"),
        {q("sh"), q("-c"), q("mkdir -p \"$HOME/.cache/probe\" && echo \"home=$HOME\"")});
    EXPECT_EQ(keyring.status, 0) << qPrintable(keyring.out);
    EXPECT_TRUE(keyring.out.contains(q("home=/"))) << qPrintable(keyring.out);
    EXPECT_FALSE(keyring.out.contains(q("home=") + home)) << qPrintable(keyring.out);
    EXPECT_EQ(tree(home).join('\n').toStdString(), before.join('\n').toStdString())
        << "the keyring wrapper wrote into the home it was given";
}
