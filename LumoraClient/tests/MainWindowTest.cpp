// Every item of the main window's menus and toolbar, chosen through its own QMenu or pressed on
// its toolbar button as a user does, with the card in its slot and out of it: the window or
// effect each one has. The menu operation runs on doubles of its services and bundles.
#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QThread>
#include <QToolBar>
#include <mutex>

#include "LumoraClient/LMMainWindow.h"
#include "LumoraClient/LMNetSignalCenter.h"
#include "LumoraClient/LMOperation.h"
#include "LumoraClient/LMServiceOperations.h"
#include "LumoraClient/LumoraClientAppDelegate.h"
#include "LumoraClient/Preferences/tests/PrefsFixture.h"
#include "LumoraClient/tests/ClientFixture.h"
#include "platform/ui/UserDriver.h"

namespace {

// Held for every access to bundleEvents in this program: the append from the bundle double, the
// copy made by bundleCalls() and the clearing between rows. A caller must not already hold it when
// calling bundleCalls(), since the mutex is not recursive.
std::mutex bundleEventsMutex;
QStringList bundleEvents;

}  // namespace

// Called by the bundle doubles (found with dlsym in this program).
extern "C" __attribute__((visibility("default"))) void lumora_service_double_event(
    const char* what) {
    std::lock_guard g(bundleEventsMutex);
    bundleEvents.append(QString::fromUtf8(what));
}

namespace lmclient::test {
namespace {

using lumora::ui::UserDriver;
using lumora::ui::test::pump;
using lumora::ui::test::spinUntil;

// Hands out a copy made under the lock, so an effect can search it while the double goes on
// appending.
QStringList bundleCalls() {
    std::lock_guard g(bundleEventsMutex);
    return bundleEvents;
}

// Puts a real delegate and main window on doubles. A test arranges its connections first, calls
// make(), then drives the window through `user` and reads what happened from `calls`,
// bundleEvents, `opener` and `refused`.
class MainWindowItems : public prefstest::PrefsFixture {
  public:
    MainWindowItems() {
        processFolders();
        {
            // The list is global and outlives a fixture, so events of an earlier test would
            // otherwise satisfy a check in this one. The inner block gives the lock back before
            // the rest of the set-up.
            std::lock_guard g(bundleEventsMutex);
            bundleEvents.clear();
        }
        plugins = QString::fromStdString(tmp.path()) + q("/PlugIns");
        resources = QString::fromStdString(tmp.path()) + q("/Resources");
        QDir().mkpath(plugins + q("/LMMessageManagement.bundle"));
        QDir().mkpath(resources);
        QFile help(resources + q("/help.htm"));
        if (help.open(QIODevice::WriteOnly))
            help.write("<html><body>Lumora</body></html>");
        // The double must lie in the bundle folder under pluginsPath before the menu operation
        // looks for it. It reports back through lumora_service_double_event(), which it finds by
        // name in this program.
        QFile::copy(q(SERVICE_DOUBLE_DIR "/LMMessageManagement.so"),
                    plugins + q("/LMMessageManagement.bundle/LMMessageManagement.so"));
    }
    ~MainWindowItems() override {
        // `d` is null if the test never called make(), and the quit test has already ended the
        // client. Quitting here may still call exitLoop, which writes exitCode, so it has to
        // happen while the members are alive.
        if (d && !d->hasQuit())
            d->requestQuit(0);
        d.reset();
    }

    lumora::client::OperationServices services() {
        lumora::client::OperationServices s;
        s.pluginsPath = plugins;
        s.resourcesPath = resources;
        s.officeUrl = q("https://www.lumora.example/");
        // The qualified name is needed: services() of this class hides the one of PrefsFixture,
        // and a plain call would come back here.
        s.preferences = [this] { return PrefsFixture::services(); };
        s.packageQuery = [this] { calls << q("packageQuery"); };
        s.showUpdate = [this] { calls << q("showUpdate"); };
        s.showDataCardWindow = [this] { calls << q("showDataCardWindow"); };
        return s;
    }

