// The description file's reader and the reply parser: pure functions over bytes.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "VeltranaAT/ATText.h"
#include "VeltranaAT/ReplyParser.h"
#include "VeltranaAT/XmlParser.h"
#include "VeltranaAT/tests/EngineTestSupport.h"

using namespace std::string_literals;
using engtest::Variant;

namespace {

// The raw literal hands the backslashes on to the pattern unchanged. Its two groups fill rssi and
// ber in that order.
const std::string kCsq = R"xml(<command>
  <sendformat end="\r" timeout="2000" return="OK" failure="ERROR|CME-ERROR">AT+CSQ</sendformat>
  <recvformat pattern="\+CSQ: (\d+),(\d+)"/>
  <recvparam><rssi/><ber/></recvparam>
</command>)xml";

// parsed is what ParseRes returns, result what GetResult gives afterwards. They can differ: a
// reply that ends in OK but has no matching line gives false with result 0, while a missing token
// or a link status other than 0 gives false with result 4.
struct ParseCase {
    const char* what;
    std::string reply;
    int status;
    bool parsed;
    int result;
    std::string rssi;  // "" when absent
};

}  // namespace

TEST(ReplyParser, TableOfCsqReplies) {
    const auto csq = Variant(kCsq, "CSQ");
    // The split drops what comes before the first CR LF. So +CSQ: 20,99 as the very first bytes is
    // lost though OK is found, and of +CSQ: 1,1 CR LF +CSQ: 7,99 the second line supplies the 7.
    const ParseCase cases[] = {
        {"the reply as the card sends it", "\r\n+CSQ: 20,99\r\n\r\nOK\r\n", 0, true, 0, "20"},
        {"as the link delivers it", "\r\n+CSQ: 20,99\r\n\r\nOK", 0, true, 0, "20"},
        {"without its first CR LF the first line is lost", "+CSQ: 20,99\r\n\r\nOK\r\n", 0, false, 0,
         ""},
        {"a later line still matches", "+CSQ: 1,1\r\n+CSQ: 7,99\r\n\r\nOK", 0, true, 0, "7"},
        {"no success token", "\r\n+CSQ: 20,99\r\n", 0, false, 4, ""},
        {"OK not on its own final line", "\r\n+CSQ: 20,99 OK\r\n\r\nERROR", 1, false, 4, ""},
        {"the link's failure status", "\r\n+CSQ: 20,99\r\n\r\nOK", 1, false, 4, ""},
        {"an empty reply (time-out, write failure)", "", 3, false, 4, ""},
        {"no line matches before the token", "\r\n+CSQ: x,99\r\n\r\nOK", 0, false, 0, ""},
        {"noise before the value", "\r\nRING\r\n\r\n+CSQ: 31,99\r\n\r\nOK", 0, true, 0, "31"},
    };
    for (const auto& c : cases) {
        vat::CRetParse r;
        EXPECT_EQ(vat::ParseRes(*csq, c.reply, c.status, r), c.parsed) << c.what;
        EXPECT_EQ(r.GetResult(), c.result) << c.what;
        EXPECT_EQ(r.GetText("rssi").value_or(""), c.rssi) << c.what;
        if (c.rssi == "20") {
            EXPECT_EQ(r.GetParam("ber", 0), 99) << c.what;
        }
    }
}

// A value holding "OK" (a maker's name, a message body) is neither cut nor taken as the token.
TEST(ReplyParser, OkInsideAValueIsNotTheToken) {
    // The first character may not be a plus, a caret or white space; the rest runs to the end of
    // the line. A bare OK would fit too, so the token has to be told from a value by its place,
    // not by its text.
    const auto cgmi = Variant(R"xml(<command>
      <sendformat return="OK">AT+CGMI</sendformat>
      <recvformat pattern="([^+^\s][^\r\n]*)"/><recvparam><manufacturer/></recvparam>
    </command>)xml");
    vat::CRetParse r;
    ASSERT_TRUE(vat::ParseRes(*cgmi, "\r\nOKAMI OK TELECOM\r\n\r\nOK", 0, r));
    EXPECT_EQ(r.GetText("manufacturer").value(), "OKAMI OK TELECOM");

    vat::CRetParse failed;
    EXPECT_FALSE(vat::ParseRes(*cgmi, "\r\nOK\r\n\r\nERROR", 1, failed));
    EXPECT_EQ(failed.GetResult(), 4);
}

