// The marketing poll and the statistics reports against a loopback operator, on a fake clock.
// The server side decodes what it receives on its own: the form and query decoding of the HTTP
// library, OpenSSL's Base64 and a separate XML parse.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <QFile>
#include <QVariantMap>

#include "LMDataMgr/config/SharedMap.h"
#include "platform/core/AppPaths.h"
#include "platform/core/Clock.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/PropertyList.h"
#include "platform/testing/Eventually.h"
#include "platform/testing/HttpServer.h"
#include "platform/testing/TempDir.h"
#include "platform/xml/SafeXml.h"
#include "webinterface/HttpAccess.h"
#include "webinterface/LMAccessQueue.h"
#include "webinterface/LMAppStatistics.h"
#include "webinterface/LMHttpData.h"
#include "webinterface/LMMarketingData.h"
#include "webinterface/LMStatisticsData.h"
#include "webinterface/LMWebInterfaceCenter.h"

namespace {

using lumora::test::HttpReply;
using lumora::test::HttpRequestRecord;
using lumora::test::HttpServer;
using lumora::test::Signal;
using namespace std::chrono_literals;

// Decodes strict, padded Base64. Malformed input and empty input both give an empty string, so a
// caller can't tell them apart.
std::string base64Decode(const std::string& in) {
    if (in.empty() || in.size() % 4)
        return {};
    std::string out(in.size(), '\0');
    // EVP_DecodeBlock writes three bytes for every four characters and counts the padding as zero
    // bytes. The buffer, as long as the input, is therefore always large enough.
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(in.data()),
                                  static_cast<int>(in.size()));
    if (n < 0)
        return {};
    std::size_t pad = 0;
    // Takes the padding off the length again: "TQ==" decodes to n = 3 with pad = 2, which leaves
    // the single byte "M". The index can't go below zero because the input has at least four
    // characters here.
    while (pad < 2 && in[in.size() - 1 - pad] == '=')
        ++pad;
    out.resize(static_cast<std::size_t>(n) - pad);
    return out;
}

// The "Statistics" field of a report, decoded and parsed: the root element's children as
// (element name, attributes).
struct Decoded {
    std::string document;
    std::string root;
    // A vector and not a map, so that the order of the elements is compared too and repeated names
    // such as Service are kept.
    std::vector<std::pair<std::string, std::map<std::string, std::string>>> children;
};

// Never fails the test itself. A missing field leaves the whole result empty, and a document that
// doesn't parse leaves only the document text, so the callers' comparisons of root and children
// show the failure.
Decoded decodeStatistics(const HttpRequestRecord& rec) {
    Decoded d;
    const auto it = rec.params.find("Statistics");
    if (it == rec.params.end())
        return d;
    d.document = base64Decode(it->second);
    TiXmlDocument doc;
    if (!lumora::parseXml(doc, d.document))
        return d;
    const TiXmlElement* root = doc.RootElement();
    d.root = root->ValueStr();
    for (const TiXmlElement* e = root->FirstChildElement(); e; e = e->NextSiblingElement()) {
        std::map<std::string, std::string> attrs;
        for (const TiXmlAttribute* a = e->FirstAttribute(); a; a = a->Next())
            attrs[a->Name()] = a->ValueStr();
        d.children.emplace_back(e->ValueStr(), attrs);
    }
    return d;
}

std::string param(const HttpRequestRecord& rec, const std::string& name) {
    const auto it = rec.params.find(name);
    return it == rec.params.end() ? "<none>" : it->second;
}

// Builds an operator's answer. An interval of 0 or an empty update time leaves its element out,
// which is how the tests ask for the defaults. The message is inserted as markup, unescaped, so it
// must be well-formed for the answer to parse.
std::string marketingReply(int interval, const std::string& updateTime,
                           const std::string& message = {}) {
    std::string x = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Interface>";
    if (!updateTime.empty())
        x += "<ReturnInformation><UpdateTime>" + updateTime + "</UpdateTime></ReturnInformation>";
    if (interval > 0)
        x += "<ConfigClient><Item><Name>SendMessageInterval</Name><Value>" +
             std::to_string(interval) + "</Value></Item></ConfigClient>";
    x += message;
    return x + "</Interface>";
}

