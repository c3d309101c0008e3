/*
 * Decodes what the kernel, sysfs and pppd report, and builds the netlink request, pppd arguments
 * and chat script that go the other way. For the primary route, the reply to routeDumpRequest goes
 * through parseRoutes to defaultRoute, which gives an interface index. For services, ourLinks maps
 * stored services to pppd link names, and both madeUpServices and serviceIdForInterface read that
 * map together with the pid files, so they need the same inputs to agree on an ID. Nothing is kept
 * between calls but constants and compiled patterns. Missing or unreadable input comes back as an
 * empty, zero or nullopt value, not as an error.
 */
#include "platform/netconfig/LinuxReaders.h"
#include "platform/netconfig/PppSystemFiles.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUuid>
#include <algorithm>
#include <cstring>

namespace lumora::netconfig::host {
namespace {

template <class T>
bool readAt(std::string_view bytes, std::size_t at, T& out) {
    // Checking `at` first keeps the subtraction from wrapping, and comparing the remainder avoids
    // an overflow in at + sizeof(T).
    if (at > bytes.size() || bytes.size() - at < sizeof(T))
        return false;
    // The offset may not be aligned for T, so the bytes are copied instead of read through a cast
    // pointer.
    std::memcpy(&out, bytes.data() + at, sizeof(T));
    return true;
}

// Rounds up to the next multiple of four, the padding between netlink messages: 45 becomes 48, and
// 48 stays 48.
std::size_t align4(std::size_t n) {
    return (n + 3) & ~std::size_t{3};
}

// Takes the bytes in network order, so no swap is needed. The casts matter where char is signed:
// byte 0xC0 must print as 192. A length other than four gives an empty text.
QString ipv4Text(std::string_view b) {
    if (b.size() != 4)
        return {};
    return QStringLiteral("%1.%2.%3.%4")
        .arg(static_cast<unsigned char>(b[0]))
        .arg(static_cast<unsigned char>(b[1]))
        .arg(static_cast<unsigned char>(b[2]))
        .arg(static_cast<unsigned char>(b[3]));
}

// Reads at most 4096 bytes and drops the newline that sysfs puts at the end. A missing file and an
// empty one look the same to the caller.
QString readText(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.read(4096)).trimmed();
}

// A counter that is missing or isn't a number counts as 0, so one absent statistic doesn't make
// the whole interface unreadable.
std::uint64_t readCounter(const QString& dir, const char* name) {
    bool ok = false;
    const std::uint64_t v =
        readText(dir + QStringLiteral("/statistics/") + QLatin1String(name)).toULongLong(&ok);
    return ok ? v : 0;
}

// Every made-up ID is hashed from this namespace and a key. Changing it would change all those
// IDs, and anything stored under the old ones would no longer match.
const QUuid kMadeUpNamespace(QStringLiteral("{6b1f3a52-9c0e-4d7a-8e21-5f3c2a9d7b10}"));

}  // namespace

// ---- rtnetlink --------------------------------------------------------------------------

