// One registration end to end in a simulated run: the simulated operator in this process (its
// https identity trusted through the run's settings), the simulated card opened by the device
// manager with the staged engine and serial link, the plug-in wired as in the client under the
// simulation switch (run folder resources, the run's settings), the real request queue.
//
// On line through 3G (posted here: the connection manager is not part of this run), a second
// later the agreement; the server first rotates the keys, then accepts; its SMS reaches the card,
// the engine and the device manager; the success window saves the account, whose password ends
// in the credential store.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "LMCdmaMgr/LMCdmaMgr.h"
#include "LMCdmaMgr/LMDeviceMgr.h"
#include "LMDataMgr/LMDataCenter.h"
#include "LMPassportPlugin/LMPassportInfo.h"
#include "LMPassportPlugin/LMPassportKeyFile.h"
#include "LMPassportPlugin/LMPassportPlugin.h"
#include "LMPassportPlugin/LMPassportSettingStore.h"
#include "LMPassportPlugin/PassportServices.h"
#include "LMPassportPlugin/tests/OperatorRun.h"
#include "LumoraClient/tests/MainThreadProbe.h"
#include "platform/core/AppPaths.h"
#include "platform/core/Clock.h"
#include "platform/credentials/CredentialStore.h"
#include "platform/foundation/Deployment.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/serialports/LinuxSerialPortWatcher.h"
#include "platform/testing/Eventually.h"
#include "platform/testing/TempDir.h"
#include "platform/ui/UrlOpener.h"
#include "platform/ui/testing/UiTest.h"
#include "sim/card/CardSms.h"
#include "sim/card/SimCard.h"
#include "webinterface/HttpAccess.h"
#include "webinterface/LMAccessQueue.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using lumora::ui::test::child;
using lumora::ui::test::spinUntil;

namespace {

const char* kScenario = R"({
  "mailDomain": "lumora.example",
  "smsFrom": "10659742",
  "card": {"imsi": "460036591234567", "phone": "18900001111", "registered": false},
  "endpoints": {"register": [{"result": "rotate"}, {"result": "ok", "smsDelayMs": 3000}]}
})";

class EndToEnd : public ::testing::Test {
  protected:
    void SetUp() override {
        // The simulation switch is read once per process: before anything asks for it.
        ::setenv("LUMORA_SIMULATION", dir.file("run").c_str(), 1);
        ::setenv("XDG_DATA_HOME", dir.file("xdg").c_str(), 1);
        for (const char* sub : {"run", "xdg", "ports", "sys", "data/Log"})
            fs::create_directories(dir.file(sub));
        lumora::reloadClientSettings();

        peer = std::make_unique<passporttest::OperatorRun>(
            dir.file("run"), kScenario, [this](const std::string& from, const std::string& text) {
                lumora::sim::IncomingSms sms;
                sms.sender = from;
                sms.text = text;
                card->deliverSms(sms);
            });

        devices = std::make_unique<LMDeviceMgr>([this] {
            lumora::LinuxSerialPortOptions o;
            o.folder = dir.file("ports");
            o.sysfsRoot = dir.file("sys");
            o.threadName = "device monitor";
            return std::make_unique<lumora::LinuxSerialPortWatcher>(o);
        });
        devices->setPluginFilePath(QString::fromStdString(lumora::frameworksDir()),
                                   QString::fromStdString(lumora::resourcesDir()));
        devices->setDataPath(QString::fromStdString(dir.file("data")));
        devices->startMonitor();
        webQueue.startQueuePrcocess();
    }
    void TearDown() override {
        if (plugin)
            plugin->stop();
        lumora::test::drainAsync();
        webQueue.stopQueueProcess();
        devices.reset();
        card.reset();
        if (peer)
            peer->stop();
        lumora::reloadClientSettings();
    }

    // The card appears; the device manager opens it a second later.
    void plugCard() {
        lumora::sim::CardOptions o;
        o.folder = dir.file("ports");
        o.atName = "ttyVT.AT";
        o.otherPorts = {"ttyVT.Modem", "ttyVT.Diag"};
        o.rows = lumora::sim::fullDialect();
        card = std::make_unique<lumora::sim::SimCard>(o);
        ASSERT_TRUE(lumora::test::eventually([&] {
            return devices->cdmaMgr() && devices->cdmaMgr()->loadState() != LMCdmaMgr::kUnloaded;
        }));
        clock.advance(1s);
        ASSERT_TRUE(lumora::test::eventually([&] {
            return devices->cdmaObj() && devices->cdmaObj()->IsLoaded();
        })) << card->transcriptText();
    }

    lumora::FakeClock clock;
    lumora::ScopedClock scopedClock{clock};
    lumora::test::TempDir dir;
    lumora::ui::test::TestPrompter prompter;
    lumora::ui::ScriptedUrlOpener opener;
    lumora::ui::ScopedUrlOpener scopedOpener{opener};
    std::unique_ptr<passporttest::OperatorRun> peer;
    std::unique_ptr<lumora::sim::SimCard> card;
    std::unique_ptr<LMDeviceMgr> devices;
    HttpAccess access;
    LMAccessQueue webQueue{access};
    std::shared_ptr<lumora::credentials::MemoryCredentialStore> credentials =
        std::make_shared<lumora::credentials::MemoryCredentialStore>();
    std::unique_ptr<LMDataCenter> client;
    std::shared_ptr<LMPassportPlugin> plugin;
};