// The answer that counts as acceptance of a report. The tests use <value>0</value> for one that
// arrives but is not accepted.
const HttpReply kAccepted = HttpReply::text("<Result><VALUE>1</VALUE></Result>");

// Puts the real queue, centre and three reporters together around a fake clock and a loopback
// server. The declaration order matters: the scoped clock is in place before the rest is built and
// goes away after it, and the queue refers to the access object declared just before it. Time
// moves only through clock.advance, while requests run on the queue's worker, so tests wait for a
// request or call drain before they check its effects.
struct Reporters : ::testing::Test {
    lumora::FakeClock clock;
    lumora::ScopedClock scoped{clock};
    HttpServer server;
    lumora::test::TempDir dir;
    lumora::SharedMap memory;
    HttpAccess access;
    LMAccessQueue queue{access};
    std::unique_ptr<LMWebInterfaceCenter> center;
    std::unique_ptr<LMStatisticsData> statistics;
    std::unique_ptr<LMAppStatistics> apps;
    std::unique_ptr<LMMarketingData> marketing;

    void SetUp() override {
        // The route that drain uses. It has a path of its own so that markers don't count among
        // the requests a test looks at.
        server.on("GET", "/marker", HttpReply::text("m"));
        const QVariantMap urls{{"MarketingDataUrl", QString::fromStdString(server.url("/market"))},
                               {"StatisticsDataUrl", QString::fromStdString(server.url("/stat"))}};
        const QString table = QString::fromStdString(dir.file("LMWebUrlConfig.plist"));
        ASSERT_TRUE(lumora::writePropertyListFile(table, urls));
        center = std::make_unique<LMWebInterfaceCenter>(queue, table);
        makeReporters();
        // Filled after the reporters exist, so they must read these values when they send, not
        // when they are built. The token holds a blank and a plus sign because careless escaping
        // would confuse the two.
        memory.setValue(
            u"NetInfo",
            QVariantMap{{"Account", "13800000000"}, {"DialUptype", 32}, {"IsFirstTime", 1}});
        memory.setValue(u"PassportInfo", QVariantMap{{"Token", "t k+n"}});
        memory.setValue(u"VersionInfo", QVariantMap{{"Versions", "1.0.0"},
                                                    {"InnerVersion", "210"},
                                                    {"Language", "zh_CN"},
                                                    {"LanguageCode", "2052"},
                                                    {"OsVersion", "Debian 12.5"},
                                                    {"ClientID", "CID-1"}});
    }

    // Replaces all three reporters. Called a second time in a test it acts as a restart: the data
    // directory stays, so the new objects start from the files the old ones left.
    void makeReporters(LMSystemFacts facts = {"210", 4096, std::nullopt}) {
        // The marketing object holds a reference to the statistics object, so it goes first. The
        // old set is gone before the new one is built, so the two never exist side by side.
        marketing.reset();
        apps.reset();
        statistics.reset();
        const QString data = QString::fromStdString(dir.path());
        statistics = std::make_unique<LMStatisticsData>(*center, memory, data, facts);
        apps = std::make_unique<LMAppStatistics>(*center, memory, data);
        marketing = std::make_unique<LMMarketingData>(*center, memory, data, *statistics);
        // The centre gets plain pointers and has to be given the new ones after each rebuild.
        center->setReporters(marketing.get(), statistics.get(), apps.get());
    }

    void TearDown() override {
        // The queue stops first, so that no request completes into a reporter that is being
        // destroyed. Then the centre drops its pointers, the reporters go, and the centre goes
        // last because they refer to it.
        queue.stopQueueProcess();
        center->setReporters(nullptr, nullptr, nullptr);
        marketing.reset();
        apps.reset();
        statistics.reset();
        center.reset();
    }

    // Returns once every record queued so far has been completed: the worker takes records in
    // order, so a marker queued now completes after them.
    void drain() {
        Signal done;
        // The callback refers to the local signal, so the wait below must come before this
        // function returns.
        auto marker = LMHttpData::initWithTarget([&](const auto&) { done.set(); });
        marker->setUrl(QString::fromStdString(server.url("/marker")));
        center->httpAccessWithHttpData(marker);
        ASSERT_TRUE(done.wait());
    }

    // Returns copies, so a test can keep a record while further requests come in.
    std::vector<HttpRequestRecord> requestsTo(const std::string& path) const {
        std::vector<HttpRequestRecord> out;
        for (const auto& r : server.requests())
            if (r.path == path)
                out.push_back(r);
        return out;
    }

