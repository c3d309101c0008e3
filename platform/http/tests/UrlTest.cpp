/*
 * Checks the address and escaping helpers on fixed texts, without any network. Most tests walk a
 * table of inputs and expected results and use EXPECT, so a failing row prints its input and the
 * remaining rows still run.
 */
#include <gtest/gtest.h>

#include "platform/http/Url.h"

namespace lumora::http {
namespace {

TEST(Url, EscapeComponent) {
    struct Row {
        // Strings rather than char pointers, because the last row holds a NUL byte: its length of
        // 2 is given explicitly, and the NUL must come out as "%00".
        std::string in, out;
    } rows[] = {
        {"", ""},
        {"abcXYZ019-._~", "abcXYZ019-._~"},  // clean values come out unchanged
        {"!*'();:@&=+$,/?%#[]", "%21%2A%27%28%29%3B%3A%40%26%3D%2B%24%2C%2F%3F%25%23%5B%5D"},
        {"a b\r\n", "a%20b%0D%0A"},
        {"\xE4\xB8\xAD", "%E4%B8%AD"},  // UTF-8 bytes of one Chinese character
        {"2013-04-09 09:05:03", "2013-04-09%2009%3A05%3A03"},
        {"\"<>\\^`{|}", "%22%3C%3E%5C%5E%60%7B%7C%7D"},
        {std::string("\0x", 2), "%00x"},
    };
    for (const auto& r : rows)
        EXPECT_EQ(escapeComponent(r.in), r.out) << r.in;
}

TEST(Url, IsHttpUrl) {
    struct Row {
        const char* url;
        bool ok;
        // Rows that leave this out expect isHttpsUrl to be false, which covers the valid http
        // addresses as well as the refused ones.
        bool https = false;
    } rows[] = {
        {"http://example.com/", true},
        {"HTTPS://Example.com:8443/a?b#c", true, true},
        {"https://example.com", true, true},
        {"http://127.0.0.1:1/", true},
        {"ftp://example.com/", false},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"/relative/path", false},
        {"example.com/path", false},
        {"", false},
        {"http://", false},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(isHttpUrl(r.url), r.ok) << r.url;
        EXPECT_EQ(isHttpsUrl(r.url), r.https) << r.url;
    }
}

TEST(Url, SameOrigin) {
    struct Row {
        const char *a, *b;
        // A port left out equals the scheme's default, 80 or 443, and host case does not count. An
        // ftp address has no origin here, so it matches nothing.
        bool same;
    } rows[] = {
        {"http://a.example/x", "http://a.example/y?z", true},
        {"http://a.example/x", "http://A.EXAMPLE:80/", true},
        {"https://a.example/", "https://a.example:443/p", true},
        {"http://a.example/", "https://a.example/", false},
        {"http://a.example/", "http://b.example/", false},
        {"http://127.0.0.1:8080/", "http://127.0.0.1:8081/", false},
        {"http://a.example/", "ftp://a.example/", false},
    };
    for (const auto& r : rows)
        EXPECT_EQ(sameOrigin(r.a, r.b), r.same) << r.a << " " << r.b;
}

TEST(Url, SameHost) {
    // Scheme and port differ here, 80 against 8443, and the host still matches; sameOrigin would
    // refuse this pair.
    EXPECT_TRUE(sameHost("http://Portal.example/a", "https://portal.EXAMPLE:8443/b"));
    EXPECT_FALSE(sameHost("http://portal.example/", "http://other.example/"));
    EXPECT_FALSE(sameHost("http://portal.example/", "/relative"));
}

TEST(Url, HostAndPathLeavesOutCredentialsQueryAndFragment) {
    struct Row {
        // A port that was written stays, and a missing path becomes "/". Text that does not parse
        // is not repeated, since it may hold a token, as one row does.
        const char *url, *logged;
    } rows[] = {
        {"http://example.com/a/b?Token=secret&Account=138", "example.com/a/b"},
        {"https://user:pw@example.com:8443/p#frag", "example.com:8443/p"},
        {"http://example.com", "example.com/"},
        {"http://127.0.0.1:5555/market?UpdateTime=1", "127.0.0.1:5555/market"},
        {"not a url Token=secret", "(invalid address)"},
        {"ftp://example.com/x", "(invalid address)"},
    };
    for (const auto& r : rows)
        EXPECT_EQ(hostAndPath(r.url), r.logged) << r.url;
}

}  // namespace
}  // namespace lumora::http
