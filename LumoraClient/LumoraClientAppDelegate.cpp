/*
 * Ties the client together: it builds the main window, its views, the tray and the operation
 * registry, and routes events between them. Launch and termination run the step lists held in the
 * options. Menu items post operation names, which return through notificationHandle() and reach a
 * bus handler or a registered operation in doOperationWithName(). Net events switch the view,
 * refresh the tool bar and may lead to a 3G dial after WiFi is lost. The work is done on the main
 * thread, and once quitting_ is set the notifications that still arrive are dropped.
 */
#include "LumoraClient/LumoraClientAppDelegate.h"

#include <QAction>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QEventLoop>
#include <QMenu>
#include <QMenuBar>
#include <QStackedWidget>
#include <QToolBar>
#include <chrono>
#include <cstdio>

#include "LMCdmaMgr/LMDeviceMgr.h"
#include "LMDataMgr/LMDataCenter.h"
#include "LumoraClient/ClientNames.h"
#include "LumoraClient/LMClientNet.h"
#include "LumoraClient/LMClientParts.h"
#include "LumoraClient/LMConnectOperation.h"
#include "LumoraClient/LMContainer.h"
#include "LumoraClient/LMMainWindow.h"
#include "LumoraClient/LMNetSignalCenter.h"
#include "LumoraClient/LMOperation.h"
#include "LumoraClient/LMTransRate.h"
#include "LumoraClient/LMViews.h"
#include "include/LMClientNotifications.h"
#include "include/LMNetConn.h"
#include "include/LMStandardAT.h"
#include "platform/core/AppPaths.h"
#include "platform/foundation/Async.h"
#include "platform/foundation/Deployment.h"
#include "platform/foundation/Localization.h"
#include "platform/foundation/MainTimer.h"
#include "platform/ui/Prompter.h"
#include "platform/ui/TrayIcon.h"
#include "platform/ui/art/Art.h"
#include "ui_LumoraMainWindow.h"

using namespace std::chrono_literals;

namespace {
using lumora::client::center;
using lumora::client::name;

void console(const QString& line) {
    std::fprintf(stderr, "%s\n", line.toUtf8().constData());
}

// The connection-type item by net type; any other type is the last row's.
struct ConnectTypeRow {
    int netType;
    const char* image;
    const char* title;
};
const ConnectTypeRow kConnectTypes[] = {
    {lmnet::kNetTypeADSL, "icon_flag_adsl.png", "已连接ADSL"},
    {lmnet::kNetTypeWireless, "icon_flag_wireless.png", "已连接WLAN"},
    {lmnet::kNetTypeWiFi, "icon_flag_wlan.png", "已连接WiFi"},
    {lmnet::kNetTypeCdma1X, "icon_flag_1x.png", "已连接1X"},
    {lmnet::kNetTypeCdma3G, "icon_flag_3g.png", "已连接3G"},
    {lmnet::kNetTypeNone, "icon_signal.png", "未知网络"},
};
// Taken when the scan of kConnectTypes finds no row. kNetTypeNone has a row of its own there, so
// only types missing from the table end here.
const ConnectTypeRow kOtherConnectType = {lmnet::kNetTypeOther, "lan.png", "已连接网络"};

const char* const kConnectNames[] = {lmclient::kConnectCdma1XName, lmclient::kConnectCdma3GName,
                                     lmclient::kConnectPPPoEName, lmclient::kConnectWirelessName,
                                     lmclient::kConnectWiFiName};

// Returns 0 for a name that is not one of the five connect operations. isOperationAvailable()
// reads 0 as "needs no connection object", so a type in this table must not be 0.
int connectNameType(const QString& opName) {
    const std::pair<const char*, int> types[] = {
        {lmclient::kConnectCdma1XName, lmnet::kNetTypeCdma1X},
        {lmclient::kConnectCdma3GName, lmnet::kNetTypeCdma3G},
        {lmclient::kConnectPPPoEName, lmnet::kNetTypeADSL},
        {lmclient::kConnectWirelessName, lmnet::kNetTypeWireless},
        {lmclient::kConnectWiFiName, lmnet::kNetTypeWiFi},
    };
    for (const auto& [n, t] : types)
        if (opName == QLatin1String(n))
            return t;
    return 0;
}

QIcon icon(const char* image) {
    return QIcon(QPixmap::fromImage(lumora::ui::art::image(name(image))));
}

// Every action of the main window, menus and toolbar, by objectName: a menu item posts its
// operation on the bus, the toolbar's buttons run the delegate's handlers, and the status items
// (type and rates) only show. The layout makes the actions children of the window, whichever
// menu or toolbar shows them.
struct WindowActionRow {
    const char* objectName;
    const char* operation;                        // posted on the bus; null: none
    void (*handler)(LumoraClientAppDelegate& d);  // null: none
};
// A row fills at most one of the two columns: the constructor tests the operation first and would
// ignore a handler set beside it. A row with neither gets no click connection.
const WindowActionRow kWindowActions[] = {
    {"onAboutMenuEvent", "AboutOperationName", nullptr},
    {"onUpdateMenuEvent", "UpdateOperationName", nullptr},
    {"onSetMenuEvent", "PreferencesOperationName", nullptr},
    {"quitAction", nullptr, [](LumoraClientAppDelegate& d) { d.requestQuit(); }},
    {"onQueryMenuEvent", "QueryOperationName", nullptr},
    {"onMessageMgrMenuEvent", "MessageMgrOperationName", nullptr},
    {"onDataCardInfoMenuEvent", "ViewDataCardInfoOperationName", nullptr},
    {"onHelpMenuEvent", "HelpOperationName", nullptr},
    {"connectType", nullptr, nullptr},
    // The statistics pop-over follows the pointer over it (LMNetStatistics).
    {"downloadRate", nullptr, nullptr},
    {"uploadRate", nullptr, nullptr},
    {"connectState", nullptr, [](LumoraClientAppDelegate& d) { d.pressedDisconnectButton(); }},
    {"viewSwitcher", nullptr, [](LumoraClientAppDelegate& d) { d.pressedSwitcherButton(); }},
};

// Each name here has its branch in notificationHandle(). A name added only to this list would be
// delivered and then ignored.
const std::vector<const char*> kObserved = {
    lmclient::kSwitchViewNotificationName,
    lmclient::kNetEventNotificationName,
    lmclient::kOperationNotificationName,
    lmclient::kPreConnectNotificationName,
    lmclient::kPassportLogin,
    lmclient::kPassportLogout,
    "DeviceNotificationName",
    "DeviceOpenProblemNotificationName",
};

}  // namespace

