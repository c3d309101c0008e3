/*
 * Carries out the client's link, menu, SMS, contacts and Wi-Fi shop commands. The operations reach
 * logins, addresses, settings and windows through an OperationServices struct of callbacks and
 * texts, which process() at the end binds to the application's singletons; an unset callback
 * generally means that its step is skipped. The SMS, contacts and message windows come from
 * bundles opened out of the plug-ins folder, and a bundle that does not open leaves its command
 * without a window. The alive_ object of an operation is what later callbacks and modal logins use
 * to tell whether the operation still exists.
 */
#include "LumoraClient/LMServiceOperations.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QPushButton>
#include <QUrl>
#include <cstdio>

#include "LMDataMgr/LMDataCenter.h"
#include "LumoraClient/ClientServices.h"
#include "LumoraClient/DataCardInfo/LMDataCardInfoWindowController.h"
#include "LumoraClient/LMClientNet.h"
#include "LumoraClient/LMUpdateWindowController.h"
#include "LumoraClient/PassportAPI.h"
#include "LumoraClient/PassportLogin.h"
#include "LumoraClient/Preferences/LMPerformance.h"
#include "include/LMMessageManagement.h"
#include "include/LMServiceBundles.h"
#include "platform/bundle/Bundle.h"
#include "platform/core/AppPaths.h"
#include "platform/foundation/Async.h"
#include "platform/foundation/Deployment.h"
#include "platform/foundation/Localization.h"
#include "platform/foundation/MainThread.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/PropertyList.h"
#include "platform/ui/UrlOpener.h"
#include "platform/ui/Windows.h"
#include "ui_AboutWindow.h"
#include "uim/LMUimMgr.h"
#include "webinterface/LMWebInterfaceCenter.h"

using lumora::client::OperationServices;

namespace {

// Ties a link command to the configuration key of its address and to the name under which its
// clicks are counted.
struct LinkRow {
    const char* name;
    const char* urlKey;
    const char* click;  // counted before the address is opened; null: not counted
};

// Names are compared exactly, including case, so a command such as "UrlLinkZentaviname" has to be
// sent in just this spelling. The second column also serves as the key into the sign-on table.
const LinkRow kLinks[] = {
    {"UrlLinkLumoraMapName", "Link_MapUrl", "Hotmap"},
    {"UrlLink742MailName", "Link_WebMailUrl", "Mail742"},
    {"UrlLinkWeatherName", "Link_WeatherUrl", "Weather"},
    {"UrlLink502502Name", "Link_502502Url", "q502502"},
    {"UrlLinkSonvaleName", "Link_SonvaleUrl", "Sonvale"},
    {"UrlLinkLumoraClubName", "Link_Club742Url", "lumoraclub"},
    {"UrlLinkPhotavoName", "Link_Photo", nullptr},
    {"UrlLinkKestraName", "Link_KQL", nullptr},
    {"UrlLinkQuilletName", "Link_58285", nullptr},
    {"UrlLinkZentaviname", "Link_Zentavi", nullptr},
    {"UrlLinkOxlinkName", "Link_Oxlink", nullptr},
    {"UrlLinkDVHotlineName", "Link_DVHotline", nullptr},
};

// The result points into the static table, so it stays valid; null means that the name is no link
// command.
const LinkRow* linkRow(const QString& name) {
    for (const LinkRow& r : kLinks)
        if (name == QLatin1String(r.name))
            return &r;
    return nullptr;
}

// An account is logged in, or the user logs in now; false when the login window was cancelled
// or the operation (its context `owner`) went during the window's modal run.
bool loginFirst(const OperationServices& s, QObject* owner) {
    if (s.isLoggedIn && s.isLoggedIn())
        return true;
    const auto runLogin = s.runLogin;  // a copy: the services may go with the operation
    // The modal login runs an event loop, in which the operation can be destroyed. The QPointer
    // then turns null, and nothing after this point reads `s`, which belongs to the operation.
    QPointer<QObject> alive(owner);
    const bool loggedIn = runLogin && runLogin() != 0;
    // On false the caller has to return at once without touching its members, since false may mean
    // that the operation is gone.
    return loggedIn && alive;
}

void count(const OperationServices& s, const QString& click) {
    if (s.countClick)
        s.countClick(click);
}

// Gives null without a plug-ins path or when the bundle does not open. A bundle that is simply
// absent is not logged; other errors are, with their detail.
const lumora::Bundle* openServiceBundle(const OperationServices& s, const QString& name) {
    if (s.pluginsPath.isEmpty())
        return nullptr;
    const auto opened = lumora::openBundle(s.pluginsPath, name);
    if (!opened.bundle && s.log && opened.error && *opened.error != lumora::BundleError::NotFound)
        s.log(QStringLiteral("[LumoraClient] bundle %1 refused: %2").arg(name, opened.detail));
    return opened.bundle;
}

// Posted to ask for the history record: LMMenuOperation answers it by opening the message window
// at the package view.
const QString kHistoryRecord = QStringLiteral("GetAccountHistoryRecordNotificationName");

}  // namespace

