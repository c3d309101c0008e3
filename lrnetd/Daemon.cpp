/*
 * Runs a single-threaded poll loop that takes text requests over loopback TCP, starts, reports and
 * ends dials through a Backend, and answers each client by the uid that owns its socket. Bytes go
 * from readFrom through the decoder and processRequests to handle; replies collect in the
 * connection's out buffer and writeTo sends them. The loop thread changes connections and dials
 * under m_, which is released during poll so that other threads can query them. listen() has to
 * succeed before start(), and stop() ends the loop, which then winds down the remaining dials.
 * dials_ and dialOrder_ hold the same ids, so every insertion or removal touches both.
 */
#include "lrnetd/Daemon.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iostream>

#include "lrnetd/PeerUid.h"
#include "lrnetd/Protocol.h"

namespace lrnetd {

// State of one client. Dials refer to it by id and not by fd: descriptor numbers are reused after
// a close, while ids count up, so a later connection does not inherit an earlier one's dials.
struct Daemon::Conn {
    int fd = -1;
    std::uint64_t id = 0;
    uid_t uid = 0;  // the owner of the client's socket
    RequestDecoder decoder;
    std::string out;
    // Stays true after the dial has gone, so from then on a status request no longer falls back to
    // the other dials of the uid.
    bool startedDial = false;
    bool closed = false;
    // Holds the whole request text. While it is set, loop() does not poll for input and
    // processRequests() handles nothing more, which keeps the replies in request order.
    std::string pendingDial;                // a dial waiting for its interface's earlier dial to go
    TimePoint lastInput;                    // when the client last sent a byte
    std::optional<TimePoint> requestBegan;  // first byte of the request not yet whole
    std::uint64_t refusedRequests = 0;

    // Pauses the handling of requests; the separate kUnsentRepliesLimit in processRequests()
    // closes the connection instead.
    bool replyBacklogFull() const { return out.size() > kMaxUnsentReplies; }
};

namespace {
// A client that keeps sending while a request of its waits cannot make us hold more than this.
constexpr std::size_t kMaxBuffered = 64 * 1024;

std::string uidText(uid_t uid) {
    return "uid " + std::to_string(uid);
}
}  // namespace

// Default summary for several dials: one link that is up decides the answer, so one dial up and
// one still trying gives "up". "connecting" means that there are live dials but none is up.
std::string Backend::status(const std::vector<const Dial*>& dials) {
    if (dials.empty())
        return "none";
    for (const Dial* d : dials) {
        if (isUp(*d))
            return "up";
    }
    return "connecting";
}

Daemon::Daemon(DaemonOptions options, std::unique_ptr<Backend> backend)
    : options_(std::move(options)), backend_(std::move(backend)) {
    // The bucket for refusal lines starts full, so the first refusals are logged at once.
    logTokens_ = options_.refusalLogBurst;
    // Non-blocking, because loop() reads it until the read fails; a blocking descriptor would hang
    // there once the counter is back at zero.
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

Daemon::~Daemon() {
    stop();
    if (listenFd_ >= 0)
        ::close(listenFd_);
    if (wakeFd_ >= 0)
        ::close(wakeFd_);
}

Daemon::TimePoint Daemon::now() const {
    return options_.now ? options_.now() : std::chrono::steady_clock::now();
}

void Daemon::log(const std::string& line) const {
    if (options_.log)
        options_.log(line);
    else
        std::cerr << "lrnetd: " << line << std::endl;
}

// Opens the listening socket. On failure it fills `error`, leaves listenFd_ at -1 and returns
// false, and run() then returns without entering the loop.
bool Daemon::listen(std::string& error) {
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listenFd_ < 0) {
        error = std::string("socket: ") + std::strerror(errno);
        return false;
    }
    // Allows the port to be bound again soon after a restart, while old connections are still in
    // TIME_WAIT.
    const int one = 1;
    ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(options_.port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);  // never reachable from another machine
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listenFd_, 16) != 0) {
        // The text is built before the close, which could change errno.
        error = "127.0.0.1:" + std::to_string(options_.port) + ": " + std::strerror(errno);
        ::close(listenFd_);
        listenFd_ = -1;
        return false;
    }
    // With port 0 the kernel picks a free port, so the real number is read back from the socket.
    socklen_t len = sizeof addr;
    ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    return true;
}

