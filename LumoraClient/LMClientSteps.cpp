#include "LumoraClient/LMClientSteps.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <atomic>
#include <thread>

#include "LMCdmaMgr/LMDeviceMgr.h"
#include "LMDataMgr/DataMgr.h"
#include "LMDataMgr/LMDataCenter.h"
#include "LumoraClient/ClientNames.h"
#include "LumoraClient/LMClientNet.h"
#include "LumoraClient/LMClientParts.h"
#include "LumoraClient/LMConnectOperation.h"
#include "LumoraClient/LMNetSignalCenter.h"
#include "LumoraClient/LMOperation.h"
#include "LumoraClient/LMServiceOperations.h"
#include "LumoraClient/LMViews.h"
#include "LumoraClient/LumoraClientAppDelegate.h"
#include "LumoraClient/MemInfoMgr.h"
#include "include/LMClientNotifications.h"
#include "include/LMStandardAT.h"
#include "platform/foundation/Async.h"
#include "platform/foundation/MainThread.h"
#include "platform/ui/Prompter.h"
#include "uim/LMUimMgr.h"
#include "webinterface/LMWebInterfaceCenter.h"

using D = LumoraClientAppDelegate;

namespace {
using lumora::client::name;

// The final shutdown's wait for a worker, the one kind of wait of the main thread: only in the
// quit steps, once card and network events are refused. `work` runs on a thread of its own;
// meanwhile the main thread serves what other threads hand it (a report thread of the card may
// be waiting in runOnMainBlocking to deliver its last report) and its timers, never the user's
// input.
void waitAtFinalShutdown(const std::function<void()>& work) {
    std::atomic<bool> done{false};
    std::thread worker([&] {
        work();
        done = true;
        lumora::runOnMain([] {});  // wakes the loop below
    });
    while (!done.load())
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents |
                                        QEventLoop::WaitForMoreEvents);
    worker.join();
}

}  // namespace

std::vector<LMStep> lmStartSteps() {
    return {
        {"window", [](D& d) { d.setUpWindow(); }},
        {"dockView", lmStartDockView},
        {"memInfo", [](D&) { MemInfoMgr::defaultMemMgr().saveVersionInfo(); }},
        {"views", [](D& d) { d.makeViews(); }},
        {"observers", [](D& d) { d.subscribe(); }},
        {"operations", [](D& d) { d.initOperationList(); }},
        {"account", lmStartAccount},
        {"updateCheck", lmStartUpdateCheck},
        {"statusControls",
         [](D& d) {
             d.updateViewOfMainUI(false, -1);
             d.refreshOperationControls();
         }},
        {"uimMgr", [](D&) { LMUimMgr::defaultUimMgr(); }},
        {"dataMgr", lmStartDataStores},
        {"webInterface", [](D&) { LMWebInterfaceCenter::defaultCenter(); }},
        {"popMessages", lmStartPopMessages},
        {"deviceManager",
         [](D& d) {
             LMDeviceMgr& mgr = d.deviceMgr();
             mgr.setPluginFilePath(d.options().frameworksPath, d.options().resourcesPath);
             mgr.setDataPath(d.dataCenter().getDataPath());
             mgr.startMonitor();
         }},
        {"signalMonitor", [](D& d) { d.signalCenter().startMonitor(); }},
        {"plugins", [](D& d) { d.loadPlugins(); }},
        {"netMonitor", [](D& d) { d.net().startNetMonitor(); }},
        {"autoDial", [](D& d) { d.autoDialTask()->autoDial(); }},
        {"dataCardMenu", [](D& d) { d.enableDataCardMenu(); }},
        {"statistics", lmStartStatistics},
    };
}