// ---- LMMainWindow ----

LMMainWindow::LMMainWindow(QWidget* parent)
    : QMainWindow(parent), ui_(std::make_unique<Ui::LumoraMainWindow>()) {
    ui_->setupUi(this);
}

LMMainWindow::~LMMainWindow() = default;

QStackedWidget* LMMainWindow::viewStack() const {
    return ui_->viewStack;
}

QToolBar* LMMainWindow::toolBar() const {
    return ui_->mainToolBar;
}

// Without a shouldClose_ callback the window closes as usual. The delegate's callback,
// windowShouldClose(), agrees only while the client is quitting; before that a close becomes
// hiding, minimizing or a quit request.
void LMMainWindow::closeEvent(QCloseEvent* event) {
    if (shouldClose_ && !shouldClose_()) {
        event->ignore();
        return;
    }
    QMainWindow::closeEvent(event);
}

// ---- LumoraClientAppDelegate ----

LumoraClientAppDelegate::LumoraClientAppDelegate() : LumoraClientAppDelegate(Options{}) {}

LumoraClientAppDelegate::LumoraClientAppDelegate(Options options) : options_(std::move(options)) {
    if (options_.startSteps.empty())
        options_.startSteps = lmStartSteps();
    if (options_.quitSteps.empty())
        options_.quitSteps = lmQuitSteps();
    // For the step lists and paths, empty means "use the default". An empty list of operation rows
    // can be intended, so operationRowsGiven tells that case apart and keeps the defaults out.
    if (!options_.operationRowsGiven && options_.operationRows.empty())
        options_.operationRows = lmOperationRows();
    const QString app = QString::fromStdString(lumora::appDir());
    if (options_.frameworksPath.isEmpty())
        options_.frameworksPath = app + QStringLiteral("/Frameworks");
    if (options_.pluginsPath.isEmpty())
        options_.pluginsPath = app + QStringLiteral("/PlugIns");
    if (options_.resourcesPath.isEmpty())
        options_.resourcesPath = app + QStringLiteral("/Resources");

    // The window comes first: action() searches its children, and the loop below connects what it
    // finds there.
    window_ = std::make_unique<LMMainWindow>();
    window_->setShouldClose([this] { return windowShouldClose(); });
    fallbackTimer_ = new lumora::MainTimer(this, lumora::MainTimer::Mode::Default);
    rate_ = std::make_unique<LMTransRateMonitor>([this] { return net().getCurConn(); },
                                                 [this](const QString& down, const QString& up) {
                                                     action("downloadRate")->setText(down);
                                                     action("uploadRate")->setText(up);
                                                 });
    // The disconnect operation and the automatic dial exist from the start: the disconnect
    // button and shutdown reach the one, start-up arms the other.
    disconnect_ = std::make_shared<LMDisconnectOperation>(operationContext());
    autoDial_ = std::make_unique<LMAutoDialTask>(operationContext());

    for (const WindowActionRow& row : kWindowActions) {
        QAction* a = action(row.objectName);
        if (!a) {
            console(QStringLiteral("[LumoraClient] the main window has no action %1")
                        .arg(name(row.objectName)));
            continue;
        }
        if (row.operation) {
            a->setProperty("operation", name(row.operation));
            connect(a, &QAction::triggered, this,
                    [op = name(row.operation)] { lmPostOperation(op); });
        } else if (row.handler) {
            connect(a, &QAction::triggered, this, [this, run = row.handler] { run(*this); });
        }
    }
    action("downloadRate")->setIcon(icon("rate_down.png"));
    action("uploadRate")->setIcon(icon("rate_up.png"));
    action("downloadRate")->setToolTip(QStringLiteral("下载速度"));
    action("uploadRate")->setToolTip(QStringLiteral("上传速度"));
}

