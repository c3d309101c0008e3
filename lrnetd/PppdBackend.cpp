/*
 * Runs each dial as a child pppd and judges its state from files that pppd and the kernel publish.
 * dial() checks its input, puts the password into a pipe, settles which link scripts may run and
 * spawns pppd; the pid and pidfd it returns identify the dial in later calls. isUp() and status()
 * both go through link(), which reads those files afresh each time. end() only sends a signal, so
 * reaping a pppd that dial() returned is left to the caller. The set of pids already logged as
 * lacking a route outlives a call, and ended() must clear it because pids are reused.
 */
#include "lrnetd/PppdBackend.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>

#include "lrnetd/Protocol.h"
#include "platform/core/SpawnAttributes.h"

namespace lrnetd {

namespace {

// Called through syscall(): glibc 2.36's <sys/pidfd.h> cannot be used from C++.
int pidfdOpen(pid_t pid) {
    // The kernel makes this descriptor close-on-exec, so a pppd spawned for a later dial does not
    // inherit it.
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}
int pidfdSendSignal(int pidfd, int sig) {
    return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0));
}

// pppd keeps names and secrets in buffers of 256 bytes with the NUL.
constexpr std::size_t kMaxSecret = 255;
constexpr int kPasswordFd = 3;
constexpr unsigned kIffUp = 0x1;
constexpr unsigned kIffRunning = 0x40;

// A missing file gives an empty first line and leaves second as the caller passed it, so callers
// hand in a fresh string.
std::string readFirstLines(const std::string& path, std::string& second) {
    std::ifstream in(path);
    std::string first;
    std::getline(in, first);
    std::getline(in, second);
    return first;
}

}  // namespace

PppdBackend::PppdBackend(PppdOptions options) : options_(std::move(options)) {}

// For eth0 the plug-in gets nic-eth0 and the link name is lrnetd-eth0, which link() relies on to
// find ppp-lrnetd-eth0.pid. nodetach matters as well: pppd keeps the pid that was spawned, and
// link() compares that pid with the file.
std::vector<std::string> PppdBackend::arguments(const std::string& pppd,
                                                const std::string& interface,
                                                const std::string& user,
                                                const std::string& upScript,
                                                const std::string& downScript) {
    std::vector<std::string> a{
        pppd,
        "plugin",
        "rp-pppoe.so",
        "nic-" + interface,  // the prefix keeps any interface name from reading as an option
        "nodetach",
        "linkname",
        "lrnetd-" + interface,
        "user",
        user,
        "plugin",
        "passwordfd.so",
        "passwordfd",
        std::to_string(kPasswordFd),
        "noauth",
        "noipdefault",
        "defaultroute",
        "defaultroute-metric",
        std::to_string(lumora::netconfig::kPppRouteMetric),
        "noipv6",  // so the interface comes up only with its IPv4 addresses
        "hide-password",
        "maxfail",
        "1"};
    // Debian's own ip-up would write the peer's name servers over /etc/resolv.conf, behind
    // whatever manages it: without our scripts, no peer DNS at all.
    if (!upScript.empty() && !downScript.empty())
        a.insert(a.end(), {"usepeerdns", "ip-up-script", upScript, "ip-down-script", downScript});
    return a;
}

bool hasDefaultRoute(std::string_view table, const std::string& interface) {
    constexpr unsigned kRtfUp = 0x1;
    std::istringstream lines{std::string(table)};
    std::string line;
    std::getline(lines, line);  // the header
    while (std::getline(lines, line)) {
        std::istringstream f(line);
        std::string iface, destination, gateway, flags, refcnt, use, metric, mask;
        if (!(f >> iface >> destination >> gateway >> flags >> refcnt >> use >> metric >> mask))
            continue;
        unsigned long bits = 0;
        try {
            bits = std::stoul(flags, nullptr, 16);
        } catch (...) {
            continue;
        }
        if (iface == interface && destination == "00000000" && mask == "00000000" &&
            (bits & kRtfUp))
            return true;
    }
    return false;
}

