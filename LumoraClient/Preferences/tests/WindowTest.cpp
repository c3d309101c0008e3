// The preferences window: page switching and its messages, closing, the address and WiFi
// requests, and results that arrive for a window that has gone.
#include "LumoraClient/Preferences/tests/PrefsFixture.h"

#include <QProgressBar>
#include <QToolBar>

#include "LMDataMgr/config/KeyPath.h"

using namespace prefstest;
using lumora::Notification;
using lumora::NotificationCenter;
using lumora::ui::test::pump;
using lumora::ui::test::spinUntil;

namespace prefs = lumora::prefs;

namespace {

class WindowTest : public PrefsFixture {
  public:
    WindowTest() {
        NotificationCenter::defaultCenter().addObserver(
            this, QString(), {}, [this](const Notification& n) {
                if (n.name.startsWith("_INFO_") || n.name == prefs::kUpdateWiFiAccount)
                    posts.push_back(n);
            });
    }
    ~WindowTest() override { NotificationCenter::defaultCenter().removeObserver(this); }
    QStringList names() const {
        QStringList out;
        for (const auto& n : posts)
            out.append(n.name);
        return out;
    }
    std::vector<Notification> posts;
    // The object texts of "UpdateWiFiAccountNotificationName" posts ("<none>" for none).
    QStringList updates() const {
        QStringList out;
        for (const auto& n : posts)
            if (n.name == prefs::kUpdateWiFiAccount)
                out.append(n.object.isNull() ? QStringLiteral("<none>") : n.object.text());
        return out;
    }
};

TEST_F(WindowTest, SwitchingCollectsThePageLeftBeforeShowingTheNext) {
    store("NetworkProfile.ADSL", QVariantMap{{"UserName", "u"}});
    open();
    EXPECT_EQ(window->currentPage(), "_INFO_INIT_BASIC_");
    EXPECT_EQ(names(), QStringList{"_INFO_INIT_BASIC_"});
    EXPECT_TRUE(posts.back().userInfo.isEmpty()) << "no \"Prefermence\" stored: no dictionary";
    posts.clear();
    window->showDSLSetting();
    EXPECT_EQ(names(), (QStringList{"_INFO_UPDATE_BASIC_", "_INFO_UPDATED_", "_INFO_INIT_DSL_"}));
    EXPECT_EQ(posts.back().userInfo.value("UserName"), QVariant("u"));
    EXPECT_TRUE(config.value(u"Prefermence").isValid()) << "stored at once";
    posts.clear();
    window->showDSLSetting();
    window->findChild<QAction*>("dslView")->trigger();
    EXPECT_TRUE(posts.empty()) << "the page already shown: nothing";
    window->findChild<QAction*>("vpdnView")->trigger();
    EXPECT_EQ(names(), (QStringList{"_INFO_UPDATE_DSL_", "_INFO_UPDATED_", "_INFO_INIT_VPDN_"}));
    EXPECT_TRUE(window->findChild<QAction*>("vpdnView")->isChecked());
    EXPECT_FALSE(window->findChild<QAction*>("dslView")->isChecked());
}

TEST_F(WindowTest, ToolbarOrderAndTheTopEdgeKept) {
    open();
    QStringList items;
    for (QAction* a : window->findChild<QToolBar*>("toolbarTb")->actions())
        items.append(a->objectName());
    EXPECT_EQ(items, (QStringList{"autoView", "basicView", "dslView", "passportView", "pinView",
                                  "wifiView", "wlanView", "vpdnView"}));
    const int top = window->geometry().top();
    window->showWirelessSetting();
    EXPECT_EQ(window->geometry().top(), top);
    const int tall = window->height();
    window->showPINSetting();
    EXPECT_EQ(window->geometry().top(), top);
    EXPECT_LT(window->height(), tall);
}

TEST_F(WindowTest, OpeningOnTheAutomaticPageNeverShowsTheBasicPage) {
    open("_INFO_INIT_AUTO_");
    EXPECT_EQ(window->currentPage(), "_INFO_INIT_AUTO_");
    window->close();
    EXPECT_FALSE(names().contains("_INFO_INIT_BASIC_"));
    EXPECT_FALSE(names().contains("_INFO_UPDATE_BASIC_"));
    EXPECT_FALSE(config.value(u"Prefermence").isValid());
    EXPECT_TRUE(config.value(u"NetworkProfile.AutomaticConnection").isValid());

    // A name that names no page shows none and collects nothing at close.
    posts.clear();
    open("_INFO_INIT_NOTHING_");
    EXPECT_TRUE(window->currentPage().isEmpty());
    window->close();
    EXPECT_TRUE(posts.empty());
}

TEST_F(WindowTest, ClosingSavesOnceAfterTheShownPagesValues) {
    open("_INFO_INIT_DSL_");
    type(find<QLineEdit>("dslSettingView", "accountTF"), "adsl-user");
    window->close();
    window->close();
    EXPECT_EQ(saves, 1);
    EXPECT_EQ(lumora::valueForKeyPath(savedSnapshot, u"NetworkProfile.ADSL.UserName"),
              QVariant("adsl-user"));
}

TEST_F(WindowTest, AddressesOfTheUrlTable) {
    urls["Passport_About"] = "https://about.example/p";
    open();
    auto& nc = NotificationCenter::defaultCenter();
    nc.post(prefs::kOpenUrl, QStringLiteral("Passport_About"));
    nc.post(prefs::kOpenUrl, QStringLiteral("No_Such_Key"));
    nc.post(prefs::kOpenUrl, QString());
    ASSERT_EQ(opener.opened().size(), 1);
    EXPECT_EQ(opener.opened().first(), QUrl("https://about.example/p"));
}

TEST_F(WindowTest, PasswordRequestsByAccountLength) {
    open("_INFO_INIT_WIFI_");
    auto* account = find<QLineEdit>("wifiAccountView", "accountTF");
    auto* get = find<QPushButton>("wifiAccountView", "buttonGetPassword");
    auto* getAccount = find<QPushButton>("wifiAccountView", "buttonGetAccount");

    // 10 characters: refused with the alert, nothing sent, the buttons back.
    type(account, "1890123456");
    prompter.answer("提示");
    get->click();
    EXPECT_TRUE(requests.empty());
    EXPECT_TRUE(get->isEnabled());
    EXPECT_TRUE(getAccount->isEnabled());
    EXPECT_EQ(updates(), QStringList{"<none>"});
    pump();

    // 11: sent; the buttons wait for the answer, which comes from a worker.
    type(account, "18901234567");
    get->click();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]->asked, "account:18901234567");
    EXPECT_FALSE(get->isEnabled());
    prompter.answer("提示");
    requests[0]->answer(QVariantMap{{"Result", 0}, {"Description", "密码已发送"}});
    ASSERT_TRUE(spinUntil([&] { return get->isEnabled(); }));
    EXPECT_TRUE(logLines.contains("getwifi password return code:0"))
        << logLines.join('\n').toStdString();
    pump();

    // 12: refused by the service, the buttons back at once.
    type(account, "189012345678");
    get->click();
    EXPECT_EQ(requests.size(), 2u);
    EXPECT_TRUE(get->isEnabled());

    // No user info at all: invalid input.
    prompter.answer("无效的输入！");
    NotificationCenter::defaultCenter().post(prefs::kOpenUrl,
                                             QStringLiteral("WiFi_GetPasswordUrl1"));
    pump();
    EXPECT_TRUE(prompter.shown().contains(
        "sheet on LMProfileSetting: 无效的输入！ / 请您检查输入是否正确！感谢！"))
        << prompter.shown().join('\n').toStdString();
}

