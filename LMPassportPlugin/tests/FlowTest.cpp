// Registrations against a loopback operator: the real request queue, the staged login module
// (dlopen) and key files, the data-card double, the fake clock. The Authors are decrypted by
// OpenSSL with the working keys it derives from the staged key file (TZ pinned to UTC+8).
#include <gtest/gtest.h>

#include <QDir>
#include <QUrlQuery>
#include <chrono>
#include <optional>
#include <thread>

#include "LMPassportPlugin/PassportParsers.h"
#include "LMPassportPlugin/tests/PassportFixture.h"
#include "accountlogin/LoginSettings.h"
#include "accountlogin/tests/Oracle.h"
#include "platform/foundation/MainThread.h"
#include "platform/testing/Eventually.h"
#include "platform/testing/HttpServer.h"
#include "webinterface/HttpAccess.h"
#include "webinterface/LMAccessQueue.h"

using namespace std::chrono_literals;
using lumora::test::HttpReply;
using lumora::ui::test::child;
using lumora::ui::test::pump;
using lumora::ui::test::spinUntil;
using passporttest::kImsi;
using passporttest::kSender;
using passporttest::netEvent;
using passporttest::post;
namespace oracle = lumora::login::test;

namespace {

// FakeClock's wall start, 2013-04-09 09:05:03 UTC, in the pinned zone.
const std::string kStamp = "20130409170503";
const QString kSubmittedTitle = QStringLiteral("注册通行证申请已提交");
const QString kSubmittedText =
    QStringLiteral("已为您提交通行证帐号的注册申请，注册成功后系统会自动提示您，感谢您的注册。");

std::string lookupBody(const char* phone, const char* registered) {
    return std::string("<QUERYPHONENOFROMIMSI><PHONE>") + phone + "</PHONE><REGISTERED>" +
           registered + "</REGISTERED></QUERYPHONENOFROMIMSI>";
}

const std::string kAccepted =
    R"(<Root><Result Code="0" ErrMsg=""/><UserInfo UserName="18900001111@lumora.example"/></Root>)";

// The working key of a key text under the deployment's key-file key, by OpenSSL.
std::string workingKeyOf(const std::string& keyText) {
    const auto keyFileKey = lumora::login::loadKeyFileKey(lumora::resourcesDir());
    const oracle::Bytes plain =
        oracle::openssl3des(oracle::fromHex(*keyFileKey), oracle::opensslUnbase64(keyText), false);
    std::string out;
    for (std::size_t i = 0; i + 1 < plain.size() && plain[i]; i += 2)
        out += static_cast<char>(plain[i]);
    return out;
}

// A key text under the key-file key (as the server makes rotated keys), by OpenSSL.
std::string keyTextOf(const std::string& working) {
    const auto keyFileKey = lumora::login::loadKeyFileKey(lumora::resourcesDir());
    return oracle::opensslBase64(
        oracle::openssl3des(oracle::fromHex(*keyFileKey), oracle::utf16KeyPlain(working), true));
}

// What the Author of a request body (its Base64 as it is) decrypts to under `working`, up to
// its zero unit.
std::string authorText(const std::string& body, const std::string& working) {
    const oracle::Bytes plain =
        oracle::openssl3des(oracle::fromHex(working),
                            oracle::opensslUnbase64(oracle::formField(body, "Author")), false);
    std::string out;
    for (std::size_t i = 0; i + 1 < plain.size() && (plain[i] || plain[i + 1]); i += 2) {
        EXPECT_EQ(plain[i + 1], 0);
        out += static_cast<char>(plain[i]);
    }
    return out;
}

class Flow : public passporttest::PassportTest {
  protected:
    Flow() {
        dataCenter = std::make_unique<LMDataCenter>(
            QString::fromStdString(dir.file("data")), credentials,
            clientUrlTable({{QStringLiteral("WiFi_GetAccountUrl"), url("/state")}}));
        useUrls(
            {{QStringLiteral("WiFi_GetAccountUrl"), url("/account")},
             {QStringLiteral("Passport_UimAutoReg"), url("/reg")},
             {QStringLiteral("Passport_Register"), QStringLiteral("https://p.example/register")},
             {QStringLiteral("Passport_GetPassword"),
              QStringLiteral("https://p.example/password")}});
        server.on("GET", "/account", HttpReply::text(lookupBody("18900001111", "0")));
        server.on("GET", "/state", HttpReply::text(lookupBody("18900001111", "0")));
        server.on("POST", "/reg", HttpReply::text(kAccepted));
        queue = [this](const std::shared_ptr<LMHttpData>& r) {
            queued.push_back(r);
            return webQueue.enqueueHttpAccess(r);
        };
        webQueue.startQueuePrcocess();
    }
    void TearDown() override {
        if (plugin)
            plugin->stop();
        lumora::test::drainAsync();
        webQueue.stopQueueProcess();
    }

