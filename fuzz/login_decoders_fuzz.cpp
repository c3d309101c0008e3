// Base64 and hexadecimal texts and UTF-8 passwords arrive from servers, files and users.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "accountlogin/Base64.h"
#include "accountlogin/TextConv.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto* text = reinterpret_cast<const char*>(data);
    (void)lumora::login::base64Decode(text, size);
    (void)lumora::login::HexCoderDecode(std::string_view(text, size));
    const auto u16 = lumora::login::utf8ToUtf16(data, size);
    if (u16 && u16->size() > size)
        __builtin_trap();  // never more units than bytes
    // The bounded form agrees with the owned one and never writes past a small buffer.
    std::uint16_t small[8];
    const int n = lumora::login::myUTF8_to_UNICODE(small, 8, data, static_cast<int>(size));
    if (n >= 0 && (!u16 || static_cast<std::size_t>(n) != u16->size()))
        __builtin_trap();
    (void)lumora::login::UnicodeToUtf8(data, size);
    return 0;
}
