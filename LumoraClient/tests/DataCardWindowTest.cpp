// The data-card window on the simulated card: the device manager opens the card through the
// staged engine and serial link, the window reads it on a worker, and the registration check
// goes through the real request queue to the simulated operator (https, its authority trusted
// through the run's settings).
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <chrono>
#include <filesystem>

#include "LMCdmaMgr/LMCdmaMgr.h"
#include "LMCdmaMgr/LMDeviceMgr.h"
#include "LumoraClient/DataCardInfo/LMDataCardInfoWindowController.h"
#include "LumoraClient/LMAutoRegPassport.h"
#include "LumoraClient/tests/ClientWorld.h"
#include "LumoraClient/tests/OperatorPeer.h"
#include "platform/core/Clock.h"
#include "platform/foundation/Deployment.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/serialports/LinuxSerialPortWatcher.h"
#include "platform/testing/Eventually.h"
#include "platform/ui/testing/UiTest.h"
#include "sim/card/SimCard.h"
#include "webinterface/HttpAccess.h"
#include "webinterface/LMAccessQueue.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using clienttest::q;
using lumora::ui::test::child;
using lumora::ui::test::pump;
using lumora::ui::test::spinUntil;

namespace {

// The phone number reaches the window only through the operator's answer, which is why tests wait
// for that label. "registered" is the default that one test overrides with setPlan().
const char* kScenario = R"({
  "mailDomain": "lumora.example",
  "card": {"imsi": "460036591234567", "phone": "18900001111", "registered": false}
})";

class DataCardWindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char* sub : {"run", "ports", "sys"})
            fs::create_directories(world.dir.file(sub));
        // Comes before the next two steps, because both read from run/, the folder given to the
        // peer: first the URL table, then the settings.
        peer = std::make_unique<clienttest::OperatorPeer>(world.dir.file("run"), kScenario);
        world.open(q(world.dir.file("run/LMWebUrlConfig.plist")));
        // The queue trusts the operator's authority through the run's settings.
        lumora::reloadClientSettings(q(world.dir.file("run/ClientSettings.plist")));

        // The factory points the watcher at folders in the temporary directory, so a real device
        // on the machine is not picked up.
        devices = std::make_unique<LMDeviceMgr>([this] {
            lumora::LinuxSerialPortOptions o;
            o.folder = world.dir.file("ports");
            o.sysfsRoot = world.dir.file("sys");
            o.threadName = "device monitor";
            return std::make_unique<lumora::LinuxSerialPortWatcher>(o);
        });
        // The paths are set before monitoring starts, since a card found from then on is opened
        // with them.
        devices->setPluginFilePath(q(lumora::frameworksDir()), q(lumora::resourcesDir()));
        devices->setDataPath(world.dataPath());
        devices->startMonitor();
        webQueue.startQueuePrcocess();

        lumora::NotificationCenter::defaultCenter().addObserver(
            this, QStringLiteral("PassportOperationNotification"), {},
            [this](const lumora::Notification& n) { operations << n.userInfo; });
    }
    void TearDown() override {
        // The notification centre outlives the test and its callback holds `this`, so the observer
        // goes first. The device manager is released before the card it talks to, and the final
        // reload without a path lets go of the settings file in this test's folder.
        lumora::NotificationCenter::defaultCenter().removeObserver(this);
        webQueue.stopQueueProcess();
        devices.reset();
        card.reset();
        // Null if SetUp() failed before making it; TearDown() still runs then.
        if (peer)
            peer->stop();
        lumora::reloadClientSettings();
    }

    // The card with 100 places in its device memory, 30 of them used; opened a second later.
    void plugCard(const std::string& script = {}) {
        lumora::sim::CardOptions o;
        o.folder = world.dir.file("ports");
        o.atName = "ttyVT.AT";
        o.otherPorts = {"ttyVT.Modem", "ttyVT.Diag"};
        o.rows = lumora::sim::fullDialect();
        // 100 places with 30 taken leave 70 free, the three numbers the first test looks for.
        o.state.storages["ME"].capacity = 100;
        for (int i = 0; i < 30; ++i)
            o.state.storages["ME"].messages[i] = lumora::sim::StoredSms{};
        card = std::make_unique<lumora::sim::SimCard>(o);
        if (!script.empty())
            card->loadScript(script);
        // A failed assertion here ends only this helper, which is why each test checks
        // HasFatalFailure() after calling it.
        ASSERT_TRUE(lumora::test::eventually([&] {
            return devices->cdmaMgr() && devices->cdmaMgr()->loadState() != LMCdmaMgr::kUnloaded;
        }));
        // The clock moves only by hand. The manager must have left kUnloaded first: a second that
        // passed before its wait began would not count, and the card would not finish loading.
        clock.advance(1s);
        ASSERT_TRUE(lumora::test::eventually([&] {
            return devices->cdmaObj() && devices->cdmaObj()->IsLoaded();
        })) << card->transcriptText();
    }

    lumora::client::ClientServices services() {
        auto s = world.services();
        // Asks the manager at each call instead of keeping the pointer, so the window gets
        // whatever card object is current.
        s.card = [this] { return devices->cdmaObj(); };
        // Replaces the world's recording queue, so world.queued stays empty and requests really go
        // out.
        s.queue = [this](const std::shared_ptr<LMHttpData>& r) {
            return webQueue.enqueueHttpAccess(r);
        };
        s.caFile = q(peer->caFile());
        return s;
    }

    // Every record queued so far has completed (the queue runs them in order).
    void drainQueue() {
        lumora::test::Signal done;
        // A record with nothing but a callback, queued last; when it is called, the records ahead
        // of it are done.
        auto sentinel =
            LMHttpData::initWithTarget([&](const std::shared_ptr<LMHttpData>&) { done.set(); });
        webQueue.enqueueHttpAccess(sentinel);
        ASSERT_TRUE(done.wait());
    }

    // The order matters: the fake clock is in place before the objects below are made and is
    // withdrawn after they are gone, and webQueue is built on `access`.
    lumora::FakeClock clock;
    lumora::ScopedClock scopedClock{clock};
    clienttest::ClientWorld world;
    lumora::ui::test::TestPrompter prompter;
    std::unique_ptr<clienttest::OperatorPeer> peer;
    std::unique_ptr<lumora::sim::SimCard> card;
    std::unique_ptr<LMDeviceMgr> devices;
    HttpAccess access;
    LMAccessQueue webQueue{access};
    QList<QVariantMap> operations;
};

