// The inotify backend on temporary folders whose entries are symlinks to pseudo-terminals, as
// the simulated card makes them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>

#include "platform/serialports/LinuxSerialPortWatcher.h"
#include "platform/serialports/tests/WatcherTestSupport.h"
#include "platform/testing/TempDir.h"

namespace fs = std::filesystem;
using lumora::LinuxSerialPortOptions;
using lumora::LinuxSerialPortWatcher;
using lumora::SerialPort;
using lumora::test::eventually;
using lumora::test::Pty;
using lumora::test::WatchLog;

namespace {

// Gives each test a temporary ports folder and a sysfs tree of its own, so that no real device of
// the machine can appear in a log.
class LinuxWatcher : public ::testing::Test {
  protected:
    // The sysfs folder starts empty, which is why ports keep their entry names in the tests that
    // write nothing there.
    LinuxWatcher() {
        fs::create_directories(ports());
        fs::create_directories(sysfs());
    }
    std::string ports() const { return dir_.file("dev"); }
    std::string sysfs() const { return dir_.file("sys"); }
    std::string port(const std::string& name) const { return ports() + "/" + name; }
    // A symlink in the ports folder to a fresh pseudo-terminal.
    void plug(const std::string& name) {
        ptys_.push_back(std::make_unique<Pty>());
        fs::create_symlink(ptys_.back()->slave(), port(name));
    }
    std::unique_ptr<LinuxSerialPortWatcher> watcher() {
        LinuxSerialPortOptions o;
        o.folder = ports();
        o.sysfsRoot = sysfs();
        // At 23 bytes this is longer than a Linux thread name may be, so the tests also run the
        // cut to 15 ("serial ports un").
        o.threadName = "serial ports under test";
        return std::make_unique<LinuxSerialPortWatcher>(o);
    }
    // Counts ports, not batches: plugs made close together may arrive in one batch or in several.
    static bool waitArrivals(const WatchLog& log, std::size_t n) {
        return eventually([&] { return log.arrivals().size() >= n; });
    }
    static bool waitRemovals(const WatchLog& log, std::size_t n) {
        return eventually([&] { return log.removals().size() >= n; });
    }

    lumora::test::TempDir dir_;
    // Held until the test ends, because a symlink is a port only while its pseudo-terminal exists.
    std::vector<std::unique_ptr<Pty>> ptys_;
};

}  // namespace

TEST_F(LinuxWatcher, FirstBatchHoldsThePortsPresentAtStart) {
    plug("ttyVT.AT");
    plug("ttyVT.Modem");
    plug("tty5");  // a virtual console's name
    // Points to the same terminal as ttyVT.AT, so only its name can rule it out. The three entries
    // below have a fitting name but no character device behind it.
    fs::create_symlink(ptys_[0]->slave(), port("modem"));
    fs::create_symlink(dir_.file("nowhere"), port("ttyDangling"));
    dir_.write("dev/ttyPlainFile", "x");
    fs::create_directory(port("ttyFolder"));

    // Declared before the watcher and so destroyed after it: when an ASSERT returns early, the
    // watcher's thread has ended before the log goes.
    WatchLog log;
    auto w = watcher();
    w->start(log.events());
    ASSERT_TRUE(log.waitFor(2));
    w->stop();
    EXPECT_EQ(log.summary(), "S A(ttyVT.AT,ttyVT.Modem) E");
    const auto a = log.arrivals();
    EXPECT_EQ(a[0].path, port("ttyVT.AT"));
    EXPECT_NE(a[0].id, 0u);
    EXPECT_NE(a[0].id, a[1].id);
}