std::vector<Route> parseRoutes(std::string_view bytes, bool* malformed) {
    std::vector<Route> routes;
    if (malformed)
        *malformed = false;
    // Hands back the routes completed so far; the one being parsed is not among them, because it
    // is added only after its last attribute.
    const auto bad = [&] {
        if (malformed)
            *malformed = true;
        return routes;
    };
    std::size_t at = 0;
    while (at < bytes.size()) {
        nlmsghdr h{};
        // A length below the header size must be refused: with 0 the offset would never advance
        // and the loop would not end. The upper bound keeps substr and the attribute walk within
        // the buffer.
        if (!readAt(bytes, at, h) || h.nlmsg_len < sizeof(nlmsghdr) ||
            h.nlmsg_len > bytes.size() - at)
            return bad();
        if (h.nlmsg_type == NLMSG_DONE || h.nlmsg_type == NLMSG_ERROR)
            return routes;
        const std::string_view msg = bytes.substr(at, h.nlmsg_len);
        // Advanced before the type check, so that `continue` moves on to the next message. Padding
        // may carry the offset past the end after the last message, which simply ends the loop.
        at += align4(h.nlmsg_len);
        if (h.nlmsg_type != RTM_NEWROUTE)
            continue;
        rtmsg rt{};
        if (!readAt(msg, sizeof(nlmsghdr), rt))
            return bad();
        Route r;
        r.family = rt.rtm_family;
        r.dstLen = rt.rtm_dst_len;
        // This header field has only eight bits. An RTA_TABLE attribute, when present, replaces it
        // with the full 32-bit table number.
        r.table = rt.rtm_table;
        r.type = rt.rtm_type;
        // Attributes start after the 16-byte netlink header and the 12-byte rtmsg, at offset 28 of
        // the message.
        std::size_t a = NLMSG_ALIGN(sizeof(nlmsghdr)) + NLMSG_ALIGN(sizeof(rtmsg));
        while (a < msg.size()) {
            rtattr attr{};
            // As with messages, an attribute shorter than its own header would stall the walk, and
            // one longer than the rest would read beyond the message.
            if (!readAt(msg, a, attr) || attr.rta_len < sizeof(rtattr) ||
                attr.rta_len > msg.size() - a)
                return bad();
            // The attribute's length includes its 4-byte header, so a length of 8 leaves 4 bytes
            // of data.
            const std::string_view data =
                msg.substr(a + RTA_ALIGN(sizeof(rtattr)), attr.rta_len - RTA_ALIGN(sizeof(rtattr)));
            switch (attr.rta_type) {
                case RTA_TABLE: {
                    std::uint32_t t = 0;
                    if (readAt(data, 0, t))
                        r.table = t;
                    break;
                }
                case RTA_OIF: {
                    // A payload too short for the value leaves the field at its default, and the
                    // route is still kept.
                    std::int32_t oif = 0;
                    if (readAt(data, 0, oif))
                        r.oif = oif;
                    break;
                }
                case RTA_PRIORITY: {
                    std::uint32_t p = 0;
                    if (readAt(data, 0, p))
                        r.priority = p;
                    break;
                }
                case RTA_GATEWAY:
                    if (r.family == AF_INET)
                        r.gateway = ipv4Text(data);
                    break;
                default:
                    break;
            }
            // The stored length excludes padding, so the step is rounded up: an attribute of
            // length 6 is followed by one 8 bytes later.
            a += RTA_ALIGN(attr.rta_len);
        }
        routes.push_back(r);
    }
    return routes;
}

std::optional<Route> defaultRoute(const std::vector<Route>& routes) {
    std::optional<Route> best;
    for (const auto& r : routes) {
        // A route without a single outgoing interface, such as a multipath route, keeps oif 0 and
        // is passed over, since no one interface could be named for it.
        if (r.family != AF_INET || r.dstLen != 0 || r.table != RT_TABLE_MAIN ||
            r.type != RTN_UNICAST || r.oif <= 0)
            continue;
        // The strict comparison keeps the earlier of two equal metrics. A route that carries no
        // priority attribute has metric 0 and so beats one with metric 100.
        if (!best || r.priority < best->priority)
            best = r;
    }
    return best;
}

QByteArray routeDumpRequest(std::uint32_t seq) {
    struct {
        nlmsghdr h;
        rtmsg r;
    } req{};
    // The length covers header and rtmsg, 16 + 12 = 28 bytes. The rest of the request is zeroed,
    // so no stray stack bytes reach the kernel.
    req.h.nlmsg_len = NLMSG_LENGTH(sizeof(rtmsg));
    req.h.nlmsg_type = RTM_GETROUTE;
    req.h.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    req.h.nlmsg_seq = seq;
    req.r.rtm_family = AF_INET;
    return QByteArray(reinterpret_cast<const char*>(&req), sizeof req);
}

// ---- sysfs --------------------------------------------------------------------------------

