/*
 * Serves the network configuration on a real Linux machine: preferences live in a property list
 * guarded by a lock file, the primary service comes from the kernel's default IPv4 route, and PPP
 * links are pppd processes. Starting a link spawns pppd with its log and password on pipes, and a
 * reader thread turns log lines and the process's exit into status events. A link not started here
 * is judged by pppd's pid file and its interface's flags. A link coming up or going down, or a
 * message on the route socket, makes the primary service be worked out again, and watchers hear of
 * it only if it differs. Link and backend each have their own mutex, released before observers or
 * watchers are called.
 */
#include "platform/netconfig/LinuxNetwork.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/core/AtomicFile.h"
#include "platform/core/SpawnAttributes.h"
#include "platform/foundation/PropertyList.h"
#include "platform/netconfig/LinuxReaders.h"
#include "platform/netconfig/PppCodes.h"
#include "platform/netconfig/PppSystemFiles.h"

extern char** environ;

namespace lumora::netconfig {
namespace {

// The result is a temporary: `local8(x).c_str()` may go straight into a system call, but the
// pointer must not be kept past that expression.
std::string local8(const QString& s) {
    return QFile::encodeName(s).toStdString();
}

// Resets the caller's variable to -1, so a second call on the same descriptor does nothing and
// cannot close a number that has been reused since.
void closeFd(int& fd) {
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

// Moves a descriptor to 10 or above, so the child's dup2 onto 0 to 3 never clobbers it.
int raised(int fd) {
    if (fd < 0)
        return fd;
    // Takes the lowest free number from 10 up, with close-on-exec set. Without this, a password
    // pipe that happened to be descriptor 1 would be overwritten by the log's dup2 onto 1 before
    // it was copied to 3.
    const int high = ::fcntl(fd, F_DUPFD_CLOEXEC, 10);
    ::close(fd);
    return high;
}

// Signal 0 only probes. EPERM still means the process exists, as with a pppd run by root. The test
// for a positive pid matters because kill() treats 0 and negative numbers as process groups.
bool processAlive(int pid) {
    return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM);
}

// Gives the first IPv4 address listed for the interface, or an empty string when it has none or
// the list cannot be read.
QString ipv4Of(const QString& interfaceName) {
    if (interfaceName.isEmpty())
        return {};
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0)
        return {};
    QString out;
    const std::string name = local8(interfaceName);
    for (ifaddrs* a = list; a; a = a->ifa_next) {
        // An entry can come without an address, so `ifa_addr` is tested before its family is read.
        if (a->ifa_addr && a->ifa_addr->sa_family == AF_INET && name == a->ifa_name) {
            char buf[INET_ADDRSTRLEN] = {};
            const auto* in = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
            if (::inet_ntop(AF_INET, &in->sin_addr, buf, sizeof buf)) {
                out = QString::fromLatin1(buf);
                break;
            }
        }
    }
    ::freeifaddrs(list);
    return out;
}

// The kernel's IPv4 routes (a RTM_GETROUTE dump); nullopt when it cannot be asked.
std::optional<std::vector<host::Route>> dumpRoutes() {
    const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0)
        return std::nullopt;
    timeval tv{2, 0};  // the kernel answers at once; this only guards against a lost answer
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    // Atomic because dumps are asked for from callers' threads, link reader threads and the watch
    // thread.
    static std::atomic<std::uint32_t> seq{1};
    const QByteArray req = host::routeDumpRequest(seq++);
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(fd, req.constData(), static_cast<size_t>(req.size()), 0,
                 reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0) {
        ::close(fd);
        return std::nullopt;
    }
    std::string all;
    std::vector<char> buf(65536);
    for (;;) {
        const ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
        if (n < 0 && errno == EINTR)
            continue;
        // A timeout or error drops what has been collected: the caller gets nullopt rather than a
        // partial table that might lack the default route.
        if (n <= 0) {
            ::close(fd);
            return std::nullopt;
        }
        const std::string_view chunk(buf.data(), static_cast<size_t>(n));
        all.append(chunk);
        // The dump ends with NLMSG_DONE (or an error) in some datagram.
        bool done = false;
        // Walks the message headers of this datagram only to find the end of the dump; parsing
        // waits until all datagrams are joined. Lengths are rounded up to 4 bytes, so a message of
        // 45 bytes puts the next header 48 further on.
        for (std::size_t at = 0; at + sizeof(nlmsghdr) <= chunk.size();) {
            nlmsghdr h{};
            std::memcpy(&h, chunk.data() + at, sizeof h);
            if (h.nlmsg_type == NLMSG_DONE || h.nlmsg_type == NLMSG_ERROR)
                done = true;
            // A length below the header's own size cannot be stepped over; a length of 0 would
            // keep the loop on the same message for ever.
            if (h.nlmsg_len < sizeof h)
                break;
            at += NLMSG_ALIGN(h.nlmsg_len);
        }
        if (done)
            break;
    }
    ::close(fd);
    return host::parseRoutes(all);
}

