/*
 * Builds three client views and ties their buttons to named operations: the connect view, the view
 * of a running connection attempt and the application view. A click on an operation button does
 * not start the work itself but posts the operation's name, at once or when the loop is idle; the
 * cancel button acts on the current operation instead. Notifications arrive on the posting thread
 * and are handled on the main thread, mostly by way of the view's inbox. lmApplyAvailability()
 * goes by a button's "operation" property, which must therefore be set before it runs. Each
 * destructor closes the inbox before it removes the observers.
 */
#include "LumoraClient/LMViews.h"

#include <QAbstractButton>
#include <QAction>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTextEdit>
#include <QToolButton>

#include "LumoraClient/ClientNames.h"
#include "LumoraClient/LMNetSignalCenter.h"
#include "LumoraClient/LMOperation.h"
#include "LumoraClient/LMSignalButton.h"
#include "LumoraClient/LMSwitchTipWindow.h"
#include "include/LMClientNotifications.h"
#include "include/LMNetConn.h"
#include "platform/foundation/Localization.h"
#include "platform/foundation/NotificationQueue.h"
#include "platform/ui/Prompter.h"
#include "platform/ui/art/Art.h"
#include "ui_LMApplicationView.h"
#include "ui_LMConnectView.h"
#include "ui_LMConnectingView.h"

