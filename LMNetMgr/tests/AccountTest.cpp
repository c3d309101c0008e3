// The WiFi account service end to end: the request objects against the simulated operator's
// account query and password addresses (through a hotspot association on the simulated radio
// world), and the WiFi account dialog offscreen.
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <mutex>

#include "LMDataMgr/LMProvinceMgr.h"
#include "LMNetMgr/LMNetMgrCenter.h"
#include "LMNetMgr/LMWiFiAccountHelper.h"
#include "LMNetMgr/LMWiFiAccountUI.h"
#include "LMNetMgr/tests/HotspotRig.h"
#include "platform/foundation/Async.h"
#include "platform/foundation/Localization.h"
#include "platform/ui/testing/UiTest.h"
#include "uim/tests/RecordingCard.h"
#include "webinterface/HttpAccess.h"
#include "webinterface/LMAccessQueue.h"

namespace lmnet::test {
namespace {

using lumora::sim::Endpoint;
using lumora::ui::test::child;

// Expected texts go through the localisation lookup too, so a comparison holds whichever language
// the lookup yields.
QString text(const char* t) {
    return lumora::localized(QString::fromUtf8(t));
}

// The rig with a centre whose WiFi object is the rig's, a queue for the account query and the
// results a request object delivers.
class Account : public HotspotRig {
  protected:
    // Teardown runs from the user to the used. The helper's options reach wifiCenter and queue
    // through this fixture, so the helper is released first and its work on the pool is run to its
    // end while both still exist. Only then do the queue and the centre go. The callback writes to
    // results under m, and both members outlive this body.
    ~Account() override {
        helper.reset();
        finishWork();
        queue.reset();
        wifiCenter.reset();
    }

    // Waits for the requests' work on the pool while the clock moves on (an association
    // waits on it).
    void finishWork() {
        // Atomic because the ticker thread polls it while this thread sets it.
        std::atomic<bool> done{false};
        std::thread ticker([&] {
            // Nobody sets this signal, so waiting on it is just a pause of about 1 ms. Each turn
            // moves the fake clock 10 ms, so a simulated second passes in about 100 turns.
            lumora::test::Signal never;
            while (!done) {
                clock.advance(10ms);
                never.wait(1ms);
            }
        });
        // This call blocks until the pool is idle, which is why the clock has to be moved from
        // another thread. Work waiting on the fake clock would otherwise never end.
        lumora::finishAsyncWork();
        done = true;
        // The ticker uses done by reference, so it has to end before this frame does.
        ticker.join();
    }

    // Has to run before makeHelper() or dialogOptions(), because the options they build take the
    // data pointer at once and reach the centre and the queue later.
    void startService(const std::string& scenario = kHotspotScenario) {
        start(scenario);
        LMNetMgrCenter::Options co;
        co.dataCenter = data.get();
        co.wireless = wireless.get();
        co.set = set.get();
        // A factory rather than an object: each call builds a new connection from the rig's
        // current options.
        co.makeWiFiConn = [this] { return std::make_shared<LMWifiConn>(wifiOptions()); };
        wifiCenter = std::make_unique<LMNetMgrCenter>(co);
        access = std::make_unique<HttpAccess>();
        // The queue works on *access, so access is created first. It is also declared before
        // queue, which makes it the later of the two to be destroyed.
        queue = std::make_unique<LMAccessQueue>(*access);
        queue->startQueuePrcocess();
    }