// Walks down from the root, one path component a round. For /etc/ppp/x it checks /, /etc, /etc/ppp
// and then /etc/ppp/x, the last one as the leaf because no slash follows it. The first failure
// ends the walk and is returned as the reason.
std::string untrustedRootFile(const std::string& path) {
    if (path.empty() || path[0] != '/')
        return "not an absolute path";
    std::size_t from = 0;  // "/" first
    for (;;) {
        const std::size_t slash = from == 0 ? 0 : path.find('/', from);
        const std::string at = from == 0                    ? std::string("/")
                               : slash == std::string::npos ? path
                                                            : path.substr(0, slash);
        // lstat does not follow links, so a symbolic link anywhere on the path is neither a folder
        // nor a regular file and is refused.
        struct stat st {};
        if (::lstat(at.c_str(), &st) != 0)
            return at + ": " + std::strerror(errno);
        const bool leaf = slash == std::string::npos;
        if (leaf ? !S_ISREG(st.st_mode) : !S_ISDIR(st.st_mode))
            return at + ": " + (leaf ? "not a regular file" : "not a folder");
        if (st.st_uid != 0)
            return at + ": not root's";
        if (st.st_mode & (S_IWGRP | S_IWOTH))
            return at + ": others may write it";
        if (::getxattr(at.c_str(), "system.posix_acl_access", nullptr, 0) >= 0)
            return at + ": it has an ACL";
        if (leaf)
            return "";
        from = slash + 1;
    }
}

Backend::Start PppdBackend::dial(const std::string& interface, const std::string& user,
                                 const std::string& password) {
    Start start;
    // Every early return below answers 0, since the reply becomes the pid only once pppd runs and
    // can be watched.
    start.reply = "0";
    struct stat st {};
    if (::stat((options_.sysfsRoot + "/class/net/" + interface).c_str(), &st) != 0) {
        start.why = "no interface " + interface;
        return start;
    }
    if (user.size() > kMaxSecret || password.size() > kMaxSecret) {
        start.why = "user name or password too long for pppd";
        return start;
    }
    // The password goes into the pipe before pppd exists, so writing never meets a closed
    // reader (no SIGPIPE) and the write end is closed before the spawn.
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        start.why = std::string("pipe: ") + std::strerror(errno);
        return start;
    }
    // The length check above keeps this to 255 bytes, which fit in the pipe's buffer, so the write
    // cannot block although nobody reads yet.
    const ssize_t written = ::write(pipeFds[1], password.data(), password.size());
    ::close(pipeFds[1]);
    if (written != static_cast<ssize_t>(password.size())) {
        ::close(pipeFds[0]);
        start.why = "cannot hand the password to pppd";
        return start;
    }

    // Checked at every dial: the scripts run as root.
    std::string up = options_.linkUpScript, down = options_.linkDownScript;
    // The scripts go in as a pair or not at all. The braces copy both strings, so clearing up and
    // down inside the loop does not touch the script being looked at.
    for (const std::string& script : {up, down}) {
        if (up.empty() || down.empty()) {
            up.clear();
            down.clear();
            break;
        }
        if (const std::string why = untrustedRootFile(script); !why.empty()) {
            std::cerr << "lrnetd: dialling without the link scripts and the peer's name servers: "
                      << why << std::endl;
            up.clear();
            down.clear();
            break;
        }
    }
    const auto args = arguments(options_.pppd, interface, user, up, down);
    // These pointers lead into args, which must stay alive and unchanged until the spawn has
    // returned.
    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    char path[] = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";
    char* envp[] = {path, nullptr};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copy comes before the opens of 0 to 2: had the pipe landed on one of those numbers,
    // opening /dev/null there would close it first.
    posix_spawn_file_actions_adddup2(&actions, pipeFds[0], kPasswordFd);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // Its own session: a signal to lrnetd's process group does not reach the dials.
    const lumora::SpawnAttributes attr(/*newSession=*/true);
    pid_t pid = 0;
    // posix_spawnp searches the daemon's own PATH; the one in envp is only what pppd itself sees.
    const bool onPath = options_.pppd.find('/') == std::string::npos;
    const int rc =
        onPath
            ? ::posix_spawnp(&pid, options_.pppd.c_str(), &actions, attr.get(), argv.data(), envp)
            : ::posix_spawn(&pid, options_.pppd.c_str(), &actions, attr.get(), argv.data(), envp);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[0]);
    // The spawn calls return the error number instead of setting errno.
    if (rc != 0) {
        start.why = "cannot start " + options_.pppd + ": " + std::strerror(rc);
        return start;
    }
    // The descriptor names this very process until we reap it, so later signals never reach
    // a process that happens to get the same id.
    start.pidfd = pidfdOpen(pid);
    if (start.pidfd < 0) {
        // Without it the dial could not be watched or ended safely.
        start.why = std::string("cannot watch pppd: ") + std::strerror(errno);
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        return start;
    }
    start.pid = pid;
    start.reply = std::to_string(pid);
    return start;
}