QString interfaceType(const QString& root, const QString& name) {
    const QString dir = root + u'/' + name;
    if (name.isEmpty() || name.contains(u'/') || !QFileInfo(dir).isDir())
        return {};
    // The hardware type settles loopback and PPP at once. It can't settle Ethernet yet, because
    // wireless, VLAN and bridge interfaces commonly report 1 as well; that test therefore has to
    // stay last.
    const int arp = readText(dir + QStringLiteral("/type")).toInt();
    if (arp == 772)
        return QStringLiteral("Loopback");
    if (arp == 512)
        return kTypePPP;
    QString devtype;
    QFile uevent(dir + QStringLiteral("/uevent"));
    if (uevent.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : uevent.readAll().split('\n')) {
            // The value starts after the 8 characters of "DEVTYPE=". Plain Ethernet cards usually
            // have no such line, which leaves devtype empty.
            if (line.startsWith("DEVTYPE="))
                devtype = QString::fromUtf8(line.mid(8)).trimmed();
        }
    }
    // Any one of the three signs is enough, so a wireless driver that sets no DEVTYPE is still
    // recognised by its subfolder.
    if (devtype == QLatin1String("wlan") || QFileInfo(dir + QStringLiteral("/wireless")).exists() ||
        QFileInfo(dir + QStringLiteral("/phy80211")).exists())
        return kTypeIEEE80211;
    if (devtype == QLatin1String("vlan"))
        return kTypeVLAN;
    if (devtype == QLatin1String("wwan"))
        return kTypeWWAN;
    if (devtype == QLatin1String("bridge"))
        return QStringLiteral("Bridge");
    if (arp == 1)
        return kTypeEthernet;
    return QStringLiteral("Other");
}

std::optional<InterfaceInfo> readInterface(const QString& root, const QString& name) {
    const QString type = interfaceType(root, name);
    if (type.isEmpty())
        return std::nullopt;
    const QString dir = root + u'/' + name;
    InterfaceInfo i;
    i.name = name;
    i.type = type;
    bool ok = false;
    // The file holds hexadecimal text such as "0x1003"; bit 0 is the kernel's "up" flag, set in
    // this example. Unreadable flags count as down.
    const unsigned flags = readText(dir + QStringLiteral("/flags")).toUInt(&ok, 16);
    const bool up = ok && (flags & 0x1);
    const QString oper = readText(dir + QStringLiteral("/operstate"));
    // Links without a carrier notion (PPP, loopback) say "unknown"; their carrier file then
    // tells whether they pass traffic.
    const bool running =
        up && (oper == QLatin1String("up") || (oper == QLatin1String("unknown") &&
                                               readText(dir + QStringLiteral("/carrier")) == "1"));
    i.flags = (up ? kInterfaceUp : 0u) | (running ? kInterfaceRunning : 0u);
    const QString mac = readText(dir + QStringLiteral("/address")).toUpper();
    // Six hex pairs and five colons make 17 characters. Addresses of another length, and the
    // all-zero one, leave hardwareAddress unset.
    if (mac.size() == 17 && mac != QLatin1String("00:00:00:00:00:00"))
        i.hardwareAddress = mac;
    i.bytesIn = readCounter(dir, "rx_bytes");
    i.bytesOut = readCounter(dir, "tx_bytes");
    i.packetsIn = readCounter(dir, "rx_packets");
    i.packetsOut = readCounter(dir, "tx_packets");
    i.errorsIn = readCounter(dir, "rx_errors");
    i.errorsOut = readCounter(dir, "tx_errors");
    return i;
}

std::vector<InterfaceInfo> readInterfaces(const QString& root) {
    std::vector<std::pair<int, InterfaceInfo>> found;
    const QStringList names =
        QDir(root).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::System);
    for (const QString& name : names) {
        auto info = readInterface(root, name);
        // An interface can disappear between the listing and the read, for example when a PPP link
        // ends; it is then left out.
        if (!info)
            continue;
        const int index = readText(root + u'/' + name + QStringLiteral("/ifindex")).toInt();
        found.emplace_back(index, *info);
    }
    // An unreadable index counts as 0 and sorts first. The stable sort keeps the listing's order
    // among equal indexes, so the result doesn't vary between calls.
    std::stable_sort(found.begin(), found.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<InterfaceInfo> out;
    for (auto& [index, info] : found)
        out.push_back(std::move(info));
    return out;
}

// ---- pppd ----------------------------------------------------------------------------------