    // Waits for at least n requests, so it can't show that there were no more. Tests that need an
    // exact count check the size separately, mostly after drain.
    bool waitForRequestsTo(const std::string& path, std::size_t n) {
        return lumora::test::eventually([&] { return requestsTo(path).size() >= n; });
    }

    void post(const QString& name, const QVariantMap& info) {
        lumora::NotificationCenter::defaultCenter().post(name, {}, info);
    }
};

// Walks through three queries. The first goes out after 20 s, the second after 300 s because the
// 60 s asked for is below the minimum, and the third after 3600 s because the second answer names
// no interval.
TEST_F(Reporters, MarketingPollQueriesOnItsTimerAndFollowsTheServersInterval) {
    memory.setValue(u"MarketingData", QVariantMap{{"Campus", QString::fromUtf8("北 京")}});
    server.onSequence(
        "GET", "/market",
        {HttpReply::text(marketingReply(60, "2013 04 09", "<NewMessage><Id>7</Id></NewMessage>")),
         HttpReply::text(marketingReply(0, "")), HttpReply::text(marketingReply(0, ""))});
    QVariantMap message;
    // The handler writes to a local variable, which is why the observer is removed before the test
    // ends.
    const auto observer = lumora::NotificationCenter::defaultCenter().addObserver(
        "MarketingDataNotification", [&](const lumora::Notification& n) { message = n.userInfo; });

    marketing->startMarketingDataProcess();
    clock.advance(19s);
    EXPECT_EQ(requestsTo("/market").size(), 0u);
    clock.advance(1s);  // 20 s: the first query
    ASSERT_TRUE(waitForRequestsTo("/market", 1));
    const auto first = requestsTo("/market")[0];
    // The whole string is compared because order and escaping count. DialUptype 32 goes out as
    // 232, Language carries the LanguageCode 2052 and not zh_CN, and a blank is sent as %20, not
    // as a plus sign.
    EXPECT_EQ(first.query,
              "Account=13800000000&DialUptype=232&IsFirstTime=1&Token=t%20k%2Bn&Versions=210"
              "&Language=2052&OSVersion=Debian%2012.5&Campus=%E5%8C%97%20%E4%BA%AC"
              "&ClientType=2&IsSupportUw=0&ClientID=CID-1");
    EXPECT_EQ(param(first, "Token"), "t k+n");
    EXPECT_EQ(param(first, "Campus"), "\xE5\x8C\x97 \xE4\xBA\xAC");
    EXPECT_EQ(first.header("User-Agent"), "LumoraClient");

    // The request having arrived doesn't mean its answer has been handled. Without this wait the
    // checks below would race with the worker.
    drain();
    EXPECT_EQ(message.value("NewMessage").toString(), "<NewMessage><Id>7</Id></NewMessage>");
    EXPECT_EQ(marketing->waitTime(), 300.0);  // 60 s asked, 300 s at least
    EXPECT_EQ(lumora::test::TempDir::read(dir.file("UpdateTime.dat")), "2013 04 09");
    // Was 1 in the query just sent. Sending it clears the flag, so the second query carries 0.
    EXPECT_EQ(memory.value(u"NetInfo.IsFirstTime").toInt(), 0);

    // One second short of the interval, then the last second: this pins the exact moment and not
    // just that a query comes at some time.
    clock.advance(299s);
    EXPECT_EQ(requestsTo("/market").size(), 1u);
    clock.advance(1s);
    ASSERT_TRUE(waitForRequestsTo("/market", 2));
    const auto second = requestsTo("/market")[1];
    // The update time saved from the first answer now leads the query. It was absent from the
    // first one, as there was nothing to send.
    EXPECT_TRUE(second.query.starts_with("UpdateTime=2013%2004%2009&Account=13800000000&"))
        << second.query;
    EXPECT_EQ(param(second, "IsFirstTime"), "0");

    drain();  // no interval in this answer: 3600 s
    EXPECT_EQ(marketing->waitTime(), 3600.0);
    clock.advance(3599s);
    EXPECT_EQ(requestsTo("/market").size(), 2u);
    clock.advance(1s);
    ASSERT_TRUE(waitForRequestsTo("/market", 3));
    drain();
    lumora::NotificationCenter::defaultCenter().removeObserver(observer);

    // The update time survives a restart of the poll's owner.
    makeReporters();
    EXPECT_EQ(marketing->priorUpdateTime(), "2013 04 09");
}

