// The WiFi hotspot connection end to end: the simulated radio world and network configuration,
// the simulated operator's gateway and https portal, the fake clock.
#include <sys/stat.h>

#include <atomic>
#include <thread>

#include "LMNetMgr/LMCdma1XConn.h"
#include "LMNetMgr/LMNetChecker.h"
#include "LMNetMgr/LMNetMgrCenter.h"
#include "LMNetMgr/LMSecurityPPPoEConn.h"
#include "LMNetMgr/LMWirelessConn.h"
#include "LMNetMgr/NetSettings.h"
#include "LMNetMgr/tests/HotspotRig.h"
#include "platform/core/AtomicFile.h"
#include "platform/foundation/Localization.h"
#include "platform/testing/HttpServer.h"
#include "platform/testing/TempDir.h"

namespace lmnet::test {
namespace {

using lumora::sim::Endpoint;

// Expected texts take the same UTF-8 literal through lumora::localized, so an expectation holds
// whatever that lookup returns for the key. The literal is the key, so its spelling has to match
// character by character.
QString text(const char* t) {
    return lumora::localized(QString::fromUtf8(t));
}
// Looked up while the program's static objects are set up, before a rig has started its peer or
// reloaded any settings.
const QString kConnected = text("Lumora宽带(WiFi)已连接。");
const QString kCancelled = text("已取消。");

using Hotspot = HotspotRig;

// The attempt's posts from the start up to its end.
TEST_F(Hotspot, LogsInOverHttpsWithTheValuesAsTheyAreAndTheRealmForm) {
    // The account is stored before doConnect, so no account dialog is needed. The expected posts
    // list state, code and text: three progress posts under state 1 with codes 0, 6 and 11, then
    // the end under state 2 with code 0.
    start();
    storeAccount(QStringLiteral("18900001111"), QStringLiteral("p+w/1%41"));
    makeConn();
    EXPECT_EQ(conn->doConnect(std::nullopt), 0);
    // The pump moves the fake clock 10 ms per turn, so the attempt's 2 s pause before it reports
    // on line takes about 200 turns rather than 2 s of real waiting.
    ASSERT_TRUE(pumpUntilState(kStateConnected)) << "posts: " << rec.size();
    EXPECT_EQ(rec.posts(), (std::vector<Post>{
                               P(1, 0, text("准备连接Lumora宽带（WiFi）网络...")),
                               P(1, 6, text("正在连接Lumora宽带（WiFi)...")),
                               P(1, 11, text("正在认证无线热点。")),
                               P(2, 0, kConnected),
                           }));
    // Corvinet-EDU comes first in the hotspot list but starts out of range in kHotspotWorld, so
    // the choice falls to the second entry.
    EXPECT_EQ(world->associatedSsid(), QStringLiteral("Corvinet"));
    // The portal, which decodes nothing, took "+", "/" and "%41" as typed: the verdict "check"
    // accepted the password.
    const auto logins = peer->requests("portalLogin");
    // An assertion rather than an expectation, because the lines below index logins[0].
    ASSERT_EQ(logins.size(), 1u);
    EXPECT_EQ(logins[0].scheme, "https");
    EXPECT_EQ(logins[0].outcome, "verdict 50");
    // An all-digit user gets the "cw" realm: the name, "@cw.", the stored province "gd" and the
    // scenario's realm domain. The next test covers the other forms.
    EXPECT_EQ(logins[0].field("UserName")->value, "18900001111@cw.gd.lumora.example");
    // "p+w/1%41" is 8 characters as typed. Had "%41" been turned into "A" on the way, 6 would have
    // arrived.
    EXPECT_EQ(logins[0].field("Password")->length, 8u);
    EXPECT_EQ(peer->linkState(), "online");

    // The logoff address is kept for a later disconnect, the user's alone; the account saved.
    struct stat st {};
    // The file holds a session address, so its permissions are checked as well as its content. The
    // mask 0777 strips the file type bits that st_mode also carries, leaving 0600: read and write
    // for the owner, nothing for group and others.
    ASSERT_EQ(::stat(conn->logoffFilePath().toLocal8Bit().constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    QFile file(conn->logoffFilePath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(file.readAll()), conn->logoffUrl());
    // Just the beginning is compared, because the address goes on with session data that differs
    // from login to login.
    EXPECT_TRUE(
        conn->logoffUrl().startsWith(QString::fromStdString(peer->httpsUrl("/portal/logoff"))));
    // The stored name is the one the user typed. The realm form is built for the portal and must
    // not find its way back into the account.
    EXPECT_EQ(data->configTable().configDictionary().value(u"NetworkProfile.WiFi.UserName"),
              QStringLiteral("18900001111"));
}

// Covers the two forms besides the all-digit one: a plain name gets "@wlan.", province and domain,
// while a name that already holds an "@" is posted unchanged.
TEST_F(Hotspot, OtherUserNameFormsReachThePortalAsItTakesThem) {
    start();
    for (const auto& [user, password, posted] :
         {std::tuple{"student01", "campus", "student01@wlan.gd.lumora.example"},
          std::tuple{"guest@visit.example", "visit", "guest@visit.example"}}) {
        SCOPED_TRACE(user);
        // The previous round's login left the peer "online". Setting it back to "portal" makes
        // this round log in for itself, and clearing the requests and posts keeps the count of one
        // login valid per round.
        peer->setLinkState("portal");
        peer->clearRequests();
        rec.clear();
        // The previous attempt saves its account as it ends: it ends first.
        makeConn();
        storeAccount(QString::fromUtf8(user), QString::fromUtf8(password));
        conn->doConnect(std::nullopt);
        // Waiting for either end lets a failed attempt show its last post in the comparison below,
        // instead of running into the hang guard.
        ASSERT_TRUE(pump([&] { return rec.has(kStateConnected) || rec.has(kStateFailed); }));
        EXPECT_EQ(rec.posts().back(), P(2, 0, kConnected));
        ASSERT_EQ(peer->requests("portalLogin").size(), 1u);
        EXPECT_EQ(peer->requests("portalLogin")[0].field("UserName")->value, posted);
    }
}

// The gateway's answer, and what the attempt ends with.
struct ProbeCase {
    // Also becomes the test's name, so two cases must still differ after their punctuation has
    // been replaced.
    const char* name;
    const char* hotspotProbe;  // the plan of the intercepted probe ("" none)
    const char* portalLogin;   // the plan of the login ("" none)
    const char* link;          // the link state at the start
    // The final post in full. The text matters as much as the code, since different failures share
    // codes 12 and 13.
    Post last;
    // How many logins reached the portal: 0 shows that the attempt ended at the probe, 1 that the
    // login was sent and not repeated.
    std::size_t logins;
};

class HotspotAnswers : public HotspotRig, public ::testing::WithParamInterface<ProbeCase> {};

// One body for all rows. The plans go in after start(), which creates the peer they are set on,
// and before doConnect, so that the first probe already meets them.
TEST_P(HotspotAnswers, EndTheAttemptAsTheyShould) {
    const ProbeCase& c = GetParam();
    start();
    peer->setLinkState(c.link);
    // An empty string leaves the endpoint as the scenario set it up. It is not passed to setPlan,
    // which asserts that the text parses as a plan.
    if (*c.hotspotProbe)
        setPlan(Endpoint::HotspotProbe, c.hotspotProbe);
    if (*c.portalLogin)
        setPlan(Endpoint::PortalLogin, c.portalLogin);
    storeAccount(QStringLiteral("18900001111"), QStringLiteral("p+w/1%41"));
    makeConn();
    conn->doConnect(std::nullopt);
    ASSERT_TRUE(pump([&] { return rec.has(kStateConnected) || rec.has(kStateFailed); }));
    EXPECT_EQ(rec.posts().back(), c.last);
    // One end per attempt: a failure followed by a late success, or the same end posted twice,
    // would give 2.
    EXPECT_EQ(rec.count(kStateFailed) + rec.count(kStateConnected), 1);
    EXPECT_EQ(peer->requests("portalLogin").size(), c.logins);
}

// Posted with code 12, as kSendFailed is, so the text alone tells a missing login address from a
// request that failed.
const QString kNoLoginAddress = text("获取认证地址失败!");
// The text getDescriptionByCode gives for code 12, here posted as the end of the attempt.
const QString kSendFailed =
    text("发送登录认证请求失败，请重新尝试或者拔出上网卡再进行Lumora宽带（WiFi）连接");
// The end for verdict 100, and also for a login answered without XML while the link is still
// behind the portal.
const QString kWrongAccount = text("用户名或密码错误，Lumora宽带(WiFi)连接失败。");

// A plan given as an object applies to each request, one given as an array to successive requests.
// So three drops followed by {} let the fourth try through, while a lone {"fault": "drop"} fails
// all four tries and ends with code 12. Verdict 50 is the success the scenario gives by default;
// 102 and 105 have error numbers of their own, and 0 or a missing verdict share 1108.
INSTANTIATE_TEST_SUITE_P(
    Hotspot, HotspotAnswers,
    ::testing::Values(
        ProbeCase{"XML without comment markers", R"({"wrap": false})", "", "portal",
                  P(2, 0, kConnected), 1},
        ProbeCase{"one meta refresh before the XML", R"({"metaRefresh": true})", "", "portal",
                  P(2, 0, kConnected), 1},
        ProbeCase{"an upper-case HTTPS LoginURL is https",
                  R"({"loginUrl": "{HTTPS}/portal/login"})", "", "portal", P(2, 0, kConnected), 1},
        ProbeCase{"an http LoginURL counts as none",
                  R"({"loginUrl": "http://127.0.0.1:9/portal/login"})", "", "portal",
                  P(4, 12, kNoLoginAddress), 0},
        ProbeCase{"no LoginURL", R"({"loginUrl": ""})", "", "portal", P(4, 12, kNoLoginAddress), 0},
        ProbeCase{"verdict 100", "", R"({"verdict": 100})", "portal", P(4, 13, kWrongAccount), 1},
        ProbeCase{"verdict 102", "", R"({"verdict": 102})", "portal",
                  P(4, 13, QStringLiteral("登录VeltranaWiFi出错 [错误码 1106]")), 1},
        ProbeCase{"verdict 105", "", R"({"verdict": 105})", "portal",
                  P(4, 13, QStringLiteral("登录VeltranaWiFi出错 [错误码 1107]")), 1},
        ProbeCase{"no verdict", "", R"({"verdict": "none"})", "portal",
                  P(4, 13, QStringLiteral("登录VeltranaWiFi出错 [错误码 1108]")), 1},
        ProbeCase{"verdict 0", "", R"({"verdict": 0})", "portal",
                  P(4, 13, QStringLiteral("登录VeltranaWiFi出错 [错误码 1108]")), 1},
        ProbeCase{"no XML, on line through WiFi", R"({"fault": "nonXml"})", "", "online",
                  P(2, 0, kConnected), 0},
        ProbeCase{"no XML before the login, off line", R"({"fault": "nonXml"})", "", "portal",
                  P(4, 12, kSendFailed), 0},
        ProbeCase{"no XML after the login, off line", "", R"({"fault": "nonXml"})", "portal",
                  P(4, 13, kWrongAccount), 1},
        ProbeCase{"three retries after connection errors",
                  R"([{"fault": "drop"}, {"fault": "drop"}, {"fault": "drop"}, {}])", "", "portal",
                  P(2, 0, kConnected), 1},
        ProbeCase{"a fourth connection error gives up", R"({"fault": "drop"})", "", "portal",
                  P(4, 12, kSendFailed), 0}),
    [](const auto& info) {
        // Test names may hold letters, digits and underscores, so "verdict 100" becomes
        // "verdict_100". The cast to unsigned char is needed because std::isalnum is undefined for
        // negative values, which a plain char can hold.
        std::string n = info.param.name;
        for (char& ch : n)
            if (!std::isalnum(static_cast<unsigned char>(ch)))
                ch = '_';
        return n;
    });

TEST_F(Hotspot, ACancelDuringTheProbeEndsCancelledNeverFailed) {
    start();
    // A stalled probe keeps the attempt inside its request for as long as the test likes, so the
    // cancel surely meets it there.
    setPlan(Endpoint::HotspotProbe, R"({"fault": "stall"})");
    storeAccount(QStringLiteral("18900001111"), QStringLiteral("p+w/1%41"));
    makeConn();
    conn->doConnect(std::nullopt);
    // Once the probe has reached the peer, the association is up and the request is under way. A
    // cancel sent earlier would test a different moment.
    ASSERT_TRUE(pump([&] { return !peer->requests("hotspotProbe").empty(); }));
    // The client cancels from the main thread, whose loop runs while the interface settles
    // (on the fake clock here).
    std::atomic<bool> returned{false};
    // doCancel blocks until the interface has settled, and that needs the main loop and the fake
    // clock to move. Called directly here it would stop both, so it runs on its own thread while
    // pump() below drives them.
    std::thread canceller([&] {
        conn->doCancel();
        returned = true;
    });
    ASSERT_TRUE(pump([&] { return returned.load(); }));
    canceller.join();
    EXPECT_EQ(world->associatedSsid(), QString()) << "the association is dropped at once";
    // The stall is released after this wait, so the cancelled state has to come without an answer
    // from the portal.
    ASSERT_TRUE(pumpUntilState(kStateCancelled));
    peer->releaseStalls();
    const auto posts = rec.posts();
    // Keeps the index posts.size() - 2 from wrapping round when fewer than two posts arrived.
    ASSERT_GE(posts.size(), 2u);
    EXPECT_EQ(posts[posts.size() - 2], P(5, 9, text("正在取消...")));
    EXPECT_EQ(posts.back(), P(6, 0, kCancelled));
    EXPECT_EQ(rec.count(kStateFailed), 0);
    EXPECT_EQ(conn->getState(), kStateCancelled);
    conn->doCancel();  // not connecting any more: nothing
    // Still 1 after the second doCancel: a cancel of an attempt that has already ended must not
    // post again.
    EXPECT_EQ(rec.count(kStateCancelling), 1);
}

// The quit (the connection's end) comes after the portal accepted the login and before the
// attempt reports on line: nobody would log that login off later, so the attempt logs it off
// and drops the association it made; a portal that never answers the logoff holds the quit
// only for a bounded time on the clock, well inside its request's 30 s.
class HotspotQuit : public HotspotRig, public ::testing::WithParamInterface<bool> {};

// Runs twice, with a portal that answers the logoff and with one that stalls it. Both runs must
// end cancelled with the association gone; what the portal itself did can be checked just in the
// first.
TEST_P(HotspotQuit, AfterThePortalAcceptedTheLoginLogsOffAndDropsTheAssociation) {
    const bool portalAnswers = GetParam();
    start();
    if (!portalAnswers)
        setPlan(Endpoint::PortalLogoff, R"({"fault": "stall"})");
    storeAccount(QStringLiteral("18900001111"), QStringLiteral("p+w/1%41"));
    makeConn();
    conn->doConnect(std::nullopt);
    // The verdict is in; the attempt now pauses 2 s on the clock, which stands still, before
    // it reports on line.
    ASSERT_TRUE(pump([&] {
        // The request is listed before it is answered, with status 0 until then. Waiting for a
        // status is what shows that the verdict has gone out.
        const auto logins = peer->requests("portalLogin");
        return !logins.empty() && logins[0].status != 0;
    }));
    ASSERT_EQ(peer->requests("portalLogin")[0].outcome, "verdict 50");
    ASSERT_EQ(peer->linkState(), "online");
    ASSERT_EQ(world->associatedSsid(), QStringLiteral("Corvinet"));
    // The portal has answered; the attempt has read the verdict once it keeps the logoff
    // address (on a loaded machine the answer can still be on its way).
    ASSERT_TRUE(waitWithTheClockStill([&] { return QFile::exists(conn->logoffFilePath()); }));

    std::atomic<bool> gone{false};
    // Read before the thread starts, so that the whole quit counts against the 20 s below.
    const auto quitAt = clock.now();
    // The connection is destroyed directly, not through releaseConn(), because that would move the
    // fake clock at once. Its destructor waits for the worker, so it needs a thread beside the
    // pumping main thread.
    std::thread quit([&] {
        conn.reset();
        gone = true;
    });
    // The quit wakes the attempt from its pause, and its logoff reaches the portal (and, when
    // the portal answers, its answer comes back) before the clock moves: the quit's bound is
    // on the clock, and the pump below moves it faster than a loaded machine runs the worker.
    waitWithTheClockStill([&] {
        // A silent portal leaves the logoff's status at 0, so its arrival has to be enough there.
        // The answering one must also have replied before the clock may move. The result of this
        // wait is not used: if it runs out, the pump below decides.
        const auto logoffs = peer->requests("portalLogoff");
        return gone.load() || (!logoffs.empty() && (!portalAnswers || logoffs[0].status != 0));
    });
    const bool ended = pump([&] { return gone.load(); });
    // A quit still held by the stalled logoff would make the join below hang, so the stall is
    // lifted first and the failure reported afterwards.
    if (!ended)
        peer->releaseStalls();
    // Joined before the assertion, which returns from the test on failure: destroying a thread
    // that is still joinable ends the whole program.
    quit.join();
    ASSERT_TRUE(ended) << "the quit waits for the portal";
    // The bound lies well under the request's own 30 s, so a quit that simply waited for the
    // silent portal to time out would fail here.
    EXPECT_LT(clock.now() - quitAt, 20s) << "the logoff had its whole request time";

    const auto logoffs = peer->requests("portalLogoff");
    EXPECT_EQ(logoffs.size(), 1u);
    if (portalAnswers) {
        EXPECT_TRUE(logoffs.size() == 1 && logoffs[0].outcome == "logoff");
        EXPECT_EQ(peer->linkState(), "portal") << "the hotspot still holds the login";
    }
    EXPECT_EQ(world->associatedSsid().toStdString(), "") << "the association outlives the quit";
    // The quit came during the pause before the on-line report, so the user sees a cancelled
    // attempt although the portal had accepted the login.
    EXPECT_EQ(rec.count(kStateConnected), 0);
    EXPECT_EQ(rec.posts().back(), P(6, 0, kCancelled));
}

INSTANTIATE_TEST_SUITE_P(Hotspot, HotspotQuit, ::testing::Bool(), [](const auto& info) {
    return std::string(info.param ? "portal_answers" : "portal_silent");
});

TEST_F(Hotspot, TheFirstHotspotInRangeElseCorvinet) {
    start();
    makeConn();
    // Corvinet-EDU precedes Corvinet in kHotspotList but is out of range, so it is passed over. As
    // soon as it is in range it wins.
    EXPECT_EQ(conn->chooseHotSSID(), QStringLiteral("Corvinet"));
    world->setInRange(QStringLiteral("Corvinet-EDU"), true);
    EXPECT_EQ(conn->chooseHotSSID(), QStringLiteral("Corvinet-EDU"));
    // chooseHotSSID also records its choice in the LMWirelessSet, where other code can read it as
    // the hotspot's name.
    EXPECT_EQ(set->getHotSSIDName(), QStringLiteral("Corvinet-EDU"));

    // None in range: "Corvinet" is tried, and not found.
    world->setInRange(QStringLiteral("Corvinet-EDU"), false);
    world->setInRange(QStringLiteral("Corvinet"), false);
    storeAccount(QStringLiteral("18900001111"), QStringLiteral("p+w/1%41"));
    conn->doConnect(std::nullopt);
    ASSERT_TRUE(pumpUntilState(kStateFailed));
    EXPECT_EQ(set->getHotSSIDName(), QStringLiteral("Corvinet"));
    // A failure before the portal is reached is posted in two steps: the reason under state 1 with
    // its code, then state 4 with code 0 and no text. Failures at the portal carry code and text
    // in the state 4 post itself.
    EXPECT_EQ(rec.posts(), (std::vector<Post>{
                               P(1, 0, text("准备连接Lumora宽带（WiFi）网络...")),
                               P(1, 6, text("正在连接Lumora宽带（WiFi)...")),
                               P(1, 5, text("未检测到WiFi无线网络,Lumora宽带(WiFi)连接失败。")),
                               P(4, 0, QString()),
                           }));
    EXPECT_TRUE(peer->requests("hotspotProbe").empty());
}

TEST_F(Hotspot, ARefusalOfTheSystemsPolicyIsShownAndNotAskedAgain) {
    start();
    makeConn();
    world->setRefused(QStringLiteral("Corvinet"), true);
    storeAccount(QStringLiteral("18900001111"), QStringLiteral("p+w/1%41"));
    // Taken as a baseline, since the world's counter need not be at 0 here. The difference below
    // must be 1: a refusal by policy would be the same on a second try, so it is not retried as a
    // dropped probe is.
    const int associations = world->associationCount();
    conn->doConnect(std::nullopt);
    ASSERT_TRUE(pumpUntilState(kStateFailed));
    EXPECT_EQ(rec.posts(),
              (std::vector<Post>{
                  P(1, 0, text("准备连接Lumora宽带（WiFi）网络...")),
                  P(1, 6, text("正在连接Lumora宽带（WiFi)...")),
                  P(1, 20, text("系统策略不允许此用户连接Lumora宽带(WiFi)，请联系系统管理员。")),
                  P(4, 0, QString()),
              }));
    EXPECT_EQ(world->associationCount() - associations, 1);
    EXPECT_TRUE(peer->requests("hotspotProbe").empty());
}

TEST_F(Hotspot, TheLogoffAddressOutlivesARestart) {
    start();
    storeAccount(QStringLiteral("18900001111"), QStringLiteral("p+w/1%41"));
    makeConn();
    conn->doConnect(std::nullopt);
    ASSERT_TRUE(pumpUntilState(kStateConnected));
    // A new program: the connection knows no address, the file does; the association is up.
    makeConn();
    // The constructor does not take the address over from the file, so the logoff below can
    // succeed only if doDisconnect reads it from there.
    EXPECT_TRUE(conn->logoffUrl().isEmpty());
    rec.clear();
    conn->doDisconnect();
    ASSERT_TRUE(pumpUntilState(kStateDisconnected));
    EXPECT_EQ(rec.posts(),
              (std::vector<Post>{P(7, 0, text("正在断开连接...")), P(8, 0, text("已断开。"))}));
    // One logoff in all. Ending the first connection after it had reported on line sent none,
    // unlike a quit before that report, so the login survived for this one.
    ASSERT_EQ(peer->requests("portalLogoff").size(), 1u);
    EXPECT_EQ(peer->requests("portalLogoff")[0].outcome, "logoff");
    EXPECT_EQ(peer->linkState(), "portal");
    // Still on line through the WiFi interface? The portal said no: the association stays.
    EXPECT_TRUE(QFile::exists(conn->logoffFilePath()));
}

TEST_F(Hotspot, WithoutALogoffAddressTheAssociationIsDropped) {
    start();
    // The login succeeds, but its reply names no logoff address.
    setPlan(Endpoint::PortalLogin, R"({"logoffUrl": false})");
    storeAccount(QStringLiteral("18900001111"), QStringLiteral("p+w/1%41"));
    makeConn();
    conn->doConnect(std::nullopt);
    ASSERT_TRUE(pumpUntilState(kStateConnected));
    EXPECT_FALSE(QFile::exists(conn->logoffFilePath()));
    // Remembers where the new posts begin, so that the wait looks past those of the connect.
    const std::size_t from = rec.size();
    conn->doDisconnect();
    ASSERT_TRUE(pumpUntilState(kStateDisconnected, from));
    // With no address to request, dropping the association is the whole logoff, and the state
    // still has to reach disconnected.
    EXPECT_TRUE(peer->requests("portalLogoff").empty());
    EXPECT_EQ(world->associatedSsid(), QString());
    EXPECT_EQ(conn->getState(), kStateDisconnected);
}

// The first round cancels the dialog, the second fills it in. That order keeps the first round
// free of an account saved by the second.
TEST_F(Hotspot, TheAccountDialogRunsWhenNoAccountIsStored) {
    start();
    for (const bool ok : {false, true}) {
        SCOPED_TRACE(ok ? "entered" : "cancelled");
        rec.clear();
        peer->setLinkState("portal");
        releaseConn();  // the previous attempt saves its account as it ends
        storeAccount(QString(), QString(), 0);
        auto o = wifiOptions();
        int asked = 0;
        // Stands in for the account window: no value means the user closed it, a map is used as
        // the account for this attempt.
        o.accountDialog = [&, ok]() -> std::optional<QVariantMap> {
            ++asked;
            if (!ok)
                return std::nullopt;
            // KeepPassword 0 lets the password serve this login while keeping it out of the stored
            // account.
            return QVariantMap{{QStringLiteral("UserName"), QStringLiteral("18900001111")},
                               {QStringLiteral("Password"), QStringLiteral("p+w/1%41")},
                               {QStringLiteral("Province"), QStringLiteral("gd")},
                               {QStringLiteral("KeepPassword"), 0}};
        };
        makeConn(o);
        conn->doConnect(std::nullopt);
        ASSERT_TRUE(pump([&] { return rec.has(kStateConnected) || rec.has(kStateCancelled); }));
        EXPECT_EQ(asked, 1);
        if (!ok) {
            // Closing the dialog ends with code 10. A cancel through doCancel ends with the same
            // state and text, but with code 0.
            EXPECT_EQ(rec.posts().back(), P(6, 10, kCancelled));
            continue;
        }
        EXPECT_EQ(rec.posts().back(), P(2, 0, kConnected));
        // Saved without the password, which was not to be kept.
        ASSERT_TRUE(pump([&] {
            // The save follows the connected post, so it has to be waited for. The stored name was
            // emptied above, so its return can come only from the save.
            return data->configTable().configDictionary().value(u"NetworkProfile.WiFi.UserName") ==
                   QStringLiteral("18900001111");
        }));
        EXPECT_EQ(data->configTable().configDictionary().value(u"NetworkProfile.WiFi.Password"),
                  QString());
    }
}

// Checks the texts without running an attempt. The last four rows are codes that have no text of
// their own.
TEST_F(Hotspot, TextsOfCodesAndVerdicts) {
    start();
    makeConn();
    const std::pair<int, const char*> table[] = {
        {0, "准备连接Lumora宽带（WiFi）网络..."},
        {2, "未检测到无线网卡或无线网络,Lumora宽带(WiFi)连接失败。"},
        {5, "未检测到WiFi无线网络,Lumora宽带(WiFi)连接失败。"},
        {6, "正在连接Lumora宽带（WiFi)..."},
        {7, "连接Lumora宽带(WiFiI)超时，请稍候重试！"},
        {8, "Lumora宽带（WiFi)的接入网络号为空,Lumora宽带(WiIFi)连接失败。"},
        {9, "正在取消..."},
        {10, "已取消。"},
        {11, "正在认证无线热点。"},
        {12, "发送登录认证请求失败，请重新尝试或者拔出上网卡再进行Lumora宽带（WiFi）连接"},
        {13, "用户名或密码错误，Lumora宽带(WiFi)连接失败。"},
        {14, "网络错误或重复认证,Lumora宽带(WiFi)连接失败。"},
        {15, "Lumora宽带(WiFi)已连接。"},
        {16, "正在断开连接..."},
        {17, "已断开。"},
        {20, "系统策略不允许此用户连接Lumora宽带(WiFi)，请联系系统管理员。"},
        {1, ""},
        {3, ""},
        {18, ""},
        {-1, ""},
    };
    for (const auto& [code, t] : table)
        EXPECT_EQ(conn->getDescriptionByCode(code), text(t)) << code;
    EXPECT_EQ(LMWifiConn::verdictText(100), text("用户名或密码错误，Lumora宽带(WiFi)连接失败。"));
    EXPECT_EQ(LMWifiConn::verdictText(102), QStringLiteral("登录VeltranaWiFi出错 [错误码 1106]"));
    EXPECT_EQ(LMWifiConn::verdictText(105), QStringLiteral("登录VeltranaWiFi出错 [错误码 1107]"));
    EXPECT_EQ(LMWifiConn::verdictText(std::nullopt),
              QStringLiteral("登录VeltranaWiFi出错 [错误码 1108]"));
    // 50 is the success verdict and has no failure text, so it falls to the same 1108 as a missing
    // one. Only 100, 102 and 105 are told apart.
    EXPECT_EQ(LMWifiConn::verdictText(50), QStringLiteral("登录VeltranaWiFi出错 [错误码 1108]"));
    EXPECT_EQ(conn->getType(), kNetTypeWiFi);
    EXPECT_EQ(conn->getRate(), 0);
}

// Naming an SSID adopts an association the connection did not make itself: the state turns to
// connected, and an empty name turns it back to idle. Neither step posts anything.
TEST_F(Hotspot, AdoptionAndTheBareAssociation) {
    start();
    makeConn();
    conn->setCurSSID(QStringLiteral("Corvinet"));
    EXPECT_EQ(conn->getState(), kStateConnected);
    EXPECT_TRUE(conn->isDisconnectSupport());
    conn->setCurSSID(QString());
    EXPECT_EQ(conn->getState(), kStateIdle);
    EXPECT_EQ(rec.size(), 0u);

    std::optional<std::int32_t> result;
    // The call blocks until the association settles, so it runs beside the main thread, which has
    // to keep the event loop and the fake clock going.
    std::thread t([&] { result = conn->connectWiFiByPhysics(); });
    ASSERT_TRUE(pump([&] { return result.has_value(); }));
    t.join();
    EXPECT_EQ(result, 0);
    EXPECT_EQ(world->associatedSsid(), QStringLiteral("Corvinet"));
    // The bare association stops at the radio: no account is stored in this test, no login is sent
    // and no state is posted.
    EXPECT_TRUE(peer->requests("portalLogin").empty()) << "no portal login";
    EXPECT_EQ(rec.size(), 0u);
}

// ---- A portal that plays for time or points elsewhere -----------------------------------------

// A portal that answers every hop late: a request has 30 s with all its redirects and page
// refreshes, so an attempt (four tries, their pauses) ends well inside 150 s of the clock.
struct LateCase {
    const char* name;
    Endpoint endpoint;
    const char* plan;
};

class HotspotLatePortal : public HotspotRig, public ::testing::WithParamInterface<LateCase> {};

TEST_P(HotspotLatePortal, AnAttemptIsBoundedByItsTries) {
    const LateCase& c = GetParam();
    start();
    setPlan(c.endpoint, c.plan);
    storeAccount(QStringLiteral("18900001111"), QStringLiteral("p+w/1%41"));
    makeConn();
    conn->doConnect(std::nullopt);
    // Four tries of at most 30 s make 120 s, which leaves 30 s for the pauses between them.
    // pumpWithin moves 250 ms per turn, so the whole span takes about 600 turns.
    ASSERT_TRUE(pumpWithin(150s, [&] { return rec.has(kStateConnected) || rec.has(kStateFailed); }))
        << "still connecting after 150 s on the clock";
    EXPECT_EQ(rec.posts().back(), P(4, 12, kSendFailed));
    EXPECT_EQ(rec.count(kStateConnected), 0);
}

// Each hop takes 25 s, which is under 30 s by itself, so a limit restarted at every hop would let
// these loops run on. Counted over the whole request, the second hop would end at 50 s and is cut
// off at 30 s. The redirects lead back to the same endpoint, so they have no natural end. Status
// 307 makes the client repeat the login with its method and body.
INSTANTIATE_TEST_SUITE_P(
    Hotspot, HotspotLatePortal,
    ::testing::Values(
        LateCase{"probe_redirects", Endpoint::HotspotProbe,
                 R"({"status": 302, "location": "{http}/hotspot-probe?again", "delayMs": 25000})"},
        LateCase{"probe_page_refresh", Endpoint::HotspotProbe,
                 R"({"metaRefresh": true, "delayMs": 25000})"},
        LateCase{"login_redirects", Endpoint::PortalLogin,
                 R"({"status": 307, "location": "{https}/portal/login", "delayMs": 25000})"}),
    [](const auto& info) { return std::string(info.param.name); });

// A comment-wrapped WISPr answer, as a portal's page carries it.
std::string wispr(const std::string& inner) {
    return "<html><body><!--\r\n<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
           "<WISPAccessGatewayParam>" +
           inner + "</WISPAccessGatewayParam>\r\n--></body></html>";
}

// The plain server holds a success verdict of 50, so a client that followed the redirect would end
// connected. The 307 would also carry the account's password there in clear, hence the check that
// the server saw no request.
TEST_F(Hotspot, ALoginRedirectedToPlainHttpEndsWithoutAVerdict) {
    start();
    lumora::test::HttpServer plain;
    plain.on("", "/verdict",
             lumora::test::HttpReply::text(
                 wispr("<AuthenticationReply><MessageType>120</MessageType>"
                       "<ResponseCode>50</ResponseCode></AuthenticationReply>")));
    setPlan(Endpoint::PortalLogin,
            R"({"status": 307, "location": ")" + plain.url("/verdict") + R"("})");
    storeAccount(QStringLiteral("18900001111"), QStringLiteral("p+w/1%41"));
    makeConn();
    conn->doConnect(std::nullopt);
    ASSERT_TRUE(pump([&] { return rec.has(kStateConnected) || rec.has(kStateFailed); }));
    EXPECT_EQ(rec.posts().back(), P(4, 12, kSendFailed));
    EXPECT_EQ(rec.count(kStateConnected), 0);
    EXPECT_EQ(plain.requestCount(), 0u) << "nothing goes to the plain address";
    // Unlike a dropped connection, a refused redirect is not retried.
    EXPECT_EQ(peer->requests("portalLogin").size(), 1u) << "no second try";
}

// Both ways to a plain address are covered: one arriving in a login reply and one already lying in
// the file. Neither may be requested, as the request would send the session in clear.
TEST_F(Hotspot, ALogoffAddressThatIsNotHttpsIsNeitherKeptNorRequested) {
    start();
    lumora::test::HttpServer plain;
    plain.on("", "/logoff",
             lumora::test::HttpReply::text(
                 wispr("<LogoffReply><ResponseCode>150</ResponseCode></LogoffReply>")));
    const std::string logoff = plain.url("/logoff?session=5E55104C1E");
    setPlan(Endpoint::PortalLogin, R"({"logoffUrl": ")" + logoff + R"("})");
    storeAccount(QStringLiteral("18900001111"), QStringLiteral("p+w/1%41"));
    makeConn();
    // An earlier login's address names another session.
    ASSERT_TRUE(lumora::writeFileAtomically(conn->logoffFilePath().toStdString(),
                                            peer->httpsUrl("/portal/logoff?session=01D"), 0600));
    conn->doConnect(std::nullopt);
    ASSERT_TRUE(pumpUntilState(kStateConnected));
    // The new login must remove the older file even though its own address is refused. Left in
    // place, that file would make the next disconnect log off session 01D instead of this one.
    EXPECT_FALSE(QFile::exists(conn->logoffFilePath()));
    EXPECT_TRUE(conn->logoffUrl().isEmpty());
    std::size_t from = rec.size();
    conn->doDisconnect();
    ASSERT_TRUE(pumpUntilState(kStateDisconnected, from));
    EXPECT_EQ(world->associatedSsid(), QString()) << "the logoff is local";

    // A plain address left in the file (by an earlier version) goes the same way after a
    // restart, and the file with it.
    ASSERT_TRUE(lumora::writeFileAtomically(conn->logoffFilePath().toStdString(), logoff, 0600));
    // The new object has no address in memory, so the plain one can reach it only through the
    // file.
    makeConn();
    // The association was dropped above. Adopting the name puts the new object into the connected
    // state, from which it can disconnect.
    conn->setCurSSID(QStringLiteral("Corvinet"));
    from = rec.size();
    conn->doDisconnect();
    ASSERT_TRUE(pumpUntilState(kStateDisconnected, from));
    const auto posts = rec.posts();
    // Compares just the posts made since `from`, as the list still holds the connect and the first
    // disconnect.
    EXPECT_EQ(std::vector<Post>(posts.begin() + static_cast<std::ptrdiff_t>(from), posts.end()),
              (std::vector<Post>{P(7, 0, text("正在断开连接...")), P(8, 0, text("已断开。"))}));
    EXPECT_FALSE(QFile::exists(conn->logoffFilePath()));
    // Counts over the whole test, so it covers the disconnect after the login as well as the one
    // after the restart.
    EXPECT_EQ(plain.requestCount(), 0u);
    EXPECT_TRUE(peer->requests("portalLogoff").empty());
}

TEST_F(Hotspot, TheSessionKeyOfTheLogoffAddressIsNeverLogged) {
    start();
    // One marker sits in the path and one in the query, because a portal may put its session key
    // in either. Cutting the address at the "?" would therefore not be enough for the log.
    setPlan(Endpoint::PortalLogin,
            R"({"logoffUrl": "{https}/portal/logoff/K3YINPATH?session=K3YINQUERY"})");
    storeAccount(QStringLiteral("18900001111"), QStringLiteral("p+w/1%41"));
    makeConn();
    conn->doConnect(std::nullopt);
    ASSERT_TRUE(pumpUntilState(kStateConnected));
    const std::size_t from = rec.size();
    conn->doDisconnect();
    ASSERT_TRUE(pumpUntilState(kStateDisconnected, from));
    // Ends the workers before the log is read, so that lines they write late are in it too.
    releaseConn();
    const std::string log = lumora::test::TempDir::read(
        (data->getDataPath() + QStringLiteral("/Log/Lumora.log")).toStdString());
    // The line must be there with the bare host. Without this check the two searches below would
    // also pass on a log that never mentioned the logoff.
    EXPECT_NE(log.find("wifi logoff url:127.0.0.1"), std::string::npos) << log;
    for (const char* key : {"K3YINPATH", "K3YINQUERY"})
        EXPECT_EQ(log.find(key), std::string::npos) << key;
}

// ---- The centre's current connection -------------------------------------------------------

TEST_F(Hotspot, TheCentreFollowsTheConnectionsPosts) {
    // The centre gets its events by direct calls to netEventHandle, so the test chooses type and
    // state freely and no connection has to run.
    start();
    LMNetMgrCenter::Options co;
    co.dataCenter = data.get();
    co.wireless = wireless.get();
    co.set = set.get();
    // The centre makes its WiFi connection through this factory, which gives it the rig's data
    // centre, radio and hotspot list.
    co.makeWiFiConn = [this] { return std::make_shared<LMWifiConn>(wifiOptions()); };
    LMNetMgrCenter c(co);
    const auto post = [&](int type, int state) {
        c.netEventHandle({QString::fromLatin1(kConnectNotificationName),
                          {},
                          {{QString::fromLatin1(kNetTypeKey), type},
                           {QString::fromLatin1(kNetStateKey), state}}});
    };
    const auto monitor = [&](int state) {
        c.netEventHandle({QString::fromLatin1(kNetEventNotificationName),
                          {},
                          {{QStringLiteral("NetState"), state}}});
    };
    const auto is = [&](std::shared_ptr<LMNetConn> conn) { return c.getCurConn() == conn; };

    // Made on first request, then the same object; the PPPoE object is of type 3.
    EXPECT_EQ(c.getPPPoEConn(), c.getPPPoEConn());
    EXPECT_EQ(c.getPPPoEConn()->getType(), kNetTypeADSL);
    EXPECT_EQ(c.getWiFiConn()->getType(), kNetTypeWiFi);

    // One post and what the centre must hold after it. The steps build on each other, so their
    // order matters.
    struct Step {
        int type, state;
        std::shared_ptr<LMNetConn> current;  // afterwards
        int netState;
    };
    monitor(2);
    // Fetched once and kept, so the steps compare object identity with what the centre returns
    // later.
    const std::shared_ptr<LMNetConn> x1 = c.getCdma1XConn(), g3 = c.getCdma3GConn(),
                                     wifi = c.getWiFiConn(), pppoe = c.getPPPoEConn(),
                                     home = c.getWirelessConn();
    // A post of a live state makes its type's object current; an end (4, 6, 8 or 0 here) clears
    // it. States 5, 7 and 18 leave it in place. The net state starts at 2 from monitor(2), drops
    // to 0 with the failure {32, 4} and stays there: {11, 2} makes `home` current without raising
    // it. Types 77 and 1 belong to no connection and change nothing.
    const Step steps[] = {
        {31, 2, x1, 2},      {31, 2, x1, 2},      {32, 1, g3, 2},      {32, 5, g3, 2},
        {32, 7, g3, 2},      {32, 18, g3, 2},     {32, 4, nullptr, 0}, {21, 1, wifi, 0},
        {21, 6, nullptr, 0}, {3, 1, pppoe, 0},    {3, 8, nullptr, 0},  {11, 2, home, 0},
        {11, 0, nullptr, 0}, {77, 2, nullptr, 0}, {1, 2, nullptr, 0},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(::testing::Message() << "type " << s.type << " state " << s.state);
        post(s.type, s.state);
        EXPECT_TRUE(is(s.current));
        EXPECT_EQ(c.getCurState(), s.netState);
    }

    // Off line forgets an adopted association before the current connection goes.
    for (const auto& conn : {std::static_pointer_cast<LMNetConn>(wifi), home}) {
        SCOPED_TRACE(conn->getType());
        monitor(2);
        if (conn == wifi)
            c.getWiFiConn()->setCurSSID(QStringLiteral("Corvinet"));
        else
            c.getWirelessConn()->setCurSSID(QStringLiteral("HomeNet"));
        c.setCurConnect(conn);
        EXPECT_EQ(conn->getState(), kStateConnected);
        // An event without a NetState says nothing about the line. Reading the absent value as 0
        // would drop the current connection here.
        c.netEventHandle({QString::fromLatin1(kNetEventNotificationName), {}, {}});  // no info
        EXPECT_TRUE(is(conn));
        // State 0 must reset the connection's own state to idle as well as clear the centre's
        // pointer; otherwise a connection fetched later would still claim to be connected.
        monitor(0);
        EXPECT_EQ(conn->getState(), kStateIdle);
        EXPECT_TRUE(is(nullptr));
        EXPECT_EQ(c.getCurState(), 0);
    }
}

// Needs no rig: it reads the settings from the resources folder, not the run's copy pointing at
// the simulated operator.
TEST(HotspotSettings, TheShippedSettingsNameEverySiteTheMonitorAndTheHotspotNeed) {
    lumora::reloadClientSettings(QString::fromStdString(lumora::resourcesDir()) +
                                 QStringLiteral("/ClientSettings.plist"));
    const MonitorSettings m = monitorSettings();
    EXPECT_EQ(m.probeSites.size(), 3);
    for (const QString& site : m.probeSites)
        EXPECT_TRUE(site.startsWith(QStringLiteral("http://"))) << site.toStdString();
    // Asserted because both entries are indexed below. Their order is part of the contract: the
    // http form first, the https form second.
    ASSERT_EQ(m.portalForms.size(), 2);
    EXPECT_TRUE(m.portalForms[0].startsWith(QStringLiteral("http://")));
    EXPECT_TRUE(m.portalForms[1].startsWith(QStringLiteral("https://")));
    const HotspotSettings h = hotspotSettings();
    EXPECT_TRUE(h.probeUrl.startsWith(QStringLiteral("http://")));
    // The host is a setting of its own beside the address, so the two have to be changed together.
    EXPECT_TRUE(h.probeUrl.contains(h.probeHost));
    EXPECT_FALSE(h.realmDomain.isEmpty());
    EXPECT_TRUE(h.caFile.isEmpty()) << "an extra authority only in a simulated run";
    // Goes back to the default settings, since the loaded ones are shared by the whole process and
    // would reach the tests that run after this one.
    lumora::reloadClientSettings();
}

}  // namespace
}  // namespace lmnet::test