void Daemon::start() {
    thread_ = std::thread([this] { run(); });
}

// Makes the poll in loop() return. The eventfd keeps its count, so a wake that comes before the
// loop reaches poll is not lost.
void Daemon::wake() {
    const std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(wakeFd_, &one, sizeof one);
}

// The flag is set before the wake, so the loop finds it when it looks after poll.
void Daemon::requestStop() {
    stopRequested_ = true;
    wake();
}

// Can be called again, as the destructor does, since a joined thread is no longer joinable. It
// must not be called on the loop thread, which would then be joining itself.
void Daemon::stop() {
    requestStop();
    if (thread_.joinable())
        thread_.join();
}

std::vector<int> Daemon::dialIds() const {
    std::lock_guard g(m_);
    std::vector<int> ids;
    for (const auto& [pid, d] : dials_)
        ids.push_back(pid);
    return ids;
}

// Closed connections are not counted: the loop removes them before it releases the lock at the end
// of a pass.
std::size_t Daemon::connectionCount() const {
    std::lock_guard g(m_);
    return conns_.size();
}

void Daemon::run() {
    if (listenFd_ < 0)
        return;
    loop();
}

// One pass builds the poll set and the nearest deadline under the lock, polls without it, then
// handles the results under it again. The set is laid out as wake descriptor, listener,
// connections, dial processes, and the index arithmetic below depends on that order.
void Daemon::loop() {
    std::vector<pollfd> fds;
    std::vector<int> dialPids;
    while (true) {
        int timeout = -1;
        fds.clear();
        dialPids.clear();
        {
            std::lock_guard g(m_);
            fds.push_back({wakeFd_, POLLIN, 0});
            fds.push_back({listenFd_, POLLIN, 0});
            const auto t = now();
            const auto until = [&](TimePoint at) {
                // Rounded up: with 0.4 ms left, rounding down would give a timeout of 0 and the
                // loop would spin until the deadline. A deadline already past gives 0, because a
                // negative timeout makes poll wait without limit.
                const auto left = std::chrono::ceil<std::chrono::milliseconds>(at - t);
                const int ms = static_cast<int>(std::max<long long>(0, left.count()));
                timeout = timeout < 0 ? ms : std::min(timeout, ms);
            };
            for (const auto& c : conns_) {
                // Input is left in the socket while a dial waits or replies pile up. poll reports
                // POLLHUP and POLLERR even when no events are asked for.
                short events = c->pendingDial.empty() && !c->replyBacklogFull() ? POLLIN : 0;
                if (!c->out.empty())
                    events |= POLLOUT;
                fds.push_back({c->fd, events, 0});
                if (const auto at = deadlineOf(*c))
                    until(*at);
            }
            for (const auto& [pid, d] : dials_) {
                if (d.pidfd >= 0) {
                    fds.push_back({d.pidfd, POLLIN, 0});
                    dialPids.push_back(pid);
                }
                if (d.killAt)
                    until(*d.killAt);
            }
            if (logSummaryAt_)
                until(*logSummaryAt_);
        }
        const int n = ::poll(fds.data(), fds.size(), timeout);
        // An interrupted poll goes on with the pass: no entry has revents set, so just the stop
        // flag and the deadlines are looked at.
        if (n < 0 && errno != EINTR) {
            log(std::string("poll: ") + std::strerror(errno));
            break;
        }
        std::lock_guard g(m_);
        if (stopRequested_)
            break;
        if (fds[0].revents) {
            std::uint64_t v;
            while (::read(wakeFd_, &v, sizeof v) > 0) {
            }
        }
        // With 7 entries and 2 dial processes, 7 - 2 - 2 = 3 connections, at indexes 2 to 4, and
        // the dials follow at 5 and 6.
        const std::size_t connCount = fds.size() - 2 - dialPids.size();
        // Ended processes are reaped before requests are read, so a status or hang-up in the same
        // pass no longer sees their dials.
        for (std::size_t i = 0; i < dialPids.size(); ++i) {
            if (fds[2 + connCount + i].revents)
                reap(dialPids[i]);
        }
        // Connections in the order they were polled; accept() only appends.
        for (std::size_t i = 0; i < connCount && i < conns_.size(); ++i) {
            Conn& c = *conns_[i];
            const short re = fds[2 + i].revents;
            if (!c.closed && (re & (POLLIN | POLLHUP | POLLERR)))
                readFrom(c);
            // readFrom() may have closed the connection, so the flag is tested again.
            if (!c.closed && (re & POLLOUT)) {
                writeTo(c);
                // Requests held back while the replies piled up go on once they are taken.
                if (!c.closed && !c.replyBacklogFull())
                    processRequests(c);
            }
        }
        if (fds[1].revents & POLLIN)
            acceptAll();
        checkDeadlines();
        checkConnectionDeadlines();
        // Comes after the reaping and the deadlines, so a dial whose predecessor went in this pass
        // starts now and not after another event.
        retryPendingDials();
        logRefusalSummary();
        // Closing only marks a connection; the objects are removed here, at the end of the pass,
        // so that references and indexes into conns_ hold throughout it.
        conns_.erase(
            std::remove_if(conns_.begin(), conns_.end(), [](const auto& c) { return c->closed; }),
            conns_.end());
    }
    // Leaving the loop released the lock of that pass, so it is taken anew for the shutdown.
    std::lock_guard g(m_);
    shutdown();
}