TEST_F(Reporters, WithoutAccountAndTokenThePollRearmsAndSendsNothing) {
    // Replaces the whole NetInfo map, so the Account set up by the fixture is gone as well.
    memory.setValue(u"NetInfo", QVariantMap{{"IsFirstTime", 1}});
    memory.remove(u"PassportInfo");
    server.on("GET", "/market", HttpReply::text(marketingReply(600, "")));
    marketing->startMarketingDataProcess();
    clock.advance(20s);
    // The timer fired (reading the query resets the flag) and sent nothing.
    ASSERT_TRUE(lumora::test::eventually(
        [&] { return memory.value(u"NetInfo.IsFirstTime").toInt() == 0 && marketing->isArmed(); }));
    EXPECT_EQ(requestsTo("/market").size(), 0u);
    // The account alone is enough to send; the token is still missing.
    memory.setValue(u"NetInfo.Account", "13800000000");
    clock.advance(20s);  // the same interval again
    ASSERT_TRUE(waitForRequestsTo("/market", 1));
    // The flag was used up by the round that sent nothing, so the first query to go out already
    // says 0.
    EXPECT_EQ(param(requestsTo("/market")[0], "IsFirstTime"), "0");
}

// An answer that arrives but can't be parsed ends the polling, yet still releases the platform
// report that was waiting for it. The next test shows the contrast: without any answer the report
// stays due.
TEST_F(Reporters, AnswerThatIsNotXmlStopsThePollButSendsTheFlaggedPlatformReport) {
    server.on("GET", "/market", HttpReply::text("<html>maintenance"));
    server.on("POST", "/stat", HttpReply::text("<value>0</value>"));
    post("NetEventNotifycationName", {{"NetState", 2}, {"NetType", 32}});  // starts and flags
    EXPECT_TRUE(statistics->bNeedPostDefaultData());
    clock.advance(20s);
    ASSERT_TRUE(waitForRequestsTo("/market", 1));
    drain();
    EXPECT_FALSE(marketing->isArmed());
    EXPECT_FALSE(statistics->bNeedPostDefaultData());
    ASSERT_TRUE(waitForRequestsTo("/stat", 1));
    // Twice the default interval of 3600 s, so a poll that was still armed would have sent a
    // second query by now.
    clock.advance(7200s);
    drain();
    EXPECT_EQ(requestsTo("/market").size(), 1u);
}

TEST_F(Reporters, FailedAnswerStopsThePollAndSendsNoReport) {
    HttpReply drop = HttpReply::text(marketingReply(600, "x"));
    // The server drops the connection in place of answering, so the client sees a failed request
    // and not a bad document.
    drop.drop = true;
    server.on("GET", "/market", drop);
    post("PassportLogin", {{"UserName", "someone"}});  // starts and flags, like coming on line
    clock.advance(20s);
    ASSERT_TRUE(waitForRequestsTo("/market", 1));
    drain();
    EXPECT_FALSE(marketing->isArmed());
    EXPECT_TRUE(statistics->bNeedPostDefaultData());  // still due: sent after a good answer
    EXPECT_EQ(requestsTo("/stat").size(), 0u);
}

// The stop depends on the notification and its NetState together. State 7 stops the poll, both for
// a connection event and for a logout; state 8, a logout without a state, and a net event with
// state 0 leave it running.
TEST_F(Reporters, HangUpEventsStopThePoll) {
    struct Row {
        const char* name;
        QVariantMap info;
        bool armedAfter;
    } rows[] = {
        {"ConnectNotificationName", {{"NetState", 8}}, true},
        {"PassportLogout", {}, true},
        {"NetEventNotifycationName", {{"NetState", 0}}, true},
        {"ConnectNotificationName", {{"NetState", 7}}, false},
        {"PassportLogout", {{"NetState", 7}}, false},
    };
    for (const auto& r : rows) {
        // Arms the poll again for each row, so a stop in one row can't make the next one pass or
        // fail.
        marketing->startMarketingDataProcess();
        post(r.name, r.info);
        EXPECT_EQ(marketing->isArmed(), r.armedAfter) << r.name;
        if (!r.armedAfter) {
            // Stopping also puts the interval back to the initial 20 s.
            EXPECT_EQ(marketing->waitTime(), 20.0) << r.name;
        }
    }
}

