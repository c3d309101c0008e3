// The client's start-up rows of the pop-up messages, the dock tile, the account login and the
// statistics pop-over on a delegate with scripted connections and a scripted tray: what the
// shell's events reach, and that the quit rows let go of the tray and the toolbar.
#include <QDir>
#include <QEnterEvent>
#include <QFile>
#include <QLabel>
#include <QToolBar>
#include <future>

#include "LMDataMgr/LMMessageDataMgr.h"
#include "LumoraClient/LMClientParts.h"
#include "LumoraClient/LMConnectOperation.h"
#include "LumoraClient/LMDockView.h"
#include "LumoraClient/LMMainWindow.h"
#include "LumoraClient/LMNetStatistics.h"
#include "LumoraClient/LumoraClientAppDelegate.h"
#include "LumoraClient/PassportLogin.h"
#include "LumoraClient/tests/ClientFixture.h"
#include "platform/ui/TrayIcon.h"

namespace lmclient::test {
namespace {

using lumora::ui::test::pump;
using lumora::ui::test::spinUntil;

bool allGrey(const QImage& image) {
    const QImage img = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            const QRgb p = img.pixel(x, y);
            if (qAlpha(p) && (qRed(p) != qGreen(p) || qGreen(p) != qBlue(p)))
                return false;
        }
    return true;
}

class ClientParts : public ::testing::Test {
  public:
    void SetUp() override {
        processFolders();
        beforeLaunch();
        lumora::ui::TrayIcon::installFactory(
            [] { return std::make_unique<lumora::ui::ScriptedTrayIcon>(); });
        using D = LumoraClientAppDelegate;
        LumoraClientAppDelegate::Options o;
        o.net = &net;
        o.dataCenter = &data.dc;
        o.startSteps = {
            {"window", [](D& d) { d.setUpWindow(); }},
            {"dockView", lmStartDockView},
            {"views", [](D& d) { d.makeViews(); }},
            {"observers", [](D& d) { d.subscribe(); }},
            {"account", lmStartAccount},
            {"dataMgr", lmStartDataStores},
            {"popMessages", lmStartPopMessages},
            {"statistics", lmStartStatistics},
        };
        o.quitSteps = {
            {"observers", [](D& d) { d.unsubscribe(); }},
            {"account", lmQuitAccount},
            {"clientParts", lmQuitClientParts},
            {"views", [](D& d) { d.releaseViews(); }},
        };
        o.operationRowsGiven = true;
        o.exitLoop = [](int) {};
        delegate = std::make_unique<LumoraClientAppDelegate>(std::move(o));
        delegate->applicationDidFinishLaunching();
        tray = dynamic_cast<lumora::ui::ScriptedTrayIcon*>(delegate->trayIcon());
        ASSERT_NE(tray, nullptr);
    }
    void TearDown() override {
        if (delegate && !delegate->hasQuit())
            delegate->requestQuit();
        delegate.reset();
        lumora::ui::TrayIcon::installFactory({});
    }

    // What a test puts in place before the client starts.
    virtual void beforeLaunch() {}

    static void post(const char* name, const QVariantMap& info) {
        lumora::NotificationCenter::defaultCenter().post(q(name), {}, info);
    }