// Owns a descriptor that is already locked, and unlocks and closes it when destroyed.
class FlockLock final : public PreferencesLock {
  public:
    explicit FlockLock(int fd) : fd_(fd) {}
    ~FlockLock() override {
        ::flock(fd_, LOCK_UN);
        ::close(fd_);
    }

  private:
    int fd_;
};

// The version is a hash of the file's bytes, so a change made by another process shows up as well.
// Equal bytes give equal versions.
QByteArray versionOf(const QByteArray& bytes) {
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
}

}  // namespace

// ---- Options ----------------------------------------------------------------------------------

LinuxOptions LinuxOptions::forDataFolder(const QString& dataFolder) {
    LinuxOptions o;
    // With an empty folder the option keeps its default; the preference methods answer NoStore
    // whenever the path is empty.
    if (!dataFolder.isEmpty())
        o.preferencesFile = dataFolder + QStringLiteral("/Config/NetworkPreferences.plist");
    return o;
}

// Only absolute paths count. XDG_DATA_HOME=/data gives /data/LumoraClient; if it is unset or
// relative, HOME=/home/u gives /home/u/.local/share/LumoraClient. With neither, the result is
// empty.
QString LinuxOptions::defaultDataFolder() {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg && xdg[0] == '/')
        return QFile::decodeName(xdg) + QStringLiteral("/LumoraClient");
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/')
        return QFile::decodeName(home) + QStringLiteral("/.local/share/LumoraClient");
    return {};
}

// ---- Link ------------------------------------------------------------------------------------

class LinuxNetwork::Link final : public PppLink, public std::enable_shared_from_this<Link> {
  public:
    // `owner` is a plain pointer that the reader thread also uses, so the backend's destructor
    // detaches its links before its own members go away.
    Link(LinuxNetwork* owner, QString serviceId, QString linkname)
        : owner_(owner), serviceId_(std::move(serviceId)), linkname_(std::move(linkname)) {}
    ~Link() override { detach(); }

    ConnectionStatus status() override {
        std::lock_guard g(m_);
        return statusLocked();
    }

    QVariantMap extendedStatus() override {
        std::lock_guard g(m_);
        const ConnectionStatus s = statusLocked();
        // While we follow the link the exact PPP phase is known from the log; otherwise only a
        // coarse one can be derived from the connection status.
        QVariantMap ppp{{kStatus, following_ ? ppp_ : pppOf(s)}, {kPPPLastCause, lastCause_}};
        QVariantMap out{{kStatus, static_cast<int>(s)}};
        if (s == ConnectionStatus::Connected) {
            QString ifname = ifname_;
            std::int64_t connectTime = connectTime_;
            if (!following_) {
                if (auto p = host::readPppPidFile(owner_->options_.runDir, linkname_)) {
                    ifname = p->interfaceName;
                    // Up since pppd wrote its pid file, as far as we can tell.
                    const qint64 ago =
                        QDateTime::currentSecsSinceEpoch() - p->modifiedSecondsSinceEpoch;
                    // Turns the file's wall-clock age into seconds since boot: written 120 seconds
                    // ago at uptime 5000 gives 4880. A file time in the future counts as an age of
                    // 0.
                    connectTime = owner_->secondsSinceBoot() - std::max<qint64>(ago, 0);
                }
            }
            // The address pppd logged is preferred; the interface's own first address is the
            // fallback, and the only source for a link we do not follow.
            const QString address = following_ && !address_.isEmpty() ? address_ : ipv4Of(ifname);
            ppp.insert(kPPPConnectTime, static_cast<qlonglong>(connectTime));
            ppp.insert(kPPPInterfaceName, ifname);
            if (!address.isEmpty())
                out.insert(kEntityIPv4, QVariantMap{{kIPv4Addresses, QStringList{address}}});
        }
        out.insert(kEntityPPP, ppp);
        return out;
    }

    // Takes the interface name under the lock but reads the counters after releasing it. With no
    // interface, or one that cannot be read, the values are those of a default InterfaceInfo.
    QVariantMap statistics() override {
        QString ifname;
        {
            std::lock_guard g(m_);
            ifname = ifname_;
            if (!following_) {
                if (auto p = host::readPppPidFile(owner_->options_.runDir, linkname_))
                    ifname = p->interfaceName;
            }
        }
        InterfaceInfo i;
        if (!ifname.isEmpty()) {
            if (auto r = host::readInterface(owner_->options_.sysfsRoot, ifname))
                i = *r;
        }
        return {{kEntityPPP, QVariantMap{{kBytesIn, qulonglong(i.bytesIn)},
                                         {kBytesOut, qulonglong(i.bytesOut)},
                                         {kPacketsIn, qulonglong(i.packetsIn)},
                                         {kPacketsOut, qulonglong(i.packetsOut)},
                                         {kErrorsIn, qulonglong(i.errorsIn)},
                                         {kErrorsOut, qulonglong(i.errorsOut)}}}};
    }

