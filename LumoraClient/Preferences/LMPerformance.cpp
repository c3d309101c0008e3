/*
 * Runs the preferences window: a toolbar switches between eight pages, and notifications carry the
 * settings between the pages and the configuration. Leaving a page can post its collect message;
 * settings that arrive as prefs::kUpdated are stored under their key path, and the next page's
 * show message then carries its part of the configuration. The window also serves requests for the
 * WLAN list, for web addresses and for WiFi accounts and passwords, with slow work done on workers
 * and results handled on the main thread. Closing collects the current page, saves, and only then
 * stops observing.
 */
#include "LumoraClient/Preferences/LMPerformance.h"

#include <QActionGroup>
#include <QCloseEvent>
#include <QStackedWidget>
#include <QToolBar>
#include <QUrl>

#include "LMDataMgr/config/SharedMap.h"
#include "LumoraClient/Preferences/LMPreferencePages.h"
#include "include/LMStandardAT.h"
#include "platform/foundation/Async.h"
#include "platform/foundation/Localization.h"
#include "platform/foundation/MainThread.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/Prompter.h"
#include "platform/ui/UrlOpener.h"
#include "platform/ui/Windows.h"
#include "ui_LMProfileSetting.h"

using lumora::Notification;
using lumora::NotificationCenter;
namespace prefs = lumora::prefs;

namespace {

// The pages in toolbar order (also their order in the layout's stack).
struct PageRow {
    // Object name of the page's toolbar action.
    const char* item;
    // Object name of the page's widget in the layout.
    const char* view;
    // Message that tells the page to fill itself; it also serves as the page's name in
    // showSelfWindow(), page() and currentPage().
    const char* show;
    // Message posted when the page is left or the window closes, to have its settings handed over.
    const char* collect;
    // Where the page's settings lie in the configuration.
    const char* keyPath;
};

// The row number is also the index into pageHeights_ and the layout's stack, and the constructor
// pairs views with page classes by it. A new or moved row needs all of these changed together.
const PageRow kPages[] = {
    {"autoView", "autoConnectView", "_INFO_INIT_AUTO_", "_INFO_UPDATE_AUTO_",
     "NetworkProfile.AutomaticConnection"},
    {"basicView", "basicSettingView", "_INFO_INIT_BASIC_", "_INFO_UPDATE_BASIC_", "Prefermence"},
    {"dslView", "dslSettingView", "_INFO_INIT_DSL_", "_INFO_UPDATE_DSL_", "NetworkProfile.ADSL"},
    {"passportView", "passportSettingView", "_INFO_INIT_PASSPORT_", "_INFO_UPDATE_PASSPORT_",
     "PassportProfile"},
    {"pinView", "pinSettingView", "_INFO_INIT_PIN_", "_INFO_UPDATE_PIN_", "PINCodeManagement"},
    {"wifiView", "wifiAccountView", "_INFO_INIT_WIFI_", "_INFO_UPDATE_WIFI_",
     "NetworkProfile.WiFi"},
    {"wlanView", "wirelessSettingView", "_INFO_INIT_WLAN_", "_INFO_UPDATE_WLAN_",
     "NetworkProfile.Wireless"},
    {"vpdnView", "vpdnSettingView", "_INFO_INIT_VPDN_", "_INFO_UPDATE_VPDN_",
     "NetworkProfile.VPDN"},
};
// Also the stack index of the blank widget that the constructor appends after the pages.
constexpr int kPageCount = static_cast<int>(std::size(kPages));
constexpr int kBasicRow = 1;

// Releasing a request object ends its transfers and joins its threads: done on a worker, so
// the main thread never waits for them. Its callback has been cut first.
void releaseAway(std::unique_ptr<prefs::WiFiAccountRequest> request) {
    // Null is normal here: no request of that kind has been made yet.
    if (!request)
        return;
    std::shared_ptr<prefs::WiFiAccountRequest> last(std::move(request));
    lumora::runAsync([last]() mutable { last.reset(); });
}

}  // namespace