TEST_F(WindowTest, AccountRequests) {
    // Without a card: the alert, and the buttons come back.
    haveCard = false;
    open("_INFO_INIT_WIFI_");
    EXPECT_FALSE(find<QPushButton>("wifiAccountView", "buttonGetAccount")->isEnabled());
    prompter.answer("");
    NotificationCenter::defaultCenter().post(prefs::kOpenUrl, QStringLiteral("WiFi_GetAccountUrl"));
    pump();
    EXPECT_TRUE(prompter.shown().contains("sheet on LMProfileSetting:  / 请插入上网卡!"))
        << prompter.shown().join('\n').toStdString();
    EXPECT_EQ(updates(), QStringList{"<none>"});
    EXPECT_TRUE(requests.empty());

    // With a card: the IMSI is asked; the account found fills the field.
    haveCard = true;
    posts.clear();
    find<QPushButton>("wifiAccountView", "buttonGetAccount")->setEnabled(true);
    find<QPushButton>("wifiAccountView", "buttonGetAccount")->click();
    ASSERT_TRUE(spinUntil([&] { return requests.size() == 1u; }));
    EXPECT_EQ(requests[0]->asked, "imsi:460036591234567");
    requests[0]->answer(QVariantMap{{"Result", "0"}, {"Value", "18907550000"}});
    auto* account = find<QLineEdit>("wifiAccountView", "accountTF");
    ASSERT_TRUE(spinUntil([&] { return account->text() == "18907550000"; }));
    EXPECT_EQ(updates(), QStringList{"18907550000"});
    EXPECT_TRUE(find<QPushButton>("wifiAccountView", "buttonGetPassword")->isEnabled());

    // The service refuses the card: the failure alert.
    acceptAccount = false;
    prompter.answer("获取WiFi帐号失败");
    find<QPushButton>("wifiAccountView", "buttonGetAccount")->click();
    EXPECT_TRUE(spinUntil(
        [&] { return find<QPushButton>("wifiAccountView", "buttonGetAccount")->isEnabled(); }));
    EXPECT_TRUE(spinUntil([&] { return prompter.unused().isEmpty(); }));
}