// The server holds its answer until the poll has been stopped. That late answer asks for 600 s and
// would normally arm the timer again, so the test fails if handling it ignores the stop.
TEST_F(Reporters, AStopWhileAQueryIsOnItsWayKeepsThePollStopped) {
    Signal release;
    server.onHandler("GET", "/market", [&](const auto&) {
        release.wait();
        return HttpReply::text(marketingReply(600, ""));
    });
    marketing->startMarketingDataProcess();
    clock.advance(20s);
    ASSERT_TRUE(waitForRequestsTo("/market", 1));
    // Must come after the request has reached the server and before the release, or the stop would
    // not fall inside the query.
    marketing->stopMarketingDataProcess();
    release.set();
    drain();
    EXPECT_FALSE(marketing->isArmed());
    EXPECT_EQ(marketing->waitTime(), 20.0);
}

// A report is due when none is on record, when the last is 31 days old, or when the version has
// changed. Versions are compared by their whole number: 210.5 counts as 210, but 209 does not.
TEST_F(Reporters, PlatformReportRules) {
    const QDateTime now = QDateTime::fromSecsSinceEpoch(1365498303, Qt::UTC);  // the fake wall
    struct Row {
        const char* what;
        std::optional<QDateTime> date;
        QString version;
        bool sent;
    } rows[] = {
        {"no record", std::nullopt, "", true},
        {"10 days ago, same version", now.addDays(-10), "210", false},
        {"10 days ago, same whole number", now.addDays(-10), "210.5", false},
        {"31 days ago", now.addDays(-31), "210", true},
        {"10 days ago, another version", now.addDays(-10), "209", true},
    };
    const QString file = QString::fromStdString(dir.file("StatisticsFile.dat"));
    // This answer is not an acceptance, so no row leaves a record behind that would decide the
    // next one.
    server.on("POST", "/stat", HttpReply::text("<value>0</value>"));
    std::size_t sent = 0;
    for (const auto& r : rows) {
        // Starts each row without a record; only rows with a date write one.
        QFile::remove(file);
        if (r.date) {
            ASSERT_TRUE(lumora::writePropertyListFile(
                file, QVariantMap{
                          {"Statistics",
                           QVariantMap{{"Platform", QVariantMap{{"Date", *r.date},
                                                                {"ClientVersion", r.version}}}}}}));
        }
        EXPECT_EQ(statistics->postStatisticsData(), r.sent) << r.what;
        drain();
        if (r.sent)
            ++sent;
        // The count runs over all rows: 1, 1, 1, 2, 3. A row that must stay quiet therefore shows
        // as an unchanged total.
        EXPECT_EQ(requestsTo("/stat").size(), sent) << r.what;
    }

    // Neither account nor token: no report.
    QFile::remove(file);
    memory.remove(u"NetInfo.Account");
    memory.remove(u"PassportInfo");
    EXPECT_FALSE(statistics->postStatisticsData());
}

