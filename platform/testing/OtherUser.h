#pragma once
// Running a real program as the user who will run it on a desktop: a non-root uid, with or
// without a supplementary group (dip, dialout). Tests that need it run as root (CI does) and
// drop to the uid through setpriv; elsewhere they skip with the reason unavailable() gives.
//
// The uids are numbers no account of a stock system uses; a program that insists on a
// passwd entry for its caller (sudo) is not one of these tests' subjects.
#include <sys/types.h>

#include <string>
#include <vector>

namespace lumora::test {

struct OtherUser {
    uid_t uid;
    gid_t gid;
    std::vector<gid_t> groups;  // supplementary groups; empty: none at all
};

// Why a test cannot run a program as another uid here (not root, no setpriv), or "" when it can.
std::string otherUserUnavailable();

// The n-th test uid (n = 0, 1, ...: distinct uids and primary groups), in the named system
// groups (e.g. {"dip"}). Throws std::runtime_error for a group this machine lacks.
OtherUser otherUser(int n = 0, const std::vector<std::string>& groupNames = {});

// The gid of a system group, or -1 when there is none.
long groupId(const std::string& name);

// argv prefixed so that it runs as `user`: setpriv with the uid, gid and groups, capabilities
// inherited by nothing.
std::vector<std::string> asUser(const OtherUser& user, const std::vector<std::string>& argv);

struct RunResult {
    int status = -1;     // exit status, or 128 + signal
    std::string output;  // stdout and stderr together
};

// Runs argv as `user` with the given extra environment ("NAME=value") on top of this process's
// (a name given replaces this process's value),
// its standard input from /dev/null, and waits for it. The caller's folders must be reachable
// by that uid (chown or chmod them first).
RunResult runAs(const OtherUser& user, const std::vector<std::string>& argv,
                const std::vector<std::string>& env = {});

// Hands a path (and everything below it) to `user`, as a test prepares a folder it works in.
void giveTo(const std::string& path, const OtherUser& user);

}  // namespace lumora::test