// Accepts until accept4 fails, normally because no connection is waiting. A connection whose owner
// cannot be found is closed without using up a place.
void Daemon::acceptAll() {
    while (true) {
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0)
            return;
        const auto uid = ownerOf(fd);
        if (!uid) {
            ::close(fd);
            continue;
        }
        // Counts the open connections of one uid, or of all without one. Closed ones stay in
        // conns_ until the end of the pass and must not count, or an eviction would not free a
        // place.
        const auto open = [&](std::optional<uid_t> of) {
            return static_cast<std::size_t>(
                std::count_if(conns_.begin(), conns_.end(),
                              [&](const auto& c) { return !c->closed && (!of || c->uid == *of); }));
        };
        // The uid's own idlest goes first, so that one user's connections never push out
        // another's.
        const char* refusal = nullptr;
        // With a limit of 4 and 4 open, one is evicted and the new one makes 4 again. The total is
        // then counted afresh, so that eviction also helps against the overall limit. A refusal
        // follows only when no connection may be evicted.
        if (open(*uid) >= options_.maxConnectionsPerUid && !evictIdlest(*uid))
            refusal = "as many open as one uid may hold";
        else if (open(std::nullopt) >= options_.maxConnections && !evictIdlest(std::nullopt))
            refusal = "too many open";
        if (refusal) {
            refusalLine("connection of " + uidText(*uid) + " refused: " + refusal);
            ::close(fd);
            continue;
        }
        auto c = std::make_unique<Conn>();
        c->fd = fd;
        c->uid = *uid;
        c->id = nextConnId_++;
        c->lastInput = now();
        conns_.push_back(std::move(c));
    }
}