    QString url(const char* path) { return QString::fromStdString(server.url(path)); }

    std::vector<lumora::test::HttpRequestRecord> requests(const std::string& path) {
        std::vector<lumora::test::HttpRequestRecord> out;
        for (const auto& r : server.requests())
            if (r.path == path)
                out.push_back(r);
        return out;
    }
    // Until every queued answer has been read on the main thread and every window expected
    // has been shown.
    void settle() {
        ASSERT_TRUE(spinUntil([&] {
            return plugin->state() != LMPassportPlugin::State::Requesting &&
                   prompter.unused().isEmpty();
        })) << prompter.unused().join(u',').toStdString();
        pump();
    }
    // Until a registration has ended (or waits for its SMS) and every window expected has
    // been shown.
    void idle() {
        ASSERT_TRUE(spinUntil([&] {
            return plugin->state() == LMPassportPlugin::State::Idle && prompter.unused().isEmpty();
        })) << prompter.unused().join(u',').toStdString();
    }
    // A request made directly (its tips queued by the caller): whether it was made.
    std::optional<bool> requestMade() {
        std::optional<bool> made;
        plugin->postRegPassportRequest([&](bool m) { made = m; });
        EXPECT_TRUE(spinUntil([&] { return made.has_value(); }));
        return made;
    }
    // The same, then its answer read.
    bool request() {
        const bool made = requestMade().value_or(false);
        if (made)
            settle();
        return made;
    }
    void sms(const QString& from, const QString& text) {
        std::thread engine([&] {
            post("DeviceRecvMsgNotificationName",
                 {{"MsgID", 3}, {"PhoneNum", from}, {"Content", text}, {"RecvTime", "2013-04-09"}});
        });
        engine.join();
        pump();
    }
    // The SMS window: closed with OK, or with "save account".
    void expectSuccess(bool save, QString* shownText = nullptr) {
        prompter.drive(QStringLiteral("LMRegSuccessWindowController"),
                       [save, shownText](QWidget& w) {
                           if (shownText)
                               *shownText = child<QLabel>(w, "textFieldTip")->text();
                           child<QPushButton>(w, save ? "saveAccountEvent" : "onOKEvent")->click();
                       });
    }
    std::string key1Working() { return workingKeyOf(keys().keys().key1); }

    lumora::test::HttpServer server;
    HttpAccess access;
    LMAccessQueue webQueue{access};
};

// The manual road: selector (its own fetch of the state), agreement, the request's tip, the
// server's acceptance, then the SMS and the saved account.
TEST_F(Flow, ManualRegistrationToTheSavedAccount) {
    startPlugin();
    post("NetEventNotifycationName", netEvent(2, 3));
    expectSelector("onUIMEvent");
    expectAgreement(true);
    expectRequestTip();
    expectTip(kSubmittedTitle, kSubmittedText);
    post("PassportOperationNotification", {{"Operation", "PassportReg"}});
    settle();
    EXPECT_TRUE(plugin->registrationPending());

    // The look-ups: the IMSI in the query, caches bypassed.
    for (const char* path : {"/account", "/state"}) {
        const auto r = requests(path);
        ASSERT_EQ(r.size(), 1u) << path;
        EXPECT_EQ(r[0].query, "IMSI=" + kImsi.toStdString() + "&CheckRegistered=1") << path;
        EXPECT_EQ(r[0].header("Cache-Control"), "no-cache") << path;
    }
    EXPECT_EQ(info->mobile, QStringLiteral("18900001111"));
    EXPECT_EQ(info->imsi, kImsi);

    // The request: the Author is "<IMSI>$<stamp>" under Key1's working key, its Base64 not
    // encoded; the body's stamp is the same 14 digits of local time.
    const auto reg = requests("/reg");
    ASSERT_EQ(reg.size(), 1u);
    EXPECT_EQ(reg[0].method, "POST");
    const std::string body = reg[0].body;
    EXPECT_EQ(oracle::formField(body, "UTCTimeStamp"), kStamp);
    EXPECT_EQ(oracle::formField(body, "KeyVer"), std::to_string(keys().keyVer()));
    EXPECT_EQ(authorText(body, key1Working()), kImsi.toStdString() + "$" + kStamp);
    const std::string author = oracle::formField(body, "Author");
    EXPECT_EQ(author.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                       "0123456789+/="),
              std::string::npos)
        << author;
    EXPECT_EQ(body, "Author=" + author + "&KeyVer=" + std::to_string(keys().keyVer()) +
                        "&UTCTimeStamp=" + kStamp);