// The tie between a request object and the window: cut before the object is released or the
// window goes, so a late result finds nobody.
struct LMPerformance::Cut {
    // Held by a result callback while it uses `window`, and by cut(). The window's destructor
    // therefore waits in cut() until such a callback is through.
    std::mutex m;
    bool alive = true;
    // Not cleared by cut(), so it may be used only after `alive` has been found true.
    LMPerformance* window = nullptr;
    void cut() {
        std::lock_guard g(m);
        alive = false;
    }
};

LMPerformance::LMPerformance(prefs::PreferenceServices services, QWidget* parent)
    : QMainWindow(parent), services_(std::move(services)), ui_(new Ui::LMProfileSetting) {
    ui_->setupUi(this);
    // The pages' controls share outlet names (every page has its "passwordSTF"); the layout
    // tells them apart by a "__<page>" suffix, which each control loses here so that the pages
    // and tests find it by its outlet name within its page.
    for (QObject* o : ui_->windowView->findChildren<QObject*>()) {
        const QString name = o->objectName();
        const qsizetype cut = name.indexOf(QLatin1String("__"));
        // "passwordSTF__x" has its mark at 11 and becomes "passwordSTF". A name without the mark
        // gives -1 and stays, as does one that starts with it. Afterwards such names are unique
        // only within a page, so a search has to start from the page's view.
        if (cut > 0)
            o->setObjectName(name.left(cut));
    }
    // The names in kPages must match the layout's, since the pages and the heights below are built
    // from these pointers.
    QWidget* views[kPageCount];
    for (int i = 0; i < kPageCount; ++i)
        views[i] = findChild<QWidget*>(QString::fromLatin1(kPages[i].view));
    pages_.emplace_back(std::make_unique<LMAutoConnectSetting>(views[0], services_));
    pages_.emplace_back(std::make_unique<LMBasicSetting>(views[1], services_));
    pages_.emplace_back(std::make_unique<LMDSLSetting>(views[2], services_));
    pages_.emplace_back(std::make_unique<LMPassportSetting>(views[3], services_));
    pages_.emplace_back(std::make_unique<LMPinSetting>(views[4], services_));
    pages_.emplace_back(std::make_unique<LMWiFiAccountSetting>(views[5], services_));
    pages_.emplace_back(std::make_unique<LMWirelessSetting>(views[6], services_));
    pages_.emplace_back(std::make_unique<LMVPDNSetting>(views[7], services_));

    // The page a name that names no page leaves: nothing below the toolbar.
    ui_->windowView->addWidget(new QWidget(ui_->windowView));

    // Heights measured once, with the layout as loaded.
    int width = 520;
    for (int i = 0; i < kPageCount; ++i) {
        const QSize hint = views[i]->sizeHint();
        // A page that asks for less than 120 still gets 120: a hint of 90 counts as 120, one of
        // 300 stays 300. The width grows to the widest page, so switching pages changes only the
        // height.
        pageHeights_.push_back(std::max(hint.height(), 120));
        width = std::max(width, hint.width());
    }
    // The window is not shown yet, so isVisible() is false here; !isHidden() is what tells that
    // the toolbar will appear with it.
    toolbarHeight_ = ui_->toolbarTb->isVisible() || !ui_->toolbarTb->isHidden()
                         ? ui_->toolbarTb->sizeHint().height()
                         : 0;
    setFixedWidth(width);
    // QMainWindow's own context menu could hide the toolbar, and with it the way to the other
    // pages.
    ui_->toolbarTb->setContextMenuPolicy(Qt::PreventContextMenu);

    auto* group = new QActionGroup(this);
    group->setExclusive(true);
    for (int i = 0; i < kPageCount; ++i) {
        QAction* item = findChild<QAction*>(QString::fromLatin1(kPages[i].item));
        group->addAction(item);
        // triggered() comes from the user's choice and not from setChecked(), so the setChecked()
        // call in showPage() does not lead back here.
        connect(item, &QAction::triggered, this, [this, i] { showPage(i); });
    }

    // These registrations last until windowWillClose() or the destructor, whichever comes first.
    auto& nc = NotificationCenter::defaultCenter();
    nc.addObserver(this, prefs::kUpdated, {}, [this](const Notification& n) { updateSetting(n); });
    nc.addObserver(this, prefs::kGetWlanList, {},
                   [this](const Notification&) { networkListOfWLAN(); });
    nc.addObserver(this, prefs::kOpenUrl, {}, [this](const Notification& n) { urlForKey(n); });
}