// The card read of the account request runs on a worker: the click comes back at once, the
// buttons stay disabled and the main loop keeps turning while the card takes its time; then
// the account is asked for the IMSI read.
TEST_F(WindowTest, TheAccountRequestsCardReadLeavesTheMainLoopFree) {
    lumora::test::HeldCall slow;
    card.onImsi = [&] { slow.enter(); };
    open("_INFO_INIT_WIFI_");
    auto* button = find<QPushButton>("wifiAccountView", "buttonGetAccount");
    button->click();
    ASSERT_TRUE(slow.waitHeld()) << "the click waited for the card";
    EXPECT_FALSE(button->isEnabled());
    lumora::test::Heartbeat beat;
    EXPECT_TRUE(beat.waitBeats(3));
    EXPECT_TRUE(requests.empty());
    slow.release();
    ASSERT_TRUE(spinUntil([&] { return requests.size() == 1u; }));
    EXPECT_EQ(requests[0]->asked, "imsi:460036591234567");
}

// The window destroyed while its card read for the account request runs (the menu's
// "偏好设置…" replacing it, or quit): the read's end finds nobody, and no request object is made
// through the services of the window that has gone. Closed only: the read's end is ignored.
TEST_F(WindowTest, TheWindowGoesWhileItsCardReadRuns) {
    card.onImsi = [this] { lumora::runOnMainBlocking([this] { window.reset(); }); };
    open("_INFO_INIT_WIFI_");
    find<QPushButton>("wifiAccountView", "buttonGetAccount")->click();
    ASSERT_TRUE(spinUntil([&] { return !window; }));
    lumora::test::drainAsync();
    EXPECT_TRUE(requests.empty());

    card.onImsi = [this] { lumora::runOnMainBlocking([this] { window->close(); }); };
    open("_INFO_INIT_WIFI_");
    find<QPushButton>("wifiAccountView", "buttonGetAccount")->click();
    ASSERT_TRUE(spinUntil([&] { return !window->isVisible(); }));
    lumora::test::drainAsync();
    card.onImsi = nullptr;
    EXPECT_TRUE(requests.empty());
    EXPECT_TRUE(prompter.shown().isEmpty()) << prompter.shown().join('\n').toStdString();
}