// The order matters. Closing the inbox and unsubscribing come first, so that no notification
// starts work on a half-destroyed object. The rate monitor and the two operations go before the
// window, because their callbacks reach into it.
LumoraClientAppDelegate::~LumoraClientAppDelegate() {
    inbox_.close();
    unsubscribe();
    rate_.reset();
    autoDial_.reset();
    disconnect_.reset();
    // The views first: their observers go before the window that holds them.
    releaseViews();
    window_.reset();
}

// This accessor and the four below use the object given in the options and otherwise the shared
// default. They decide anew at each call, so nothing here stores the result.
LMClientNet& LumoraClientAppDelegate::net() const {
    return options_.net ? *options_.net : LMClientNet::process();
}
LMDataCenter& LumoraClientAppDelegate::dataCenter() const {
    return options_.dataCenter ? *options_.dataCenter : LMDataCenter::defaultCenter();
}
LMOperationCenter& LumoraClientAppDelegate::operations() const {
    return options_.operations ? *options_.operations : LMOperationCenter::defaultCenter();
}
LMNetSignalCenter& LumoraClientAppDelegate::signalCenter() const {
    return options_.signalCenter ? *options_.signalCenter : LMNetSignalCenter::defaultCenter();
}
LMDeviceMgr& LumoraClientAppDelegate::deviceMgr() const {
    return options_.deviceMgr ? *options_.deviceMgr : LMDeviceMgr::defaultDeviceMgr();
}
// A card function in the options decides alone, even when it returns null. Otherwise the device
// manager is asked only once its start step counts as done; until then the result is null, which
// callers must expect.
LMStandardAT* LumoraClientAppDelegate::card() const {
    if (options_.card)
        return options_.card();
    return didStart(QStringLiteral("deviceManager")) ? deviceMgr().cdmaObj() : nullptr;
}

LMOperationContext LumoraClientAppDelegate::operationContext() const {
    LMOperationContext c;
    c.net = &net();
    c.dataCenter = &dataCenter();
    // Passed as a function, so an operation gets window_ as it is when it asks. The function holds
    // this, so a context must not be used after the delegate is gone.
    c.window = [this]() -> QWidget* { return window_.get(); };
    return c;
}

LMViewContext LumoraClientAppDelegate::viewContext() const {
    LMViewContext c;
    c.operations = &operations();
    c.signalCenter = &signalCenter();
    // The views ask the delegate itself, so a control in a view and a menu item follow the same
    // rule for the same operation name.
    c.available = [this](const QString& n) { return isOperationAvailable(n); };
    return c;
}

QWidget* LumoraClientAppDelegate::window() const {
    return window_.get();
}

// Null before makeViews() and again after releaseViews(), and for an index without a view. The
// three typed accessors below pass that null on, since dynamic_cast of a null pointer gives null.
QWidget* LumoraClientAppDelegate::view(int index) const {
    const auto it = viewDictionary_.find(index);
    return it == viewDictionary_.end() ? nullptr : it->second.data();
}
LMConnectView* LumoraClientAppDelegate::connectView() const {
    return dynamic_cast<LMConnectView*>(view(lmclient::kConnectView));
}
LMConnectingView* LumoraClientAppDelegate::connectingView() const {
    return dynamic_cast<LMConnectingView*>(view(lmclient::kConnectingView));
}
LMApplicationView* LumoraClientAppDelegate::applicationView() const {
    return dynamic_cast<LMApplicationView*>(view(lmclient::kApplicationView));
}

// Searches all descendants of the window by objectName at each call; an unknown name gives null.
QAction* LumoraClientAppDelegate::action(const char* objectName) const {
    return window_->findChild<QAction*>(name(objectName));
}

// ---- Life ----

void LumoraClientAppDelegate::applicationDidFinishLaunching() {
    if (launched_)
        return;
    launched_ = true;
    for (const LMStep& step : options_.startSteps) {
        // Tested before each step, because a step can itself cause a quit request. The remaining
        // steps are then not run.
        if (quitting_)
            return;
        step.run(*this);
        // Entered after the step has returned, so code running inside a step does not yet find its
        // own name here.
        started_.insert(step.name);
    }
}