LMPerformance::~LMPerformance() {
    // Observers go first, so no notification reaches a window that is half taken down.
    NotificationCenter::defaultCenter().removeObserver(this);
    for (auto* cut : {accountCut_.get(), passwordCut_.get()})
        if (cut)
            cut->cut();
    releaseAway(std::move(getWiFiAccountHelper_));
    releaseAway(std::move(getWiFiPasswordHelper_));
    // The views are child widgets and are deleted by the base class after this body, so the pages
    // go while their views still exist.
    pages_.clear();
}

// Finds a page by its show message, such as "_INFO_INIT_DSL_"; null when no page has it.
LMPreferencePage* LMPerformance::page(const QString& showMessage) const {
    for (const auto& p : pages_)
        if (p->showMessage() == showMessage)
            return p.get();
    return nullptr;
}

// Empty while no page has been shown, which a negative row stands for.
QString LMPerformance::currentPage() const {
    return currentRow_ < 0 ? QString() : QString::fromLatin1(kPages[currentRow_].show);
}

void LMPerformance::showSelfWindow(const QString& subPageName) {
    subPageName_ = subPageName;
    if (!subPageName_.isEmpty()) {
        // With no collect message left, showPage() posts none for the page being left. Opening the
        // window on a named page therefore does not gather that page's edits.
        shouldUpdateViewId_.clear();
        for (int i = 0; i < kPageCount; ++i)
            if (subPageName_ == QLatin1String(kPages[i].show))
                showPage(i);
    } else {
        // Without a name the basic page is shown, likewise without collecting. If it is already
        // the current page, showPage() returns at once and its controls stay as they are.
        showPage(kBasicRow, false);
    }
    // Reached when the first name given matches no page. Once a page has been shown, an unknown
    // name leaves that page in place.
    if (currentRow_ < 0) {
        ui_->windowView->setCurrentIndex(kPageCount);
        setFixedHeight(toolbarHeight_ + 120);
    }
    show();
    lumora::ui::centerWindow(this);
    raise();
    activateWindow();
}

// This and the seven methods after it use literal row numbers of kPages, so they must follow any
// change in the table's order.
void LMPerformance::showBasicSetting() {
    showPage(1);
}
void LMPerformance::showAutoConnectSetting() {
    showPage(0);
}
void LMPerformance::showDSLSetting() {
    showPage(2);
}
void LMPerformance::showPassportSetting() {
    showPage(3);
}
void LMPerformance::showPINSetting() {
    showPage(4);
}
void LMPerformance::showWiFiAccountSetting() {
    showPage(5);
}
void LMPerformance::showWirelessSetting() {
    showPage(6);
}
void LMPerformance::showVPDNSetting() {
    showPage(7);
}

void LMPerformance::showPage(int row, bool collectLeaving) {
    // Choosing the current page again does not reload it, so edits not yet collected are kept.
    if (row == currentRow_)
        return;
    const PageRow& p = kPages[row];
    // Must come before the assignments below, because shouldUpdateViewId_ still belongs to the
    // page being left. Going from basic to DSL with collecting on posts "_INFO_UPDATE_BASIC_",
    // reads "NetworkProfile.ADSL", posts "_INFO_INIT_DSL_", and then remembers "_INFO_UPDATE_DSL_"
    // for the next change.
    switchSubView(QString::fromLatin1(p.show), QString::fromLatin1(p.keyPath),
                  collectLeaving ? shouldUpdateViewId_ : QString());
    findChild<QAction*>(QString::fromLatin1(p.item))->setChecked(true);
    setSubView(row);
    currentRow_ = row;
    shouldUpdateViewId_ = QString::fromLatin1(p.collect);
}