TEST_F(WindowTest, ResultsForAWindowThatHasGone) {
    open("_INFO_INIT_WIFI_");
    type(find<QLineEdit>("wifiAccountView", "accountTF"), "18901234567");
    find<QPushButton>("wifiAccountView", "buttonGetPassword")->click();
    ASSERT_EQ(requests.size(), 1u);
    // A second request replaces the first: the first one's late answer finds nobody.
    find<QPushButton>("wifiAccountView", "buttonGetPassword")->setEnabled(true);
    find<QPushButton>("wifiAccountView", "buttonGetPassword")->click();
    ASSERT_EQ(requests.size(), 2u);
    posts.clear();
    // (the first object is gone; a thread of the service may still hold its callback)
    std::thread([cb = callbacks[0]] { cb(QVariantMap{{"Result", 1}}); }).join();
    pump();
    EXPECT_TRUE(updates().isEmpty());

    // Closed: the answer is dropped.
    window->close();
    requests[1]->answer(QVariantMap{{"Result", 0}});
    pump();
    EXPECT_TRUE(updates().isEmpty());

    // Destroyed: the callback kept by a helper that outlives it is cut.
    auto late = lastCallback;
    window.reset();
    std::thread([late] { late(QVariantMap{{"Result", 0}, {"Description", "x"}}); }).join();
    pump();
    EXPECT_TRUE(updates().isEmpty());
}

TEST_F(WindowTest, TheWlanListOfAClosedWindowIsDropped) {
    wlan = QStringList{"a"};
    open("_INFO_INIT_WLAN_");
    window->close();  // before the worker's answer is handed over
    pump();
    EXPECT_FALSE(names().contains(prefs::kWlanList));
    window.reset();
}

}  // namespace

namespace {

// Every page as the user sees it, with stored values (saved under $LUMORA_SCREENSHOT_DIR).
TEST_F(WindowTest, ScreenshotsOfEveryPage) {
    wlan = QStringList{"campus-net", "home-5G", "library"};
    store("Prefermence", QVariantMap{{"QuitWhenClose", 0}, {"PostSystemMessage", 1}});
    store("NetworkProfile.AutomaticConnection",
          QVariantMap{{"NetworkConnectionPriority", prefstest::ints({21, 32, 31, 3, 11})}});
    store("NetworkProfile.ADSL",
          QVariantMap{{"UserName", "adsl-user"}, {"Password", "pw"}, {"KeepPassword", 1}});
    store("PassportProfile", QVariantMap{{"Account", prefstest::strs({"me@mail.lumora.example"})},
                                         {"Password", prefstest::strs({"pw"})}});
    store("NetworkProfile.WiFi", QVariantMap{{"UserName", "18901234567"}, {"Province", "gd"}});
    store("NetworkProfile.Wireless", QVariantMap{{"NetworkSSID", "campus-net"}});
    store("NetworkProfile.VPDN", QVariantMap{{"Account", prefstest::strs({"vpdn@lumora"})},
                                             {"Password", prefstest::strs({"pw"})}});
    card.setPin(3, 0);
    open();
    const std::pair<const char*, void (LMPerformance::*)()> pages[] = {
        {"prefs-auto", &LMPerformance::showAutoConnectSetting},
        {"prefs-basic", &LMPerformance::showBasicSetting},
        {"prefs-dsl", &LMPerformance::showDSLSetting},
        {"prefs-passport", &LMPerformance::showPassportSetting},
        {"prefs-pin", &LMPerformance::showPINSetting},
        {"prefs-wifi", &LMPerformance::showWiFiAccountSetting},
        {"prefs-wlan", &LMPerformance::showWirelessSetting},
        {"prefs-vpdn", &LMPerformance::showVPDNSetting},
    };
    for (const auto& [name, show] : pages) {
        (window.get()->*show)();
        spinUntil([&] { return !names().isEmpty(); });
        pump();
        lumora::ui::test::screenshot(*window, QString::fromLatin1(name));
        // Nothing is cut off: every control of the page lies inside the window.
        for (QWidget* w : window->findChildren<QWidget*>()) {
            if (!w->isVisible() || w == window.get())
                continue;
            const QRect r(w->mapTo(window.get(), QPoint(0, 0)), w->size());
            EXPECT_TRUE(window->rect().contains(r)) << name << " " << w->objectName().toStdString();
        }
    }
}

}  // namespace
