// The probe sites, the hotspot gateway and portal, and the WiFi account and password service.
#include <QUrl>
#include <mutex>
#include <vector>

#include "platform/testing/Eventually.h"
#include "sim/links/LinkBoard.h"
#include "sim/operator/tests/PeerFixture.h"

namespace lumora::sim::test {
namespace {

// The first account's password mixes +, /, %2B and a space, which a form decoder would change. Its
// user is also the card's phone number, which ties the IMSI query and the password SMS to that
// account. bob carries his realm in the user name and has no province.
const char* kWlanScenario = R"({
  "realmDomain": "realm.example",
  "hotspotAccounts": [
    {"user": "18912345678", "password": "p+w/1%2B x", "province": "gd"},
    {"user": "alice", "password": "pw", "province": "bj"},
    {"user": "bob@corp.example", "password": "secret"}
  ],
  "card": {"imsi": "460030912345678", "phone": "18912345678"},
  "probeSites": [
    {"portal": "redirect", "online": "ok"},
    {"portal": "meta", "online": "empty"},
    {"portal": "redirectHttps", "online": "notFound", "otherwise": "ok"}
  ]
})";

// The login form as the portal takes it: the values inserted as they are.
std::string form(const std::vector<std::pair<std::string, std::string>>& fields) {
    // Joins the pairs without percent-encoding: a=1 and b="x y" become a=1&b=x y. A value holding
    // & would read as two fields.
    std::string out;
    for (const auto& [k, v] : fields)
        out += (out.empty() ? "" : "&") + k + "=" + v;
    return out;
}

class WlanTest : public PeerTest {
  protected:
    void SetUp() override { start(kWlanScenario); }

    // Sends the unescaped body under the form content type, so the portal sees the exact
    // characters. The result is empty when no response came, so test it before reading the body.
    httplib::Result portalLogin(const std::string& user, const std::string& password) {
        return https()->Post("/portal/login",
                             form({{"button", "Login"},
                                   {"UserName", user},
                                   {"Password", password},
                                   {"FNAME", "0"},
                                   {"OriginatingServer", "127.0.0.1"}}),
                             "application/x-www-form-urlencoded");
    }
};

TEST_F(WlanTest, ProbeSitesAnswerByLinkState) {
    // site counts from zero as the scenario's array does, while the URL counts from one: site 2 is
    // requested as /site3/. An expect value starting with @ names a URL known only once the peer
    // runs.
    struct Row {
        const char* link;
        int site;
        int status;
        const char* expect;  // in the Location header, else in the body ("" = empty body)
    };
    const std::string portal = peer->portalUrl(false);
    const std::string securePortal = peer->portalUrl(true);
    // The third site's 404 on line and 200 off line come from its "notFound" and "otherwise"
    // entries; the first site has no "otherwise" and answers 404 off line.
    const std::vector<Row> rows{
        {"portal", 0, 302, "@portal"},    {"portal", 1, 200, "@refresh"},
        {"portal", 2, 302, "@secure"},    {"online", 0, 200, "Probe site 1"},
        {"online", 1, 200, ""},           {"online", 2, 404, "Not found"},
        {"offline", 0, 404, "Not found"}, {"offline", 2, 200, "Probe site 3"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.link) + " site " + std::to_string(row.site + 1));
        ASSERT_TRUE(http()->Post("/_control/link?state=" + std::string(row.link)));
        ASSERT_EQ(http()->Get("/_control/link")->body, std::string(row.link) + "\n");
        const auto res = http()->Get("/site" + std::to_string(row.site + 1) + "/");
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, row.status);
        const std::string expect = row.expect;
        if (expect == "@portal") {
            EXPECT_EQ(res->get_header_value("Location").rfind(portal, 0), 0u);
        } else if (expect == "@secure") {
            EXPECT_EQ(res->get_header_value("Location"), securePortal);
        } else if (expect == "@refresh") {
            // What a client looks for: http-equiv="refresh", then url= up to the quote.
            EXPECT_EQ(between(res->body, "http-equiv=\"refresh\" content=\"0; url=", "\""), portal);
        } else if (expect.empty()) {
            // Needs its own branch: find("") succeeds on any body and would prove nothing.
            EXPECT_EQ(res->body, "");
        } else {
            EXPECT_NE(res->body.find(expect), std::string::npos) << res->body;
        }
    }
}