TEST_F(Reporters, PlatformReportContentAndAcceptance) {
    // The first report is refused and the second accepted, so the second can be sent at once only
    // because a refusal leaves no record.
    server.onSequence("POST", "/stat", {HttpReply::text("<value>0</value>"), kAccepted});
    ASSERT_TRUE(statistics->postStatisticsData());
    drain();
    // A refused report is not remembered.
    EXPECT_FALSE(QFile::exists(QString::fromStdString(dir.file("StatisticsFile.dat"))));

    const auto rec = requestsTo("/stat").at(0);
    EXPECT_EQ(rec.header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(param(rec, "Account"), "13800000000");
    EXPECT_EQ(param(rec, "Token"), "t k+n");
    EXPECT_EQ(param(rec, "StatType"), "Platform");
    EXPECT_EQ(param(rec, "ClientType"), "2");
    const Decoded d = decodeStatistics(rec);
    EXPECT_EQ(d.document.rfind("<?xml version=\"1.0\" encoding=\"utf-8\" ?><Platform>", 0), 0u);
    EXPECT_EQ(d.root, "Platform");
    using Attrs = std::map<std::string, std::string>;
    EXPECT_EQ(d.children,
              (decltype(d.children){{"Client", Attrs{{"Ver", "1.0.0"}, {"InnerVer", "210"}}},
                                    {"OS", Attrs{{"Tag", "Debian 12.5"}}},
                                    {"Language", Attrs{{"Tag", "zh_CN"}}},
                                    {"Memory", Attrs{{"Tag", "4096MB RAM"}}}}));

    // Accepted: remembered with the date and version; a browser that was found is reported.
    makeReporters({"211", 8192, QString("Firefox 115.5.0esr(20231113000000)")});
    ASSERT_TRUE(statistics->postStatisticsData());
    drain();
    const Decoded d2 = decodeStatistics(requestsTo("/stat").at(1));
    // Guards the index below. The browser adds a fifth element, which moves Memory from place 3 to
    // place 4.
    ASSERT_EQ(d2.children.size(), 5u);
    EXPECT_EQ(d2.children[3].first, "Browser");
    EXPECT_EQ(d2.children[3].second.at("Tag"), "Firefox 115.5.0esr(20231113000000)");
    const auto saved =
        lumora::readPropertyListFile(QString::fromStdString(dir.file("StatisticsFile.dat")));
    ASSERT_TRUE(saved);
    const QVariantMap platform =
        saved->toMap().value("Statistics").toMap().value("Platform").toMap();
    // The version saved is the 211 passed in with the system facts, not the InnerVersion 210 still
    // held in memory.
    EXPECT_EQ(platform.value("ClientVersion").toString(), "211");
    EXPECT_EQ(platform.value("Date").toDateTime().toSecsSinceEpoch(), 1365498303);
    EXPECT_FALSE(statistics->postStatisticsData());  // reported: quiet for 30 days
}

TEST_F(Reporters, ActivityReportEverySixteenClicks) {
    const QString file = QString::fromStdString(dir.file("appStatistics.dat"));
    ASSERT_TRUE(lumora::writePropertyListFile(file, QVariantMap{{"Mail", 10}}));
    // The counts are read from the file when the object is built, so the file has to be written
    // first.
    makeReporters();
    server.onSequence("POST", "/stat", {HttpReply::text("<value>0</value>"), kAccepted});

    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(apps->incrementAppClick("Map"));  // 15 with the file
    drain();
    EXPECT_EQ(requestsTo("/stat").size(), 0u);
    // The clicks are in the file before any report goes out, so a restart would not lose them.
    EXPECT_EQ(lumora::readPropertyListFile(file)->toMap(), (QVariantMap{{"Mail", 10}, {"Map", 5}}));
    EXPECT_FALSE(apps->incrementAppClick(QString()));

    EXPECT_TRUE(apps->incrementAppClick("Map"));  // the 16th: one report
    drain();
    ASSERT_EQ(requestsTo("/stat").size(), 1u);
    const auto rec = requestsTo("/stat")[0];
    EXPECT_EQ(param(rec, "StatType"), "Activity");
    const Decoded d = decodeStatistics(rec);
    using Attrs = std::map<std::string, std::string>;
    EXPECT_EQ(d.root, "Activity");
    EXPECT_EQ(d.children,
              (decltype(d.children){
                  {"Service", Attrs{{"Name", "Mac_Mail"}, {"Activity", "10"}, {"Ver", "1.0"}}},
                  {"Service", Attrs{{"Name", "Mac_Map"}, {"Activity", "6"}, {"Ver", "1.0"}}}}));
    EXPECT_EQ(apps->appClickCount(), 16u);  // not accepted: kept

    // Makes 17 clicks in all. A report is sent whenever at least 16 are waiting, not just on the
    // 16th, so a refused one is tried again at the next click.
    EXPECT_TRUE(apps->incrementAppClick("Mail"));  // the next click sends again; accepted
    drain();
    ASSERT_EQ(requestsTo("/stat").size(), 2u);
    EXPECT_EQ(apps->appClickCount(), 0u);
    // Acceptance sets the counts to zero but keeps the entries, in memory and in the file.
    const QVariantMap zero{{"Mail", 0}, {"Map", 0}};  // the names stay
    EXPECT_EQ(apps->counts(), zero);
    EXPECT_EQ(lumora::readPropertyListFile(file)->toMap(), zero);
}

// Acceptance must take off only what the report contained. 16 Mail clicks are sent and 2 more
// arrive meanwhile; afterwards 18 - 16 = 2 are left, one for Mail (17 - 16) and one for Map.
// Setting the counts to zero would lose both.
TEST_F(Reporters, ClicksDuringAReportAreNeitherLostNorSentTwice) {
    Signal release;
    server.onHandler("POST", "/stat", [&](const auto&) {
        release.wait();
        return kAccepted;
    });
    for (int i = 0; i < 16; ++i)
        apps->incrementAppClick("Mail");
    ASSERT_TRUE(waitForRequestsTo("/stat", 1));
    // The total is above 16 again here, but a report already on its way holds back another.
    apps->incrementAppClick("Mail");  // while the report is on its way: no second report
    apps->incrementAppClick("Map");
    release.set();
    drain();
    EXPECT_EQ(requestsTo("/stat").size(), 1u);
    EXPECT_EQ(apps->appClickCount(), 2u);
    EXPECT_EQ(apps->counts(), (QVariantMap{{"Mail", 1}, {"Map", 1}}));
}

TEST_F(Reporters, CentreAnswersUrlsAndForwardsClicks) {
    EXPECT_EQ(center->getUrlByName("StatisticsDataUrl").toStdString(), server.url("/stat"));
    // An unknown name and an empty one both give a null string, which isNull tells apart from an
    // entry that is merely empty.
    EXPECT_TRUE(center->getUrlByName("Missing").isNull());
    EXPECT_TRUE(center->getUrlByName("").isNull());
    EXPECT_TRUE(center->incrementAppClick("Mail"));
    EXPECT_EQ(apps->appClickCount(), 1u);
    EXPECT_EQ(center->postStatisticsWithUrl("u", "a", "t", "s", "c"), 0);
}

}  // namespace

