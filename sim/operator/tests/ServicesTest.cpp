// The client services (update, marketing, statistics, sync, pages), the faults every endpoint
// can play, the https identity, the control endpoints and the run's deployment files.
#include <curl/curl.h>

#include <QFile>
#include <future>

#include "platform/core/Clock.h"
#include "platform/foundation/PropertyList.h"
#include "sim/operator/RunFiles.h"
#include "sim/operator/tests/PeerFixture.h"

namespace lumora::sim::test {
namespace {

// Drives one in-process peer per test through its https and http ports and compares the answers
// with the plans set for its endpoints. A test sets a plan, sends requests that use up its steps
// in order, and then reads the answer or the peer's own record of requests. Plans, records and run
// folder belong to the fixture's peer, so nothing carries over between tests. Other tests replace
// the clock, check the certificate with curl, or write the run's settings files and read them
// back.
class ServicesTest : public PeerTest {
  protected:
    // The scenario names only the card's phone, so the tests below see defaults for the rest, such
    // as the three probe sites. A failed assertion in start counts as fatal, and the test body is
    // then skipped.
    void SetUp() override { start(R"({"card": {"phone": "18900001111"}})"); }
};

TEST_F(ServicesTest, ServicesAnswerPerPlan) {
    struct Row {
        Endpoint endpoint;
        const char* plan;
        const char* method;
        const char* path;
        std::vector<std::pair<const char*, const char*>> expect;  // element -> text
    };
    // The rows keep a bare pointer into this string, so it must outlive them.
    const std::string download = peer->httpsUrl("/download/LumoraClient-2.1.0.deb");
    // Leaving a key out and setting it to null differ: without "url" the update answer carries the
    // default download address, while null removes the element. Element names are case-sensitive,
    // hence "value" for one service and "Value" for another.
    const std::vector<Row> rows{
        {Endpoint::Update,
         "{}",
         "GET",
         "/update?pkg0=vlt_qxclient&ver0=210&ClientType=2",
         {{"value", "1"}, {"url", download.c_str()}}},
        {Endpoint::Update,
         R"({"description": "fix", "url": "https://u.example/x"})",
         "GET",
         "/update",
         {{"descript", "fix"}, {"url", "https://u.example/x"}}},
        {Endpoint::Update,
         R"({"url": null})",
         "GET",
         "/update",
         {{"value", "1"}, {"url", "<none>"}}},
        {Endpoint::Update, R"({"update": false})", "GET", "/update", {{"value", "0"}}},
        {Endpoint::Marketing,
         R"({"interval": 60, "updateTime": "20240101000000"})",
         "GET",
         "/marketing?Account=a",
         {{"Name", "SendMessageInterval"},
          {"Value", "60"},
          {"UpdateTime", "20240101000000"},
          {"NewMessage", "<none>"}}},
        {Endpoint::Marketing,
         R"({"message": "<Title>t</Title>"})",
         "GET",
         "/marketing",
         {{"Title", "t"}, {"Value", "600"}}},
        {Endpoint::Statistics, "{}", "POST", "/statistics", {{"value", "1"}}},
        {Endpoint::Statistics, R"({"accept": false})", "POST", "/statistics", {{"value", "0"}}},
        {Endpoint::Sync,
         "{}",
         "POST",
         "/sync?Token=t&TimeStamp=1&VerifyCode=",
         {{"ErrCode", "0"}, {"DeleteAll", "<none>"}}},
        {Endpoint::Sync,
         R"({"errCode": 1, "deleteAll": true, "timeStamp": "7",
             "xml": "<GroupList><Group><GroupID>g</GroupID></Group></GroupList>"})",
         "POST",
         "/sync",
         {{"ErrCode", "1"}, {"DeleteAll", "1"}, {"TimeStamp", "7"}, {"GroupID", "g"}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.path) + " " + row.plan);
        // Replaces the endpoint's plan, so rows that share an endpoint do not see each other's
        // settings.
        setPlan(row.endpoint, row.plan);
        const auto res = std::string(row.method) == "GET"
                             ? https()->Get(row.path)
                             : https()->Post(row.path, "StatType=Platform&Statistics=abc",
                                             "application/x-www-form-urlencoded");
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 200);
        ASSERT_TRUE(isXml(res->body)) << res->body;
        for (const auto& [element, text] : row.expect)
            EXPECT_EQ(xmlValue(res->body, element), text) << element;
    }
    const auto page = https()->Get("/page/Passport_About");
    EXPECT_EQ(page->status, 200);
    EXPECT_NE(page->body.find("Passport_About"), std::string::npos);
    EXPECT_FALSE(isXml(page->body)) << "an ordinary page is not a gateway answer";
}

