/*
 * Carries text commands to a dial daemon over one loopback TCP socket kept for the whole process,
 * and builds the dial and hang-up sequences on top of it. A command opens the socket when none is
 * open, checks in the kernel's TCP tables who owns the far end, sends one framed request and takes
 * one reply. A failure in sending or receiving closes the socket, so the next command starts on a
 * fresh one. Dialling sends one dial command, reads an id from its reply and then polls the
 * status. Waits follow the installed clock, so a manual clock can drive the time-outs and pauses.
 */
#include "LMNetMgr/DaemonClient.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>

#include "platform/core/Clock.h"

namespace lmnet {

namespace {

using lumora::Clock;

// With the two length bytes and the closing NUL, the longest request is 4093 + 3 = 4096 bytes.
constexpr std::size_t kMaxCommandText = 4093;
constexpr std::size_t kReplyRead = 4096;

// Separate from the command lock, so a command that already holds that one can still read the
// settings.
std::mutex g_settingsMutex;
DaemonClientSettings g_settings;

// The one daemon connection and the lock every command holds.
std::mutex g_commandMutex;
// -1 means no connection. Read and changed only with g_commandMutex held.
int g_fd = -1;

void console(const std::string& line) {
    std::cerr << line << std::endl;
}

// Waits for `events` on `fd` until `deadline` on the installed clock. Under a manual clock
// the wait ends when the clock is advanced past the deadline, not by real time.
bool waitFor(int fd, short events, Clock::TimePoint deadline) {
    Clock& clock = Clock::current();
    const bool manual = clock.isManual();
    int wake = -1;
    std::shared_ptr<lumora::detail::WakeNode> node;
    if (manual) {
        // Registered before the clock is first read: an advance that falls between that read and
        // the poll leaves the eventfd readable, so the poll returns at once and the wake-up isn't
        // lost.
        wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        node = lumora::detail::registerWake([wake] {
            const std::uint64_t one = 1;
            [[maybe_unused]] auto n = ::write(wake, &one, sizeof one);
        });
    }
    bool ready = false;
    while (true) {
        const auto now = clock.now();
        // Tested before polling, so once the deadline has passed the answer is false even if the
        // descriptor has become ready.
        if (now >= deadline)
            break;
        int timeout = -1;
        if (!manual) {
            // Rounded up: with 0.4 ms left, rounding down would give a zero time-out and the loop
            // would spin until the deadline.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
            timeout = static_cast<int>(std::min<long long>(left.count(), INT_MAX));
        }
        pollfd fds[2] = {{fd, events, 0}, {wake, POLLIN, 0}};
        const int n = ::poll(fds, manual ? 2 : 1, timeout);
        if (n < 0 && errno != EINTR)
            break;
        // Error and hang-up events count as ready too; the caller's next send, recv or SO_ERROR
        // query tells what happened.
        if (fds[0].revents) {
            ready = true;
            break;
        }
        // The counter must be drained, or poll would report it readable again at once and the loop
        // would spin while the clock stands still.
        if (manual && fds[1].revents) {
            std::uint64_t v;
            [[maybe_unused]] auto r = ::read(wake, &v, sizeof v);
        }
    }
    // Unregistered before the eventfd is closed, since the wake callback writes to that descriptor
    // number.
    if (node)
        lumora::detail::unregisterWake(node);
    if (wake >= 0)
        ::close(wake);
    return ready;
}

Clock::TimePoint replyDeadline() {
    return Clock::current().now() + daemonClientSettings().replyTimeout;
}

// The caller holds g_commandMutex. Harmless when nothing is open.
void closeConnectionLocked() {
    if (g_fd >= 0)
        ::close(g_fd);
    g_fd = -1;
}

// Sends without blocking and waits for room only when the socket buffer is full, continuing after
// the bytes already taken. On false, part of the request may have gone out, so the stream can't be
// used for another request.
bool sendAll(int fd, const std::string& bytes, Clock::TimePoint deadline) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n =
            ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            if (!waitFor(fd, POLLOUT, deadline))
                return false;
            continue;
        }
        return false;
    }
    return true;
}

// One /proc/net/tcp* address: "0100007F:2801" (IPv4) or the 32-digit IPv6 form.
struct ProcAddress {
    std::string host;
    unsigned port = 0;
};

