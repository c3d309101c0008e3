#include "platform/http/Proxy.h"

#include <proxy.h>

#include <mutex>
#include <string_view>

namespace lumora::http {

std::optional<std::string> curlProxy(const std::vector<std::string>& libproxyAnswer) {
    for (const std::string& p : libproxyAnswer) {
        if (p == "direct://")
            return std::string();
        const auto colon = p.find("://");
        if (colon == std::string::npos)
            continue;
        const std::string_view scheme(p.data(), colon);
        if (scheme == "http" || scheme == "https" || scheme == "socks4" || scheme == "socks4a" ||
            scheme == "socks5" || scheme == "socks5h")
            return p;
        // A PAC file's "SOCKS" names no version; libcurl needs one, and SOCKS 5 is what
        // desktops mean by it today.
        if (scheme == "socks")
            return "socks5" + p.substr(colon);
        // Anything else (a scheme libcurl cannot speak): the next entry.
    }
    return std::nullopt;
}

std::optional<std::string> proxyFor(const std::string& url) {
    // One factory for the process: it keeps a PAC file and the desktop's settings between
    // lookups. libproxy's factory is not documented as safe for lookups from many threads at
    // once, so they take turns.
    static std::mutex m;
    std::lock_guard g(m);
    static pxProxyFactory* factory = px_proxy_factory_new();
    if (!factory)
        return std::nullopt;
    char** answer = px_proxy_factory_get_proxies(factory, url.c_str());
    if (!answer)
        return std::nullopt;
    std::vector<std::string> list;
    for (char** p = answer; *p; ++p)
        list.emplace_back(*p);
    px_proxy_factory_free_proxies(answer);
    return curlProxy(list);
}

}  // namespace lumora::http