    QString shown;
    expectSuccess(true, &shown);
    sms(kSender,
        QStringLiteral("恭喜您注册成功！您的Lumora帐号是18900001111@lumora.example，密码为246810"));
    EXPECT_TRUE(prompter.unused().isEmpty());
    lumora::test::drainAsync();  // the account is saved on a worker
    EXPECT_EQ(shown, QStringLiteral("您的Lumora帐号已经注册成功，帐号是18900001111@lumora.example，"
                                    "密码是246810，请您保存并使用该Lumora帐号进行登录。"));
    EXPECT_FALSE(plugin->registrationPending());
    EXPECT_EQ(info->userName, QStringLiteral("18900001111@lumora.example"));
    EXPECT_TRUE(info->isRegistered);
    const QVariantMap profile =
        dataCenter->configTable().configForKey(QStringLiteral("PassportProfile")).toMap();
    EXPECT_EQ(profile.value(QStringLiteral("Account")).toStringList(),
              QStringList{QStringLiteral("18900001111@lumora.example")});
    EXPECT_EQ(profile.value(QStringLiteral("Password")).toStringList(),
              QStringList{QStringLiteral("246810")});

    // An account is known now: the next manual request opens the registration page.
    post("PassportOperationNotification", {{"Operation", "PassportReg"}});
    EXPECT_EQ(opener.opened().back(), QUrl(QStringLiteral("https://p.example/register")));
}

// The automatic road a second after going on line through 3G: the agreement offers the
// never-ask box; ticking it ends later automatic offers.
TEST_F(Flow, AutomaticRegistrationWithTheNeverAskBox) {
    startPlugin();
    bool neverTipShown = false;
    expectAgreement(true, true, &neverTipShown);
    expectRequestTip();
    expectTip(kSubmittedTitle, kSubmittedText);
    post("NetEventNotifycationName", netEvent(2, 32));
    clock.advance(1s);
    settle();
    EXPECT_TRUE(neverTipShown);
    EXPECT_FALSE(plugin->connectedAutoUimReg());
    EXPECT_TRUE(settings->autoRegNeverTip());
    EXPECT_EQ(requests("/reg").size(), 1u);
    EXPECT_TRUE(requests("/state").empty());  // no selector in the automatic road

    post("DeviceNotificationName", {{"Operation", 0}});  // a new card: nothing known
    post("NetEventNotifycationName", netEvent(2, 32));
    clock.advance(1s);
    pump();
    EXPECT_EQ(requests("/account").size(), 1u);
}

// The automatic road stops when its own look-up says the card is registered.
TEST_F(Flow, AutomaticRegistrationOfARegisteredCardStopsAtTheLookup) {
    server.on("GET", "/account", HttpReply::text(lookupBody("18900001111", "1")));
    startPlugin();
    post("NetEventNotifycationName", netEvent(2, 32));
    clock.advance(1s);
    ASSERT_TRUE(spinUntil([&] {
        return requests("/account").size() == 1 && plugin->state() == LMPassportPlugin::State::Idle;
    }));
    pump();
    EXPECT_TRUE(info->isRegistered);
    EXPECT_TRUE(prompter.shown().isEmpty());
    EXPECT_TRUE(requests("/reg").empty());
    EXPECT_EQ(plugin->state(), LMPassportPlugin::State::Idle);
}

TEST_F(Flow, ManualRegistrationStopsAtTheSelectorAndTheAgreement) {
    startPlugin();
    post("NetEventNotifycationName", netEvent(2, 3));
    // The selector's "another way" opens the registration page.
    expectSelector("onOtherEvent");
    post("PassportOperationNotification", {{"Operation", "PassportReg"}});
    idle();
    EXPECT_EQ(opener.opened().value(0), QUrl(QStringLiteral("https://p.example/register")));
    // A rejected agreement sends nothing.
    expectSelector("onUIMEvent");
    expectAgreement(false);
    post("PassportOperationNotification", {{"Operation", "PassportReg"}});
    idle();
    EXPECT_TRUE(requests("/reg").empty());
    // No number: the manual road says why.
    server.on("GET", "/account", HttpReply::text("<QUERYPHONENOFROMIMSI/>"));
    expectFailureTip(QStringLiteral("网络原因获取上网卡号码失败，请稍候重试！"));
    post("PassportOperationNotification", {{"Operation", "PassportReg"}});
    idle();
}

