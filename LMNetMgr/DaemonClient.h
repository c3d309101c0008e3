#pragma once
// The client of the PPPoE dial daemon (lrnetd): one loopback TCP connection per process,
// shared by every PPPoE connection object and its hang-up threads.
//
// A request is a 16-bit little-endian length counting the whole request (two length bytes,
// text, NUL), then the text and a NUL. A reply is two bytes we do not interpret and the text,
// taken from one read of at most 4096 bytes.
//
// Safety: before anything is sent on a new connection, the server side of it must belong to
// the expected user (a local user could have bound the port before the daemon); sends never
// raise SIGPIPE; a reply is awaited at most the reply time-out on the injectable clock; dial
// arguments with blanks or control characters are refused before sending.
//
// Thread contract: every function may be called from any thread; each command (send and
// reply) and doquit() run under one process-wide lock. Standard C++ only.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace lmnet {

struct DaemonClientSettings {
    std::uint16_t port = 10237;
    uid_t expectedUid = 0;  // owner of the daemon's socket: root when installed
    std::chrono::milliseconds replyTimeout{10000};
};

// Process-wide; the connection centre sets them from the deployment settings at start.
void setDaemonClientSettings(const DaemonClientSettings& settings);
DaemonClientSettings daemonClientSettings();

// Opens a socket of `type` (SOCK_STREAM) connected to 127.0.0.1:`port`; the descriptor, or
// -1 with errno set. The connect is bounded by the reply time-out.
int socket_loopback_client(int port, int type);
// Sends `command` (opening the daemon connection when none is open) and reads one reply into
// `reply`. 1 on success, 0 on failure: a command longer than 4093 bytes or holding a control
// character, no daemon, a daemon of another user, a failed send, the daemon closing the
// connection or no reply within the time-out (the last three close the connection).
int socket_loopback_command(const std::string& command, std::string& reply);
// Closes the daemon connection when one is open.
void doquit();

// Whether the daemon connection is open (tests).
bool daemonConnectionOpen();

// The server side of the connected loopback socket `fd` (its peer's address) belongs to `uid`,
// as /proc/net/tcp and /proc/net/tcp6 tell. False when it cannot be found.
bool loopbackPeerOwnedBy(int fd, uid_t uid);

// A word that may cross the protocol as one argument: non-empty, no blank, no control
// character (nor DEL).
bool isDialArgument(std::string_view word);
// "pppoe dialup <interface> <marked user> <password>", or nullopt when any of the three is
// not a dial argument.
std::optional<std::string> dialCommand(std::string_view interface, std::string_view markedUser,
                                       std::string_view password);
// The same command for a log: the password shown as "***".
std::string dialCommandForLog(std::string_view interface, std::string_view markedUser);
// The user name with the marker in front.
std::string markedUserName(std::string_view marker, std::string_view user);
// A marker of the required form: two punctuation characters, then one decimal digit.
bool isUserMarker(std::string_view marker);
// A dial reply that names a dial: decimal digits only, 1..INT_MAX.
std::optional<int> parseDialReply(std::string_view reply);

// Dialling one interface through the daemon, as the PPPoE connections do it.
enum class DialResult {
    Up,             // the daemon reported "up"
    Refused,        // an argument cannot cross the protocol; nothing was sent
    CommandFailed,  // no daemon, or a command failed
    NotStarted,     // the dial reply named no dial
    NotUp,          // a tenth "none", or twenty polls without "up"
    Cancelled,      // `cancelled` said so before a poll
};
std::string_view toString(DialResult r);

struct DialOutcome {
    DialResult result = DialResult::CommandFailed;
    int pid = -1;  // the dial's id when the daemon gave one, else -1
};

// Sends the dial command, then polls "pppoe status" at most 20 times, one second apart on the
// clock: "up" succeeds, a "none" in the tenth poll or later fails, anything else waits. A
// cancel is looked at before each poll; no hang-up is sent for it (closing the connection,
// which the caller does after a failed dial, ends a dial that is not up). `log` receives the
// progress lines (the password never).
DialOutcome dialOnInterface(const std::string& interface, const std::string& markedUser,
                            const std::string& password, const std::function<bool()>& cancelled,
                            const std::function<void(const std::string&)>& log);

// Sends "pppoe hangup <pid>" up to three times one second apart, stopping at the first failed
// send, then closes the connection. Nothing is sent for pid <= 0.
void hangupDial(int pid, const std::function<void(const std::string&)>& log);

}  // namespace lmnet
