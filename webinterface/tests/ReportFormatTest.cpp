/*
 * Pins down the text conversions on both sides of polling and reporting: the interval, message and
 * update time read from an XML answer, and the form fields, XML documents and browser string that
 * are built. The cases pass literal input and compare the result with literal text, so a changed
 * byte of a format shows up here. They need no server, clock or file and share no state, so they
 * can run in any order.
 */
#include <gtest/gtest.h>

#include "webinterface/MarketingReply.h"
#include "webinterface/StatisticsFormat.h"

namespace lumora::web {
namespace {

// An item's two children may be called Name and Value or N and V. The answer falls back to 3600
// when no usable item is reached, and the search does not go past an item that lacks a child. A
// value that is present but not a number is different: "soon" gives 0, not 3600.
TEST(MarketingReply, IntervalRules) {
    struct Row {
        const char* xml;
        int interval;
    } rows[] = {
        {"<Interface><ConfigClient><Item><Name>SendMessageInterval</Name><Value>60</Value></Item>"
         "</ConfigClient></Interface>",
         60},
        // Other items first; whitespace between elements.
        {"<Interface>\n <ConfigClient>\n  <Item><N>Other</N><V>5</V></Item>\n"
         "  <Item><N>SendMessageInterval</N><V> 900 </V></Item>\n </ConfigClient>\n</Interface>",
         900},
        {"<Interface><ConfigClient></ConfigClient></Interface>", 3600},
        {"<Interface></Interface>", 3600},
        // An item without children ends the search.
        {"<Interface><ConfigClient><Item/><Item><N>SendMessageInterval</N><V>60</V></Item>"
         "</ConfigClient></Interface>",
         3600},
        {"<Interface><ConfigClient><Item><N>SendMessageInterval</N></Item>"
         "<Item><N>SendMessageInterval</N><V>60</V></Item></ConfigClient></Interface>",
         3600},
        {"<Interface><ConfigClient><Item><N>SendMessageInterval</N><V>soon</V></Item>"
         "</ConfigClient></Interface>",
         0},
        {"<Other><ConfigClient><Item><N>SendMessageInterval</N><V>60</V></Item></ConfigClient>"
         "</Other>",
         3600},
    };
    for (const auto& r : rows) {
        const auto reply = parseMarketingReply(r.xml);
        // Stops the test before the dereference below, which is undefined on an empty optional.
        ASSERT_TRUE(reply) << r.xml;
        EXPECT_EQ(reply->interval, r.interval) << r.xml;
    }
}

TEST(MarketingReply, MessageAndUpdateTime) {
    const auto r = parseMarketingReply(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Interface><ReturnInformation>"
        "<UpdateTime>20130409090503</UpdateTime></ReturnInformation>"
        "<NewMessage><Title>\xE6\x96\xB0</Title><Url a=\"1&amp;2\">x</Url></NewMessage>"
        "<NewMessage><Title>second</Title></NewMessage></Interface>");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->updateTime, "20130409090503");
    // The message is kept as markup, tags included and with &amp; still escaped. Only the first
    // NewMessage is taken.
    EXPECT_EQ(r->newMessage,
              "<NewMessage><Title>\xE6\x96\xB0</Title><Url a=\"1&amp;2\">x</Url></NewMessage>");

    // A bare root is a valid answer with nothing in it, unlike the malformed texts below, which
    // give no reply at all.
    const auto bare = parseMarketingReply("<Interface/>");
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->newMessage, std::nullopt);
    EXPECT_EQ(bare->updateTime, std::nullopt);

    for (const char* bad : {"", "not xml", "<Interface>", "<a></b>"})
        EXPECT_EQ(parseMarketingReply(bad), std::nullopt) << bad;
}

// Blanks before the number are skipped and reading stops at the first character that is not a
// digit, so " 60s" is 60. Text without a leading number gives 0, and a number too large for an int
// is held at 2147483647.
TEST(MarketingReply, LeadingInt) {
    EXPECT_EQ(leadingInt("60"), 60);
    EXPECT_EQ(leadingInt(" 60s"), 60);
    EXPECT_EQ(leadingInt("-5"), -5);
    EXPECT_EQ(leadingInt(""), 0);
    EXPECT_EQ(leadingInt("x1"), 0);
    EXPECT_EQ(leadingInt("99999999999999999999"), 2147483647);
}