TEST_F(WlanTest, HotspotExchangeLogsInAndOffThroughThePortal) {
    ASSERT_EQ(peer->linkState(), "portal");
    const auto probe = http()->Get("/hotspot-probe");
    ASSERT_TRUE(probe);
    const std::string xml = gatewayXml(probe->body);
    ASSERT_NE(xml, probe->body) << "the XML travels inside the comment markers";
    EXPECT_TRUE(isXml(xml)) << xml;
    EXPECT_FALSE(isXml(probe->body.substr(0, probe->body.find("<!--"))));
    EXPECT_EQ(xmlValue(xml, "LoginURL"), peer->httpsUrl("/portal/login"));

    // The user name in the form the client must post, and a password with characters that a
    // form decoder would change: the portal decodes nothing.
    struct Row {
        const char* user;
        const char* password;
        const char* verdict;
        const char* outcome;
    };
    // The last row is a success, so logoffUrl holds a usable address after the loop. Row 1 has the
    // wlan realm where the phone number needs cw, row 2 has %40 left undecoded, and row 3 finds
    // the account but compares an encoded password with the plain one. The accepted rows show the
    // expected names: cw for the phone number, wlan for alice, and bob's unchanged.
    const std::vector<Row> rows{
        {"18912345678@wlan.gd.realm.example", "p+w/1%2B x", "100", "verdict 100 (unknown account)"},
        {"18912345678%40cw.gd.realm.example", "p+w/1%2B x", "100", "verdict 100 (unknown account)"},
        {"18912345678@cw.gd.realm.example", "p%2Bw%2F1%252B%20x", "100",
         "verdict 100 (wrong password)"},
        {"alice@wlan.bj.realm.example", "pw", "50", "verdict 50"},
        {"bob@corp.example", "secret", "50", "verdict 50"},
        {"18912345678@cw.gd.realm.example", "p+w/1%2B x", "50", "verdict 50"},
    };
    std::string logoffUrl;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.user);
        const auto res = portalLogin(row.user, row.password);
        ASSERT_TRUE(res);
        const std::string reply = gatewayXml(res->body);
        EXPECT_EQ(xmlValue(reply, "ResponseCode"), row.verdict);
        // An unknown account and a wrong password both give the client 100; only the peer's record
        // tells them apart. back() is the login just made, so it must be read before the next one.
        EXPECT_EQ(peer->requests("portalLogin").back().outcome, row.outcome);
        logoffUrl = xmlValue(reply, "LogoffURL");
        EXPECT_EQ(logoffUrl != "<none>", std::string(row.verdict) == "50");
    }
    EXPECT_EQ(peer->linkState(), "online");
    EXPECT_EQ(http()->Get("/hotspot-probe")->body.find("<!--"), std::string::npos);

    // This prefix must hold before the cut below, which drops scheme, host and port and leaves the
    // path /portal/logoff?session=... for a client already bound to that host.
    ASSERT_EQ(logoffUrl.rfind(peer->httpsUrl("/portal/logoff?session="), 0), 0u);
    const auto logoff = https()->Get(logoffUrl.substr(peer->httpsUrl("").size()));
    ASSERT_TRUE(logoff);
    EXPECT_TRUE(isXml(logoff->body));
    EXPECT_NE(logoff->body.find("<LogoffReply>"), std::string::npos);
    EXPECT_EQ(peer->requests("portalLogoff").back().outcome, "logoff");
    EXPECT_EQ(peer->linkState(), "portal");
}