void LumoraClientAppDelegate::applicationWillTerminate() {
    // requestQuit() runs the quit steps before it ends the loop. A later call, when the loop has
    // ended, finds them done and must not run them twice.
    if (quitDone_)
        return;
    // Also when the platform ends the loop without the quit path: events that arrive while the
    // steps wait are refused.
    quitting_ = true;
    for (const LMStep& step : options_.quitSteps)
        step.run(*this);
    quitDone_ = true;
}

// Only the first request counts, and its exit code is the one used. quitting_ is set at once, even
// if the shutdown itself has to wait for modal loops to return.
void LumoraClientAppDelegate::requestQuit(int exitCode) {
    if (quitting_)
        return;
    // From here the bus and the window take no event.
    quitting_ = true;
    quitOutsideModals(exitCode);
}

void LumoraClientAppDelegate::quitOutsideModals(int exitCode) {
    // Asked inside a modal loop (a dialog, perhaps one a worker waits for): the code after that
    // loop would go on with objects the shutdown destroys, and the worker would never be joined.
    // The loops end first; the shutdown runs once they have all returned.
    if (lumora::mainModalDepth() > 0) {
        lumora::ui::Prompter::current().abortAllModals(0);
        // The retry measures the depth again, so a loop that is still returning simply causes
        // another round.
        lumora::runOnMain(this, [this, exitCode] { quitOutsideModals(exitCode); });
        return;
    }
    applicationWillTerminate();
    if (options_.exitLoop)
        options_.exitLoop(exitCode);
    else
        QCoreApplication::exit(exitCode);
}

// ---- Start-up pieces ----

void LumoraClientAppDelegate::setUpWindow() {
    window_->setAcceptDrops(false);
    window_->setWindowTitle(lumora::localized(QStringLiteral("Lumora")));
    // The pattern goes behind the views only: styles shade the tool bar and menus from the
    // window colour, which a pattern brush gives as black.
    QWidget* back = window_->viewStack();
    QPalette palette = back->palette();
    palette.setBrush(QPalette::Window, QBrush(lumora::ui::art::image(QStringLiteral("背景1.png"))));
    back->setPalette(palette);
    back->setAutoFillBackground(true);
    // Without the tray, tray_ stays null, and windowShouldClose() then minimizes the window
    // instead of hiding it.
    if (options_.withTray) {
        tray_ = lumora::ui::TrayIcon::create();
        tray_->setIcon(lumora::ui::art::image(QStringLiteral("AppIcon.png")));
        tray_->setToolTip(lumora::localized(QStringLiteral("Lumora")));
        trayMenu_ = std::make_unique<QMenu>();
        trayMenu_->setObjectName(QStringLiteral("trayMenu"));
        QAction* show = trayMenu_->addAction(QStringLiteral("显示主窗口"));
        show->setObjectName(QStringLiteral("trayShow"));
        connect(show, &QAction::triggered, this, [this] { reopen(); });
        trayMenu_->addSeparator();
        QAction* quit = trayMenu_->addAction(QStringLiteral("退出"));
        quit->setObjectName(QStringLiteral("trayQuit"));
        connect(quit, &QAction::triggered, this, [this] { requestQuit(); });
        // trayMenu_ stays the owner; the tray only gets the pointer, so the menu must live as long
        // as the tray can open it.
        tray_->setMenu(trayMenu_.get());
        connect(tray_.get(), &lumora::ui::TrayIcon::clicked, this, [this] { reopen(); });
        tray_->show();
    }
}

void LumoraClientAppDelegate::makeViews() {
    // Forces the first switch below to take effect. If the index were already that of the connect
    // view, switchViewWithIndex() would return at once and set neither the page nor the switcher's
    // icon.
    curViewIndex_ = -1;
    QStackedWidget* stack = window_->viewStack();
    auto* connectView = new LMConnectView(viewContext(), stack);
    auto* connecting = new LMConnectingView(viewContext(), stack);
    // Given the dock tile: a connection that reports itself disconnected greys it.
    connecting->setDockReset(lmDockReset(*this));
    auto* application = new LMApplicationView(viewContext(), stack);
    // The pages go in by view index: 0 connecting, 1 connect, 2 application. Switching looks the
    // widget up in viewDictionary_ and does not depend on this order.
    for (QWidget* v : {static_cast<QWidget*>(connecting), static_cast<QWidget*>(connectView),
                       static_cast<QWidget*>(application)})
        stack->addWidget(v);
    // The dictionary must be filled before switchViewWithIndex(), which ignores an index it cannot
    // find there.
    viewDictionary_[lmclient::kConnectView] = connectView;
    viewDictionary_[lmclient::kConnectingView] = connecting;
    viewDictionary_[lmclient::kApplicationView] = application;
    switchViewWithIndex(lmclient::kConnectView);
    window_->show();
}