void LMPerformance::switchSubView(const QString& showMessage, const QString& keyPath,
                                  const QString& collectMessage) {
    auto& nc = NotificationCenter::defaultCenter();
    // Posted before the configuration is read, so that settings stored in answer to it are already
    // in the value the next page gets.
    if (!collectMessage.isEmpty())
        nc.post(collectMessage);
    QVariant value;
    bool any = false;
    {
        // The lock ends with this block. The messages below run other objects' handlers, which may
        // use the configuration themselves and must not find it held.
        auto config = services_.config().lock();
        any = !config->isEmpty();
        value = config.value(keyPath);
    }
    // A missing value, or one that is not a map, sends the message without data; the page still
    // learns that it is being shown.
    if (any && value.typeId() == QMetaType::QVariantMap)
        nc.post(showMessage, {}, value.toMap());
    else
        nc.post(showMessage);
}

void LMPerformance::setSubView(int row) {
    // The window keeps its top edge (Qt's origin) and takes the page's height.
    ui_->windowView->setCurrentIndex(row);
    // With a page height of 300 and a toolbar of 40 the window becomes 340 high.
    setFixedHeight(pageHeights_[row] + toolbarHeight_);
}

void LMPerformance::updateSetting(const Notification& n) {
    // The notification's object is the key path and its userInfo the settings to store there.
    // Without a path there is no place to store them, so the notification is dropped.
    const QString keyPath = n.object.text();
    if (keyPath.isEmpty())
        return;
    services_.config().setValue(keyPath, n.userInfo);
}

void LMPerformance::closeEvent(QCloseEvent* event) {
    // Close events can come more than once; the flag keeps the collecting and saving to a single
    // run.
    if (!closed_)
        windowWillClose();
    event->accept();
}

void LMPerformance::windowWillClose() {
    // Set first, so that results arriving from now on are dropped by the callbacks that test it.
    closed_ = true;
    // The observer for prefs::kUpdated is still registered here. Were it removed before this post,
    // the last page's edits would not be stored, and save() below would miss them.
    if (!shouldUpdateViewId_.isEmpty())
        NotificationCenter::defaultCenter().post(shouldUpdateViewId_);
    if (services_.save)
        services_.save();
    auto& prompter = lumora::ui::Prompter::current();
    // The window may also be open without a modal loop; only a loop that runs for this window is
    // ended, with the cancel response.
    if (prompter.isRunningModal(this))
        prompter.stopModal(this, lumora::ui::kModalResponseCancel);
    NotificationCenter::defaultCenter().removeObserver(this);
}

void LMPerformance::networkListOfWLAN() {
    // Copied so that the worker calls the function without touching the window.
    auto fetch = services_.wlanList;
    lumora::runAsync(
        this,
        [fetch] {
            std::optional<QStringList> list;
            if (fetch)
                list = fetch();
            // Always an answer, so the page's indicator stops: an empty list when none was read.
            return list.value_or(QStringList());
        },
        [this](const QStringList& ssids) {
            // The pages' window may have closed while the list was read; nobody needs the answer
            // then.
            if (closed_)
                return;
            NotificationCenter::defaultCenter().post(prefs::kWlanList, prefs::kWlanList,
                                                     {{prefs::kWlanList, ssids}});
        });
}

