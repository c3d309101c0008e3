// The registration check's answer arrives from the network.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "LumoraClient/ClientReplies.h"

// Traps if parseRegistrationAnswer returns a phone longer than the input it came from;
// leadingInteger runs on the same bytes with its result ignored.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    if (const auto a = lumora::client::parseRegistrationAnswer(body))
        if (a->phone && a->phone->size() > size)
            __builtin_trap();
    (void)lumora::client::leadingInteger(body);
    return 0;
}