std::optional<PppPidFile> readPppPidFile(const QString& runDir, const QString& linkname) {
    // The link name becomes part of a file name, so a "/" would lead to a path outside the run
    // folder's own entries.
    if (linkname.isEmpty() || linkname.contains(u'/'))
        return std::nullopt;
    const QString path = runDir + QStringLiteral("/ppp-") + linkname + QStringLiteral(".pid");
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QList<QByteArray> lines = f.read(1024).split('\n');
    bool ok = false;
    // The process ID is on the first line and the interface on the second. value() gives an empty
    // array for a line that isn't there, so a file without an interface is still accepted.
    const int pid = lines.value(0).trimmed().toInt(&ok);
    // Zero and negative numbers don't name a single process; kill() would take them as process
    // groups.
    if (!ok || pid <= 0)
        return std::nullopt;
    PppPidFile p;
    p.linkname = linkname;
    p.pid = pid;
    p.interfaceName = QString::fromUtf8(lines.value(1).trimmed());
    if (p.interfaceName.contains(u'/'))
        p.interfaceName.clear();
    p.modifiedSecondsSinceEpoch = QFileInfo(path).lastModified().toSecsSinceEpoch();
    return p;
}

std::vector<PppPidFile> readPppPidFiles(const QString& runDir) {
    std::vector<PppPidFile> out;
    const QStringList files =
        QDir(runDir).entryList({QStringLiteral("ppp-*.pid")}, QDir::Files, QDir::Name);
    for (const QString& file : files) {
        // Cuts the 4 characters of "ppp-" and the 4 of ".pid": "ppp-lumora-card.pid" has 19
        // characters, so 11 are taken from position 4, giving "lumora-card".
        const QString linkname = file.mid(4, file.size() - 8);
        // Files that vanish after the listing, or hold no valid process ID, are skipped.
        if (auto p = readPppPidFile(runDir, linkname))
            out.push_back(*p);
    }
    return out;
}

// Matches a line against pppd's fixed messages, first match wins. A line that fits none returns
// the event with pppStatus -1 and empty texts, so callers can pass in every line of the log.
PppdLogEvent parsePppdLogLine(std::string_view raw) {
    QString line = QString::fromUtf8(raw.data(), static_cast<qsizetype>(raw.size())).trimmed();
    // Lines that went through syslog carry "pppd[123]: " in front.
    static const QRegularExpression prefix(QStringLiteral("^.*pppd\\[\\d+\\]:\\s*"));
    line.remove(prefix);
    PppdLogEvent e;
    static const QRegularExpression usingIf(QStringLiteral("^Using interface (\\S+)$"));
    static const QRegularExpression connect(QStringLiteral("^Connect: (\\S+) <--> "));
    // pppd pads "local" with extra blanks to line up with "remote", hence the flexible gap here.
    static const QRegularExpression local(
        QStringLiteral("^local\\s+IP address (\\d+\\.\\d+\\.\\d+\\.\\d+)$"));
    static const QRegularExpression remote(
        QStringLiteral("^remote IP address (\\d+\\.\\d+\\.\\d+\\.\\d+)$"));
    QRegularExpressionMatch m;
    if (line == QLatin1String("Serial connection established.") ||
        line.startsWith(QLatin1String("PPP session is "))) {
        // The modem's carrier, or the PPPoE access concentrator's session.
        e.pppStatus = 4;
    } else if ((m = usingIf.match(line)).hasMatch()) {
        // Only the name is known at this point, so the status stays at -1.
        e.interfaceName = m.captured(1);
    } else if ((m = connect.match(line)).hasMatch()) {
        // From "Connect: ppp0 <--> /dev/ttyUSB0" this takes "ppp0"; the part after the arrow is
        // ignored.
        e.interfaceName = m.captured(1);
        e.pppStatus = 5;
    } else if (line.startsWith(QLatin1String("PAP authentication succeeded")) ||
               line.startsWith(QLatin1String("CHAP authentication succeeded"))) {
        e.pppStatus = 7;
    } else if ((m = local.match(line)).hasMatch()) {
        e.localAddress = m.captured(1);
        e.pppStatus = 8;
    } else if ((m = remote.match(line)).hasMatch()) {
        // No status here: the line about the local address is the one that reports 8.
        e.remoteAddress = m.captured(1);
    } else if (line.startsWith(QLatin1String("Terminating on signal"))) {
        e.pppStatus = 9;
    } else if (line == QLatin1String("Connection terminated.") ||
               line == QLatin1String("Modem hangup")) {
        e.pppStatus = 10;
    }
    return e;
}

bool isDialString(const QString& number) {
    static const QRegularExpression re(QStringLiteral("^[0-9#*+,WPTwpt]{1,32}$"));
    return re.match(number).hasMatch();
}

