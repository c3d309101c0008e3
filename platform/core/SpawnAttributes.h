#pragma once
// The posix_spawn attributes of a program the suite starts as a process of its own (the
// browser's opener, a peer of a simulated run): no signal blocked and the ending signals at
// their defaults, whatever the starting thread had. The client blocks its quit signals in every
// thread to read them from a descriptor, and a child would inherit that mask through exec.
// Optionally a session of its own, so the child is not the starter's terminal's to end.
#include <signal.h>
#include <spawn.h>

namespace lumora {

class SpawnAttributes {
  public:
    explicit SpawnAttributes(bool newSession = false) {
        posix_spawnattr_init(&attr_);
        sigset_t none, defaults;
        sigemptyset(&none);
        sigemptyset(&defaults);
        for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGPIPE, SIGCHLD})
            sigaddset(&defaults, sig);
        posix_spawnattr_setsigmask(&attr_, &none);
        posix_spawnattr_setsigdefault(&attr_, &defaults);
        posix_spawnattr_setflags(&attr_,
                                 static_cast<short>(POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF |
                                                    (newSession ? POSIX_SPAWN_SETSID : 0)));
    }
    ~SpawnAttributes() { posix_spawnattr_destroy(&attr_); }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;

    const posix_spawnattr_t* get() const { return &attr_; }

  private:
    posix_spawnattr_t attr_;
};

}  // namespace lumora
