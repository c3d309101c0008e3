// Fuzz target: the province resource parsers.
#include <cstddef>
#include <cstdint>

#include "LMDataMgr/LMProvinceMgr.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArrayView bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const auto prefixes = lumora::province::parsePrefixes(bytes);
    // No key or value may hold a comma. Input that yields no prefixes passes, as the loop then has
    // nothing to check.
    for (auto it = prefixes.cbegin(); it != prefixes.cend(); ++it)
        if (it.key().contains(u',') || it.value().contains(u','))
            __builtin_trap();
    (void)lumora::province::parseOrder(bytes);
    return 0;
}