TEST_F(LinuxWatcher, OnlyDisappearanceIsRemovalOncePerPort) {
    WatchLog log;
    auto w = watcher();
    w->start(log.events());
    // Waits for the empty first batch, so that the ports plugged below are reported from inotify
    // events and not by the first scan.
    ASSERT_TRUE(log.waitFor(2));
    EXPECT_EQ(log.summary(), "S A()");

    plug("ttyVT.AT");
    plug("ttyVT.Diag");
    plug("ttyVT.Modem");
    ASSERT_TRUE(waitArrivals(log, 3));

    // Using a port, touching it, changing its rights and unrelated entries are no removal.
    {
        const int fd = ::open(port("ttyVT.AT").c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ::close(fd);
    }
    // Sets both times of the link itself, not of the terminal it points to, so the change falls on
    // the folder's own entry.
    const timespec now[2] = {{0, UTIME_NOW}, {0, UTIME_NOW}};
    ASSERT_EQ(::utimensat(AT_FDCWD, port("ttyVT.Modem").c_str(), now, AT_SYMLINK_NOFOLLOW), 0);
    // The name passes the check but a plain file is no port. Since it never arrived, its deletion
    // must not be reported either.
    dir_.write("dev/ttyNotes", "x");
    fs::remove(port("ttyNotes"));
    fs::create_directory(port("ttyFolder"));
    fs::remove(port("ttyFolder"));

    // A removal, a rename away (a removal), and a rename back (a new appearance).
    fs::remove(port("ttyVT.Modem"));
    // The new name does not begin with "tty", so the rename counts only as a departure.
    fs::rename(port("ttyVT.Diag"), port("diag.saved"));
    // Both removals must be logged before the node returns, which fixes the order checked at the
    // end.
    ASSERT_TRUE(waitRemovals(log, 2));
    fs::rename(port("diag.saved"), port("ttyVT.Diag"));
    ASSERT_TRUE(waitArrivals(log, 4));
    w->stop();

    const auto a = log.arrivals();
    const auto r = log.removals();
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].name, "ttyVT.Modem");
    EXPECT_EQ(r[0], a[2]);  // the same name, path and id as its arrival
    // Indexes follow the order of plugging: a[1] is ttyVT.Diag, a[2] is ttyVT.Modem, and a[3] is
    // ttyVT.Diag after its return, under a new id.
    EXPECT_EQ(r[1], a[1]);
    EXPECT_EQ(a[3].name, "ttyVT.Diag");
    EXPECT_NE(a[3].id, a[1].id);
    // Arrivals come in batches; after them exactly the two removals, the new arrival and the end.
    const auto e = log.entries();
    // The three plugs may have made one, two or three batches, so the entries are counted from the
    // end.
    ASSERT_GE(e.size(), 6u);
    EXPECT_EQ(e[e.size() - 4].kind, 'R');
    EXPECT_EQ(e[e.size() - 3].kind, 'R');
    EXPECT_EQ(e[e.size() - 2].kind, 'A');
    EXPECT_EQ(e.back().kind, 'E');
}

TEST_F(LinuxWatcher, NodeReplacedUnderItsNameIsRemovalThenArrival) {
    plug("ttyVT.AT");
    WatchLog log;
    auto w = watcher();
    w->start(log.events());
    ASSERT_TRUE(waitArrivals(log, 1));
    // The second port must be reported before it is renamed, or there would be no arrival for its
    // removal to match.
    plug("ttyVT.New");
    ASSERT_TRUE(waitArrivals(log, 2));
    // Renaming over an existing entry gives the folder no delete event for the old node, only the
    // two halves of the move. The watcher has to notice by itself that ttyVT.AT is now another
    // node.
    fs::rename(port("ttyVT.New"), port("ttyVT.AT"));
    ASSERT_TRUE(waitArrivals(log, 3));
    w->stop();
    // ttyVT.New goes (renamed away), ttyVT.AT is replaced: its old port goes, a new one comes.
    const auto r = log.removals();
    const auto a = log.arrivals();
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].name, "ttyVT.New");
    EXPECT_EQ(r[1], a[0]);
    EXPECT_EQ(a[2].name, "ttyVT.AT");
}

TEST_F(LinuxWatcher, StableNameFromSysfs) {
    plug("ttyUSB9");
    // Sysfs is searched by the name of the link's target, not of the entry: for a terminal at
    // /dev/pts/3 the name is "3", and ttyUSB9 plays no part.
    const std::string kernel = fs::path(ptys_[0]->slave()).filename().string();
    // Values end in a newline, as in real sysfs, and the expected name has none. The two ids
    // belong to the device folder 1-2, the interface number to the folder below it.
    dir_.write("sys/devices/usb1/1-2/idVendor", "12d1\n");
    dir_.write("sys/devices/usb1/1-2/idProduct", "1001\n");
    dir_.write("sys/devices/usb1/1-2/1-2:1.2/bInterfaceNumber", "02\n");
    fs::create_directories(dir_.file("sys/class/tty/" + kernel));
    // Resolved from the folder that holds the link, sys/class/tty/<kernel>, so three steps up lead
    // to sys.
    fs::create_directory_symlink("../../../devices/usb1/1-2/1-2:1.2",
                                 dir_.file("sys/class/tty/" + kernel + "/device"));
    WatchLog log;
    auto w = watcher();
    w->start(log.events());
    ASSERT_TRUE(waitArrivals(log, 1));
    w->stop();
    EXPECT_EQ(log.arrivals()[0].name, "usb-12d1_1001-if02");
    // Only the name comes from sysfs; the path to open stays the entry in the watched folder.
    EXPECT_EQ(log.arrivals()[0].path, port("ttyUSB9"));
}