TEST(ReplyParser, CardErrorsFromTheFinalLine) {
    const auto cpin = Variant(R"xml(<command>
      <sendformat return="OK" failure="ERROR|CME-ERROR|CMS-ERROR">AT+CPIN=</sendformat>
    </command>)xml");
    struct Case {
        std::string reply;
        std::string error;  // "" no line
    } cases[] = {
        {"\r\n+CME ERROR: 16\r\n", " 16"},
        {"\r\n+CMS ERROR: 321", " 321"},
        {"\r\nERROR", ""},
        {"\r\n+CME ERROR:", ""},
        // Text that merely holds the words is no card error.
        {"\r\n+CPIN: the CME ERROR: 5 text\r\n\r\nERROR", ""},
    };
    for (const auto& c : cases) {
        vat::CRetParse r;
        EXPECT_FALSE(vat::ParseRes(*cpin, c.reply, 1, r));
        EXPECT_EQ(r.GetResult(), 4);
        // The error text is what follows the colon, its blank included, and is stored although
        // ParseRes returns false. With nothing after the colon there is no entry, which value_or
        // turns into an empty string.
        EXPECT_EQ(r.GetText("error").value_or(""), c.error) << vat::Printable(c.reply);
    }
}

TEST(ReplyParser, GroupsRunningOutFailOnlyForARequiredName) {
    // REQ is a placeholder: the two variants made from it differ in nothing but the required
    // attribute on c.
    const std::string base = R"xml(<command><sendformat return="OK">AT+X</sendformat>
      <recvformat pattern="\+X: (\d+),(\d+)"/><recvparam><a/><b/><c REQ/></recvparam></command>)xml";
    const auto optional = Variant(std::regex_replace(base, std::regex("REQ"), ""));
    const auto required = Variant(std::regex_replace(base, std::regex("REQ"), "required=\"true\""));
    // Three names share two groups, so c goes without. That is accepted while c is optional; once
    // it is required the line fails, yet the result stays 0 because the OK was there.
    vat::CRetParse r1, r2;
    EXPECT_TRUE(vat::ParseRes(*optional, "\r\n+X: 1,2\r\n\r\nOK", 0, r1));
    EXPECT_EQ(r1.GetParam("b", 0), 2);
    EXPECT_FALSE(r1.GetText("c"));
    EXPECT_FALSE(vat::ParseRes(*required, "\r\n+X: 1,2\r\n\r\nOK", 0, r2));
    EXPECT_EQ(r2.GetResult(), 0);

    // An optional group that took no text adds nothing.
    const auto maybe = Variant(R"xml(<command><sendformat return="OK">AT+X</sendformat>
      <recvformat pattern="\+X: (\d+)(?:,(\d+))?"/><recvparam><a/><b/></recvparam></command>)xml");
    // The second group took no part in the match of 5, so the line has one value, not two, and
    // GetParam answers -1 for b.
    vat::CRetParse r3;
    EXPECT_TRUE(vat::ParseRes(*maybe, "\r\n+X: 5\r\n\r\nOK", 0, r3));
    EXPECT_EQ(r3.GetParamSize(0), 1);
    EXPECT_EQ(r3.GetParam("b", 0), -1);
}

TEST(ReplyParser, MultiLineRepliesGiveOneLineOfValuesEach) {
    const auto list = Variant(R"xml(<command><sendformat return="OK">AT^HCMGL=</sendformat>
      <recvformat pattern="\^HCMGL:(\d+),(\d+)" multiline="true" split="&#13;&#10;"/>
      <recvparam><index/><stat/></recvparam></command>)xml");
    // The XML reader resolves the character references 13 and 10, so the separator is the two
    // bytes CR LF and not their spelling.
    EXPECT_EQ(list->Recv().split, "\r\n");
    vat::CRetParse r;
    ASSERT_TRUE(vat::ParseRes(*list, "\r\n^HCMGL:2,0\r\n^HCMGL:5,1\r\n^HCMGL:9,3\r\n\r\nOK", 0, r));
    ASSERT_EQ(r.GetResLines(), 3);
    EXPECT_EQ(r.GetParam("index", 1), 5);
    EXPECT_EQ(r.GetParam("stat", 2), 3);
    EXPECT_EQ(r.GetParam("index", 3), -1);
    EXPECT_EQ(r.GetParamSize(7), 0);
}