void LumoraClientAppDelegate::subscribe() {
    // A second subscription would add every observer again, and each notification would then be
    // handled twice.
    if (subscribed_)
        return;
    subscribed_ = true;
    for (const char* n : kObserved) {
        // A notification observed on the main thread is handled directly and can overtake those of
        // other threads still waiting in the inbox. The order of arrival holds only among the
        // latter.
        center().addObserver(this, name(n), {},
                             [this, inbox = inbox_](const lumora::Notification& note) {
                                 // The bus and the window work on the main thread: posts of other
                                 // threads wait their turn there, in the order they came.
                                 if (lumora::isMainThread())
                                     notificationHandle(note);
                                 else
                                     inbox.post([this, note] { notificationHandle(note); });
                             });
    }
}

void LumoraClientAppDelegate::unsubscribe() {
    if (!subscribed_)
        return;
    subscribed_ = false;
    center().removeObserver(this);
}

void LumoraClientAppDelegate::initOperationList() {
    LMOperationCenter& registry = operations();
    for (const LMOperationRow& row : options_.operationRows) {
        // A row may decline by returning null. Its names then stay unregistered, and
        // isOperationAvailable() refuses them unless a bus handler takes them.
        std::shared_ptr<LMOperation> op = row.make(*this);
        if (!op)
            continue;
        // One object can serve several names. doOperationWithName() passes the name along, so the
        // operation can tell which one was asked for.
        for (const QString& n : row.names)
            registry.setOperation(op, n);
    }
}

void LumoraClientAppDelegate::loadPlugins() {
    container_ = std::make_unique<LMPluginContainer>(options_.pluginsPath, options_.resourcesPath);
    container_->loadWithConfigFile();
}

void LumoraClientAppDelegate::unloadPlugins() {
    // The container object itself stays alive after this; releaseViews() destroys it once the
    // views are deleted.
    if (container_)
        container_->unload();
}

void LumoraClientAppDelegate::hangUpBeforeQuit() {
    // Runs still under way end here: their pauses and next tasks must not start anything now.
    for (const auto& op : operations().operations())
        if (auto* t = dynamic_cast<LMTaskOperation*>(op.get()))
            t->endRun();
    if (!disconnect_)
        return;
    // Ends an earlier disconnect run as well, so that the press below starts from a clean state.
    disconnect_->endRun();
    pressedDisconnectButton();
    // If the press started no run there is nothing to wait for, and the shutdown goes on without
    // delay.
    if (disconnect_->hasRun()) {
        // The longest wait for the hang-up. With no setting it is 3 seconds; a negative value, say
        // -2, is raised to 0 below, so the timer is due at once.
        const double seconds =
            lumora::clientSetting(QStringLiteral("QuitHangUpSeconds"), 3).toDouble();
        // The final shutdown's wait (a quit step: card and network events are refused): the
        // run's steps and the hand-overs it waits for run meanwhile, the user's input does not.
        bool ended = false;
        lumora::MainTimer deadline(this, lumora::MainTimer::Mode::Common);
        deadline.start(std::chrono::duration_cast<lumora::Clock::Duration>(
                           std::chrono::duration<double>(std::max(0.0, seconds))),
                       false, [&ended](lumora::MainTimer&) { ended = true; });
        // Whichever comes first, the run's end or the deadline, sets ended. The callback refers to
        // that local variable, so it must be removed again before this block is left.
        disconnect_->setRunEnded([&ended] { ended = true; });
        // WaitForMoreEvents sleeps until something arrives, so the deadline timer is also what
        // wakes the loop when the run stays silent.
        while (!ended)
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents |
                                            QEventLoop::WaitForMoreEvents);
        disconnect_->setRunEnded({});
    }
    // After a time-out the run is still under way; it is ended here so that none of its steps
    // continues into the rest of the shutdown.
    disconnect_->endRun();
    // The run's end restarted the monitor.
    net().stopNetMonitor();
}

void LumoraClientAppDelegate::releaseViews() {
    for (auto& [index, v] : viewDictionary_)
        delete v.data();
    // Afterwards view() returns null, so later refreshes skip the views, and a second call, such
    // as the destructor's, finds nothing to delete.
    viewDictionary_.clear();
    container_.reset();
}

// ---- The bus ----

void LumoraClientAppDelegate::setBusHandler(const QString& opName,
                                            std::function<void(const QVariantMap&)> handler) {
    // A later handler for the same name replaces the earlier one. A handler also takes precedence
    // over an operation registered under that name.
    busHandlers_[opName] = std::move(handler);
}