// The selector's own fetch is bounded like the look-up (10 s on the clock) and carries the IMSI
// percent-encoded.
TEST_F(Flow, SelectorFetchIsBoundedAndEncodesTheImsi) {
    card.setImsi(QStringLiteral("46003+1&x=2"));
    auto arrived = std::make_shared<lumora::test::Signal>();
    auto release = std::make_shared<lumora::test::Signal>();
    server.onHandler("GET", "/state", [arrived, release](const lumora::test::HttpRequestRecord&) {
        arrived->set();
        release->wait();
        return HttpReply::text(lookupBody("18900001111", "1"));
    });
    std::thread clockHand([&] {
        if (arrived->wait())
            clock.advance(10s + 1ms);
    });
    startPlugin();
    post("NetEventNotifycationName", netEvent(2, 3));
    expectSelector("onUIMEvent");
    expectAgreement(false);
    post("PassportOperationNotification", {{"Operation", "PassportReg"}});
    idle();
    release->set();
    clockHand.join();
    const auto state = requests("/state");
    ASSERT_EQ(state.size(), 1u);
    EXPECT_EQ(state[0].params.find("IMSI")->second, "46003+1&x=2");
    EXPECT_EQ(state[0].params.count("x"), 0u);
    EXPECT_FALSE(info->isRegistered);
}

// A start while a registration runs (its windows, its look-ups, its request) is ignored.
TEST_F(Flow, OneRegistrationAtATime) {
    auto answer = std::make_shared<lumora::test::Signal>();
    server.onHandler("POST", "/reg", [answer](const lumora::test::HttpRequestRecord&) {
        answer->wait();
        return HttpReply::text(kAccepted);
    });
    startPlugin();
    post("NetEventNotifycationName", netEvent(2, 3));
    prompter.drive(QStringLiteral("LMRegSelectorWindowController"), [&](QWidget& w) {
        // Inside the manual registration's modal loop: another manual start and the automatic
        // offer (what the timer runs).
        post("PassportOperationNotification", {{"Operation", "PassportReg"}});
        plugin->autoRegisterPassport();
        child<QPushButton>(w, "onUIMEvent")->click();
    });
    expectAgreement(true);
    expectRequestTip();
    expectTip(kSubmittedTitle, kSubmittedText);
    post("PassportOperationNotification", {{"Operation", "PassportReg"}});
    // While the look-up runs, and while the request is out, further starts are ignored too.
    EXPECT_EQ(plugin->state(), LMPassportPlugin::State::Running);
    post("PassportOperationNotification", {{"Operation", "PassportReg"}});
    plugin->autoRegisterPassport();
    ASSERT_TRUE(spinUntil([&] { return plugin->state() == LMPassportPlugin::State::Requesting; }));
    post("PassportOperationNotification", {{"Operation", "PassportReg"}});
    plugin->autoRegisterPassport();
    answer->set();
    settle();
    EXPECT_EQ(requests("/account").size(), 1u);
    EXPECT_EQ(requests("/reg").size(), 1u);
    EXPECT_EQ(prompter.shown().size(), 4);
}

