// The Linux backend's readers on fixtures: netlink messages built here, a sysfs tree and pppd's
// pid files in a temporary folder, pppd's log lines.
#include "platform/netconfig/LinuxReaders.h"

#include <gtest/gtest.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <cstring>

#include "platform/testing/TempDir.h"

using namespace lumora::netconfig;
using namespace lumora::netconfig::host;

namespace {

// One RTM_NEWROUTE message, as the kernel writes it.
struct RouteMsg {
    // The defaults describe a plain IPv4 default route: a destination length of 0 matches every
    // address, in the main table. A test changes just the field it is about.
    int family = AF_INET;
    int dstLen = 0;
    int table = RT_TABLE_MAIN;
    int type = RTN_UNICAST;
    int oif = 2;
    int priority = -1;              // no RTA_PRIORITY when negative
    int tableAttr = -1;             // an RTA_TABLE when not negative
    // Raw address bytes in network order, not text. Exactly four are copied, so a zero byte in the
    // address would not cut it short.
    const char* gateway = nullptr;  // four bytes
};

// The length field counts the attribute's header and data but not the padding after it. Four bytes
// of data give a length of 8 and no padding; five would give 9 and three zero bytes, so that the
// next attribute starts on a multiple of 4.
void appendAttr(std::string& msg, unsigned short type, const void* data, std::size_t n) {
    rtattr a{};
    a.rta_len = static_cast<unsigned short>(RTA_LENGTH(n));
    a.rta_type = type;
    msg.append(reinterpret_cast<const char*>(&a), sizeof a);
    msg.append(static_cast<const char*>(data), n);
    msg.append(RTA_ALIGN(a.rta_len) - a.rta_len, '\0');
}

// A default route out of `oif` with metric `priority`, changed by `edit`.
RouteMsg route(int oif, int priority, void (*edit)(RouteMsg&) = nullptr) {
    RouteMsg r;
    r.oif = oif;
    r.priority = priority;
    // `edit` is a plain function pointer, so the lambdas passed here cannot capture anything.
    if (edit)
        edit(r);
    return r;
}

// The body is built first because the header needs the total length. A route with just an
// interface takes 16 + 12 + 8 = 36 bytes, and a metric adds 8. The sizes stay multiples of 4, so
// messages can be joined without padding between them.
std::string message(const RouteMsg& r, unsigned short nlType = RTM_NEWROUTE) {
    std::string body;
    rtmsg rt{};
    rt.rtm_family = static_cast<unsigned char>(r.family);
    rt.rtm_dst_len = static_cast<unsigned char>(r.dstLen);
    // This header field is one byte wide, which is why a table number such as 1000 has to travel
    // in RTA_TABLE instead.
    rt.rtm_table = static_cast<unsigned char>(r.table);
    rt.rtm_type = static_cast<unsigned char>(r.type);
    body.append(reinterpret_cast<const char*>(&rt), sizeof rt);
    const std::int32_t oif = r.oif;
    appendAttr(body, RTA_OIF, &oif, sizeof oif);
    if (r.priority >= 0) {
        const std::uint32_t p = static_cast<std::uint32_t>(r.priority);
        appendAttr(body, RTA_PRIORITY, &p, sizeof p);
    }
    if (r.tableAttr >= 0) {
        const std::uint32_t t = static_cast<std::uint32_t>(r.tableAttr);
        appendAttr(body, RTA_TABLE, &t, sizeof t);
    }
    if (r.gateway)
        appendAttr(body, RTA_GATEWAY, r.gateway, 4);
    nlmsghdr h{};
    h.nlmsg_len = static_cast<std::uint32_t>(NLMSG_HDRLEN + body.size());
    h.nlmsg_type = nlType;
    std::string msg(reinterpret_cast<const char*>(&h), sizeof h);
    return msg + body;
}

// The message that ends a dump: a 16-byte header and a four-byte zero status, 20 bytes in total.
std::string done() {
    nlmsghdr h{};
    h.nlmsg_len = NLMSG_HDRLEN + 4;
    h.nlmsg_type = NLMSG_DONE;
    return std::string(reinterpret_cast<const char*>(&h), sizeof h) + std::string(4, '\0');
}

// The routes that must not win all go out of interface 9 with metric 0, better than the two real
// candidates. If one of the filters were lost, 9 would be chosen instead of 7.
TEST(LinuxReaders, TheDefaultRouteIsTheLowestMetricInTheMainTable) {
    // The four bytes are 192, 168, 1 and 1, the address expected as text below.
    const RouteMsg eth = route(2, 100, [](RouteMsg& r) { r.gateway = "\xC0\xA8\x01\x01"; });
    const RouteMsg ppp = route(7, 1);
    const RouteMsg local = route(9, 0, [](RouteMsg& r) { r.table = RT_TABLE_LOCAL; });
    const RouteMsg subnet = route(9, 0, [](RouteMsg& r) { r.dstLen = 24; });
    const RouteMsg v6 = route(9, 0, [](RouteMsg& r) { r.family = AF_INET6; });
    const RouteMsg blackhole = route(9, 0, [](RouteMsg& r) { r.type = RTN_BLACKHOLE; });
    const RouteMsg bigTable = route(9, 0, [](RouteMsg& r) {
        r.table = RT_TABLE_UNSPEC;
        r.tableAttr = 1000;  // tables past 255 come as an attribute
    });
    std::string dump;
    for (const auto& r : {eth, ppp, local, subnet, v6, blackhole, bigTable})
        dump += message(r);
    dump += done();
    dump += message(route(11, 0));  // after the end: not read
    bool malformed = true;
    const auto routes = parseRoutes(dump, &malformed);
    EXPECT_FALSE(malformed);
    // The parser keeps all seven routes, also the IPv6 one and those of other tables; choosing
    // among them is left to defaultRoute(). An eighth would mean that it read past the end
    // message.
    ASSERT_EQ(routes.size(), 7u);
    EXPECT_EQ(routes[0].gateway, "192.168.1.1");
    EXPECT_EQ(routes[6].table, 1000u);
    const auto best = defaultRoute(routes);
    ASSERT_TRUE(best);
    // Metric 1 on interface 7 beats metric 100 on interface 2, so the PPP link is preferred while
    // it is up.
    EXPECT_EQ(best->oif, 7);
    // Without the PPP link, the Ethernet one; with neither, none.
    EXPECT_EQ(defaultRoute(parseRoutes(message(eth) + message(local)))->oif, 2);
    // A route in the local table and a route to a /24 subnet are both valid, but neither is a
    // default route, so the result is empty and not the nearest match.
    EXPECT_FALSE(defaultRoute(parseRoutes(message(local) + message(subnet))));
    // Equal metrics: the first one.
    EXPECT_EQ(defaultRoute(parseRoutes(message(route(3, 5)) + message(route(4, 5))))->oif, 3);
}

// Each broken message follows a good one, so the expected count of 1 shows both that the good
// route is kept and that the broken one adds nothing.
TEST(LinuxReaders, MalformedMessagesEndTheParseAndKeepWhatCameBefore) {
    const std::string good = message(route(2, 10));
    std::string lengthPastEnd = message(route(3, -1));
    // The header still claims 36 bytes, but 32 are left.
    lengthPastEnd.resize(lengthPastEnd.size() - 4);
    std::string tinyLength = message(route(3, -1));
    // On a little-endian machine the length now reads 4, less than the 16 bytes of the header
    // itself. A length this small must end the parse, as stepping by it would land inside the same
    // header.
    tinyLength[0] = 4;  // nlmsg_len below the header's size
    tinyLength[1] = tinyLength[2] = tinyLength[3] = 0;
    std::string attrPastMessage = message(route(3, -1));
    // The first attribute (after the header and the rtmsg) claims more than the message has.
    attrPastMessage[NLMSG_HDRLEN + sizeof(rtmsg)] = static_cast<char>(200);
    const struct {
        const char* what;
        std::string bytes;
        std::size_t routes;
    } rows[] = {
        {"a truncated header", good + std::string("\x10\x00", 2), 1},
        {"a length past the end", good + lengthPastEnd, 1},
        {"a length below the header", good + tinyLength, 1},
        {"an attribute past its message", good + attrPastMessage, 1},
        {"nothing at all", std::string(), 0},
    };
    for (const auto& r : rows) {
        bool malformed = false;
        const auto routes = parseRoutes(r.bytes, &malformed);
        EXPECT_EQ(routes.size(), r.routes) << r.what;
        // Empty input is not an error: it gives no routes and leaves the flag false, unlike the
        // four broken inputs.
        EXPECT_EQ(malformed, !r.bytes.empty()) << r.what;
    }
    const QByteArray req = routeDumpRequest(42);
    nlmsghdr h{};
    ASSERT_GE(static_cast<std::size_t>(req.size()), sizeof h);
    // Copied out and not cast, because the byte array gives no promise of the header's alignment.
    std::memcpy(&h, req.constData(), sizeof h);
    EXPECT_EQ(h.nlmsg_type, RTM_GETROUTE);
    EXPECT_EQ(h.nlmsg_seq, 42u);
    EXPECT_EQ(h.nlmsg_flags, NLM_F_REQUEST | NLM_F_DUMP);
}

// A sysfs tree with one interface of each kind the reader tells apart. The folders are not made in
// index order, so a test that expects index order checks the sorting too.
class SysfsFixture : public ::testing::Test {
  protected:
    lumora::test::TempDir dir;
    QString root() const { return QString::fromStdString(dir.file("net")); }
    // Writes the files the reader uses for one interface. The index also makes up the counters and
    // the last digit of the address: index 2 gives 2000 and 02:00:00:aa:bb:02. It must stay a
    // single digit for the address to be well formed.
    void iface(const std::string& name, int index, const std::string& type,
               const std::string& flags, const std::string& oper, const std::string& uevent = {}) {
        const std::string d = "net/" + name + "/";
        dir.write(d + "ifindex", std::to_string(index) + "\n");
        dir.write(d + "type", type + "\n");
        dir.write(d + "flags", flags + "\n");
        dir.write(d + "operstate", oper + "\n");
        dir.write(d + "uevent", "INTERFACE=" + name + "\n" + uevent);
        dir.write(d + "address", "02:00:00:aa:bb:0" + std::to_string(index) + "\n");
        for (const char* c :
             {"rx_bytes", "tx_bytes", "rx_packets", "tx_packets", "rx_errors", "tx_errors"})
            dir.write(d + "statistics/" + c, std::to_string(index * 1000) + "\n");
    }
    void SetUp() override {
        iface("lo", 1, "772", "0x9", "unknown");
        // The hardware type is 1, the same as for Ethernet, so the DEVTYPE line is what marks it
        // as wireless. The VLAN and WWAN interfaces below are told apart in the same way.
        iface("wlan0", 3, "1", "0x1003", "dormant", "DEVTYPE=wlan\n");  // up, not associated
        iface("eth0", 2, "1", "0x1003", "up");
        // Replaces the 2000 written just above, so that received bytes need more than 32 bits and
        // differ from the bytes sent.
        dir.write("net/eth0/statistics/rx_bytes", "1099511627776\n");  // 2^40
        iface("eth0.5", 4, "1", "0x1003", "up", "DEVTYPE=vlan\n");
        iface("ppp0", 5, "512", "0x10d1", "unknown");
        dir.write("net/ppp0/carrier", "1\n");
        iface("ppp1", 6, "512", "0x10d1", "unknown");
        dir.write("net/ppp1/carrier", "1\n");
        iface("wwan0", 7, "1", "0x1002", "down", "DEVTYPE=wwan\n");
        iface("tun0", 8, "65534", "0x1091", "unknown");
    }
};

TEST_F(SysfsFixture, InterfacesInIndexOrderWithTypesFlagsAndCounters) {
    const auto list = readInterfaces(root());
    std::vector<std::string> got;
    for (const auto& i : list) {
        got.push_back(i.name.toStdString() + " " + i.type.toStdString() + " " +
                      std::to_string(i.flags));
    }
    // The number is the up bit (1) plus the running bit (64). eth0's raw 0x1003 has no running
    // bit, so its 65 comes from the operational state "up", while wlan0 with the same flags is
    // "dormant" and stays at 1. wwan0 is not up and gives 0.
    EXPECT_EQ(got, (std::vector<std::string>{"lo Loopback 1", "eth0 Ethernet 65",
                                             "wlan0 IEEE80211 1", "eth0.5 VLAN 65", "ppp0 PPP 65",
                                             "ppp1 PPP 65", "wwan0 WWAN 0", "tun0 Other 1"}));
    ASSERT_EQ(list[1].name, "eth0");
    EXPECT_EQ(list[1].bytesIn, 1099511627776u);
    EXPECT_EQ(list[1].bytesOut, 2000u);
    EXPECT_EQ(list[1].errorsOut, 2000u);
    EXPECT_EQ(list[1].hardwareAddress, "02:00:00:AA:BB:02");
    EXPECT_EQ(interfaceType(root(), "nope"), "");
    // The path leads back to the fixture's own folder, which exists, but it is not an interface
    // name and gives no type.
    EXPECT_EQ(interfaceType(root(), "../net"), "");
    EXPECT_FALSE(readInterface(root(), "nope"));
}

// Combines the interface list with the pid files and the map of our own link names. It checks
// which services come out, what they are layered over, and that an ID can be found again from the
// interface name alone.
TEST_F(SysfsFixture, MadeUpServicesLeaveOurLinksAndLoopbackOut) {
    const QString ours = QStringLiteral("5D1C9E2A-0B7F-4C3E-9A61-2F8E7D4B3C10");
    // The file name carries the link name; the first line is the pid and the second the interface.
    // ppp0 is therefore the link of our own service.
    dir.write("run/ppp-" + ours.toStdString() + ".pid", "123\nppp0\n");
    dir.write("run/ppp-lrnetd-wlan0.pid", "456\nppp1\n");
    dir.write("run/ppp-junk.pid", "not a pid\n");
    dir.write("run/ppp-starting.pid", "789\n");  // no interface yet
    const QString run = QString::fromStdString(dir.file("run"));
    const auto links = readPppPidFiles(run);
    // Four files were written, and the one whose first line is not a number is dropped. The one
    // that is still starting counts, with an empty interface name.
    ASSERT_EQ(links.size(), 3u);
    const auto starting = readPppPidFile(run, "starting");
    ASSERT_TRUE(starting);
    EXPECT_EQ(starting->pid, 789);
    EXPECT_TRUE(starting->interfaceName.isEmpty());
    EXPECT_FALSE(readPppPidFile(run, "../run/ppp-junk"));

    const auto typeOf = [&](const QString& n) { return interfaceType(root(), n); };
    const auto services =
        madeUpServices(readInterfaces(root()), links, OurLinks{{ours, ours}}, typeOf);
    std::vector<std::string> got;
    for (const auto& s : services) {
        EXPECT_TRUE(s.madeUp);
        std::string chain = s.interface.type.toStdString();
        if (!s.interface.subType.isEmpty())
            chain += "/" + s.interface.subType.toStdString();
        // Follows the layers downwards, so that PPPoE over wireless reads as one string in the
        // expected list.
        for (auto b = s.interface.beneath; b; b = b->beneath)
            chain += " over " + b->type.toStdString() + "(" + b->deviceName.toStdString() + ")";
        got.push_back(s.name.toStdString() + ": " + chain);
    }
    // lo and our own ppp0 are missing. For ppp1 the link name lrnetd-wlan0 gives both the
    // service's name and the interface beneath it, whose type is then looked up. The order is that
    // of the interface indexes.
    EXPECT_EQ(got, (std::vector<std::string>{"eth0: Ethernet", "wlan0: IEEE80211", "eth0.5: VLAN",
                                             "lrnetd-wlan0: PPP/PPPoE over IEEE80211(wlan0)",
                                             "wwan0: WWAN", "tun0: Other"}));
    // IDs are stable, distinct, and find the interface's service back.
    const auto again =
        madeUpServices(readInterfaces(root()), links, OurLinks{{ours, ours}}, typeOf);
    EXPECT_EQ(services[0].id, again[0].id);
    EXPECT_NE(services[0].id, services[1].id);
    EXPECT_EQ(serviceIdForInterface("ppp0", links, OurLinks{{ours, ours}}), ours);
    // The ID is worked out from the pid files without the service list, and has to match the one
    // that the list gave to ppp1.
    EXPECT_EQ(serviceIdForInterface("ppp1", links, OurLinks{{ours, ours}}), services[3].id);
    EXPECT_EQ(serviceIdForInterface("eth0", links, OurLinks{{ours, ours}}), services[0].id);
    // A PPPoE link over a wired interface, and an unknown PPP link.
    const std::vector<PppPidFile> wired{{"lrnetd-eth0", 1, "ppp1", 0}};
    // No links are ours this time, and ppp0 has no pid file either, so it becomes a plain PPP
    // service named after the interface, with nothing beneath it.
    const auto w = madeUpServices(readInterfaces(root()), wired, {}, typeOf);
    const auto ppp0 =
        std::find_if(w.begin(), w.end(), [](const Service& s) { return s.name == "ppp0"; });
    ASSERT_NE(ppp0, w.end());
    EXPECT_EQ(ppp0->interface.type, kTypePPP);
    EXPECT_FALSE(ppp0->interface.beneath);
    const auto ppp1 =
        std::find_if(w.begin(), w.end(), [](const Service& s) { return s.name == "lrnetd-eth0"; });
    ASSERT_NE(ppp1, w.end());
    EXPECT_EQ(ppp1->interface.beneath->type, kTypeEthernet);
}

// The peers file fixes one link name for the card, so it can stand for one modem service. A PPPoE
// service runs under its own ID instead.
TEST(LinuxReaders, TheCardsServiceRunsAsItsPeersFilesLink) {
    Service card;
    card.id = "C1";
    card.interface = *Interface::ppp(Interface::modem("ttyUSB2"));
    Service second = card;
    second.id = "C2";
    Interface eth0;
    eth0.type = kTypeEthernet;
    eth0.deviceName = "eth0";
    Service pppoe;
    pppoe.id = "E1";
    pppoe.interface = *Interface::ppp(eth0);
    // C1 is the first modem service and takes the fixed name. C2, on the same port, gets no link
    // at all, even though the PPPoE service stands between the two in the list.
    EXPECT_EQ(ourLinks({card, pppoe, second}), (OurLinks{{"lumora-card", "C1"}, {"E1", "E1"}}));
    const std::vector<PppPidFile> up{{"lumora-card", 321, "ppp2", 0}};
    EXPECT_EQ(serviceIdForInterface("ppp2", up, ourLinks({card})), "C1");
}

// A status of -1 means that the line does not change the status; it may still carry an interface
// name or an address. A prefix from the system log is skipped, while extra text after an address
// makes the line count for nothing.
TEST(LinuxReaders, PppdLogLines) {
    const struct {
        const char* line;
        int status;
        const char* ifname;
        const char* local;
    } rows[] = {
        {"Serial connection established.", 4, "", ""},
        {"PPP session is 1", 4, "", ""},
        {"Using interface ppp3", -1, "ppp3", ""},
        {"Connect: ppp3 <--> /dev/ttyUSB0", 5, "ppp3", ""},
        {"PAP authentication succeeded", 7, "", ""},
        {"CHAP authentication succeeded: Access granted", 7, "", ""},
        {"PAP authentication failed", -1, "", ""},
        {"local  IP address 10.64.23.7", 8, "", "10.64.23.7"},
        {"May  1 10:00:00 host pppd[812]: local  IP address 10.1.2.3", 8, "", "10.1.2.3"},
        {"remote IP address 10.64.0.1", -1, "", ""},
        {"Terminating on signal 15.", 9, "", ""},
        {"Connection terminated.", 10, "", ""},
        {"Modem hangup", 10, "", ""},
        {"local  IP address 10.64.23.7; rm -rf /", -1, "", ""},
        {"", -1, "", ""},
        {"\xff\xfe garbage", -1, "", ""},
    };
    for (const auto& r : rows) {
        const auto e = parsePppdLogLine(r.line);
        EXPECT_EQ(e.pppStatus, r.status) << r.line;
        EXPECT_EQ(e.interfaceName, r.ifname) << r.line;
        EXPECT_EQ(e.localAddress, r.local) << r.line;
    }
    // The table has no column for the remote address, so it is checked separately.
    EXPECT_EQ(parsePppdLogLine("remote IP address 10.64.0.1").remoteAddress, "10.64.0.1");
}

TEST(LinuxReaders, DialStringsArgumentsAndTheChatScript) {
    for (const char* good : {"#777", "*99#", "+8613800000000", "0W123,456", "t1234"})
        EXPECT_TRUE(isDialString(good)) << good;
    // The quote and the newline would break out of the quoted line that the number gets in the
    // chat script. The last string has allowed characters but is 33 long, which is too much.
    for (const char* bad : {"", "#777\"", "#777 ABORT", "#777\nATH", "#777'", "1;2",
                            "123456789012345678901234567890123"})
        EXPECT_FALSE(isDialString(bad)) << bad;

    // The card's dial: the peers file holds everything but what any user may give.
    PppdCommand card;
    card.peersName = "lumora-card";
    card.devicePath = "/dev/ttyUSB2";
    card.user = "card@3g.lumora.example";
    card.linkname = "lumora-card";
    // The script and the metric are set so that the comparison can show them being left out: with
    // a peers name they do not reach the command line.
    card.connectScript = "ignored";
    card.metric = 7;
    EXPECT_EQ(pppdArguments(card),
              (QStringList{"call", "lumora-card", "/dev/ttyUSB2", "nodetach", "logfd", "1", "user",
                           "card@3g.lumora.example", "passwordfd", "3", "ipparam", "lumora-card"}));

    // Without a peers name the arguments have to carry everything, including the password plug-in
    // and the connect script.
    PppdCommand c;
    c.devicePath = "/dev/ttyVT.Modem";
    c.user = "card@3g.lumora.example";
    c.linkname = "5D1C9E2A";
    c.connectScript = "'/usr/sbin/chat' -v -f '/run/x/5D1C9E2A.chat'";
    c.metric = 1;
    const QStringList a = pppdArguments(c);
    EXPECT_EQ(a.value(0), "/dev/ttyVT.Modem");
    // Gives the argument right after an option, or a null string when the option is missing, so a
    // missing option fails the comparison instead of reading some other argument.
    const auto after = [&](const char* option) {
        const auto i = a.indexOf(QString::fromLatin1(option));
        return i < 0 ? QString() : a.value(i + 1);
    };
    EXPECT_EQ(after("linkname"), "5D1C9E2A");
    EXPECT_EQ(after("user"), "card@3g.lumora.example");
    EXPECT_EQ(after("plugin"), "passwordfd.so");
    EXPECT_EQ(after("passwordfd"), "3");
    EXPECT_EQ(after("connect"), c.connectScript);
    EXPECT_EQ(after("defaultroute-metric"), "1");
    EXPECT_TRUE(a.contains("nodetach"));
    // A negative metric means none: the option is left out, not passed with a negative value.
    c.metric = -1;
    EXPECT_FALSE(pppdArguments(c).contains("defaultroute-metric"));

    // PPPoE: the rp-pppoe plug-in on the interface, no device, no connect script.
    PppdCommand e;
    e.pppoeInterface = "eth0";
    e.pppoeService = "CorvinetPPP";
    e.user = "alice";
    e.linkname = "5D1C9E2A";
    const QStringList p = pppdArguments(e);
    EXPECT_EQ(p.mid(0, 5), (QStringList{"plugin", "rp-pppoe.so", "nic-eth0", "rp_pppoe_service",
                                        "CorvinetPPP"}));
    // There are two plug-ins here, so the search runs from the end: the first is for PPPoE and the
    // last for the password.
    EXPECT_EQ(p.value(p.lastIndexOf("plugin") + 1), "passwordfd.so");
    EXPECT_FALSE(p.contains("connect"));
    // pppd's lock option guards a serial device, and there is none here.
    EXPECT_FALSE(p.contains("lock"));
    // An empty service name drops the option together with its value, so that the next argument is
    // not taken for the name.
    e.pppoeService.clear();
    EXPECT_FALSE(pppdArguments(e).contains("rp_pppoe_service"));
    for (const char* good : {"eth0", "enp0s31f6", "wlan0.5", "br-1"})
        EXPECT_TRUE(isInterfaceName(good)) << good;
    // The long name has 16 characters. Linux allows 15, as its 16-byte field also holds the ending
    // zero.
    for (const char* bad : {"", ".", "..", "eth/0", "eth 0", "eth:0", "abcdefghijklmnop", "eth0\n"})
        EXPECT_FALSE(isInterfaceName(bad)) << bad;
    EXPECT_TRUE(isPppoeServiceName("CorvinetPPP"));
    for (const char* bad : {"", "two words", "tab\there", "caf\xc3\xa9"})
        EXPECT_FALSE(isPppoeServiceName(QString::fromUtf8(bad))) << bad;
    // Each character is allowed, so it is the length of 65 that is refused.
    EXPECT_FALSE(isPppoeServiceName(QString(65, u'x')));

    // A chat script pairs what to wait for with what to send: after OK comes the dial command, and
    // the last pair waits for CONNECT and has no text to send. An ABORT line ends the script early
    // when the modem reports that text.
    const QByteArray script = chatScript("#777");
    EXPECT_TRUE(script.contains("OK \"ATD#777\"\n"));
    EXPECT_TRUE(script.contains("ABORT \"NO CARRIER\"\n"));
    EXPECT_TRUE(script.endsWith("CONNECT \"\"\n"));
}

}  // namespace