// Finds the uid behind the other end from the address pair of the connection. It logs the refusal
// itself, so the caller just closes the socket on nullopt.
std::optional<uid_t> Daemon::ownerOf(int fd) {
    sockaddr_in local{}, peer{};
    socklen_t localLen = sizeof local, peerLen = sizeof peer;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLen) != 0 ||
        ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLen) != 0 ||
        local.sin_family != AF_INET || peer.sin_family != AF_INET) {
        refusalLine("connection refused: its addresses cannot be read");
        return std::nullopt;
    }
    // This text is logged when the options_.peerUid hook gives no uid, since the hook has no way
    // to report a reason.
    std::string error = "no uid";
    const auto uid =
        options_.peerUid ? options_.peerUid(local, peer) : loopbackPeerUid(local, peer, error);
    if (!uid)
        refusalLine("connection from port " + std::to_string(ntohs(peer.sin_port)) +
                    " refused: its owner is not known (" + error + ")");
    return uid;
}

// Takes at most 4096 bytes per pass; poll reports the rest again, so one busy client does not hold
// up the others.
void Daemon::readFrom(Conn& c) {
    char buf[4096];
    const ssize_t n = ::recv(c.fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n == 0) {
        closeConnection(c, "closed by the client");
        return;
    }
    if (n < 0) {
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            closeConnection(c, "read failed");
        return;
    }
    c.lastInput = now();
    // The clock starts with the first byte and later reads leave it alone, so a request sent byte
    // by byte gets no extra time.
    if (!c.requestBegan)
        c.requestBegan = c.lastInput;
    c.decoder.feed(std::string_view(buf, static_cast<std::size_t>(n)));
    if (c.decoder.buffered() > kMaxBuffered) {
        closeConnection(c, "too much unread input");
        return;
    }
    processRequests(c);
}

// Handles the whole requests in the decoder until it needs more input, a dial has to wait, replies
// pile up or the connection closes. It is called again after a write and after a waiting dial has
// started, because the rest may already be buffered and bring no new input event.
void Daemon::processRequests(Conn& c) {
    std::string text;
    bool handled = false;
    while (!c.closed && c.pendingDial.empty() && !c.replyBacklogFull()) {
        const auto r = c.decoder.next(text);
        if (r == RequestDecoder::Result::NeedMore)
            break;
        if (r == RequestDecoder::Result::Malformed) {
            closeConnection(c, "malformed request");
            return;
        }
        handle(c, text);
        handled = true;
        if (c.out.size() > kUnsentRepliesLimit) {
            closeConnection(c, "replies not taken");
            return;
        }
    }
    // What is left after a whole request began with the last read (or is whole requests held
    // back, which the client's own unread replies hold up).
    if (c.decoder.buffered() == 0)
        c.requestBegan.reset();
    else if (handled || !c.requestBegan)
        c.requestBegan = now();
    if (!c.closed && !c.out.empty())
        writeTo(c);
}

// Sends what the socket takes and keeps the rest in out, for which loop() then polls POLLOUT.
void Daemon::writeTo(Conn& c) {
    while (!c.out.empty()) {
        // Without MSG_NOSIGNAL, a client that has gone away would raise SIGPIPE, which by default
        // ends the process.
        const ssize_t n = ::send(c.fd, c.out.data(), c.out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
                return;
            closeConnection(c, "write failed");
            return;
        }
        c.out.erase(0, static_cast<std::size_t>(n));
    }
}