// For example, "a/b?c=d" becomes "a%2Fb%3Fc%3Dd". The encoded text is pure ASCII, so reading it as
// Latin-1 loses nothing.
QString lumora::client::escapeForSignOn(const QString& address) {
    // Everything but the unreserved characters, so the address travels as one parameter.
    return QString::fromLatin1(QUrl::toPercentEncoding(address));
}

// ---- LMUrlLinkOperation ----

LMUrlLinkOperation::LMUrlLinkOperation(OperationServices services)
    : services_(std::move(services)), alive_(std::make_unique<QObject>()) {
    initSupportUrl();
    lumora::NotificationCenter::defaultCenter().addObserver(
        this, QStringLiteral("sendMail"), {},
        [this](const lumora::Notification& n) { notificationHandle(n.userInfo); });
}

LMUrlLinkOperation::~LMUrlLinkOperation() {
    lumora::NotificationCenter::defaultCenter().removeObserver(this);
}

// Looks up the link addresses once, at construction, so a later change of the configuration does
// not reach this object. filled_ tells only that a lookup was possible, not that it found an
// address; without it doOperation() answers -1.
void LMUrlLinkOperation::initSupportUrl() {
    if (!services_.urlForKey)
        return;
    filled_ = true;
    for (const LinkRow& r : kLinks) {
        const QString address = services_.urlForKey(QString::fromLatin1(r.urlKey));
        // A key without an address is left out of both dictionaries, so doOperation() sees an
        // empty key, skips the sign-on and has nothing to open.
        if (address.isEmpty())
            continue;
        urlDictionary_.insert(QString::fromLatin1(r.name), address);
        urlNameDictionary_.insert(QString::fromLatin1(r.name), QString::fromLatin1(r.urlKey));
    }
}

std::int32_t LMUrlLinkOperation::doOperation(const QString& name) {
    if (!filled_)
        return -1;
    if (const LinkRow* r = linkRow(name); r && r->click)
        count(services_, QString::fromLatin1(r->click));
    const QString address = urlDictionary_.value(name);
    const QString key = urlNameDictionary_.value(name);
    const QVariantMap table = services_.signOnTable ? services_.signOnTable() : QVariantMap();
    // The sign-on table decides by the row's urlKey. If it holds 1 for "Link_WebMailUrl", the mail
    // link goes through the login and the sign-on address; with 0 or no entry the address is
    // opened directly.
    if (!key.isEmpty() && !table.isEmpty() && table.value(key).toLongLong() != 0) {
        if (!loginFirst(services_, alive_.get()))
            return -1;
        if (services_.udbLoginUrl)
            services_.udbLoginUrl(lumora::client::escapeForSignOn(address));
        return 0;
    }
    // The result is dropped: the command answers 0 even if nothing could be opened, because -1 is
    // kept for a command that was given up.
    openWithUrl(address);
    return 0;
}

// Here 0 means opened and 1 means an empty address or a failed opening.
int LMUrlLinkOperation::openWithUrl(const QString& address) {
    if (address.isEmpty())
        return 1;
    return lumora::ui::UrlOpener::current().open(address) ? 0 : 1;
}

void LMUrlLinkOperation::notificationHandle(const QVariantMap& userInfo) {
    const QString mail = userInfo.value(QStringLiteral("mailAddress")).toString();
    if (mail.isEmpty() || !services_.urlForKey)
        return;
    const QString base = services_.urlForKey(QStringLiteral("Link_SendWebMail"));
    if (base.isEmpty())
        return;
    // The lambda holds copies of the services and the address and not `this`, so it can still run
    // after the operation has gone.
    lumora::runOnMain([s = services_, target = base + mail] {
        if (s.udbLoginUrl)
            s.udbLoginUrl(lumora::client::escapeForSignOn(target));
    });
}

// ---- LMAboutLumora ----

