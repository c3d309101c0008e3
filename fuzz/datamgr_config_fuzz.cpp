// Fuzz target: the "Perferences.dat" decoder and the saved-password walk over what it decodes.
#include <cstddef>
#include <cstdint>

#include "LMDataMgr/config/ConfigFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    namespace cf = lumora::configfile;
    const auto decoded = cf::decode(
        QByteArrayView(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)));
    if (decoded.status == cf::DecodeStatus::Ok) {
        const QVariantMap emptied = cf::withPasswordsEmptied(decoded.config);
        for (const auto& pw : cf::savedPasswords(emptied))
            if (!pw.value.isEmpty())
                __builtin_trap();
        (void)cf::encode(emptied);
    }
    return 0;
}
