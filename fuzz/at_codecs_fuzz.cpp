// The engine's text codecs over arbitrary bytes: message texts of the user (GBK or ASCII) made
// into the card's format, the card's hexadecimal bodies and UCS-2 units read back, and the token
// names cut from the card's lines. The first byte is the size of the caller's buffer; every
// buffer is exactly that large, so a write past it is caught.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "VeltranaAT/ATText.h"
#include "VeltranaAT/UdpEncode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    const std::size_t capacity = data[0] * 2u;
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

    // The user's text into the card's format.
    const int format = vat::SmsTextFormat(text);
    std::vector<unsigned char> out(capacity);
    unsigned long written = capacity;
    if (vat::SmsConvertText(format, text, out.data(), written)) {
        if (written > capacity || (format == 6 && written % 2 != 0))
            std::abort();
        if (format == 1 &&
            (written != text.size() || std::memcmp(out.data(), text.data(), written)))
            std::abort();
        // UCS-2 back to UTF-16LE: every whole unit swapped, an odd last byte dropped.
        std::string units(reinterpret_cast<const char*>(out.data()), written);
        std::string back;
        vat::CUdpEncode::Unicode2Ascii(units.data(), back, written);
        if (back.size() != written / 2 * 2)
            std::abort();
    } else if (written != 0) {
        std::abort();
    }

    // Hexadecimal bodies: what decodes comes back upper-cased through the encoder.
    const int length = static_cast<int>(std::min(text.size(), capacity));
    std::vector<unsigned char> bytes(static_cast<std::size_t>(length / 2));
    const int n = vat::CUdpEncode::gsmString2Bytes(text.data(), bytes.data(), length);
    if (n != (vat::CUdpEncode::IsHexText(text.substr(0, static_cast<std::size_t>(length)))
                  ? length / 2
                  : (length == 0 ? 0 : -1)))
        std::abort();
    if (n > 0) {
        std::vector<char> hex(2 * static_cast<std::size_t>(n) + 1);
        vat::CUdpEncode::gsmBytes2String(bytes.data(), hex.data(), static_cast<unsigned long>(n));
        for (int i = 0; i < length; ++i) {
            const char c = text[static_cast<std::size_t>(i)];
            if (hex[static_cast<std::size_t>(i)] != (c >= 'a' && c <= 'f' ? c - 'a' + 'A' : c))
                std::abort();
        }
    }

    // Line helpers of the link and the parsers.
    const std::string name = vat::TokenName(text);
    if (name.find_first_of(" /") != std::string::npos || name.size() > text.size())
        std::abort();
    for (const auto& token : vat::SplitTokenList(text)) {
        if (token.empty() || token.find('|') != std::string::npos)
            std::abort();
    }
    if (const auto v = vat::LeadingDecimal(text); v && (*v < INT32_MIN || *v > INT32_MAX))
        std::abort();
    const std::string shown = vat::Printable(text, capacity);
    for (const char c : shown) {
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7f)
            std::abort();
    }
    std::vector<char> copy(capacity);
    const std::size_t copied = vat::CopyText(copy.data(), capacity, text);
    if (capacity > 0 && (copied >= capacity || copy[copied] != '\0'))
        std::abort();
    return 0;
}
