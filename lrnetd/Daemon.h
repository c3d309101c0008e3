#pragma once
// lrnetd's server: the dial-daemon protocol on 127.0.0.1, one loop thread, a table of the
// daemon's own dials.
//
// Rules it keeps whatever the client sends:
// - each connection's user is the uid that owns the client's socket, learned from the kernel
//   when the connection is accepted (a connection whose owner cannot be learned is closed);
// - a dial takes exactly interface, user and password; the client's marker is taken off the
//   user name;
// - only the daemon's own live dials are ever signalled (a hang-up of any other id, -1
//   included, is answered and ignored; a dial's process is signalled through its pidfd, so a
//   reused pid is never hit);
// - a dial is hung up or replaced only by the uid that started it, or by root; to any other
//   uid it does not exist (its hang-up is answered as for an unknown id, "pppoe status"
//   leaves it out) except that a dial of its interface is refused;
// - a dial that is not up when the connection that started it closes is ended;
// - one dial per interface: a new dial of an interface ends the earlier one and starts once it
//   has gone.
//
// Rules that keep a local program from holding the daemon (which runs as root):
// - one uid holds at most maxDialsPerUid dials (those still ending included; a new dial does
//   not count the one of its interface that it replaces) and maxConnectionsPerUid
//   connections; a new connection past that closes the uid's own idlest;
// - a connection whose unsent replies pass kMaxUnsentReplies is not read (and its buffered
//   requests wait) until its client has taken them; past kUnsentRepliesLimit it is closed;
// - a connection that sent nothing for idleTimeout, or whose request is not whole
//   requestTimeout after its first byte, is closed;
// - at maxConnections, the connection idle longest is closed to let a new one in;
// - none of these close a connection whose dial is alive and either up or younger than
//   dialTimeout (the client polls it and hangs it up on that connection);
// - a refused request is logged once per connection and the rest counted; the lines about
//   refused requests and refused or cut connections share one token bucket
//   (refusalLogBurst lines, one more every refusalLogRefill), and what it held back is logged
//   as one "N more refused" line per refusalLogSummary. Dial and hang-up lines always go out.
//
// Thread contract: start()/stop()/wake() and the inspection calls from any thread; the backend
// runs on the loop thread only.
#include <netinet/in.h>
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "lrnetd/Backend.h"

namespace lrnetd {

struct DaemonOptions {
    std::uint16_t port = 10237;  // 0: a free port, see Daemon::port()
    std::string marker = "^#2";  // the client's user-name marker
    // How long a dial asked to end may take before it is killed.
    std::chrono::milliseconds endGrace{5000};
    std::size_t maxConnections = 16;
    // What one uid may hold: a client uses one connection and one dial at a time (a second one
    // while a dial it gave up or replaced is still ending).
    std::size_t maxConnectionsPerUid = 4;
    std::size_t maxDialsPerUid = 3;
    // A dial not up this long after it started no longer keeps its connection open.
    std::chrono::milliseconds dialTimeout{90000};
    // A connection that sent nothing for this long is closed.
    std::chrono::milliseconds idleTimeout{60000};
    // A request must be whole this long after its first byte came.
    std::chrono::milliseconds requestTimeout{30000};
    // The refusal lines' token bucket and the period of its summary line.
    std::size_t refusalLogBurst = 20;
    std::chrono::milliseconds refusalLogRefill{5000};
    std::chrono::milliseconds refusalLogSummary{60000};
    // The time source of endGrace, the deadlines and the log bucket (tests move it, then call
    // wake()).
    std::function<std::chrono::steady_clock::time_point()> now;
    // The uid owning the client's end of an accepted connection (`local` is the daemon's end);
    // nullopt refuses the connection. Default: the kernel's socket table (loopbackPeerUid).
    std::function<std::optional<uid_t>(const sockaddr_in& local, const sockaddr_in& peer)> peerUid;
    // Where log lines go (default: standard error). Never given a password.
    std::function<void(const std::string&)> log;
};

// Unsent replies past which a connection is no longer read.
inline constexpr std::size_t kMaxUnsentReplies = 64 * 1024;
// Unsent replies past which a connection is closed.
inline constexpr std::size_t kUnsentRepliesLimit = 1024 * 1024;

class Daemon {
  public:
    Daemon(DaemonOptions options, std::unique_ptr<Backend> backend);
    // As stop().
    ~Daemon();
    Daemon(const Daemon&) = delete;
    Daemon& operator=(const Daemon&) = delete;

