// lumora-udev-rule <folder of DeviceReg.xml> <rule file>: the build step that writes the card
// rule (UdevRule.h) into the stage. Fails, writing nothing, when the device list cannot be read
// or holds a name that could not stand in a rule file.
#include <cstdio>
#include <string>

#include "LMCdmaMgr/DeviceList.h"
#include "LMCdmaMgr/UdevRule.h"
#include "platform/core/AtomicFile.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: lumora-udev-rule <folder of DeviceReg.xml> <rule file>\n");
        return 2;
    }
    const DeviceList list = loadDeviceList(argv[1]);
    if (list.code != 0) {
        std::fprintf(stderr, "lumora-udev-rule: %s/%s: %s\n", argv[1], kDeviceListFile,
                     list.error.c_str());
        return 1;
    }
    const UdevRule rule = makeUdevRule(list.records);
    if (!rule.refused.empty()) {
        for (const auto& why : rule.refused)
            std::fprintf(stderr, "lumora-udev-rule: %s/%s: %s\n", argv[1], kDeviceListFile,
                         why.c_str());
        return 1;
    }
    const std::string out = argv[2];
    const auto slash = out.rfind('/');
    if (slash != std::string::npos && slash > 0)
        lumora::makeFolders(out.substr(0, slash), 0755);
    if (const auto r = lumora::writeFileAtomically(out, rule.text, 0644); !r) {
        std::fprintf(stderr, "lumora-udev-rule: %s\n", r.message.c_str());
        return 1;
    }
    return 0;
}
