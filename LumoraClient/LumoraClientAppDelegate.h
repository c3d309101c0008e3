#pragma once
// The client's application delegate: starts the suite in a fixed order, shuts it down in a
// fixed order, owns the main window with its three views and status controls, and is the
// command bus: "OperationNotificationName" with an operation's name runs the operation
// registered under it (LMOperationCenter), or a handler the bus keeps for names it handles
// itself.
//
// Start-up and shutdown are ordered step tables (LMClientSteps.h); so is the registry's
// content. Controls and menu items of operations that are not available are disabled.
//
// Quit: requestQuit() is the one termination path ("退出" in the menu and the tray, SIGTERM,
// SIGINT and SIGHUP, the session's end, and closing the main window when the preferences say
// so). From then on the bus and the window take no event. It runs the shutdown steps inside
// the event loop, then leaves the loop; asked inside a modal loop, it
// ends every modal session first and runs the steps once those loops have returned. The steps
// begin by ending every modal session and end the current connection, waiting for it on the
// clock up to the setting "QuitHangUpSeconds" (3).
//
// Thread contract: main thread. Notifications arriving on other threads are handed to the
// main thread in the order of arrival; the bus runs operations on the main thread.
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "LumoraClient/LMClientSteps.h"
#include "LumoraClient/LMMainInbox.h"
#include "platform/foundation/NotificationCenter.h"

class LMApplicationView;
class LMAutoDialTask;
class LMClientNet;
class LMConnectView;
class LMConnectingView;
class LMDataCenter;
class LMDeviceMgr;
class LMDisconnectOperation;
class LMMainWindow;
class LMNetSignalCenter;
class LMOperation;
class LMOperationCenter;
class LMPluginContainer;
class LMStandardAT;
class LMTransRateMonitor;
class QAction;
class QMenu;
class QWidget;
struct LMOperationContext;
struct LMViewContext;
namespace lumora {
class MainTimer;
}
namespace lumora::ui {
class TrayIcon;
}

class LumoraClientAppDelegate final : public QObject {
  public:
    struct Options {
        LMClientNet* net = nullptr;                 // LMClientNet::process()
        LMDataCenter* dataCenter = nullptr;         // LMDataCenter::defaultCenter()
        LMOperationCenter* operations = nullptr;    // LMOperationCenter::defaultCenter()
        LMNetSignalCenter* signalCenter = nullptr;  // LMNetSignalCenter::defaultCenter()
        LMDeviceMgr* deviceMgr = nullptr;           // LMDeviceMgr::defaultDeviceMgr()
        // The data-card object; default: the device manager's.
        std::function<LMStandardAT*()> card;
        // Folders of the pinned application folder (default: lumora::appDir()'s).
        QString frameworksPath, pluginsPath, resourcesPath;
        // Empty: the full tables of LMClientSteps.cpp.
        std::vector<LMStep> startSteps;
        std::vector<LMStep> quitSteps;
        std::vector<LMOperationRow> operationRows;
        bool operationRowsGiven = false;  // an empty list given on purpose
        bool withTray = true;
        // Leaves the event loop at the end of the quit path; empty: QCoreApplication::exit.
        std::function<void(int exitCode)> exitLoop;
    };

    // Extension points that later steps fill (no-ops while empty).
    enum class Hook {
        WentOnLine,   // "NetEventNotifycationName" 2, after the application view shows
        WentOffLine,  // "NetEventNotifycationName" 0, before the connect view shows
        PreConnect,   // "PreConnectNotificationName"
        Reopen,       // a click on the tray icon (or a second launch)
    };

    LumoraClientAppDelegate();
    explicit LumoraClientAppDelegate(Options options);
    ~LumoraClientAppDelegate() override;

    // ---- Life
    // The launch handler: the start steps in order (once).
    void applicationDidFinishLaunching();
    // The termination handler: the quit steps in order (once).
    void applicationWillTerminate();
    // The quit path: applicationWillTerminate() inside the loop (after the modal loops, when
    // one runs), then the loop ends with `exitCode`. Later calls do nothing.
    void requestQuit(int exitCode = 0);
    bool isQuitting() const { return quitting_; }
    bool hasQuit() const { return quitDone_; }
    // Whether the start step `name` has run.
    bool didStart(const QString& name) const { return started_.count(name) > 0; }

