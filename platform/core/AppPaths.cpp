/*
 * Derives the client's folders from one app folder, which appDir() picks afresh on each call: the
 * pinned folder, then a non-empty LUMORA_APP_DIR, then the place of the loaded library, which is
 * worked out only once.
 */
#include "platform/core/AppPaths.h"

#include <dlfcn.h>

#include <cstdlib>

namespace lumora {
namespace {

std::string dirName(const std::string& p) {
    const auto slash = p.find_last_of('/');
    return slash == std::string::npos ? std::string(".") : p.substr(0, slash);
}

// Asks the dynamic loader which file holds this very function, then goes up twice:
// "/opt/app/Frameworks/lib.so" gives "/opt/app".
std::string libraryAppDir() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&libraryAppDir), &info) && info.dli_fname) {
        return dirName(dirName(info.dli_fname));
    }
    return ".";
}

std::string& pinned() {
    static std::string dir;
    return dir;
}

}  // namespace

void pinAppDir(std::string dir) {
    pinned() = std::move(dir);
}

std::string appDir() {
    if (!pinned().empty())
        return pinned();
    if (const char* env = std::getenv("LUMORA_APP_DIR"); env && *env)
        return env;
    static const std::string dir = libraryAppDir();
    return dir;
}

std::string frameworksDir() {
    return appDir() + "/Frameworks";
}
std::string pluginsDir() {
    return appDir() + "/PlugIns";
}
std::string resourcesDir() {
    return appDir() + "/Resources";
}
std::string resourcePath(const std::string& name) {
    return resourcesDir() + "/" + name;
}

}  // namespace lumora