TEST_F(DataCardWindowTest, ShowsTheCardAndStartsTheRegistrationOfAnUnregisteredOne) {
    plugCard();
    ASSERT_FALSE(HasFatalFailure());
    LMDataCardInfoWindowController window(services());
    window.showDataCardWindow();
    QDialog& w = *window.window();
    auto* phone = child<QLabel>(w, "textPhoneNum");
    // The number needs the operator's round trip; once it is shown, the card's own values are read
    // without further waiting.
    ASSERT_TRUE(spinUntil([&] { return phone->text() == "18900001111"; }))
        << phone->text().toStdString();
    EXPECT_EQ(child<QLabel>(w, "textIMSI")->text(), "460036591234567");
    EXPECT_EQ(child<QLabel>(w, "textModel")->text(), "VT-C810");
    EXPECT_EQ(child<QLabel>(w, "textManu")->text(), "VELTRANA");
    const QString capacity = child<QLabel>(w, "textCapacity")->text();
    // Each number must stand in its own coloured span, in any order, so the wording around them is
    // left free.
    for (const char* n : {"100", "30", "70"})
        EXPECT_TRUE(capacity.contains(
            QStringLiteral("<span style=\"color:#ff8c00\">%1</span>").arg(QLatin1String(n))))
            << n << ": " << capacity.toStdString();
    EXPECT_TRUE(child<QPushButton>(w, "buttonAutoReg")->isVisible());
    // Exactly one request went to the operator, with the outcome "phone".
    EXPECT_EQ(peer->outcomes("wifiAccount"), std::vector<std::string>{"phone"});
    lumora::ui::test::screenshot(w, QStringLiteral("data-card-window"));

    bool closed = false;
    QObject::connect(&window, &LMDataCardInfoWindowController::windowClosed,
                     [&] { closed = true; });
    // click() runs the handlers before it returns, so the closing, the hiding and the notification
    // are checked without waiting.
    child<QPushButton>(w, "buttonAutoReg")->click();
    EXPECT_TRUE(closed);
    EXPECT_FALSE(w.isVisible());
    ASSERT_EQ(operations.size(), 1);
    EXPECT_EQ(operations[0].value("Operation"), "PassportReg");
    EXPECT_EQ(operations[0].value("UimAutoReg"), true);
}

