#pragma once
// How lrnetd dials: the daemon keeps the table of its dials and the protocol rules; a backend
// starts, watches and ends the dials themselves.
//
// Called on the daemon's loop thread only.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lrnetd {

struct Dial {
    int pid = 0;
    std::string interface;
    std::uint64_t owner = 0;  // the connection that started it
    uid_t uid = 0;            // the user that started it (the owner of that connection)
    std::chrono::steady_clock::time_point began;  // when it was started
    bool cameUp = false;                          // its link was seen up once
    int pidfd = -1;       // readable once the process has ended; -1 without a process
    bool ending = false;  // asked to end; not counted as alive any more
    std::optional<std::chrono::steady_clock::time_point> killAt;  // forced end when still there
};

class Backend {
  public:
    struct Start {
        int pid = 0;        // > 0: a dial is alive now and answers to this id
        int pidfd = -1;     // the process's descriptor, owned by the daemon from now on
        std::string reply;  // the reply text ("0" when nothing started)
        // Why nothing started, for the daemon's line about the refused dial (never a secret).
        // A backend does not log that itself: the daemon's line goes through its rate limit.
        std::string why;
    };

    virtual ~Backend() = default;

    // Starts a dial. `user` no longer carries the client's marker. Never logs the password.
    virtual Start dial(const std::string& interface, const std::string& user,
                       const std::string& password) = 0;
    // Whether a live dial's link is up.
    virtual bool isUp(const Dial& dial) = 0;
    // The reply to "pppoe status" given the dials it is about (alive, oldest first).
    virtual std::string status(const std::vector<const Dial*>& dials);
    // Asks a dial to end (`force`: at once). True when it is gone already (nothing to reap).
    virtual bool end(const Dial& dial, bool force, std::string_view why) = 0;
    virtual std::string hangupReply(const Dial& dial) { return "ok"; }
    // A dial's process was reaped (or a dial without a process ended).
    virtual void ended(const Dial& dial) {}
};

}  // namespace lrnetd
