// One process per user session: the claim, the raise over the socket and what a process that
// ended leaves behind. (The two-process run of the client is in LumoraClient's tests.)
#include "platform/ui/SingleInstance.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QFile>
#include <QFileInfo>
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

}  // namespace
}  // namespace lumora::ui