// A registration reads the card and asks the operator on workers: the start comes back at once
// and the main loop keeps turning while the card, then the operator, take their time. A stop
// meanwhile (the client quits) drops the rest of the registration.
TEST_F(Flow, TheCardReadAndTheLookupLeaveTheMainLoopFree) {
    startPlugin();
    post("NetEventNotifycationName", netEvent(2, 3));

    lumora::test::HeldCall slowCard;
    card.onImsi = [&] { slowCard.enter(); };
    post("PassportOperationNotification", {{"Operation", "PassportReg"}});
    ASSERT_TRUE(slowCard.waitHeld()) << "the start waited for the card";
    lumora::test::Heartbeat beat;
    EXPECT_TRUE(beat.waitBeats(3));
    EXPECT_EQ(plugin->state(), LMPassportPlugin::State::Running);
    plugin->stop();
    slowCard.release();
    lumora::test::drainAsync();
    card.onImsi = nullptr;
    EXPECT_EQ(plugin->state(), LMPassportPlugin::State::Idle);

    auto arrived = std::make_shared<lumora::test::Signal>();
    auto answer = std::make_shared<lumora::test::Signal>();
    auto answered = std::make_shared<lumora::test::Signal>();
    server.onHandler("GET", "/account",
                     [arrived, answer, answered](const lumora::test::HttpRequestRecord&) {
                         arrived->set();
                         answer->wait();
                         answered->set();
                         return HttpReply::text(lookupBody("18900001111", "0"));
                     });
    plugin->start();
    post("NetEventNotifycationName", netEvent(2, 3));
    post("PassportOperationNotification", {{"Operation", "PassportReg"}});
    EXPECT_FALSE(answered->isSet()) << "the start waited for the operator";
    ASSERT_TRUE(arrived->wait());
    EXPECT_TRUE(beat.waitBeats(3));
    expectSelector("onOtherEvent");
    answer->set();
    idle();
    EXPECT_TRUE(prompter.shown().contains(QStringLiteral("modal: LMRegSelectorWindowController")));
}

TEST_F(Flow, ServerAnswers) {
    startPlugin();
    struct Row {
        const char* name;
        HttpReply reply;
        std::optional<QString> tip;  // the failure tip's text, or the submitted tip
        bool pending;
    };
    const QString submitted = QStringLiteral("submitted");
    const std::vector<Row> rows = {
        {"accepted with UserInfo", HttpReply::text(kAccepted), submitted, true},
        {"accepted without UserInfo", HttpReply::text(R"(<Root><Result Code="0"/></Root>)"),
         std::nullopt, true},
        {"no Result, with UserInfo", HttpReply::text("<Root><UserInfo/></Root>"), submitted, true},
        {"refused with a message",
         HttpReply::text(R"(<Root><Result Code="-5" ErrMsg="号码不支持注册"/></Root>)"),
         QStringLiteral(
             "您提交的注册信息暂时无法完成注册，错误信息：号码不支持注册。\r\n请拨打95105号咨询。"),
         false},
        {"refused without a message", HttpReply::text(R"(<Root><Result Code="-1"/></Root>)"),
         QStringLiteral("您提交的注册信息暂时无法完成注册，请拨打95105号咨询。"), false},
        {"status 500", HttpReply::text(kAccepted, 500), std::nullopt, false},
        {"empty body", HttpReply::text(""), std::nullopt, false},
        {"not XML", HttpReply::text("<html>portal"), std::nullopt, false},
    };
    for (const auto& row : rows) {
        post("DeviceNotificationName", {});  // a fresh start: nothing pending
        server.on("POST", "/reg", row.reply);
        expectRequestTip();
        if (row.tip == submitted)
            expectTip(kSubmittedTitle, kSubmittedText);
        else if (row.tip)
            expectFailureTip(*row.tip);
        ASSERT_TRUE(request()) << row.name;
        EXPECT_EQ(plugin->registrationPending(), row.pending) << row.name;
        EXPECT_EQ(plugin->state(), LMPassportPlugin::State::Idle) << row.name;
    }
    EXPECT_EQ(requests("/reg").size(), rows.size());
}

// 999999 with a good "Val": the keys and version change together, "XmlKey.dat" holds them,
// and the request goes again under the new Key1.
TEST_F(Flow, KeyRotationResendsUnderTheNewKeys) {
    const std::string oldKey2Working = workingKeyOf(keys().keys().key2);
    const std::string newWk1 = "0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF";
    const std::string newK1 = keyTextOf(newWk1);
    const std::string newK2 = keyTextOf("FEDCBA9876543210FEDCBA9876543210FEDCBA9876543210");
    const std::string val = oracle::opensslBase64(oracle::openssl3des(
        oracle::fromHex(oldKey2Working), oracle::utf16KeyPlain(newK1 + "|" + newK2), true));
    const std::string rotate =
        R"(<Root><Result Code="999999"/><Key Val=")" + val + R"(" Ver="8"/></Root>)";
    server.onSequence("POST", "/reg", {HttpReply::text(rotate), HttpReply::text(kAccepted)});
    startPlugin();
    expectRequestTip();
    expectRequestTip();
    expectTip(kSubmittedTitle, kSubmittedText);
    ASSERT_TRUE(request());
    const auto reg = requests("/reg");
    ASSERT_EQ(reg.size(), 2u);
    EXPECT_EQ(oracle::formField(reg[1].body, "KeyVer"), "8");
    EXPECT_EQ(authorText(reg[1].body, newWk1), kImsi.toStdString() + "$" + kStamp);
    EXPECT_EQ(keys().keys().key1, newK1);
    EXPECT_EQ(keys().keys().key2, newK2);
    const auto dat = lumora::passport::parseKeyFile(lumora::test::TempDir::read(
        (settings->pluginDataPath() + QStringLiteral("/XmlKey.dat")).toStdString()));
    ASSERT_TRUE(dat);
    EXPECT_EQ(dat->key1, newK1);
    EXPECT_EQ(dat->key2, newK2);
    EXPECT_EQ(dat->keyVer, 8);
    EXPECT_TRUE(plugin->registrationPending());
}