LMAboutLumora::LMAboutLumora(QString officeUrl, QWidget* parent)
    : QDialog(parent), officeUrl_(std::move(officeUrl)), ui_(new Ui::AboutWindow) {
    ui_->setupUi(this);
    const QString version = QCoreApplication::applicationVersion();
    ui_->versionLabel->setText(lumora::localized(QStringLiteral("版本")) + QStringLiteral(" ") +
                               (version.isEmpty() ? QStringLiteral("1.0") : version));
    ui_->OfficeUrlEvent->setEnabled(!officeUrl_.isEmpty());
    connect(ui_->OfficeUrlEvent, &QPushButton::clicked, this, &LMAboutLumora::OfficeUrlEvent);
    // Sized after the version text is set and before centring, because the centred position
    // depends on the final size.
    adjustSize();
    lumora::ui::centerWindow(this);
}

LMAboutLumora::~LMAboutLumora() = default;

void LMAboutLumora::OfficeUrlEvent() {
    if (!officeUrl_.isEmpty())
        lumora::ui::UrlOpener::current().open(officeUrl_);
}

// ---- LMMenuOperation ----

LMMenuOperation::LMMenuOperation(OperationServices services)
    : services_(std::move(services)), alive_(std::make_shared<QObject>()) {
    // Called for its effect only: the callback from process() makes the update controller exist
    // from now on, before the update command is first chosen.
    if (services_.makeUpdateChecker)
        services_.makeUpdateChecker();
    // Serves as the context for work queued from other threads, so that a queued
    // showHistoryRecord() does not run on a destroyed operation.
    QPointer<QObject> alive(alive_.get());
    lumora::NotificationCenter::defaultCenter().addObserver(
        this, kHistoryRecord, {}, [this, alive](const lumora::Notification&) {
            if (lumora::isMainThread()) {
                showHistoryRecord();
                return;
            }
            // Posted by a worker: handled on the main thread, while this object lives.
            lumora::runOnMain(alive.data(), [this] { showHistoryRecord(); });
        });
}

LMMenuOperation::~LMMenuOperation() {
    // The observer goes first, so no further notification is accepted; then alive_ goes, and with
    // it the calls still waiting for the main thread, before the windows are destroyed.
    lumora::NotificationCenter::defaultCenter().removeObserver(this);
    alive_.reset();
}

std::int32_t LMMenuOperation::doOperation(const QString& name) {
    // The dereference relies on doOperationWithArgument() returning a value on every path; a
    // nullopt added there would break this line.
    return *doOperationWithArgument(name, {});
}

std::optional<std::int32_t> LMMenuOperation::doOperationWithArgument(const QString& name,
                                                                     const QVariantMap& arg) {
    using Method = int (LMMenuOperation::*)(const QVariantMap&);
    // A new menu command needs only a row here and a method of this signature. A name without a
    // row answers 0, not nullopt, so the bus takes it as handled.
    static const std::pair<const char*, Method> kMenu[] = {
        {"AboutOperationName", &LMMenuOperation::showAboutWindow},
        {"QueryOperationName", &LMMenuOperation::showQueryWindow},
        {"MessageMgrOperationName", &LMMenuOperation::showMessageMgrWindow},
        {"PreferencesOperationName", &LMMenuOperation::showPreferencesWindow},
        {"HelpOperationName", &LMMenuOperation::showHelpInfo},
        {"UpdateOperationName", &LMMenuOperation::showUpdateInfo},
        {"ViewDataCardInfoOperationName", &LMMenuOperation::showDataCardInfoWindow},
    };
    for (const auto& [n, method] : kMenu)
        if (name == QLatin1String(n))
            return (this->*method)(arg);
    return 0;
}

int LMMenuOperation::showAboutWindow(const QVariantMap&) {
    // An open window is brought to the front; a closed one is replaced by a new object below.
    if (aboutWindow_ && aboutWindow_->isVisible()) {
        aboutWindow_->raise();
        aboutWindow_->activateWindow();
        return 0;
    }
    aboutWindow_ = std::make_unique<LMAboutLumora>(services_.officeUrl);
    aboutWindow_->show();
    return 0;
}

int LMMenuOperation::showQueryWindow(const QVariantMap&) {
    if (services_.packageQuery)
        services_.packageQuery();
    return 0;
}

// The bundle is asked again at each call, and callers have to expect null when it cannot be
// opened.
LMMessageManagement* LMMenuOperation::messageManagement() {
    const lumora::Bundle* bundle =
        openServiceBundle(services_, QStringLiteral("LMMessageManagement.bundle"));
    if (!bundle)
        return nullptr;
    // The bundle hands out one process-wide object that lives as long as its code.
    auto mm = bundle->make<LMMessageManagement>(QStringLiteral("LMMessageManagementDelegate"));
    return mm.get();
}

int LMMenuOperation::showMessageMgrWindow(const QVariantMap&) {
    if (LMMessageManagement* mm = messageManagement())
        mm->showMessageManagementWindow();
    return 0;
}

