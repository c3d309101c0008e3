// A real pppd dialled by lrnetd against pppoe-server in a network namespace, over a veth pair
// (needs root, /dev/ppp, pppd, pppoe-server and ip; skips, saying which, when one is missing;
// the server offers no DNS, so no resolver file of the machine is touched), Debian's pppd
// taking the daemon's whole command line in its dry run, and what the backend reads of the
// machine: the default route of a link, and whether root may run a link script.
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <tuple>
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
    // The link scripts as the installer installs them (root's, in a folder only root may
    // write): they give the link its default route beside the machine's own, which pppd 2.4.9
    // leaves alone; the server offers no name servers.
    const std::string scripts = "/run/lrnetd-test-scripts-" + id;
    struct RemoveScripts {
        std::string folder;
        ~RemoveScripts() { fs::remove_all(folder); }
    } removeScripts{scripts};
    ASSERT_EQ(::mkdir(scripts.c_str(), 0755), 0);
    lrnetd::PppdOptions p;
    for (auto [name, option] :
         {std::pair{"lumora-up", &p.linkUpScript}, std::pair{"lumora-down", &p.linkDownScript}}) {
        *option = scripts + "/" + name;
        fs::copy_file(std::string(std::getenv("LUMORA_APP_DIR")) + "/system/etc/ppp/" + name,
                      *option);
        ::chmod(option->c_str(), 0755);
    }
    lrnetd::Daemon daemon(o, std::make_unique<lrnetd::PppdBackend>(p));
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

TEST(PppdRoutes, ALinkIsUpOnlyWithTheDefaultRouteThroughIt) {
    const std::string header = "Iface\tDestination\tGateway\tFlags\tRefCnt\tUse\tMetric\tMask\n";
    const struct {
        const char* what;
        std::string table;
        bool ppp0;
    } rows[] = {
        {"our metric", header + "ppp0\t00000000\t00000000\t0001\t0\t0\t20\t00000000\n", true},
        {"the desktop's WiFi only",
         header + "wlan0\t00000000\t0107A8C0\t0003\t0\t0\t600\t00000000\n"
                  "ppp0\t01000A0A\t00000000\t0005\t0\t0\t0\tFFFFFFFF\n",
         false},
        {"beside the WiFi's",
         header + "wlan0\t00000000\t0107A8C0\t0003\t0\t0\t600\t00000000\n"
                  "ppp0\t00000000\t00000000\t0001\t0\t0\t20\t00000000\n",
         true},
        {"not up", header + "ppp0\t00000000\t00000000\t0000\t0\t0\t20\t00000000\n", false},
        {"another ppp", header + "ppp01\t00000000\t00000000\t0001\t0\t0\t20\t00000000\n", false},
        {"a line cut short", header + "ppp0\t00000000\t00000000\n", false},
        {"flags not hex", header + "ppp0\t00000000\t00000000\tzz\t0\t0\t20\t00000000\n", false},
        {"empty", "", false},
    };
    for (const auto& r : rows)
        EXPECT_EQ(lrnetd::hasDefaultRoute(r.table, "ppp0"), r.ppp0) << r.what;
}

// "pppoe status" for a dial whose ppp interface is up: "up" only with the default route.
TEST(PppdRoutes, StatusSaysWhenTheLinkHasNoDefaultRoute) {
    lumora::test::TempDir dir;
    lrnetd::PppdOptions o;
    o.sysfsRoot = dir.file("sys");
    o.pidFolder = dir.file("run");
    o.routeTable = dir.file("route");
    lrnetd::PppdBackend backend(o);
    lrnetd::Dial d;
    d.pid = 4242;
    d.interface = "eth0";
    EXPECT_EQ(backend.status({}), "none");
    EXPECT_EQ(backend.status({&d}), "connecting");
    dir.write("run/ppp-lrnetd-eth0.pid", "4242\nppp0\n");
    dir.write("sys/class/net/ppp0/flags", "0x10d1\n");
    dir.write("route", "Iface\tDestination\tGateway\tFlags\tRefCnt\tUse\tMetric\tMask\n");
    EXPECT_EQ(backend.status({&d}), "noroute");
    EXPECT_FALSE(backend.isUp(d));
    dir.write("route",
              "Iface\tDestination\tGateway\tFlags\tRefCnt\tUse\tMetric\tMask\n"
              "ppp0\t00000000\t00000000\t0001\t0\t0\t20\t00000000\n");
    EXPECT_EQ(backend.status({&d}), "up");
    EXPECT_TRUE(backend.isUp(d));
}

