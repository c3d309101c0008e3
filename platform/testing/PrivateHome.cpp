#include "platform/testing/PrivateHome.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>

namespace lumora::test {

namespace {

void folder(const std::string& path, const char* variable) {
    ::mkdir(path.c_str(), 0700);
    ::setenv(variable, path.c_str(), 1);
}

}  // namespace

PrivateHome::PrivateHome() : home_(dir_.file("home")) {
    // A process started without any home (a test of what the code does then) keeps it so:
    // there is no user's home to keep out of reach.
    if (!std::getenv("HOME")) {
        home_.clear();
        return;
    }
    folder(home_, "HOME");
    folder(dir_.file("home/.config"), "XDG_CONFIG_HOME");
    ::mkdir(dir_.file("home/.local").c_str(), 0700);
    folder(dir_.file("home/.local/share"), "XDG_DATA_HOME");
    folder(dir_.file("home/.local/state"), "XDG_STATE_HOME");
    folder(dir_.file("home/.cache"), "XDG_CACHE_HOME");
    // A wrapper's runtime folder (with-keyring's, a test's own) stays; the user's session
    // folder (/run/user/<uid>: its bus, keyring and sockets) does not.
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || !*runtime || std::string_view(runtime).rfind("/run/user/", 0) == 0)
        folder(dir_.file("runtime"), "XDG_RUNTIME_DIR");
}

}  // namespace lumora::test