TEST(StatisticsFormat, FieldList) {
    FieldList f;
    f.add("UpdateTime", "2013-04-09 09:05");
    f.add("Account", "user@example");
    // With one argument the text goes in as it stands, so its & and = still separate fields. The
    // two-argument form escapes the value: the blank, colon and @ above become %20, %3A and %40.
    f.add("ClientType=2&IsSupportUw=0");
    EXPECT_EQ(f.text(),
              "UpdateTime=2013-04-09%2009%3A05&Account=user%40example&ClientType=2&IsSupportUw=0");
    FieldList one;
    one.add("a");  // one character: the next field is not separated
    one.add("b");
    EXPECT_EQ(one.text(), "ab");
}

TEST(StatisticsFormat, PlatformXml) {
    PlatformFacts f{"1.0.0", "210", "Debian 12", "zh_CN", std::nullopt, 7936};
    EXPECT_EQ(platformXml(f),
              "<?xml version=\"1.0\" encoding=\"utf-8\" ?><Platform><Client Ver=\"1.0.0\" "
              "InnerVer=\"210\" /><OS Tag=\"Debian 12\" /><Language Tag=\"zh_CN\" /><Memory "
              "Tag=\"7936MB RAM\" /></Platform>");
    // The Browser element exists only when a browser is set, and then stands between Language and
    // Memory.
    f.browser = "Firefox 115.5.0esr(20231113000000)";
    f.osVersion = "a\"<&>";
    const std::string x = platformXml(f);
    EXPECT_NE(x.find("<OS Tag=\"a&quot;&lt;&amp;&gt;\" />"), std::string::npos) << x;
    EXPECT_NE(x.find("<Language Tag=\"zh_CN\" /><Browser Tag=\"Firefox "
                     "115.5.0esr(20231113000000)\" /><Memory"),
              std::string::npos)
        << x;
}

TEST(StatisticsFormat, ActivityXml) {
    EXPECT_EQ(activityXml({{"Mail", 3}, {"\xE5\x9C\xB0\xE5\x9B\xBE", 13}}),
              "<?xml version=\"1.0\" encoding=\"UTF-8\" ?><Activity>"
              "<Service Name=\"Mac_Mail\" Activity=\"3\" Ver=\"1.0\" />"
              "<Service Name=\"Mac_\xE5\x9C\xB0\xE5\x9B\xBE\" Activity=\"13\" Ver=\"1.0\" />"
              "</Activity>");
    // The writer quotes a value holding a double quote with single quotes.
    EXPECT_EQ(activityXml({{"a\"b", 1}}),
              "<?xml version=\"1.0\" encoding=\"UTF-8\" ?><Activity>"
              "<Service Name='Mac_a&quot;b' Activity=\"1\" Ver=\"1.0\" /></Activity>");
}

TEST(StatisticsFormat, BrowserFromApplicationIni) {
    EXPECT_EQ(browserFromApplicationIni("[App]\nVendor=Mozilla\nName=Firefox\nVersion=115.5.0esr\n"
                                        "BuildID=20231113000000\n\n[Gecko]\nMinVersion=1\n"),
              "Firefox 115.5.0esr(20231113000000)");
    // Windows line ends are accepted. Without a BuildID the brackets stay empty, whereas a missing
    // Version or a missing [App] section gives no browser at all.
    EXPECT_EQ(browserFromApplicationIni("[App]\r\nName=Firefox\r\nVersion=1\r\n"), "Firefox 1()");
    EXPECT_EQ(browserFromApplicationIni("[Gecko]\nName=Firefox\nVersion=1\n"), std::nullopt);
    EXPECT_EQ(browserFromApplicationIni("[App]\nName=Firefox\n"), std::nullopt);
    EXPECT_EQ(browserFromApplicationIni(""), std::nullopt);
}

}  // namespace
}  // namespace lumora::web
