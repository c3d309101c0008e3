// The readers of the operator's replies and the texts built from them, as tables.
#include <gtest/gtest.h>

#include "LumoraClient/ClientReplies.h"

namespace lumora::client {
namespace {

using Kind = LoginReply::Kind;
using Values = std::map<std::string, std::string>;

// The reader takes the root's children one by one and stops at a Result whose code is not 0,
// keeping what it had gathered. For Code 0, Token "t", Code -3002, UDBToken "u" that gives
// Failure, "-3002" and a map holding Token alone.
TEST(LoginReplyTest, ReadsChildrenInAnyOrderAndStopsAtAFailingCode) {
    const std::string longToken(3000, 'T');  // more than the old 1023-byte fields
    struct Row {
        const char* name;
        std::string body;
        // NoResult and Failure differ: a Result without a Code attribute is a Failure with an
        // empty code, while well-formed XML with no element spelt exactly Result is NoResult. An
        // empty or cut-off body is NotXml, and nothing read before the cut is kept.
        Kind kind;
        // Blanks around the code are trimmed before it is judged, so " 0 " is reported as "0" and
        // counts as success.
        std::string code;
        // Compared as a whole map, so an extra key fails the row just as a missing one does.
        // UserInfo fills two keys. The other elements put their Val under their own name, except
        // that PassPortToken is stored as PassportToken. A missing attribute still makes an entry,
        // with empty text, as for `<Token/>` and for the unknown element "result".
        Values values;
    } rows[] = {
        {"user info first",
         R"(<PassportLogin><UserInfo UserID="U1" UserName="a@x"/><Result Code="0" ErrMsg=""/>)"
         R"(<Token Val="t+/="/></PassportLogin>)",
         Kind::Success,
         "0",
         {{"UserID", "U1"}, {"UserName", "a@x"}, {"Token", "t+/="}}},
        {"every token",
         R"(<R><Result Code="0"/><PassPortToken Val="p"/><UDBToken Val="u"/><UserToken Val="ut"/>)"
         R"(<SmsGateway Val="g"/><Token/></R>)",
         Kind::Success,
         "0",
         {{"PassportToken", "p"},
          {"UDBToken", "u"},
          {"UserToken", "ut"},
          {"SmsGateway", "g"},
          {"Token", ""}}},
        {"long token kept whole",
         "<R><Result Code=\"0\"/><Token Val=\"" + longToken + "\"/></R>",
         Kind::Success,
         "0",
         {{"Token", longToken}}},
        {"code -1 stops the reading",
         R"(<R><Result Code="-1" ErrMsg="no"/><UserInfo UserID="U1" UserName="n"/></R>)",
         Kind::Failure,
         "-1",
         {}},
        {"a later failing result wins",
         R"(<R><Result Code="0"/><Token Val="t"/><Result Code="-3002"/><UDBToken Val="u"/></R>)",
         Kind::Failure,
         "-3002",
         {{"Token", "t"}}},
        {"result without a code", R"(<R><Result/></R>)", Kind::Failure, "", {}},
        {"blanks around the code", R"(<R><Result Code=" 0 "/></R>)", Kind::Success, "0", {}},
        {"no result",
         R"(<R><UserInfo UserID="U1"/><Token Val="t"/></R>)",
         Kind::NoResult,
         "",
         {{"UserID", "U1"}, {"UserName", ""}, {"Token", "t"}}},
        {"names compared exactly",
         R"(<R><result Code="0"/></R>)",
         Kind::NoResult,
         "",
         {{"result", ""}}},
        {"not xml", "Internal Server Error", Kind::NotXml, "", {}},
        {"empty", "", Kind::NotXml, "", {}},
        {"cut off", R"(<R><Result Code="0"/><Token Val="t)", Kind::NotXml, "", {}},
    };
    for (const auto& row : rows) {
        // A reply comes back for unreadable bodies too, with the kind telling so, hence no check
        // is needed before its fields are read.
        const LoginReply r = parseLoginReply(row.body);
        EXPECT_EQ(r.kind, row.kind) << row.name;
        EXPECT_EQ(r.code, row.code) << row.name;
        EXPECT_EQ(r.values, row.values) << row.name;
    }
    // Reading ends at this element, so the message has to be taken from the same Result as the
    // failing code.
    EXPECT_EQ(parseLoginReply(R"(<R><Result Code="-3001" ErrMsg="bad"/></R>)").errMsg, "bad");
}

// Most rows append the code to "Passport_Error_", and an empty code leaves the bare prefix with
// its underscore. -3006 still gets a key of its own while its neighbour -3007 gets the general
// one. A number too long for a 64-bit integer also ends at the general key instead of wrapping
// round or throwing.
TEST(LoginReplyTest, ErrorKeyByCode) {
    struct Row {
        const char* code;
        const char* key;
    } rows[] = {
        {"-3007", "Passport_Error"},
        {"-3006", "Passport_Error_-3006"},
        {"-3001", "Passport_Error_-3001"},
        {"-1", "Passport_Error_-1"},
        {"-1001", "Passport_Error_-1001"},
        {"", "Passport_Error_"},
        {"-99999999999999999999999", "Passport_Error"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(loginErrorKey(row.code), row.key) << row.code;
}

// Names match in any letter case, but only among the root's direct children: a phone inside `<x>`
// is not found. Of repeated elements the last wins, so Phone 1 followed by Phone 2 gives "2".
TEST(RegistrationAnswerTest, ElementsInAnyLetterCase) {
    struct Row {
        const char* body;
        // A body that is one XML comment has no root element and so counts as no XML, whatever
        // elements are written inside the comment.
        bool xml;
        // Tells an absent element (nullopt) from one that is there but empty, which gives "".
        std::optional<std::string> phone;
        // Read as a number, with leading blanks skipped: " 7" is true, while "0", "yes" and an
        // absent element are false.
        bool registered;
    } rows[] = {
        {"<QUERYPHONENOFROMIMSI><PHONE>18900001111</PHONE><REGISTERED>1</REGISTERED>"
         "</QUERYPHONENOFROMIMSI>",
         true, "18900001111", true},
        {"<r><phone>189</phone><registered>0</registered></r>", true, "189", false},
        {"<r><Phone>1</Phone><Phone>2</Phone><Registered> 7</Registered></r>", true, "2", true},
        {"<r><registered>yes</registered></r>", true, std::nullopt, false},
        {"<r><phone/></r>", true, "", false},
        {"<r><x><phone>1</phone></x></r>", true, std::nullopt, false},
        {"<!--\r\n<r><phone>1</phone></r>\r\n-->", false, std::nullopt, false},
        {"not xml", false, std::nullopt, false},
    };
    for (const auto& row : rows) {
        const auto a = parseRegistrationAnswer(row.body);
        // Stops the test on a mismatch, because the lines below dereference the answer.
        ASSERT_EQ(a.has_value(), row.xml) << row.body;
        if (!a)
            continue;
        EXPECT_EQ(a->phone, row.phone) << row.body;
        EXPECT_EQ(a->registered, row.registered) << row.body;
    }
}

// Each path is searched through the whole document by itself. With item "one" lacking an address
// and item "two" having one, the answer pairs the description of the first with the address of the
// second.
TEST(UpdateAnswerTest, FirstNodeOfEachPathAndTheVerdict) {
    // An empty argument leaves the element out altogether, which is how the rows get a missing
    // node rather than an empty one. The texts go in unescaped, so a row that wants markup in a
    // description has to pass it as entities.
    const auto item = [](const std::string& descript, const std::string& url) {
        std::string s = "<item>";
        if (!descript.empty())
            s += "<descript>" + descript + "</descript>";
        if (!url.empty())
            s += "<pkgxmls><pkgxml><pkglist><pkg><url>" + url +
                 "</url></pkg></pkglist></pkgxml>"
                 "</pkgxmls>";
        return s + "</item>";
    };
    const std::string https = "https://dl.example/c.pkg";
    struct Row {
        const char* name;
        std::string body;
        bool xml;
        // Empty when the path does not start at a root named "response", even if a value element
        // is there.
        std::optional<long long> value;
        std::optional<std::string> description;
        std::optional<std::string> url;
        // Update takes both a value of 1 and an http or https address, the scheme being judged
        // without regard to case or leading blanks. If either is lacking the verdict is Latest.
        UpdateVerdict verdict;
    } rows[] = {
        {"update",
         "<response><value>1</value><updates>" + item("fix", https) + "</updates></response>", true,
         1, "fix", https, UpdateVerdict::Update},
        {"first of several items, in document order",
         "<response><value>1</value><updates>" + item("one", "") + item("two", https) +
             "</updates></response>",
         true, 1, "one", https, UpdateVerdict::Update},
        {"no address",
         "<response><value>1</value><updates>" + item("fix", "") + "</updates></response>", true, 1,
         "fix", std::nullopt, UpdateVerdict::Latest},
        {"plain http address",
         "<response><value>1</value><updates>" + item("fix", " HTTP://dl.example/c.pkg") +
             "</updates></response>",
         true, 1, "fix", " HTTP://dl.example/c.pkg", UpdateVerdict::Update},
        {"an address a browser must not be given counts as none",
         "<response><value>1</value><updates>" + item("fix", "file:///etc/passwd") +
             "</updates></response>",
         true, 1, "fix", "file:///etc/passwd", UpdateVerdict::Latest},
        {"value 0",
         "<response><value>0</value><updates>" + item("fix", https) + "</updates></response>", true,
         0, "fix", https, UpdateVerdict::Latest},
        {"another root", "<answer><value>1</value></answer>", true, std::nullopt, std::nullopt,
         std::nullopt, UpdateVerdict::Latest},
        {"description as plain text",
         "<response><value>1</value><updates>" + item("&lt;b&gt;bold&lt;/b&gt;", https) +
             "</updates></response>",
         true, 1, "<b>bold</b>", https, UpdateVerdict::Update},
        {"not xml", "busy", false, std::nullopt, std::nullopt, std::nullopt, UpdateVerdict::Latest},
    };
    for (const auto& row : rows) {
        const auto a = parseUpdateAnswer(row.body);
        ASSERT_EQ(a.has_value(), row.xml) << row.name;
        if (!a)
            continue;
        EXPECT_EQ(a->value, row.value) << row.name;
        EXPECT_EQ(a->description, row.description) << row.name;
        EXPECT_EQ(a->url, row.url) << row.name;
        // Judged from the parsed answer and not from the row's fields, so this covers the reader
        // and the verdict working together.
        EXPECT_EQ(updateVerdict(*a), row.verdict) << row.name;
    }
}

// The target arrives already percent-encoded and must be appended untouched, since a second
// encoding would turn %3A into %253A. The tokens are encoded here ("a+b" becomes a%2Bb), and an
// empty one keeps its parameter, as "&Token=".
TEST(SignOnAddressTest, TokensAreFormEncodedAndTheTargetKept) {
    const std::string url =
        signOnAddress("https://sso.example/Set742Cookie.aspx", {"a+b", "c/d", "e=f", ""},
                      "https%3A%2F%2Fmail.example%2F");
    EXPECT_EQ(url,
              "https://sso.example/Set742Cookie.aspx?PassPortToken=a%2Bb&UDBToken=c%2Fd"
              "&UserToken=e%3Df&Token=&RedirectUrl=https%3A%2F%2Fmail.example%2F");
}

// The number is scaled by 1024 with two decimals, then zeros go from both ends but the point
// stays: 512 is 0.50 KB and becomes ".5 KB", 1024 is 1.00 and becomes "1. KB". Trimming ends at
// the point, so 10.00 keeps its zero as "10.". No bytes at all gives "---", and GB is the largest
// unit, so 1 << 40 reads "1024. GB".
TEST(StringUnitTest, TrimsZerosAtBothEnds) {
    struct Row {
        std::uint64_t bytes;
        const char* text;
    } rows[] = {
        {0, "---"},
        {512, ".5 KB"},
        {1024, "1. KB"},
        {(1u << 20) - 11, "1023.99 KB"},
        {1u << 20, "1. MB"},
        {10u << 20, "10. MB"},
        {(3ull << 30) / 2, "1.5 GB"},
        {1ull << 40, "1024. GB"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(stringUnit(row.bytes), row.text) << row.bytes;
}

}  // namespace
}  // namespace lumora::client