void LumoraClientAppDelegate::addHook(Hook hook, std::function<void()> fn) {
    hooks_[hook].push_back(std::move(fn));
}

void LumoraClientAppDelegate::runHooks(Hook hook) {
    const auto it = hooks_.find(hook);
    if (it == hooks_.end())
        return;
    // Works on a copy, so a function may add hooks while it runs without disturbing the loop. One
    // added that way first runs the next time.
    const auto fns = it->second;
    for (const auto& fn : fns)
        fn();
}

bool LumoraClientAppDelegate::isOperationAvailable(const QString& opName) const {
    if (busHandlers_.count(opName))
        return true;
    if (!operations().isRegistered(opName))
        return false;
    // For example, kConnectWiFiName gives kNetTypeWiFi and is available only while net() has a
    // connection object for that type. "AboutOperationName" gives 0 and needs only its
    // registration.
    if (const int type = connectNameType(opName))
        return net().connection(type) != nullptr;
    return true;
}

void LumoraClientAppDelegate::refreshOperationControls() {
    if (auto* v = connectView())
        v->updateAvailability();
    if (auto* v = applicationView())
        v->updateAvailability();
    // Rows without an operation are left alone: connectState and viewSwitcher get their enabled
    // state from updateViewOfMainUI().
    for (const WindowActionRow& row : kWindowActions)
        if (QAction* a = row.operation ? action(row.objectName) : nullptr)
            a->setEnabled(isOperationAvailable(name(row.operation)));
    // Comes last, because the loop judges by availability alone, while the data card item also
    // needs a loaded card.
    enableDataCardMenu();
}

void LumoraClientAppDelegate::doOperationWithName(const QString& opName,
                                                  const QVariantMap& argument) {
    if (const auto it = busHandlers_.find(opName); it != busHandlers_.end()) {
        // Copied before the call, so that a handler which replaces its own entry does not destroy
        // the function being run.
        const auto handler = it->second;
        handler(argument);
        return;
    }
    std::shared_ptr<LMOperation> op = operations().operationForName(opName);
    if (!op)
        return;
    // Set before the operation starts, so that a cancel arriving while it runs finds it as the
    // current one. Names taken by a bus handler leave the current operation unchanged.
    operations().setCurOperation(op);
    // A false result means the operation did not take the call with its argument; it is then
    // started by name alone.
    if (!op->doOperationWithArgument(opName, argument))
        op->doOperation(opName);
}

// ---- Handlers ----

void LumoraClientAppDelegate::notificationHandle(const lumora::Notification& n) {
    if (quitting_)
        return;
    if (n.name == name(lmclient::kSwitchViewNotificationName)) {
        // A notification without an index reads as 0, which is the connecting view.
        switchViewWithIndex(n.userInfo.value(name(lmclient::kViewIndexKey)).toInt());
        // A requested view switch also puts the window in its off-line look: tool bar hidden, rate
        // monitor stopped. The next net event sets it again from the reported state.
        updateViewOfMainUI(false, lmnet::kNetTypeNone);
    } else if (n.name == name(lmclient::kNetEventNotificationName)) {
        // Without this test an empty notification would be read as type 0 and state 0 and treated
        // as a real report.
        if (n.userInfo.isEmpty())
            return;
        const int t = n.userInfo.value(name(lmnet::kNetTypeKey)).toInt();
        const int s = n.userInfo.value(name(lmnet::kNetStateKey)).toInt();
        console(QStringLiteral("_neteventnotification, nettype:%1,state:%2").arg(t).arg(s));
        // Every state except connected counts as off line for the tool bar, but only the idle
        // state may bring back the connect view. States in between leave the current view in
        // place.
        bool online = false;
        if (s == lmnet::kStateConnected) {
            switchViewWithIndex(lmclient::kApplicationView);
            runHooks(Hook::WentOnLine);
            online = true;
        } else if (s == lmnet::kStateIdle) {
            runHooks(Hook::WentOffLine);
            // A connect or disconnect run stops the monitor until it ends: an off-line report
            // handled meanwhile was made before the run began and must not take its progress
            // away (the run's end shows the connect view itself when it has to).
            if (!connectionRunUnderWay())
                switchViewWithIndex(lmclient::kConnectView);
        }
        updateViewOfMainUI(online, t);
        autoConnect3G(n.userInfo);
    } else if (n.name == name(lmclient::kOperationNotificationName)) {
        if (n.object.isText())
            doOperationWithName(n.object.text(), n.userInfo);
    } else if (n.name == name(lmclient::kPreConnectNotificationName)) {
        runHooks(Hook::PreConnect);
    } else if (n.name == name(lmclient::kPassportLogin)) {
        window_->setWindowTitle(
            QStringLiteral("%1(%2)").arg(lumora::localized(QStringLiteral("Lumora")),
                                         n.userInfo.value(QStringLiteral("UserName")).toString()));
    } else if (n.name == name(lmclient::kPassportLogout)) {
        window_->setWindowTitle(lumora::localized(QStringLiteral("Lumora")));
    } else if (n.name == QLatin1String("DeviceNotificationName")) {
        enableDataCardMenu();
    } else if (n.name == QLatin1String("DeviceOpenProblemNotificationName")) {
        // The card's port stays busy or not ours; the device manager goes on waiting for it.
        lumora::ui::Prompter::current().beginSheet(
            window_.get(),
            lumora::ui::Alert::notice(n.userInfo.value(QStringLiteral("Description")).toString()),
            {});
    }
}