    // Checks the dial first, each fault with its own status and before anything is created, then
    // fills the pipes, spawns pppd and leaves the rest to the follow() thread. Ok means pppd was
    // spawned, not that the link is up; that arrives through the observers.
    Status start(const PppDial& dial) override {
        static const QRegularExpression idPattern(QStringLiteral("^[A-Za-z0-9-]{1,64}$"));
        if (!idPattern.match(linkname_).hasMatch())
            return Status::InvalidArgument;  // it becomes a pid file's and a script's name
        // Over a modem the remote address is the number to dial; over Ethernet (PPPoE) it is
        // the access concentrator's service to ask for.
        const QString number = dial.remoteAddress;
        // Over Ethernet the service name may be empty; it is checked only when one is given.
        if (dial.overEthernet) {
            if (!host::isInterfaceName(dial.deviceName) ||
                (!number.isEmpty() && !host::isPppoeServiceName(number)))
                return Status::InvalidArgument;
        } else if (!host::isDialString(number)) {
            return Status::InvalidArgument;
        }
        // Finds characters below 0x20 and 0x7f, such as a newline or a tab. It is applied to the
        // user name; the password is only refused for a zero character or its length.
        const auto hasControl = [](const QString& s) {
            for (QChar c : s) {
                if (c.unicode() < 0x20 || c.unicode() == 0x7f)
                    return true;
            }
            return false;
        };
        if (dial.user.isEmpty() || hasControl(dial.user) || dial.password.contains(QChar(0)) ||
            dial.password.size() > 1024)
            return Status::InvalidArgument;
        if (dial.overEthernet) {
            if (host::interfaceType(owner_->options_.sysfsRoot, dial.deviceName).isEmpty())
                return Status::NoDevice;
        } else if (dial.devicePath.isEmpty() || !QFileInfo::exists(dial.devicePath)) {
            return Status::NoDevice;
        }
        const QString pppd = owner_->pppdPath();
        if (pppd.isEmpty())
            return Status::NoProgram;
        if (!dial.overEthernet) {
            // Debian installs pppd 4754 root:dip: a user outside dip may not even run it.
            if (::access(local8(pppd).c_str(), X_OK) != 0)
                return errno == EACCES ? Status::NotPermitted : Status::NoProgram;
            // The card dials with our peers file: its chat script dials this number only.
            if (number != QLatin1String(kCardDialNumber))
                return Status::InvalidArgument;
            if (!QFileInfo::exists(owner_->options_.peersFolder + u'/' +
                                   QLatin1String(kCardPeersName)))
                return Status::NotInstalled;
            // pppd opens the port as the user who runs it: say so before it tries.
            if (::access(local8(dial.devicePath).c_str(), R_OK | W_OK) != 0 &&
                (errno == EACCES || errno == EPERM))
                return Status::AccessError;
        }

        std::thread finished;
        {
            std::lock_guard g(m_);
            // Busy also covers a live pppd that we did not start, because statusLocked() then
            // reads its pid file.
            if (following_ || statusLocked() != ConnectionStatus::Disconnected)
                return Status::Busy;
            // The previous run's thread may have ended but still needs joining, since assigning
            // over a joinable std::thread ends the process. It is joined after the lock is
            // released because it may still be inside an observer that wants `m_`.
            finished = std::move(reader_);
        }
        if (finished.joinable())
            finished.join();

        host::PppdCommand cmd;
        cmd.program = pppd;
        cmd.user = dial.user;
        cmd.linkname = linkname_;
        // Must match the dup2 onto 3 in the spawn actions below.
        cmd.passwordFd = 3;
        // The place in the set's order becomes the route metric: position 0 gets `metricBase`,
        // position 2 gets `metricBase` + 2. The kernel prefers the lower metric, so earlier
        // services win the default route. -1 stands for a service outside the order.
        if (dial.overEthernet) {
            // Only root may run this one (plug-in, linkname, noauth on the command line).
            cmd.metric =
                dial.orderPosition >= 0 ? owner_->options_.metricBase + dial.orderPosition : -1;
            cmd.pppoeInterface = dial.deviceName;
            cmd.pppoeService = number;
        } else {
            cmd.peersName = QLatin1String(kCardPeersName);
            cmd.devicePath = dial.devicePath;
        }
        const QStringList args = host::pppdArguments(cmd);

        // Close-on-exec keeps the ends out of children that other threads spawn meanwhile; a stray
        // copy of a write end would hold back the end of file.
        int logPipe[2] = {-1, -1}, pwPipe[2] = {-1, -1};
        if (::pipe2(logPipe, O_CLOEXEC) != 0)
            return Status::Failed;
        if (::pipe2(pwPipe, O_CLOEXEC) != 0) {
            closeFd(logPipe[0]);
            closeFd(logPipe[1]);
            return Status::Failed;
        }
        for (int* fd : {&logPipe[0], &logPipe[1], &pwPipe[0], &pwPipe[1]})
            *fd = raised(*fd);
        // The password waits in the pipe for the plug-in; the pipe holds far more than 1 KiB.
        QByteArray secret = dial.password.toUtf8();
        // Written before pppd exists, so it must fit in the pipe or this would block. 1024 UTF-16
        // units come to at most 3072 bytes of UTF-8. A short write counts as failure.
        const bool written = ::write(pwPipe[1], secret.constData(),
                                     static_cast<size_t>(secret.size())) == secret.size();
        // Clears this UTF-8 copy as soon as the pipe has it.
        secret.fill('\0');
        // With the write end closed, the reader meets end of file right after the password.
        closeFd(pwPipe[1]);
        if (!written) {
            closeFd(pwPipe[0]);
            closeFd(logPipe[0]);
            closeFd(logPipe[1]);
            return Status::Failed;
        }

        std::vector<std::string> argStore{local8(pppd)};
        for (const QString& a : args)
            argStore.push_back(a.toLocal8Bit().toStdString());
        // Pointers are taken only once `argStore` is complete: growing the vector may move the
        // strings and leave earlier pointers dangling.
        std::vector<char*> argv;
        for (auto& a : argStore)
            argv.push_back(a.data());
        argv.push_back(nullptr);

        // The actions run in the child in this order: input from /dev/null, output and errors into
        // the log pipe, the password on 3, and only then everything from 4 up closed, including
        // the raised originals.
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&fa, logPipe[1], 1);
        posix_spawn_file_actions_adddup2(&fa, logPipe[1], 2);
        posix_spawn_file_actions_adddup2(&fa, pwPipe[0], 3);
        posix_spawn_file_actions_addclosefrom_np(&fa, 4);  // nothing else reaches pppd
        // A session of its own: the link is not the terminal's to end, and outlives us.
        const SpawnAttributes attr(/*newSession=*/true);
        pid_t pid = 0;
        const int rc =
            ::posix_spawn(&pid, argStore[0].c_str(), &fa, attr.get(), argv.data(), environ);
        posix_spawn_file_actions_destroy(&fa);
        // The parent must drop the child's ends. If it kept the log's write end, the reader would
        // never see end of file once pppd had gone.
        closeFd(pwPipe[0]);
        closeFd(logPipe[1]);
        // Nothing in the link's state has changed yet, so a failed spawn leaves the status as it
        // was and sends no event.
        if (rc != 0) {
            closeFd(logPipe[0]);
            return Status::NoProgram;
        }
        ::fcntl(logPipe[0], F_SETFL, ::fcntl(logPipe[0], F_GETFL) | O_NONBLOCK);
        // Becomes readable when pppd exits. If the kernel refuses it the value is -1, and follow()
        // goes by the end of the log instead.
        const int pidFd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));

        std::uint64_t gen = 0;
        {
            std::lock_guard g(m_);
            // Each start gets a new generation. step(), onLogLine() and finish() compare it under
            // the lock, so late news of an earlier run cannot alter this one.
            gen = ++gen_;
            child_ = pid;
            // All state is set before the reader thread is created and under the same lock, so its
            // first log line already finds the link in the connecting state.
            following_ = true;
            status_ = ConnectionStatus::Connecting;
            ppp_ = kPppInitializing;
            lastCause_ = kPppExitOk;
            address_.clear();
            ifname_.clear();
            connectTime_ = 0;
            if (wake_[0] < 0 && ::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0)
                wake_[0] = wake_[1] = -1;
            reader_ = std::thread(
                [this, pid, logFd = logPipe[0], pidFd, gen] { follow(pid, logFd, pidFd, gen); });
        }
        // Sent after `m_` is released, so an observer can call status() without deadlock.
        notify({ConnectionStatus::Connecting, kPppInitializing});
        // The connect script (the dial), or the PPPoE discovery, is the first thing pppd runs.
        step(gen, kPppDialing);
        return Status::Ok;
    }

    // Only asks pppd to end; it does not wait. Disconnected is reported later, when follow() sees
    // the process exit. With nothing running the answer is Ok.
    Status stop() override {
        std::lock_guard g(m_);
        int pid = 0;
        if (following_) {
            pid = child_;
        } else if (auto p = host::readPppPidFile(owner_->options_.runDir, linkname_)) {
            // A pid file can outlive its process, so a pid that is no longer alive counts as
            // nothing to stop.
            pid = processAlive(p->pid) ? p->pid : 0;
        }
        if (pid <= 0)
            return Status::Ok;
        // EPERM means pppd runs as another user. Other failures, such as the process having just
        // gone, still end in Ok.
        if (::kill(pid, SIGTERM) != 0 && errno == EPERM)
            return Status::AccessError;
        return Status::Ok;
    }

    // Stops following the link (pppd goes on).
    void detach() {
        std::thread reader;
        {
            std::lock_guard g(m_);
            // Makes anything the reader still has in hand stale, so it changes no state.
            ++gen_;
            reader = std::move(reader_);
            if (wake_[1] >= 0) {
                const char w = 'w';
                [[maybe_unused]] auto n = ::write(wake_[1], &w, 1);
            }
        }
        // Joined without `m_`, which the reader may be waiting for in step() or finish().
        if (reader.joinable())
            reader.join();
        std::lock_guard g(m_);
        following_ = false;
        // Closed only after the join: the reader polls this descriptor, and its number could
        // otherwise be reused under it.
        closeFd(wake_[0]);
        closeFd(wake_[1]);
    }

  private:
    static int pppOf(ConnectionStatus s) {
        switch (s) {
            case ConnectionStatus::Connected:
                return kPppRunning;
            case ConnectionStatus::Connecting:
                return kPppInitializing;
            case ConnectionStatus::Disconnecting:
                return kPppTerminating;
            default:
                return kPppIdle;
        }
    }

    // Ours while we follow it; otherwise what pppd's pid file and the interface say.
    ConnectionStatus statusLocked() {
        if (following_)
            return status_;
        // The caller holds `m_`. A missing pid file, or one whose process has gone, reads as
        // Disconnected.
        const auto p = host::readPppPidFile(owner_->options_.runDir, linkname_);
        if (!p || !processAlive(p->pid))
            return ConnectionStatus::Disconnected;
        // A live pppd counts as Connected only when its interface is known and running; before
        // that it is Connecting.
        if (!p->interfaceName.isEmpty()) {
            const auto i = host::readInterface(owner_->options_.sysfsRoot, p->interfaceName);
            if (i && (i->flags & kInterfaceRunning))
                return ConnectionStatus::Connected;
        }
        return ConnectionStatus::Connecting;
    }

    void step(std::uint64_t gen, int ppp) {
        StatusEvent event{};
        {
            std::lock_guard g(m_);
            // Drops stale generations, links no longer followed and repeats of the current phase,
            // so a phase logged twice gives one event.
            if (gen != gen_ || !following_ || ppp_ == ppp)
                return;
            ppp_ = ppp;
            status_ = connectionStatusOf(ppp);
            if (ppp == kPppRunning)
                connectTime_ = owner_->secondsSinceBoot();
            event = {status_, ppp_};
        }
        notify(event);
        // Called without `m_`, because the backend takes its own lock there and may run watchers
        // that call back into this link.
        if (ppp == kPppRunning)
            owner_->recheckPrimary();
    }

    void onLogLine(std::uint64_t gen, const std::string& line) {
        // pppd's own words on our dial (an option it refused, a port it could not open) go to
        // the client's log; with hide-password it writes no secret.
        logPppLine(QString::fromUtf8(line.data(), static_cast<qsizetype>(line.size())).trimmed());
        const host::PppdLogEvent e = host::parsePppdLogLine(line);
        {
            std::lock_guard g(m_);
            if (gen != gen_)
                return;
            if (!e.interfaceName.isEmpty())
                ifname_ = e.interfaceName;
            if (!e.localAddress.isEmpty())
                address_ = e.localAddress;
        }
        // Comes after the name and address are stored, so an observer told that the link is up can
        // already read them from extendedStatus().
        if (e.pppStatus >= 0)
            step(gen, e.pppStatus);
    }

    void finish(std::uint64_t gen, int code) {
        bool wasUp = false;
        {
            std::lock_guard g(m_);
            if (gen != gen_)
                return;
            // Decided before the state is reset. The second test catches a link whose log had
            // already moved it from Connected to a terminating phase before the process ended.
            wasUp = status_ == ConnectionStatus::Connected || ppp_ >= kPppTerminating;
            following_ = false;
            child_ = 0;
            status_ = ConnectionStatus::Disconnected;
            ppp_ = kPppIdle;
            lastCause_ = code;
        }
        notify({ConnectionStatus::Disconnected, kPppIdle});
        if (wasUp)
            owner_->recheckPrimary();
    }

    // The reader thread's body: waits on the log, the process and the wake pipe together. It owns
    // `logFd` and `pidFd` and closes both on either way out.
    void follow(pid_t pid, int logFd, int pidFd, std::uint64_t gen) {
        std::string buffer;
        bool logOpen = true;
        // Reads until the pipe is empty, which relies on start() having made it non-blocking. A
        // partial line stays in `buffer`: "abc" followed by "def\n" gives the one line "abcdef".
        const auto drain = [&] {
            char buf[4096];
            for (;;) {
                const ssize_t n = ::read(logFd, buf, sizeof buf);
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0) {
                    // 0 is end of file and closes the log for good; EAGAIN only means no more for
                    // now.
                    if (n == 0 || errno != EAGAIN)
                        logOpen = false;
                    break;
                }
                buffer.append(buf, static_cast<size_t>(n));
                std::size_t nl;
                while ((nl = buffer.find('\n')) != std::string::npos) {
                    onLogLine(gen, buffer.substr(0, nl));
                    buffer.erase(0, nl + 1);
                }
            }
        };
        // Gives nothing while pppd still runs. Its exit code later becomes the link's last cause.
        const auto reap = [&](int flags) -> std::optional<int> {
            int st = 0;
            const pid_t r = ::waitpid(pid, &st, flags);
            if (r != pid)
                return std::nullopt;
            if (WIFEXITED(st))
                return WEXITSTATUS(st);
            return kPppExitUserRequest;  // ended by a signal
        };
        for (;;) {
            // poll() skips negative descriptors. A log at end of file is masked this way because
            // it would otherwise be reported at once every time and spin the loop.
            pollfd fds[3] = {
                {logOpen ? logFd : -1, POLLIN, 0}, {pidFd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
            if (::poll(fds, 3, -1) < 0 && errno != EINTR)
                break;
            if (fds[2].revents & POLLIN)
                break;  // detached: pppd goes on without us
            if (fds[0].revents)
                drain();
            if ((pidFd >= 0 && fds[1].revents) || (pidFd < 0 && !logOpen)) {
                // With a pidfd the exit has been signalled, so the wait need not block. Without
                // one only the log has ended, so it blocks until pppd exits.
                if (auto code = reap(pidFd >= 0 ? WNOHANG : 0)) {
                    // Picks up lines written between the last read and the exit; a final line
                    // without a newline is handed over after that.
                    drain();
                    if (!buffer.empty())
                        onLogLine(gen, buffer);
                    closeFd(logFd);
                    closeFd(pidFd);
                    finish(gen, *code);
                    return;
                }
            }
        }
        closeFd(logFd);
        closeFd(pidFd);
    }

    LinuxNetwork* owner_;
    const QString serviceId_;
    const QString linkname_;
    // Guards the changing state below, except that the reader thread polls `wake_[0]` without it;
    // detach() joins that thread before closing the pipe.
    std::mutex m_;
    // True from a successful spawn until pppd exits or detach(); otherwise the status comes from
    // the pid file.
    bool following_ = false;
    pid_t child_ = 0;
    std::uint64_t gen_ = 0;
    ConnectionStatus status_ = ConnectionStatus::Disconnected;
    int ppp_ = kPppIdle;
    int lastCause_ = kPppExitOk;
    // In seconds since boot, not wall-clock time.
    std::int64_t connectTime_ = 0;
    QString address_;
    QString ifname_;
    // Can stay joinable after its run has ended, until the next start() or detach() joins it.
    std::thread reader_;
    int wake_[2] = {-1, -1};
};