    // The delegate with its window, views, bus and the menu operation (no device manager,
    // plug-in container or web interface).
    void make() {
        LumoraClientAppDelegate::Options o;
        o.net = &net;
        o.dataCenter = &data.dc;
        o.operations = &registry;
        o.signalCenter = &signalMonitor;
        // The same card object is handed out whether it is in or out; only its loaded state
        // changes, in cardIn().
        o.card = [this]() -> LMStandardAT* { return &card; };
        o.withTray = false;
        o.exitLoop = [this](int code) { exitCode = code; };
        // Keeps the chosen steps in the order lmStartSteps() gives them, not in the order of the
        // names below. A step whose name is not listed is left out silently.
        for (LMStep& s : lmStartSteps()) {
            if (s.name == q("window") || s.name == q("views") || s.name == q("observers") ||
                s.name == q("operations") || s.name == q("statusControls") ||
                s.name == q("dataCardMenu"))
                o.startSteps.push_back(std::move(s));
        }
        const QStringList menuNames{q("QueryOperationName"),
                                    q("PreferencesOperationName"),
                                    q("AboutOperationName"),
                                    q("MessageMgrOperationName"),
                                    q("HelpOperationName"),
                                    q("UpdateOperationName"),
                                    q("ViewDataCardInfoOperationName")};
        // A single row: all seven names share one factory, which builds the menu operation from
        // services() and so captures this fixture.
        o.operationRows = {{menuNames, [this](LumoraClientAppDelegate&) {
                                return std::make_shared<LMMenuOperation>(services());
                            }}};
        o.operationRowsGiven = true;
        d = std::make_unique<LumoraClientAppDelegate>(std::move(o));
        d->applicationDidFinishLaunching();
        pump();
    }

    // The card changes state before the notification goes out, so a listener that looks at the
    // card on hearing it finds the new state.
    void cardIn(bool in) {
        card.setLoaded(in);
        lumora::NotificationCenter::defaultCenter().post(q("DeviceNotificationName"), {},
                                                         {{q("Operation"), in ? 1 : 2}});
        pump();
    }
    // Posts only the notification; the connection's own state is separate, which is why the
    // toolbar test also posts to the connection first.
    void online(bool on) {
        lumora::NotificationCenter::defaultCenter().post(
            q(kNetEventNotificationName), {},
            {{q("NetState"), on ? 2 : 0}, {q("NetType"), on ? 32 : -1}});
        pump();
    }

