// The registration server's answer arrives from the network, and so does the number look-up's
// (read lower-cased, and as the selector reads it); a rotation's "Val" comes inside the answer.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "LMPassportPlugin/PassportCrypto.h"
#include "LMPassportPlugin/PassportParsers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace lumora::passport;
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    if (const auto a = parseServerAnswer(body)) {
        if (a->hasKey) {
            static const std::string key(48, 'A');
            (void)decodeRotation(a->keyVal, key, key);
        }
        if (a->keyVer)
            (void)leadingInteger(*a->keyVer);
    }
    if (const auto l = parseLookupAnswer(body)) {
        // Lower-casing leaves the length of every text as it was.
        if (l->phone && l->phone->size() > size)
            __builtin_trap();
    }
    (void)parseSelectorAnswer(body);
    (void)boolOfText(body);
    if (const auto keys = parseKeyFile(body)) {
        // Keys as the plug-in writes them (rotated key texts are Base64) read back the same.
        const auto printable = [](const std::string& s) {
            for (unsigned char c : s)
                if (c < 0x20 || c > 0x7E)
                    return false;
            return true;
        };
        if (printable(keys->key1) && printable(keys->key2)) {
            const auto back = parseKeyFile(keyFileXml(*keys));
            if (!back || back->key1 != keys->key1 || back->key2 != keys->key2 ||
                back->keyVer != keys->keyVer)
                __builtin_trap();
        }
    }
    return 0;
}