TEST_F(ServicesTest, FaultsReplaceTheAnswer) {
    // One step is used per https request, so the order of the calls below must match this list.
    setPlan(Endpoint::Login, R"([{"fault": "nonXml"}, {"fault": "empty"},
                                  {"fault": "redirectHttp"}, {"status": 500},
                                  {"fault": "drop"}, {"metaRefresh": true, "code": 5}])");
    const std::string path = "/passport/login?UserName=u&Author=a&KeyVer=1&UTCTimeStamp=1";
    auto res = https()->Post(path, "", "text/plain");
    EXPECT_EQ(res->status, 200);
    EXPECT_FALSE(res->body.empty());
    EXPECT_FALSE(isXml(res->body));
    res = https()->Post(path, "", "text/plain");
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->body, "");
    // The client does not follow redirects by default, so the 302 itself can be examined.
    res = https()->Post(path, "", "text/plain");
    EXPECT_EQ(res->status, 302);
    EXPECT_EQ(res->get_header_value("Location"), peer->httpUrl(path));
    // Whoever follows the redirect reaches the plain port, which serves none of this.
    EXPECT_EQ(http()->Post(path, "", "text/plain")->status, 404);
    // The peer records requests it refuses as well. This one used no step of the plan: the next
    // https request still gets the planned 500.
    const auto plain = peer->requests().back();
    EXPECT_EQ(plain.scheme, "http");
    EXPECT_EQ(plain.outcome, "not served over http");
    EXPECT_EQ(https()->Post(path, "", "text/plain")->status, 500);
    res = https()->Post(path, "", "text/plain");
    // A dropped connection may leave no result at all or a partial body, and both are accepted;
    // only a complete XML answer fails.
    EXPECT_FALSE(res && res->body.size() > 0 && isXml(res->body)) << "a cut-off answer";
    res = https()->Post(path, "", "text/plain");
    ASSERT_EQ(res->status, 200);
    // The step's real answer is held back: the first reply only points to the same address with a
    // hop mark added. The mark is joined with & because the path already has a query.
    const std::string next = between(res->body, "url=", "\"");
    ASSERT_EQ(next, peer->httpsUrl(path + "&_hop=1"));
    res = https()->Post(path + "&_hop=1", "", "text/plain");
    EXPECT_EQ(xmlValue(res->body, "Result", "Code"), "5") << "the same answer after the hop";
}