// ---- LinuxNetwork ---------------------------------------------------------------------------

LinuxNetwork::LinuxNetwork(LinuxOptions options) : options_(std::move(options)) {}

// The links are swapped out under the lock but detached without it, since detach() joins a reader
// that may be waiting for `m_` in recheckPrimary().
LinuxNetwork::~LinuxNetwork() {
    stopWatch();
    std::map<QString, std::shared_ptr<Link>> links;
    {
        std::lock_guard g(m_);
        links.swap(links_);
    }
    for (auto& [id, link] : links)
        link->detach();
}

bool LinuxNetwork::authorize(std::uint32_t) {
    // The preferences live in the user's own data folder: no rights to ask for.
    return true;
}

Status LinuxNetwork::readPreferences(QVariantMap& tree, QByteArray& version) {
    if (options_.preferencesFile.isEmpty())
        return Status::NoStore;
    QFile f(options_.preferencesFile);
    if (!f.exists()) {
        tree = tree::initial();
        // An empty version stands for a store that has no file yet.
        version.clear();
        return Status::Ok;
    }
    if (!f.open(QIODevice::ReadOnly))
        return Status::NoStore;
    const QByteArray bytes = f.readAll();
    // A damaged file is left as it is: never overwritten by an empty store.
    const auto v = readPropertyList(bytes);
    // The root must be a dictionary. `tree` and `version` are set only after this check, so a
    // failed read leaves the caller's values alone.
    if (!v || v->typeId() != QMetaType::QVariantMap)
        return Status::NoStore;
    tree = v->toMap();
    version = versionOf(bytes);
    return Status::Ok;
}