    // The data pointer is fixed here, but the centre and the queue are looked up on each call
    // through the captured fixture. Both must therefore exist for as long as any request of a
    // helper built from these options may run.
    LMWiFiAccountHelper::Options helperOptions() {
        LMWiFiAccountHelper::Options o;
        o.dataCenter = data.get();
        o.center = [this]() -> LMNetMgrCenter& { return *wifiCenter; };
        o.queue = [this](const std::shared_ptr<LMHttpData>& r) {
            return queue->enqueueHttpAccess(r);
        };
        return o;
    }
    // The callback stores results under the lock, so taken() may be called whichever thread
    // delivers them. An earlier helper still held here is destroyed only after the new one has
    // been built, so tests that reuse the fixture reset it first when the old request must be
    // gone.
    void makeHelper() {
        helper = std::make_unique<LMWiFiAccountHelper>(
            [this](const QVariantMap& r) {
                std::lock_guard g(m);
                results.push_back(r);
            },
            helperOptions());
    }
    // Returns a copy, so a test can index and compare it without holding the lock while further
    // results arrive.
    std::vector<QVariantMap> taken() {
        std::lock_guard g(m);
        return results;
    }
    // Returns at the first result and says nothing about later ones. Tests that expect exactly one
    // release the helper or finish the work before they count.
    bool pumpUntilResult() {
        return pump([&] { return !taken().empty(); });
    }
    void clearResults() {
        std::lock_guard g(m);
        results.clear();
    }

