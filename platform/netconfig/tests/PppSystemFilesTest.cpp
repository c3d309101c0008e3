// The dial-ups' system files as the installer installs them, run for real: Debian's pppd takes
// the card's peers file and the client's command line as a non-root member of group dip (its
// dry run), and the link scripts hand a peer's name servers to what manages DNS and give the
// link its default route, in a namespace of their own (their /etc, /run and routes), against
// a stand-in NetworkManager on a private bus. Each skips, saying why, where this machine lacks
// what it needs (root, pppd, unshare and ip, python3's D-Bus).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QString>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/netconfig/LinuxReaders.h"
#include "platform/netconfig/NetConfig.h"
#include "platform/netconfig/PppSystemFiles.h"
#include "platform/testing/OtherUser.h"
#include "platform/testing/TempDir.h"

extern char** environ;

using namespace lumora::netconfig;

namespace {

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string staged(const std::string& rel) {
    return std::string(std::getenv("LUMORA_APP_DIR")) + "/system" + rel;
}

std::string join(const std::vector<std::string>& v) {
    std::string out;
    for (const auto& s : v)
        out += (out.empty() ? "" : " ") + s;
    return out;
}

// A program of ours in the background whose first line of output says it is ready.
struct Child {
    pid_t pid = -1;
    std::string firstLine;
    Child(std::vector<std::string> argv, std::vector<std::string> env) {
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0)
            return;
        std::vector<char*> a, e;
        for (auto& s : argv)
            a.push_back(s.data());
        a.push_back(nullptr);
        std::vector<std::string> envStore;
        for (char** p = environ; *p; ++p)
            envStore.emplace_back(*p);
        envStore.insert(envStore.end(), env.begin(), env.end());
        for (auto& s : envStore)
            e.push_back(s.data());
        e.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
        if (::posix_spawn(&pid, a[0], &fa, nullptr, a.data(), e.data()) != 0)
            pid = -1;
        posix_spawn_file_actions_destroy(&fa);
        ::close(out[1]);
        char c;
        while (pid > 0 && ::read(out[0], &c, 1) == 1 && c != '\n')
            firstLine.push_back(c);
        ::close(out[0]);
    }
    ~Child() {
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
    }
};

}  // namespace

TEST(PppSystemFiles, TheStagedFilesAreTheOnesTheClientCalls) {
    const std::string peers = slurp(staged("/etc/ppp/peers/lumora-card"));
    for (const std::string& line : std::vector<std::string>{
             "plugin passwordfd.so", "linkname lumora-card", "noauth", "lock", "defaultroute",
             "defaultroute-metric " + std::to_string(kPppRouteMetric), "usepeerdns",
             "connect \"/usr/sbin/chat -v -f /etc/chatscripts/lumora-card\"",
             std::string("ip-up-script ") + kLinkUpScript,
             std::string("ip-down-script ") + kLinkDownScript})
        EXPECT_NE(peers.find("\n" + line + "\n"), std::string::npos) << line;
    EXPECT_EQ(slurp(staged("/etc/chatscripts/lumora-card")),
              host::chatScript(QString::fromLatin1(kCardDialNumber)).toStdString());
    for (const char* script : {"/etc/ppp/lumora-up", "/etc/ppp/lumora-down"}) {
        struct stat st {};
        ASSERT_EQ(::stat(staged(script).c_str(), &st), 0) << script;
        EXPECT_EQ(st.st_mode & 07777, 0755u) << script;
        const std::string text = slurp(staged(script));
        EXPECT_EQ(text.find("@LUMORA"), std::string::npos) << script;  // every value filled in
        EXPECT_EQ(std::system(("sh -n " + staged(script)).c_str()), 0) << script;
    }
}