bool isInterfaceName(const QString& name) {
    // Linux reserves 16 bytes for an interface name including the closing zero, which leaves 15.
    // The dot names are refused because names are also used as folder names under sysfs.
    if (name.isEmpty() || name.size() > 15 || name == QLatin1String(".") ||
        name == QLatin1String(".."))
        return false;
    for (const QChar c : name) {
        if (c.unicode() <= 0x20 || c.unicode() >= 0x7f || c == u'/' || c == u':')
            return false;
    }
    return true;
}

// Empty is refused here, although an empty pppoeService in PppdCommand means any service; a caller
// has to handle that case before asking.
bool isPppoeServiceName(const QString& name) {
    if (name.isEmpty() || name.size() > 64)
        return false;
    for (const QChar c : name) {
        if (c.unicode() <= 0x20 || c.unicode() >= 0x7f)
            return false;
    }
    return true;
}

QStringList pppdArguments(const PppdCommand& c) {
    QStringList a;
    // With a peers file, pppoeInterface, pppoeService, connectScript and metric are ignored,
    // because this branch returns before they are read.
    if (!c.peersName.isEmpty()) {
        // "call" must come first: pppd reads options in order, and passwordfd is known only after
        // the peers file has loaded its plug-in.
        return {QStringLiteral("call"),
                c.peersName,
                c.devicePath,
                QStringLiteral("nodetach"),  // we follow it: its log and its exit code
                QStringLiteral("logfd"),
                QStringLiteral("1"),
                QStringLiteral("user"),
                c.user,
                QStringLiteral("passwordfd"),
                QString::number(c.passwordFd),
                QStringLiteral("ipparam"),
                c.linkname};
    }
    if (!c.pppoeInterface.isEmpty()) {
        // The prefix keeps any interface name from reading as an option.
        a << QStringLiteral("plugin") << QStringLiteral("rp-pppoe.so")
          << QStringLiteral("nic-") + c.pppoeInterface;
        // This option belongs to the rp-pppoe plug-in, so it has to follow the plugin option
        // above.
        if (!c.pppoeService.isEmpty())
            a << QStringLiteral("rp_pppoe_service") << c.pppoeService;
    } else {
        a << c.devicePath << QStringLiteral("115200");
    }
    // linkname makes pppd write "ppp-<linkname>.pid", the file readPppPidFile looks for. Here too
    // the passwordfd plug-in is loaded before its option is used.
    a << QStringList{QStringLiteral("nodetach"),  // we follow it: its log and its exit code
                     QStringLiteral("logfd"),      QStringLiteral("1"),
                     QStringLiteral("linkname"),   c.linkname,
                     QStringLiteral("ipparam"),    c.linkname,
                     QStringLiteral("user"),       c.user,
                     QStringLiteral("plugin"),     QStringLiteral("passwordfd.so"),
                     QStringLiteral("passwordfd"), QString::number(c.passwordFd)};
    // Only a serial port needs a chat script to dial and a lock on the device; PPPoE has neither.
    if (c.pppoeInterface.isEmpty())
        a << QStringLiteral("connect") << c.connectScript << QStringLiteral("lock");
    // An echo request every 20 seconds with 3 unanswered ones allowed means a dead peer is noticed
    // after about a minute.
    a << QStringList{QStringLiteral("noauth"),
                     QStringLiteral("noipdefault"),
                     QStringLiteral("usepeerdns"),
                     QStringLiteral("maxfail"),
                     QStringLiteral("1"),  // one attempt: retrying is the caller's choice
                     QStringLiteral("lcp-echo-interval"),
                     QStringLiteral("20"),
                     QStringLiteral("lcp-echo-failure"),
                     QStringLiteral("3"),
                     QStringLiteral("defaultroute")};
    // Zero is a valid metric and is passed on; only negative values leave the choice to pppd.
    if (c.metric >= 0)
        a << QStringLiteral("defaultroute-metric") << QString::number(c.metric);
    return a;
}