    lumora::FakeClock clock;
    lumora::ScopedClock useClock{clock};
    lumora::ui::test::TestPrompter prompter;
    TestDataCenter data;
    FakeNet net;
    std::unique_ptr<LumoraClientAppDelegate> delegate;
    lumora::ui::ScriptedTrayIcon* tray = nullptr;
};

TEST_F(ClientParts, ATrayClickOpensTheOldestMessageAndTheBadgeCountsWhatIsLeft) {
    Recorder opened{"ClientPartsTestOpen"};
    const QVariantMap a{{q("MsgID"), q("A")},
                        {q("MsgName"), q("ClientPartsTestOpen")},
                        {q("UserInfo"), QVariantMap{{q("n"), 1}}}};
    QVariantMap b = a;
    b[q("MsgID")] = q("B");
    b[q("UserInfo")] = QVariantMap{{q("n"), 2}};
    post("MessageReportNotificationName", a);
    post("MessageReportNotificationName", a);
    post("MessageReportNotificationName", b);
    ASSERT_TRUE(spinUntil([&] { return tray->badge() == q("3"); })) << tray->badge().toStdString();

    tray->click();
    ASSERT_TRUE(spinUntil([&] { return opened.all().size() == 2; }));
    EXPECT_TRUE(spinUntil([&] { return tray->badge() == q("1"); }));
    EXPECT_TRUE(delegate->window()->isVisible());  // the reopen shows the window too
    tray->click();
    ASSERT_TRUE(spinUntil([&] { return opened.all().size() == 3; }));
    EXPECT_EQ(opened.all()[2].userInfo.value(q("n")), 2);
    EXPECT_TRUE(spinUntil([&] { return tray->badge().isEmpty(); }));
}

// The tile follows the network monitor. On line by 3G the user asks for 1X and answers 取消 on
// the sheet: 3G stays up, and so does the tile's colour. The disconnect run greys it, and so
// does the connecting view when a connection reports itself disconnected.
TEST_F(ClientParts, TheTrayShowsTheMonitorsTileAndOnlyADisconnectGreysIt) {
    LMDockView* dock = lmDockView(*delegate);
    ASSERT_NE(dock, nullptr);
    EXPECT_TRUE(allGrey(tray->icon()));
    auto g3 = net.add(32);
    net.add(31);
    g3->post({lmnet::kStateConnected});
    auto onLine = [&] {
        post(kNetEventNotificationName, {{q("NetState"), 2}, {q("NetType"), 32}});
        return spinUntil([&] { return !allGrey(tray->icon()); });
    };
    ASSERT_TRUE(onLine());
    EXPECT_EQ(tray->icon(), dock->tileImage());

    LMConnectOperation connect(delegate->operationContext());
    prompter.answer(q("提示"), 1001);
    connect.doOperation(q(kConnectCdma1XName));
    pump();
    EXPECT_FALSE(connect.hasRun());
    EXPECT_FALSE(allGrey(tray->icon()));

    g3->onDisconnect = {lmnet::kStateDisconnecting, lmnet::kStateDisconnected};
    delegate->pressedDisconnectButton();
    EXPECT_TRUE(allGrey(tray->icon()));  // at the run's start

    ASSERT_TRUE(onLine());
    g3->post({lmnet::kStateDisconnected});
    EXPECT_TRUE(spinUntil([&] { return allGrey(tray->icon()); }));

    // The quit rows let go of the tray before the delegate drops it.
    delegate->requestQuit();
    EXPECT_EQ(lmDockView(*delegate), nullptr);
    EXPECT_EQ(lmNetStatistics(*delegate), nullptr);
}

// A damaged store file is set aside with an alert in Chinese (which store, kept as which file,
// a new one started), and the package message whose arrival found the damage is kept all the
// same (not left on the card).
TEST_F(ClientParts, ADamagedStoreIsSetAsideWithAnAlertAndTheMessageIsKept) {
    LMMessageDataMgr& messages = LMMessageDataMgr::defaultMessageDataMgr();
    messages.close();
    const QString path = messages.applicationSupportDirectory() + q("/Messages");
    QDir().mkpath(messages.applicationSupportDirectory());
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(QByteArray(4096, 'x'));
    }
    prompter.answer(q("提示"));
    // As the card's report thread adds a package reply.
    const bool kept = std::async(std::launch::async, [&] {
                          return messages.addPakageMsg([](LMPakageMessage& m) {
                              m.setSenderNumber(q("36963"));
                              m.setMsgContent(q("剩余流量为1.2GB"));
                          });
                      }).get();
    EXPECT_TRUE(kept);
    ASSERT_TRUE(spinUntil([&] { return prompter.shown().size() == 1; }));
    const QString alert = prompter.shown()[0];
    EXPECT_TRUE(
        alert.startsWith(q("alert: 提示 / 系统消息和套餐消息数据文件“") + path + q("”已损坏")))
        << alert.toStdString();
    EXPECT_TRUE(alert.contains(q("原文件已保留为“") + path + q(".broken-"))) << alert.toStdString();
    EXPECT_TRUE(alert.contains(q("并已新建一个空的系统消息和套餐消息数据文件。")));
    const auto list = messages.getPakageMsgListAscendByDate(true);
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 1u);
}