// Returns false only when a dial has to wait and no reply was queued; the reply then comes from
// retryPendingDials().
bool Daemon::handle(Conn& c, const std::string& text) {
    const Command command = parseCommand(text);
    std::string reply;
    if (std::holds_alternative<DialCommand>(command))
        return startDial(c, text);
    if (std::holds_alternative<StatusCommand>(command)) {
        // The dials this connection started, once it has started any; else those of its uid
        // (a client that reconnected still sees its link; another user's link is not its own,
        // and a client told "up" would take it for its own), all of them for root.
        std::vector<const Dial*> about;
        for (const int pid : dialOrder_) {
            const Dial& d = dials_.at(pid);
            if (!d.ending && (c.startedDial ? d.owner == c.id : c.uid == 0 || d.uid == c.uid))
                about.push_back(&d);
        }
        reply = backend_->status(about);
    } else if (const auto* h = std::get_if<HangupCommand>(&command)) {
        const auto it = dials_.find(h->pid);
        if (it == dials_.end() || !mayEnd(c, it->second)) {
            // Another user's dial is answered as an unknown one: its id tells that user nothing.
            refused(c, "hang-up of " + std::to_string(h->pid) + " ignored: " +
                           (it == dials_.end() ? std::string("not a dial of this daemon")
                                               : "a dial of " + uidText(it->second.uid)));
            reply = "unknown";
        } else if (it->second.ending) {
            reply = "ok";
        } else {
            // Taken before endDial(), which may erase the dial it describes.
            reply = backend_->hangupReply(it->second);
            endDial(it->second, false, "hang-up", c.uid);
        }
    } else {
        const auto& bad = std::get<InvalidCommand>(command);
        refused(c, "request refused: " + bad.why);
        // A faulty dial request gets the same "0" as a refused dial.
        reply = bad.dial ? "0" : "error";
    }
    c.out += encodeReply(reply);
    return true;
}

// `text` must parse as a dial command, or std::get throws; handle() has checked this, and a
// waiting dial keeps the same text. All checks run again on a retry, since the table may have
// changed meanwhile.
bool Daemon::startDial(Conn& c, const std::string& text) {
    auto dial = std::get<DialCommand>(parseCommand(text));
    const auto refuse = [&](const std::string& why) {
        refused(c, "dial of " + dial.interface + " refused: " + why);
        c.out += encodeReply("0");
        return true;
    };
    // Another user's live dial on the interface refuses this one, but one already ending only
    // makes it wait. With a limit of 2 and dials on eth0 and eth1, a new dial on eth1 counts 1 and
    // passes, while one on eth2 counts 2 and is refused.
    std::size_t held = 0;
    for (const int pid : dialOrder_) {
        const Dial& d = dials_.at(pid);
        if (d.interface == dial.interface && !d.ending && !mayEnd(c, d))
            return refuse("its interface carries a dial of " + uidText(d.uid));
        // An earlier dial of the same interface is replaced, so it does not count.
        if (d.uid == c.uid && d.interface != dial.interface)
            ++held;
    }
    if (held >= options_.maxDialsPerUid)
        return refuse(uidText(c.uid) + " holds " + std::to_string(held) + " dials");
    for (const int pid : dialOrder_) {
        Dial& earlier = dials_.at(pid);
        if (earlier.interface != dial.interface)
            continue;
        if (!earlier.ending)
            endDial(earlier, false, "a new dial of its interface", c.uid);
        // endDial() may have erased the entry, so the check goes by id and not through `earlier`.
        if (dials_.count(pid)) {
            // The link's name is per interface: the new dial starts once the earlier one has
            // gone, so the two never share it.
            c.pendingDial = text;
            return false;
        }
        // The loop must stop here, because the erase invalidated its iterator. Nothing is missed:
        // the table holds at most one dial per interface.
        break;
    }
    const std::string user = stripMarker(dial.user, options_.marker);
    Backend::Start s = backend_->dial(dial.interface, user, dial.password);
    // Only the lengths of user and password go into the line, not their text.
    const std::string line = "dial " + dial.interface + " for " + uidText(c.uid) + " (user " +
                             std::to_string(user.size()) + " bytes, password " +
                             std::to_string(dial.password.size()) + " bytes) -> " + s.reply +
                             (s.pid > 0 || s.why.empty() ? std::string() : ": " + s.why);
    // A dial that started nothing is a refusal: repeated on fresh connections it must not
    // flood the log either.
    if (s.pid > 0)
        log(line);
    else
        refused(c, line);
    if (s.pid > 0) {
        if (dials_.count(s.pid)) {
            // Only a script can answer an id twice; the earlier entry is gone with its name.
            dialOrder_.erase(std::find(dialOrder_.begin(), dialOrder_.end(), s.pid));
            dials_.erase(s.pid);
        }
        Dial d;
        d.pid = s.pid;
        d.interface = dial.interface;
        d.owner = c.id;
        d.uid = c.uid;
        d.began = now();
        d.pidfd = s.pidfd;
        dials_.emplace(s.pid, std::move(d));
        dialOrder_.push_back(s.pid);
        c.startedDial = true;
    }
    c.out += encodeReply(s.reply);
    return true;
}

