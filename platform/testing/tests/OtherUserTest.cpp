/*
 * Runs small system programs under a test uid and compares what they print or how they fail with
 * what that uid should be allowed. The tests cover the ids and groups, the mode of an executable,
 * and a folder before and after giveTo. Each one skips first when the machine cannot switch users.
 */
#include "platform/testing/OtherUser.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/testing/TempDir.h"

namespace lumora::test {
namespace {

TEST(OtherUser, RunsAProgramAsTheUidWithExactlyTheGroupsAsked) {
    if (const auto why = otherUserUnavailable(); !why.empty())
        GTEST_SKIP() << why;
    const auto plain = otherUser(0);
    auto r = runAs(plain, {"/usr/bin/id", "-u"});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output, std::to_string(plain.uid) + "\n");
    r = runAs(plain, {"/usr/bin/id", "-G"});
    EXPECT_EQ(r.output, std::to_string(plain.gid) + "\n") << "no supplementary group";

    // The checks without a supplementary group have already run by now; only the rest is skipped.
    if (groupId("dip") < 0)
        GTEST_SKIP() << "this machine has no group dip";
    const auto inDip = otherUser(1, {"dip"});
    EXPECT_NE(inDip.uid, plain.uid);
    r = runAs(inDip, {"/usr/bin/id", "-G"});
    EXPECT_EQ(r.output, std::to_string(inDip.gid) + " " + std::to_string(groupId("dip")) + "\n");
}

// A program's own modes apply as to that user: a file only its group may run is refused to
// others (root's capabilities must not carry into the exec).
TEST(OtherUser, TheProgramsModesApplyToTheUid) {
    if (const auto why = otherUserUnavailable(); !why.empty())
        GTEST_SKIP() << why;
    TempDir dir;
    const auto prog = dir.write("prog", "#!/bin/sh\necho ran\n");
    ASSERT_EQ(::chmod(prog.c_str(), 0750), 0);  // root's group only
    // The folder starts as 0700. Opening it lets the uid reach the file, so the refusal comes from
    // the program's own mode.
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    const auto r = runAs(otherUser(0), {prog});
    // 126 means found but not executable; 127 would mean not found.
    EXPECT_EQ(r.status, 126) << r.output;
    EXPECT_EQ(r.output.find("ran"), std::string::npos);
}

TEST(OtherUser, TheUidCannotReadRootsPrivateFolderUntilItIsGiven) {
    if (const auto why = otherUserUnavailable(); !why.empty())
        GTEST_SKIP() << why;
    TempDir dir;  // 0700, root's
    const auto secret = dir.write("f", "x");
    const auto u = otherUser(0);
    EXPECT_NE(runAs(u, {"/bin/cat", secret}).status, 0);
    giveTo(dir.path(), u);
    EXPECT_EQ(runAs(u, {"/bin/cat", secret}).output, "x");
}

}  // namespace
}  // namespace lumora::test