// A "Val" that is not two key texts, or a "Ver" that is not a number, changes nothing; the
// request still goes again.
TEST_F(Flow, UnusableRotationKeepsTheKeysAndStillResends) {
    const std::string key2Working = workingKeyOf(keys().keys().key2);
    const std::string noBar = oracle::opensslBase64(
        oracle::openssl3des(oracle::fromHex(key2Working),
                            oracle::utf16KeyPlain(keyTextOf(std::string(48, 'A'))), true));
    const std::string goodVal = oracle::opensslBase64(
        oracle::openssl3des(oracle::fromHex(key2Working),
                            oracle::utf16KeyPlain(keyTextOf(std::string(48, 'B')) + "|" +
                                                  keyTextOf(std::string(48, 'C'))),
                            true));
    startPlugin();
    const auto before = keys().keys();
    for (const std::string& key :
         {R"(<Key Val=")" + noBar + R"(" Ver="9"/>)", R"(<Key Val=")" + goodVal + R"("/>)",
          R"(<Key Val=")" + goodVal + R"(" Ver="x9"/>)"}) {
        const std::size_t sent = requests("/reg").size();
        post("DeviceNotificationName", {});
        server.onSequence("POST", "/reg",
                          {HttpReply::text(R"(<Root><Result Code="999999"/>)" + key + "</Root>"),
                           HttpReply::text(kAccepted)});
        expectRequestTip();
        expectRequestTip();
        expectTip(kSubmittedTitle, kSubmittedText);
        ASSERT_TRUE(request()) << key;
        const auto reg = requests("/reg");
        ASSERT_EQ(reg.size(), sent + 2) << key;
        EXPECT_EQ(oracle::formField(reg.back().body, "KeyVer"), std::to_string(before.keyVer))
            << key;
        EXPECT_EQ(keys().keys().key1, before.key1) << key;
        EXPECT_EQ(keys().keys().key2, before.key2) << key;
    }
    EXPECT_FALSE(QFile::exists(settings->pluginDataPath() + QStringLiteral("/XmlKey.dat")));
}

// The server asking for new keys again and again: "MaxKeyRotations" more requests, then the
// failure tip.
TEST_F(Flow, KeyRotationsAreBounded) {
    server.on("POST", "/reg", HttpReply::text(R"(<Root><Result Code="999999"/></Root>)"));
    startPlugin();
    for (int i = 0; i < 4; ++i)
        expectRequestTip();
    expectFailureTip();
    ASSERT_TRUE(request());
    EXPECT_EQ(requests("/reg").size(), 4u);
    EXPECT_FALSE(plugin->registrationPending());
}