// The exact peers file the installer installs (under a name of the test's own) and the exact
// command line the client builds, with "dryrun": pppd accepts every option from a member of
// dip. The whole command line of before, which held pppd's privileged options, it refuses.
TEST(PppSystemFiles, DebiansPppdTakesThePeersFileAndTheClientsCommandAsTheUser) {
    if (const auto why = lumora::test::otherUserUnavailable(); !why.empty())
        GTEST_SKIP() << why;
    if (::access("/usr/sbin/pppd", F_OK) != 0)
        GTEST_SKIP() << "no /usr/sbin/pppd (package ppp)";
    const auto dip = lumora::test::otherUser(0, {"dip"});
    const std::string name = "lumora-test-" + std::to_string(::getpid());
    const std::string installed = std::string(kPeersFolder) + "/" + name;
    {
        std::ofstream out(installed);
        out << slurp(staged("/etc/ppp/peers/lumora-card"));
    }
    ::chmod(installed.c_str(), 0644);
    struct Remove {
        std::string path;
        ~Remove() { ::unlink(path.c_str()); }
    } remove{installed};
    int master = -1, slave = -1;
    char tty[256] = {};
    ASSERT_EQ(::openpty(&master, &slave, tty, nullptr, nullptr), 0);
    ASSERT_EQ(::chown(tty, dip.uid, dip.gid), 0);

    host::PppdCommand client;
    client.peersName = QString::fromStdString(name);
    client.devicePath = QString::fromLatin1(tty);
    client.user = QStringLiteral("card@3g.lumora.example");
    client.linkname = QString::fromLatin1(kCardPeersName);
    host::PppdCommand before = client;  // what the client ran before there was a peers file
    before.peersName.clear();
    before.linkname = QStringLiteral("5D1C9E2A");
    before.connectScript = QStringLiteral("'/usr/sbin/chat' -v -f '/tmp/x.chat'");
    before.metric = 1;
    const auto argv = [](const host::PppdCommand& c) {
        std::vector<std::string> a{"/usr/sbin/pppd"};
        for (const QString& s : host::pppdArguments(c))
            a.push_back(s.toStdString());
        a.push_back("dryrun");
        return a;
    };

    const auto ok = lumora::test::runAs(dip, argv(client));
    SCOPED_TRACE(join(argv(client)) + "\n" + ok.output);
    // Without the kernel's PPP driver pppd stops right after reading its options (4).
    if (::access("/dev/ppp", F_OK) == 0)
        EXPECT_EQ(ok.status, 0);
    else
        EXPECT_TRUE(ok.status == 0 ||
                    (ok.status == 4 && ok.output.find("/dev/ppp") != std::string::npos));
    for (const char* refusal : {"privilege", "unrecognized", "Can't open", "rror"})
        EXPECT_EQ(ok.output.find(refusal), std::string::npos) << refusal;

    const auto old = lumora::test::runAs(dip, argv(before));
    EXPECT_EQ(old.status, 2) << old.output;
    EXPECT_NE(old.output.find("requires root privilege"), std::string::npos) << old.output;

    // Outside dip pppd is not even this user's to run, and the client's backend says so
    // before it tries (the dial then shows DialFault::NotPermitted's text).
    const auto outsiderUser = lumora::test::otherUser(1);
    const auto outsider = lumora::test::runAs(outsiderUser, argv(client));
    EXPECT_EQ(outsider.status, 126) << outsider.output;
    lumora::test::TempDir data;
    lumora::test::giveTo(data.path(), outsiderUser);
    ASSERT_EQ(::chown(tty, outsiderUser.uid, outsiderUser.gid), 0);
    const auto backend = lumora::test::runAs(outsiderUser, {DIAL_AS_USER, data.path(), tty});
    EXPECT_EQ(backend.output, "refused " + std::to_string(int(Status::NotPermitted)) + " " +
                                  std::to_string(int(DialFault::NotPermitted)) + "\n");
    // In dip it gets past that: to the peers file (where the installer has not put it) or
    // to pppd itself.
    lumora::test::giveTo(data.path(), dip);
    ASSERT_EQ(::chown(tty, dip.uid, dip.gid), 0);
    const auto member = lumora::test::runAs(dip, {DIAL_AS_USER, data.path(), tty});
    EXPECT_TRUE(member.output == "started\n" ||
                member.output == "refused " + std::to_string(int(Status::NotInstalled)) + " " +
                                     std::to_string(int(DialFault::NotInstalled)) + "\n")
        << member.output;
    ::close(master);
    ::close(slave);
}

