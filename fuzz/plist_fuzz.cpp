// Property lists come from resources and data files a user (or a damaged disk) can change.
#include <cstddef>
#include <cstdint>

#include "platform/foundation/PropertyList.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    if (auto v = lumora::readPropertyList(bytes)) {
        // What we read we must be able to write and read back to the same value.
        if (auto out = lumora::writePropertyList(*v)) {
            auto again = lumora::readPropertyList(*out);
            if (!again || *again != *v)
                __builtin_trap();
        }
    }
    return 0;
}