void LMPerformance::alert(const QString& message, const QString& informative, const QString& button,
                          int style) {
    lumora::ui::Alert a;
    a.style = static_cast<lumora::ui::Alert::Style>(style);
    a.message = message;
    a.informativeText = informative;
    a.buttons = {button};
    // The completion handler is empty, so the callers go on without waiting for the user's choice.
    lumora::ui::Prompter::current().beginSheet(this, a, {});
}

// Makes a request object whose result comes back to this window on the main thread. `password`
// picks the callback and `cut` is the slot for that kind of request. Returns null when the
// services offer no factory, which callers treat like a request that could not start.
std::unique_ptr<prefs::WiFiAccountRequest> LMPerformance::newRequest(bool password,
                                                                     std::shared_ptr<Cut>& cut) {
    // The earlier request of this kind is cut off here, so its late result cannot be taken for the
    // answer to the new one.
    if (cut)
        cut->cut();
    cut = std::make_shared<Cut>();
    cut->window = this;
    if (!services_.newWiFiRequest)
        return nullptr;
    // The callback shares ownership of the tie, so it can still test `alive` after the window has
    // gone.
    std::shared_ptr<Cut> tie = cut;
    return services_.newWiFiRequest([tie, password](std::optional<QVariantMap> result) {
        // The lock is kept until the call has been handed to the main thread, so the window cannot
        // finish its destructor while its pointer is in use.
        std::lock_guard g(tie->m);
        if (!tie->alive)
            return;
        LMPerformance* w = tie->window;
        lumora::runOnMain(w, [w, tie, password, result] {
            // Tested again because the tie may have been cut between the hand-over and this call.
            if (!tie->alive)
                return;
            if (password)
                w->getWiFiPasswordCallback(result);
            else
                w->getWiFiAccountCallback(result);
        });
    });
}

// Serves two special keys by starting a WiFi request; any other key is looked up as a web address
// and opened.
void LMPerformance::urlForKey(const Notification& n) {
    const QString key = n.object.text();
    if (key.isEmpty())
        return;
    using Style = lumora::ui::Alert::Style;
    if (key == QLatin1String("WiFi_GetPasswordUrl1")) {
        if (n.userInfo.isEmpty()) {
            alert(QStringLiteral("无效的输入！"), QStringLiteral("请您检查输入是否正确！感谢！"),
                  QStringLiteral("返回"), int(Style::Critical));
            // Without a result this just posts the update message, so the page hears that its
            // request has ended. The other early exits do the same.
            getWiFiPasswordCallback(std::nullopt);
            return;
        }
        // The first value is taken whatever its key. A map is sorted by key, so with several
        // entries it would be the one with the lowest key.
        const QVariant first = n.userInfo.first();
        currentWiFiNumber_ = first.toString();
        // A text of up to 10 characters is refused: "1234567890" fails, while 11 characters pass.
        // Only the length is tested, and a value that is not a string skips the test.
        if (first.typeId() == QMetaType::QString && currentWiFiNumber_.size() <= 10) {
            alert(lumora::localized(QStringLiteral("提示")),
                  lumora::localized(QStringLiteral("请输入正确的WiFi帐号!")),
                  lumora::localized(QStringLiteral("确定")), int(Style::Warning));
            getWiFiPasswordCallback(std::nullopt);
            return;
        }
        releaseAway(std::move(getWiFiPasswordHelper_));
        getWiFiPasswordHelper_ = newRequest(true, passwordCut_);
        // When the request cannot be made or does not start, no callback will come, so the end is
        // reported here.
        if (!getWiFiPasswordHelper_ ||
            !getWiFiPasswordHelper_->getPasswordWithAccount(currentWiFiNumber_))
            getWiFiPasswordCallback(std::nullopt);
        return;
    }
    if (key == QLatin1String("WiFi_GetAccountUrl")) {
        LMStandardAT* card = services_.card ? services_.card() : nullptr;
        // No card object and a card that is not loaded both end as an absent IMSI, which asks the
        // user to insert the card.
        if (!card) {
            accountRequestFor(std::nullopt);
            return;
        }
        // The card answers over the serial link: read on a worker. The page's buttons stay
        // disabled until the answer; a window closed or destroyed meanwhile never gets it.
        lumora::runAsync(
            this,
            [card]() -> std::optional<QString> {
                if (!card->IsLoaded())
                    return std::nullopt;
                return card->getIMSI();
            },
            [this](const std::optional<QString>& imsi) {
                if (!closed_)
                    accountRequestFor(imsi);
            });
        return;
    }
    const QString url = services_.urlForKey ? services_.urlForKey(key) : QString();
    // An unknown key is ignored without a message.
    if (url.isEmpty())
        return;
    if (!lumora::ui::UrlOpener::current().open(url))
        qWarning("---->open url failed<%s>", qPrintable(url));
}

