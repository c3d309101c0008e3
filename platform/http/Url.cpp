/*
 * Reads addresses with libcurl's URL parser and escapes text for queries and forms. The address
 * functions all start at parseHttp, which gives a handle only for an absolute http or https
 * address with a host. A null handle becomes false, or a fixed text in hostAndPath, so bad input
 * needs no separate error path. No state is kept between calls.
 */
#include "platform/http/Url.h"

#include <curl/curl.h>

#include <cctype>
#include <memory>
#include <optional>

namespace lumora::http {
namespace {

struct UrlDeleter {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

struct CurlText {
    char* p = nullptr;
    ~CurlText() { curl_free(p); }
};

// A component that is absent and a call that fails both give nullopt. The text is copied before t
// frees curl's buffer.
std::optional<std::string> part(CURLU* u, CURLUPart what, unsigned flags = 0) {
    CurlText t;
    if (curl_url_get(u, what, &t.p, flags) != CURLUE_OK || !t.p)
        return std::nullopt;
    return std::string(t.p);
}

// Parses an absolute address; only http and https are accepted.
UrlHandle parseHttp(std::string_view url) {
    // c_str() would end at an embedded NUL, so curl would judge only the front part of what the
    // caller holds.
    if (url.empty() || url.find('\0') != std::string_view::npos)
        return nullptr;
    UrlHandle u(curl_url());
    if (!u)
        return nullptr;
    const std::string text(url);
    if (curl_url_set(u.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK)
        return nullptr;
    const auto scheme = part(u.get(), CURLUPART_SCHEME);  // curl gives it lower-cased
    if (!scheme || (*scheme != "http" && *scheme != "https"))
        return nullptr;
    const auto host = part(u.get(), CURLUPART_HOST);
    if (!host || host->empty())
        return nullptr;
    return u;
}

}  // namespace

std::string escapeComponent(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        // Through a signed char, a byte such as 0xE4 would be negative and index outside kHex.
        const auto c = static_cast<unsigned char>(ch);
        const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                                (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' ||
                                c == '~';
        if (unreserved) {
            out.push_back(ch);
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0x0F]);
        }
    }
    return out;
}

bool isHttpUrl(std::string_view url) {
    return parseHttp(url) != nullptr;
}

bool isHttpsUrl(std::string_view url) {
    const UrlHandle u = parseHttp(url);
    return u && part(u.get(), CURLUPART_SCHEME) == "https";
}

bool sameOrigin(std::string_view a, std::string_view b) {
    const UrlHandle ua = parseHttp(a);
    const UrlHandle ub = parseHttp(b);
    if (!ua || !ub || !sameHost(a, b)) return false;
    return part(ua.get(), CURLUPART_SCHEME) == part(ub.get(), CURLUPART_SCHEME) &&
           part(ua.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT) ==
               part(ub.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
}

bool sameHost(std::string_view a, std::string_view b) {
    const UrlHandle ua = parseHttp(a);
    const UrlHandle ub = parseHttp(b);
    if (!ua || !ub) return false;
    const auto x = part(ua.get(), CURLUPART_HOST);
    const auto y = part(ub.get(), CURLUPART_HOST);
    // Equal sizes keep the index below valid for both texts.
    if (!x || !y || x->size() != y->size()) return false;
    for (std::size_t i = 0; i < x->size(); ++i)
        if (std::tolower(static_cast<unsigned char>((*x)[i])) !=
            std::tolower(static_cast<unsigned char>((*y)[i])))
            return false;
    return true;
}

std::string hostAndPath(std::string_view url) {
    const UrlHandle u = parseHttp(url);
    if (!u)
        return "(invalid address)";
    std::string out = part(u.get(), CURLUPART_HOST).value_or("");
    // Without CURLU_DEFAULT_PORT only a port written in the address comes back.
    if (const auto port = part(u.get(), CURLUPART_PORT))
        out += ":" + *port;
    out += part(u.get(), CURLUPART_PATH).value_or("/");
    return out;
}

}  // namespace lumora::http
