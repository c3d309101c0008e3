// The log writer: rotation at opening, the two line forms, whole lines from many threads.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "LMDataMgr/log/LMLog.h"
#include "LMDataMgr/log/LMLogC.h"
#include "platform/core/Clock.h"
#include "platform/testing/TempDir.h"

using lumora::test::TempDir;

namespace {

// The tests run with TZ=UTC, so the fake clock's 2013-04-09 09:05:03 UTC is the local time.
constexpr const char* kFakeTime = "2013- 4- 9  9: 5: 3 ";

// The head goes in first and ftruncate then stretches the file with zero bytes, so size must not
// be smaller than the head. The ASSERT lines return from this helper alone: the calling test runs
// on after a failure here.
void makeFileOfSize(const std::string& path, off_t size, const std::string& head) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, head.data(), head.size()), static_cast<ssize_t>(head.size()));
    ASSERT_EQ(::ftruncate(fd, size), 0);  // sparse: no 8 MiB of real writes
    ::close(fd);
}

// A file shorter than n comes back whole, without an exception.
std::string headOf(const std::string& path, std::size_t n) {
    std::string all = TempDir::read(path);
    return all.substr(0, n);
}

// The mask drops the file type bits and keeps permissions with the setuid, setgid and sticky bits.
// ASSERT can't be used in a function that returns a value; a failed stat therefore reports a
// failure and gives 0.
mode_t modeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0);
    return st.st_mode & 07777;
}

// A newline at the end of the text adds no empty last entry, while a blank line inside it counts
// as one.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

}  // namespace

TEST(LogFile, RotatesAtOpeningFromEightMebibytes) {
    struct Row {
        off_t size;
        bool rotated;
    };
    // The limit is 8 * 1024 * 1024 = 8388608 bytes, and a file of exactly that size is already
    // rotated.
    const Row rows[] = {{8388607, false}, {8388608, true}, {8388609, true}, {0, false}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.size);
        TempDir tmp;
        const std::string log = tmp.file("Lumora.log");
        const std::string bak = log + ".bak";
        makeFileOfSize(log, r.size, r.size ? "current" : "");
        // The older backup exists in each row: a rotation has to replace it, an append has to
        // leave it alone.
        tmp.write("Lumora.log.bak", "older backup");

        const int fd = openLogFile(log.c_str());
        ASSERT_GE(fd, 0);
        // One byte of text makes a line of 22 bytes: 20 of time text with its closing blank, the x
        // and the newline.
        writeLog(fd, "x", 1);
        closeLogFile(fd);

        if (r.rotated) {
            EXPECT_EQ(getFileSize(bak.c_str()), r.size);  // the old log replaced the older backup
            EXPECT_EQ(headOf(bak, 7), "current");
            EXPECT_EQ(getFileSize(log.c_str()), 22);  // a new file with one line
        } else {
            EXPECT_EQ(TempDir::read(bak), "older backup");
            // The row of 8388607 ends at 8388629 bytes, past the limit, and stays in place: the
            // size counts when the file is opened, not when a line is written.
            EXPECT_EQ(getFileSize(log.c_str()), r.size + 22);  // appended
        }
    }
}

TEST(LogFile, NewFileIsPrivateAndFailuresAreReported) {
    TempDir tmp;
    const std::string log = tmp.file("Device.log");
    const int fd = openLogFile(log.c_str());
    ASSERT_GE(fd, 0);
    closeLogFile(fd);
    EXPECT_EQ(modeOf(log), 0600u);

    // A missing parent folder is not created. A missing file has size 0, so getFileSize can't tell
    // it from an empty one.
    EXPECT_EQ(openLogFile(tmp.file("no/such/folder/x.log").c_str()), -1);
    EXPECT_EQ(getFileSize(tmp.file("missing").c_str()), 0);
    EXPECT_EQ(openLogFile(nullptr), -1);
}

TEST(LogFile, LineFormsHaveTheBlankPaddedTimeText) {
    lumora::FakeClock fake;  // 2013-04-09 09:05:03 UTC
    // Declared after the fake clock, so it is destroyed before the clock it refers to.
    lumora::ScopedClock use(fake);
    TempDir tmp;
    const std::string path = tmp.file("Lumora.log");
    {
        // The inner block ends the log object's life before the file is read back.
        LMLog log(path);
        ASSERT_GE(log.fileHandle(), 0);
        EXPECT_TRUE(log.WriteLog("[LumoraClient] Start LumoraClient"));
        EXPECT_TRUE(log.WriteLog(std::string("[LMNetMgr] 连接成功，已上网")));
        // The cast selects the pointer overload. A null text is refused and leaves no line, so
        // five calls give four lines.
        EXPECT_FALSE(log.WriteLog(static_cast<const char*>(nullptr)));
        writeLog(log.fileHandle(), "[VeltranaAT] AT+CSQ", 19);
        // Unlike WriteLog, the C form turns a null text into a line with the time alone, whatever
        // length is passed.
        writeLog(log.fileHandle(), nullptr, 5);
    }
    // The object form puts one more blank between the time text and the message; the C form adds
    // none. The thread test below tells the forms apart by this.
    const std::string expected = std::string(kFakeTime) + " [LumoraClient] Start LumoraClient\n" +
                                 kFakeTime + " [LMNetMgr] 连接成功，已上网\n" + kFakeTime +
                                 "[VeltranaAT] AT+CSQ\n" + kFakeTime + "\n";
    EXPECT_EQ(TempDir::read(path), expected);
}

