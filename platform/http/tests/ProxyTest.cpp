// Proxies as the desktop names them, through libproxy, with loopback peers: a forward proxy
// that answers for any address, an origin, and a PAC file served over HTTP. libproxy reads
// the environment here (no desktop session in the tests), which is also how it learns of a
// PAC file without one.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/http/Http.h"
#include "platform/http/Proxy.h"
#include "platform/testing/HttpServer.h"

namespace lumora::http {
namespace {

using test::HttpReply;
using test::HttpServer;

// Sets the variables for the scope; libproxy reads them at each lookup.
class Environment {
  public:
    Environment(std::initializer_list<std::pair<const char*, std::string>> vars) {
        // Only the environment speaks, whatever desktop the machine running the tests has.
        set("PX_CONFIG_ORDER", "config_envvar");
        for (const char* name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY",
                                 "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"})
            set(name, std::nullopt);
        for (const auto& [name, value] : vars)
            set(name, value);
    }
    ~Environment() {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->second)
                ::setenv(it->first.c_str(), it->second->c_str(), 1);
            else
                ::unsetenv(it->first.c_str());
        }
    }

  private:
    void set(const char* name, const std::optional<std::string>& value) {
        const char* old = std::getenv(name);
        saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

std::string hostPort(const HttpServer& s) {
    return "127.0.0.1:" + std::to_string(s.port());
}

TEST(Proxy, LibproxysAnswerInLibcurlsForm) {
    struct Row {
        std::vector<std::string> answer;
        std::optional<std::string> proxy;
    };
    const Row rows[] = {
        {{"direct://"}, ""},
        {{"http://p:3128", "direct://"}, "http://p:3128"},
        {{"https://u:pw@p:443"}, "https://u:pw@p:443"},
        {{"socks://p:1080"}, "socks5://p:1080"},
        {{"socks4://p:1080"}, "socks4://p:1080"},
        {{"socks5://p:1080"}, "socks5://p:1080"},
        // What libcurl cannot speak is passed over for the next entry.
        {{"ftp://p:21", "direct://"}, ""},
        {{"wpad://"}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const Row& r : rows)
        EXPECT_EQ(curlProxy(r.answer), r.proxy) << (r.answer.empty() ? "" : r.answer.front());
}

// The proxy of the environment, its exceptions, and a direct connection otherwise.
TEST(Proxy, FromTheEnvironment) {
    HttpServer proxy;
    {
        Environment env{{"http_proxy", "http://" + hostPort(proxy)}};
        EXPECT_EQ(proxyFor("http://origin.test/a"), "http://" + hostPort(proxy));
    }
    {
        Environment env{{"http_proxy", "http://" + hostPort(proxy)}, {"no_proxy", "origin.test"}};
        EXPECT_EQ(proxyFor("http://origin.test/a"), "");
        EXPECT_EQ(proxyFor("http://other.test/a"), "http://" + hostPort(proxy));
    }
    Environment none{};
    EXPECT_EQ(proxyFor("http://origin.test/a"), "");
}

// A PAC file decides per address, also for each redirect hop: the origin on loopback is
// reached directly, the host it redirects to only through the proxy.
TEST(Proxy, PacFilePerAddressAndPerHop) {
#if defined(__SANITIZE_ADDRESS__)
    // libproxy runs the PAC file in JavaScriptCore, whose shared_ptr use meets the copy of the
    // standard library's code that is inlined (and checked) in this program: UBSan's vptr check
    // fails inside the engine. The default build runs it.
    GTEST_SKIP() << "the PAC runner's JavaScriptCore is not built for the sanitizers";
#endif
    HttpServer proxy, origin, pac;
    // A forward proxy gets the whole address as the request's target.
    proxy.onHandler("GET", "http://far.test/end", [](const test::HttpRequestRecord& r) {
        return HttpReply::text("proxy for " + r.target);
    });
    origin.on("GET", "/start", HttpReply::redirect("http://far.test/end"));
    HttpReply script = HttpReply::text(
        "function FindProxyForURL(url, host) {\n"
        "  if (host == \"127.0.0.1\") return \"DIRECT\";\n"
        "  return \"PROXY " +
        hostPort(proxy) +
        "; DIRECT\";\n"
        "}\n");
    script.contentType = "application/x-ns-proxy-autoconfig";
    pac.on("GET", "/proxy.pac", script);
    Environment env{{"http_proxy", "pac+" + pac.url("/proxy.pac")}};

    EXPECT_EQ(proxyFor(origin.url("/start")), "");
    EXPECT_EQ(proxyFor("http://far.test/end"), "http://" + hostPort(proxy));

    Request req;
    req.url = origin.url("/start");
    const Response r = perform(req);
    ASSERT_TRUE(r.completed()) << toString(r.error);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "proxy for http://far.test/end");
    EXPECT_EQ(origin.requestCount(), 1u);
    ASSERT_EQ(proxy.requestCount(), 1u);
    EXPECT_EQ(proxy.requests()[0].target, "http://far.test/end");
}

}  // namespace
}  // namespace lumora::http