// Tries the waiting dials again on each pass. The text is taken out first, as startDial() sets it
// again if the interface is still occupied; otherwise the requests held behind it go on.
void Daemon::retryPendingDials() {
    for (auto& c : conns_) {
        if (c->closed || c->pendingDial.empty())
            continue;
        const std::string text = std::move(c->pendingDial);
        c->pendingDial.clear();
        if (startDial(*c, text))
            processRequests(*c);
    }
}

// Root may end any dial, other users only those of their own uid.
bool Daemon::mayEnd(const Conn& c, const Dial& d) const {
    return c.uid == 0 || c.uid == d.uid;
}

// Logs the first refusal of a connection; closeConnection() reports the number of the others.
void Daemon::refused(Conn& c, const std::string& line) {
    // A client that repeats a bad request must not fill the journal.
    if (c.refusedRequests++ == 0)
        refusalLine("connection " + std::to_string(c.id) + " (" + uidText(c.uid) + "): " + line);
}

// A token bucket: each logged line takes a token and one comes back per refill interval. `count`
// is the number of refusals the line stands for, so the summary stays right when a line covering
// several is held back.
void Daemon::refusalLine(const std::string& line, std::uint64_t count) {
    // Reconnecting for every request gets round the once-per-connection rule: all such lines
    // share one bucket, so that no local program can drown the dial lines in the journal
    // (whose own rate limit would drop them).
    const auto t = now();
    if (!logFilled_) {
        logFilled_ = t;
    } else if (options_.refusalLogRefill.count() > 0 && t > *logFilled_) {
        // With a refill of 10 s and 25 s gone by, 2 tokens are added and logFilled_ moves on 20 s,
        // so the remaining 5 s count towards the next. A full bucket sets it to now, so time spent
        // full is not saved up.
        const auto steps = (t - *logFilled_) / options_.refusalLogRefill;
        if (logTokens_ + static_cast<std::size_t>(steps) >= options_.refusalLogBurst) {
            logTokens_ = options_.refusalLogBurst;
            logFilled_ = t;
        } else {
            logTokens_ += static_cast<std::size_t>(steps);
            *logFilled_ += steps * options_.refusalLogRefill;
        }
    }
    if (logTokens_ > 0) {
        --logTokens_;
        log(line);
        return;
    }
    logHeld_ += count;
    // Set by the first line held back; later ones do not push the summary further off.
    if (!logSummaryAt_)
        logSummaryAt_ = t + options_.refusalLogSummary;
}

// Logs past the bucket, which is empty in just the case it reports. A requested stop brings the
// summary forward so that the count is not lost.
void Daemon::logRefusalSummary() {
    if (!logSummaryAt_ || (now() < *logSummaryAt_ && !stopRequested_))
        return;
    log(std::to_string(logHeld_) +
        " more refused (requests and connections whose lines were held back)");
    logHeld_ = 0;
    logSummaryAt_.reset();
}

// Gives the time until which its dials protect a connection from timeouts and eviction: nullopt
// without a live dial, TimePoint::max() once a link has been seen up, else the latest dial
// deadline. cameUp is kept, so a link that drops later still protects while its dial lives.
std::optional<Daemon::TimePoint> Daemon::shieldOf(const Conn& c) {
    std::optional<TimePoint> until;
    for (auto& [pid, d] : dials_) {
        if (d.owner != c.id || d.ending)
            continue;
        const TimePoint deadline = d.began + options_.dialTimeout;
        // Asked only past the deadline: reading the link's state costs the pppd backend files.
        if (!d.cameUp && now() >= deadline)
            d.cameUp = backend_->isUp(d);
        const TimePoint t = d.cameUp ? TimePoint::max() : deadline;
        if (!until || t > *until)
            until = t;
    }
    return until;
}

