// The delegate (command bus, network events and status controls, rates, data-card item, 3G
// fallback, quit), the three views and the signal bars, and the memory dictionary recorder, on
// scripted connections and the fake clock.
#include <QAction>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QTextEdit>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <thread>

#include "LumoraClient/LMConnectOperation.h"
#include "LumoraClient/LMMainWindow.h"
#include "LumoraClient/LMNetSignalCenter.h"
#include "LumoraClient/LMOperation.h"
#include "LumoraClient/LMSignalButton.h"
#include "LumoraClient/LMTransRate.h"
#include "LumoraClient/LMViews.h"
#include "LumoraClient/LumoraClientAppDelegate.h"
#include "LumoraClient/MemInfoMgr.h"
#include "LumoraClient/tests/ClientFixture.h"
#include "LumoraClient/tests/MainThreadProbe.h"
#include "include/LMStandardAT.h"
#include "platform/foundation/MainThread.h"
#include "platform/ui/Prompter.h"
#include "platform/ui/UserDriver.h"
#include "platform/ui/art/Art.h"

namespace lmclient::test {
namespace {

using lumora::ui::test::pump;
using lumora::ui::test::spinUntil;

// The data-card object as the delegate and the recorder see it.
class FakeCard final : public LMStandardAT {
  public:
    std::atomic<bool> loaded{true};
    std::atomic<int> hdr{0};
    std::atomic<int> unloads{0};
    std::atomic<bool> unloadedOnMain{false};
    std::function<void()> onImsi;
    std::function<void()> onHdr;  // set before the fallback reads the card
    std::atomic<int> hdrReads{0};
    QString imsi = q("460036591234567");

    bool IsLoaded() override { return loaded; }
    QString getIMSI() override {
        if (onImsi)
            onImsi();
        return loaded ? imsi : QString();
    }
    bool IsHavePCUIDevice() override { return loaded; }
    int tryUnloadDevice() override {
        unloadedOnMain = lumora::isMainThread();
        ++unloads;
        return 0;
    }
    int unloadDevice() override { return 0; }
    int getPinStateInfo(_PIN_INFO*) override { return -1; }
    int verifyPinWithCode(const QString&, int*) override { return -1; }
    int enablePinWithCode(const QString&, bool, int*) override { return -1; }
    int moidfyPinWithOldCode(const QString&, const QString&, int*) override { return -1; }
    int unlockWithPukCode(const QString&, const QString&, int*) override { return -1; }
    int get1XSignal() override { return 0; }
    int getHdrSignal() override {
        if (onHdr)
            onHdr();
        ++hdrReads;
        return hdr;
    }
    int getPreMode() override { return 2; }
    int setPreMode(int) override { return -1; }
    int setDialAccount(const QString&, const QString&) override { return -1; }
    QString getModemName() override { return {}; }
    QString getDeviceModel() override { return {}; }
    int sendMessage(const QString&, const QString&) override { return -1; }
    std::optional<QVariantMap> readMessage(int, int) override { return std::nullopt; }
    int delMessage(int, int) override { return -1; }
    int getMessageSpaceStatus(_STATUS_SPACE*) override { return -1; }
    int setCmdDelayTime(int) override { return -1; }
    int getDeviceInfo(_DEVICE_INFO*) override { return 0; }
};

// An operation that records how the bus ran it.
class RecordingOp final : public LMOperation {
  public:
    explicit RecordingOp(bool withArgument) : withArgument_(withArgument) {}
    std::int32_t doOperation(const QString& name) override {
        calls.push_back(name);
        onMain.push_back(lumora::isMainThread());
        return 0;
    }
    std::optional<std::int32_t> doOperationWithArgument(const QString& name,
                                                        const QVariantMap& argument) override {
        if (!withArgument_)
            return std::nullopt;
        calls.push_back(name);
        arguments.push_back(argument);
        onMain.push_back(lumora::isMainThread());
        return 0;
    }
    void doStop() override {}
    void doCancel() override { ++cancels; }
    bool isRunning() override { return running; }

    std::vector<QString> calls;
    std::vector<QVariantMap> arguments;
    std::vector<bool> onMain;
    int cancels = 0;
    bool running = false;