TEST(ReplyParser, OverlongAndInvalidPatternsMatchNothing) {
    const std::string longPattern(669, 'a');
    const auto overlong = Variant(
        "<command><sendformat return=\"OK\">AT+X</sendformat>"
        "<recvformat pattern=\"" +
        longPattern +
        "\"/>"
        "<recvparam><v/></recvparam></command>");
    // At 669 characters the pattern is replaced by a lone star, which matches nothing, not even a
    // reply made of the pattern's own text. The missing group for v would not explain the failure,
    // since v is optional.
    EXPECT_EQ(overlong->recv_GetPattern(), "*");
    vat::CRetParse r;
    EXPECT_FALSE(vat::ParseRes(*overlong, "\r\n" + longPattern + "\r\n\r\nOK", 0, r));

    // The brackets count: 666 letters and two brackets make 668, the longest pattern kept.
    const std::string fits(668, 'a');
    const auto fitting = Variant(
        "<command><sendformat return=\"OK\">AT+X</sendformat>"
        "<recvformat pattern=\"(" +
        fits.substr(2) +
        ")\"/>"
        "<recvparam><v/></recvparam></command>");
    vat::CRetParse r2;
    EXPECT_TRUE(vat::ParseRes(*fitting, "\r\n" + fits.substr(2) + "\r\n\r\nOK", 0, r2));
}

// A UCS-2 line holds NUL bytes; it is matched and copied whole, and a value longer than its
// field fails the line instead of being cut.
TEST(ReplyParser, LinesAreBinarySafe) {
    vat::tagRECV_INFO recv;
    recv.pattern = vat::CPattern(R"xml(\^T:([\s\S]*))xml");
    vat::tagPARAM_INFO text;
    text.name = "text";
    recv.params.push_back(text);
    // The s suffix makes a string of all 8 bytes; a plain literal would end at its first zero,
    // after two.
    const std::string body = "\x4e\x1a\x00\x41\x00\x00\x52\xa1"s;
    vat::CRetParse r;
    ASSERT_TRUE(vat::ParseParams("^T:" + body, recv, r));
    EXPECT_EQ(r.GetText("text").value(), body);
    char out[4] = {};
    EXPECT_EQ(r.GetParam("text", out, 0, sizeof out), 4);  // bounded by the buffer

    // 672 bytes is the longest value taken, 673 the first refused. Both calls use one result
    // object, so the second starts from what the failed one left.
    vat::CRetParse tooLong;
    EXPECT_FALSE(vat::ParseParams("^T:" + std::string(673, 'x'), recv, tooLong));
    EXPECT_TRUE(vat::ParseParams("^T:" + std::string(672, 'x'), recv, tooLong));
}

