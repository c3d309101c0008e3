// One process per user session: the claim, the raise over the socket with the second launch's
// activation token (this program again, as the second launch), and what a process that ended
// leaves behind. (The two-process run of the client is in LumoraClient's tests.)
#include "platform/ui/SingleInstance.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <future>

#include "platform/testing/TempDir.h"
#include "platform/ui/testing/UiTest.h"

namespace lumora::ui {
namespace {

using lumora::ui::test::spinUntil;

TEST(SingleInstance, TheSecondClaimRaisesTheFirstAndAnEndedOneLeavesNothingInTheWay) {
    lumora::test::TempDir dir;
    const QString folder = QString::fromStdString(dir.path());
    auto first = SingleInstance::claim(QStringLiteral("Prog"), folder);
    ASSERT_TRUE(first->isPrimary());
    EXPECT_EQ(QFileInfo(first->socketPath()).fileName(),
              QStringLiteral("Prog-%1.socket").arg(::getuid()));
    int raised = 0;
    first->listen([&] { ++raised; });

    auto second = SingleInstance::claim(QStringLiteral("Prog"), folder);
    EXPECT_FALSE(second->isPrimary());
    // The asker blocks (it has nothing else to do); the primary answers from its event loop.
    auto answer = std::async(std::launch::async, [&] { return second->raiseRunning(); });
    ASSERT_TRUE(spinUntil(
        [&] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    EXPECT_TRUE(answer.get());
    EXPECT_EQ(raised, 1);
    EXPECT_TRUE(SingleInstance::claim(QStringLiteral("Other"), folder)->isPrimary());

    // The first one ends: the next claim is the primary, even over a socket file left behind
    // (a process killed outright leaves one; the kernel released its lock).
    first.reset();
    second.reset();
    QFile leftOver(folder + QStringLiteral("/Prog-%1.socket").arg(::getuid()));
    ASSERT_TRUE(leftOver.open(QIODevice::WriteOnly));
    leftOver.close();
    auto third = SingleInstance::claim(QStringLiteral("Prog"), folder);
    EXPECT_TRUE(third->isPrimary());
    int thirdRaised = 0;
    third->listen([&] { ++thirdRaised; });
    auto fourth = SingleInstance::claim(QStringLiteral("Prog"), folder);
    auto again = std::async(std::launch::async, [&] { return fourth->raiseRunning(); });
    ASSERT_TRUE(spinUntil(
        [&] { return again.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    EXPECT_TRUE(again.get());
    EXPECT_EQ(thirdRaised, 1);
    struct stat lock {};
    ASSERT_EQ(::stat((folder + QStringLiteral("/Prog-%1.lock").arg(::getuid())).toUtf8(), &lock),
              0);
    EXPECT_EQ(lock.st_mode & 0777, 0600u);
}

TEST(SingleInstance, AnAskerThatGetsNoAnswerGivesUp) {
    lumora::test::TempDir dir;
    const QString folder = QString::fromStdString(dir.path());
    auto first = SingleInstance::claim(QStringLiteral("Prog"), folder);
    ASSERT_TRUE(first->isPrimary());  // holds the name, but never listens (a frozen process)
    auto second = SingleInstance::claim(QStringLiteral("Prog"), folder);
    EXPECT_FALSE(second->raiseRunning(std::chrono::milliseconds(100)));
}

// The second launch (run by the test below as a process of its own): its own environment's
// token goes over.
constexpr const char* kFolder = "LUMORA_SECOND_LAUNCH_FOLDER";

TEST(SingleInstanceSecondLaunch, AsksTheFirst) {
    const QString folder = qEnvironmentVariable(kFolder);
    if (folder.isEmpty())
        GTEST_SKIP() << "the second launch of SingleInstance.ASecondLaunchHandsItsTokenOver";
    auto second = SingleInstance::claim(QStringLiteral("Prog"), folder);
    ASSERT_FALSE(second->isPrimary());
    EXPECT_TRUE(second->raiseRunning());
}

TEST(SingleInstance, ASecondLaunchHandsItsTokenOver) {
    lumora::test::TempDir dir;
    const QString folder = QString::fromStdString(dir.path());
    auto first = SingleInstance::claim(QStringLiteral("Prog"), folder);
    ASSERT_TRUE(first->isPrimary());
    std::vector<ActivationToken> raised;
    first->listen([&](const ActivationToken& t) { raised.push_back(t); });
    struct Row {
        const char* name;
        QStringList environment;
        ActivationToken token;
    } rows[] = {
        {"Wayland", {"XDG_ACTIVATION_TOKEN=kwin-5f1c0d"}, {"kwin-5f1c0d", ""}},
        {"X11",
         {"DESKTOP_STARTUP_ID=xfce4-panel-88-host-lumora-0_TIME3141"},
         {"", "xfce4-panel-88-host-lumora-0_TIME3141"}},
        {"both", {"XDG_ACTIVATION_TOKEN=t", "DESKTOP_STARTUP_ID=s_TIME1"}, {"t", "s_TIME1"}},
        {"none", {}, {}},
        {"a token that would break the line", {"XDG_ACTIVATION_TOKEN=a b"}, {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        raised.clear();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID"})
            env.remove(QString::fromLatin1(name));
        env.insert(QString::fromLatin1(kFolder), folder);
        for (const QString& e : row.environment)
            env.insert(e.section('=', 0, 0), e.section('=', 1));
        QProcess second;
        second.setProcessEnvironment(env);
        second.setProcessChannelMode(QProcess::MergedChannels);
        second.start(QCoreApplication::applicationFilePath(),
                     {QStringLiteral("--gtest_filter=SingleInstanceSecondLaunch.*")});
        ASSERT_TRUE(spinUntil([&] { return second.state() == QProcess::NotRunning; }));
        const QString output = QString::fromUtf8(second.readAll());
        EXPECT_EQ(second.exitCode(), 0) << output.toStdString();
        EXPECT_TRUE(output.contains(QStringLiteral("[  PASSED  ] 1 test.")))
            << output.toStdString();
        ASSERT_EQ(raised.size(), 1u);
        EXPECT_EQ(raised[0], row.token);
    }
}

}  // namespace
}  // namespace lumora::ui