PppdBackend::Link PppdBackend::link(const Dial& dial) {
    // No pid file yet, an unreadable pid or another pppd's pid all count as Down. The interface
    // name is checked before it becomes part of a path below.
    std::string ifname;
    const std::string pidLine =
        readFirstLines(options_.pidFolder + "/ppp-lrnetd-" + dial.interface + ".pid", ifname);
    // A file left by an earlier pppd names another pid.
    if (parsePid(pidLine) != dial.pid || !isInterfaceName(ifname))
        return Link::Down;
    std::string unused;
    const std::string flags =
        readFirstLines(options_.sysfsRoot + "/class/net/" + ifname + "/flags", unused);
    // Base 16 accepts the 0x prefix that sysfs writes; an empty or missing file makes stoul throw,
    // which counts as Down.
    unsigned long value = 0;
    try {
        value = std::stoul(flags, nullptr, 16);
    } catch (...) {
        return Link::Down;
    }
    if (!(value & kIffUp) || !(value & kIffRunning))
        return Link::Down;
    std::ifstream routes(options_.routeTable);
    std::stringstream table;
    table << routes.rdbuf();
    if (hasDefaultRoute(table.str(), ifname))
        return Link::Up;
    // insert() reports true only the first time for a pid, so repeated polls do not repeat the
    // line.
    if (toldNoRoute_.insert(dial.pid).second)
        std::cerr << "lrnetd: dial " << dial.pid << " on " << dial.interface << ": link " << ifname
                  << " is up without the default route" << std::endl;
    return Link::UpWithoutRoute;
}

bool PppdBackend::isUp(const Dial& dial) {
    return link(dial) == Link::Up;
}

std::string PppdBackend::status(const std::vector<const Dial*>& dials) {
    if (dials.empty())
        return "none";
    // One dial that is up decides the answer at once, whatever the others do. Otherwise a link
    // lacking the route outranks those still down: Down plus UpWithoutRoute gives noroute.
    bool withoutRoute = false;
    for (const Dial* d : dials) {
        const Link l = link(*d);
        if (l == Link::Up)
            return "up";
        withoutRoute = withoutRoute || l == Link::UpWithoutRoute;
    }
    return withoutRoute ? "noroute" : "connecting";
}

// SIGTERM lets pppd take its link down itself, while SIGKILL cannot be caught. The signal's result
// is ignored because the process may already have exited.
bool PppdBackend::end(const Dial& dial, bool force, std::string_view why) {
    const int sig = force ? SIGKILL : SIGTERM;
    if (dial.pidfd >= 0)
        pidfdSendSignal(dial.pidfd, sig);
    return false;
}

}  // namespace lrnetd
