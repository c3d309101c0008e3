/*
 * Tests the depth scan on its own, then parseXml on input that is too deep, whitespace-heavy or
 * cut short.
 */
#include <gtest/gtest.h>

#include "platform/xml/SafeXml.h"

TEST(SafeXml, NestingDepthScan) {
    struct Row {
        const char* xml;
        int depth;
    };
    // Markup hidden in comments, CDATA or quotes must not count: in the sixth row only the real
    // <a> and <b> do, giving 2.
    const Row rows[] = {
        {"<a/>", 0},
        {"<a></a>", 1},
        {"<a><b><c/></b></a>", 2},
        {"<?xml version=\"1.0\"?><!DOCTYPE x><a><!-- <b><b><b> --></a>", 1},
        {"<a><![CDATA[<b><b>]]></a>", 1},
        {"<a x=\"<b>\" y='>'><b></b></a>", 2},
        {"<a><b>", 2},  // unclosed: still counted
    };
    for (const auto& r : rows)
        EXPECT_EQ(lumora::xmlNestingDepth(r.xml, 100), r.depth) << r.xml;
    // The fourth tag passes the limit of 3; a depth of exactly 3 would be returned as 3.
    EXPECT_EQ(lumora::xmlNestingDepth("<a><a><a><a>", 3), -1);
}

TEST(SafeXml, RefusesDeepNestingAndKeepsWhitespace) {
    std::string deep;
    for (int i = 0; i < 100000; ++i)
        deep += "<a>";
    TiXmlDocument doc;
    std::string error;
    EXPECT_FALSE(lumora::parseXml(doc, deep, &error));
    // Ties the failure to the depth check, whose message holds this word, and not to a TinyXML
    // parse error.
    EXPECT_NE(error.find("deeper"), std::string::npos);

    TiXmlDocument ok;
    ASSERT_TRUE(lumora::parseXml(ok, "<r><t>  two  spaces </t></r>", &error)) << error;
    EXPECT_STREQ(ok.RootElement()->FirstChildElement("t")->GetText(), "  two  spaces ");
}

TEST(SafeXml, TruncatedInputIsAnErrorNotAnOverread) {
    // Ends inside a UTF-8 sequence and inside an entity: TinyXML reads past the end of such
    // texts; under ASan an overread would fail this test.
    const char* rows[] = {"<a>\xE6", "<a>&qu", "<a b=\"&am", "<a>\xF0\x9F", "", "no xml"};
    // The last two rows are not truncated but hold no element; they too must fail with a message.
    for (const char* r : rows) {
        TiXmlDocument doc;
        std::string error;
        EXPECT_FALSE(lumora::parseXml(doc, r, &error)) << r;
        EXPECT_FALSE(error.empty());
    }
}
