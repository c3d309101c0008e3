// Whether a user may open a serial port, as the desktop's user meets it: a pseudo-terminal's
// node of another group, then given to the user; held exclusively by another program, then let
// go. The tries run as a non-root uid (root passes both checks); the attribute watch on the
// node in this process.
#include "platform/serialports/PortAccess.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>

#include "platform/testing/Eventually.h"
#include "platform/testing/OtherUser.h"

using lumora::serialports::PortAccess;
using lumora::serialports::probePort;

namespace {

struct Pty {
    int master = -1, slave = -1;
    std::string path;
    Pty() {
        char name[256] = {};
        if (::openpty(&master, &slave, name, nullptr, nullptr) == 0)
            path = name;
    }
    ~Pty() {
        ::close(master);
        ::close(slave);
    }
};

std::string probeAs(const lumora::test::OtherUser& u, const std::string& path) {
    const auto r = lumora::test::runAs(u, {PROBE_PORT, path});
    EXPECT_EQ(r.status, 0) << r.output;
    return r.output.substr(0, r.output.find('\n'));
}

}  // namespace

TEST(PortAccess, WhatTheUserAtTheSeatMeets) {
    if (const auto why = lumora::test::otherUserUnavailable(); !why.empty())
        GTEST_SKIP() << why;
    const auto user = lumora::test::otherUser(0);
    Pty pty;
    ASSERT_FALSE(pty.path.empty());
    // As a card's node before udev's ACL: root and a group the user is not in, 0660.
    ASSERT_EQ(::chown(pty.path.c_str(), 0, static_cast<gid_t>(user.gid + 1000)), 0);
    ASSERT_EQ(::chmod(pty.path.c_str(), 0660), 0);
    EXPECT_EQ(probeAs(user, pty.path), "forbidden 13");
    // The node is given to the user (what the ACL does): it opens.
    ASSERT_EQ(::chown(pty.path.c_str(), user.uid, user.gid), 0);
    EXPECT_EQ(probeAs(user, pty.path), "open 0");
    // Another program takes it exclusively, as a modem manager does while it probes.
    ASSERT_EQ(::ioctl(pty.slave, TIOCEXCL), 0);
    EXPECT_EQ(probeAs(user, pty.path), "busy 16");
    ASSERT_EQ(::ioctl(pty.slave, TIOCNXCL), 0);
    EXPECT_EQ(probeAs(user, pty.path), "open 0");
    // Another client's advisory lock stops root too.
    const int held = ::open(pty.path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    EXPECT_EQ(probePort(pty.path).access, PortAccess::Busy);
    EXPECT_EQ(probeAs(user, pty.path), "busy 11");
    ::close(held);
    EXPECT_EQ(probePort(pty.path).access, PortAccess::Open);
    EXPECT_EQ(probePort(pty.path + ".gone").access, PortAccess::Other);
}

TEST(PortAccess, TheWatchSeesTheNodesAttributesChange) {
    Pty pty;
    ASSERT_FALSE(pty.path.empty());
    lumora::test::Counter changes;
    lumora::serialports::PortChangeWatch watch(pty.path, [&] { changes.add(); });
    ASSERT_TRUE(watch.watching());
    // Opening and closing it, as a try does, is no change.
    EXPECT_EQ(probePort(pty.path).access, PortAccess::Open);
    ASSERT_EQ(::chmod(pty.path.c_str(), 0666), 0);
    ASSERT_TRUE(changes.waitFor(1));
    EXPECT_EQ(changes.value(), 1);
    lumora::serialports::PortChangeWatch none("/nonexistent/ttyUSB9", [] {});
    EXPECT_FALSE(none.watching());
}
