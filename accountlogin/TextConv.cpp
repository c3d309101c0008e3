/*
 * Converts between the text forms that the login needs: hexadecimal digits, UTF-8, UTF-16 and form
 * encoding. For a login, the password text goes through utf8ToUtf16 and utf16leBytes before
 * encryption, and the resulting Base64 text through urlencode. The strict decoders check as they
 * go and return nullopt at the first bad character, so a caller never receives a partial result.
 * All functions work on their arguments alone.
 */
#include "accountlogin/TextConv.h"

namespace lumora::login {
namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

bool isContinuation(unsigned char b) {
    return (b & 0xC0) == 0x80;
}

}  // namespace

std::optional<std::vector<unsigned char>> HexCoderDecode(std::string_view text) {
    if (text.empty())
        return std::nullopt;
    std::vector<unsigned char> out;
    out.reserve((text.size() + 1) / 2);
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int hi = hexValue(text[i]);
        // An odd last digit counts as the high half of its byte: "ABC" gives AB C0.
        const int lo = i + 1 < text.size() ? hexValue(text[i + 1]) : 0;
        if (hi < 0 || lo < 0)
            return std::nullopt;
        out.push_back(static_cast<unsigned char>((hi << 4) | lo));
    }
    return out;
}

std::optional<std::u16string> utf8ToUtf16(const unsigned char* utf8, std::size_t len) {
    if (!utf8 && len > 0)
        return std::nullopt;
    std::u16string out;
    // Enough for any input, as no UTF-8 sequence gives more units than it has bytes.
    out.reserve(len);
    std::size_t i = 0;
    while (i < len) {
        const unsigned char b = utf8[i];
        std::uint32_t cp = 0;
        std::size_t extra = 0;
        std::uint32_t min = 0;
        if (b < 0x80) {
            cp = b;
        } else if (b >= 0xC2 && b <= 0xDF) {
            cp = b & 0x1Fu;
            extra = 1;
            min = 0x80;
        } else if (b >= 0xE0 && b <= 0xEF) {
            cp = b & 0x0Fu;
            extra = 2;
            min = 0x800;
        } else if (b >= 0xF0 && b <= 0xF4) {
            cp = b & 0x07u;
            extra = 3;
            min = 0x10000;
        } else {
            return std::nullopt;  // continuation byte as lead, C0/C1 overlong lead, F5-FF
        }
        // Since i < len the subtraction cannot wrap, and the test keeps the loop below from
        // reading past the end.
        if (extra > len - i - 1)
            return std::nullopt;
        for (std::size_t k = 1; k <= extra; ++k) {
            if (!isContinuation(utf8[i + k]))
                return std::nullopt;
            cp = (cp << 6) | (utf8[i + k] & 0x3Fu);
        }
        // The minimum refuses overlong forms: E0 80 80 decodes to 0, below 0x800. Surrogate values
        // are refused because they are no characters of their own.
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return std::nullopt;
        // Values above 0xFFFF need a surrogate pair: 0x1F600 less 0x10000 is 0xF600, which gives
        // D83D and DE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (cp >> 10));
            out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
        i += extra + 1;
    }
    return out;
}

int myUTF8_to_UNICODE(std::uint16_t* out, int outUnits, const unsigned char* utf8, int len) {
    if (!out || outUnits <= 0 || len < 0)
        return -1;
    const auto units = utf8ToUtf16(utf8, static_cast<std::size_t>(len));
    // Equal sizes fail as well, because the closing zero unit needs a place. Nothing has been
    // written to out at this point.
    if (!units || units->size() >= static_cast<std::size_t>(outUnits))
        return -1;
    for (std::size_t i = 0; i < units->size(); ++i)
        out[i] = (*units)[i];
    out[units->size()] = 0;
    return static_cast<int>(units->size());
}

std::string UnicodeToUtf8(const unsigned char* src, std::size_t len) {
    std::string out;
    if (!src)
        return out;
    out.reserve(len / 2);
    for (std::size_t i = 0; i + 1 < len; i += 2)
        out += static_cast<char>(src[i]);
    return out;
}

std::vector<unsigned char> utf16leBytes(std::u16string_view units, bool withZeroUnit) {
    std::vector<unsigned char> out;
    out.reserve(units.size() * 2 + 2);
    // Splitting by value gives the low byte first on any machine: 0x20AC becomes AC 20.
    for (char16_t u : units) {
        out.push_back(static_cast<unsigned char>(u & 0xFF));
        out.push_back(static_cast<unsigned char>(u >> 8));
    }
    if (withZeroUnit)
        out.insert(out.end(), {0, 0});
    return out;
}

std::string urlencode(const unsigned char* s, std::size_t len) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    if (!s)
        return out;
    out.reserve(len * 3);
    for (std::size_t i = 0; i < len; ++i) {
        const unsigned char c = s[i];
        // Works byte by byte, so a UTF-8 character of two bytes becomes two escapes: C3 A9 gives
        // "%C3%A9". A "+" in the input becomes "%2B" and stays distinct from a space.
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
            c == '-' || c == '.' || c == '_') {
            out += static_cast<char>(c);
        } else if (c == ' ') {
            out += '+';
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        }
    }
    return out;
}

}  // namespace lumora::login
