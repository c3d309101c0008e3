/*
 * Locks the session's default secret collection by running dbus-send as a child process and
 * turning its exit status into a bool. `why` is written only on failure.
 */
#include "platform/testing/Keyring.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace lumora::test {

bool lockDefaultKeyring(std::string& why) {
    // The Secret Service's own Lock call, as a screen locker makes it: no prompt is involved.
    const char* argv[] = {"/usr/bin/dbus-send",
                          "--session",
                          "--print-reply",
                          "--dest=org.freedesktop.secrets",
                          "/org/freedesktop/secrets",
                          "org.freedesktop.Secret.Service.Lock",
                          "array:objpath:/org/freedesktop/secrets/aliases/default",
                          nullptr};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, argv[0], &fa, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&fa);
    // posix_spawn returns the error number itself, so errno is not consulted.
    if (rc != 0) {
        why = std::string("cannot run dbus-send: ") + std::strerror(rc);
        return false;
    }
    int status = 0;
    // Retried when a signal interrupts it: otherwise `status` would still be 0, which reads as a
    // successful exit.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        why = "the Secret Service did not lock its default collection";
        return false;
    }
    return true;
}

}  // namespace lumora::test