    // Binds 127.0.0.1:<port>. False with `error` when it cannot.
    bool listen(std::string& error);
    std::uint16_t port() const { return port_; }

    // Runs the loop on the calling thread until stop() (after listen()).
    void run();
    // Runs the loop on a thread of its own.
    void start();
    // Ends every dial (waiting up to endGrace, then killing), closes every connection and the
    // listener, and returns when the loop has ended. Harmless when not running.
    void stop();
    // stop() without the wait: safe in a signal handler (main() then lets run() return).
    void requestStop();
    // Makes the loop look at its deadlines again (after the test's time source moved).
    void wake();

    // Inspection: the ids of the dials alive (not yet reaped), and open connections.
    std::vector<int> dialIds() const;
    std::size_t connectionCount() const;
    Backend& backend() { return *backend_; }

  private:
    struct Conn;

    using TimePoint = std::chrono::steady_clock::time_point;
    TimePoint now() const;
    void log(const std::string& line) const;
    void loop();
    void acceptAll();
    void readFrom(Conn& c);
    void writeTo(Conn& c);
    void processRequests(Conn& c);
    bool handle(Conn& c, const std::string& text);     // false: the request waits
    bool startDial(Conn& c, const std::string& text);  // false: the request waits
    void closeConnection(Conn& c, const char* why);
    void refused(Conn& c, const std::string& line);
    // Whether `c` may hang up or replace `d`.
    bool mayEnd(const Conn& c, const Dial& d) const;
    // Logs a line about refused requests or refused or cut connections through the bucket;
    // `count` is what it stands for in the summary when it is held back.
    void refusalLine(const std::string& line, std::uint64_t count = 1);
    void logRefusalSummary();
    std::optional<uid_t> ownerOf(int fd);
    // Until when a dial of `c` keeps it open (TimePoint::max(): its link came up); nullopt:
    // none does.
    std::optional<TimePoint> shieldOf(const Conn& c);
    // When `c` is to be closed for a deadline; nullopt for none.
    std::optional<TimePoint> deadlineOf(const Conn& c);
    void checkConnectionDeadlines();
    // Closes the idlest connection that no dial keeps open, of `uid` only when given.
    bool evictIdlest(std::optional<uid_t> uid);
    // `by`: the uid whose request ends it.
    void endDial(Dial& d, bool force, const char* why, std::optional<uid_t> by = std::nullopt);
    void reap(int pid);
    void checkDeadlines();
    void retryPendingDials();
    void shutdown();

    DaemonOptions options_;
    std::unique_ptr<Backend> backend_;
    int listenFd_ = -1;
    int wakeFd_ = -1;
    std::uint16_t port_ = 0;
    std::uint64_t nextConnId_ = 1;
    std::vector<std::unique_ptr<Conn>> conns_;
    std::map<int, Dial> dials_;   // by pid
    std::vector<int> dialOrder_;  // pids, oldest first
    // The refusal lines' bucket: tokens left, when it was last filled, what was held back
    // and when that is summed up.
    std::size_t logTokens_ = 0;
    std::optional<TimePoint> logFilled_;
    std::uint64_t logHeld_ = 0;
    std::optional<TimePoint> logSummaryAt_;
    mutable std::mutex m_;  // guards the state against the inspection calls
    std::atomic<bool> stopRequested_{false};
    std::thread thread_;
};

}  // namespace lrnetd