TEST(ReplyParser, SplitStringTable) {
    // Text before the first separator is dropped, empty pieces are skipped, and without a
    // separator nothing comes back, a bare OK excepted. With +CMGL: as separator each piece keeps
    // it at its front and loses the CR LF at its end.
    struct Case {
        std::string data;
        std::string separator;
        std::vector<std::string> lines;
    } cases[] = {
        {"\r\n+CSQ: 20,99\r\n", "\r\n", {"+CSQ: 20,99"}},
        {"\r\n", "\r\n", {}},
        {"OK", "\r\n", {"OK"}},
        {"junk\r\na\r\n\r\nb", "\r\n", {"a", "b"}},
        {"no separator here", "\r\n", {}},
        {"\r\n+CMGL: 1,x\r\n+CMGL: 2,y\r\n", "+CMGL:", {"+CMGL: 1,x", "+CMGL: 2,y"}},
        {"\r\na\0b\r\nc"s, "\r\n", {"a\0b"s, "c"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string_view> lines;
        const int n = vat::Split_string(c.data, c.separator, lines);
        EXPECT_EQ(n, static_cast<int>(c.lines.size())) << vat::Printable(c.data);
        std::vector<std::string> got(lines.begin(), lines.end());
        EXPECT_EQ(got, c.lines) << vat::Printable(c.data);
    }
}

TEST(DescriptionFile, VariantsByNameAndForm) {
    engtest::LoadNodes(R"xml(
      <comment name="IGNORED"><c><sendformat>AT+NO</sendformat></c></comment>
      <node name="CPIN">
        <a type="READ"><sendformat>AT+CPIN</sendformat></a>
        <b><sendformat>AT+CPIN=</sendformat></b>
        <c type="SET"><sendformat>AT+CPIN=SET</sendformat></c>
        <d type="TEST"><sendformat>AT+CPIN</sendformat></d>
        <e type="set"><sendformat>AT+LOWER</sendformat></e>
      </node>
      <node><v><sendformat>AT+NONAME</sendformat></v></node>
      <other name="LATER"><v><sendformat>AT+LATER</sendformat></v></other>
      <node name="R"><v type="URC"><recvformat pattern="\^R:(\d)" type="MODE"/></v></node>
      <node name="BADEND"><v type="URC"><recvformat pattern="x" end="282" type="MODE"/></v></node>
      <node name="LONG"><v waitforevent=")xml" +
                       std::string(128, 'w') + R"xml("><sendformat>AT</sendformat></v></node>
    )xml");
    auto* xml = vat::CXmlParser::GetInstance();
    // The second argument is the form: 0 for a variant without a type, 1 for SET, 2 for READ, 3
    // for TEST.
    EXPECT_EQ(xml->GetAtInfo("CPIN", 2)->send_GetPattern(), "AT+CPIN");
    EXPECT_EQ(xml->GetAtInfo("CPIN", 0)->send_GetPattern(), "AT+CPIN=");
    EXPECT_EQ(xml->GetAtInfo("CPIN", 1)->send_GetPattern(), "AT+CPIN=SET");
    // The TEST variant sets none of these three, so the values are the reader's defaults.
    EXPECT_EQ(xml->GetAtInfo("CPIN", 3)->Timeout(), 2000);
    EXPECT_EQ(xml->GetAtInfo("CPIN", 3)->Failure(), "ERROR");
    EXPECT_EQ(xml->GetAtInfo("CPIN", 3)->WaitForEvent(), "DefaultEvent");
    EXPECT_EQ(xml->GetAtInfo("cpin", 2), nullptr);
    EXPECT_EQ(xml->GetAtInfo("IGNORED", 0), nullptr);
    EXPECT_NE(xml->GetAtInfo("LATER", 0), nullptr);  // any element after the first node
    EXPECT_EQ(xml->GetAtInfo("R", 4), nullptr);      // reports are never commands
    // Only R counts. BADEND is left out: its end character 282 does not fit a byte and would wrap
    // to 26.
    EXPECT_EQ(xml->ReportVariants().size(), 1u);
    EXPECT_EQ(xml->GetAtInfo("LONG", 0), nullptr);  // a field too long: skipped
    // "set" in lower case is no form name: plain, after the plain variant in file order.
    EXPECT_EQ(xml->GetAtInfo("CPIN", 0)->send_GetPattern(), "AT+CPIN=");

    // A second load appends.
    ASSERT_TRUE(xml->LoadText(
        R"xml(<r><node name="CSQ"><v><sendformat>AT+CSQ</sendformat></v></node></r>)xml"));
    EXPECT_NE(xml->GetAtInfo("CSQ", 0), nullptr);
    EXPECT_NE(xml->GetAtInfo("CPIN", 2), nullptr);

    std::string error;
    EXPECT_FALSE(xml->LoadText("<r><node name='A'>", &error));
    EXPECT_FALSE(xml->LoadText("", &error));
    EXPECT_FALSE(xml->Init("/nonexistent/VeltranaAT.xml"));
    // Loads add to one shared instance, so it is released to keep these nodes out of the next
    // test.
    engtest::ReleaseEngine();
}

TEST(DescriptionFile, TheClientsFileLoadsWhole) {
    auto* xml = vat::CXmlParser::GetInstance();
    ASSERT_TRUE(xml->Init(engtest::DescriptionFile().c_str()));
    for (const auto& v : xml->CommandVariants()) {
        EXPECT_LE(v->Name().size(), 30u) << v->Name();
        for (const auto& p : v->SendParams()) {
            // A bad pattern does not stop the load; it would show up only as a text that never
            // matches. So each one is checked here.
            EXPECT_TRUE(p.pattern.IsValid()) << v->Name() << " " << p.name;
        }
        if (v->recv_GetParamCount() > 0) {
            EXPECT_TRUE(v->Recv().pattern.IsValid()) << v->Name();
        }
    }
    for (const auto& v : xml->ReportVariants()) {
        EXPECT_TRUE(v->Recv().pattern.IsValid()) << v->Name();
    }
    EXPECT_NE(xml->GetAtInfo("HCMGS", 1), nullptr);
    EXPECT_NE(xml->GetAtInfo("HCMGS", 0), nullptr);
    engtest::ReleaseEngine();
}