    std::unique_ptr<LMNetMgrCenter> wifiCenter;
    std::unique_ptr<HttpAccess> access;
    std::unique_ptr<LMAccessQueue> queue;
    std::unique_ptr<LMWiFiAccountHelper> helper;
    std::mutex m;
    std::vector<QVariantMap> results;
};

// Comparing against this map checks the whole answer: an extra or missing key fails as well as a
// wrong value. A successful account query carries "Value" instead of "Description" and so is
// spelled out where it is expected.
QVariantMap R(int result, const QString& description) {
    return {{QStringLiteral("Result"), result}, {QStringLiteral("Description"), description}};
}

TEST_F(Account, MaskingAndTheShortAccountRefusedWithoutAThread) {
    // The fourth to seventh characters become asterisks: 18900001111 keeps 189 and 1111. Seven
    // characters are the shortest masked here, leaving 123 and four asterisks, while six come back
    // unchanged.
    for (const auto& [in, out] : {std::pair{"18900001111", "189****1111"},
                                  std::pair{"1234567", "123****"}, std::pair{"123456", "123456"}})
        EXPECT_EQ(LMWiFiAccountHelper::maskedAccount(QString::fromLatin1(in)),
                  QString::fromLatin1(out));

    startService();
    makeHelper();
    // An account of 10 or of 12 digits is refused, one on either side of the 11 that the other
    // tests use, and so is an empty IMSI. The refusal is the return value, with no result
    // delivered later.
    EXPECT_FALSE(helper->getPasswordWithAccount(QStringLiteral("1890000111")));
    EXPECT_FALSE(helper->getPasswordWithAccount(QStringLiteral("189000011112")));
    EXPECT_FALSE(helper->getAccountWithIMSI(QString()));
    helper.reset();  // would join a thread, had one started
    EXPECT_TRUE(taken().empty());
    EXPECT_EQ(world->associatedSsid(), QString()) << "no association for a refused account";
    EXPECT_TRUE(peer->requests().empty());
}

// The two password addresses' answers and the one result they give.
TEST_F(Account, PasswordAnswersGiveOneResult) {
    startService();
    // The message names the masked number, never the full one that was asked for.
    const QString sent = text("获取密码请求发送成功,密码将会通过短信发送到您的手机(%@)上!")
                             .replace(QStringLiteral("%@"), QStringLiteral("189****1111"));
    struct Case {
        const char* name;
        const char* first;
        const char* second;
        QVariantMap result;
        // How often the second address is asked: 0 when the first answer already settles the
        // matter, otherwise 1.
        std::size_t secondRequests;
    };
    // A code of 0 from the first address ends the request, and anything else here moves on to the
    // second. An empty answer from both ends like -1, with the timeout text, while -3 is reported
    // with its number in the text. In the failing cases both addresses give the same code, so the
    // table does not tell which one is reported.
    const Case cases[] = {
        {"code 0 from the first", R"({"code": 0})", R"({})", R(0, sent), 0},
        {"no code, then 0", R"({"code": null})", R"({"code": 0})", R(0, sent), 1},
        {"-1 from both", R"({"code": -1})", R"({"code": -1})",
         R(-1, QStringLiteral("网络连接超时,获取WiFi密码失败!")), 1},
        {"-3 from both (the second in its root form)", R"({"code": -3})",
         R"({"code": -3, "form": "root"})", R(-3, QStringLiteral("获取WiFi密码失败! 错误码:-3")),
         1},
        {"empty answers", R"({"fault": "empty"})", R"({"fault": "empty"})",
         R(-1, QStringLiteral("网络连接超时,获取WiFi密码失败!")), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The service stays up across the cases, so requests, results and the association are
        // wiped each time. Without the disassociation, the check for Corvinet below could pass on
        // the association left by the case before.
        peer->clearRequests();
        clearResults();
        world->disassociate();
        setPlan(Endpoint::WifiPassword1, c.first);
        setPlan(Endpoint::WifiPassword2, c.second);
        makeHelper();
        ASSERT_TRUE(helper->getPasswordWithAccount(QStringLiteral("18900001111")));
        ASSERT_TRUE(pumpUntilResult());
        // Released before counting, since a released request delivers nothing more and the count
        // of one is then final.
        helper.reset();
        ASSERT_EQ(taken().size(), 1u);
        EXPECT_EQ(taken()[0], c.result);
        EXPECT_EQ(world->associatedSsid(), QStringLiteral("Corvinet"));
        // Asserted rather than expected, because the next line indexes the first request.
        ASSERT_EQ(peer->requests("wifiPassword1").size(), 1u);
        // The operator gets the full number; masking applies only to what the user is shown.
        EXPECT_EQ(peer->requests("wifiPassword1")[0].field("MobileNumber")->value, "18900001111");
        EXPECT_EQ(peer->requests("wifiPassword2").size(), c.secondRequests);
    }
}

TEST_F(Account, OnLineThePasswordIsRefusedWithoutAssociating) {
    startService();
    // The event is handed straight to the centre, so it reports state 2 without a connection
    // having been made.
    wifiCenter->netEventHandle(
        {QString::fromLatin1(kNetEventNotificationName), {}, {{QStringLiteral("NetState"), 2}}});
    ASSERT_EQ(wifiCenter->getCurState(), 2);
    makeHelper();
    // The call itself succeeds, unlike for a number of the wrong length. Being on line is found
    // out later and arrives as a result with code 1.
    ASSERT_TRUE(helper->getPasswordWithAccount(QStringLiteral("18900001111")));
    ASSERT_TRUE(pumpUntilResult());
    EXPECT_EQ(taken()[0].value(QStringLiteral("Result")), 1);
    // Only the first six characters are compared, so the rest of the sentence may differ.
    EXPECT_TRUE(taken()[0]
                    .value(QStringLiteral("Description"))
                    .toString()
                    .startsWith(text("已连接网络，无法获取密码").left(6)));
    EXPECT_EQ(world->associatedSsid(), QString());
    EXPECT_TRUE(peer->requests().empty());
}

TEST_F(Account, NoHotspotInRangeFailsTheAssociation) {
    startService();
    // Changed after the service has started and before the request, so the association looks for a
    // network that is no longer there.
    world->setInRange(QStringLiteral("Corvinet"), false);
    makeHelper();
    ASSERT_TRUE(helper->getPasswordWithAccount(QStringLiteral("18900001111")));
    ASSERT_TRUE(pumpUntilResult());
    // Code 1 is also what the on-line refusal gives, so the description is what tells the two
    // apart.
    EXPECT_EQ(taken()[0], R(1, text("连接WiFi失败,请稍候重试!")));
    EXPECT_TRUE(peer->requests("wifiPassword1").empty());
}

// Released on the main thread mid-association and mid-transfer: the release waits for neither,
// the work ends on its own and reports nothing.
TEST_F(Account, AReleasedRequestReportsNothingAndItsReleaseWaitsForNoWork) {
    startService();
    makeHelper();
    ASSERT_TRUE(helper->getPasswordWithAccount(QStringLiteral("18900001111")));
    // Associated: the request now waits for the interface to settle, and the clock stands still.
    ASSERT_TRUE(lumora::test::eventually(
        [&] { return world->associatedSsid() == QStringLiteral("Corvinet"); }));
    helper.reset();
    // Moves the clock again so the abandoned work can leave its wait and end. Only after that does
    // an empty result list prove that nothing was reported.
    finishWork();
    EXPECT_TRUE(taken().empty());
    EXPECT_TRUE(peer->requests("wifiPassword1").empty());

    // The second half repeats the release at a later stage, with the first password request
    // already at the operator and its answer held back.
    world->disassociate();
    setPlan(Endpoint::WifiPassword1, R"({"fault": "stall"})");
    makeHelper();
    ASSERT_TRUE(helper->getPasswordWithAccount(QStringLiteral("18900001111")));
    // The helper may be released only once the request has arrived, or this would test the
    // association stage again.
    ASSERT_TRUE(pump([&] { return !peer->requests("wifiPassword1").empty(); }));
    helper.reset();  // the transfer ends
    peer->releaseStalls();
    finishWork();
    // Runs whatever the work has queued for the main thread, so a late report would show up in the
    // check below.
    lumora::ui::test::pump();
    EXPECT_TRUE(taken().empty());
    EXPECT_TRUE(peer->requests("wifiPassword2").empty());
}

// A second password request stops the first, which reports nothing, and runs after it.
TEST_F(Account, ANewPasswordRequestStopsTheOneBeforeAndRunsAfterIt) {
    startService();
    // The plan is a list taken request by request: the first one stalls and the second gets the
    // default answer, which leads to result 0.
    setPlan(Endpoint::WifiPassword1, R"([{"fault": "stall"}, {}])");
    makeHelper();
    ASSERT_TRUE(helper->getPasswordWithAccount(QStringLiteral("18900001111")));
    ASSERT_TRUE(pump([&] { return !peer->requests("wifiPassword1").empty(); }));
    ASSERT_TRUE(helper->getPasswordWithAccount(QStringLiteral("18900002222")));
    // Let go only after the second request has been made, so the first is certainly still under
    // way when it is replaced.
    peer->releaseStalls();
    ASSERT_TRUE(pumpUntilResult());
    // Lets the first request's remaining work end as well, so that a second result could no longer
    // slip in after the count.
    finishWork();
    ASSERT_EQ(taken().size(), 1u);
    EXPECT_EQ(taken()[0].value(QStringLiteral("Result")), 0);
    // The masked number shows whose result this is: 2222 belongs to the second request, 1111 would
    // be the first.
    EXPECT_TRUE(taken()[0]
                    .value(QStringLiteral("Description"))
                    .toString()
                    .contains(QStringLiteral("189****2222")));
}

TEST_F(Account, AccountQueryAnswers) {
    startService();
    // All four failures below give this one result, whether the number, the body, the format or
    // the status is at fault.
    const QVariantMap failed = R(1, text("获取帐号失败,请确定网络已连接,请稍候重试!"));
    struct Case {
        const char* name;
        const char* plan;
        QVariantMap result;
    };
    const Case cases[] = {
        {"the card's number",
         R"({})",
         {{QStringLiteral("Result"), 0}, {QStringLiteral("Value"), QStringLiteral("18900001111")}}},
        {"no number", R"({"phone": null})", failed},
        {"an empty body", R"({"fault": "empty"})", failed},
        {"not XML", R"({"fault": "nonXml"})", failed},
        {"status 500", R"({"status": 500})", failed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        peer->clearRequests();
        clearResults();
        setPlan(Endpoint::WifiAccount, c.plan);
        makeHelper();
        ASSERT_TRUE(helper->getAccountWithIMSI(QStringLiteral("460036591234567")));
        ASSERT_TRUE(pumpUntilResult());
        helper.reset();
        // Comparing the whole list checks in one step that there is exactly one result and that it
        // is the right one.
        EXPECT_EQ(taken(), std::vector<QVariantMap>{c.result});
        ASSERT_EQ(peer->requests("wifiAccount").size(), 1u);
        EXPECT_EQ(peer->requests("wifiAccount")[0].field("IMSI")->value, "460036591234567");
        EXPECT_EQ(peer->requests("wifiAccount")[0].field("CheckRegistered")->value, "0");
    }
}

TEST_F(Account, DeleteBlanksTheStoredAccount) {
    startService();
    EXPECT_FALSE(LMWiFiAccountHelper::DeleteWiFiAccount(data.get())) << "no NetworkProfile";
    // Creates the profile that the refused call above was lacking, so the same call now succeeds.
    storeAccount(QStringLiteral("18900001111"), QStringLiteral("pw"));
    EXPECT_TRUE(LMWiFiAccountHelper::DeleteWiFiAccount(data.get()));
    // The dotted key walks from NetworkProfile down to its WiFi dictionary, which has to survive
    // the deletion with its texts empty and its switches at 0.
    const QVariantMap wifi =
        data->configTable().configDictionary().value(u"NetworkProfile.WiFi").toMap();
    for (const char* key : {"UserName", "Password", "Province"})
        EXPECT_EQ(wifi.value(QString::fromLatin1(key)), QString()) << key;
    for (const char* key : {"KeepPassword", "InterntionalRoaming", "ExtensiveLoginMode"})
        EXPECT_EQ(wifi.value(QString::fromLatin1(key)).toInt(), 0) << key;
}

// ---- The dialog ---------------------------------------------------------------------------

class WiFiDialog : public Account {
  protected:
    // With a card, the pointer is only non-null and refers to no object. A test that clicks the
    // account button must replace o.card with a real one, because the click reads the IMSI from
    // it.
    LMWiFiAccountUI::Options dialogOptions(bool withCard) {
        LMWiFiAccountUI::Options o;
        o.dataCenter = data.get();
        o.provinces = &provinces;
        o.card = [withCard]() -> LMStandardAT* {
            // The account button only asks whether a card object exists.
            return withCard ? reinterpret_cast<LMStandardAT*>(alignof(std::max_align_t)) : nullptr;
        };
        o.helper = helperOptions();
        return o;
    }
    // Text goes in key by key, so the dialog reacts as it does to a user, for example by choosing
    // the province once the number is complete.
    void type(QWidget& w, const char* name, const QString& t) {
        auto* edit = child<QLineEdit>(w, name);
        edit->clear();
        QTest::keyClicks(edit, t);
    }
    void click(QWidget& w, const char* name) {
        QTest::mouseClick(child<QPushButton>(w, name), Qt::LeftButton);
    }
    // The count runs from the start of the test and includes the dialog itself, so 2 means the
    // first alert is up and 3 the second.
    bool shownCount(std::size_t n) {
        return pump([&] { return static_cast<std::size_t>(prompter.shown().size()) >= n; });
    }

    LMProvinceMgr provinces{QString::fromStdString(lumora::resourcesDir())};
    lumora::ui::test::TestPrompter prompter;
};

TEST_F(WiFiDialog, RefusalsAlertAndTheAccountComesBack) {
    startService();
    LMWiFiAccountUI dialog(dialogOptions(false));
    // One prepared answer for each of the two alerts below, which share this title.
    prompter.answer(QStringLiteral("提示"), 1000);
    prompter.answer(QStringLiteral("提示"), 1000);
    // Only registers the steps; they run inside runModal() further down, while the dialog is open.
    prompter.drive(QStringLiteral("WiFiLoginUI"), [&](QWidget& w) {
        EXPECT_FALSE(child<QPushButton>(w, "buttonGetAccount")->isEnabled()) << "no card";
        // With no account stored, the province starts at the one whose code is zx.
        EXPECT_EQ(child<QComboBox>(w, "comboBoxProvince")->currentText(),
                  provinces.provinceNameForCode(QStringLiteral("zx")));
        EXPECT_EQ(child<QLineEdit>(w, "textFieldPassword")->echoMode(), QLineEdit::Password);
        // Both fields are still empty, so the login is refused with an alert and the dialog stays
        // open.
        click(w, "onLoginAction");
        ASSERT_TRUE(shownCount(2));
        type(w, "textFieldUserName", QStringLiteral("1890000111"));
        click(w, "buttonGetPassword");
        ASSERT_TRUE(shownCount(3));
        // A refused number starts no request, so the button must not be left off waiting for an
        // answer.
        EXPECT_TRUE(child<QPushButton>(w, "buttonGetPassword")->isEnabled());
        type(w, "textFieldUserName", QStringLiteral("18900001111"));
        EXPECT_EQ(child<QComboBox>(w, "comboBoxProvince")->currentText(),
                  provinces.provinceNameForNumber(QStringLiteral("18900001111")));
        // The password holds characters that have a meaning in form data, and userInfo() has to
        // return them exactly as typed.
        type(w, "textFieldPassword", QStringLiteral("a&b=c+d"));
        EXPECT_TRUE(child<QCheckBox>(w, "buttonKeepPassword")->isChecked());
        lumora::ui::test::screenshot(w, QStringLiteral("WiFiLoginUI"));
        click(w, "onLoginAction");
    });
    // The dialog ends with 1 after an accepted login and with 0 after a cancel.
    EXPECT_EQ(lumora::ui::Prompter::current().runModal(&dialog), 1);
    // The full list, in order, also proves that the accepted login raised no further alert.
    EXPECT_EQ(prompter.shown(),
              (QStringList{"modal: WiFiLoginUI",
                           "sheet on WiFiLoginUI: 提示 / " + text("用户名或密码不能为空！"),
                           "sheet on WiFiLoginUI: 提示 / " + text("请输入正确有WiFi帐号!")}));
    const QVariantMap info = dialog.userInfo();
    EXPECT_EQ(info.value(QStringLiteral("UserName")), QStringLiteral("18900001111"));
    EXPECT_EQ(info.value(QStringLiteral("Password")), QStringLiteral("a&b=c+d"));
    // The combo box shows the province's name, but the result carries its code, so the expectation
    // goes from number to name to code.
    EXPECT_EQ(info.value(QStringLiteral("Province")),
              provinces.provinceCodeForName(
                  provinces.provinceNameForNumber(QStringLiteral("18900001111"))));
    EXPECT_EQ(info.value(QStringLiteral("KeepPassword")), 1);
}

TEST_F(WiFiDialog, APasswordRequestTurnsTheButtonsOffUntilItsAnswerShows) {
    startService();
    storeAccount(QStringLiteral("18900001111"), QString(), 0);
    LMWiFiAccountUI dialog(dialogOptions(true));
    prompter.answer(QStringLiteral("提示"), 1000);
    prompter.drive(QStringLiteral("WiFiLoginUI"), [&](QWidget& w) {
        EXPECT_EQ(child<QLineEdit>(w, "textFieldUserName")->text(), QStringLiteral("18900001111"));
        EXPECT_TRUE(child<QPushButton>(w, "buttonGetAccount")->isEnabled());
        click(w, "buttonGetPassword");
        // Checked straight after the click with no event processing in between: the buttons go off
        // within the click itself, leaving no gap for a second request.
        EXPECT_FALSE(child<QPushButton>(w, "buttonGetPassword")->isEnabled());
        EXPECT_FALSE(child<QPushButton>(w, "buttonGetAccount")->isEnabled());
        ASSERT_TRUE(shownCount(2));
        EXPECT_TRUE(child<QPushButton>(w, "buttonGetPassword")->isEnabled());
        EXPECT_TRUE(child<QPushButton>(w, "buttonGetAccount")->isEnabled());
        click(w, "onCancelAction");
    });
    EXPECT_EQ(lumora::ui::Prompter::current().runModal(&dialog), 0);
    ASSERT_EQ(prompter.shown().size(), 2);
    // Entry 0 is the dialog, so entry 1 is the alert with the answer, which names the stored
    // number in masked form.
    EXPECT_TRUE(prompter.shown()[1].contains(QStringLiteral("189****1111")));
}

// The card's identity is read on a worker: the click returns while the card has yet to answer,
// and the account asked for with it arrives once it has.
TEST_F(WiFiDialog, TheAccountButtonReadsTheCardWithoutHoldingTheMainThread) {
    startService();
    // The two signals form a handshake: reading tells the test that the worker is inside
    // getIMSI(), and answer keeps it there until the test lets go. The card is declared before the
    // dialog and so outlives it.
    class SlowCard final : public uimtest::RecordingCard {
      public:
        QString getIMSI() override {
            reading.set();
            EXPECT_TRUE(answer.wait());
            return RecordingCard::getIMSI();
        }
        lumora::test::Signal reading, answer;
    } card;
    LMWiFiAccountUI::Options o = dialogOptions(true);
    o.card = [&card]() -> LMStandardAT* { return &card; };
    LMWiFiAccountUI dialog(o);
    prompter.drive(QStringLiteral("WiFiLoginUI"), [&](QWidget& w) {
        click(w, "buttonGetAccount");
        ASSERT_TRUE(card.reading.wait());
        // Back here with the card still reading: the controls stay off meanwhile.
        EXPECT_FALSE(card.answer.isSet());
        EXPECT_FALSE(child<QPushButton>(w, "buttonGetAccount")->isEnabled());
        EXPECT_FALSE(child<QPushButton>(w, "buttonGetPassword")->isEnabled());
        card.answer.set();
        // Needs the main loop to run, because the IMSI and then the operator's answer have to come
        // back to the dialog before the field fills.
        ASSERT_TRUE(pump([&] {
            return child<QLineEdit>(w, "textFieldUserName")->text() ==
                   QStringLiteral("18900001111");
        }));
        EXPECT_TRUE(child<QPushButton>(w, "buttonGetAccount")->isEnabled());
        EXPECT_EQ(peer->requests("wifiAccount")[0].field("IMSI")->value, "460036591234567");
        click(w, "onCancelAction");
    });
    EXPECT_EQ(lumora::ui::Prompter::current().runModal(&dialog), 0);
}

// A dialog closed while the card is still reading drops the reading's answer: no request.
TEST_F(WiFiDialog, ADialogClosedWhileTheCardReadsMakesNoRequest) {
    startService();
    class SlowCard final : public uimtest::RecordingCard {
      public:
        QString getIMSI() override {
            reading.set();
            EXPECT_TRUE(answer.wait());
            return RecordingCard::getIMSI();
        }
        lumora::test::Signal reading, answer;
    } card;
    LMWiFiAccountUI::Options o = dialogOptions(true);
    o.card = [&card]() -> LMStandardAT* { return &card; };
    {
        // The inner scope destroys the dialog while the worker is still held inside getIMSI(),
        // before the answer is released below.
        LMWiFiAccountUI dialog(o);
        prompter.drive(QStringLiteral("WiFiLoginUI"), [&](QWidget& w) {
            click(w, "buttonGetAccount");
            ASSERT_TRUE(card.reading.wait());
            click(w, "onCancelAction");
        });
        EXPECT_EQ(lumora::ui::Prompter::current().runModal(&dialog), 0);
    }
    card.answer.set();
    // Also keeps the card valid: the worker has to leave getIMSI() before the local card goes out
    // of scope.
    lumora::finishAsyncWork();
    lumora::ui::test::pump();
    EXPECT_TRUE(peer->requests("wifiAccount").empty());
}

}  // namespace
}  // namespace lmnet::test