// With input last seen at 0 s, an idle limit of 300 s, a request begun at 10 s and 30 s allowed
// for it, the result is 40 s; a dial protected until 60 s moves it to 60 s. nullopt means no
// deadline.
std::optional<Daemon::TimePoint> Daemon::deadlineOf(const Conn& c) {
    if (c.closed)
        return std::nullopt;
    TimePoint at = c.lastInput + options_.idleTimeout;
    if (c.requestBegan)
        at = std::min(at, *c.requestBegan + options_.requestTimeout);
    if (const auto shield = shieldOf(c)) {
        if (*shield == TimePoint::max())
            return std::nullopt;
        at = std::max(at, *shield);
    }
    return at;
}

void Daemon::checkConnectionDeadlines() {
    const auto t = now();
    for (auto& c : conns_) {
        const auto at = deadlineOf(*c);
        if (!at || *at > t)
            continue;
        const bool idle = t >= c->lastInput + options_.idleTimeout;
        refusalLine("connection " + std::to_string(c->id) + " (" + uidText(c->uid) + ") closed: " +
                    (idle ? "nothing sent for too long" : "request not whole in time"));
        closeConnection(*c, idle ? "idle" : "request too slow");
    }
}

// Closes the connection with the oldest input, of one uid or of all, passing over those still
// protected by a dial. False means that none could go and the newcomer has to be refused.
bool Daemon::evictIdlest(std::optional<uid_t> uid) {
    const auto t = now();
    Conn* idlest = nullptr;
    for (auto& c : conns_) {
        if (c->closed || (uid && c->uid != *uid))
            continue;
        if (const auto shield = shieldOf(*c); shield && *shield > t)
            continue;
        if (!idlest || c->lastInput < idlest->lastInput)
            idlest = c.get();
    }
    if (!idlest)
        return false;
    refusalLine("connection " + std::to_string(idlest->id) + " (" + uidText(idlest->uid) +
                ") closed: the idlest at the limit");
    closeConnection(*idlest, "the connection idle longest, at the limit");
    return true;
}

// Closes the socket and marks the connection, but leaves the object for loop() to erase. Dials
// whose link is up live on without it. After 5 refused requests the line says 4 more, as the first
// had its own.
void Daemon::closeConnection(Conn& c, const char* why) {
    if (c.closed)
        return;
    c.closed = true;
    if (c.refusedRequests > 1)
        refusalLine("connection " + std::to_string(c.id) + " (" + uidText(c.uid) +
                        "): " + std::to_string(c.refusedRequests - 1) + " more requests refused",
                    c.refusedRequests - 1);
    ::close(c.fd);
    c.fd = -1;
    c.pendingDial.clear();
    // Goes through a copy, because endDial() may remove ids from dialOrder_.
    for (const int pid : std::vector<int>(dialOrder_)) {
        const auto it = dials_.find(pid);
        if (it == dials_.end())
            continue;
        Dial& d = it->second;
        // A dial nobody waits for any more would otherwise keep retrying under root.
        if (d.owner == c.id && !d.ending && !backend_->isUp(d))
            endDial(d, false, "its connection closed before the link was up");
    }
}