  private:
    bool withArgument_;
};

// Threads of this process with the client's thread names ("singal thread", the rate thread).
int clientThreads() {
    int n = 0;
    const QStringList tasks =
        QDir(q("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& t : tasks) {
        QFile comm(q("/proc/self/task/") + t + q("/comm"));
        if (!comm.open(QIODevice::ReadOnly))
            continue;
        const QByteArray name = comm.readAll().trimmed();
        if (name == "singal thread" || name == "trans rate")
            ++n;
    }
    return n;
}

// Posts a notification on a thread of its own (joined before returning).
void postFromWorker(const char* name, const QVariantMap& info,
                    const lumora::NotificationObject& object = {}) {
    std::thread([&] {
        lumora::NotificationCenter::defaultCenter().post(q(name), object, info);
    }).join();
}

QVariantMap netEvent(int state, int type) {
    return {{q("NetState"), state}, {q("NetType"), type}};
}

class Shell : public ::testing::Test {
  public:
    void SetUp() override { processFolders(); }
    void TearDown() override {
        if (d && !d->hasQuit())
            quit();
        d.reset();
    }

    // The quit path, with the fake clock moving 100 ms at each pass of the loop while the
    // hang-up runs (its wait is bounded on the clock). Returns the clock time it waited.
    lumora::Clock::Duration quit() {
        const auto start = clock.now();
        const auto driver = clockDuringTheHangUp();
        d->requestQuit(0);
        return clock.now() - start;
    }
    // A timer that moves the fake clock 100 ms at each pass of the loop while the disconnect
    // run is on (the quit's hang-up waits on the clock).
    std::unique_ptr<QTimer> clockDuringTheHangUp() {
        auto driver = std::make_unique<QTimer>();
        driver->setInterval(0);
        QObject::connect(driver.get(), &QTimer::timeout, [this] {
            if (d->disconnectOperation() && d->disconnectOperation()->hasRun())
                clock.advance(100ms);
        });
        driver->start();
        return driver;
    }
    // Moves the clock in steps of 100 ms up to `total`, letting the loop run after each.
    void run(lumora::Clock::Duration total) {
        for (lumora::Clock::Duration done{}; done < total; done += 100ms)
            tick(clock, 100ms);
    }

    // The delegate on this fixture's stand-ins, with the start steps that need no device
    // manager, plug-ins or web interface.
    void make(std::vector<LMOperationRow> rows = {}) {
        LumoraClientAppDelegate::Options o;
        o.net = &net;
        o.dataCenter = &data.dc;
        o.operations = &registry;
        o.signalCenter = &signalMonitor;
        o.card = [this]() -> LMStandardAT* { return cardPresent ? &card : nullptr; };
        o.withTray = false;
        o.exitLoop = [this](int code) { exitCode = code; };
        for (LMStep& s : lmStartSteps()) {
            if (s.name == q("window") || s.name == q("views") || s.name == q("observers") ||
                s.name == q("operations") || s.name == q("statusControls") ||
                s.name == q("signalMonitor") || s.name == q("dataCardMenu"))
                o.startSteps.push_back(std::move(s));
        }
        o.operationRows = std::move(rows);
        o.operationRowsGiven = true;
        if (duringQuit) {
            // Where the shutdown's waits begin.
            o.quitSteps = lmQuitSteps();
            for (auto it = o.quitSteps.begin(); it != o.quitSteps.end(); ++it) {
                if (it->name == q("hangUp")) {
                    o.quitSteps.insert(it + 1, {q("test"), [this](auto&) { duringQuit(); }});
                    break;
                }
            }
        }
        d = std::make_unique<LumoraClientAppDelegate>(std::move(o));
        d->applicationDidFinishLaunching();
        pump();
    }
    QAction* action(const char* n) { return d->action(n); }

    lumora::FakeClock clock;
    lumora::ScopedClock useClock{clock};
    lumora::ui::test::TestPrompter prompter;
    TestDataCenter data;
    FakeNet net;
    LMOperationCenter registry;
    LMNetSignalCenter signalMonitor{&net};
    FakeCard card;
    bool cardPresent = true;
    int exitCode = -1;
    // A quit step of the test's, right after the hang-up (set before make()).
    std::function<void()> duringQuit;
    std::unique_ptr<LumoraClientAppDelegate> d;
};

// ---- The bus ----

TEST_F(Shell, TheBusRunsRegisteredNamesOnTheMainThreadAndIgnoresTheRest) {
    auto withArg = std::make_shared<RecordingOp>(true);
    auto plain = std::make_shared<RecordingOp>(false);
    make({{{q("PreferencesOperationName")}, [&](auto&) { return withArg; }},
          {{q("HelpOperationName"), q("AboutOperationName")}, [&](auto&) { return plain; }}});
    EXPECT_EQ(registry.count(), 3);

    // The argument dictionary reaches the optional form (the switch tip's page), posted from a
    // worker and run on the main thread.
    const QVariantMap page{{q("PageName"), q("_INFO_INIT_AUTO_")}};
    postFromWorker(kOperationNotificationName, page, q("PreferencesOperationName"));
    pump();
    ASSERT_EQ(withArg->calls, std::vector<QString>{q("PreferencesOperationName")});
    EXPECT_EQ(withArg->arguments.front(), page);
    EXPECT_TRUE(withArg->onMain.front());
    EXPECT_EQ(registry.curOperation(), withArg);

    // An operation without the optional form gets doOperation with the name.
    lmPostOperation(q("AboutOperationName"));
    EXPECT_EQ(plain->calls, std::vector<QString>{q("AboutOperationName")});
    EXPECT_EQ(registry.curOperation(), plain);

    // An unknown name and an object that is not a text: nothing runs, curOperation stays.
    lmPostOperation(q("NoSuchOperationName"));
    int notText = 0;
    lumora::NotificationCenter::defaultCenter().post(q(kOperationNotificationName), &notText, {});
    lumora::NotificationCenter::defaultCenter().post(q(kOperationNotificationName), 42, {});
    lmPostOperation(QString());
    pump();
    EXPECT_EQ(registry.curOperation(), plain);
    EXPECT_EQ(plain->calls.size() + withArg->calls.size(), 2u);

    // The bus's own names come before the registry.
    int handled = 0;
    d->setBusHandler(q("PassportOperationName"), [&](const QVariantMap&) { ++handled; });
    lmPostOperation(q("PassportOperationName"));
    EXPECT_EQ(handled, 1);
    EXPECT_EQ(registry.curOperation(), plain);
}

TEST_F(Shell, ControlsOfOperationsThatAreNotThereAreDisabled) {
    net.add(lmnet::kNetTypeCdma3G);
    make(lmOperationRows());
    auto* view = d->connectView();
    ASSERT_NE(view, nullptr);
    // 3G has its connection object; WiFi has none in this fixture; the menu's operations come
    // with the menu row, a name no row registers is not there.
    EXPECT_TRUE(view->findChild<QWidget*>(q("btn3G"))->isEnabled());
    EXPECT_FALSE(view->findChild<QWidget*>(q("btnWiFi"))->isEnabled());
    EXPECT_TRUE(view->findChild<QWidget*>(q("btnAuto"))->isEnabled());
    // The menu items are the window's actions (the layout makes them its children).
    int items = 0;
    for (QAction* a : d->mainWindow()->findChildren<QAction*>()) {
        const QVariant op = a->property("operation");
        if (op.isValid()) {
            ++items;
            EXPECT_EQ(a->isEnabled(), d->isOperationAvailable(op.toString()))
                << op.toString().toStdString();
        }
    }
    EXPECT_EQ(items, 7);
    EXPECT_TRUE(d->isOperationAvailable(q("QueryOperationName")));
    EXPECT_FALSE(d->isOperationAvailable(q("NoSuchOperationName")));
}

// ---- Network events and the status controls ----

struct StatusRow {
    int state, type;
    int view;
    const char* image;
    const char* title;
    bool disconnectEnabled;
    const char* disconnectTitle;
    bool switcherEnabled;
};

TEST_F(Shell, NetworkEventsFromWorkersSetTheViewAndTheStatusControls) {
    make();
    const StatusRow rows[] = {
        {2, 1, 2, "lan.png", "已连接网络", false, "已联网", true},
        {2, 32, 2, "icon_flag_3g.png", "已连接3G", true, "断开", true},
        {2, 31, 2, "icon_flag_1x.png", "已连接1X", true, "断开", true},
        {2, 21, 2, "icon_flag_wlan.png", "已连接WiFi", true, "断开", true},
        {2, 11, 2, "icon_flag_wireless.png", "已连接WLAN", true, "断开", true},
        {2, 3, 2, "icon_flag_adsl.png", "已连接ADSL", true, "断开", true},
        {0, -1, 1, "icon_signal.png", "未知网络", false, "已联网", false},
        {0, 3, 1, "icon_flag_adsl.png", "已连接ADSL", false, "断开", false},
        {2, 7, 2, "lan.png", "已连接网络", true, "断开", true},
    };
    for (const StatusRow& r : rows) {
        SCOPED_TRACE(testing::Message() << "state " << r.state << " type " << r.type);
        postFromWorker(kNetEventNotificationName, netEvent(r.state, r.type));
        pump();
        EXPECT_EQ(d->curViewIndex(), r.view);
        EXPECT_EQ(action("connectType")->property("image").toString(), q(r.image));
        EXPECT_EQ(action("connectType")->text(), q(r.title));
        EXPECT_EQ(action("connectState")->isEnabled(), r.disconnectEnabled);
        EXPECT_EQ(action("connectState")->text(), q(r.disconnectTitle));
        EXPECT_EQ(action("viewSwitcher")->isEnabled(), r.switcherEnabled);
        EXPECT_EQ(d->mainWindow()->toolBar()->isVisibleTo(d->mainWindow()), r.state == 2);
        EXPECT_EQ(action("viewSwitcher")->text(), q(r.view == 2 ? "切换网络" : "切换应用"));
    }

    // Another state keeps the view; an event without user info does nothing.
    postFromWorker(kNetEventNotificationName, netEvent(2, 32));
    postFromWorker(kNetEventNotificationName, netEvent(1, 32));
    pump();
    EXPECT_EQ(d->curViewIndex(), kApplicationView);
    EXPECT_FALSE(d->isOnline());
    postFromWorker(kNetEventNotificationName, {});
    pump();
    EXPECT_EQ(d->curViewIndex(), kApplicationView);

    // A view change to the view shown still sets the controls to not connected.
    postFromWorker(kNetEventNotificationName, netEvent(2, 32));
    pump();
    ASSERT_TRUE(d->isOnline());
    lumora::NotificationCenter::defaultCenter().post(q(kSwitchViewNotificationName), {},
                                                     {{q(kViewIndexKey), kApplicationView}});
    pump();
    EXPECT_EQ(d->curViewIndex(), kApplicationView);
    EXPECT_FALSE(d->isOnline());
    EXPECT_EQ(action("connectType")->text(), q("未知网络"));

    // The switcher toggles 1 and 2, and does nothing in view 0.
    d->switchViewWithIndex(kConnectView);
    d->pressedSwitcherButton();
    EXPECT_EQ(d->curViewIndex(), kApplicationView);
    d->pressedSwitcherButton();
    EXPECT_EQ(d->curViewIndex(), kConnectView);
    d->switchViewWithIndex(kConnectingView);
    d->pressedSwitcherButton();
    EXPECT_EQ(d->curViewIndex(), kConnectingView);
    d->switchViewWithIndex(42);
    EXPECT_EQ(d->curViewIndex(), kConnectingView);
}

// The monitor is stopped while a dial runs; its off-line report of just before the run may still
// be on its way to the main thread, and it does not take the dial's progress away. Once the run
// has ended an off-line report shows the connect view again.
TEST_F(Shell, AnOffLineReportFromBeforeADialKeepsTheConnectingView) {
    auto g3 = net.add(lmnet::kNetTypeCdma3G);
    g3->onConnect = {lmnet::kStateConnecting};
    make(lmOperationRows());
    lmPostOperation(q(kConnectCdma3GName));
    pump();
    ASSERT_EQ(d->curViewIndex(), kConnectingView);
    postFromWorker(kNetEventNotificationName, netEvent(0, -1));
    pump();
    EXPECT_EQ(d->curViewIndex(), kConnectingView);
    run(3s);
    ASSERT_EQ(g3->connects.load(), 1);
    postFromWorker(kNetEventNotificationName, netEvent(0, -1));
    pump();
    EXPECT_EQ(d->curViewIndex(), kConnectingView) << "mid-dial";

    g3->post({lmnet::kStateConnected});
    pump();
    postFromWorker(kNetEventNotificationName, netEvent(0, -1));
    pump();
    EXPECT_EQ(d->curViewIndex(), kConnectView) << "after the run";
}

TEST_F(Shell, TheLoginTitlesTheWindow) {
    make();
    postFromWorker(kPassportLogin, {{q("UserName"), q("13300000000")}});
    pump();
    EXPECT_TRUE(d->window()->windowTitle().endsWith(q("(13300000000)")));
    postFromWorker(kPassportLogout, {});
    pump();
    EXPECT_FALSE(d->window()->windowTitle().contains(q("(")));
}

// ---- Rates ----

TEST(Rates, TitlesScaleByTheirOwnValue) {
    const std::pair<std::uint64_t, const char*> rows[] = {
        {0, "0.0KB/s"},
        {10 * 1024, "10.0KB/s"},
        {1048575, "1024.0KB/s"},
        {1048576, "1.0MB/s"},
        {3 * 1048576 / 2, "1.5MB/s"},
        {2 * 1048576, "2.0MB/s"},
        {1073741824ull, "1.0GB/s"},
        {5 * 1073741824ull, "5.0GB/s"},
    };
    for (const auto& [bytes, title] : rows)
        EXPECT_EQ(rateTitle(bytes), q(title)) << bytes;
    EXPECT_EQ(rateOf(0, 5000), 0u) << "first sample";
    EXPECT_EQ(rateOf(5000, 5000), 0u);
    EXPECT_EQ(rateOf(5000, 4000), 0u) << "a counter that went back";
    EXPECT_EQ(rateOf(5000, 9000), 4000u);
}

TEST_F(Shell, TheRateThreadShowsEachSecondsGrowthAndOneRunsAtATime) {
    make();
    auto g3 = net.add(lmnet::kNetTypeCdma3G);
    g3->bytesIn = 1000;
    g3->bytesOut = 1000;
    g3->post({lmnet::kStateConnected});
    postFromWorker(kNetEventNotificationName, netEvent(2, 32));
    pump();
    ASSERT_TRUE(d->rateMonitor()->isRunning());
    ASSERT_TRUE(spinUntil([&] { return d->rateMonitor()->passes() >= 1; }));
    pump();
    EXPECT_EQ(action("downloadRate")->text(), q("0.0KB/s")) << "the first sample";
    EXPECT_EQ(action("uploadRate")->text(), q("0.0KB/s"));

    g3->bytesIn = 1000 + 10 * 1024;
    g3->bytesOut = 1000 + 2 * 1048576;
    clock.advance(1s);
    ASSERT_TRUE(spinUntil([&] { return d->rateMonitor()->passes() >= 2; }));
    pump();
    EXPECT_EQ(action("downloadRate")->text(), q("10.0KB/s"));
    EXPECT_EQ(action("uploadRate")->text(), q("2.0MB/s"));

    // A new start stops and joins the old thread; the new one starts from "no sample yet",
    // even though the counts grew since the old thread's last sample.
    g3->bytesIn = g3->bytesIn.load() + 5 * 1024;
    postFromWorker(kNetEventNotificationName, netEvent(2, 32));
    pump();
    ASSERT_TRUE(spinUntil([&] { return d->rateMonitor()->passes() >= 1; }));
    pump();
    EXPECT_EQ(action("downloadRate")->text(), q("0.0KB/s"));

    // Off line: the thread ends, the titles reset.
    postFromWorker(kNetEventNotificationName, netEvent(0, 32));
    pump();
    EXPECT_EQ(action("uploadRate")->text(), q("0.0 KB/s"));
    EXPECT_TRUE(spinUntil([&] { return !d->rateMonitor()->isRunning(); }));
}

// An off-line and an on-line event back to back (a card pulled while another network stays
// up): the restart is handled while the stop is still pending. Neither call may wait for the
// thread, and the restarted thread runs until it is stopped itself.
TEST_F(Shell, ARestartWhileTheRateThreadIsStoppingNeitherBlocksNorLosesTheThread) {
    make();
    auto g3 = net.add(lmnet::kNetTypeCdma3G);
    g3->post({lmnet::kStateConnected});
    postFromWorker(kNetEventNotificationName, netEvent(2, 32));
    pump();
    ASSERT_TRUE(spinUntil([&] { return d->rateMonitor()->passes() >= 1; }));
    // Queued before the stop: a nested wait inside stop() would run it half-way through.
    lumora::runOnMain([&] { d->rateMonitor()->start(); });
    d->rateMonitor()->stop();
    pump();
    ASSERT_TRUE(spinUntil([&] { return d->rateMonitor()->passes() >= 1; }));
    EXPECT_TRUE(d->rateMonitor()->isRunning());
    d->rateMonitor()->stop();
    EXPECT_TRUE(spinUntil([&] { return !d->rateMonitor()->isRunning(); }));
}

// ---- Data-card item and the 3G fallback ----

// "关闭主窗口时" on the basic page: 退出客户端 (1) makes closing the main window the quit,
// hanging up the line as 退出 does; 隐藏 (0), or nothing stored, keeps the client running with
// the window out of the way (minimised here: there is no tray).
TEST_F(Shell, ClosingTheMainWindowQuitsOnlyWhenThePreferencesSaySo) {
    struct Row {
        const char* name;
        QVariant quitWhenClose;
        bool quits;
    } rows[] = {{"nothing stored", {}, false}, {"hide (0)", 0, false}, {"quit (1)", 1, true}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        d.reset();
        exitCode = -1;
        auto g3 = net.add(lmnet::kNetTypeCdma3G);
        make(lmOperationRows());
        data.dc.configTable().configDictionary().setValue(u"Prefermence",
                                                          QVariantMap{{q("WelcomeFirst"), 1}});
        if (r.quitWhenClose.isValid())
            data.set("Prefermence.QuitWhenClose", r.quitWhenClose);
        g3->post({lmnet::kStateConnected});
        g3->onDisconnect = {lmnet::kStateDisconnecting, lmnet::kStateDisconnected};
        postFromWorker(kNetEventNotificationName, netEvent(2, 32));
        pump();
        d->window()->show();
        ASSERT_TRUE(spinUntil([&] { return d->window()->isVisible(); }));

        // The hang-up's wait is bounded on the clock: it moves while the run is on.
        auto driver = clockDuringTheHangUp();
        lumora::ui::UserDriver user;
        ASSERT_TRUE(user.close(d->window())) << user.error().toStdString();
        pump();
        driver.reset();

        EXPECT_EQ(d->hasQuit(), r.quits);
        EXPECT_EQ(exitCode, r.quits ? 0 : -1);
        EXPECT_EQ(g3->disconnects.load(), r.quits ? 1 : 0);
        EXPECT_EQ(net.preTerminates.load() > 0, r.quits);
        if (!r.quits) {
            EXPECT_TRUE(!d->window()->isVisible() || d->window()->isMinimized());
        }
        if (!d->hasQuit())
            quit();
        net.preTerminates = 0;
    }
}

TEST_F(Shell, TheDataCardItemFollowsTheCard) {
    auto info = std::make_shared<RecordingOp>(false);
    make({{{q("ViewDataCardInfoOperationName")}, [&](auto&) { return info; }}});
    QAction* item = d->dataCardMenuItem();
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->property("tag").toInt(), 203);
    // The second menu of the menu bar holds it.
    const QList<QAction*> menus = d->mainWindow()->menuBar()->actions();
    ASSERT_GT(menus.size(), 1);
    EXPECT_TRUE(menus.at(1)->menu()->actions().contains(item));
    EXPECT_TRUE(item->isEnabled());

    const std::pair<bool, bool> rows[] = {{false, false}, {true, true}};
    for (const auto& [loaded, enabled] : rows) {
        card.loaded = loaded;
        postFromWorker("DeviceNotificationName", {{q("Operation"), loaded ? 1 : 2}});
        pump();
        EXPECT_EQ(item->isEnabled(), enabled) << loaded;
    }
    cardPresent = false;
    postFromWorker("DeviceNotificationName", {});
    pump();
    EXPECT_FALSE(item->isEnabled());
}

struct FallbackRow {
    QVariant oldType, state, setting;
    int bars;
    bool posts;
};

TEST_F(Shell, TheFallbackTo3GWhenWiFiIsLost) {
    make();
    const FallbackRow rows[] = {
        {21, 0, 1, 2, true},           {21, QVariant(), 1, 1, true}, {21, 0, 1, 0, false},
        {32, 0, 1, 3, false},          {21, 2, 1, 3, false},         {QVariant(), 0, 1, 3, false},
        {21, 0, QVariant(), 3, false}, {21, 0, 0, 3, false},         {21, 0, q("1"), 3, false},
    };
    for (const FallbackRow& r : rows) {
        SCOPED_TRACE(testing::Message() << r.oldType.toString().toStdString() << " "
                                        << r.state.toString().toStdString() << " "
                                        << r.setting.toString().toStdString() << " " << r.bars);
        data.set("NetworkProfile.AutomaticConnection.ConnectVia3GIfWiFiLost", r.setting);
        card.hdr = r.bars;
        Recorder seen{kOperationNotificationName};
        QVariantMap info;
        if (r.oldType.isValid())
            info.insert(q("OldNetType"), r.oldType);
        if (r.state.isValid())
            info.insert(q("NetState"), r.state);
        info.insert(q("NetType"), -1);
        d->autoConnect3G(info);
        tick(clock, 900ms);
        lumora::test::drainAsync();
        EXPECT_TRUE(seen.operations().empty()) << "not before a second";
        tick(clock, 100ms);
        lumora::test::drainAsync();
        EXPECT_EQ(seen.operations(),
                  r.posts ? std::vector<QString>{q(kConnectCdma3GName)} : std::vector<QString>{});
    }
    // Without a card nothing is posted.
    cardPresent = false;
    data.set("NetworkProfile.AutomaticConnection.ConnectVia3GIfWiFiLost", 1);
    Recorder seen{kOperationNotificationName};
    d->autoConnect3G({{q("OldNetType"), 21}, {q("NetState"), 0}});
    tick(clock, 1s);
    lumora::test::drainAsync();
    EXPECT_TRUE(seen.operations().empty());
}

// The fallback asks the card for its EV-DO signal on a worker: the timer's handler comes back
// at once, the main loop keeps turning while the card takes its time, and a quit meanwhile
// drops the answer.
TEST_F(Shell, TheFallbacksCardReadLeavesTheMainLoopFree) {
    lumora::test::HeldCall* held = nullptr;
    // The card answers while the shutdown runs: the answer finds the client quitting.
    duringQuit = [&] {
        if (held)
            held->release();
    };
    make();
    data.set("NetworkProfile.AutomaticConnection.ConnectVia3GIfWiFiLost", 1);
    card.hdr = 3;
    for (const bool quitMeanwhile : {false, true}) {
        SCOPED_TRACE(quitMeanwhile ? "quit meanwhile" : "running");
        lumora::test::HeldCall slow;
        held = &slow;
        card.onHdr = [&] { slow.enter(); };
        Recorder seen{kOperationNotificationName};
        d->autoConnect3G({{q("OldNetType"), 21}, {q("NetState"), 0}});
        tick(clock, 1s);
        ASSERT_TRUE(slow.waitHeld()) << "the timer's handler waited for the card";
        lumora::test::Heartbeat beat;
        EXPECT_TRUE(beat.waitBeats(3));
        if (quitMeanwhile) {
            quit();
            EXPECT_EQ(lumora::asyncWorkerCount(), 0) << "the shutdown leaves no pool thread";
        }
        slow.release();
        lumora::test::drainAsync();
        card.onHdr = nullptr;
        held = nullptr;
        EXPECT_FALSE(slow.timedOut());
        EXPECT_EQ(seen.operations(), quitMeanwhile ? std::vector<QString>{}
                                                   : std::vector<QString>{q(kConnectCdma3GName)});
    }
}

// ---- Quit ----

TEST_F(Shell, QuitMidDialWithRatesAndSignalsRunningHangsUpInBoundsAndLeavesNoThread) {
    auto adsl = net.add(lmnet::kNetTypeADSL);
    auto g3 = net.add(lmnet::kNetTypeCdma3G);
    make(lmOperationRows());
    ASSERT_TRUE(signalMonitor.isMonitoring());
    // On line through PPPoE (rates running), then a 3G dial is under way when the user quits.
    adsl->post({lmnet::kStateConnected});
    postFromWorker(kNetEventNotificationName, netEvent(2, 3));
    pump();
    ASSERT_TRUE(d->rateMonitor()->isRunning());
    EXPECT_EQ(clientThreads(), 2);
    adsl->onDisconnect = {lmnet::kStateDisconnecting, lmnet::kStateDisconnected};
    prompter.answer(q("提示"), 1000);
    lmPostOperation(q(kConnectCdma3GName));
    pump();
    run(200ms);
    ASSERT_EQ(adsl->disconnects.load(), 1);
    run(2s);
    ASSERT_EQ(g3->connects.load(), 1);
    g3->post({lmnet::kStateConnecting});
    // The 3G connection is now current and up, but it answers no hang-up: the quit waits on
    // the clock for "QuitHangUpSeconds" (3) and goes on.
    g3->state = lmnet::kStateConnected;
    const auto took = quit();
    EXPECT_GE(took, 3s);
    EXPECT_LT(took, 4s) << "the hang-up wait is bounded";
    EXPECT_TRUE(d->hasQuit());
    EXPECT_EQ(exitCode, 0);
    EXPECT_EQ(g3->disconnects.load(), 1);
    EXPECT_FALSE(signalMonitor.isMonitoring());
    EXPECT_FALSE(d->rateMonitor()->isRunning());
    EXPECT_EQ(net.preTerminates.load(), 1);
    EXPECT_EQ(registry.count(), 0);
    // Nothing the run left behind starts after the quit.
    const int connects = g3->connects.load();
    tick(clock, 10s);
    EXPECT_EQ(g3->connects.load(), connects);
    EXPECT_EQ(clientThreads(), 0) << "the signal and rate threads are joined";
}

TEST_F(Shell, QuitJoinsTheThreadsBeforeTheConnectionsAreReleased) {
    auto g3 = net.add(lmnet::kNetTypeCdma3G);
    make(lmOperationRows());
    g3->post({lmnet::kStateConnected});
    g3->onDisconnect = {lmnet::kStateDisconnected};
    postFromWorker(kNetEventNotificationName, netEvent(2, 32));
    pump();
    bool threadsGone = false;
    net.beforeRelease = [&] {
        threadsGone = !signalMonitor.isMonitoring() && !d->rateMonitor()->isRunning();
    };
    quit();
    EXPECT_TRUE(threadsGone);
    EXPECT_EQ(g3->disconnects.load(), 1) << "a connected line is hung up";
    // The device manager's step did not start here: the card is left alone.
    EXPECT_EQ(card.unloads.load(), 0);
}

TEST_F(Shell, QuitEndsAnOpenModalFirst) {
    make();
    // A worker asks for a dialog (the PIN check does) and waits for its answer; the quit must
    // end it or the joins below would wait for ever.
    bool quitDuringModal = false;
    prompter.drive(q("pinProbe"), [&](QWidget&) {
        quitDuringModal = true;
        quit();
    });
    QDialog dialog;
    dialog.setObjectName(q("pinProbe"));
    // The driver returns without ending the session: only the quit's abort ends it. The
    // shutdown runs once the dialog's loop has returned.
    const int answer = lumora::ui::Prompter::current().runModal(&dialog);
    EXPECT_TRUE(quitDuringModal);
    EXPECT_EQ(answer, 0);
    EXPECT_FALSE(d->hasQuit());
    EXPECT_TRUE(d->isQuitting());
    ASSERT_TRUE(spinUntil([&] { return d->hasQuit(); }));
    EXPECT_EQ(exitCode, 0);
}

// The switch monitor's thread waits for the switch tip; the user quits from the tray while it
// is up. The tip ends first and its thread gets its answer; the shutdown (which releases the
// view that observes the monitor) runs after the tip's loop has returned, and the code after
// the tip finds the client quitting.
TEST_F(Shell, QuitWhileTheSwitchTipIsUpEndsTheTipFirst) {
    make(lmOperationRows());
    Recorder seen{kOperationNotificationName};
    bool tipShown = false;
    prompter.drive(q("SwitchTipWindow"), [&](QWidget& w) {
        tipShown = true;
        // "退出" of the tray menu; then "switch now", which must lead nowhere.
        d->requestQuit(0);
        lumora::ui::test::child<QPushButton>(w, "switchNowEvent")->click();
    });
    std::atomic<bool> answered{false};
    std::thread monitor([&] {
        lumora::NotificationCenter::defaultCenter().post(q(kSwitchNetworkNotificationName));
        answered = true;
    });
    ASSERT_TRUE(spinUntil([&] { return answered.load() && d->hasQuit(); }));
    monitor.join();
    EXPECT_TRUE(tipShown);
    EXPECT_EQ(exitCode, 0);
    EXPECT_TRUE(seen.operations().empty()) << "nothing started after the quit";
    EXPECT_EQ(registry.count(), 0);
}

// Events that arrive while the shutdown waits are refused, also when the quit did not come
// through the quit path (the platform ended the loop): an on-line report handed over just
// before changes no view and starts no rate thread; the switch monitor's tip does not show.
TEST_F(Shell, EventsDuringTheQuitStepsAreRefused) {
    int viewDuringQuit = -2;
    bool rateDuringQuit = true;
    duringQuit = [&] {
        std::atomic<bool> posted{false};
        std::thread monitor([&] {
            lumora::NotificationCenter::defaultCenter().post(q(kSwitchNetworkNotificationName));
            posted = true;
        });
        // The shutdown's waits run the main loop.
        EXPECT_TRUE(spinUntil([&] { return posted.load(); }));
        monitor.join();
        pump();
        viewDuringQuit = d->curViewIndex();
        rateDuringQuit = d->rateMonitor()->isRunning();
    };
    make();
    auto g3 = net.add(lmnet::kNetTypeCdma3G);
    g3->state = lmnet::kStateConnected;
    postFromWorker(kNetEventNotificationName, netEvent(2, 32));
    d->applicationWillTerminate();
    EXPECT_EQ(viewDuringQuit, kConnectView);
    EXPECT_FALSE(rateDuringQuit);
    EXPECT_TRUE(prompter.shown().isEmpty()) << prompter.shown().join(u',').toStdString();
}

// Once the quit has begun, a worker that asks for a dialog or an alert (the card's open thread
// asking for the PIN, a dial asking for its account, the card's locked alert) is answered at
// once as cancelled and goes on: nothing is shown for a user who has gone, and the quit ends.
// Before, the final shutdown's wait ran the hand-over and opened the modal, which nobody
// answered.
TEST_F(Shell, DialogsAskedForDuringTheQuitAreCancelledAtOnce) {
    std::vector<int> answers;
    duringQuit = [&] {
        std::atomic<bool> done{false};
        std::thread worker([&] {
            lumora::runOnMainBlocking([&] {
                QDialog pin;
                pin.setObjectName(q("DlgPinVerify"));
                answers.push_back(lumora::ui::Prompter::current().runModal(&pin));
            });
            lumora::runOnMainBlocking([&] {
                answers.push_back(lumora::ui::Prompter::current().runAlert(
                    lumora::ui::Alert::warning(q("您的UIM卡已被永久锁定。"))));
            });
            done = true;
        });
        EXPECT_TRUE(spinUntil([&] { return done.load(); }));
        worker.join();
    };
    make();
    quit();
    EXPECT_TRUE(d->hasQuit());
    EXPECT_EQ(answers, (std::vector<int>{lumora::ui::kModalResponseCancel,
                                         lumora::ui::kModalResponseCancel}));
    EXPECT_TRUE(prompter.shown().isEmpty()) << prompter.shown().join(u',').toStdString();
}

// ---- Views ----

TEST(Views, TheConnectingViewAddsEachDescriptionAsALineAndItsCancelFollowsTheOperation) {
    processFolders();
    LMOperationCenter registry;
    LMViewContext context;
    context.operations = &registry;
    LMConnectingView view(context);
    Recorder seen{kSwitchViewNotificationName};

    lumora::NotificationCenter::defaultCenter().post(q(kClearStateTextName), {}, {});
    pump();
    EXPECT_TRUE(view.btnCancel()->isEnabled());
    for (const char* text : {"A", "B", "C"})
        postFromWorker(lmnet::kConnectNotificationName,
                       {{q("NetState"), 1}, {q("Description"), q(text)}});
    // No description: nothing added.
    postFromWorker(lmnet::kConnectNotificationName, {{q("NetState"), 1}});
    pump();
    EXPECT_EQ(view.textFieldConnectState()->toPlainText(), q("A\nB \nC  "));

    // Cancel while nothing runs: the connect view is asked for.
    auto op = std::make_shared<RecordingOp>(false);
    registry.setOperation(op, q("X"));
    registry.setCurOperation(op);
    view.cancelAction();
    pump();
    EXPECT_FALSE(view.btnCancel()->isEnabled());
    EXPECT_EQ(seen.views(), std::vector<int>{kConnectView});
    EXPECT_EQ(op->cancels, 0);

    // A state 6 enables the cancel again; a cancel while running is passed on.
    postFromWorker(lmnet::kConnectNotificationName, {{q("NetState"), 6}});
    pump();
    EXPECT_TRUE(view.btnCancel()->isEnabled());
    op->running = true;
    view.cancelAction();
    EXPECT_EQ(op->cancels, 1);
    EXPECT_EQ(seen.views(), std::vector<int>{kConnectView});

    // A state 8 resets the dock tile when one is set.
    int resets = 0;
    view.setDockReset([&] { ++resets; });
    postFromWorker(lmnet::kConnectNotificationName, {{q("NetState"), 8}});
    pump();
    EXPECT_EQ(resets, 1);

    // Clearing empties the text.
    lumora::NotificationCenter::defaultCenter().post(q(kClearStateTextName), {}, {});
    pump();
    EXPECT_TRUE(view.textFieldConnectState()->toPlainText().isEmpty());
}

TEST(Views, TheApplicationViewsButtonsTakeTenConsecutiveTagsInOrder) {
    processFolders();
    LMOperationCenter registry;
    LMViewContext context;
    context.operations = &registry;
    const std::int32_t next = LMOperationCenter::getUniqueID() + 1;
    LMApplicationView view(context);
    const QList<QAbstractButton*> buttons = view.taggedButtons();
    ASSERT_EQ(buttons.size(), 10);
    const char* names[] = {"UrlLinkKestraName",    "UrlLinkQuilletName", "UrlLinkPhotavoName",
                           "UrlLink502502Name",    "UrlLink742MailName", "UrlLinkZentaviname",
                           "UrlLinkSonvaleName",   "UrlLinkOxlinkName",  "UrlLinkDVHotlineName",
                           "PassportOperationName"};
    for (int i = 0; i < 10; ++i) {
        const std::int64_t tag = buttons[i]->property("tag").toLongLong();
        EXPECT_EQ(tag, next + i);
        EXPECT_EQ(registry.nameForControl(tag), q(names[i]));
    }
    EXPECT_TRUE(registry.nameForControl(0).isEmpty());

    // A link is posted when the loop is idle, not at once.
    Recorder seen{kOperationNotificationName};
    view.openApplicationAction(buttons[4]);
    EXPECT_TRUE(seen.operations().empty());
    pump();
    EXPECT_EQ(seen.operations(), std::vector<QString>{q("UrlLink742MailName")});
}

// The twelve icons of the application view are drawn at one size, so their labels line up.
TEST(Views, TheApplicationViewDrawsEveryIconAtOneSize) {
    processFolders();
    LMOperationCenter registry;
    LMViewContext context;
    context.operations = &registry;
    LMApplicationView view(context);
    const QList<QToolButton*> buttons = view.findChildren<QToolButton*>();
    ASSERT_EQ(buttons.size(), 12);
    for (QToolButton* b : buttons) {
        EXPECT_EQ(b->iconSize(), buttons[0]->iconSize()) << b->objectName().toStdString();
        EXPECT_EQ(b->icon().actualSize(b->iconSize()), b->iconSize())
            << b->objectName().toStdString();
    }
}

TEST(Views, ASignalOfThreeBarsDrawsTheStripsFrameThree) {
    LMSignalButton button;
    QImage base(64, 48, QImage::Format_ARGB32);
    base.fill(Qt::white);
    button.setBaseImage(base);
    const QImage strip = lumora::ui::art::image(q("signal.png"));
    ASSERT_EQ(strip.width() % 6, 0);
    const int w = strip.width() / 6;
    for (int bars : {0, 3, 5}) {
        button.setSignal(bars);
        const QImage drawn = button.composedImage();
        // The strip's frame lands at (28, 10); compare the whole frame pixel by pixel.
        const QImage expected = strip.copy(bars * w, 0, w, strip.height())
                                    .convertToFormat(QImage::Format_ARGB32_Premultiplied);
        const QImage got = drawn.copy(28, 10, w, strip.height());
        int differing = 0;
        for (int y = 0; y < expected.height(); ++y)
            for (int x = 0; x < expected.width(); ++x)
                if (qAlpha(expected.pixel(x, y)) == 255 && expected.pixel(x, y) != got.pixel(x, y))
                    ++differing;
        EXPECT_EQ(differing, 0) << bars;
    }
    // Out of range counts are clamped, from any thread.
    std::thread([&] { button.cell()->setSignal(9); }).join();
    EXPECT_EQ(button.Signal(), 5);
}

TEST(Views, TheSignalMonitorHandsEachConnectionsBarsToItsCell) {
    processFolders();
    FakeNet net;
    auto g3 = net.add(lmnet::kNetTypeCdma3G);
    auto wifi = net.add(lmnet::kNetTypeWiFi);
    g3->signal = 4;
    wifi->signal = 2;
    LMNetSignalCenter center(&net);
    auto cell3G = std::make_shared<SignalButtonCell>();
    auto cellWifi = std::make_shared<SignalButtonCell>();
    auto cell1X = std::make_shared<SignalButtonCell>();
    center.setButtonCell3G(cell3G);
    center.setButtonCellWifi(cellWifi);
    center.setButtonCell1X(cell1X);
    center.readSignals();
    EXPECT_EQ(cell3G->Signal(), 4);
    EXPECT_EQ(cellWifi->Signal(), 2);
    EXPECT_EQ(cell1X->Signal(), 0) << "no 1X connection: skipped";
}

// ---- The recorder ----

struct NetInfoRow {
    int type;
    const char* configKey;
    const char* configValue;
    bool card;
    const char* account;
    int firstTime;
};

TEST(Recorder, NetInfoByNetworkType) {
    processFolders();
    TestDataCenter data;
    FakeCard card;
    bool withCard = true;
    MemInfoMgr::Options o;
    o.dataCenter = &data.dc;
    o.imsi = [&] { return withCard ? card.getIMSI() : QString(); };
    o.macAddress = [] { return q("02:4C:55:00:00:01"); };
    MemInfoMgr recorder(o);
    const NetInfoRow rows[] = {
        {3, "NetworkProfile.ADSL.UserName", "adsl-user", true, "adsl-user", 1},
        {11, "NetworkProfile.Wireless.UserName", "campus-user", true, "campus-user", 1},
        {11, "NetworkProfile.Wireless.UserName", "", true, "02:4C:55:00:00:01", 1},
        {21, "NetworkProfile.WiFi.UserName", nullptr, true, "02:4C:55:00:00:01", 1},
        {21, "NetworkProfile.WiFi.UserName", "hotspot-user", true, "hotspot-user", 1},
        {32, nullptr, nullptr, true, "460036591234567", 1},
        {31, nullptr, nullptr, true, "460036591234567", 1},
        {32, nullptr, nullptr, false, "", 1},
        {1, nullptr, nullptr, true, "", 0},
    };
    auto netInfo = [&] { return data.dc.memoryDictionary().value(u"NetInfo"); };
    for (const NetInfoRow& r : rows) {
        SCOPED_TRACE(testing::Message() << r.type << " " << (r.configValue ? r.configValue : "-"));
        if (r.configKey)
            data.set(r.configKey, r.configValue ? QVariant(q(r.configValue)) : QVariant());
        withCard = r.card;
        postFromWorker(kNetEventNotificationName, netEvent(2, r.type));
        const QVariantMap info = netInfo().toMap();
        EXPECT_EQ(info.value(q("Account")).toString(), q(r.account));
        EXPECT_EQ(info.value(q("IsFirstTime")).toInt(), r.firstTime);
        EXPECT_EQ(info.value(q("DialUptype")).toInt(), r.type);
        EXPECT_EQ(info.value(q("IsSupportUw")), QVariant(0));
    }

    // Off line removes it; a dropped connection too, even while the monitor says on line.
    postFromWorker(kNetEventNotificationName, netEvent(0, -1));
    EXPECT_FALSE(netInfo().isValid());
    postFromWorker(kNetEventNotificationName, netEvent(2, 3));
    ASSERT_TRUE(netInfo().isValid());
    postFromWorker(lmnet::kConnectNotificationName, {{q("NetState"), 7}});
    EXPECT_TRUE(netInfo().isValid());
    postFromWorker(lmnet::kConnectNotificationName, {{q("NetState"), 8}});
    EXPECT_FALSE(netInfo().isValid());

    // The card is asked outside the dictionary's lock: another thread can take it meanwhile.
    bool lockFree = false;
    card.onImsi = [&] {
        std::thread([&] {
            if (data.dc.lock().try_lock()) {
                lockFree = true;
                data.dc.lock().unlock();
            }
        }).join();
    };
    withCard = true;
    postFromWorker(kNetEventNotificationName, netEvent(2, 32));
    EXPECT_TRUE(lockFree);

    // The login's user info is kept until the logout.
    postFromWorker(kPassportLogin, {{q("UserName"), q("u1")}});
    EXPECT_EQ(data.dc.memoryDictionary().value(u"PassportInfo").toMap().value(q("UserName")),
              QVariant(q("u1")));
    postFromWorker(kPassportLogout, {});
    EXPECT_FALSE(data.dc.memoryDictionary().value(u"PassportInfo").isValid());
}

TEST(Recorder, VersionInfo) {
    processFolders();
    TestDataCenter data;
    lumora::test::TempDir dir;
    dir.write("os-release", "NAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\nVERSION=\"12 (x)\"\n");
    dir.write("Info.plist", R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
<key>CFBundleShortVersionString</key><string>2.3</string>
<key>CFBundleVersion</key><string>2.3.7</string>
</dict></plist>)");
    MemInfoMgr::Options o;
    o.dataCenter = &data.dc;
    o.infoPlistPath = QString::fromStdString(dir.file("Info.plist"));
    o.osReleasePath = QString::fromStdString(dir.file("os-release"));
    MemInfoMgr recorder(o);
    recorder.saveVersionInfo();
    const QVariantMap info = data.dc.memoryDictionary().value(u"VersionInfo").toMap();
    EXPECT_EQ(info.value(q("LanguageCode")).toString(), q("2052_936"));
    EXPECT_EQ(info.value(q("Versions")).toString(), q("2.3"));
    EXPECT_EQ(info.value(q("InnerVersion")).toString(), q("2.3.7"));
    EXPECT_EQ(info.value(q("OS")).toString(), q("Linux"));
    EXPECT_EQ(info.value(q("OsVersion")).toString(), q("Linux 12"));
    const QRegularExpression uuid(
        q("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"));
    const QString id = info.value(q("ClientID")).toString();
    EXPECT_TRUE(uuid.match(id).hasMatch()) << id.toStdString();
    recorder.saveVersionInfo();
    EXPECT_NE(data.dc.memoryDictionary().value(u"VersionInfo").toMap().value(q("ClientID")),
              QVariant(id))
        << "a new identifier at each launch";

    // Without an Info.plist the version is "1.0" and there is no inner version; os-release
    // with VERSION only gives that.
    dir.write("os-release", "VERSION=\"trixie/sid\"\n");
    MemInfoMgr::Options bare = o;
    bare.infoPlistPath = QString::fromStdString(dir.file("none.plist"));
    TestDataCenter other;
    bare.dataCenter = &other.dc;
    MemInfoMgr(bare).saveVersionInfo();
    const QVariantMap b = other.dc.memoryDictionary().value(u"VersionInfo").toMap();
    EXPECT_EQ(b.value(q("Versions")).toString(), q("1.0"));
    EXPECT_FALSE(b.contains(q("InnerVersion")));
    EXPECT_EQ(b.value(q("OsVersion")).toString(), q("Linux trixie/sid"));
    bare.osReleasePath = QString::fromStdString(dir.file("missing"));
    EXPECT_EQ(MemInfoMgr(bare).systemVersion(), std::nullopt);
}

}  // namespace
}  // namespace lmclient::test
