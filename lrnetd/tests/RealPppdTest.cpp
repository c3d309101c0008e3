// A real pppd dialled by lrnetd against pppoe-server in a network namespace, over a veth pair.
// Needs root, /dev/ppp, pppd, pppoe-server and ip; skips, saying which, when one is missing.
// The server offers no DNS, so no resolver file of the machine is touched; the dialled side
// keeps the machine's default route when it has one.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "lrnetd/Daemon.h"
#include "lrnetd/PppdBackend.h"
#include "lrnetd/tests/RawClient.h"
#include "platform/testing/Eventually.h"
#include "platform/testing/TempDir.h"

using lrnetd::test::RawClient;
using lumora::test::eventually;
namespace fs = std::filesystem;

extern char** environ;

namespace {

int run(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

pid_t spawn(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    return ::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) == 0 ? pid : -1;
}

// Ends every process whose network namespace is `ns` (the server's pppd sessions).
void killNamespaceProcesses(const std::string& ns) {
    struct stat want {};
    if (::stat(("/run/netns/" + ns).c_str(), &want) != 0)
        return;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        struct stat st {};
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos ||
            ::stat((entry.path() / "ns/net").c_str(), &st) != 0)
            continue;
        if (st.st_ino == want.st_ino && st.st_dev == want.st_dev)
            ::kill(std::stoi(name), SIGKILL);
    }
}

std::string missingPrerequisite() {
    if (::geteuid() != 0)
        return "not root";
    if (!fs::exists("/dev/ppp"))
        return "no /dev/ppp";
    for (const char* tool : {"/usr/sbin/pppd", "/usr/sbin/pppoe-server"}) {
        if (!fs::exists(tool))
            return std::string("no ") + tool;
    }
    if (run({"ip", "-V"}) != 0)
        return "no ip";
    return {};
}

}  // namespace

TEST(RealPppd, DialsAPppoeServerInANetworkNamespace) {
    const std::string missing = missingPrerequisite();
    if (!missing.empty())
        GTEST_SKIP() << missing;
    lumora::test::TempDir dir;
    const std::string id = std::to_string(::getpid() % 100000);
    const std::string ns = "lrnetd-srv-" + id, near = "lrv" + id + "a", far = "lrv" + id + "b";
    ASSERT_EQ(run({"ip", "netns", "add", ns}), 0);
    struct Cleanup {
        std::string ns, near;
        pid_t server = -1;
        ~Cleanup() {
            killNamespaceProcesses(ns);
            if (server > 0)
                ::waitpid(server, nullptr, 0);
            run({"ip", "netns", "del", ns});
            run({"ip", "link", "del", near});
        }
    } cleanup{ns, near};
    ASSERT_EQ(run({"ip", "link", "add", near, "type", "veth", "peer", "name", far}), 0);
    ASSERT_EQ(run({"ip", "link", "set", far, "netns", ns}), 0);
    ASSERT_EQ(run({"ip", "link", "set", near, "up"}), 0);
    ASSERT_EQ(run({"ip", "netns", "exec", ns, "ip", "link", "set", far, "up"}), 0);
    const std::string options = dir.write("pppoe-server-options", "noauth\nlcp-echo-interval 5\n");
    cleanup.server = spawn({"ip", "netns", "exec", ns, "pppoe-server", "-F", "-I", far, "-L",
                            "10.67.15.1", "-R", "10.67.15.2", "-N", "1", "-O", options});
    ASSERT_GT(cleanup.server, 0);

    lrnetd::DaemonOptions o;
    o.port = 0;
    lrnetd::Daemon daemon(o, std::make_unique<lrnetd::PppdBackend>(lrnetd::PppdOptions{}));
    std::string error;
    ASSERT_TRUE(daemon.listen(error)) << error;
    daemon.start();
    RawClient c(daemon.port());
    const auto pid = c.command("pppoe dialup " + near + " ^#2tester secret");
    ASSERT_TRUE(pid);
    ASSERT_GT(std::atoi(pid->c_str()), 0);
    EXPECT_TRUE(
        eventually([&] { return c.command("pppoe status") == "up"; }, std::chrono::seconds(30)));
    EXPECT_EQ(c.command("pppoe hangup " + *pid), "ok");
    EXPECT_TRUE(eventually([&] { return daemon.dialIds().empty(); }, std::chrono::seconds(30)));
    EXPECT_EQ(c.command("pppoe status"), "none");
}
