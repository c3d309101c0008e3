// The WiFi account page's password request through the connection manager's WiFi account
// service against the simulated operator (a hotspot association on the simulated radio world,
// then the password addresses): the window's requests as the client makes them.
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "LMDataMgr/LMProvinceMgr.h"
#include "LMNetMgr/LMNetMgrCenter.h"
#include "LMNetMgr/LMWiFiAccountHelper.h"
#include "LMNetMgr/tests/HotspotRig.h"
#include "LumoraClient/Preferences/LMPerformance.h"
#include "LumoraClient/Preferences/PreferenceServices.h"
#include "platform/ui/testing/UiTest.h"
#include "webinterface/HttpAccess.h"
#include "webinterface/LMAccessQueue.h"

namespace {

using lmnet::test::HotspotRig;

// Adds a connection manager, an HTTP queue and the preferences window to the hotspot rig, so a
// click in the page travels through the real helper to the simulated operator.
class WiFiService : public HotspotRig {
  protected:
    // The window goes first because its services reach into the queue and the center. All three
    // are gone before the base class takes down the data center, wireless and set objects that the
    // center was given.
    ~WiFiService() override {
        window.reset();
        queue.reset();
        wifiCenter.reset();
    }

    // start() must come first, as the options below take pointers to the rig's objects. The queue
    // is running before a window can enqueue anything.
    void startService() {
        start();
        LMNetMgrCenter::Options co;
        co.dataCenter = data.get();
        co.wireless = wireless.get();
        co.set = set.get();
        co.makeWiFiConn = [this] { return std::make_shared<LMWifiConn>(wifiOptions()); };
        wifiCenter = std::make_unique<LMNetMgrCenter>(co);
        access = std::make_unique<HttpAccess>();
        queue = std::make_unique<LMAccessQueue>(*access);
        queue->startQueuePrcocess();
        provinces = std::make_unique<LMProvinceMgr>(qEnvironmentVariable("LUMORA_SOURCE_DIR") +
                                                    QStringLiteral("/LumoraClient/Resources"));
    }

    // Call after startService(): data.get() is read at once, while the center, queue and provinces
    // are looked up through this when a request needs them.
    lumora::prefs::PreferenceServices services() {
        lumora::prefs::PreferenceServices s;
        s.config = [this]() -> lumora::SharedMap& {
            return data->configTable().configDictionary();
        };
        s.save = [this] { return data->configTable().save(); };
        s.urlForKey = [this](const QString& key) {
            return data->configTable().urlWithKeyPath(key).toString();
        };
        // A null pointer stands for having no card, as in PrefsFixture when haveCard is false.
        s.card = []() -> LMStandardAT* { return nullptr; };
        LMWiFiAccountHelper::Options o;
        o.dataCenter = data.get();
        o.center = [this]() -> LMNetMgrCenter& { return *wifiCenter; };
        o.queue = [this](const std::shared_ptr<LMHttpData>& r) {
            return queue->enqueueHttpAccess(r);
        };
        s.newWiFiRequest = lumora::prefs::wifiAccountHelperRequests(o);
        s.provinces = [this]() -> const LMProvinceMgr& { return *provinces; };
        s.log = [this](const QString& line) { logLines.append(line); };
        return s;
    }

    // Gives null when the page or the child is missing, so callers must check before use.
    template <class T>
    T* find(const char* name) {
        QWidget* page = window->findChild<QWidget*>(QStringLiteral("wifiAccountView"));
        return page ? page->findChild<T*>(QString::fromLatin1(name)) : nullptr;
    }

    // Clearing first matters because the field is reused: 11 characters typed after the 10 of the
    // first case would otherwise make 21.
    static void type(QLineEdit* field, const QString& text) {
        field->setFocus();
        QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(field, Qt::Key_Backspace);
        QTest::keyClicks(field, text);
    }

    std::unique_ptr<LMNetMgrCenter> wifiCenter;
    // Declared before the queue, which holds on to it by reference, so it is destroyed after the
    // queue.
    std::unique_ptr<HttpAccess> access;
    std::unique_ptr<LMAccessQueue> queue;
    std::unique_ptr<LMProvinceMgr> provinces;
    std::unique_ptr<LMPerformance> window;
    QStringList logLines;
};

// 10 and 12 characters never reach the operator; 11 associates, asks and gives the buttons
// back with the service's answer.
TEST_F(WiFiService, PasswordRequestsByAccountLengthAgainstTheOperator) {
    startService();
    lumora::ui::test::TestPrompter prompter;
    window = std::make_unique<LMPerformance>(services());
    window->showSelfWindow(QStringLiteral("_INFO_INIT_WIFI_"));
    auto* account = find<QLineEdit>("accountTF");
    auto* get = find<QPushButton>("buttonGetPassword");
    ASSERT_TRUE(account && get);

    struct Case {
        const char* account;
        bool sent;
        bool alerted;  // the page's refusal or the service's answer
    };
    // 10 characters bring an alert and no request, 11 bring both, and 12 bring neither.
    const Case cases[] = {
        {"1890000111", false, true}, {"18900001111", true, true}, {"189000011112", false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.account);
        // Each case starts with no recorded requests and no association; otherwise the
        // 12-character case would still see the request and the network left by the 11-character
        // one.
        peer->clearRequests();
        world->disassociate();
        // The reply is scripted before the click, since the alert can appear at any point from
        // then on.
        if (c.alerted)
            prompter.answer(QStringLiteral("提示"));
        type(account, QString::fromLatin1(c.account));
        // A disabled button ignores click(), so it is enabled whatever state the typed text left
        // it in.
        get->setEnabled(true);
        get->click();
        // An enabled button marks the end of the request, which works only because the click turns
        // it off before returning when a request is sent.
        ASSERT_TRUE(pump([&] { return get->isEnabled(); })) << "the buttons stayed off";
        EXPECT_EQ(peer->requests("wifiPassword1").size(), c.sent ? 1u : 0u);
        EXPECT_EQ(world->associatedSsid(), c.sent ? QStringLiteral("Corvinet") : QString());
    }
    // The button coming back doesn't tell success from failure; this line shows that the request
    // ended with code 0.
    EXPECT_TRUE(logLines.contains(QStringLiteral("getwifi password return code:0")))
        << logLines.join('\n').toStdString();
    // The 12-character account begins with these 11 characters, so the search would catch it in
    // the log as well.
    for (const QString& line : logLines)
        EXPECT_FALSE(line.contains(QStringLiteral("18900001111"))) << line.toStdString();
}

}  // namespace