// A keyring that cannot be used (locked, no Secret Service) is told once, whichever save or
// load meets it first, on whatever thread.
TEST_F(ClientParts, PasswordsThatCannotBeKeptAreToldOnce) {
    data.store->setReachable(false);
    prompter.answer(q("提示"));
    LMConfigTable& table = data.dc.configTable();
    for (int i = 0; i < 3; ++i) {
        table.configDictionary().setValue(q("NetworkProfile.ADSL.Password"), q("pw-%1").arg(i));
        std::async(std::launch::async, [&] { return table.save(); }).get();
    }
    ASSERT_TRUE(spinUntil([&] { return !prompter.shown().isEmpty(); }));
    pump();
    EXPECT_EQ(prompter.shown(),
              QStringList{q("alert: 提示 / 系统密钥环已锁定或无法使用：本次运行中输入的密码不会被"
                            "保存，已保存的密码暂时无法读取（不会被清除）。")});
}

// A configuration file that cannot be read gets the same alert as a damaged store: the
// preferences start empty and the user is told where the old file was kept.
class DamagedPreferences : public ClientParts {
  public:
    void beforeLaunch() override {
        QDir().mkpath(data.dc.getDataPath() + q("/Config"));
        QFile f(configFile());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write("not a configuration at all");
        f.close();
        prompter.answer(q("提示"));
    }
    QString configFile() const { return data.dc.getDataPath() + q("/Config/Perferences.dat"); }
};

TEST_F(DamagedPreferences, AreSetAsideWithTheStoresAlert) {
    ASSERT_TRUE(spinUntil([&] { return prompter.shown().size() == 1; }));
    const QString alert = prompter.shown()[0];
    EXPECT_TRUE(
        alert.startsWith(q("alert: 提示 / 偏好设置数据文件“") + configFile() + q("”已损坏")))
        << alert.toStdString();
    const QStringList kept =
        QDir(data.dc.getDataPath() + q("/Config")).entryList({q("Perferences.dat.broken-*")});
    ASSERT_EQ(kept.size(), 1);
    EXPECT_TRUE(alert.contains(q("原文件已保留为“") + data.dc.getDataPath() + q("/Config/") +
                               kept[0] + q("”")))
        << alert.toStdString();
    EXPECT_TRUE(data.dc.configTable().configDictionary().snapshot().isEmpty());
}

TEST_F(ClientParts, TheBusOpensTheLoginWindowModallyWhileNoAccountIsLoggedIn) {
    bool shown = false;
    prompter.drive(q("LMPassportLoginView"), [&](QWidget& w) {
        shown = w.isVisible();
        w.close();
    });
    ASSERT_FALSE(PassportLogin::Instance().isPassportLogined());
    delegate->doOperationWithName(q(kPassportOperationName), {});
    EXPECT_TRUE(shown);
    EXPECT_TRUE(prompter.unused().isEmpty());
}

TEST_F(ClientParts, ThePopOverFollowsTheMouseOverTheSecondToolbarItem) {
    LMNetStatistics* statistics = lmNetStatistics(*delegate);
    ASSERT_NE(statistics, nullptr);
    auto conn = net.add(32);
    conn->bytesIn = 2 * 1024 * 1024;
    conn->bytesOut = 512;
    net.setCurrent(conn);

    QToolBar* bar = delegate->mainWindow()->toolBar();
    QWidget* item = bar->widgetForAction(bar->actions().at(1));
    ASSERT_NE(item, nullptr);
    QEnterEvent enter(QPointF(4, 4), QPointF(4, 4), QPointF(4, 4));
    QCoreApplication::sendEvent(item, &enter);
    ASSERT_NE(statistics->viewController(), nullptr);
    EXPECT_TRUE(statistics->viewController()->isShown());
    auto* downloads =
        statistics->viewController()->view()->findChild<QLabel*>(q("textFieldDownloads"));
    ASSERT_NE(downloads, nullptr);
    EXPECT_EQ(downloads->text(), q("2. MB"));
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(item, &leave);
    EXPECT_FALSE(statistics->viewController()->isShown());
}

}  // namespace
}  // namespace lmclient::test