// The link scripts in a namespace of their own: an /etc over the machine's (Debian's ip-up
// hooks included), a /run and routes of its own; a desktop's WiFi default route at metric 600
// and its resolver file; our link "ppptest0" whose pppd left the default route alone.
namespace {

struct LinkRun {
    std::string routesUp, resolvUp, resolvDown, nmSets;
    int status = -1;
};

const char* const kDesktopResolv = "nameserver 192.168.7.1\nsearch home.example\n";

LinkRun runLinkScripts(lumora::test::TempDir& dir, const std::string& bus) {
    dir.write("lumora-up", slurp(staged(kLinkUpScript)));
    dir.write("lumora-down", slurp(staged(kLinkDownScript)));
    dir.write("nm-sets", "");
    const std::string script = dir.write("run.sh", R"(set -e
T=$1
BUS=$2
mount --make-rprivate /
mkdir -p "$T/up" "$T/work"
mount -t overlay overlay -o "lowerdir=/etc,upperdir=$T/up,workdir=$T/work" /etc
mount -t tmpfs tmpfs /run
install -m 0755 "$T/lumora-up" "$T/lumora-down" /etc/ppp/
# What pppd writes for usepeerdns, and what the desktop's resolver file says.
printf 'nameserver 10.64.0.53
nameserver 10.64.0.54
' > /etc/ppp/resolv.conf
rm -f /etc/resolv.conf
printf 'nameserver 192.168.7.1
search home.example
' > /etc/resolv.conf
ip link set lo up
ip link add wifi0 type veth peer name wifi1
ip link set wifi1 up
ip link set wifi0 up
ip addr add 192.168.7.2/24 dev wifi0
ip route add default via 192.168.7.1 dev wifi0 metric 600
ip tuntap add dev ppptest0 mode tun
ip link set ppptest0 up
ip addr add 10.64.23.7/32 dev ppptest0
env -i DNS1=10.64.0.53 DNS2=10.64.0.54 USEPEERDNS=1 DBUS_SYSTEM_BUS_ADDRESS="$BUS"   /etc/ppp/lumora-up ppptest0 /dev/ttyUSB2 115200 10.64.23.7 10.64.0.1 lumora-card
ip -4 route show default > "$T/routes-up"
cat /etc/resolv.conf > "$T/resolv-up"
env -i DBUS_SYSTEM_BUS_ADDRESS="$BUS"   /etc/ppp/lumora-down ppptest0 /dev/ttyUSB2 115200 10.64.23.7 10.64.0.1 lumora-card
cat /etc/resolv.conf > "$T/resolv-down"
)");
    LinkRun r;
    const std::string cmd = "unshare --mount --net /bin/sh '" + script + "' '" + dir.path() +
                            "' '" + bus + "' > '" + dir.file("run.log") + "' 2>&1";
    const int rc = std::system(cmd.c_str());
    r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    r.routesUp = slurp(dir.file("routes-up"));
    r.resolvUp = slurp(dir.file("resolv-up"));
    r.resolvDown = slurp(dir.file("resolv-down"));
    r.nmSets = slurp(dir.file("nm-sets"));
    return r;
}

std::string whyNoNamespace() {
    if (::geteuid() != 0)
        return "needs root for a mount and network namespace";
    for (const char* tool : {"/usr/bin/unshare", "/usr/sbin/ip", "/usr/bin/busctl",
                             "/usr/bin/dbus-daemon", "/etc/ppp/ip-up"})
        if (::access(tool, X_OK) != 0)
            return std::string("no ") + tool;
    if (std::system("/usr/bin/python3 -c 'import dbus, gi' 2>/dev/null") != 0)
        return "no python3 D-Bus bindings (python3-dbus, python3-gi)";
    return "";
}

}  // namespace

TEST(PppSystemFiles, TheLinkScriptsHandTheNameServersToWhatManagesDns) {
    if (const auto why = whyNoNamespace(); !why.empty())
        GTEST_SKIP() << why;
    const struct {
        const char* what;
        const char* nm;  // "": no NetworkManager on the bus
        std::string resolvUp;
        std::string nmSets;
    } rows[] = {
        // NetworkManager writes the resolver file: the servers go to it, the file stays its.
        {"NetworkManager", "free", kDesktopResolv, "10.64.0.53 10.64.0.54\n(none)\n"},
        // Someone else's global configuration is left as it is.
        {"NetworkManager with a global configuration", "taken", kDesktopResolv, ""},
        // Nothing manages DNS: Debian's own hook rewrites the file, and its twin restores it.
        {"nothing manages DNS", "",
         "nameserver 10.64.0.53\nnameserver 10.64.0.54\nsearch home.example\n", ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        lumora::test::TempDir dir;
        const std::string socket = dir.file("bus");
        Child bus({"/usr/bin/dbus-daemon", "--session", "--nofork", "--print-address=1",
                   "--address=unix:path=" + socket},
                  {});
        ASSERT_FALSE(bus.firstLine.empty());
        std::unique_ptr<Child> nm;
        if (*row.nm) {
            nm = std::make_unique<Child>(
                std::vector<std::string>{"/usr/bin/python3", FAKE_NM_DNS, dir.file("nm-sets"),
                                         row.nm},
                std::vector<std::string>{"DBUS_SYSTEM_BUS_ADDRESS=" + bus.firstLine});
            ASSERT_EQ(nm->firstLine, "ready");
        }
        const LinkRun r = runLinkScripts(dir, bus.firstLine);
        ASSERT_EQ(r.status, 0) << slurp(dir.file("run.log"));
        // The link has its default route with our metric beside the desktop's.
        EXPECT_NE(r.routesUp.find("default dev ppptest0 scope link metric " +
                                  std::to_string(kPppRouteMetric)),
                  std::string::npos)
            << r.routesUp;
        EXPECT_NE(r.routesUp.find("default via 192.168.7.1 dev wifi0 metric 600"),
                  std::string::npos)
            << r.routesUp;
        EXPECT_EQ(r.resolvUp, row.resolvUp);
        EXPECT_EQ(r.resolvDown, kDesktopResolv);
        EXPECT_EQ(r.nmSets, row.nmSets);
    }
}
