#pragma once
// SMS text codecs of the card's text mode. Texts come from the suite as ASCII or GBK C strings;
// format 1 sends them as they are, format 6 as UCS-2 with the most significant byte first.
// Texts handed back are ASCII (format 1) or UTF-16 little-endian bytes (format 6).
//
// Conversions go through iconv, opened per call: no process-wide locale is read or changed,
// so any thread may convert at any time.
#include <cstddef>
#include <string>
#include <string_view>

namespace vat {

class CUdpEncode {
  public:
    // GBK (or ASCII) text to UCS-2 big endian, two bytes per character. The bytes written, or
    // -1 when the text is not valid GBK or its UCS-2 form does not fit in `capacity` bytes
    // (nothing usable is written then).
    static long ASCII2Unicode(std::string_view text, unsigned char* out, unsigned long capacity);
    // `length` bytes of UCS-2 units, most significant byte first, are swapped in place (to
    // UTF-16 little endian) and appended to `out`. An odd last byte is not a unit: dropped.
    static void Unicode2Ascii(char* units, std::string& out, unsigned long length);
    // Each pair of hexadecimal digits (0-9, A-F, a-f) of the first `length` characters becomes
    // one byte, the first digit the high half. length / 2, or -1 (nothing written) when the
    // length is odd or a character is not a hexadecimal digit.
    static int gsmString2Bytes(const char* hex, unsigned char* out, int length);
    // Each byte as two upper-case hexadecimal digits, then a NUL: `out` holds 2 * count + 1
    // bytes. Returns 2 * count.
    static unsigned long gsmBytes2String(const unsigned char* bytes, char* out,
                                         unsigned long count);
    // True when `text` is hexadecimal digits of even, non-zero length.
    static bool IsHexText(std::string_view text);
};

// The format a text is sent in: 6 (UCS-2) when any byte is 0x80 or more, else 1 (also for an
// empty text).
int SmsTextFormat(std::string_view text);

// The format conversion of the SMS commands. `outLength` holds the capacity of `out` on entry
// and the bytes written on return. Format 1: copied unchanged (false when it does not fit);
// format 6: ASCII2Unicode (false when it fails); any other format: false. On false
// `outLength` is 0.
bool SmsConvertText(int format, std::string_view text, unsigned char* out,
                    unsigned long& outLength);

}  // namespace vat
