/*
 * Turns bytes into Base64 text and back over one shared alphabet. The decoding table is worked out
 * from that alphabet at compile time, so both directions agree on the order of the characters.
 * Encoding takes three bytes at a time and fills the last group up with "="; decoding gathers six
 * bits per character and releases three bytes after every fourth one. Neither direction keeps
 * state between calls.
 */
#include "accountlogin/Base64.h"

#include <array>
#include <cstdint>
#include <cstring>

namespace lumora::login {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<std::int8_t, 256> makeDecodeTable() {
    std::array<std::int8_t, 256> t{};
    // Zero is the value of 'A', so characters outside the alphabet need -1 to be told apart from
    // it.
    for (auto& v : t)
        v = -1;
    for (int i = 0; i < 64; ++i)
        t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
    return t;
}
constexpr auto kDecode = makeDecodeTable();

}  // namespace

std::string base64Encode(const unsigned char* data, std::size_t len) {
    std::string out;
    if (!data)
        return out;
    out.reserve((len + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= len; i += 3) {
        const std::uint32_t v =
            (std::uint32_t{data[i]} << 16) | (std::uint32_t{data[i + 1]} << 8) | data[i + 2];
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    // One or two bytes remain. A single byte 0x4D gives v = 0x4D0000, whose top two groups are 19
    // and 16, so the text becomes "TQ==".
    if (const std::size_t rest = len - i; rest > 0) {
        std::uint32_t v = std::uint32_t{data[i]} << 16;
        if (rest == 2)
            v |= std::uint32_t{data[i + 1]} << 8;
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::optional<std::vector<unsigned char>> base64Decode(const char* text, std::size_t len) {
    if (!text)
        return std::nullopt;
    // `len` may be an upper bound only (npos for a zero-ended text): reserve for what is there.
    len = ::strnlen(text, len);
    std::vector<unsigned char> out;
    // The two extra bytes are for what an incomplete last group can add.
    out.reserve(len / 4 * 3 + 2);
    std::uint32_t acc = 0;
    int count = 0;
    bool fillSeen = false;
    for (std::size_t i = 0; i < len && text[i] != '\0'; ++i) {
        if (text[i] == '=') {
            fillSeen = true;
            break;
        }
        const int v = kDecode[static_cast<unsigned char>(text[i])];
        if (v < 0)
            continue;
        acc = (acc << 6) | static_cast<std::uint32_t>(v);
        if (++count == 4) {
            out.push_back(static_cast<unsigned char>(acc >> 16));
            out.push_back(static_cast<unsigned char>(acc >> 8));
            out.push_back(static_cast<unsigned char>(acc));
            acc = 0;
            count = 0;
        }
    }
    // One left-over character (six bits) gives no byte; followed by "=" the text is broken.
    if (count == 1 && fillSeen)
        return std::nullopt;
    // Two characters carry twelve bits, the lowest four being fill: "TQ" gathers 0x4D0 and gives
    // 0x4D. Three characters carry eighteen bits, the lowest two being fill.
    if (count == 2) {
        out.push_back(static_cast<unsigned char>(acc >> 4));
    } else if (count == 3) {
        out.push_back(static_cast<unsigned char>(acc >> 10));
        out.push_back(static_cast<unsigned char>(acc >> 2));
    }
    return out;
}

}  // namespace lumora::login
