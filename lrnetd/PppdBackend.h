#pragma once
// Dials with pppd and its rp-pppoe plug-in.
//
// Each dial is one pppd in the foreground ("nodetach") with the link name
// "lrnetd-<interface>", the user name as an option value and the password handed over a pipe
// (the passwordfd plug-in): nothing secret is in its arguments or environment, and the
// arguments are a vector, never a shell line.
//
// A dial is up once its link's ppp interface is up and running (pppd names that interface in
// its link pid file, "<pid folder>/ppp-<link name>.pid", first line its pid, second line the
// interface, and raises it only after IPCP has set the IPv4 addresses; IPv6CP is off) and the
// machine's default route goes through it. A link without the default route carries nothing
// the user asked for (a desktop's WiFi keeps the traffic): "pppoe status" answers "noroute"
// for it, which the client waits out like any text but "up" and "none", and it is logged once.
//
// The default route gets our metric (platform/netconfig/PppSystemFiles.h), below a desktop's
// own, and pppd runs our link scripts (lumora-up, lumora-down) in place of Debian's ip-up, so
// the peer's name servers go to what manages DNS instead of over /etc/resolv.conf. Root runs
// them: they are named only while they, and every folder above them, belong to root and no one
// else may write them; otherwise the dial goes without them and without the peer's DNS.
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "lrnetd/Backend.h"
#include "platform/netconfig/PppSystemFiles.h"

namespace lrnetd {

struct PppdOptions {
    std::string pppd = "/usr/sbin/pppd";  // a name without '/' is looked up on PATH
    std::string sysfsRoot = "/sys";
    std::string pidFolder = "/var/run";
    std::string routeTable = "/proc/net/route";
    std::string linkUpScript = lumora::netconfig::kLinkUpScript;
    std::string linkDownScript = lumora::netconfig::kLinkDownScript;  // either empty: none
};

// Whether the kernel's route table (/proc/net/route's text) has an IPv4 default route that is
// up through `interface`.
bool hasDefaultRoute(std::string_view routeTable, const std::string& interface);

// Why root should not run `path`: empty when it is a regular file and it and every folder
// above it belong to root, none writable by group or others (a sticky folder neither), and
// it carries no ACL.
std::string untrustedRootFile(const std::string& path);

class PppdBackend final : public Backend {
  public:
    explicit PppdBackend(PppdOptions options);

    Start dial(const std::string& interface, const std::string& user,
               const std::string& password) override;
    bool isUp(const Dial& dial) override;
    std::string status(const std::vector<const Dial*>& dials) override;
    void ended(const Dial& dial) override { toldNoRoute_.erase(dial.pid); }
    bool end(const Dial& dial, bool force, std::string_view why) override;

    // The argument vector of a dial (password descriptor 3); for tests and the log. Without
    // the link scripts it asks for no peer DNS either.
    static std::vector<std::string> arguments(
        const std::string& pppd, const std::string& interface, const std::string& user,
        const std::string& upScript = lumora::netconfig::kLinkUpScript,
        const std::string& downScript = lumora::netconfig::kLinkDownScript);

  private:
    enum class Link { Down, UpWithoutRoute, Up };
    Link link(const Dial& dial);

    PppdOptions options_;
    std::set<int> toldNoRoute_;  // dials whose missing default route was logged
};

}  // namespace lrnetd
