/*
 * The helpers here work on the bytes they are handed and keep nothing between calls. The trimming
 * functions return views into the caller's buffer, so that buffer must outlive the result, while
 * the token, list and printing functions build new strings. Character tests compare plain ASCII
 * values and so do not depend on the locale.
 */
#include "VeltranaAT/ATText.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>

namespace vat {

std::size_t MemorySearch(std::string_view data, std::string_view pattern, std::size_t from) {
    // find() would report an empty pattern as found at `from`; here it counts as absent.
    if (pattern.empty() || from > data.size())
        return std::string_view::npos;
    return data.find(pattern, from);
}

std::string_view Trim(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\r' || c == '\n' || c == '\t'; };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    return text;
}

std::string_view SkipLineEnds(std::string_view text) {
    while (!text.empty() && (text.front() == '\r' || text.front() == '\n'))
        text.remove_prefix(1);
    return text;
}

std::string TokenName(std::string_view line) {
    std::string_view name = line;
    const auto colon = line.find(':');
    if (colon == 0) {
        name = line.substr(1);
    } else if (colon != std::string_view::npos) {
        name = line.substr(0, colon);
    }
    // Blanks go before the sign, since a line such as "\r\n+CSQ: 20" has CR LF ahead of its "+". A
    // space behind the sign is not trimmed again but turns into "-".
    const auto blank = [](char c) { return c == ' ' || c == '\r' || c == '\n'; };
    while (!name.empty() && blank(name.front()))
        name.remove_prefix(1);
    while (!name.empty() && blank(name.back()))
        name.remove_suffix(1);
    if (!name.empty() && (name.front() == '+' || name.front() == '^' || name.front() == '$'))
        name.remove_prefix(1);
    std::string out(name);
    std::replace(out.begin(), out.end(), ' ', '-');
    std::replace(out.begin(), out.end(), '/', '-');
    return out;
}

std::vector<std::string> SplitTokenList(std::string_view text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    // `<=` gives an empty text, or one ending in "|", a last pass with an empty piece, which is
    // dropped: "OK| |ERROR|" gives "OK" and "ERROR".
    while (start <= text.size()) {
        const auto bar = text.find('|', start);
        const auto end = bar == std::string_view::npos ? text.size() : bar;
        std::string_view piece = text.substr(start, end - start);
        while (!piece.empty() && piece.front() == ' ')
            piece.remove_prefix(1);
        while (!piece.empty() && piece.back() == ' ')
            piece.remove_suffix(1);
        if (!piece.empty())
            out.emplace_back(piece);
        if (bar == std::string_view::npos)
            break;
        start = bar + 1;
    }
    return out;
}

std::optional<int64_t> LeadingDecimal(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' ||
                               text[i] == '\n' || text[i] == '\v' || text[i] == '\f')) {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    if (i >= text.size() || text[i] < '0' || text[i] > '9')
        return std::nullopt;
    constexpr int64_t kMax = std::numeric_limits<int32_t>::max();
    int64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        // Capped at 2147483648 after every digit, so a long digit string cannot overflow. That is
        // one above the int maximum because the negative side reaches it: "-99999999999" gives
        // -2147483648, "99999999999" gives 2147483647.
        value = std::min<int64_t>(value * 10 + (text[i] - '0'), kMax + 1);
    }
    value = negative ? -value : std::min(value, kMax);
    return value;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z')
            x = static_cast<char>(x - 'a' + 'A');
        if (y >= 'a' && y <= 'z')
            y = static_cast<char>(y - 'a' + 'A');
        if (x != y)
            return false;
    }
    return true;
}

std::string Printable(std::string_view bytes, std::size_t limit) {
    std::string out;
    const std::size_t n = std::min(bytes.size(), limit);
    for (std::size_t i = 0; i < n; ++i) {
        // Unsigned, so that byte 0x80 prints as "\x80"; a negative char would be widened and give
        // more than two digits.
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (c == '\r') {
            out += "\\r";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c >= 0x7F || c == '\\') {
            // A backslash in the input comes out as \x5C, so it cannot be mistaken for the start
            // of an escape written here.
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    if (bytes.size() > limit)
        out += "...";
    return out;
}

std::size_t CopyText(char* out, std::size_t capacity, std::string_view text) {
    if (out == nullptr || capacity == 0)
        return 0;
    // One byte is kept for the NUL. Longer text is cut, and only the returned count shows it:
    // capacity 4 and "HELLO" give "HEL" and 3.
    const std::size_t n = std::min(text.size(), capacity - 1);
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
    return n;
}

}  // namespace vat
