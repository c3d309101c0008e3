// serialports_probe_port <path>: prints what probePort() finds ("open 0", "busy 16",
// "forbidden 13", "other 2"), for tests that run it as another user.
#include <cstdio>

#include "platform/serialports/PortAccess.h"

int main(int argc, char** argv) {
    if (argc != 2)
        return 2;
    const auto p = lumora::serialports::probePort(argv[1]);
    const char* names[] = {"open", "busy", "forbidden", "other"};
    std::printf("%s %d\n", names[static_cast<int>(p.access)], p.error);
    return 0;
}