// Only the SMS of a pending registration, from a registration sender, with the account in the
// operator's form, is read.
TEST_F(Flow, RegistrationSms) {
    startPlugin();
    const QString good =
        QStringLiteral("恭喜您注册成功！您的Lumora帐号是18900001111@lumora.example，密码为135790");
    sms(kSender, good);  // nothing pending yet
    EXPECT_TRUE(info->userName.isEmpty());

    expectRequestTip();
    expectTip(kSubmittedTitle, kSubmittedText);
    ASSERT_TRUE(request());
    struct Row {
        const char* name;
        QString from, text;
    };
    const std::vector<Row> ignored = {
        {"another sender", QStringLiteral("10086"), good},
        {"a sender that only begins like it", kSender + QStringLiteral("1"), good},
        {"no mail domain", kSender,
         QStringLiteral("注册成功，您的Lumora帐号是18900001111@other.example，密码为1")},
        {"empty password", kSender,
         QStringLiteral("注册成功，您的Lumora帐号是18900001111@lumora.example，密码为")},
        {"no markers", kSender, QStringLiteral("您的套餐余额为10元")},
    };
    for (const auto& row : ignored) {
        sms(row.from, row.text);
        EXPECT_TRUE(info->userName.isEmpty()) << row.name;
        EXPECT_TRUE(plugin->registrationPending()) << row.name;
    }
    // The domain also appears before the account: the name still comes whole.
    expectSuccess(false);
    sms(kSender,
        QStringLiteral("客服邮箱kf@lumora.example提醒您：注册成功，帐号是18900001111@lumora."
                       "example，密码为135790"));
    EXPECT_EQ(info->userName, QStringLiteral("18900001111@lumora.example"));
    EXPECT_EQ(info->password, QStringLiteral("135790"));
    EXPECT_FALSE(plugin->registrationPending());
    sms(kSender, good);  // no longer pending: no second window
    EXPECT_TRUE(prompter.unused().isEmpty());
    // Closed with OK: nothing saved.
    EXPECT_FALSE(
        dataCenter->configTable().configForKey(QStringLiteral("PassportProfile")).isValid());
}

TEST_F(Flow, CardRemovalEndsThePendingRegistration) {
    startPlugin();
    expectRequestTip();
    expectTip(kSubmittedTitle, kSubmittedText);
    ASSERT_TRUE(request());
    ASSERT_TRUE(plugin->registrationPending());
    std::thread monitor([] {
        post("DeviceNotificationName", {{"DeviceName", "ttyVT.Modem"}, {"Operation", 0}});
    });
    monitor.join();
    pump();
    EXPECT_FALSE(plugin->registrationPending());
    sms(kSender, QStringLiteral("注册成功，帐号是18900001111@lumora.example，密码为1"));
    EXPECT_TRUE(info->userName.isEmpty());
}

// Stopped with the request out: its answer reaches nothing.
TEST_F(Flow, NoCallAfterStopWithARequestPending) {
    auto arrived = std::make_shared<lumora::test::Signal>();
    auto release = std::make_shared<lumora::test::Signal>();
    server.onHandler("POST", "/reg", [arrived, release](const lumora::test::HttpRequestRecord&) {
        arrived->set();
        release->wait();
        return HttpReply::text(kAccepted);
    });
    startPlugin();
    expectRequestTip();
    ASSERT_EQ(requestMade(), true);
    ASSERT_TRUE(arrived->wait());
    const std::shared_ptr<LMHttpData> record = queued.back();
    plugin->stop();
    release->set();
    ASSERT_TRUE(lumora::test::eventually([&] { return record->result(); }));
    pump();
    EXPECT_EQ(plugin->state(), LMPassportPlugin::State::Idle);
    EXPECT_FALSE(plugin->registrationPending());
    // The plug-in may go now; a late hand-over would find nothing either.
    plugin.reset();
    pump();
}

// The plug-in stopped and let go in the middle of a registration (inside its agreement window,
// inside its look-up's nested loop): the registration ends at its next step, touches nothing of
// the stopped plug-in, and nothing more is sent.
TEST_F(Flow, StoppedAndReleasedInsideARegistration) {
    startPlugin();
    post("NetEventNotifycationName", netEvent(2, 3));
    expectSelector("onUIMEvent");
    prompter.drive(QStringLiteral("LMLicenseWindowController"), [this](QWidget&) {
        plugin->stop();
        plugin.reset();
    });
    post("PassportOperationNotification", {{"Operation", "PassportReg"}});
    ASSERT_TRUE(spinUntil([&] { return !plugin; }));

    // Inside the look-up: the server's handler has the main thread stop and drop the plug-in
    // before it answers.
    startPlugin();
    post("NetEventNotifycationName", netEvent(2, 3));
    server.onHandler("GET", "/account", [this](const lumora::test::HttpRequestRecord&) {
        lumora::runOnMainBlocking([this] {
            plugin->stop();
            plugin.reset();
        });
        return HttpReply::text(lookupBody("18900001111", "0"));
    });
    post("PassportOperationNotification", {{"Operation", "PassportReg"}});
    ASSERT_TRUE(spinUntil([&] { return !plugin; }));
    lumora::test::drainAsync();
    EXPECT_TRUE(requests("/reg").empty());
    EXPECT_EQ(prompter.shown().size(), 2);  // the first selector and agreement only
}