void LMMenuOperation::showHistoryRecord() {
    LMMessageManagement* mm = messageManagement();
    if (!mm)
        return;
    // The window is shown first and then turned to the package view; without a delegate it stays
    // on the view it opened with.
    mm->showMessageManagementWindow();
    if (LMMessageManagement* d = mm->defaultMessageManagementDelegate())
        d->switchViewByIndex(LMMessageManagement::kViewPackage);
}

int LMMenuOperation::showPreferencesWindow(const QVariantMap& argument) {
    // An open window is only raised and keeps its page: the "PageName" argument counts just when a
    // new window is made.
    if (preferencesWindow_ && preferencesWindow_->isVisible()) {
        preferencesWindow_->raise();
        preferencesWindow_->activateWindow();
        return 0;
    }
    const QString page = argument.value(QStringLiteral("PageName")).toString();
    // Destroys the old window before the new one is built. The assignment alone would construct
    // the new one first, and both would exist for a moment.
    preferencesWindow_.reset();
    preferencesWindow_ = std::make_unique<LMPerformance>(
        services_.preferences ? services_.preferences()
                              : lumora::prefs::PreferenceServices::process());
    preferencesWindow_->showSelfWindow(page);
    return 0;
}

int LMMenuOperation::showHelpInfo(const QVariantMap&) {
    // fromLocalFile() treats the text as a path, so a folder name with "#" or "%" in it still
    // leads to the file.
    const QUrl help = QUrl::fromLocalFile(services_.resourcesPath + QStringLiteral("/help.htm"));
    // Without a browser the help page can still be read: the user gets its address.
    lumora::ui::UrlOpener::current().openOrTell(help, alive_.get(), [help](const QString& why) {
        std::fprintf(stderr, "[LumoraClient] the help page was not opened: %s\n",
                     why.toUtf8().constData());
        lumora::ui::showAddressToCopy(
            QStringLiteral("无法打开浏览器显示帮助。请复制下面的地址，在浏览器中打开："), help);
    });
    return 0;
}

int LMMenuOperation::showUpdateInfo(const QVariantMap&) {
    if (services_.showUpdate)
        services_.showUpdate();
    return 0;
}

int LMMenuOperation::showDataCardInfoWindow(const QVariantMap&) {
    if (services_.showDataCardWindow)
        services_.showDataCardWindow();
    return 0;
}

// ---- LMSmsOperation ----

LMSmsOperation::LMSmsOperation(OperationServices services)
    : services_(std::move(services)), alive_(std::make_unique<QObject>()) {
    if (const lumora::Bundle* b = openServiceBundle(services_, QStringLiteral("Sms.bundle")))
        smsInstance_ = b->make<ISms>(QStringLiteral("ISms"));
    // createSms() is matched by destroySms() in doStop().
    if (smsInstance_)
        smsInstance_->createSms();
}

LMSmsOperation::~LMSmsOperation() {
    // In a destructor the call reaches this class's own doStop(), whatever a subclass might
    // override. It does nothing if the operation was already stopped.
    doStop();
}

std::int32_t LMSmsOperation::doOperation(const QString&) {
    if (!loginFirst(services_, alive_.get()))
        return -1;
    if (smsInstance_)
        smsInstance_->showSingle({}, {}, {});
    // Counted after the login, so a cancelled login leaves no click; link commands, in contrast,
    // are counted before theirs. The click counts even if the bundle gave no SMS object.
    count(services_, QStringLiteral("QSms"));
    return 0;
}

void LMSmsOperation::doStop() {
    if (!smsInstance_)
        return;
    smsInstance_->destroySms();
    // Dropping the pointer keeps a second doStop() from destroying twice; a later doOperation()
    // then shows no window.
    smsInstance_.reset();
}

// ---- LMContactsOperation ----

LMContactsOperation::LMContactsOperation(OperationServices services)
    : services_(std::move(services)), alive_(std::make_unique<QObject>()) {
    const lumora::Bundle* b = openServiceBundle(services_, QStringLiteral("LMContactsMgr.bundle"));
    // The bundle names its own entry class. Without one contactsMgr_ stays null, and the command
    // only logs in and counts the click.
    if (!b || b->principalClass().isEmpty())
        return;
    // The entry object is needed only to obtain the manager and is let go at the end of this
    // statement.
    if (auto cls = b->make<LMContactsMgrClass>(b->principalClass()))
        contactsMgr_ = cls->defaultContactsMgr();
}

