#pragma once
// lrnetd's server: the dial-daemon protocol on 127.0.0.1, one loop thread, a table of the
// daemon's own dials.
//
// Rules it keeps whatever the client sends:
// - a dial takes exactly interface, user and password; the client's marker is taken off the
//   user name;
// - only the daemon's own live dials are ever signalled (a hang-up of any other id, -1
//   included, is answered and ignored; a dial's process is signalled through its pidfd, so a
//   reused pid is never hit);
// - a dial that is not up when the connection that started it closes is ended;
// - one dial per interface: a new dial of an interface ends the earlier one and starts once it
//   has gone.
//
// Rules that keep a local program from holding the daemon (which runs as root):
// - a connection whose unsent replies pass kMaxUnsentReplies is not read (and its buffered
//   requests wait) until its client has taken them; past kUnsentRepliesLimit it is closed;
// - a refused request is logged once per connection; the rest are counted and the count is
//   logged when the connection closes;
// - a connection that sent nothing for idleTimeout, or whose request is not whole
//   requestTimeout after its first byte, is closed;
// - at maxConnections, the connection idle longest is closed to let a new one in;
// - none of these close a connection whose dial is alive (the client polls it and hangs it up
//   on that connection).
//
// Thread contract: start()/stop()/wake() and the inspection calls from any thread; the backend
// runs on the loop thread only.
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
    // A connection that sent nothing for this long is closed.
    std::chrono::milliseconds idleTimeout{60000};
    // A request must be whole this long after its first byte came.
    std::chrono::milliseconds requestTimeout{30000};
    // The time source of endGrace and the connection deadlines (tests move it, then call
    // wake()).
    std::function<std::chrono::steady_clock::time_point()> now;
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
    bool ownsLiveDial(const Conn& c) const;
    // When `c` is to be closed for a deadline; nullopt for none.
    std::optional<TimePoint> deadlineOf(const Conn& c) const;
    void checkConnectionDeadlines();
    bool evictIdlest();
    void endDial(Dial& d, bool force, const char* why);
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
    mutable std::mutex m_;        // guards the state against the inspection calls
    std::atomic<bool> stopRequested_{false};
    std::thread thread_;
};

}  // namespace lrnetd