    // ---- The bus
    void doOperationWithName(const QString& name, const QVariantMap& argument);
    // Names the bus runs itself instead of looking them up ("PassportOperationName").
    void setBusHandler(const QString& name, std::function<void(const QVariantMap&)> handler);
    // Registered (with a connection object for the connect names) or handled by the bus.
    bool isOperationAvailable(const QString& name) const;
    // Enables the views' controls and the menu items by isOperationAvailable().
    void refreshOperationControls();
    void addHook(Hook hook, std::function<void()> fn);

    // ---- Handlers (main thread; notificationHandle() hands others' posts over)
    void notificationHandle(const lumora::Notification& n);
    void switchViewWithIndex(int index);
    void updateViewOfMainUI(bool online, int netType);
    void switchConnectTypeIconByIndex(int netType);
    void switchViewIconByIndex(int index);
    void monitorTransRateThread(bool start);
    void enableDataCardMenu();
    void autoConnect3G(const QVariantMap& userInfo);
    void timerHandle();
    void pressedDisconnectButton();
    void pressedSwitcherButton();
    // The reopen: the window shown and raised, then the Reopen hooks.
    void reopen();
    // Closing the window quits when the preferences say so ("Prefermence.QuitWhenClose" 1);
    // otherwise it hides the window when the tray shows an icon, else minimises it.
    bool windowShouldClose();

    // ---- Start-up and shutdown pieces (the step tables call them)
    void setUpWindow();
    void makeViews();
    void subscribe();
    void unsubscribe();
    void initOperationList();
    void loadPlugins();
    void unloadPlugins();
    // Ends the runs of the operations, starts the disconnect of a connected current connection
    // and waits for it on the clock, at most "QuitHangUpSeconds".
    void hangUpBeforeQuit();
    void releaseViews();

    // ---- Accessors
    const Options& options() const { return options_; }
    LMClientNet& net() const;
    LMDataCenter& dataCenter() const;
    LMOperationCenter& operations() const;
    LMNetSignalCenter& signalCenter() const;
    LMDeviceMgr& deviceMgr() const;
    LMStandardAT* card() const;
    LMOperationContext operationContext() const;
    LMViewContext viewContext() const;
    QWidget* window() const;
    LMMainWindow* mainWindow() const { return window_.get(); }
    QWidget* view(int index) const;
    int curViewIndex() const { return curViewIndex_; }
    LMConnectView* connectView() const;
    LMConnectingView* connectingView() const;
    LMApplicationView* applicationView() const;
    LMPluginContainer* container() const { return container_.get(); }
    lumora::ui::TrayIcon* trayIcon() const { return tray_.get(); }
    LMDisconnectOperation* disconnectOperation() const { return disconnect_.get(); }
    LMAutoDialTask* autoDialTask() const { return autoDial_.get(); }
    LMTransRateMonitor* rateMonitor() const { return rate_.get(); }
    lumora::MainTimer* fallbackTimer() const { return fallbackTimer_; }
    QAction* action(const char* objectName) const;
    // The menu bar's data-card item (second menu, tag 203); null without one.
    QAction* dataCardMenuItem() const;
    bool isOnline() const { return online_; }

  private:
    void quitOutsideModals(int exitCode);
    void runHooks(Hook hook);
    // Whether a connect, automatic-connect or disconnect run has not ended yet.
    bool connectionRunUnderWay();
    void setConnectTypeIcon(const QString& image, const QString& title);

    Options options_;
    std::unique_ptr<LMMainWindow> window_;
    std::map<int, QPointer<QWidget>> viewDictionary_;
    int curViewIndex_ = -1;
    bool online_ = false;
    std::unique_ptr<LMPluginContainer> container_;
    std::unique_ptr<lumora::ui::TrayIcon> tray_;
    std::unique_ptr<QMenu> trayMenu_;
    std::shared_ptr<LMDisconnectOperation> disconnect_;
    std::unique_ptr<LMAutoDialTask> autoDial_;
    std::unique_ptr<LMTransRateMonitor> rate_;
    lumora::MainTimer* fallbackTimer_ = nullptr;
    LMMainInbox inbox_;
    bool subscribed_ = false;
    std::map<QString, std::function<void(const QVariantMap&)>> busHandlers_;
    std::map<Hook, std::vector<std::function<void()>>> hooks_;
    std::set<QString> started_;
    bool launched_ = false;
    bool quitting_ = false;
    bool quitDone_ = false;
};
