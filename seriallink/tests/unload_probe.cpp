// Loads the serial link library into a process that holds nothing else of the suite (no Boost,
// no platform library: nothing that could have bound the library's symbols first), makes and
// releases a link and unloads the library. Exit 0 when the library has left the process, 1 when
// it is still mapped, 2 when it could not be used.
#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "include/ATComm.h"

int main(int argc, char** argv) {
    if (argc != 2)
        return 2;
    const std::string path = argv[1];
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_GLOBAL);
    if (handle == nullptr) {
        std::fprintf(stderr, "%s\n", ::dlerror());
        return 2;
    }
    auto create = reinterpret_cast<PFN_CreateATComm>(::dlsym(handle, "CreateATComm"));
    IATInitiative* link = nullptr;
    if (create == nullptr || !create(kATCommVersion, nullptr, nullptr, &link) || link == nullptr)
        return 2;
    link->Release();
    ::dlclose(handle);
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        if (line.size() >= path.size() &&
            line.compare(line.size() - path.size(), path.size(), path) == 0) {
            std::fprintf(stderr, "still mapped: %s\n", line.c_str());
            return 1;
        }
    }
    return 0;
}
