/*
 * Converts SMS text between GBK, the two byte orders of UCS-2, and hexadecimal digits.
 * SmsTextFormat picks a format that SmsConvertText accepts; the latter copies the bytes for 1 and
 * calls ASCII2Unicode for 6. Results go into the caller's memory, and gsmString2Bytes and
 * gsmBytes2String take no capacity, so the caller must supply enough room.
 */
#include "VeltranaAT/UdpEncode.h"

#include <iconv.h>

#include <cerrno>
#include <cstring>

#include "platform/core/Iconv.h"

namespace vat {
namespace {

int HexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

using Iconv = lumora::IconvHandle;

}  // namespace

long CUdpEncode::ASCII2Unicode(std::string_view text, unsigned char* out, unsigned long capacity) {
    if (out == nullptr && capacity != 0)
        return -1;
    if (text.empty())
        return 0;
    // glibc's iconv aborts the process on a null output buffer; nothing fits in none anyway.
    if (capacity == 0)
        return -1;
    Iconv cd("UCS-2BE", "GBK");
    if (!cd.ok())
        return -1;
    // iconv's signature asks for a non-const input pointer, but the text itself is not written to.
    char* in = const_cast<char*>(text.data());
    std::size_t inLeft = text.size();
    char* dst = reinterpret_cast<char*>(out);
    std::size_t outLeft = capacity;
    // iconv advances dst and lowers outLeft as it writes: "A" becomes 00 41, two bytes.
    const std::size_t r = ::iconv(cd.get(), &in, &inLeft, &dst, &outLeft);
    // EILSEQ/EINVAL: not GBK (or a character UCS-2 cannot hold); E2BIG: does not fit.
    if (r == static_cast<std::size_t>(-1) || inLeft != 0)
        return -1;
    // A stateless conversion: nothing is held back for a final flush.
    return static_cast<long>(capacity - outLeft);
}

void CUdpEncode::Unicode2Ascii(char* units, std::string& out, unsigned long length) {
    if (units == nullptr)
        return;
    const unsigned long whole = length - length % 2;
    // Swaps each pair, 4E 1A to 1A 4E. The caller's buffer changes too, so a second call on it
    // would swap the bytes back.
    for (unsigned long i = 0; i < whole; i += 2) {
        const char hi = units[i];
        units[i] = units[i + 1];
        units[i + 1] = hi;
    }
    out.append(units, whole);
}

int CUdpEncode::gsmString2Bytes(const char* hex, unsigned char* out, int length) {
    if (hex == nullptr || length < 0 || length % 2 != 0)
        return -1;
    // A full check before the first write, so that a bad digit near the end leaves out untouched.
    for (int i = 0; i < length; ++i) {
        if (HexValue(hex[i]) < 0)
            return -1;
    }
    for (int i = 0; i < length; i += 2) {
        // "4E" gives 4 * 16 + 14 = 78.
        out[i / 2] = static_cast<unsigned char>(HexValue(hex[i]) * 16 + HexValue(hex[i + 1]));
    }
    return length / 2;
}

unsigned long CUdpEncode::gsmBytes2String(const unsigned char* bytes, char* out,
                                          unsigned long count) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    for (unsigned long i = 0; i < count; ++i) {
        out[2 * i] = kDigits[bytes[i] >> 4];
        out[2 * i + 1] = kDigits[bytes[i] & 0x0F];
    }
    out[2 * count] = '\0';
    return 2 * count;
}

bool CUdpEncode::IsHexText(std::string_view text) {
    if (text.empty() || text.size() % 2 != 0)
        return false;
    for (const char c : text) {
        if (HexValue(c) < 0)
            return false;
    }
    return true;
}

int SmsTextFormat(std::string_view text) {
    for (const char c : text) {
        // Plain char may be signed; without the cast a byte such as B0 would be negative and never
        // reach 0x80.
        if (static_cast<unsigned char>(c) >= 0x80)
            return 6;
    }
    return 1;
}

bool SmsConvertText(int format, std::string_view text, unsigned char* out,
                    unsigned long& outLength) {
    // Saved first, since the next line clears the same variable so that each failure below leaves
    // 0.
    const unsigned long capacity = outLength;
    outLength = 0;
    if (format == 1) {
        if (text.size() > capacity)
            return false;
        // An empty view may hold a null pointer, which memcpy must not be given even for 0 bytes.
        if (!text.empty())
            std::memcpy(out, text.data(), text.size());
        outLength = text.size();
        return true;
    }
    if (format == 6) {
        const long n = CUdpEncode::ASCII2Unicode(text, out, capacity);
        if (n < 0)
            return false;
        outLength = static_cast<unsigned long>(n);
        return true;
    }
    return false;
}

}  // namespace vat