namespace {

// Only CFBundleVersion counts: the short version string does not stand in for it. A missing key,
// an empty value and a missing file all lead to 210.
TEST(SystemFacts, TheClientVersionIsTheBundlesVersionElse210) {
    lumora::test::TempDir dir;
    const auto plist = [&](const char* name, const std::string& entries) {
        return QString::fromStdString(
            dir.write(name,
                      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">"
                      "<dict>" +
                          entries + "</dict></plist>\n"));
    };
    const std::pair<QString, QString> rows[] = {
        {plist("a.plist", "<key>CFBundleVersion</key><string>3.1.4</string>"),
         QStringLiteral("3.1.4")},
        {plist("b.plist", "<key>CFBundleShortVersionString</key><string>1.0</string>"),
         QStringLiteral("210")},
        {plist("c.plist", "<key>CFBundleVersion</key><string></string>"), QStringLiteral("210")},
        {QString::fromStdString(dir.file("missing.plist")), QStringLiteral("210")},
    };
    for (const auto& [path, version] : rows)
        EXPECT_EQ(LMSystemFacts::bundleVersionOf(path), version) << path.toStdString();
    // The staged bundle's own, which the update query sends as well.
    const auto staged =
        lumora::readPropertyListFile(QString::fromStdString(lumora::resourcePath("Info.plist")));
    // Without the staged file there would be nothing to compare with, and the line below would
    // read from an empty optional.
    ASSERT_TRUE(staged);
    EXPECT_EQ(LMSystemFacts::current().bundleVersion,
              staged->toMap().value(QStringLiteral("CFBundleVersion")).toString());
}

// Works on the process-wide centre and queue, not on the fixture's own, and stops that shared
// queue at the end.
TEST(DefaultCentre, ReadsTheStagedUrlTableAndRunsTheDefaultQueue) {
    LMWebInterfaceCenter& c = LMWebInterfaceCenter::defaultCenter();
    EXPECT_EQ(&c, &LMWebInterfaceCenter::defaultCenter());
    for (const char* key : {"MarketingDataUrl", "StatisticsDataUrl"})
        EXPECT_TRUE(c.getUrlByName(key).startsWith("https://")) << key;
    EXPECT_TRUE(LMAccessQueue::defaultQueue().isWorking());
    c.stopAllHttpAccess();
    EXPECT_FALSE(LMAccessQueue::defaultQueue().isWorking());
}

}  // namespace