std::unique_ptr<PreferencesLock> LinuxNetwork::lockPreferences(bool wait, Status& error) {
    if (options_.preferencesFile.isEmpty()) {
        error = Status::NoStore;
        return nullptr;
    }
    const QString folder = QFileInfo(options_.preferencesFile).absolutePath();
    makeFolders(local8(folder), 0700);
    // The lock sits on a file of its own beside the preferences, so it does not depend on the file
    // that writePreferences() rewrites.
    const int fd = ::open(local8(options_.preferencesFile + QStringLiteral(".lock")).c_str(),
                          O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        error = errno == EACCES ? Status::AccessError : Status::NoStore;
        return nullptr;
    }
    int rc;
    do {
        // With `wait` this blocks until the lock is free; otherwise a lock held elsewhere fails at
        // once with EWOULDBLOCK, reported as Locked. A signal only restarts the attempt.
        rc = ::flock(fd, LOCK_EX | (wait ? 0 : LOCK_NB));
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        // `errno` is read before close(), which could change it.
        error = errno == EWOULDBLOCK ? Status::Locked : Status::Failed;
        ::close(fd);
        return nullptr;
    }
    return std::make_unique<FlockLock>(fd);
}

Status LinuxNetwork::writePreferences(const QVariantMap& tree, QByteArray& version) {
    if (options_.preferencesFile.isEmpty())
        return Status::NoStore;
    const auto bytes = writePropertyList(tree);
    // A tree that cannot be written as a property list is refused before the file is touched.
    if (!bytes)
        return Status::InvalidArgument;
    const QString folder = QFileInfo(options_.preferencesFile).absolutePath();
    makeFolders(local8(folder), 0700);
    if (!writeFileAtomically(
            local8(options_.preferencesFile),
            std::string_view(bytes->constData(), static_cast<size_t>(bytes->size())), 0600))
        return Status::NoStore;
    // Hashed from the bytes just written, so the next readPreferences() gives the same version
    // unless someone has written other content since.
    version = versionOf(*bytes);
    return Status::Ok;
}

