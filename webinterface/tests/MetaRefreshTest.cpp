#include <gtest/gtest.h>

#include "webinterface/MetaRefresh.h"

namespace lumora::web {
namespace {

TEST(MetaRefresh, DecodePage) {
    EXPECT_EQ(decodePage(""), std::nullopt);
    EXPECT_EQ(decodePage("plain"), "plain");
    EXPECT_EQ(decodePage("\xE4\xB8\xAD\xE6\x96\x87"), "\xE4\xB8\xAD\xE6\x96\x87");  // UTF-8
    EXPECT_EQ(decodePage("\xD6\xD0\xCE\xC4"), "\xE4\xB8\xAD\xE6\x96\x87");          // GBK "中文"
    // Not UTF-8 and not GB 18030 (0xFF never starts a character there): Mac Roman.
    EXPECT_EQ(decodePage("a\xFF"), "a\xCB\x87");
}

TEST(MetaRefresh, FindsTheAddress) {
    struct Row {
        std::string page;
        std::optional<std::string> url;
    } rows[] = {
        {R"(<meta http-equiv="refresh" content="0;url=http://portal.example/Login?A=B">)",
         "http://portal.example/Login?A=B"},
        // Markers in any case; the address keeps its own.
        {R"(<META HTTP-EQUIV="Refresh" CONTENT="3; URL=https://Host.Example/Path">)",
         "https://Host.Example/Path"},
        // A GBK page around the marker.
        {"<title>\xD6\xD0\xCE\xC4</title><meta http-equiv=\"refresh\" "
         "content=\"0;url=http://a.example/x\">",
         "http://a.example/x"},
        {R"(<meta http-equiv="refresh" content="5">)", std::nullopt},  // no address
        {R"(<meta http-equiv="refresh" content="0;url=http://a.example/x)", std::nullopt},
        {R"(<meta content="0;url=http://a.example/x">)", std::nullopt},  // no http-equiv
        {R"(url=http://a.example/" <meta http-equiv="refresh">)", std::nullopt},
        {R"x(<meta http-equiv="refresh" content="0;url=javascript:alert(1)">)x", std::nullopt},
        {R"(<meta http-equiv="refresh" content="0;url=file:///etc/passwd">)", std::nullopt},
        {R"(<meta http-equiv="refresh" content="0;url=/relative">)", std::nullopt},
        {R"(<meta http-equiv="refresh" content="0;url=http://a.example/a b">)", std::nullopt},
        {"<meta http-equiv=\"refresh\" content=\"0;url=http://a.example/\xE4\xB8\xAD\">",
         std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& r : rows)
        EXPECT_EQ(findMetaRefreshUrl(r.page), r.url) << r.page;
}

}  // namespace
}  // namespace lumora::web