// The host stays as hex text, to be compared with loopbackHex(); only the port becomes a number,
// so "0100007F:27FD" gives port 10237. A port without hex digits makes stoul throw, which ends in
// false.
bool parseProcAddress(const std::string& text, ProcAddress& out) {
    const auto colon = text.find(':');
    if (colon == std::string::npos)
        return false;
    out.host = text.substr(0, colon);
    try {
        out.port = static_cast<unsigned>(std::stoul(text.substr(colon + 1), nullptr, 16));
    } catch (...) {
        return false;
    }
    return true;
}

// 127.0.0.1 as the kernel prints it: the address's bytes read as one native word.
std::string loopbackHex(bool ipv6) {
    // On a little-endian machine the network-order bytes 7F 00 00 01 read as the word 0x0100007F,
    // hence "0100007F". Printing the same native word keeps the match right on either byte order.
    const std::uint32_t raw = htonl(INADDR_LOOPBACK);
    char v4[9];
    std::snprintf(v4, sizeof v4, "%08X", raw);
    if (!ipv6)
        return v4;
    // ::ffff:127.0.0.1 as four native words.
    const std::uint32_t ffff = htonl(0x0000ffff);
    // Sixteen zeros and two words of eight digits, plus the NUL. On a little-endian machine the
    // text is "0000000000000000FFFF00000100007F".
    char v6[33];
    std::snprintf(v6, sizeof v6, "0000000000000000%08X%s", ffff, v4);
    return v6;
}

// States a server side can be in while our connect has returned: established, or still a
// request socket (shown under the listener's owner).
bool isLiveState(const std::string& st) {
    return st == "01" || st == "03";
}

}  // namespace

void setDaemonClientSettings(const DaemonClientSettings& settings) {
    std::lock_guard g(g_settingsMutex);
    g_settings = settings;
}

DaemonClientSettings daemonClientSettings() {
    std::lock_guard g(g_settingsMutex);
    return g_settings;
}

bool loopbackPeerOwnedBy(int fd, uid_t uid) {
    sockaddr_in local{}, peer{};
    socklen_t len = sizeof local;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) != 0 ||
        local.sin_family != AF_INET)
        return false;
    len = sizeof peer;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0 ||
        peer.sin_addr.s_addr != htonl(INADDR_LOOPBACK))
        return false;
    const unsigned ourPort = ntohs(local.sin_port);
    const unsigned serverPort = ntohs(peer.sin_port);
    int found = 0;
    // Both tables are searched because a server listening on an IPv6 socket that also takes IPv4
    // has its side listed in tcp6, under the mapped address.
    for (const bool ipv6 : {false, true}) {
        std::ifstream in(ipv6 ? "/proc/net/tcp6" : "/proc/net/tcp");
        const std::string loop = loopbackHex(ipv6);
        std::string line;
        std::getline(in, line);  // header
        while (std::getline(in, line)) {
            std::istringstream f(line);
            std::string slot, localText, remoteText, state, queues, timer, retransmits;
            long long owner = -1;
            if (!(f >> slot >> localText >> remoteText >> state >> queues >> timer >> retransmits >>
                  owner))
                continue;
            ProcAddress l, r;
            if (!parseProcAddress(localText, l) || !parseProcAddress(remoteText, r))
                continue;
            // Local and remote are seen from the server: its port is local and ours is remote. Our
            // own end of the connection is listed the other way round, so its owner is not
            // mistaken for the server's.
            if (l.host != loop || l.port != serverPort || r.host != loop || r.port != ourPort ||
                !isLiveState(state))
                continue;
            // One matching row of another user is enough to refuse, whatever other rows say.
            if (owner != static_cast<long long>(uid))
                return false;
            ++found;
        }
    }
    return found > 0;
}

