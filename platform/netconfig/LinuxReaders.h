#pragma once
// The Linux backend's readers and builders, as pure functions over what the kernel, sysfs,
// pppd and its pid files give, so each is tested on fixtures.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/netconfig/NetConfig.h"

namespace lumora::netconfig::host {

// ---- rtnetlink --------------------------------------------------------------------------

struct Route {
    int family = 0;
    int dstLen = 0;
    unsigned table = 0;
    int type = 0;
    int oif = 0;
    std::uint32_t priority = 0;  // the metric
    QString gateway;             // IPv4 dotted, empty when none
};

// The routes in a buffer of netlink messages (a RTM_GETROUTE dump or route events). Parsing
// stops at the first malformed message (*malformed set), keeping what came before; the
// buffer's end, NLMSG_DONE and NLMSG_ERROR end it too.
std::vector<Route> parseRoutes(std::string_view bytes, bool* malformed = nullptr);
// The IPv4 default route the kernel uses: destination length 0 in the main table, unicast,
// the lowest metric (the first of equal ones); nullopt when there is none.
std::optional<Route> defaultRoute(const std::vector<Route>& routes);
// A RTM_GETROUTE dump request for IPv4 routes, with sequence number `seq`.
QByteArray routeDumpRequest(std::uint32_t seq);

// ---- sysfs --------------------------------------------------------------------------------

// The type of interface `name` under `root` (/sys/class/net): kTypeEthernet, kTypeIEEE80211,
// kTypePPP, kTypeVLAN, kTypeWWAN, "Loopback", "Bridge", or "Other"; empty when it is missing.
QString interfaceType(const QString& root, const QString& name);
// One interface: flags (up from "flags", running from "operstate" and "carrier"), address,
// counters of "statistics/". nullopt when it is missing.
std::optional<InterfaceInfo> readInterface(const QString& root, const QString& name);
// Every interface under `root`, by "ifindex".
std::vector<InterfaceInfo> readInterfaces(const QString& root);

// ---- pppd ----------------------------------------------------------------------------------

// A "ppp-<linkname>.pid" file of pppd: its process id and, once up, its interface.
struct PppPidFile {
    QString linkname;
    int pid = 0;
    QString interfaceName;
    qint64 modifiedSecondsSinceEpoch = 0;
};
std::vector<PppPidFile> readPppPidFiles(const QString& runDir);
std::optional<PppPidFile> readPppPidFile(const QString& runDir, const QString& linkname);

// What one line of pppd's log says about the link.
struct PppdLogEvent {
    int pppStatus = -1;  // -1: no change
    QString interfaceName;
    QString localAddress;
    QString remoteAddress;
};
PppdLogEvent parsePppdLogLine(std::string_view line);

// A dial string: digits, "#", "*", "+", "," and the dial modifiers W, P, T; 1 to 32 of them.
bool isDialString(const QString& number);

struct PppdCommand {
    QString program;     // pppd
    QString devicePath;  // the modem port
    // "call <peersName>": every other option is in that peers file, which only root can
    // change; the command gives only what any user may (device, nodetach, logfd, user,
    // passwordfd, ipparam). Empty: the whole command here (PPPoE, which only root can run).
    QString peersName;
    // PPPoE instead of the modem (rp-pppoe plug-in): the network interface, and the PPPoE
    // service name to ask for (empty: any).
    QString pppoeInterface;
    QString pppoeService;
    QString user;
    QString linkname;       // the service ID
    QString connectScript;  // the chat command line (built from our own paths only)
    int passwordFd = 3;
    int metric = -1;  // the default route's metric; -1: pppd's default
};
QStringList pppdArguments(const PppdCommand& c);
// A Linux network interface name: 1 to 15 printable characters, no blank, "/" or ":", not "."
// or "..".
bool isInterfaceName(const QString& name);
// A PPPoE service name pppd may be given: 1 to 64 printable ASCII characters, no blank.
bool isPppoeServiceName(const QString& name);
// The chat script that dials `number` (a dial string).
QByteArray chatScript(const QString& number);

// ---- Made-up services -------------------------------------------------------------------------

// The ID of the made-up service of `key` ("interface:<name>" or "link:<linkname>").
QString madeUpServiceId(const QString& key);
// Our services' PPP links: pppd linkname -> service ID.
using OurLinks = std::map<QString, QString>;
// The links of stored services: a PPP service over a modem runs as the card's peers file's
// link ("lumora-card"; the first such service has it), any other under its service ID.
OurLinks ourLinks(const std::vector<Service>& stored);

// Services for the interfaces that are not ours: every interface but loopback and the PPP
// links whose linkname is one of `ours`. A PPP link of the PPPoE daemon
// (linkname "lrnetd-<interface>") is PPP over Ethernet, or over IEEE80211 when that interface
// is wireless (`typeOf`); other PPP links are plain PPP.
std::vector<Service> madeUpServices(const std::vector<InterfaceInfo>& interfaces,
                                    const std::vector<PppPidFile>& links, const OurLinks& ours,
                                    const std::function<QString(const QString&)>& typeOf);
// The service whose interface is `interfaceName`: ours when a pid file names it with one of
// `ours` as linkname, else the made-up one.
QString serviceIdForInterface(const QString& interfaceName, const std::vector<PppPidFile>& links,
                              const OurLinks& ours);

}  // namespace lumora::netconfig::host