// The probe sites follow the links the simulated world marks on its board: the newest link
// up decides, a hotspot stays behind the portal until its login, and a link's end takes what
// it gave away again.
TEST(WlanWorld, ProbeSitesFollowTheLinksOfTheWorld) {
    lumora::test::TempDir dir;
    // The "links" entry fixes what a kind of link gives: 1x counts as off line here, while 3g,
    // pppoe and wireless below give on line without an entry.
    const ScenarioResult r = parseScenario(QByteArray(R"({
      "hotspotAccounts": [{"user": "bob@corp.example", "password": "secret"}],
      "links": {"1x": "offline"}
    })"));
    ASSERT_TRUE(r.scenario) << r.error;
    OperatorOptions options;
    options.runFolder = dir.path();
    SimOperator peer(*r.scenario, options);
    httplib::Client http("127.0.0.1", peer.httpPort());
    auto site1 = [&] { return http.Get("/site1/")->status; };
    // The board lies in the peer's run folder; marks written to this file change the link state
    // with no call on the peer itself.
    const std::string board = dir.file("links");
    namespace links = lumora::sim::links;

    EXPECT_EQ(peer.linkState(), "portal");  // nothing up: the scenario's link
    EXPECT_EQ(site1(), 302);
    ASSERT_TRUE(links::markUp(board, "3g", "ttyVT.Modem"));
    EXPECT_EQ(peer.linkState(), "online");
    EXPECT_EQ(site1(), 200);
    ASSERT_TRUE(links::markUp(board, "pppoe", "4321"));  // the newest decides
    EXPECT_EQ(peer.linkState(), "online");
    ASSERT_TRUE(links::markDown(board, "pppoe", "4321"));
    ASSERT_TRUE(links::markDown(board, "3g", "ttyVT.Modem"));
    EXPECT_EQ(peer.linkState(), "portal");
    EXPECT_EQ(site1(), 302);

    ASSERT_TRUE(links::markUp(board, "1x", "ttyVT.Modem"));  // pinned by the scenario
    EXPECT_EQ(peer.linkState(), "offline");
    EXPECT_EQ(site1(), 404);
    ASSERT_TRUE(links::markDown(board, "1x", "ttyVT.Modem"));

    // A hotspot: the portal until the login, on line until the logoff; the association's end
    // forgets both.
    ASSERT_TRUE(links::markUp(board, "hotspot", "wlan0"));
    EXPECT_EQ(peer.linkState(), "portal");
    httplib::SSLClient https("127.0.0.1", peer.httpsPort());
    // The client accepts only a certificate that leads to the peer's CA file. The response to the
    // login alone doesn't show success; the link state after it does.
    https.set_ca_cert_path(peer.caFile().c_str());
    https.enable_server_certificate_verification(true);
    ASSERT_TRUE(https.Post("/portal/login",
                           "button=Login&UserName=bob@corp.example&Password=secret&FNAME=0&"
                           "OriginatingServer=127.0.0.1",
                           "application/x-www-form-urlencoded"));
    EXPECT_EQ(peer.linkState(), "online");
    // Portal is also the state with no link up, so this alone doesn't show that the login is
    // forgotten; marking the same interface up again does.
    ASSERT_TRUE(links::markDown(board, "hotspot", "wlan0"));
    EXPECT_EQ(peer.linkState(), "portal");
    ASSERT_TRUE(links::markUp(board, "hotspot", "wlan0"));  // a new association: no login yet
    EXPECT_EQ(peer.linkState(), "portal");
    ASSERT_TRUE(links::markDown(board, "hotspot", "wlan0"));
    ASSERT_TRUE(links::markUp(board, "wireless", "wlan0"));  // campus wireless
    EXPECT_EQ(peer.linkState(), "online");

    EXPECT_FALSE(parseScenario(QByteArray(R"({"links": {"4g": "online"}})")).scenario);
}

TEST_F(WlanTest, PlannedVerdictsMetaRefreshAndLoginUrl) {
    // Planned answers are used up one per request, in order: four in the loop, the fifth by the
    // login after it. "nobody" is no account in the scenario, so the verdicts come from the plan
    // and not from an account check.
    setPlan(Endpoint::PortalLogin,
            R"([{"verdict": 102}, {"verdict": 105}, {"verdict": 7}, {"verdict": "none"},
                {"verdict": 50, "logoffUrl": false, "wrap": false}])");
    for (const char* expected : {"102", "105", "7", "<none>"}) {
        const auto res = portalLogin("nobody", "x");
        ASSERT_TRUE(res);
        EXPECT_EQ(xmlValue(gatewayXml(res->body), "ResponseCode"), expected);
        EXPECT_NE(xmlValue(gatewayXml(res->body), "AuthenticationReply"), "<none>");
    }
    EXPECT_EQ(peer->linkState(), "portal");
    const auto last = portalLogin("nobody", "x");
    // With wrap off the XML is the bare body, so it is read without gatewayXml. Verdict 50 puts
    // the link on line even though no logoff address is given.
    EXPECT_EQ(last->body.find("<!--"), std::string::npos);
    EXPECT_EQ(xmlValue(last->body, "ResponseCode"), "50");
    EXPECT_EQ(xmlValue(last->body, "LogoffURL"), "<none>");
    EXPECT_EQ(peer->linkState(), "online");

    // A gateway answer behind one meta refresh, and one whose LoginURL is plain http.
    peer->setLinkState("portal");
    // Two entries serve three requests: the one with _hop=1 delivers the rest of the first entry,
    // and the third request takes the second. The link has to be back behind the portal, as the
    // probe carries no gateway XML on line.
    setPlan(Endpoint::HotspotProbe, R"([{"metaRefresh": true, "loginUrl": "http://127.0.0.1:1/x"},
                                         {"loginUrl": ""}])");
    const auto first = http()->Get("/hotspot-probe");
    const std::string next = between(first->body, "url=", "\"");
    ASSERT_EQ(next, peer->httpUrl("/hotspot-probe?_hop=1"));
    const auto second = http()->Get("/hotspot-probe?_hop=1");
    EXPECT_EQ(xmlValue(gatewayXml(second->body), "LoginURL"), "http://127.0.0.1:1/x");
    const auto third = http()->Get("/hotspot-probe");
    // An empty loginUrl in the plan drops the element, while Redirect stays.
    EXPECT_EQ(xmlValue(gatewayXml(third->body), "LoginURL"), "<none>");
    EXPECT_NE(xmlValue(gatewayXml(third->body), "Redirect"), "<none>");
}