TEST_F(EndToEnd, OnLineThrough3GToTheSavedAccount) {
    plugCard();
    ASSERT_FALSE(HasFatalFailure());
    client = std::make_unique<LMDataCenter>(
        QString::fromStdString(dir.file("data")), credentials,
        QString::fromStdString(dir.file("run/LMWebUrlConfig.plist")));

    // The plug-in as the client wires it, but for the card, the queue and the client's table,
    // which this test owns.
    auto services = lumora::passport::PassportServices::process();
    services.card = [this]() -> LMStandardAT* { return devices->cdmaObj(); };
    services.queue = [this](const std::shared_ptr<LMHttpData>& r) {
        return webQueue.enqueueHttpAccess(r);
    };
    services.configTable = [this]() -> LMConfigTable& { return client->configTable(); };
    ASSERT_EQ(services.mailDomain, QStringLiteral("lumora.example"));
    ASSERT_EQ(services.passportSettings.registrationSmsSenders, QStringList{"10659742"});
    plugin = std::make_shared<LMPassportPlugin>(services);
    plugin->start();

    bool neverTipShown = false;
    prompter.drive(QStringLiteral("LMLicenseWindowController"), [&](QWidget& w) {
        neverTipShown = child<QCheckBox>(w, "buttonNeverTip")->isVisible();
        lumora::ui::test::screenshot(w, QStringLiteral("passport-e2e-license"));
        child<QCheckBox>(w, "buttonAgreeLicense")->click();
        child<QPushButton>(w, "buttonAgree")->click();
    });
    for (int i = 0; i < 2; ++i) {  // the request, and again after the rotation
        prompter.drive(QStringLiteral("LMRegTipWindowController"), [](QWidget& w) {
            EXPECT_EQ(w.windowTitle(), QStringLiteral("注册通行证"));
            child<QPushButton>(w, "onOKEvent")->click();
        });
    }
    prompter.drive(QStringLiteral("LMRegTipWindowController"), [](QWidget& w) {
        EXPECT_EQ(w.windowTitle(), QStringLiteral("注册通行证申请已提交"));
        child<QPushButton>(w, "onOKEvent")->click();
    });
    QString shown;
    prompter.drive(QStringLiteral("LMRegSuccessWindowController"), [&](QWidget& w) {
        shown = child<QLabel>(w, "textFieldTip")->text();
        lumora::ui::test::screenshot(w, QStringLiteral("passport-e2e-success"));
        child<QPushButton>(w, "saveAccountEvent")->click();
    });

    std::thread monitor([] {
        lumora::NotificationCenter::defaultCenter().post(QStringLiteral("NetEventNotifycationName"),
                                                         {},
                                                         {{QStringLiteral("NetState"), 2},
                                                          {QStringLiteral("NetType"), 32},
                                                          {QStringLiteral("OldNetType"), 0}});
    });
    monitor.join();
    lumora::ui::test::pump();
    clock.advance(1s);
    // The agreement, the request, the rotation, the acceptance.
    ASSERT_TRUE(spinUntil([&] {
        return plugin->registrationPending() && plugin->state() == LMPassportPlugin::State::Idle &&
               prompter.unused().size() == 1;
    })) << prompter.unused().join(u',').toStdString();
    EXPECT_TRUE(neverTipShown);
    EXPECT_EQ(peer->outcomes("register"), (std::vector<std::string>{"rotated to 2", "registered"}));

    // The operator's SMS, three seconds after its answer, through the card.
    clock.advance(3s);
    ASSERT_TRUE(spinUntil([&] { return prompter.unused().isEmpty() && !shown.isEmpty(); }))
        << card->transcriptText();
    lumora::test::drainAsync();  // the account is saved on a worker

    const std::string password = peer->passwordOf("18900001111@lumora.example");
    ASSERT_FALSE(password.empty());
    EXPECT_EQ(shown, QStringLiteral("您的Lumora帐号已经注册成功，帐号是18900001111@lumora.example，"
                                    "密码是%1，请您保存并使用该Lumora帐号进行登录。")
                         .arg(QString::fromStdString(password)));
    const QVariantMap profile =
        client->configTable().configForKey(QStringLiteral("PassportProfile")).toMap();
    EXPECT_EQ(profile.value(QStringLiteral("Account")).toStringList(),
              QStringList{QStringLiteral("18900001111@lumora.example")});
    EXPECT_EQ(profile.value(QStringLiteral("Password")).toStringList(),
              QStringList{QString::fromStdString(password)});
    bool stored = false;
    for (const auto& [name, secret] : credentials->items())
        stored = stored || secret == password;
    EXPECT_TRUE(stored);
    EXPECT_FALSE(plugin->registrationPending());

    // The rotated keys are the plug-in's from now on.
    const QString dat = LMPassportSettingStore::Instance().pluginDataPath() + "/XmlKey.dat";
    EXPECT_TRUE(QFile::exists(dat));
    EXPECT_EQ(LMPassportKeyFile::Instance().keyVer(), 2);
    EXPECT_EQ(LMPassportKeyFile(dat, QString()).keyVer(), 2);
}

}  // namespace