std::int32_t LMContactsOperation::doOperation(const QString&) {
    if (!loginFirst(services_, alive_.get()))
        return -1;
    if (contactsMgr_)
        contactsMgr_->showContactMgrWindow();
    count(services_, QStringLiteral("AddressBook"));
    return 0;
}

// ---- LMBuyWiFiOperation ----

LMBuyWiFiOperation::LMBuyWiFiOperation(OperationServices services)
    : services_(std::move(services)), alive_(std::make_unique<QObject>()) {}

LMBuyWiFiOperation::~LMBuyWiFiOperation() = default;

std::int32_t LMBuyWiFiOperation::doOperation(const QString&) {
    if (busy_)
        return 0;
    // State 2 goes straight to the shop, as does a missing callback. In other states the Wi-Fi
    // connection is tried first.
    if (services_.netState && services_.netState() != 2 && services_.connectWiFiByPhysics) {
        // The association takes seconds: on a worker, the shop once it has ended; a click
        // meanwhile finds the operation busy.
        busy_ = true;
        // The completion gets no result, so the shop opens after a failed attempt too. busy_ must
        // be cleared there, or later clicks would be ignored for good.
        lumora::runAsync(alive_.get(), services_.connectWiFiByPhysics, [this] {
            busy_ = false;
            openShop();
        });
        return 0;
    }
    openShop();
    return 0;
}

void LMBuyWiFiOperation::openShop() {
    if (!services_.shopUrl.isEmpty())
        lumora::ui::UrlOpener::current().open(services_.shopUrl);
}

// ---- the process's services ----

OperationServices OperationServices::process() {
    // The callbacks look up their singletons when they are called, whereas the folders and the two
    // site addresses are read now and stay fixed in this copy.
    OperationServices s;
    s.urlForKey = [](const QString& key) {
        const QVariant v = LMDataCenter::defaultCenter().configTable().urlWithKeyPath(key);
        // Only a real string counts as an address: a number or a dictionary under the key gives an
        // empty text, which initSupportUrl() skips.
        return v.typeId() == QMetaType::QString ? v.toString() : QString();
    };
    s.signOnTable = [] {
        // Read from disk at each call, so a changed table applies to the next link command. A
        // missing or unreadable file gives an empty table, and links then open without sign-on.
        const auto table = lumora::readPropertyListFile(
            QString::fromStdString(lumora::resourcePath("UdbConfig.plist")));
        return table ? table->toMap() : QVariantMap();
    };
    s.isLoggedIn = [] { return PassportLogin::Instance().isPassportLogined(); };
    s.runLogin = [] { return PassportLogin::Instance().runModal(); };
    s.udbLoginUrl = [](const QString& target) {
        return PassportAPI::Instance().udbLoginUrl(target);
    };
    s.countClick = [](const QString& click) {
        LMWebInterfaceCenter::defaultCenter().incrementAppClick(click);
    };
    s.pluginsPath = QString::fromStdString(lumora::pluginsDir());
    s.resourcesPath = QString::fromStdString(lumora::resourcesDir());
    s.officeUrl = lumora::clientSettingText(QStringLiteral("OfficeSiteUrl"));
    s.shopUrl = lumora::clientSettingText(QStringLiteral("WiFiShopUrl"));
    s.preferences = [] { return lumora::prefs::PreferenceServices::process(); };
    s.packageQuery = [] { LMUimMgr::defaultUimMgr().sendAccountInfoMessage(); };
    s.makeUpdateChecker = [] { LMUpdateWindowController::defaultUpdateCheck(); };
    s.showUpdate = [] { LMUpdateWindowController::defaultUpdateCheck().show(); };
    s.showDataCardWindow = [] {
        // The controller lives while its window is open.
        auto* c = new LMDataCardInfoWindowController(lumora::client::ClientServices::process());
        // The signal comes from the controller itself, so it is deleted from the event loop and
        // not while its own code is still running.
        QObject::connect(c, &LMDataCardInfoWindowController::windowClosed, c,
                         &QObject::deleteLater);
        // A window still open at the quit goes with the other windows.
        lumora::ui::onQuit([c = QPointer<LMDataCardInfoWindowController>(c)] { delete c.data(); });
        c->showDataCardWindow();
    };
    s.netState = [] { return static_cast<int>(LMClientNet::process().getCurState()); };
    s.connectWiFiByPhysics = [] {
        // Runs on the worker started by LMBuyWiFiOperation. Without a connection of type 21 it
        // returns at once, and the shop opens right after.
        if (auto wifi = LMClientNet::process().connection(21))
            wifi->connectWiFiByPhysics();
    };
    s.log = [](const QString& line) { LMDataCenter::defaultCenter().LogFile().WriteLog(line); };
    return s;
}