TEST_F(ServicesTest, DelaysRunOnTheClockAndStallsEndOnRelease) {
    FakeClock clock;
    ScopedClock scoped(clock);
    // The peer from SetUp was built before the fake clock was in place, so a new one is started
    // under it.
    peer.reset();
    start("{}");
    // The peer's waits use the fake clock: stop it before the clock goes, whatever happens.
    struct StopFirst {
        // Borrowed: the fixture still owns the peer and destroys it only after the test body, when
        // the clock is already gone. Being declared after the clock, this guard is destroyed
        // before it.
        SimOperator* peer;
        ~StopFirst() { peer->stop(); }
    } stopFirst{peer.get()};
    setPlan(Endpoint::Update, R"([{"delayMs": 30000}, {"fault": "stall"}])");
    auto slow = std::async(std::launch::async, [this] { return https()->Get("/update")->status; });
    // Time may move only after the request has arrived; a delay that began after the advance would
    // still have its full 30 seconds to run.
    ASSERT_TRUE(peer->waitForArrived("update", 1));
    clock.advance(std::chrono::seconds(29));
    // At 29 of 30 seconds the answer must still be pending. The 50 milliseconds are real time,
    // giving a wrongly early answer a chance to show.
    EXPECT_EQ(slow.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    clock.advance(std::chrono::seconds(1));
    EXPECT_EQ(slow.get(), 200);

    auto stalled =
        std::async(std::launch::async, [this] { return https()->Get("/update")->status; });
    // The count includes the delayed request before it, so 2 means that the stalled one is in.
    ASSERT_TRUE(peer->waitForArrived("update", 2));
    EXPECT_EQ(peer->requests("update").back().status, 0) << "not answered";
    // A stall has no time limit of its own here; the release ends it, with a 503 and the outcome
    // "stalled".
    peer->releaseStalls();
    EXPECT_EQ(stalled.get(), 503);
    EXPECT_EQ(peer->requests("update").back().outcome, "stalled");
}

// Returns curl's own result code and puts the HTTP status in httpStatus, which is 0 when no
// response came, as after a failed handshake. Curl is used in place of the fixture's client so
// that the trusted CA file can vary from call to call.
int curlStatus(const std::string& url, const std::string& caFile, long* httpStatus) {
    CURL* curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    // With an empty name curl keeps its default trust store, which does not know the run's
    // authority.
    if (!caFile.empty())
        curl_easy_setopt(curl, CURLOPT_CAINFO, caFile.c_str());
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 20L);
    // Returning the full size tells curl that the data was taken; less would abort the transfer.
    // The plus turns the lambda into the plain function pointer that this variadic call needs.
    curl_easy_setopt(
        curl, CURLOPT_WRITEFUNCTION, +[](char*, size_t size, size_t n, void*) { return size * n; });
    const CURLcode rc = curl_easy_perform(curl);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, httpStatus);
    curl_easy_cleanup(curl);
    return rc;
}

TEST_F(ServicesTest, CertificateVerifiesOnlyAgainstTheRunsCaFile) {
    ASSERT_EQ(peer->caFile(), dir.file("operator-ca.pem"));
    long status = 0;
    EXPECT_EQ(curlStatus(peer->httpsUrl("/page/a"), peer->caFile(), &status), CURLE_OK);
    EXPECT_EQ(status, 200);
    // The certificate has to be valid for the host name as well as for the numeric address.
    const std::string byName = "https://localhost:" + std::to_string(peer->httpsPort()) + "/page/a";
    EXPECT_EQ(curlStatus(byName, peer->caFile(), &status), CURLE_OK);
    EXPECT_EQ(curlStatus(peer->httpsUrl("/page/a"), "", &status), CURLE_PEER_FAILED_VERIFICATION);

    // A second peer has an authority of its own.
    lumora::test::TempDir other;
    OperatorOptions options;
    // A folder of its own keeps the second peer from writing over the CA file that the first one's
    // checks rely on.
    options.runFolder = other.path();
    SimOperator second(peer->scenario(), options);
    EXPECT_EQ(curlStatus(second.httpsUrl("/page/a"), peer->caFile(), &status),
              CURLE_PEER_FAILED_VERIFICATION);
}