namespace {
using lumora::client::center;
using lumora::client::name;

// The views' buttons: light cards that show when they are disabled.
const char* const kViewStyle = R"(
QToolButton {
    border: 1px solid #c8d6e5; border-radius: 8px; padding: 4px;
    background: rgba(255, 255, 255, 215); color: #1f3550; min-width: 68px;
}
QToolButton:hover { background: #eaf3fd; border-color: #7faedd; }
QToolButton:pressed { background: #d3e6fa; }
QToolButton:disabled { color: #9aa7b4; background: rgba(255, 255, 255, 120); border-color: #dde5ee; }
)";

void applyViewStyle(QWidget* view) {
    view->setStyleSheet(QString::fromLatin1(kViewStyle));
}

// Images of the views' buttons (objectName -> image of the resources).
struct Icon {
    const char* button;
    const char* image;
};
// The first name must match the object name in the form: setIcons() skips an entry it cannot find,
// and that button then gets no image from here.
const Icon kConnectIcons[] = {
    {"btnWiFi", "btn_wifi.png"},
    {"btn3G", "btn_3g.png"},
    {"btn1X", "btn_1x.png"},
    {"btnAdsl", "btn_adsl.png"},
    {"btnWireless", "btn_wireless.png"},
    {"btnAuto", "btn_auto.png"},
    {"btnSms", "svc_sms.png"},
    {"btnContacts", "svc_contacts.png"},
    {"mailApplicationAction", "svc_mail.png"},
    {"phtApplicationAction", "svc_photo.png"},
    {"buyWiFiAction", "svc_buywifi.png"},
    {"showMsgMgrAction", "svc_msgmgr.png"},
    {"btnSetting", "svc_setting.png"},
    {"btnLogin", "svc_login.png"},
};
const Icon kApplicationIcons[] = {
    {"btnCommunity", "app_community.png"}, {"btnFriends", "app_friends.png"},
    {"btnPhoto", "svc_photo.png"},         {"btnDirectory", "app_directory.png"},
    {"btnMail", "svc_mail.png"},           {"btnVideo", "app_video.png"},
    {"btnMusic", "app_music.png"},         {"btnPortal", "app_portal.png"},
    {"btnService", "app_service.png"},     {"btnLogin", "svc_login.png"},
    {"buyWiFiAction", "svc_buywifi.png"},  {"showMsgMgrAction", "svc_msgmgr.png"},
};

// The application view's buttons in tag order, with the operations their tags stand for.
struct Link {
    const char* button;
    const char* operation;
};
// The order matters, because the constructor draws one tag per row and taggedButtons() returns the
// buttons in the same order. Every button named here must exist in the form, as the constructor
// uses the pointer it finds directly.
const Link kLinks[] = {
    {"btnCommunity", lmclient::kUrlLinkKestraName},  {"btnFriends", lmclient::kUrlLinkQuilletName},
    {"btnPhoto", lmclient::kUrlLinkPhotavoName},     {"btnDirectory", lmclient::kUrlLink502502Name},
    {"btnMail", lmclient::kUrlLink742MailName},      {"btnVideo", lmclient::kUrlLinkZentaviname},
    {"btnMusic", lmclient::kUrlLinkSonvaleName},     {"btnPortal", lmclient::kUrlLinkOxlinkName},
    {"btnService", lmclient::kUrlLinkDVHotlineName}, {"btnLogin", lmclient::kPassportOperationName},
};

// The image at `size`: drawn again at that size when it is one of our drawings (a smaller
// image would be shown smaller, and a tool button puts its label under the image it shows).
QImage imageAt(const QString& image, QSize size) {
    if (const auto* entry = lumora::ui::art::find(image)) {
        // The size is changed on a copy, so the entry in the table of drawings stays as it is for
        // other users.
        auto resized = *entry;
        resized.size = size;
        return lumora::ui::art::render(resized);
    }
    // Other images keep their proportions and may fill only part of the size: a 64x48 image asked
    // for at 40x40 comes out as 40x30.
    return lumora::ui::art::image(image).scaled(size, Qt::KeepAspectRatio,
                                                Qt::SmoothTransformation);
}

// AsDrawn hands over the image in its own size and leaves the fitting to the button's icon size;
// One makes the image at the requested size first.
enum class IconSize { AsDrawn, One };

template <std::size_t N>
void setIcons(QWidget* root, const Icon (&icons)[N], QSize size,
              IconSize drawn = IconSize::AsDrawn) {
    for (const Icon& i : icons) {
        auto* b = root->findChild<QToolButton*>(name(i.button));
        if (!b)
            continue;
        const QImage img = drawn == IconSize::One ? imageAt(name(i.image), size)
                                                  : lumora::ui::art::image(name(i.image));
        b->setIconSize(size);
        // A signal button takes its picture as a base image through its own setter, so it must be
        // told apart from a plain tool button before setIcon() is used.
        if (auto* s = dynamic_cast<LMSignalButton*>(b))
            s->setBaseImage(img);
        else
            b->setIcon(QIcon(QPixmap::fromImage(img)));
    }
}

// Handlers run on the posting thread: they hand the work over in the order of arrival.
template <class View>
void observe(View* view, const LMMainInbox& inbox, std::initializer_list<const char*> names) {
    for (const char* n : names) {
        // The handler holds its own copy of the inbox, and the work it posts holds a copy of the
        // notification, since it runs after the poster may have moved on. The view's destructor
        // closes the inbox, so work still waiting does not reach a destroyed view.
        center().addObserver(view, name(n), {}, [view, inbox](const lumora::Notification& note) {
            inbox.post([view, note] { view->notificationHandle(note); });
        });
    }
}

// The title names what a click will do next: after a login it offers the logout, after a logout
// the login. Any other notification leaves the text as it is.
void setLoginTitle(QAbstractButton* login, const QString& notification) {
    if (notification == name(lmclient::kPassportLogin))
        login->setText(lumora::localized(QStringLiteral("注销")));
    else if (notification == name(lmclient::kPassportLogout))
        login->setText(lumora::localized(QStringLiteral("请登录")));
}

}  // namespace

LMOperationCenter& LMViewContext::operationsOrDefault() const {
    return operations ? *operations : LMOperationCenter::defaultCenter();
}

bool LMViewContext::isAvailable(const QString& opName) const {
    if (opName.isEmpty())
        return false;
    // A callback set in the context decides alone; the registry is asked only when there is none.
    return available ? available(opName) : operationsOrDefault().isRegistered(opName);
}

void lmApplyAvailability(QWidget* root, const LMViewContext& context,
                         const std::function<bool(QWidget*)>& extra) {
    for (auto* b : root->findChildren<QAbstractButton*>()) {
        const QVariant op = b->property("operation");
        // Buttons without the property keep their enabled state, so a control that stands for no
        // operation is left alone.
        if (!op.isValid())
            continue;
        // The extra condition can only narrow the result. It is not asked when there is none or
        // when the operation itself is unavailable.
        b->setEnabled(context.isAvailable(op.toString()) && (!extra || extra(b)));
    }
}

void lmPostOperation(const QString& opName, const QVariantMap& argument) {
    // An empty name is sent as an empty object, not as an object that holds an empty string.
    center().post(
        name(lmclient::kOperationNotificationName),
        opName.isEmpty() ? lumora::NotificationObject() : lumora::NotificationObject(opName),
        argument);
}

void lmPostOperationWhenIdle(const QString& opName) {
    // The queue holds the notification until the main loop is idle, so the click handler that
    // called this returns before any observer runs. The direct post above gives no such delay.
    lumora::NotificationQueue::defaultQueue().enqueue(
        lumora::Notification{
            name(lmclient::kOperationNotificationName),
            opName.isEmpty() ? lumora::NotificationObject() : lumora::NotificationObject(opName),
            {}},
        lumora::NotificationQueue::PostingStyle::WhenIdle);
}

// ---- LMConnectView ----

LMConnectView::LMConnectView(LMViewContext context, QWidget* parent)
    : QWidget(parent), ui_(std::make_unique<Ui::LMConnectView>()), context_(std::move(context)) {
    // Has to come first: the button pointers used below are set by it.
    ui_->setupUi(this);
    applyViewStyle(this);
    // Gives the login button its operation, without which lmApplyAvailability() would pass over
    // it.
    ui_->btnLogin->setProperty("operation", name(lmclient::kPassportOperationName));
    // Sets the large icon size on every button of the table. The loop for the service buttons
    // further down then reduces theirs to 32x32, so it must stay after this call.
    setIcons(this, kConnectIcons, QSize(64, 48));
    for (auto* b : {ui_->btnWiFi, ui_->btn3G, ui_->btn1X, ui_->btnWireless})
        b->setMinimumSize(100, 86);
    for (auto* b : {ui_->btnAdsl, ui_->btnAuto})
        b->setMinimumSize(100, 86);
    for (auto* b :
         {ui_->btnSms, ui_->btnContacts, ui_->mailApplicationAction, ui_->phtApplicationAction,
          ui_->buyWiFiAction, ui_->showMsgMgrAction, ui_->btnSetting, ui_->btnLogin})
        b->setIconSize(QSize(32, 32));
    // Pairs each button with its slot in one table. A button added to the form does nothing until
    // it has a row here.
    const std::pair<QAbstractButton*, void (LMConnectView::*)()> actions[] = {
        {ui_->btnWiFi, &LMConnectView::connectWiFiAction},
        {ui_->btn3G, &LMConnectView::connect3GAction},
        {ui_->btnAuto, &LMConnectView::connectAutoAction},
        {ui_->btnAdsl, &LMConnectView::connectAdslAction},
        {ui_->btn1X, &LMConnectView::connect1XAction},
        {ui_->btnWireless, &LMConnectView::connectWirelessAction},
        {ui_->mailApplicationAction, &LMConnectView::mailApplicationAction},
        {ui_->phtApplicationAction, &LMConnectView::phtApplicationAction},
        {ui_->btnSetting, &LMConnectView::settingApplicationAction},
        {ui_->buyWiFiAction, &LMConnectView::buyWiFiAction},
        {ui_->showMsgMgrAction, &LMConnectView::showMsgMgrAction},
        {ui_->btnSms, &LMConnectView::smsAction},
        {ui_->btnContacts, &LMConnectView::contactsAction},
        {ui_->btnLogin, &LMConnectView::passportLoginAction},
    };
    for (const auto& [button, action] : actions)
        connect(button, &QAbstractButton::clicked, this, action);
    // Signed in only on line; SMS and contacts likewise.
    ui_->btnLogin->hide();

    LMNetSignalCenter& signals_ =
        context_.signalCenter ? *context_.signalCenter : LMNetSignalCenter::defaultCenter();
    // Hands the cells of the four signal buttons to the signal centre, each through the setter for
    // its network type, so the calls must not be mixed up.
    signals_.setButtonCell3G(ui_->btn3G->cell());
    signals_.setButtonCell1X(ui_->btn1X->cell());
    signals_.setButtonCellWifi(ui_->btnWiFi->cell());
    signals_.setButtonCellWirelss(ui_->btnWireless->cell());

    observe(
        this, inbox_,
        {lmclient::kPassportLogin, lmclient::kPassportLogout, lmclient::kNetEventNotificationName});
    // The switch monitor waits until the tip has ended.
    center().addObserver(this, name(lmclient::kSwitchNetworkNotificationName), {},
                         [this, inbox = inbox_](const lumora::Notification&) {
                             // Unlike the handlers set by observe(), this one blocks the posting
                             // thread until showSwitchTip() has returned. The inbox serves here
                             // only as a sign of life: the copy can be asked on the main thread
                             // even when the view is gone, and this is touched only while it is
                             // open.
                             lumora::runOnMainBlocking([this, inbox] {
                                 if (inbox.isOpen())
                                     showSwitchTip();
                             });
                         });
    // Comes last, when the login button has its property, and sets the first enabled state before
    // any notification arrives.
    updateAvailability();
}

LMConnectView::~LMConnectView() {
    // Closed before the observers go, so that a handler running on another thread at this moment
    // can no longer bring work to the view.
    inbox_.close();
    center().removeObserver(this);
}

LMSignalButton* LMConnectView::signalButton(const char* button) const {
    return findChild<LMSignalButton*>(name(button));
}

void LMConnectView::updateAvailability() {
    // SMS and contacts need the connection as well as their operation; for every other button the
    // operation alone decides.
    lmApplyAvailability(this, context_, [this](QWidget* w) {
        if (w == ui_->btnSms || w == ui_->btnContacts)
            return online_;
        return true;
    });
}

// This and the following button actions post an operation name without an argument. They get no
// result back; changes of state reach the view through notificationHandle().
void LMConnectView::connectWiFiAction() {
    lmPostOperation(name(lmclient::kConnectWiFiName));
}
void LMConnectView::connect3GAction() {
    lmPostOperation(name(lmclient::kConnectCdma3GName));
}
void LMConnectView::connectAutoAction() {
    lmPostOperation(name(lmclient::kConnectAutoOperationName));
}
void LMConnectView::connectAdslAction() {
    lmPostOperation(name(lmclient::kConnectPPPoEName));
}
void LMConnectView::connect1XAction() {
    lmPostOperation(name(lmclient::kConnectCdma1XName));
}
void LMConnectView::connectWirelessAction() {
    lmPostOperation(name(lmclient::kConnectWirelessName));
}
void LMConnectView::mailApplicationAction() {
    lmPostOperation(name(lmclient::kUrlLink742MailName));
}
void LMConnectView::phtApplicationAction() {
    lmPostOperation(name(lmclient::kUrlLinkPhotavoName));
}
void LMConnectView::settingApplicationAction() {
    lmPostOperation(name(lmclient::kPreferencesOperationName));
}
void LMConnectView::buyWiFiAction() {
    lmPostOperation(name(lmclient::kBuyWiFiOperationName));
}
void LMConnectView::showMsgMgrAction() {
    lmPostOperation(name(lmclient::kMessageMgrOperationName));
}
void LMConnectView::smsAction() {
    lmPostOperation(name(lmclient::kSmsOperationName));
}
void LMConnectView::contactsAction() {
    lmPostOperation(name(lmclient::kContactsOperationName));
}
void LMConnectView::passportLoginAction() {
    // The login goes through the idle queue, unlike the other buttons of this view, so its
    // operation starts after the click has been dealt with.
    lmPostOperationWhenIdle(name(lmclient::kPassportOperationName));
}

void LMConnectView::notificationHandle(const lumora::Notification& n) {
    if (n.name == name(lmclient::kNetEventNotificationName)) {
        // A network event without a state reads as 0. The stored flag must be set before
        // updateAvailability(), which reads it for SMS and contacts.
        online_ = n.userInfo.value(name(lmnet::kNetStateKey)).toInt() == lmnet::kStateConnected;
        ui_->btnLogin->setVisible(online_);
        updateAvailability();
        return;
    }
    // The login and logout notifications end up here and change only the title; whether the button
    // shows depends on network events.
    setLoginTitle(ui_->btnLogin, n.name);
}

void LMConnectView::showSwitchTip() {
    // The tip belongs to the main window; its modal loop may outlive this view (the quit ends
    // the loop first, then releases the views) and, in tests, that window.
    QPointer<LMConnectView> self(this);
    // The tip is a child of the main window and is deleted with it, possibly while the modal loop
    // still runs. The QPointer shows that afterwards and prevents a second delete.
    QPointer<LMSwitchTipWindow> tip = new LMSwitchTipWindow(window());
    tip->setObjectName(QStringLiteral("SwitchTipWindow"));
    const int result = lumora::ui::Prompter::current().runModal(tip);
    if (!tip)
        return;
    // The choice has to be read before the tip is deleted on the next line.
    const bool settings = tip->bTipSetFlag();
    delete tip.data();
    // Only the result 1 leads on to an action. If the view went away during the loop nothing is
    // posted either, though the tip has already been deleted.
    if (!self || result != 1)
        return;
    // With the flag clear, the confirmed tip starts the WiFi connection as a click on that button
    // would. With the flag set, it opens the preferences and passes the page to show.
    if (!settings)
        connectWiFiAction();
    else
        lmPostOperation(name(lmclient::kPreferencesOperationName),
                        {{QStringLiteral("PageName"), QStringLiteral("_INFO_INIT_AUTO_")}});
}

// ---- LMConnectingView ----

LMConnectingView::LMConnectingView(LMViewContext context, QWidget* parent)
    : QWidget(parent), ui_(std::make_unique<Ui::LMConnectingView>()), context_(std::move(context)) {
    ui_->setupUi(this);
    QFont f = ui_->textFieldConnectState->font();
    f.setPixelSize(13);
    ui_->textFieldConnectState->setFont(f);
    connect(ui_->btnCancel, &QPushButton::clicked, this, &LMConnectingView::cancelAction);
    for (const char* n : {lmnet::kConnectNotificationName, lmclient::kClearStateTextName}) {
        center().addObserver(this, name(n), {},
                             [this, inbox = inbox_](const lumora::Notification& note) {
                                 // Posting threads take this lock one after another, so two
                                 // notifications are not put into the inbox at the same time.
                                 std::lock_guard g(lockView_);
                                 inbox.post([this, note] { notificationHandle(note); });
                             });
    }
}

LMConnectingView::~LMConnectingView() {
    inbox_.close();
    center().removeObserver(this);
}

QTextEdit* LMConnectingView::textFieldConnectState() const {
    return ui_->textFieldConnectState;
}
QProgressBar* LMConnectingView::connectingIndicator() const {
    return ui_->connectingIndicator;
}
QPushButton* LMConnectingView::btnCancel() const {
    return ui_->btnCancel;
}

void LMConnectingView::notificationHandle(const lumora::Notification& n) {
    if (n.name == name(lmclient::kClearStateTextName)) {
        // Prepares the view for a new attempt: no old text, a progress bar in its busy form (the
        // range 0 to 0 has no end value) and a cancel button that works again after an earlier
        // cancel.
        ui_->textFieldConnectState->clear();
        ui_->connectingIndicator->setRange(0, 0);
        ui_->connectingIndicator->show();
        ui_->btnCancel->setEnabled(true);
        return;
    }
    const QString description = n.userInfo.value(name(lmnet::kDescriptionKey)).toString();
    if (!description.isEmpty()) {
        // Each line goes in front of the text's last character, so the text always ends in the
        // blank the first line brought.
        QString text = ui_->textFieldConnectState->toPlainText();
        // With "A", "B" and "C" arriving in turn, the text becomes "A ", then "A\nB" with two
        // blanks, then "A\nB \nC" with two blanks. The first line is handled apart because an
        // empty text has no last character to insert before.
        if (text.isEmpty())
            text = description + QLatin1Char(' ');
        else
            text.insert(text.size() - 1, QLatin1Char('\n') + description + QLatin1Char(' '));
        ui_->textFieldConnectState->setPlainText(text);
        auto* bar = ui_->textFieldConnectState->verticalScrollBar();
        // Replacing the whole text does not keep the newest line in view, so the bar is moved to
        // its end.
        bar->setValue(bar->maximum());
    }
    // Read for every notification, with or without a description. A missing state reads as 0. The
    // dock callback is optional and is called only for the disconnected state.
    const int state = n.userInfo.value(name(lmnet::kNetStateKey)).toInt();
    if (state == lmnet::kStateDisconnected && dockReset_)
        dockReset_();
    // Undoes the disabling in cancelAction() once the cancel has been reported.
    if (state == lmnet::kStateCancelled)
        ui_->btnCancel->setEnabled(true);
}

void LMConnectingView::cancelAction() {
    // Disabled before anything else, so that further clicks do not cancel twice. The button comes
    // back with the cancelled state or with the next clearing of the text.
    ui_->btnCancel->setEnabled(false);
    auto op = context_.operationsOrDefault().curOperation();
    if (!op)
        return;
    // A running operation is asked to cancel, and its outcome arrives later as a notification. One
    // that is not running has nothing to stop, so the user is taken straight back to the connect
    // view.
    if (op->isRunning())
        op->doCancel();
    else
        switchViewWithIndex(lmclient::kConnectView);
}

// The argument has no influence: the notification carries kConnectView whichever index is passed.
void LMConnectingView::switchViewWithIndex(int) {
    center().post(name(lmclient::kSwitchViewNotificationName), this,
                  {{name(lmclient::kViewIndexKey), lmclient::kConnectView}});
}

// ---- LMApplicationView ----

LMApplicationView::LMApplicationView(LMViewContext context, QWidget* parent)
    : QWidget(parent),
      ui_(std::make_unique<Ui::LMApplicationView>()),
      context_(std::move(context)) {
    ui_->setupUi(this);
    applyViewStyle(this);
    // These images are made at 40x40 first, so the labels under them line up.
    setIcons(this, kApplicationIcons, QSize(40, 40), IconSize::One);
    LMOperationCenter& registry = context_.operationsOrDefault();
    for (const Link& l : kLinks) {
        auto* b = findChild<QAbstractButton*>(name(l.button));
        // The tag joins button and operation: it is stored on the button and registered under the
        // operation's name, and openApplicationAction() goes back from the tag to the name. It
        // must be new for each button, or two of them would share one entry.
        const std::int64_t tag = LMOperationCenter::getUniqueID();
        registry.setName(name(l.operation), tag);
        b->setProperty("tag", static_cast<qlonglong>(tag));
        b->setProperty("operation", name(l.operation));
        connect(b, &QAbstractButton::clicked, this, [this, b] { openApplicationAction(b); });
    }
    // These two buttons are not in kLinks and get no tag; their slots post fixed names at once,
    // while the tagged buttons wait for the idle loop.
    connect(ui_->buyWiFiAction, &QAbstractButton::clicked, this, &LMApplicationView::buyWiFiAction);
    connect(ui_->showMsgMgrAction, &QAbstractButton::clicked, this,
            &LMApplicationView::showMsgMgrAction);
    observe(this, inbox_, {lmclient::kPassportLogin, lmclient::kPassportLogout});
    // Has to follow the loop above, which sets the property that lmApplyAvailability() goes by.
    updateAvailability();
}

LMApplicationView::~LMApplicationView() {
    inbox_.close();
    center().removeObserver(this);
}

QList<QAbstractButton*> LMApplicationView::taggedButtons() const {
    QList<QAbstractButton*> out;
    for (const Link& l : kLinks)
        out << findChild<QAbstractButton*>(name(l.button));
    return out;
}

void LMApplicationView::updateAvailability() {
    // No extra condition is passed, so unlike in the connect view being on line plays no part
    // here.
    lmApplyAvailability(this, context_);
}

void LMApplicationView::openApplicationAction(QAbstractButton* sender) {
    // The name comes from the registry by tag, not from the button's "operation" property, which
    // only decides whether the button is enabled. The two agree as long as the entry made in the
    // constructor is not changed.
    const QString opName =
        context_.operationsOrDefault().nameForControl(sender->property("tag").toLongLong());
    lmPostOperationWhenIdle(opName);
}

void LMApplicationView::buyWiFiAction() {
    lmPostOperation(name(lmclient::kBuyWiFiOperationName));
}

void LMApplicationView::showMsgMgrAction() {
    lmPostOperation(name(lmclient::kMessageMgrOperationName));
}

void LMApplicationView::notificationHandle(const lumora::Notification& n) {
    // This view observes only login and logout, so the title is all there is to update.
    setLoginTitle(ui_->btnLogin, n.name);
}