TEST_F(DataCardWindowTest, ARegisteredCardShowsItsAccount) {
    // Set before the card and the window exist, so the window's first request already gets this
    // answer instead of the scenario's.
    peer->setPlan("wifiAccount", R"({"registered": true})");
    plugCard();
    ASSERT_FALSE(HasFatalFailure());
    LMDataCardInfoWindowController window(services());
    window.showDataCardWindow();
    QDialog& w = *window.window();
    ASSERT_TRUE(spinUntil([&] { return child<QPushButton>(w, "buttonAutoReg")->isVisible(); }));
    const QString message =
        QStringLiteral("尊敬的用户，您的上网卡已注册\r\nLumora帐号为：18900001111@lumora.example");
    // The answer is laid down before the click that brings up the prompt; unused() becoming empty
    // shows that the prompt was asked. The account in the text is the phone number, an "@" and the
    // mail domain.
    prompter.answer(message);
    child<QPushButton>(w, "buttonAutoReg")->click();
    ASSERT_TRUE(spinUntil([&] { return prompter.unused().isEmpty(); }));
    EXPECT_EQ(prompter.shown(),
              QStringList{QStringLiteral("sheet on LMDataCardInfoWindowController: ") + message});
    // Unlike with an unregistered card, the window stays open and no registration is announced.
    EXPECT_TRUE(w.isVisible());
    EXPECT_TRUE(operations.isEmpty());
}

TEST_F(DataCardWindowTest, AFailedSpaceReadLeavesTheLayoutsText) {
    // Makes the card answer AT+CPMS, the message-storage command, with an error; the raw string
    // passes the backslash on to the script's pattern.
    plugCard(R"(on 'AT\+CPMS.*' error)");
    ASSERT_FALSE(HasFatalFailure());
    LMDataCardInfoWindowController window(services());
    window.showDataCardWindow();
    QDialog& w = *window.window();
    ASSERT_TRUE(
        spinUntil([&] { return child<QLabel>(w, "textPhoneNum")->text() == "18900001111"; }));
    EXPECT_EQ(child<QLabel>(w, "textCapacity")->text(), "短信容量：--");
    EXPECT_EQ(child<QLabel>(w, "textIMSI")->text(), "460036591234567");
}

TEST_F(DataCardWindowTest, AWindowClosedBeforeTheAnswerHearsNothingOfIt) {
    // Measured on the fake clock: the answer is held until the 5 s advance below covers these 5000
    // ms.
    peer->setPlan("wifiAccount", R"({"delayMs": 5000})");
    plugCard();
    ASSERT_FALSE(HasFatalFailure());
    LMDataCardInfoWindowController window(services());
    window.showDataCardWindow();
    QDialog& w = *window.window();
    auto* phone = child<QLabel>(w, "textPhoneNum");
    ASSERT_TRUE(spinUntil([&] { return phone->text() == "正在获取..."; }));
    // The window is closed only once the request is at the operator and the card reads are over,
    // so that the answer is the one thing still outstanding.
    ASSERT_TRUE(peer->waitForArrived("wifiAccount", 1));
    ASSERT_TRUE(spinUntil([&] { return window.readsDone(); }));
    w.close();
    clock.advance(5s);
    // These steps follow the answer on its way: sent by the operator, completed in the request
    // queue, then delivered to the window's thread by pump(). Without them the checks below could
    // pass merely because the answer had not arrived yet.
    ASSERT_TRUE(peer->waitForAnswered("wifiAccount", 1));
    drainQueue();
    pump();
    EXPECT_EQ(phone->text(), "正在获取...");
    EXPECT_TRUE(window.autoRegPassport()->phoneNum().isEmpty());
    EXPECT_FALSE(child<QPushButton>(w, "buttonAutoReg")->isVisible());
}

}  // namespace