Status LinuxNetwork::applyPreferences(const QVariantMap&) {
    // The order reaches the links we start through their route metric, when they start.
    return Status::Ok;
}

// Maps linkname to service ID, read afresh from the stored preferences on each call. An unreadable
// store gives an empty map.
std::map<QString, QString> LinuxNetwork::ourLinks() {
    QVariantMap stored;
    QByteArray version;
    if (readPreferences(stored, version) != Status::Ok)
        return {};
    return host::ourLinks(tree::services(stored));
}

// Works from the tree the caller passes in, not from the file, so both sides judge the same set of
// stored services.
std::vector<Service> LinuxNetwork::madeUpServices(const QVariantMap& storedTree) {
    const QString root = options_.sysfsRoot;
    return host::madeUpServices(
        host::readInterfaces(root), host::readPppPidFiles(options_.runDir),
        host::ourLinks(tree::services(storedTree)),
        [&](const QString& name) { return host::interfaceType(root, name); });
}

QVariant LinuxNetwork::dynamicValue(const QString& key) {
    // The global IPv4 entry is the one key answered here; others give an invalid QVariant.
    if (key != kGlobalIPv4Key)
        return {};
    const auto routes = dumpRoutes();
    if (!routes)
        return {};
    const auto route = host::defaultRoute(*routes);
    if (!route)
        return {};
    char name[IF_NAMESIZE] = {};
    // The interface can vanish between the route dump and this lookup; that reads as having no
    // primary service.
    if (!::if_indextoname(static_cast<unsigned>(route->oif), name))
        return {};
    const QString ifname = QString::fromLocal8Bit(name);
    const QString id =
        host::serviceIdForInterface(ifname, host::readPppPidFiles(options_.runDir), ourLinks());
    QVariantMap v{{kPrimaryService, id}, {kPrimaryInterface, ifname}};
    // A default route may have no gateway, as over a point-to-point link; the router key is then
    // left out.
    if (!route->gateway.isEmpty())
        v.insert(kRouter, route->gateway);
    return v;
}