void LumoraClientAppDelegate::switchViewWithIndex(int index) {
    if (index == curViewIndex_)
        return;
    QWidget* v = view(index);
    if (!v)
        return;
    // Recorded only once the view is known to exist, so a request for an unknown index changes
    // nothing and the next valid one still works.
    curViewIndex_ = index;
    window_->viewStack()->setCurrentWidget(v);
    switchViewIconByIndex(index);
}

void LumoraClientAppDelegate::switchConnectTypeIconByIndex(int netType) {
    for (const ConnectTypeRow& row : kConnectTypes) {
        if (row.netType == netType) {
            setConnectTypeIcon(name(row.image), QString::fromUtf8(row.title));
            return;
        }
    }
    setConnectTypeIcon(name(kOtherConnectType.image), QString::fromUtf8(kOtherConnectType.title));
}

void LumoraClientAppDelegate::setConnectTypeIcon(const QString& image, const QString& title) {
    QAction* a = action("connectType");
    a->setIcon(QIcon(QPixmap::fromImage(lumora::ui::art::image(image))));
    a->setText(title);
    // Keeps the image name readable on the action, since an icon made from a pixmap does not carry
    // it.
    a->setProperty("image", image);
}

// The button names its destination, not the current view: on the connect view it offers the
// applications, on the application view the network. On the connecting view it is blank, and
// pressedSwitcherButton() does nothing there.
void LumoraClientAppDelegate::switchViewIconByIndex(int index) {
    QAction* a = action("viewSwitcher");
    if (index == lmclient::kConnectView) {
        a->setIcon(icon("appView_normal.png"));
        a->setText(QStringLiteral("切换应用"));
        a->setProperty("image", QStringLiteral("appView_normal.png"));
    } else if (index == lmclient::kApplicationView) {
        a->setIcon(icon("netView_normal.png"));
        a->setText(QStringLiteral("切换网络"));
        a->setProperty("image", QStringLiteral("netView_normal.png"));
    } else {
        a->setIcon(QIcon());
        a->setText(QString());
        a->setProperty("image", QString());
    }
}

// The type decides what can be hung up, the online flag whether it can be now. Connected over
// WiFi, the tool bar shows with both buttons enabled; a connection of kNetTypeOther enables only
// the switcher; with kNetTypeNone both are off, whatever the flag says.
void LumoraClientAppDelegate::updateViewOfMainUI(bool online, int netType) {
    online_ = online;
    window_->toolBar()->setVisible(online);
    switchConnectTypeIconByIndex(netType);
    monitorTransRateThread(online);
    QAction* disconnect = action("connectState");
    QAction* switcher = action("viewSwitcher");
    if (netType == lmnet::kNetTypeNone) {
        disconnect->setEnabled(false);
        switcher->setEnabled(false);
        disconnect->setText(QStringLiteral("已联网"));
    } else if (netType == lmnet::kNetTypeOther) {
        // Brought up outside the client: nothing to hang up.
        disconnect->setEnabled(false);
        disconnect->setText(QStringLiteral("已联网"));
        switcher->setEnabled(online);
    } else {
        disconnect->setEnabled(online);
        disconnect->setText(QStringLiteral("断开"));
        switcher->setEnabled(online);
    }
}

void LumoraClientAppDelegate::monitorTransRateThread(bool start) {
    console(QStringLiteral("---->create thread."));
    // Stopped even when it is about to start again, so each on-line report begins a new
    // measurement. The titles are reset after the stop, so that no old reading stays on the
    // buttons.
    rate_->stop();
    action("downloadRate")->setText(lmclient::zeroRateTitle());
    action("uploadRate")->setText(lmclient::zeroRateTitle());
    if (start)
        rate_->start();
}

// Found by position and tag: the second menu of the bar, and in it the action tagged 203. If that
// menu is moved or the tag changed, this returns null and enableDataCardMenu() leaves the item as
// it is.
QAction* LumoraClientAppDelegate::dataCardMenuItem() const {
    const QList<QAction*> menus = window_->menuBar()->actions();
    if (menus.size() <= 1 || !menus.at(1)->menu())
        return nullptr;
    for (QAction* a : menus.at(1)->menu()->actions())
        if (a->property("tag").toInt() == 203)
            return a;
    return nullptr;
}

