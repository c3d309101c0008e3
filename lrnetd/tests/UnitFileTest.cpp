// The daemon's systemd unit, read by systemd's own offline tools: it loads (verify) and its
// sandbox rates "OK" (security --offline), while it keeps what a PPPoE dial through pppd needs.
// The daemon cannot be started under the unit here (no systemd as PID 1 in the test machines).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/testing/TempDir.h"

extern char** environ;

namespace {

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

struct Ran {
    int status = -1;
    std::string output;  // stdout and stderr
};

Ran run(const std::vector<std::string>& args, const std::string& folder) {
    const std::string out = folder + "/out";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    Ran r;
    pid_t pid = 0;
    if (::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
    }
    posix_spawn_file_actions_destroy(&actions);
    r.output = readFile(out);
    return r;
}

bool onPath(const std::string& tool) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "");
    for (std::string d; std::getline(dirs, d, ':');)
        if (!d.empty() && ::access((d + "/" + tool).c_str(), X_OK) == 0)
            return true;
    return false;
}

// [Service]'s settings: every word of every line of a key, in order.
std::map<std::string, std::vector<std::string>> serviceSettings(const std::string& unit) {
    std::map<std::string, std::vector<std::string>> out;
    std::istringstream in(unit);
    std::string section;
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#' || line[0] == ';')
            continue;
        if (line[0] == '[') {
            section = line;
            continue;
        }
        const auto eq = line.find('=');
        if (section != "[Service]" || eq == std::string::npos)
            continue;
        std::istringstream words(line.substr(eq + 1));
        auto& values = out[line.substr(0, eq)];
        for (std::string w; words >> w;)
            values.push_back(w);
    }
    return out;
}

// The unit as installed, its program the staged daemon.
std::string installedForm(const std::string& folder) {
    std::string unit = readFile(LRNETD_UNIT_SOURCE);
    unit =
        std::regex_replace(unit, std::regex("\nExecStart=[^ \n]*"), "\nExecStart=" LRNETD_PROGRAM,
                           std::regex_constants::format_first_only);
    const std::string path = folder + "/com.veltrana.lrnetd.service";
    std::ofstream(path) << unit;
    return path;
}

}  // namespace

// The staged daemon's unit and the installer's template are the one source file.
TEST(DaemonUnit, OneSource) {
    const std::string source = readFile(LRNETD_UNIT_SOURCE);
    ASSERT_FALSE(source.empty());
    EXPECT_EQ(readFile(LRNETD_STAGED_UNIT), source);
    EXPECT_EQ(readFile(LRNETD_INSTALLER_TEMPLATE), source);
}

TEST(DaemonUnit, SystemdLoadsItAndRatesItsSandboxOk) {
    if (!onPath("systemd-analyze"))
        GTEST_SKIP() << "systemd-analyze is not installed (package systemd)";
    lumora::test::TempDir dir;
    const std::string unit = installedForm(dir.path());

    const Ran verify = run({"systemd-analyze", "verify", unit}, dir.path());
    EXPECT_EQ(verify.status, 0) << verify.output;
    EXPECT_EQ(verify.output, "") << "systemd has remarks on the unit";

    const Ran security = run({"systemd-analyze", "security", "--offline=yes", unit}, dir.path());
    std::smatch m;
    ASSERT_TRUE(std::regex_search(security.output, m,
                                  std::regex("Overall exposure level for [^:]+: ([0-9.]+) (\\w+)")))
        << security.output;
    const double exposure = std::stod(m[1].str());
    // Printed for the record of what the sandbox comes to.
    std::cout << "exposure " << m[1] << " " << m[2] << "\n";
    EXPECT_LT(exposure, 4.0) << security.output;
    EXPECT_EQ(m[2].str(), "OK") << security.output;
}

// What a dial through pppd and its PPPoE plug-in needs, which a further "hardening" the tool
// suggests (PrivateNetwork, PrivateDevices, ProcSubset=pid, a narrower family list, no
// capabilities) would take away.
TEST(DaemonUnit, KeepsWhatADialNeeds) {
    const auto settings = serviceSettings(readFile(LRNETD_UNIT_SOURCE));
    const auto has = [&](const std::string& key, const std::string& word) {
        const auto it = settings.find(key);
        if (it == settings.end())
            return false;
        return std::find(it->second.begin(), it->second.end(), word) != it->second.end();
    };
    const auto unset = [&](const std::string& key) { return !settings.count(key); };
    struct Need {
        const char* key;
        const char* word;  // must be among the key's words; nullptr: the key must be unset
        const char* why;
    };
    const Need needs[] = {
        {"User", "root", "pppd's privileged options and the client's check of the daemon"},
        {"CapabilityBoundingSet", "CAP_NET_ADMIN", "ppp units, addresses and routes"},
        {"CapabilityBoundingSet", "CAP_NET_RAW", "PPPoE discovery on a packet socket"},
        {"RestrictAddressFamilies", "AF_INET", "the listener and pppd's interface ioctls"},
        {"RestrictAddressFamilies", "AF_INET6", "IPv6CP's interface ioctls"},
        {"RestrictAddressFamilies", "AF_NETLINK", "routes"},
        {"RestrictAddressFamilies", "AF_PACKET", "PPPoE discovery"},
        {"RestrictAddressFamilies", "AF_PPPOX", "the PPPoE session"},
        {"RestrictAddressFamilies", "AF_UNIX", "the log and the resolver over D-Bus"},
        {"DeviceAllow", "/dev/ppp", "the ppp channel and unit"},
        {"ReadWritePaths", "/etc/ppp", "pppd's resolv.conf of the peer's DNS"},
        {"ReadWritePaths", "/run", "pid files and pppd2.tdb"},
        {"IPAddressAllow", "localhost", "the client on 127.0.0.1"},
        {"PrivateNetwork", nullptr, "the dial is on the host's interfaces"},
        {"PrivateDevices", nullptr, "it would take /dev/ppp"},
        {"ProcSubset", nullptr, "pppd reads /proc/net/route"},
        {"PrivateUsers", nullptr, "pppd needs the host's root"},
        {"DynamicUser", nullptr, "pppd needs root"},
    };
    for (const Need& n : needs) {
        if (n.word)
            EXPECT_TRUE(has(n.key, n.word)) << n.key << " " << n.word << ": " << n.why;
        else
            EXPECT_TRUE(unset(n.key)) << n.key << ": " << n.why;
    }
    EXPECT_EQ(settings.count("ExecStart"), 1u) << "the installer rewrites the one ExecStart line";
}
