// The readers of the gateway's and the account service's answers, and the portal's login form,
// as tables of valid, malformed and odd rows.
#include <gtest/gtest.h>

#include "LMNetMgr/OperatorReplies.h"

namespace lmnet {
namespace {

// A bare redirect without comment markers, so that rows can put it into a page, wrap it in markers
// of their own or pass it as it is. Its LoginURL holds "+", "/" and "=", which have to come back
// unchanged.
const std::string kGateway =
    "<WISPAccessGatewayParam><Redirect><AccessProcedure>1.0</AccessProcedure>"
    "<LoginURL>https://portal.example/login?sess=AB+/=</LoginURL>"
    "<AbortLoginURL>https://portal.example/abort</AbortLoginURL></Redirect>"
    "</WISPAccessGatewayParam>";

// Two kinds of failure are told apart: no value means that no XML could be read, while a value
// with an empty loginUrl means that the XML was read but gave no login address where one was
// looked for. Redirect counts as a child of the root, whatever the root is called, and not further
// down.
TEST(OperatorReplies, GatewayXmlWithAndWithoutCommentMarkers) {
    struct Row {
        const char* name;
        std::string page;
        bool xml;
        std::string login;
    };
    const Row rows[] = {
        {"inside the markers of a page",
         "<html><head><title>x</title></head><body><!--\r\n" + kGateway + "\r\n--></body></html>",
         true, "https://portal.example/login?sess=AB+/="},
        {"without markers, parsed whole", kGateway, true,
         "https://portal.example/login?sess=AB+/="},
        {"markers without CR LF are no markers", "<!--" + kGateway + "-->", false, ""},
        {"only the opening marker", "<html><!--\r\n" + kGateway, false, ""},
        {"no Redirect", "<WISPAccessGatewayParam><Other/></WISPAccessGatewayParam>", true, ""},
        {"empty LoginURL", "<R><Redirect><LoginURL>  </LoginURL></Redirect></R>", true, ""},
        {"Redirect deeper than the root's child",
         "<R><X><Redirect><LoginURL>https://a/</LoginURL></Redirect></X></R>", true, ""},
        {"plain page", "<html><body>hello</body>", false, ""},
        {"empty", "", false, ""},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        // The cut-out text goes straight into the parser, so a row that expects no value does not
        // tell which of the two steps turned the page away.
        const auto g = parseGatewayRedirect(cutOutXml(r.page));
        // A mismatch here ends the whole test, so the rows after it do not run.
        ASSERT_EQ(g.has_value(), r.xml);
        if (g) {
            EXPECT_EQ(g->loginUrl, r.login);
        }
    }
    // The rows compare the login address alone; the abort address is checked here, on XML that
    // needs no cutting out.
    EXPECT_EQ(parseGatewayRedirect(kGateway)->abortLoginUrl, "https://portal.example/abort");
}

// A code that is missing or is not a number an int can hold leaves responseCode empty, but the
// reply as a whole still has a value. " 100 " reads as 100, "5O" ends in a letter and gives none,
// and 99999999999 is above the int limit of 2147483647.
TEST(OperatorReplies, AuthenticationReplyCodesAndLogoffUrl) {
    struct Row {
        std::string xml;
        std::optional<int> code;
        std::string logoff;
    };
    // Keeps the frame around the varying elements the same, so rows differ in the code and the
    // log-off address. The last row goes without it, to have a root with no AuthenticationReply.
    const auto reply = [](const std::string& inner) {
        return "<WISPAccessGatewayParam><AuthenticationReply><MessageType>120</MessageType>" +
               inner + "</AuthenticationReply></WISPAccessGatewayParam>";
    };
    const Row rows[] = {
        {reply("<ResponseCode>50</ResponseCode><LogoffURL>https://p/logoff?s=1</LogoffURL>"), 50,
         "https://p/logoff?s=1"},
        {reply("<ResponseCode> 100 </ResponseCode>"), 100, ""},
        {reply("<ResponseCode>102</ResponseCode>"), 102, ""},
        {reply(""), std::nullopt, ""},
        {reply("<ResponseCode>5O</ResponseCode>"), std::nullopt, ""},
        {reply("<ResponseCode>99999999999</ResponseCode>"), std::nullopt, ""},
        {"<WISPAccessGatewayParam/>", std::nullopt, ""},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.xml);
        const auto a = parseAuthenticationReply(r.xml);
        ASSERT_TRUE(a);
        EXPECT_EQ(a->responseCode, r.code);
        EXPECT_EQ(a->logoffUrl, r.logoff);
    }
    // Text that is not XML gives no value, unlike the empty root in the table, which gives a value
    // with nothing filled in.
    EXPECT_FALSE(parseAuthenticationReply("Logged in. Enjoy."));
}

TEST(OperatorReplies, LogoffReply) {
    const auto r = parseLogoffReply(
        "<WISPAccessGatewayParam><LogoffReply><MessageType>130</MessageType>"
        "<ResponseCode>150</ResponseCode></LogoffReply></WISPAccessGatewayParam>");
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->found);
    // The fields keep the order of the document, and their values stay text: "150", not a number.
    EXPECT_EQ(r->fields, (std::vector<std::pair<std::string, std::string>>{
                             {"MessageType", "130"}, {"ResponseCode", "150"}}));
    // XML without a LogoffReply is still an answer that could be read, with found false; text that
    // is not XML gives no value.
    ASSERT_TRUE(parseLogoffReply("<A><B/></A>"));
    EXPECT_FALSE(parseLogoffReply("<A><B/></A>")->found);
    EXPECT_FALSE(parseLogoffReply("bye"));
}