    lumora::test::TempDir tmp;
    QString plugins, resources;
    QStringList calls;
    qsizetype openedBefore = 0;
    TestDataCenter data;
    FakeNet net;
    LMOperationCenter registry;
    LMNetSignalCenter signalMonitor{&net};
    // Starts at -1 so that a 0 can only have come from exitLoop.
    int exitCode = -1;
    QStringList refused;
    UserDriver user{[this](const QString& why) { refused << why; }};
    // Declared last and so destroyed first: the delegate was given pointers to net, data, registry
    // and signalMonitor.
    std::unique_ptr<LumoraClientAppDelegate> d;
};

QWidget* shown(const char* objectName) {
    return UserDriver::window(q(objectName));
}

// What each menu item does; the effect is checked after the item was chosen.
struct MenuItemRow {
    // The action's object name, used both to look the action up and to choose it.
    const char* item;
    const char* title;
    bool needsCard;
    // Polled repeatedly until it is true, so it should only look and change nothing.
    std::function<bool(MainWindowItems&)> effect;
};

// The order of the rows counts: the test compares them as a list with the order in the menus.
std::vector<MenuItemRow> menuItems() {
    return {
        {"onAboutMenuEvent", "关于Lumora", false,
         [](MainWindowItems&) { return shown("AboutWindow") != nullptr; }},
        {"onUpdateMenuEvent", "检查更新...", false,
         [](MainWindowItems& f) { return f.calls.contains(q("showUpdate")); }},
        {"onSetMenuEvent", "偏好设置...", false,
         [](MainWindowItems&) { return shown("LMProfileSetting") != nullptr; }},
        {"onQueryMenuEvent", "套餐查询", false,
         [](MainWindowItems& f) { return f.calls.contains(q("packageQuery")); }},
        {"onMessageMgrMenuEvent", "消息管理", false,
         [](MainWindowItems&) {
             return bundleCalls().contains(q("MM:showMessageManagementWindow"));
         }},
        {"onDataCardInfoMenuEvent", "上网卡信息", true,
         [](MainWindowItems& f) { return f.calls.contains(q("showDataCardWindow")); }},
        {"onHelpMenuEvent", "Lumora帮助", false,
         [](MainWindowItems& f) {
             // The growth check comes first. It keeps the link opened in the card-in pass from
             // passing for the card-out pass, and it proves the list is not empty before
             // constLast().
             return f.opener.opened().size() > f.openedBefore &&
                    f.opener.opened().constLast() ==
                        QUrl::fromLocalFile(f.resources + q("/help.htm"));
         }},
    };
}

// Closes what an item opened, so the next row starts from the bare main window.
void closeWindows(UserDriver& user) {
    // Only these two items open a window of this process that has to be closed; the others end in
    // a recorded call, a bundle event or an opened address.
    for (const char* w : {"AboutWindow", "LMProfileSetting"})
        if (QWidget* open = shown(w))
            user.close(open);
    pump();
}

TEST_F(MainWindowItems, EveryMenuItemOpensItsWindowWithTheCardInOrOut) {
    make();
    QWidget* window = d->mainWindow();
    // The table covers every item of every menu (quit has a test of its own).
    QStringList inMenus;
    for (QAction* title : d->mainWindow()->menuBar()->actions())
        for (QAction* a : title->menu()->actions())
            if (!a->isSeparator() && a->objectName() != q("quitAction"))
                inMenus << a->objectName();
    QStringList inTable;
    for (const MenuItemRow& r : menuItems())
        inTable << q(r.item);
    // A menu item added, removed or moved without the same change in menuItems() fails here.
    EXPECT_EQ(inMenus, inTable);

    // Card in comes first, so the second pass also shows that an item enabled before is disabled
    // again.
    for (const bool loaded : {true, false}) {
        cardIn(loaded);
        for (const MenuItemRow& r : menuItems()) {
            SCOPED_TRACE(testing::Message() << r.item << (loaded ? " card in" : " card out"));
            calls.clear();
            openedBefore = opener.opened().size();
            {
                std::lock_guard g(bundleEventsMutex);
                bundleEvents.clear();
            }
            EXPECT_EQ(d->action(r.item)->text(), q(r.title));
            refused.clear();
            // Only onDataCardInfoMenuEvent with the card out gives false: loaded is false and
            // needsCard true.
            const bool reachable = loaded || !r.needsCard;
            EXPECT_EQ(user.chooseMenuItem(window, q(r.item)), reachable)
                << refused.join(q("; ")).toStdString();
            if (reachable) {
                EXPECT_TRUE(spinUntil([&] { return r.effect(*this); }));
            } else {
                EXPECT_EQ(
                    refused,
                    QStringList{
                        q("the menu item \"%1\" (%2) is disabled").arg(q(r.item), q(r.title))});
                // Lets queued work run first, so an effect started in spite of the refusal would
                // show in the next check.
                pump();
                EXPECT_FALSE(r.effect(*this));
            }
            closeWindows(user);
        }
    }
}

// The toolbar shows while on line: the disconnect button hangs up the current connection, the
// switcher toggles the connect and application views, and the status items only show.
TEST_F(MainWindowItems, TheToolbarItemsWhileOnLine) {
    // The script has to be in place before the button is pressed: the hang-up then goes through
    // disconnecting to disconnected by itself.
    auto g3 = net.add(lmnet::kNetTypeCdma3G);
    g3->onDisconnect = {lmnet::kStateDisconnecting, lmnet::kStateDisconnected};
    make();
    QWidget* window = d->mainWindow();
    QStringList onBar;
    for (QAction* a : d->mainWindow()->toolBar()->actions())
        onBar << a->objectName();
    EXPECT_EQ(onBar, (QStringList{q("connectType"), q("downloadRate"), q("uploadRate"),
                                  q("connectState"), q("viewSwitcher")}));
    // This refusal leaves the one entry in `refused` that the last line of the test counts.
    EXPECT_FALSE(user.pressToolBarItem(window, q("connectState"))) << "off line the bar is hidden";

    g3->post({lmnet::kStateConnected});
    online(true);
    ASSERT_EQ(d->curViewIndex(), kApplicationView);
    // Created only now, so it holds nothing from going on line and just what the presses post.
    Recorder bus{kOperationNotificationName};
    for (const char* status : {"connectType", "downloadRate", "uploadRate"}) {
        EXPECT_TRUE(user.pressToolBarItem(window, q(status))) << status;
        pump();
    }
    EXPECT_TRUE(bus.operations().empty());
    EXPECT_EQ(d->curViewIndex(), kApplicationView);

    EXPECT_TRUE(user.pressToolBarItem(window, q("viewSwitcher")));
    EXPECT_EQ(d->curViewIndex(), kConnectView);
    EXPECT_TRUE(user.pressToolBarItem(window, q("viewSwitcher")));
    EXPECT_EQ(d->curViewIndex(), kApplicationView);

    EXPECT_TRUE(user.pressToolBarItem(window, q("connectState")));
    EXPECT_TRUE(spinUntil([&] { return g3->disconnects.load() == 1; }));
    // Still only the refusal from off line, so none of the later presses was turned down.
    EXPECT_TRUE(refused.size() == 1) << refused.join(q("; ")).toStdString();
}

TEST_F(MainWindowItems, QuitInTheMenuEndsTheClient) {
    make();
    ASSERT_TRUE(user.chooseMenuItem(d->mainWindow(), q("quitAction")));
    // The quit may finish in a later pass of the loop. Once it has, the fixture's destructor does
    // not ask for it again.
    EXPECT_TRUE(spinUntil([&] { return d->hasQuit(); }));
    EXPECT_EQ(exitCode, 0);
}

}  // namespace
}  // namespace lmclient::test
