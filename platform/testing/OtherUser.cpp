/*
 * Runs a program under a non-root uid and collects its output and exit status. otherUser() makes
 * up the identity, asUser() wraps the command in setpriv and a shell, and runAs() spawns that and
 * reads it through a pipe; giveTo() hands files to the same identity. Changing uid needs root, so
 * callers ask otherUserUnavailable() first and skip the test when it gives a reason.
 */
#include "platform/testing/OtherUser.h"

#include <fcntl.h>
#include <grp.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string_view>

extern char** environ;

namespace lumora::test {

namespace {

constexpr uid_t kFirstTestUid = 64100;  // below 65534 (nobody), above Debian's dynamic ranges
constexpr const char* kSetpriv = "/usr/bin/setpriv";

}  // namespace

std::string otherUserUnavailable() {
    if (::geteuid() != 0)
        return "needs root to run a program as another uid (CI runs as root)";
    if (::access(kSetpriv, X_OK) != 0)
        return "needs setpriv (util-linux)";
    return "";
}

long groupId(const std::string& name) {
    struct group g {};
    struct group* found = nullptr;
    std::vector<char> buf(16384);
    // An unknown group makes getgrnam_r return 0 with `found` null, so both are tested. An entry
    // too big for the buffer gives -1 too.
    if (::getgrnam_r(name.c_str(), &g, buf.data(), buf.size(), &found) != 0 || !found)
        return -1;
    return static_cast<long>(found->gr_gid);
}

OtherUser otherUser(int n, const std::vector<std::string>& groupNames) {
    // otherUser(2) has uid and gid 64102. setpriv gets plain numbers, so no account has to exist;
    // n must stay below 1434 to keep under 65534.
    OtherUser u{kFirstTestUid + static_cast<uid_t>(n), kFirstTestUid + static_cast<gid_t>(n), {}};
    for (const auto& name : groupNames) {
        const long gid = groupId(name);
        if (gid < 0)
            throw std::runtime_error("this machine has no group " + name);
        u.groups.push_back(static_cast<gid_t>(gid));
    }
    return u;
}

std::vector<std::string> asUser(const OtherUser& user, const std::vector<std::string>& argv) {
    std::vector<std::string> out{kSetpriv, "--reuid=" + std::to_string(user.uid),
                                 "--regid=" + std::to_string(user.gid)};
    // Either option replaces the supplementary groups inherited from root, which could otherwise
    // grant access the test expects to be refused. Groups 20 and 27 give "--groups=20,27".
    if (user.groups.empty()) {
        out.emplace_back("--clear-groups");
    } else {
        std::string list;
        for (gid_t g : user.groups)
            list += (list.empty() ? "" : ",") + std::to_string(g);
        out.push_back("--groups=" + list);
    }
    out.emplace_back("--inh-caps=-all");
    out.emplace_back("--");
    // setpriv still holds root's capabilities when it calls execve, so the program's own file
    // modes would not apply to its first exec (a setuid program of a group the uid is not in
    // would start). A shell started by setpriv execs the program as the plain uid.
    out.insert(out.end(), {"/bin/sh", "-c", "exec \"$0\" \"$@\""});
    // The shell takes argv[0] as $0 and the rest as $@, so the quoted exec passes each argument on
    // unchanged, spaces included.
    out.insert(out.end(), argv.begin(), argv.end());
    return out;
}

RunResult runAs(const OtherUser& user, const std::vector<std::string>& argv,
                const std::vector<std::string>& env) {
    // Must outlive the spawn, as `args` points into its strings.
    const auto full = asUser(user, argv);
    std::vector<char*> args;
    for (const auto& a : full)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // A name given in `env` replaces this process's value (getenv() takes the first it meets).
    const auto given = [&](const char* entry) {
        const std::string_view e(entry);
        // Keeps the "=", so that a given "HOME=/tmp" replaces "HOME=/root" but leaves "HOMEDIR=/x"
        // alone.
        const auto name = e.substr(0, e.find('=') + 1);
        for (const auto& g : env)
            if (g.compare(0, name.size(), name) == 0)
                return true;
        return false;
    };
    std::vector<std::string> envStore;
    for (char** e = environ; *e; ++e)
        if (!given(*e))
            envStore.emplace_back(*e);
    envStore.insert(envStore.end(), env.begin(), env.end());
    // Filled only once envStore is complete, since growing the vector could move its strings and
    // leave these pointers dangling.
    std::vector<char*> envp;
    for (const auto& e : envStore)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    int pipeFds[2];
    // Close-on-exec keeps both pipe ends out of the program; the copies made by dup2 on 1 and 2 do
    // not inherit the flag and stay open.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, pipeFds[1], 1);
    posix_spawn_file_actions_adddup2(&fa, pipeFds[1], 2);
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, args[0], &fa, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    ::close(pipeFds[1]);
    if (rc != 0) {
        ::close(pipeFds[0]);
        throw std::runtime_error(std::string("cannot start setpriv: ") + std::strerror(rc));
    }
    RunResult r;
    char buf[4096];
    // Read to the end before waiting: a program that fills the pipe blocks until someone reads,
    // and would never exit. The end comes when every write end is closed, which is why this
    // process has closed its own.
    for (;;) {
        const ssize_t n = ::read(pipeFds[0], buf, sizeof buf);
        if (n > 0) {
            r.output.append(buf, static_cast<size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    ::close(pipeFds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Death by signal 9 gives 137, as a shell reports it. A program the shell cannot find is no
    // exception either, but status 127.
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
}

void giveTo(const std::string& path, const OtherUser& user) {
    namespace fs = std::filesystem;
    // lchown changes a symbolic link itself, not its target, which may lie outside the tree.
    auto own = [&](const fs::path& p) {
        if (::lchown(p.c_str(), user.uid, user.gid) != 0)
            throw std::runtime_error("cannot chown " + p.string() + ": " + std::strerror(errno));
    };
    own(path);
    // symlink_status does not follow a link, so a `path` that links to a directory changes owner
    // but is not walked.
    if (fs::is_directory(fs::symlink_status(path)))
        for (const auto& e : fs::recursive_directory_iterator(path))
            own(e.path());
}

}  // namespace lumora::test