TEST(OperatorReplies, AccountServiceAnswers) {
    const std::string wrapped =
        "<html><!--\r\n<QUERYPHONENOFROMIMSI><PHONE>18900001111</PHONE><REGISTERED>0</REGISTERED>"
        "</QUERYPHONENOFROMIMSI>\r\n--></html>";
    // The markers need no separate cutting out here, and REGISTERED being 0 does not hold the
    // number back.
    EXPECT_EQ(parseAccountQuery(wrapped), "18900001111");
    EXPECT_EQ(parseAccountQuery("<queryphonenofromimsi><phone>1</phone></queryphonenofromimsi>"),
              "1");
    EXPECT_FALSE(parseAccountQuery("<QUERYPHONENOFROMIMSI/>"));
    // A PHONE under another root is not taken for the answer.
    EXPECT_FALSE(parseAccountQuery("<OTHER><PHONE>1</PHONE></OTHER>"));
    EXPECT_FALSE(parseAccountQuery(""));

    struct Row {
        const char* text;
        int code;
    };
    // RESULT may be the root or the root's child, in capitals or small letters, and a negative
    // code such as -3 comes through as sent. Where no number can be read, the result is -1.
    const Row rows[] = {
        {"<!--\r\n<RESULT><CODE>0</CODE></RESULT>\r\n-->", 0},
        {"<ROOT><RESULT><CODE>-3</CODE></RESULT></ROOT>", -3},
        {"<result><code>7</code></result>", 7},
        {"<RESULT></RESULT>", -1},
        {"<RESULT><CODE>x</CODE></RESULT>", -1},
        {"<ROOT><OTHER><CODE>0</CODE></OTHER></ROOT>", -1},
        {"not xml", -1},
        {"", -1},
    };
    for (const auto& r : rows)
        EXPECT_EQ(parsePasswordCode(r.text), r.code) << r.text;
}

// Eleven digits beginning with 1 get the "cw" domain, and a name that already has an "@" stays as
// it is; the other names get "wlan". The near misses mark the edges: ten digits, twelve digits, a
// first digit of 2, and a letter in first place.
TEST(OperatorReplies, PortalUserNameForms) {
    struct Row {
        const char* user;
        const char* posted;
    };
    const Row rows[] = {
        {"18900001111", "18900001111@cw.gd.lumora.example"},
        {"a8900001111", "a8900001111@wlan.gd.lumora.example"},
        {"1890000111", "1890000111@wlan.gd.lumora.example"},
        {"28900001111", "28900001111@wlan.gd.lumora.example"},
        {"189000011112", "189000011112@wlan.gd.lumora.example"},
        {"student01", "student01@wlan.gd.lumora.example"},
        {"me@campus.example", "me@campus.example"},
    };
    for (const auto& r : rows)
        EXPECT_EQ(portalUserName(r.user, "gd", "lumora.example"), r.posted) << r.user;
}

// The values are joined into the body without percent-encoding, so "+", "%41" and the blank in the
// second password are expected exactly as typed. Encoding them would break these rows. The user
// name first takes the form that portalUserName gives it.
TEST(OperatorReplies, LoginBodyCarriesTheValuesAsTheyAre) {
    struct Row {
        const char *user, *password, *body;
    };
    for (const Row& row : std::initializer_list<Row>{
             {"18900001111", "pw123456",
              "button=Login&UserName=18900001111@cw.gd.lumora.example&Password=pw123456&FNAME=0"
              "&OriginatingServer=www.example.com"},
             {"student01", "p+w/1%41 x",
              "button=Login&UserName=student01@wlan.gd.lumora.example&Password=p+w/1%41 x"
              "&FNAME=0&OriginatingServer=www.example.com"},
             {"me@x.example", "~!*'()",
              "button=Login&UserName=me@x.example&Password=~!*'()&FNAME=0"
              "&OriginatingServer=www.example.com"},
         })
        EXPECT_EQ(
            portalLoginBody(row.user, row.password, "gd", "www.example.com", "lumora.example"),
            row.body)
            << row.user;
}

}  // namespace
}  // namespace lmnet