TEST_F(ServicesTest, ControlEndpointsAndRunFiles) {
    auto res = http()->Post("/_control/plan?endpoint=statistics", R"({"accept": false})",
                            "application/json");
    EXPECT_EQ(res->status, 200);
    // The plan posted over plain http takes effect on the https service, just as one set directly
    // on the peer would.
    EXPECT_EQ(xmlValue(https()->Post("/statistics", "", "text/plain")->body, "value"), "0");
    // One body is valid JSON with an unknown key, the other is no JSON at all; both must be
    // refused with a reason in the body.
    for (const char* bad : {R"({"accept": false, "typo": 1})", "not json"}) {
        res = http()->Post("/_control/plan?endpoint=statistics", bad, "application/json");
        EXPECT_EQ(res->status, 400);
        EXPECT_FALSE(res->body.empty());
    }
    EXPECT_EQ(http()->Post("/_control/plan?endpoint=nothing", "{}", "application/json")->status,
              400);
    const auto requests =
        QJsonDocument::fromJson(QByteArray::fromStdString(http()->Get("/_control/requests")->body));
    ASSERT_TRUE(requests.isArray());
    // The refused control posts came later, yet the statistics call is still the last entry.
    EXPECT_EQ(requests.array().last().toObject().value("endpoint").toString(), "statistics");
    EXPECT_EQ(http()->Post("/_control/requests/clear")->status, 200);
    EXPECT_TRUE(peer->requests().empty()) << "control requests are not recorded";

    // The run's copies of the deployment files point at this peer.
    lumora::test::TempDir resources;
    resources.write("LMWebUrlConfig.plist", R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
<key>Link_SendWebMail</key><string>https://mail.operator.example/compose?to=</string>
<key>Passport_Login</key><string>https://passport.operator.example/client/login</string>
</dict></plist>)");
    resources.write("ClientSettings.plist", R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict><key>OSName</key><string>Linux</string></dict></plist>)");
    QString error;
    // The sources are read from one folder and the results go to the peer's own run folder,
    // leaving the sources as they were.
    ASSERT_TRUE(writeRunFiles(*peer, QString::fromStdString(resources.path()),
                              QString::fromStdString(dir.path()), &error))
        << error.toStdString();
    const QVariantMap table =
        readPropertyListFile(QString::fromStdString(dir.file("LMWebUrlConfig.plist")))->toMap();
    // An address without a service of its own leads to a page named after its key and keeps its
    // query, so text appended after "to=" still works.
    EXPECT_EQ(table.value("Link_SendWebMail").toString().toStdString(),
              peer->httpsUrl("/page/Link_SendWebMail?to="));
    EXPECT_EQ(table.value("Passport_Login").toString().toStdString(),
              peer->httpsUrl("/passport/login"));
    // The source table above has none of these keys, so the writer must add them.
    for (const char* key : {"Passport_UimAutoReg", "Passport_Register", "WiFi_GetAccountUrl",
                            "WiFi_GetPasswordUrl2", "UpdateUrl", "AddressbookSyncUrl"}) {
        // rfind from position 0 tests for a prefix. A missing key reads as an empty string and
        // fails it.
        EXPECT_EQ(table.value(key).toString().toStdString().rfind(peer->httpsUrl(""), 0), 0u)
            << key;
    }
    const QVariantMap settings =
        readPropertyListFile(QString::fromStdString(dir.file("ClientSettings.plist")))->toMap();
    // Entries already in the source file survive beside the added ones.
    EXPECT_EQ(settings.value("OSName").toString(), "Linux");
    // The 3G dial of the run logs in with the simulated card's network account.
    EXPECT_EQ(settings.value("DefaultDialUserName").toString(), "card@3g.lumora.example");
    EXPECT_EQ(settings.value("DefaultDialPassword").toString(), "Lm3g-2013");
    EXPECT_EQ(settings.value(kSettingProbeSites).toList().size(), 3);
    EXPECT_EQ(settings.value(kSettingPortalSecureUrl).toString().toStdString(),
              peer->portalUrl(true));
    EXPECT_EQ(settings.value(kSettingExtraCaFile).toString().toStdString(), peer->caFile());
    EXPECT_EQ(settings.value(kSettingSignOnUrl).toString().toStdString(),
              peer->httpsUrl("/Set742Cookie.aspx"));
    const QVariantMap passport =
        readPropertyListFile(QString::fromStdString(dir.file("PassportSettings.plist")))->toMap();
    // Taking element 0 this way gives an empty value for an empty list, so a missing sender fails
    // the comparison instead of crashing.
    EXPECT_EQ(passport.value("RegistrationSmsSenders").toList().value(0).toString(), "10659742");
    // The file holds the dial password, so neither the group nor others may read it.
    EXPECT_EQ(QFile(QString::fromStdString(dir.file("ClientSettings.plist"))).permissions() &
                  (QFile::ReadOther | QFile::ReadGroup),
              0);
}

}  // namespace
}  // namespace lumora::sim::test