// The descriptor stays non-blocking, also after the connect, so users of it must wait for
// readiness themselves.
int socket_loopback_client(int port, int type) {
    const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return -1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0)
        return fd;
    if (errno != EINPROGRESS) {
        // close() may change errno, so the connect error is kept for the caller.
        const int e = errno;
        ::close(fd);
        errno = e;
        return -1;
    }
    if (!waitFor(fd, POLLOUT, replyDeadline())) {
        ::close(fd);
        errno = ETIMEDOUT;
        return -1;
    }
    // Writability only says that the connect has ended; SO_ERROR says whether it succeeded.
    int error = 0;
    socklen_t len = sizeof error;
    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len);
    if (error != 0) {
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

int socket_loopback_command(const std::string& command, std::string& reply) {
    reply.clear();
    if (command.size() > kMaxCommandText)
        return 0;
    // A NUL inside the text would end it early for a reader that stops at the NUL. Blanks pass
    // here, as they separate the arguments; isDialArgument() keeps them out of a single one.
    for (const char c : command) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x20 || b == 0x7f)
            return 0;
    }
    // Held until the reply is in, so replies can't be mixed up between threads. Another command or
    // doquit() may therefore wait as long as the connect and reply time-outs together.
    std::lock_guard g(g_commandMutex);
    const DaemonClientSettings settings = daemonClientSettings();
    // An open connection is reused as it is: a changed port or expected user takes effect only
    // after it has been closed.
    if (g_fd < 0) {
        const int fd = socket_loopback_client(settings.port, SOCK_STREAM);
        if (fd < 0) {
            console(std::string("socket_loopback_client error (") + std::strerror(errno) + ")");
            return 0;
        }
        // Any local user could have taken the port first; such a listener gets nothing.
        if (!loopbackPeerOwnedBy(fd, settings.expectedUid)) {
            console("the server on 127.0.0.1:" + std::to_string(settings.port) +
                    " is not the dial daemon (not owned by uid " +
                    std::to_string(settings.expectedUid) + ")");
            ::close(fd);
            return 0;
        }
        g_fd = fd;
    }
    // For "pppoe status" the length is 12 + 3 = 15, sent as the bytes 0F 00 ahead of the text and
    // its NUL.
    const std::size_t length = command.size() + 3;
    std::string request;
    request.reserve(length);
    request.push_back(static_cast<char>(length & 0xff));
    request.push_back(static_cast<char>((length >> 8) & 0xff));
    request += command;
    request.push_back('\0');

    // One deadline covers sending and waiting for the reply; the connect above had its own.
    const auto deadline = replyDeadline();
    if (!sendAll(g_fd, request, deadline)) {
        closeConnectionLocked();
        return 0;
    }
    if (!waitFor(g_fd, POLLIN, deadline)) {
        console("no reply from the dial daemon in time");
        // Closed so that a late reply can't be taken for the answer to the next command.
        closeConnectionLocked();
        return 0;
    }
    char buf[kReplyRead];
    const ssize_t n = ::recv(g_fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n <= 0) {
        closeConnectionLocked();
        console("server socket closed ");
        return 0;
    }
    // A reply of one or two bytes has no text: the command still succeeds, with `reply` empty.
    // Without a NUL the text runs to the end of what was read.
    if (n > 2) {
        const std::string_view text(buf + 2, static_cast<std::size_t>(n) - 2);
        reply.assign(text.substr(0, text.find('\0')));
    }
    return 1;
}

void doquit() {
    std::lock_guard g(g_commandMutex);
    closeConnectionLocked();
}

bool daemonConnectionOpen() {
    std::lock_guard g(g_commandMutex);
    return g_fd >= 0;
}

// Bytes from 0x80 up pass, so UTF-8 text can be an argument.
bool isDialArgument(std::string_view word) {
    if (word.empty())
        return false;
    for (const char c : word) {
        const auto b = static_cast<unsigned char>(c);
        if (b <= 0x20 || b == 0x7f)
            return false;
    }
    return true;
}

std::optional<std::string> dialCommand(std::string_view interface, std::string_view markedUser,
                                       std::string_view password) {
    // A blank would split an argument in two: a password "x D f" would name a log file.
    if (!isDialArgument(interface) || !isDialArgument(markedUser) || !isDialArgument(password))
        return std::nullopt;
    std::string c = "pppoe dialup ";
    c.append(interface).append(" ").append(markedUser).append(" ").append(password);
    return c;
}

std::string dialCommandForLog(std::string_view interface, std::string_view markedUser) {
    std::string c = "pppoe dialup ";
    c.append(interface).append(" ").append(markedUser).append(" ***");
    return c;
}

std::string markedUserName(std::string_view marker, std::string_view user) {
    return std::string(marker) + std::string(user);
}

// The cast to unsigned char matters, since ispunct is undefined for negative values. "!#3" passes;
// "!#" and "a#3" do not.
bool isUserMarker(std::string_view marker) {
    const auto punct = [](char c) { return std::ispunct(static_cast<unsigned char>(c)) != 0; };
    return marker.size() == 3 && punct(marker[0]) && punct(marker[1]) && marker[2] >= '0' &&
           marker[2] <= '9';
}