// Asks the backend to end a dial. If it is gone at once, the entry is erased here and `d` must not
// be used afterwards; otherwise it stays, marked as ending, until reap() removes it.
void Daemon::endDial(Dial& d, bool force, const char* why, std::optional<uid_t> by) {
    d.ending = true;
    log("ending dial " + std::to_string(d.pid) + " of " + uidText(d.uid) + ": " + why +
        (by ? " by " + uidText(*by) : std::string()));
    if (backend_->end(d, force, why)) {
        const int pid = d.pid;
        backend_->ended(d);
        dials_.erase(pid);
        dialOrder_.erase(std::find(dialOrder_.begin(), dialOrder_.end(), pid));
        return;
    }
    // A polite end gets a deadline, after which checkDeadlines() calls again with force. The
    // forced call clears it, so force is not repeated on every pass.
    if (force)
        d.killAt.reset();
    else
        d.killAt = now() + options_.endGrace;
}

// Collects an ended process and removes its dial. If it is still running, waitpid gives 0 and the
// entry stays. ECHILD means that the status was collected before, as in shutdown(), so the entry
// goes without an exit line.
void Daemon::reap(int pid) {
    const auto it = dials_.find(pid);
    if (it == dials_.end())
        return;
    int status = 0;
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r != pid && !(r < 0 && errno == ECHILD))
        return;
    Dial& d = it->second;
    if (r == pid) {
        if (WIFEXITED(status))
            log("dial " + std::to_string(pid) + " of " + uidText(d.uid) + " ended with exit code " +
                std::to_string(WEXITSTATUS(status)));
        else if (WIFSIGNALED(status))
            log("dial " + std::to_string(pid) + " of " + uidText(d.uid) + " ended by signal " +
                std::to_string(WTERMSIG(status)));
    }
    if (d.pidfd >= 0)
        ::close(d.pidfd);
    backend_->ended(d);
    dials_.erase(it);
    dialOrder_.erase(std::find(dialOrder_.begin(), dialOrder_.end(), pid));
}

void Daemon::checkDeadlines() {
    const auto t = now();
    for (const int pid : std::vector<int>(dialOrder_)) {
        const auto it = dials_.find(pid);
        if (it != dials_.end() && it->second.killAt && *it->second.killAt <= t)
            endDial(it->second, true, "still there after the grace time");
    }
}

// Runs with m_ held after the loop has ended. Connections are closed directly and not through
// closeConnection(), so their dials are ended below with the stop as the reason.
void Daemon::shutdown() {
    logRefusalSummary();
    for (auto& c : conns_) {
        if (!c->closed) {
            c->closed = true;
            ::close(c->fd);
        }
    }
    conns_.clear();
    for (const int pid : std::vector<int>(dialOrder_)) {
        const auto it = dials_.find(pid);
        if (it != dials_.end() && !it->second.ending)
            endDial(it->second, false, "lrnetd stops");
    }
    // Wait (in real time: nothing else runs now) for the processes, then kill what is left.
    const auto deadline = std::chrono::steady_clock::now() + options_.endGrace;
    while (!dials_.empty()) {
        std::vector<pollfd> fds;
        std::vector<int> pids;
        for (const auto& [pid, d] : dials_) {
            fds.push_back({d.pidfd, POLLIN, 0});
            pids.push_back(pid);
        }
        // Worked out anew each round, so several dials ending one by one share a single grace
        // time.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        ::poll(fds.data(), fds.size(), static_cast<int>(left.count()));
        for (std::size_t i = 0; i < pids.size(); ++i) {
            if (fds[i].revents)
                reap(pids[i]);
        }
    }
    for (const int pid : std::vector<int>(dialOrder_)) {
        const auto it = dials_.find(pid);
        if (it == dials_.end())
            continue;
        backend_->end(it->second, true, "lrnetd stops");
        // Waits without WNOHANG, so the forced process is really gone before the daemon stops.
        // reap() then meets ECHILD and just clears the entry.
        int status = 0;
        ::waitpid(pid, &status, 0);
        reap(pid);
    }
    if (listenFd_ >= 0) {
        ::close(listenFd_);
        // Keeps the destructor from closing the descriptor a second time.
        listenFd_ = -1;
    }
}

}  // namespace lrnetd
