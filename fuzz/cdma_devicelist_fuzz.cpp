// Fuzz target: the device list "DeviceReg.xml".
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "LMCdmaMgr/DeviceList.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const DeviceList list =
        parseDeviceList(std::string_view(reinterpret_cast<const char*>(data), size));
    if (list.code != 0 && !list.records.empty())
        __builtin_trap();
    for (const auto& r : list.records)
        if (r->matchName("") != 0)
            __builtin_trap();  // an empty name matches nothing
    return 0;
}