void LumoraClientAppDelegate::enableDataCardMenu() {
    QAction* item = dataCardMenuItem();
    if (!item)
        return;
    LMStandardAT* c = card();
    // A missing card object counts as not loaded, which disables the item.
    const bool loaded = c && c->IsLoaded();
    console(QStringLiteral("menu title:%1").arg(item->text()));
    item->setEnabled(loaded &&
                     isOperationAvailable(name(lmclient::kViewDataCardInfoOperationName)));
}

void LumoraClientAppDelegate::autoConnect3G(const QVariantMap& userInfo) {
    const QVariant old = userInfo.value(QStringLiteral("OldNetType"));
    const auto oldType = lmConfigNumber(old);
    // A missing or unreadable old type becomes -1, so the fallback goes on only when the report
    // names WiFi as the connection that was there before.
    if ((oldType ? static_cast<int>(*oldType) : -1) != lmnet::kNetTypeWiFi)
        return;
    const auto state = lmConfigNumber(userInfo.value(name(lmnet::kNetStateKey)));
    // Any state other than 0 stops the fallback, while a report without a state passes. With old
    // type WiFi, state 0 and the setting at 1, the timer below is started.
    if (state && *state != 0)
        return;
    const auto flag = lmConfigNumber(dataCenter().configTable().configDictionary().value(
        u"NetworkProfile.AutomaticConnection.ConnectVia3GIfWiFiLost"));
    // The setting must be exactly 1; an absent or unreadable value leaves the fallback off.
    if (!flag || *flag != 1)
        return;
    // Nothing is dialled here. After one second timerHandle() first asks the card for its signal.
    fallbackTimer_->start(1s, false, [this](lumora::MainTimer&) { timerHandle(); });
}

void LumoraClientAppDelegate::timerHandle() {
    LMStandardAT* c = card();
    // quitting_ is tested here and again in the answer, because a quit can begin while the worker
    // waits for the card.
    if (!c || quitting_)
        return;
    // A command to the card: asked on a worker; the answer counts only while the client runs.
    lumora::runAsync(
        this, [c] { return c->getHdrSignal(); },
        [this](int bars) {
            // A result of 0 or below means no dial. With 3, for instance, the 3G operation is
            // posted and comes back through the bus like a press of its button.
            if (bars > 0 && !quitting_)
                lmPostOperation(name(lmclient::kConnectCdma3GName));
        });
}

bool LumoraClientAppDelegate::connectionRunUnderWay() {
    // Asked separately, because the delegate makes this operation itself and the registry need not
    // contain it.
    if (disconnect_ && disconnect_->hasRun())
        return true;
    for (const auto& op : operations().operations())
        if (auto* t = dynamic_cast<LMTaskOperation*>(op.get()); t && t->hasRun())
            return true;
    return false;
}

// Runs the operation directly and not through the bus. hangUpBeforeQuit() depends on that, since
// notificationHandle() refuses everything once quitting_ is set.
void LumoraClientAppDelegate::pressedDisconnectButton() {
    if (disconnect_)
        disconnect_->doOperation(QString());
}

void LumoraClientAppDelegate::pressedSwitcherButton() {
    if (curViewIndex_ == lmclient::kConnectView)
        switchViewWithIndex(lmclient::kApplicationView);
    else if (curViewIndex_ == lmclient::kApplicationView)
        switchViewWithIndex(lmclient::kConnectView);
}

void LumoraClientAppDelegate::reopen() {
    // The window may be hidden or minimized, depending on how windowShouldClose() put it away, so
    // it is shown, restored, raised and activated in turn.
    window_->show();
    window_->showNormal();
    window_->raise();
    window_->activateWindow();
    runHooks(Hook::Reopen);
}

bool LumoraClientAppDelegate::windowShouldClose() {
    if (quitting_)
        return true;
    // The basic page's "关闭主窗口时": 1 is 退出客户端, the same quit as 退出, which hangs up.
    const auto quitWhenClose = lmConfigNumber(
        dataCenter().configTable().configDictionary().value(u"Prefermence.QuitWhenClose"));
    if (quitWhenClose && *quitWhenClose == 1) {
        // The close itself is still refused: the quit path runs the shutdown and ends the loop,
        // and the window stays until the delegate destroys it.
        requestQuit();
        return false;
    }
    // Hidden only when the tray can bring the window back through reopen(); otherwise it is
    // minimized and stays within the user's reach.
    if (tray_ && tray_->isAvailable())
        window_->hide();
    else
        window_->showMinimized();
    return false;
}
