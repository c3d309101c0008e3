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

// Only the head of a page is read: a refresh in it is found in a page of any size and
// encoding (the cut may split a character), one further down is not.
TEST(MetaRefresh, ReadsOnlyTheHeadOfThePage) {
    const std::string meta = R"(<meta http-equiv="refresh" content="0;url=http://a.example/x">)";
    const std::string chinese = "\xE4\xB8\xAD";  // one UTF-8 character of 3 bytes
    for (std::size_t shift = 0; shift < 3; ++shift) {
        std::string page = "<head>" + meta + "</head><body>";
        page.append(kMetaRefreshScanBytes - page.size() - shift - 1, 'a');
        while (page.size() < 4 * kMetaRefreshScanBytes)
            page += chinese;
        EXPECT_EQ(findMetaRefreshUrl(page), "http://a.example/x") << shift;
    }
    std::string late(kMetaRefreshScanBytes, ' ');
    late += meta;
    EXPECT_EQ(findMetaRefreshUrl(late), std::nullopt);
    std::string cut(kMetaRefreshScanBytes - 20, ' ');
    cut += meta;  // the marker is read, the address is not
    EXPECT_EQ(findMetaRefreshUrl(cut), std::nullopt);
}

}  // namespace
}  // namespace lumora::web