// Each line after the ABORT and TIMEOUT settings is a pair: the text to wait for, then the text to
// send. The ABORT lines come first so that a reply such as BUSY ends the script at once instead of
// running into the timeout.
QByteArray chatScript(const QString& number) {
    QByteArray s;
    for (const char* abort : {"NO CARRIER", "ERROR", "BUSY", "NO DIALTONE", "NO ANSWER"})
        s += QByteArray("ABORT \"") + abort + "\"\n";
    s += "TIMEOUT 10\n";
    s += "\"\" \"AT\"\n";
    s += "OK \"ATZ\"\n";
    s += "OK \"ATE0\"\n";
    // Modem commands answer within seconds, but dialling can take much longer, so the limit is
    // raised just before the dial command.
    s += "TIMEOUT 60\n";
    // "*99#" gives OK "ATD*99#". The number is placed between the quotes as it is, so it must
    // already consist of dial characters only.
    s += "OK \"ATD" + number.toLatin1() + "\"\n";
    s += "CONNECT \"\"\n";
    return s;
}

// ---- Made-up services -------------------------------------------------------------------------

QString madeUpServiceId(const QString& key) {
    // A version 5 UUID is a hash of namespace and key, so the same key yields the same ID on every
    // run without anything being stored.
    return QUuid::createUuidV5(kMadeUpNamespace, key).toString(QUuid::WithoutBraces).toUpper();
}

std::vector<Service> madeUpServices(const std::vector<InterfaceInfo>& interfaces,
                                    const std::vector<PppPidFile>& links, const OurLinks& ours,
                                    const std::function<QString(const QString&)>& typeOf) {
    std::vector<Service> out;
    for (const auto& i : interfaces) {
        if (i.type == QLatin1String("Loopback"))
            continue;
        const PppPidFile* link = nullptr;
        for (const auto& l : links) {
            // A pid file without an interface belongs to a link that isn't up yet and can't be
            // matched to any interface.
            if (!l.interfaceName.isEmpty() && l.interfaceName == i.name)
                link = &l;
        }
        if (link && ours.count(link->linkname))
            continue;  // one of our services
        Service s;
        if (i.type == kTypePPP) {
            s.interface.type = kTypePPP;
            s.interface.deviceName = i.name;
            if (link && link->linkname.startsWith(QLatin1String("lrnetd-"))) {
                // "lrnetd-" has 7 characters, so "lrnetd-eth0" gives "eth0".
                const QString over = link->linkname.mid(7);
                Interface beneath;
                // Anything not known to be wireless counts as Ethernet, including an interface
                // whose type can't be read.
                beneath.type = typeOf(over) == kTypeIEEE80211 ? QString(kTypeIEEE80211)
                                                              : QString(kTypeEthernet);
                beneath.deviceName = over;
                beneath.hardware = beneath.type;
                s.interface = *Interface::ppp(beneath);
            }
            // The link name is preferred because the interface name depends on the order of
            // dialling: the same link may be ppp0 now and ppp1 later, and its ID should stay the
            // same.
            s.id = madeUpServiceId(link ? QStringLiteral("link:") + link->linkname
                                        : QStringLiteral("interface:") + i.name);
            s.name = link ? link->linkname : i.name;
        } else {
            s.interface.type = i.type;
            s.interface.deviceName = i.name;
            s.interface.hardware = i.type;
            s.id = madeUpServiceId(QStringLiteral("interface:") + i.name);
            s.name = i.name;
        }
        s.madeUp = true;
        out.push_back(std::move(s));
    }
    return out;
}

OurLinks ourLinks(const std::vector<Service>& stored) {
    OurLinks out;
    for (const auto& s : stored) {
        const bool overModem = s.interface.type == kTypePPP && s.interface.beneath &&
                               s.interface.beneath->type == kTypeModem;
        // emplace doesn't overwrite, so with two modem services the first keeps the card's link
        // name and the second gets no entry.
        out.emplace(overModem ? QString::fromLatin1(kCardPeersName) : s.id, s.id);
    }
    return out;
}

QString serviceIdForInterface(const QString& interfaceName, const std::vector<PppPidFile>& links,
                              const OurLinks& ours) {
    // Pid files are tried first, since a PPP interface name alone doesn't tell whose link it is.
    // The "link:" and "interface:" keys must stay spelled as in madeUpServices, or the ID returned
    // would match no listed service.
    for (const auto& l : links) {
        if (l.interfaceName != interfaceName)
            continue;
        if (const auto it = ours.find(l.linkname); it != ours.end())
            return it->second;
        return madeUpServiceId(QStringLiteral("link:") + l.linkname);
    }
    return madeUpServiceId(QStringLiteral("interface:") + interfaceName);
}

}  // namespace lumora::netconfig::host
