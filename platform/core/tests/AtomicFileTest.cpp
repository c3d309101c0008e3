#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>

#include "platform/core/AtomicFile.h"
#include "platform/testing/TempDir.h"

using lumora::readWholeFile;
using lumora::writeFileAtomically;
using lumora::test::TempDir;

namespace {
int countEntries(const std::string& dir) {
    int n = 0;
    for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(dir))
        ++n;
    return n;
}
}  // namespace

TEST(AtomicFile, WritesReplacesAndAppliesMode) {
    TempDir tmp;
    const auto path = tmp.file("Perferences.dat");
    ASSERT_TRUE(writeFileAtomically(path, std::string("first\0x", 7), 0600));
    std::string got;
    ASSERT_TRUE(readWholeFile(path, got));
    EXPECT_EQ(got, std::string("first\0x", 7));
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    ASSERT_TRUE(writeFileAtomically(path, "second", 0644));
    ASSERT_TRUE(readWholeFile(path, got));
    EXPECT_EQ(got, "second");
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    EXPECT_EQ(countEntries(tmp.path()), 1);  // no temporary left behind
}

TEST(AtomicFile, FailureKeepsThePreviousFile) {
    TempDir tmp;
    const auto path = tmp.file("keep");
    ASSERT_TRUE(writeFileAtomically(path, "old"));
    // A write that exceeds the file size limit fails part-way (as on a full disk). Run it in a
    // child so the limit and the ignored SIGXFSZ stay there.
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        signal(SIGXFSZ, SIG_IGN);
        rlimit lim{1000, 1000};
        setrlimit(RLIMIT_FSIZE, &lim);
        auto r = writeFileAtomically(path, std::string(100000, 'n'));
        _exit(r.ok ? 1 : (r.error == EFBIG ? 0 : 2));
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    std::string got;
    ASSERT_TRUE(readWholeFile(path, got));
    EXPECT_EQ(got, "old");
    EXPECT_EQ(countEntries(tmp.path()), 1);

    auto missing = writeFileAtomically(tmp.file("no/such/folder/f"), "x");
    EXPECT_FALSE(missing.ok);
    EXPECT_EQ(missing.error, ENOENT);
    EXPECT_NE(missing.message.find("no/such/folder"), std::string::npos);
}

// Pieces of every size (a few bytes, more than the gathering buffer) arrive in order; a producer
// that gives up, or a sink that fails part-way, leaves the previous file and no temporary.
TEST(AtomicFile, PieceByPieceWriteIsWholeOrNothing) {
    TempDir tmp;
    const auto path = tmp.file("journal");
    ASSERT_TRUE(writeFileAtomically(path, "old"));
    std::string expected;
    auto r = writeFileAtomically(path, [&](const lumora::ByteSink& sink) {
        for (std::size_t size : {3u, 70000u, 1u, 65535u, 200000u, 0u, 5u}) {
            const std::string piece(size, char('a' + size % 26));
            expected += piece;
            if (!sink(piece))
                return false;
        }
        return true;
    });
    ASSERT_TRUE(r) << r.message;
    std::string got;
    ASSERT_TRUE(readWholeFile(path, got));
    EXPECT_EQ(got, expected);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    ASSERT_TRUE(writeFileAtomically(path, "old"));
    r = writeFileAtomically(
        path, [](const lumora::ByteSink& sink) { return sink(std::string(100000, 'x')) && false; });
    EXPECT_FALSE(r.ok);
    ASSERT_TRUE(readWholeFile(path, got));
    EXPECT_EQ(got, "old");

    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        signal(SIGXFSZ, SIG_IGN);
        rlimit lim{1000, 1000};
        setrlimit(RLIMIT_FSIZE, &lim);
        bool refused = false;
        auto failed = writeFileAtomically(path, [&](const lumora::ByteSink& sink) {
            for (int i = 0; i < 100; ++i) {
                if (!sink(std::string(1000, 'n'))) {
                    refused = true;
                    return false;
                }
            }
            return true;
        });
        _exit(!failed.ok && refused && failed.error == EFBIG ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    ASSERT_TRUE(readWholeFile(path, got));
    EXPECT_EQ(got, "old");
    EXPECT_EQ(countEntries(tmp.path()), 1);
}

TEST(AtomicFile, MakeFoldersWithMode) {
    TempDir tmp;
    const auto dir = tmp.file("a/b/c");
    ASSERT_TRUE(lumora::makeFolders(dir, 0700));
    ASSERT_TRUE(lumora::makeFolders(dir, 0700));  // existing is fine
    struct stat st {};
    ASSERT_EQ(::stat(tmp.file("a/b").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    tmp.write("file", "x");
    EXPECT_EQ(lumora::makeFolders(tmp.file("file"), 0700).error, ENOTDIR);
}
