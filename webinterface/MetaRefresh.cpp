#include "webinterface/MetaRefresh.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>

#include "platform/http/Url.h"

namespace lumora::web {
namespace {

bool isValidUtf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        int extra = 0;
        unsigned min = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            extra = 1;
            min = 0x80;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2;
            min = 0x800;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3;
            min = 0x10000;
        } else {
            return false;
        }
        if (i + extra >= s.size())
            return false;
        unsigned cp = c & (0x3F >> extra);
        for (int k = 1; k <= extra; ++k) {
            const auto t = static_cast<unsigned char>(s[i + k]);
            if ((t & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (t & 0x3F);
        }
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += extra + 1;
    }
    return true;
}

// Strict conversion to UTF-8: nullopt at the first byte sequence the encoding does not have.
std::optional<std::string> convert(const char* from, std::string_view in) {
    iconv_t cd = iconv_open("UTF-8", from);
    if (cd == reinterpret_cast<iconv_t>(-1))
        return std::nullopt;
    std::string out(in.size() * 4 + 16, '\0');
    char* src = const_cast<char*>(in.data());
    std::size_t srcLeft = in.size();
    char* dst = out.data();
    std::size_t dstLeft = out.size();
    const std::size_t rc = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
    iconv_close(cd);
    if (rc == static_cast<std::size_t>(-1) || srcLeft != 0)
        return std::nullopt;
    out.resize(out.size() - dstLeft);
    return out;
}

// Tried in order when the page is not UTF-8.
constexpr const char* kFallbackEncodings[] = {"GB18030", "GB2312", "MACINTOSH"};

// The head of a page: its first kMetaRefreshScanBytes, without a UTF-8 sequence the cut
// left incomplete (the rest of a UTF-8 page would otherwise fail the UTF-8 check).
std::string_view headOf(std::string_view body) {
    if (body.size() <= kMetaRefreshScanBytes)
        return body;
    std::string_view head = body.substr(0, kMetaRefreshScanBytes);
    std::size_t lead = head.size();
    int continuation = 0;
    while (lead > 0 && continuation < 3 &&
           (static_cast<unsigned char>(head[lead - 1]) & 0xC0) == 0x80) {
        --lead;
        ++continuation;
    }
    if (lead == 0)
        return head;
    const auto c = static_cast<unsigned char>(head[lead - 1]);
    const int length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    if (length > 1 && length > continuation + 1)
        head.remove_suffix(std::size_t(continuation) + 1);
    return head;
}

}  // namespace

std::optional<std::string> decodePage(std::string_view body) {
    if (body.empty())
        return std::nullopt;
    if (isValidUtf8(body))
        return std::string(body);
    for (const char* enc : kFallbackEncodings)
        if (auto text = convert(enc, body))
            return text;
    return std::nullopt;
}

std::optional<std::string> findMetaRefreshUrl(std::string_view body) {
    const auto text = decodePage(headOf(body));
    if (!text)
        return std::nullopt;
    // Lower-casing ASCII only keeps every byte where it was, so an offset found in the
    // lower-cased copy cuts the address out of the original text in its own case.
    std::string lower = *text;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; });
    const auto marker = lower.find("http-equiv=\"refresh\"");
    if (marker == std::string::npos)
        return std::nullopt;
    const auto start = lower.find("url=", marker);
    if (start == std::string::npos)
        return std::nullopt;
    const auto end = lower.find('"', start + 4);
    if (end == std::string::npos)
        return std::nullopt;
    std::string url = text->substr(start + 4, end - start - 4);
    const bool printable = std::all_of(url.begin(), url.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u > 0x20 && u < 0x7F;
    });
    if (!printable || !lumora::http::isHttpUrl(url))
        return std::nullopt;
    return url;
}

}  // namespace lumora::web