TEST(PppdLinkScripts, RootRunsOnlyScriptsThatOnlyRootCanChange) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to lay out root-owned folders";
    // Under /run: root's, and not writable by others like a temporary folder.
    const std::string top = "/run/lrnetd-test-" + std::to_string(::getpid());
    ASSERT_EQ(::mkdir(top.c_str(), 0755), 0);
    struct Cleanup {
        std::string top;
        ~Cleanup() { fs::remove_all(top); }
    } cleanup{top};
    const auto file = [&](const std::string& name, mode_t mode, uid_t owner = 0) {
        const std::string path = top + "/" + name;
        std::ofstream(path) << "#!/bin/sh\n";
        ::chmod(path.c_str(), mode);
        ::lchown(path.c_str(), owner, 0);
        return path;
    };
    ::mkdir((top + "/open").c_str(), 0777);
    ::chmod((top + "/open").c_str(), 01777);
    ::symlink(top.c_str(), (top + "/link").c_str());
    const struct {
        std::string path;
        bool trusted;
    } rows[] = {
        {file("ok", 0755), true},
        {file("group-writable", 0775), false},
        {file("others'", 0755, 64100), false},
        {file("open/inside", 0755), false},  // a folder above that others may write
        {top + "/link/ok", false},           // a folder above that is a symlink
        {top + "/missing", false},
        {top, false},  // a folder
        {"relative/path", false},
    };
    for (const auto& r : rows)
        EXPECT_EQ(lrnetd::untrustedRootFile(r.path).empty(), r.trusted)
            << r.path << ": " << lrnetd::untrustedRootFile(r.path);
    // An ACL that gives a user the script (setfacl -m u:64100:rwx): access entries beyond the
    // three of the mode.
    const std::string acl = file("acl", 0755);
    const unsigned char entries[] = {2,    0, 0, 0,                           // version
                                     1,    0, 7, 0, 0xff, 0xff, 0xff, 0xff,   // user::rwx
                                     2,    0, 7, 0, 0x64, 0xfa, 0,    0,      // user:64100
                                     4,    0, 5, 0, 0xff, 0xff, 0xff, 0xff,   // group::r-x
                                     0x10, 0, 7, 0, 0xff, 0xff, 0xff, 0xff,   // mask::rwx
                                     0x20, 0, 5, 0, 0xff, 0xff, 0xff, 0xff};  // other::r-x
    if (::setxattr(acl.c_str(), "system.posix_acl_access", entries, sizeof entries, 0) == 0) {
        EXPECT_FALSE(lrnetd::untrustedRootFile(acl).empty());
    }
}

// The daemon's whole command line, with our link scripts and metric, as root in Debian's pppd's
// dry run: every option taken (in a namespace with an Ethernet interface for the plug-in).
TEST(PppdLinkScripts, DebiansPppdTakesTheDaemonsCommandLine) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "the daemon runs pppd as root";
    for (const char* tool : {"/usr/sbin/pppd", "/usr/bin/unshare", "/usr/sbin/ip"}) {
        if (::access(tool, X_OK) != 0)
            GTEST_SKIP() << "no " << tool;
    }
    const auto dryRun = [](const std::string& setUp, const std::vector<std::string>& args) {
        std::string cmd = setUp + "exec";
        for (const auto& a : args)
            cmd += " '" + a + "'";
        cmd += " dryrun";
        lumora::test::TempDir dir;
        const std::string out = dir.file("out");
        const int rc = std::system(
            ("unshare --net /bin/sh -c \"" + cmd + "\" > '" + out + "' 2>&1 < /dev/null").c_str());
        std::ifstream in(out);
        return std::pair{
            WIFEXITED(rc) ? WEXITSTATUS(rc) : -1,
            std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>())};
    };
    auto args = lrnetd::PppdBackend::arguments("/usr/sbin/pppd", "eth9", "alice");
    auto [status, text] = dryRun(
        "ip link add eth9 type veth peer name eth8 && ip link set eth8 up && ip link set eth9 up "
        "&& ",
        args);
    if (status == 1 && text.find("does not support PPPoE") != std::string::npos) {
        // The plug-in stops at its interface without the kernel's PPPoE: the rest of the line
        // on a terminal instead, where pppd reads it all.
        ASSERT_EQ(args.at(1), "plugin");
        args.erase(args.begin() + 1, args.begin() + 4);
        int master = -1, slave = -1;
        char tty[256] = {};
        ASSERT_EQ(::openpty(&master, &slave, tty, nullptr, nullptr), 0);
        args.insert(args.begin() + 1, tty);
        std::tie(status, text) = dryRun("", args);
        ::close(master);
        ::close(slave);
    }
    // Without the kernel's PPP driver pppd stops right after reading its options (4).
    EXPECT_TRUE(status == 0 || (status == 4 && text.find("/dev/ppp") != std::string::npos))
        << status << "\n"
        << text;
    for (const char* refusal : {"unrecognized", "privilege", "rror"})
        EXPECT_EQ(text.find(refusal), std::string::npos) << refusal << "\n" << text;
}