TEST_F(WlanTest, AccountQueryAndPasswordRequests) {
    struct Row {
        const char* query;
        bool wrapped;
        const char* phone;
    };
    // CheckRegistered=0 gives the XML inside comment markers, 1 gives it bare. The last IMSI is
    // not the card's, so PHONE is missing, though REGISTERED is still 0.
    for (const Row& row : {Row{"IMSI=460030912345678&CheckRegistered=0", true, "18912345678"},
                           Row{"IMSI=460030912345678&CheckRegistered=1", false, "18912345678"},
                           Row{"IMSI=460039999999999&CheckRegistered=0", true, "<none>"}}) {
        SCOPED_TRACE(row.query);
        const auto res = https()->Get(std::string("/wifi/account?") + row.query);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->body.find("<!--\r\n") != std::string::npos, row.wrapped);
        const std::string xml = gatewayXml(res->body);
        EXPECT_TRUE(isXml(xml));
        EXPECT_EQ(xml.rfind("<QUERYPHONENOFROMIMSI>", 0), 0u) << "upper-case element names";
        EXPECT_EQ(xmlValue(xml, "PHONE"), row.phone);
        EXPECT_EQ(xmlValue(xml, "REGISTERED"), "0");
    }

    // The hook may run on another thread than the test, so both touch sms under m. The counter
    // goes up after the entry is added: once waitFor(1) returns, the entry is there.
    std::mutex m;
    std::vector<std::pair<std::string, std::string>> sms;
    lumora::test::Counter smsCount;
    peer->setSmsHook([&](const std::string& from, const std::string& text) {
        std::lock_guard g(m);
        sms.emplace_back(from, text);
        smsCount.add();
    });
    // A null code leaves CODE out, and "form": "root" changes the root element to ROOT. The same
    // request is repeated four times below, so only the plan makes the answers differ.
    setPlan(Endpoint::WifiPassword1, R"([{"code": -1}, {"code": null}, {"code": -3, "form": "root"},
                                          {"code": 0, "wrap": false}])");
    struct Code {
        const char* path;  // on the root
        const char* code;
        bool wrapped;
    };
    for (const Code& c : {Code{"RESULT", "-1", true}, Code{"RESULT", "<none>", true},
                          Code{"ROOT", "-3", true}, Code{"RESULT", "0", false}}) {
        const auto res = https()->Get("/wifi/password1?MobileNumber=18912345678");
        ASSERT_TRUE(res);
        EXPECT_EQ(res->body.find("<!--") != std::string::npos, c.wrapped);
        const std::string xml = gatewayXml(res->body);
        EXPECT_EQ(xml.rfind(std::string("<") + c.path + ">", 0), 0u) << xml;
        EXPECT_EQ(xmlValue(xml, "CODE"), c.code);
    }
    // The password of the card's own number goes to it by SMS.
    ASSERT_TRUE(smsCount.waitFor(1));
    std::lock_guard g(m);
    // One message after four requests: the answers with -1, no code and -3 sent none.
    ASSERT_EQ(sms.size(), 1u);
    EXPECT_EQ(sms[0].first, "10659742");
    EXPECT_NE(sms[0].second.find("p+w/1%2B x"), std::string::npos);
    EXPECT_EQ(https()->Get("/wifi/password2?MobileNumber=1")->status, 200);
}

}  // namespace
}  // namespace lumora::sim::test