TEST_F(Flow, RequestsThatCannotBeMade) {
    startPlugin();
    // No card, or no IMSI: the tip says which.
    cardPresent = false;
    expectTip(QStringLiteral("注册通行证"), QStringLiteral("对不起，未检测到数据卡，无法注册！"));
    EXPECT_EQ(requestMade(), false);
    cardPresent = true;
    card.setImsi({});
    expectTip(QStringLiteral("注册通行证"),
              QStringLiteral("对不起，未能提取数据卡号码，无法注册！"));
    EXPECT_EQ(requestMade(), false);
    card.setImsi(kImsi);

    // No login module, or no key-file key: nothing is sent, no window.
    auto s = services();
    s.frameworksPath = QString::fromStdString(dir.file("no-frameworks"));
    startPlugin(s);
    EXPECT_EQ(requestMade(), false);
    s = services();
    const QString resources = QString::fromStdString(dir.file("resources"));
    QDir().mkpath(resources);
    QFile::copy(QString::fromStdString(lumora::resourcePath("XmlKey.xml")),
                resources + QStringLiteral("/XmlKey.xml"));
    s.clientResourcesPath = resources;
    startPlugin(s);
    EXPECT_EQ(requestMade(), false);
    EXPECT_TRUE(requests("/reg").empty());
}

// The number look-up on its own.
TEST_F(Flow, Lookups) {
    const auto lookup = [&] { return urlJump->getAccountFromNetcard(services().card, *info, {}); };
    struct Row {
        const char* name;
        HttpReply reply;
        QString number;
        bool registered;
    };
    const std::vector<Row> rows = {
        {"upper-case tags", HttpReply::text(lookupBody("18900001111", "1")),
         QStringLiteral("18900001111"), true},
        {"registered 0", HttpReply::text(lookupBody("18900002222", "0")),
         QStringLiteral("18900002222"), false},
        {"lower-case tags",
         HttpReply::text("<r><phone>18900003333</phone><registered>1</registered></r>"),
         QStringLiteral("18900003333"), true},
        {"404", HttpReply::text(lookupBody("1", "1"), 404), {}, true},
        {"garbage", HttpReply::text("<html><body>portal"), {}, true},
        {"empty", HttpReply::text(""), {}, true},
    };
    for (const auto& row : rows) {
        server.on("GET", "/account", row.reply);
        EXPECT_EQ(lookup(), row.number) << row.name;
        EXPECT_EQ(info->isRegistered, row.registered) << row.name;
    }

    // An IMSI that holds query characters reaches the server as it is.
    card.setImsi(QStringLiteral("46003&x=1 2"));
    server.on("GET", "/account", HttpReply::text(lookupBody("1", "0")));
    lookup();
    const auto last = requests("/account").back();
    EXPECT_EQ(last.params.find("IMSI")->second, "46003&x=1 2");
    EXPECT_EQ(last.params.count("x"), 0u);
    card.setImsi(kImsi);

    // No card, no IMSI, no address: nothing is asked.
    const auto asked = requests("/account").size();
    cardPresent = false;
    EXPECT_TRUE(lookup().isNull());
    cardPresent = true;
    card.loaded = false;
    EXPECT_TRUE(lookup().isNull());
    card.loaded = true;
    LMPassportUrlJump noAddress(urlTable({}));
    EXPECT_TRUE(noAddress.getAccountFromNetcard([this] { return &card; }, *info, {}).isNull());
    EXPECT_EQ(requests("/account").size(), asked);
}

// A look-up the server never answers ends after 10 s on the clock.
TEST_F(Flow, LookupTimesOutAfterTenSeconds) {
    // Shared with the server's handler thread, which may outlive this test's body.
    auto arrived = std::make_shared<lumora::test::Signal>();
    auto release = std::make_shared<lumora::test::Signal>();
    server.onHandler("GET", "/account", [arrived, release](const lumora::test::HttpRequestRecord&) {
        arrived->set();
        release->wait();
        return HttpReply::text(lookupBody("1", "1"));
    });
    std::thread clockHand([&] {
        if (!arrived->wait())
            return;
        clock.advance(9s);
        clock.advance(1s + 1ms);
    });
    const QString number = urlJump->getAccountFromNetcard([this] { return &card; }, *info, {});
    release->set();
    clockHand.join();
    EXPECT_TRUE(number.isNull());
    EXPECT_FALSE(info->isRegistered);
}

}  // namespace