// Goes on once the card has been read. An absent IMSI and a request that did not start show
// different alerts, but both finish through getWiFiAccountCallback() without a result.
void LMPerformance::accountRequestFor(const std::optional<QString>& imsi) {
    using Style = lumora::ui::Alert::Style;
    if (imsi) {
        releaseAway(std::move(getWiFiAccountHelper_));
        getWiFiAccountHelper_ = newRequest(false, accountCut_);
        // The request is running; its result will arrive through the callback made in
        // newRequest().
        if (getWiFiAccountHelper_ && getWiFiAccountHelper_->getAccountWithIMSI(*imsi))
            return;
        alert(QStringLiteral("获取WiFi帐号失败"), QStringLiteral("未检测到上网卡或UIM卡无效!"),
              QStringLiteral("确定"), int(Style::Critical));
    } else {
        alert(QString(), QStringLiteral("请插入上网卡!"), QStringLiteral("确定"),
              int(Style::Critical));
    }
    getWiFiAccountCallback(std::nullopt);
}

void LMPerformance::getWiFiPasswordCallback(const std::optional<QVariantMap>& result) {
    // Stricter than the account callback: a window that is merely hidden drops the password result
    // too.
    if (closed_ || !isVisible())
        return;
    if (result) {
        // The code only: the description may carry the password the service sent.
        log(QStringLiteral("getwifi password return code:%1")
                .arg(result->value(QStringLiteral("Result")).toString()));
        const QVariant description = result->value(QStringLiteral("Description"));
        // Shown whatever the code says, so a success with a description is announced as well.
        if (description.isValid() && !description.isNull())
            alert(lumora::localized(QStringLiteral("提示")), description.toString(),
                  lumora::localized(QStringLiteral("确定")),
                  int(lumora::ui::Alert::Style::Warning));
    }
    // Posted with or without a result, and without an account number.
    NotificationCenter::defaultCenter().post(prefs::kUpdateWiFiAccount);
}

void LMPerformance::getWiFiAccountCallback(const std::optional<QVariantMap>& result) {
    if (closed_)
        return;
    if (result) {
        const QVariant code = result->value(QStringLiteral("Result"));
        // "0" is success: the number in "Value" travels as the notification's object and no alert
        // appears. A missing code counts as failure and goes on to the description.
        if (code.isValid() && code.toString() == QLatin1String("0")) {
            NotificationCenter::defaultCenter().post(
                prefs::kUpdateWiFiAccount, result->value(QStringLiteral("Value")).toString());
            return;
        }
        const QVariant description = result->value(QStringLiteral("Description"));
        if (description.isValid() && !description.isNull())
            alert(lumora::localized(QStringLiteral("提示")), description.toString(),
                  lumora::localized(QStringLiteral("确定")),
                  int(lumora::ui::Alert::Style::Warning));
    }
    // The failure end: the same message as on success but with no number, so the page is answered
    // either way.
    NotificationCenter::defaultCenter().post(prefs::kUpdateWiFiAccount);
}

void LMPerformance::log(const QString& line) const {
    // Logging is optional; without a log function the line is dropped.
    if (services_.log)
        services_.log(line);
}