void LinuxNetwork::recheckPrimary() {
    {
        std::lock_guard g(m_);
        if (watchers_.empty())
            return;
    }
    // Worked out without the lock, because it asks the kernel and reads files.
    const QString now = dynamicValue(kGlobalIPv4Key).toMap().value(kPrimaryService).toString();
    std::vector<std::shared_ptr<std::function<void(const QStringList&)>>> watchers;
    {
        std::lock_guard g(m_);
        // Compared and stored in one locked step: if two threads both find the primary moved from
        // A to B, the first stores B and tells the watchers, and the second returns here.
        if (now == lastPrimary_)
            return;
        lastPrimary_ = now;
        for (auto& [id, w] : watchers_)
            watchers.push_back(w);
    }
    const QStringList keys{QString(kGlobalIPv4Key)};
    // Called without `m_`, so a callback may add or remove watchers. The copied pointers keep each
    // callback alive even if it is removed meanwhile.
    for (auto& w : watchers)
        (*w)(keys);
}

int LinuxNetwork::addDynamicWatcher(std::function<void(const QStringList&)> changed) {
    const QString now = dynamicValue(kGlobalIPv4Key).toMap().value(kPrimaryService).toString();
    std::lock_guard g(m_);
    const int id = nextWatcher_++;
    const bool first = watchers_.empty();
    watchers_.emplace(
        id, std::make_shared<std::function<void(const QStringList&)>>(std::move(changed)));
    // Only the first watcher sets the baseline. If later ones did too, a change not yet announced
    // would be lost to those already waiting.
    if (first) {
        lastPrimary_ = now;
        // If the thread is not started, watchers still hear of changes that our own links cause
        // through recheckPrimary().
        if (options_.watchRoutes && !watchThread_.joinable() &&
            ::pipe2(watchWake_, O_CLOEXEC | O_NONBLOCK) == 0) {
            watchThread_ = std::thread([this, wake = watchWake_[0]] { watchLoop(wake); });
        }
    }
    return id;
}