// A Qt-like text type: the template overload takes anything with isNull() and toUtf8().
struct FakeQString {
    // Null and empty are separate states here, because the log refuses the first and writes a line
    // for the second.
    bool null = false;
    std::string s;
    bool isNull() const { return null; }
    struct Bytes {
        std::string b;
        const char* constData() const { return b.data(); }
        long long size() const { return static_cast<long long>(b.size()); }
    };
    // Returns a temporary with its own copy of the text, so a pointer from constData() is good
    // only while that temporary lives.
    Bytes toUtf8() const { return {s}; }
};

TEST(LogFile, NoFileMeansMinusOneAndNoWrites) {
    LMLog none;
    EXPECT_EQ(none.fileHandle(), -1);
    EXPECT_FALSE(none.WriteLog("text"));

    TempDir tmp;
    // A failed opening does not throw; the object ends up like one that never had a file.
    LMLog failed(tmp.file("missing/folder/Lumora.log"));
    EXPECT_EQ(failed.fileHandle(), -1);
    EXPECT_FALSE(failed.WriteLog("text"));

    LMLog log(tmp.file("a.log"));
    EXPECT_TRUE(log.WriteLog(FakeQString{false, "qt text"}));
    EXPECT_FALSE(log.WriteLog(FakeQString{true, ""}));
    EXPECT_TRUE(log.WriteLog(FakeQString{false, ""}));  // empty, not null: a line of its own
    log.close();
    // The handle goes back to -1, so a late WriteLog is refused and can't reach a descriptor
    // number that the system has since given to another file.
    EXPECT_EQ(log.fileHandle(), -1);
    EXPECT_FALSE(log.WriteLog("after close"));
    EXPECT_EQ(linesOf(TempDir::read(tmp.file("a.log"))).size(), 2u);

    // Reopening closes the previous file and appends to the new one.
    EXPECT_TRUE(log.openFile(tmp.file("b.log")));
    EXPECT_TRUE(log.WriteLog("b"));
    EXPECT_TRUE(log.openFile(tmp.file("a.log")));
    EXPECT_TRUE(log.WriteLog("a again"));
    log.close();
    // Two lines from before and one after reopening. A count of 4 would mean that "b" went to the
    // wrong file, a count of 1 that reopening emptied the old one.
    EXPECT_EQ(linesOf(TempDir::read(tmp.file("a.log"))).size(), 3u);
}

// Threads share one log object and one descriptor through both line forms; every line comes
// out whole, each thread's lines in its own order.
TEST(LogFile, LinesOfManyThreadsNeverMix) {
    TempDir tmp;
    const std::string path = tmp.file("Lumora.log");
    LMLog log(path);
    ASSERT_GE(log.fileHandle(), 0);
    constexpr int kThreads = 8;
    constexpr int kLines = 400;
    // The text depends on t and i alone, so the check below can build it again from the two
    // numbers found in a line. It holds no newline, which would break the count of lines.
    auto body = [](int t, int i) {
        // Lengths up to ~6 KB, beyond any single buffer of the writer; Chinese text included.
        const std::size_t len = static_cast<std::size_t>((i * 37 + t * 101) % 6000);
        std::string s = "[T" + std::to_string(t) + "] " + std::to_string(i) + " ";
        // Pieces of 3 or 6 bytes are added until the length is reached, so the text may pass it by
        // up to 5 bytes. For t = 1 and i = 2 the target is 175; for t = 0 and i = 0 it is 0 and
        // just the prefix remains.
        for (std::size_t k = 0; s.size() < len; ++k)
            s += (k % 7 == 0) ? "短" : "abcdef";
        return s;
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The loop variable t is copied because it changes while the thread runs. The references
        // to log and body hold since the threads are joined before these go out of scope.
        threads.emplace_back([&, t] {
            for (int i = 0; i < kLines; ++i) {
                const std::string s = body(t, i);
                if (i % 2 == 0)
                    log.WriteLog(s);
                else
                    writeLog(log.fileHandle(), s.data(), s.size());
            }
        });
    }
    for (auto& th : threads)
        th.join();
    // Closed after the joins, as the threads still use the descriptor until then.
    log.close();

    std::map<int, int> next;
    const auto lines = linesOf(TempDir::read(path));
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kLines));
    for (const auto& line : lines) {
        // Guards the index 20 and the substr(21) that follow.
        ASSERT_GE(line.size(), 22u);
        // The time text fills positions 0 to 19. A bracket at 20 means the C form; otherwise the
        // extra blank is there and the message starts at 21.
        const bool cForm = line[20] == '[';
        const std::string text = line.substr(cForm ? 20 : 21);
        // Checked before the numbers are read, since std::stoi throws where no number stands. For
        // "[T3] 17 abc" the next two lines give 3 and 17.
        ASSERT_EQ(text.rfind("[T", 0), 0u) << line.substr(0, 60);
        const int t = std::stoi(text.substr(2));
        const int i = std::stoi(text.substr(text.find(' ') + 1));
        // A new map entry starts at 0, so each thread has to count 0, 1, 2 and so on; a lost,
        // doubled or swapped line breaks the sequence.
        EXPECT_EQ(i, next[t]++) << "thread " << t;
        EXPECT_EQ(text, body(t, i));
        EXPECT_EQ(cForm, i % 2 == 1);
    }
}