std::vector<LMStep> lmQuitSteps() {
    return {
        // A worker waiting on a dialog would block the joins below, and nobody answers one
        // asked for from now on (a PIN the card's open thread asks for, a dial's login): each
        // is answered as cancelled at once.
        {"modals",
         [](D&) {
             lumora::ui::Prompter::refuseModals();
             lumora::ui::Prompter::current().abortAllModals(0);
         }},
        {"plugins", [](D& d) { d.unloadPlugins(); }},
        {"observers",
         [](D& d) {
             d.unsubscribe();
             if (auto* view = d.connectView())
                 view->stopEvents();
         }},
        {"netMonitor", [](D& d) { d.net().stopNetMonitor(); }},
        // Ends a login attempt too; the sign-on page goes with the tokens.
        {"account",
         [](D& d) {
             if (d.didStart(QStringLiteral("account")))
                 lmQuitAccount(d);
         }},
        {"hangUp", [](D& d) { d.hangUpBeforeQuit(); }},
        {"httpAccess",
         [](D& d) {
             if (d.didStart(QStringLiteral("webInterface")))
                 LMWebInterfaceCenter::defaultCenter().stopAllHttpAccess();
         }},
        // Both threads read the connections that preTerminate releases.
        {"signalMonitor",
         [](D& d) {
             d.signalCenter().stopMonitor();
             d.signalCenter().joinMonitor();
         }},
        {"rateThread",
         [](D& d) {
             d.monitorTransRateThread(false);
             d.rateMonitor()->join();
         }},
        {"preTerminate",
         [](D& d) {
             d.net().preTerminate();
             LMClientNet* net = &d.net();
             waitAtFinalShutdown([net] { net->endThreads(); });
         }},
        {"deviceManager",
         [](D& d) {
             if (!d.didStart(QStringLiteral("deviceManager")))
                 return;
             // A card plugged just now may still be opening: its thread ends here too. Closing
             // the engine waits for its report threads, and a report thread may be waiting for
             // the main thread.
             LMDeviceMgr* mgr = &d.deviceMgr();
             waitAtFinalShutdown([mgr] { mgr->shutdown(); });
         }},
        {"operations", [](D& d) { d.operations().uninit(); }},
        // Before the views and the tray they draw into.
        {"clientParts", lmQuitClientParts},
        {"views", [](D& d) { d.releaseViews(); }},
        // The last: work still on the async pool (a request object being released, a card
        // read whose window has gone) ends, and so do the pool's threads.
        {"asyncWork", [](D&) { lumora::finishAsyncWork(); }},
    };
}

std::vector<LMOperationRow> lmOperationRows() {
    // The menu, link and service operations reach the network through the delegate's.
    auto services = [](D& d) {
        auto s = lumora::client::OperationServices::process();
        LMClientNet* net = &d.net();
        s.netState = [net] { return static_cast<int>(net->getCurState()); };
        s.connectWiFiByPhysics = [net] {
            if (auto wifi = net->connection(21))
                wifi->connectWiFiByPhysics();
        };
        s.preferences = [net] {
            auto p = lumora::prefs::PreferenceServices::process();
            p.wlanList = [net]() -> std::optional<QStringList> {
                auto wireless = net->connection(11);
                return wireless ? wireless->netList() : std::nullopt;
            };
            return p;
        };
        return s;
    };
    return {
        {{QStringLiteral("QueryOperationName"), QStringLiteral("PreferencesOperationName"),
          QStringLiteral("AboutOperationName"), QStringLiteral("MessageMgrOperationName"),
          QStringLiteral("HelpOperationName"), QStringLiteral("UpdateOperationName"),
          QStringLiteral("ViewDataCardInfoOperationName")},
         [services](D& d) { return std::make_shared<LMMenuOperation>(services(d)); }},
        {{QStringLiteral("UrlLinkLumoraMapName"), QStringLiteral("UrlLink742MailName"),
          QStringLiteral("UrlLinkWeatherName"), QStringLiteral("UrlLink502502Name"),
          QStringLiteral("UrlLinkSonvaleName"), QStringLiteral("UrlLinkLumoraClubName"),
          QStringLiteral("UrlLinkPhotavoName"), QStringLiteral("UrlLinkKestraName"),
          QStringLiteral("UrlLinkQuilletName"), QStringLiteral("UrlLinkZentaviname"),
          QStringLiteral("UrlLinkOxlinkName"), QStringLiteral("UrlLinkDVHotlineName")},
         [services](D& d) { return std::make_shared<LMUrlLinkOperation>(services(d)); }},
        {{name(lmclient::kConnectCdma1XName), name(lmclient::kConnectCdma3GName),
          name(lmclient::kConnectPPPoEName), name(lmclient::kConnectWirelessName),
          name(lmclient::kConnectWiFiName)},
         [](D& d) { return std::make_shared<LMConnectOperation>(d.operationContext()); }},
        {{name(lmclient::kConnectAutoOperationName)},
         [](D& d) { return std::make_shared<LMAutoConnectOperation>(d.operationContext()); }},
        {{QStringLiteral("SmsOperationName")},
         [services](D& d) { return std::make_shared<LMSmsOperation>(services(d)); }},
        {{QStringLiteral("ContactsOperationName")},
         [services](D& d) { return std::make_shared<LMContactsOperation>(services(d)); }},
        {{QStringLiteral("BuyWiFiOperationName")},
         [services](D& d) { return std::make_shared<LMBuyWiFiOperation>(services(d)); }},
    };
}