TEST_F(LinuxWatcher, FolderMovedAwayRemovesEveryPort) {
    plug("ttyVT.AT");
    plug("ttyVT.Modem");
    WatchLog log;
    auto w = watcher();
    w->start(log.events());
    ASSERT_TRUE(waitArrivals(log, 2));
    // No entry inside is deleted or renamed, so the removals can come only from noticing that the
    // folder itself has moved.
    fs::rename(ports(), dir_.file("dev.old"));
    ASSERT_TRUE(waitRemovals(log, 2));
    w->stop();
    // Losing the folder later is no "F": that entry stands only in place of a first batch.
    EXPECT_EQ(log.summary(), "S A(ttyVT.AT,ttyVT.Modem) R(ttyVT.AT) R(ttyVT.Modem) E");
}

TEST_F(LinuxWatcher, MissingFolderFails) {
    LinuxSerialPortOptions o;
    o.folder = dir_.file("absent");
    WatchLog log;
    LinuxSerialPortWatcher w(o);
    w.start(log.events());
    // All three entries come without a call to stop(), so after a failure the thread ends by
    // itself.
    ASSERT_TRUE(log.waitFor(3));
    EXPECT_EQ(log.summary(), "S F E");
    EXPECT_NE(log.entries()[1].reason.find(o.folder), std::string::npos);
}

TEST_F(LinuxWatcher, StartAndStopRepeatedly) {
    plug("ttyVT.AT");
    for (int i = 0; i < 25; ++i) {
        WatchLog log;
        auto w = watcher();
        w->start(log.events());
        // Odd rounds stop after the first batch. Even rounds stop at once, when the thread may
        // still be setting up its watch or scanning.
        if (i % 2) {
            ASSERT_TRUE(log.waitFor(2));
        }
        w->stop();
        // stop() returns only after `finished`, so the log can be read here without waiting.
        EXPECT_EQ(log.entries().back().kind, 'E');
        w->stop();
    }
    auto never = watcher();
    never->stop();  // before start
    WatchLog log;
    {
        auto w = watcher();
        w->start(log.events());
    }  // the destructor stops
    EXPECT_EQ(log.entries().back().kind, 'E');
}

TEST_F(LinuxWatcher, StopRequestedFromACallback) {
    WatchLog log;
    auto w = watcher();
    auto events = log.events();
    // Copied before the member is replaced, because the wrapper still has to log the batch.
    auto arrived = events.arrived;
    events.arrived = [&](const std::vector<SerialPort>& p) {
        arrived(p);
        // This runs on the watcher's thread, where stop() would wait for itself.
        w->requestStop();
    };
    w->start(events);
    ASSERT_TRUE(log.waitFor(3));
    EXPECT_EQ(log.summary(), "S A() E");
    w->stop();
}

TEST_F(LinuxWatcher, PortMadeWhileTheWatchStartsIsSeenOnce) {
    // A link made between setting the watch and the first scan is both scanned and reported by
    // inotify: it is one port, never a removal and a second arrival.
    LinuxSerialPortOptions o;
    o.folder = ports();
    o.sysfsRoot = sysfs();
    // Runs on the watcher's thread, so the link is sure to exist before the scan and also to have
    // its creation queued as an event.
    o.afterWatchSet = [this] { plug("ttyVT.AT"); };
    WatchLog log;
    LinuxSerialPortWatcher w(o);
    w.start(log.events());
    // Also keeps the two threads apart: the hook has finished with ptys_ before the plug() below
    // adds to it.
    ASSERT_TRUE(waitArrivals(log, 1));
    plug("ttyVT.Modem");  // the event queue has been read past the duplicate
    ASSERT_TRUE(waitArrivals(log, 2));
    w.stop();
    // A second report of ttyVT.AT would stand before ttyVT.Modem, since inotify events are read in
    // order.
    EXPECT_EQ(log.summary(), "S A(ttyVT.AT) A(ttyVT.Modem) E");
}