void LinuxNetwork::removeDynamicWatcher(int id) {
    // Declared outside the locked block so the callback is destroyed after `m_` is released; what
    // it captured may call back into the backend as it goes.
    std::shared_ptr<std::function<void(const QStringList&)>> dropped;
    bool last = false;
    {
        std::lock_guard g(m_);
        const auto it = watchers_.find(id);
        if (it == watchers_.end())
            return;
        dropped = std::move(it->second);
        watchers_.erase(it);
        last = watchers_.empty();
    }
    if (last)
        stopWatch();
}

void LinuxNetwork::stopWatch() {
    std::thread t;
    {
        std::lock_guard g(m_);
        if (!watchThread_.joinable())
            return;
        const char w = 'w';
        [[maybe_unused]] auto n = ::write(watchWake_[1], &w, 1);
        // Moved out under the lock, so a second caller finds nothing joinable and returns.
        t = std::move(watchThread_);
    }
    if (t.get_id() == std::this_thread::get_id()) {
        t.detach();  // the last watcher went away from inside a change callback
    } else {
        // Joined without `m_`, which the loop may need in recheckPrimary().
        t.join();
    }
    std::lock_guard g(m_);
    closeFd(watchWake_[0]);
    closeFd(watchWake_[1]);
}

void LinuxNetwork::watchLoop(int wake) {
    const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
    // Without the socket the loop just ends, and only changes in our own links lead to a recheck.
    if (fd < 0)
        return;
    sockaddr_nl sa{};
    sa.nl_family = AF_NETLINK;
    // Interface, IPv4 route and IPv4 address changes can each move the default route.
    sa.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_ROUTE | RTMGRP_IPV4_IFADDR;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        ::close(fd);
        return;
    }
    std::vector<char> buf(65536);
    for (;;) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0 && errno != EINTR)
            break;
        if (fds[1].revents & POLLIN)
            break;
        if (!(fds[0].revents & POLLIN))
            continue;
        // The messages are discarded: any of them only means the routes should be read again, so a
        // burst costs one recheck. Messages lost to a full buffer do no harm, because the whole
        // table is dumped anyway.
        while (::recv(fd, buf.data(), buf.size(), 0) > 0) {
        }
        recheckPrimary();
    }
    ::close(fd);
}

std::shared_ptr<PppLink> LinuxNetwork::pppLink(const QString& serviceId) {
    // Ours run under the linkname of their kind (the card's is its peers file's), a made-up
    // PPP service's under a linkname of its own.
    QString linkname = serviceId;
    bool stored = false;
    // Searches by service ID in a map keyed by linkname.
    for (const auto& [name, id] : ourLinks()) {
        if (id == serviceId) {
            linkname = name;
            stored = true;
        }
    }
    if (!stored) {
        for (const auto& l : host::readPppPidFiles(options_.runDir)) {
            // A made-up ID is computed from the linkname, so each running linkname is put through
            // the same function and compared.
            if (host::madeUpServiceId(QStringLiteral("link:") + l.linkname) == serviceId)
                linkname = l.linkname;
        }
    }
    std::lock_guard g(m_);
    auto& link = links_[serviceId];
    // The linkname is settled on the first call for an ID; later calls return the same link with
    // its observers still attached.
    if (!link)
        link = std::make_shared<Link>(this, serviceId, linkname);
    return link;
}

std::optional<std::vector<InterfaceInfo>> LinuxNetwork::interfaces() {
    // Nullopt means the interfaces cannot be listed at all, unlike an empty list.
    if (!QFileInfo(options_.sysfsRoot).isDir())
        return std::nullopt;
    auto list = host::readInterfaces(options_.sysfsRoot);
    if (options_.readAddresses) {
        for (auto& i : list)
            i.ipv4 = ipv4Of(i.name);
    }
    return list;
}

// Whole seconds, counting time spent suspended, or 0 if the clock cannot be read.
std::int64_t LinuxNetwork::secondsSinceBoot() {
    timespec ts{};
    if (::clock_gettime(CLOCK_BOOTTIME, &ts) != 0)
        return 0;
    return ts.tv_sec;
}

QString LinuxNetwork::pppdPath() const {
    // A configured program is the only candidate: if it is not a file the result is empty, with no
    // search of PATH.
    if (!options_.pppdProgram.isEmpty())
        return QFileInfo(options_.pppdProgram).isFile() ? options_.pppdProgram : QString();
    // Also a pppd this user may not run: that is a different fault from no pppd at all.
    QStringList dirs = QString::fromLocal8Bit(qgetenv("PATH")).split(u':', Qt::SkipEmptyParts);
    // Searched after PATH, since an ordinary user's PATH often leaves out the sbin folders.
    dirs << QStringLiteral("/usr/sbin") << QStringLiteral("/sbin");
    QString found;
    for (const QString& dir : dirs) {
        const QFileInfo f(dir + QStringLiteral("/pppd"));
        if (!f.isFile())
            continue;
        if (f.isExecutable())
            return f.filePath();
        // Remembers the first pppd that cannot be run but keeps looking: an executable one in a
        // later folder still wins.
        if (found.isEmpty())
            found = f.filePath();
    }
    return found;
}

}  // namespace lumora::netconfig