std::optional<int> parseDialReply(std::string_view reply) {
    // Ten digits hold INT_MAX (2147483647) and can't overflow the 64-bit sum. "9999999999" is then
    // refused by the range check, "0" likewise, while "0042" gives 42.
    if (reply.empty() || reply.size() > 10)
        return std::nullopt;
    long long value = 0;
    for (const char c : reply) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    if (value < 1 || value > INT_MAX)
        return std::nullopt;
    return static_cast<int>(value);
}

std::string_view toString(DialResult r) {
    switch (r) {
        case DialResult::Up:
            return "up";
        case DialResult::Refused:
            return "refused";
        case DialResult::CommandFailed:
            return "command failed";
        case DialResult::NotStarted:
            return "not started";
        case DialResult::NotUp:
            return "not up";
        case DialResult::Cancelled:
            return "cancelled";
    }
    // Reached only by a value outside the enumeration.
    return "?";
}

namespace {

// One second on the clock, as the other waits of the connections.
void pause(Clock::Duration d) {
    std::mutex m;
    lumora::ClockCondition cv(m);
    std::unique_lock lock(m);
    // The predicate is never true and nobody else knows this condition, so only the clock ends the
    // wait.
    cv.waitFor(lock, d, [] { return false; });
}

constexpr int kMaxPolls = 20;
// Counted in polls, not in "none" replies: if polls 1 to 9 gave some other text, a "none" in poll
// 10 still ends the dial.
constexpr int kNoneTolerated = 9;  // the first nine "none" replies are waited out

}  // namespace

DialOutcome dialOnInterface(const std::string& interface, const std::string& markedUser,
                            const std::string& password, const std::function<bool()>& cancelled,
                            const std::function<void(const std::string&)>& log) {
    DialOutcome out;
    log("[LMNetMgr] connectProc");
    const auto command = dialCommand(interface, markedUser, password);
    if (!command) {
        log("[LMNetMgr] dial arguments refused: a blank or control character");
        out.result = DialResult::Refused;
        return out;
    }
    log("[LMNetMgr] do command:" + dialCommandForLog(interface, markedUser));
    std::string reply;
    if (!socket_loopback_command(*command, reply)) {
        out.result = DialResult::CommandFailed;
        return out;
    }
    const auto pid = parseDialReply(reply);
    if (!pid) {
        log("[LMNetMgr] dialup return 0");
        out.result = DialResult::NotStarted;
        return out;
    }
    // Set before polling, so the caller has the id to hang up with even when the outcome is a
    // cancel or a failure.
    out.pid = *pid;
    log("[LMNetMgr] dialup... " + std::to_string(*pid));
    for (int poll = 1; poll <= kMaxPolls; ++poll) {
        if (cancelled && cancelled()) {
            out.result = DialResult::Cancelled;
            return out;
        }
        if (!socket_loopback_command("pppoe status", reply)) {
            log("[LMNetMgr] get ppp status error");
            out.result = DialResult::CommandFailed;
            return out;
        }
        if (reply == "up") {
            log("[LMNetMgr] dialup success,result:" + reply);
            out.result = DialResult::Up;
            return out;
        }
        if (reply == "none" && poll > kNoneTolerated) {
            out.result = DialResult::NotUp;
            return out;
        }
        // No pause after the last poll: twenty polls take nineteen pauses.
        if (poll < kMaxPolls)
            pause(std::chrono::seconds(1));
    }
    out.result = DialResult::NotUp;
    return out;
}

// The command lock is free during the pauses, so commands of other threads may run between two
// tries.
void hangupDial(int pid, const std::function<void(const std::string&)>& log) {
    log("[LMNetMgr] pppoe disconnect pid:" + std::to_string(pid));
    if (pid > 0) {
        const std::string command = "pppoe hangup " + std::to_string(pid);
        std::string reply;
        for (int i = 0; i < 3; ++i) {
            if (i > 0)
                pause(std::chrono::seconds(1));
            // A failed exchange has closed the connection; going on would open a new one just to
            // repeat the hang-up.
            if (!socket_loopback_command(command, reply))
                break;
        }
    }
    // Done for an id of 0 or less too. The connection is shared, so this closes it for the other
    // users in the process as well; their next command opens it again.
    doquit();
}

}  // namespace lmnet
