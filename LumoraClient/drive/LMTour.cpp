#include "LumoraClient/drive/LMTour.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <QUrl>
#include <atomic>
#include <cstdio>

#include "LMCdmaMgr/LMCdmaNotifications.h"
#include "LMDataMgr/LMDataCenter.h"
#include "LMDataMgr/config/ConfigFile.h"
#include "LMDataMgr/config/KeyPath.h"
#include "LumoraClient/ClientNames.h"
#include "LumoraClient/LMClientNet.h"
#include "LumoraClient/LMSignalButton.h"
#include "LumoraClient/LMViews.h"
#include "LumoraClient/LumoraClientAppDelegate.h"
#include "LumoraClient/PassportLogin.h"
#include "LumoraClient/Preferences/LMPerformance.h"
#include "LumoraClient/drive/LMSimWorldControl.h"
#include "LumoraClient/drive/LMTourParts.h"
#include "include/LMClientNotifications.h"
#include "include/LMNetConn.h"
#include "platform/foundation/Deployment.h"
#include "platform/foundation/MainThread.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/ScriptedPrompter.h"
#include "platform/ui/TrayIcon.h"
#include "platform/ui/UrlOpener.h"
#include "platform/ui/UserDriver.h"
#include "platform/ui/Windows.h"
#include "uim/AccountWindows.h"
#include "uim/LMUimMgr.h"
#include "uim/UimNotifications.h"

namespace {
using lumora::client::name;

// The simulated card's PIN (sim/card's default state).
const QString kCardPin = QStringLiteral("1234");
const QString kAccountText =
    QStringLiteral("尊敬的用户，截至今日您本月套餐内剩余国内流量1.2GB，剩余通话120分钟。");
// A part of the simulated card's answer to the package query.
const QString kPackageReplyPart = QStringLiteral("剩余流量为1.2GB");
const QString kCardSmsFrom = QStringLiteral("13312345678");
const QString kCardSmsText = QStringLiteral("周末一起去图书馆自习吧？");
// The run's operator account (sim/operator/scenarios/demo.json).
const QString kTourAccount = QStringLiteral("18900001111@lumora.example");
const QString kTourPppoeAccount = QStringLiteral("tour-adsl@lumora.example");
// Typed into the preferences by the tour; it reaches the run's in-memory credential store only.
const QString kTourPppoePassword = QStringLiteral("tour-pppoe-7");

template <class T>
T* find(QWidget& w, const char* objectName) {
    return w.findChild<T*>(name(objectName));
}

QWidget* topLevel(const char* objectName) {
    return lumora::ui::UserDriver::window(name(objectName));
}

// The step fails with the reason the user could not press a control.
LMTour::Result couldNot(LMTour& t) {
    return LMTour::Result::failed(t.user().error());
}

// Whether a visible row of the table shows the text.
bool tableHolds(const QTableView& table, const QString& text) {
    const QAbstractItemModel* m = table.model();
    if (!m)
        return false;
    for (int r = 0; r < m->rowCount(); ++r)
        for (int c = 0; c < m->columnCount(); ++c)
            if (m->index(r, c).data().toString().contains(text))
                return true;
    return false;
}

std::shared_ptr<LMNetConn> connection(LMTour& t, int type) {
    return t.delegate().net().connection(type);
}

// The simulated operator's link state ("portal", "online"): its probe sites answer by it.
// The tour stands in for the world here: a dial-up line bypasses the hotspot's portal.
bool setLinkState(const char* state) {
    const QVariantList sites = lumora::clientSetting(QStringLiteral("ProbeSites")).toList();
    return !sites.isEmpty() && lmSetSimulatedLink(sites.first().toString(), QLatin1String(state));
}

// The next PIN dialog gets the simulated card's PIN, typed, and 确定; its success alert is
// acknowledged with its button.
void typePinWhenAsked(LMTour& t) {
    t.prompter().drive(QStringLiteral("DlgPinVerify"), [&t](QWidget& w) {
        t.settle();
        t.user().type(&w, name("textFieldPIN"), kCardPin);
        t.shot(&w, QStringLiteral("pin-dialog"));
        t.say(QStringLiteral("typed the PIN (%1 digits) and pressed 确定").arg(kCardPin.size()));
        t.user().click(&w, name("confirmButton"));
    });
    t.prompter().press(QStringLiteral("pin码验证成功。"), QStringLiteral("确定"));
}

// Waits until the card's signal bars show in the connect view (the monitor's next pass).
void waitForBars(LMTour& t) {
    t.waitFor(
        [&] {
            auto* b = t.delegate().connectView()->signalButton("btn3G");
            return b && b->Signal() > 0;
        },
        5);
}

// The account window as the tray icon's click opens it: the click hands back the queued
// account messages once the badge shows one.
DlgAccountInfoMessage* openAccountMessages(LMTour& t, const QString& expected) {
    lumora::ui::TrayIcon* tray = t.delegate().trayIcon();
    auto& uim = LMUimMgr::defaultUimMgr();
    if (!tray || !t.waitFor([&] { return !tray->badge().isEmpty(); }, 60))
        return nullptr;
    t.user().clickTrayIcon(tray);
    DlgAccountInfoMessage* w = nullptr;
    t.waitFor(
        [&] {
            w = uim.accountInfoMessageController();
            if (!w || !w->isVisible())
                return false;
            for (const QString& text : w->arrayContent())
                if (text.contains(expected))
                    return true;
            return false;
        },
        20);
    return w && w->isVisible() ? w : nullptr;
}

// ---- The steps ----

LMTour::Result launch(LMTour& t) {
    auto& d = t.delegate();
    if (!t.waitFor(
            [&] { return d.window()->isVisible() && d.curViewIndex() == lmclient::kConnectView; }))
        return LMTour::Result::failed(QStringLiteral("the connect view did not show"));
    t.settle();
    t.shot(d.window(), QStringLiteral("connect-view"));
    return LMTour::Result::done();
}

LMTour::Result plug(LMTour& t) {
    std::atomic<bool> arrived{false};
    auto& center = lumora::NotificationCenter::defaultCenter();
    const auto id = center.addObserver(
        name(lmcdma::kDeviceNotificationName), [&](const lumora::Notification& n) {
            if (n.userInfo.value(name(lmcdma::kOperationKey)).toInt() == 1)
                arrived = true;
        });
    typePinWhenAsked(t);
    const bool sent = t.cardControl(QStringLiteral("plug"));
    const bool ok = sent && t.waitFor([&] { return arrived.load(); }, 90);
    center.removeObserver(id);
    if (!sent)
        return LMTour::Result::failed(QStringLiteral("the simulated card has no control channel"));
    if (!ok)
        return LMTour::Result::failed(QStringLiteral("the card was not opened"));
    waitForBars(t);
    t.settle(300);
    t.shot(t.delegate().window(), QStringLiteral("card-plugged"));
    return LMTour::Result::done();
}

// Dials a line by its button in the connect view and waits for the application view. The
// shots are named "<prefix>connecting" and "<prefix>application-view".
LMTour::Result connectLine(LMTour& t, int type, const char* buttonName, const QString& what,
                           const QString& prefix) {
    auto& d = t.delegate();
    auto conn = connection(t, type);
    if (!conn)
        return LMTour::Result::notBuilt(QStringLiteral("no %1 connection").arg(what));
    if (!t.user().click(d.connectView(), name(buttonName)))
        return couldNot(t);
    if (!t.waitFor([&] { return d.curViewIndex() == lmclient::kConnectingView; }, 10))
        return LMTour::Result::failed(QStringLiteral("the connecting view did not show"));
    t.settle(600);
    t.shot(d.window(), prefix + QStringLiteral("connecting"));
    if (!t.waitFor(
            [&] {
                const int s = conn->getState();
                return s == lmnet::kStateConnected || s == lmnet::kStateFailed ||
                       s == lmnet::kStateCancelled;
            },
            120))
        return LMTour::Result::failed(QStringLiteral("the %1 dial did not end").arg(what));
    if (conn->getState() != lmnet::kStateConnected) {
        t.shot(d.window(), prefix + QStringLiteral("connect-failed"));
        return LMTour::Result::failed(
            QStringLiteral("the %1 dial failed (state %2)").arg(what).arg(conn->getState()));
    }
    if (!setLinkState("online"))
        return LMTour::Result::failed(QStringLiteral("the simulated operator did not answer"));
    if (!t.waitFor([&] { return d.curViewIndex() == lmclient::kApplicationView; }, 30)) {
        if (!t.monitorReported())
            return LMTour::Result::notBuilt(
                QStringLiteral("%1 is up, but no network monitor reports it: application view")
                    .arg(what));
        return LMTour::Result::failed(QStringLiteral("the application view did not show"));
    }
    t.settle(1200);
    t.shot(d.window(), prefix + QStringLiteral("application-view"));
    return LMTour::Result::done();
}

LMTour::Result connect3G(LMTour& t) {
    // On line with an unregistered card the account plug-in offers the registration a second
    // later: the user agrees, acknowledges the two tips (the request is made; the operator has
    // taken it) and, when the operator's SMS has come, saves the account it brings.
    t.prompter().drive(QStringLiteral("LMLicenseWindowController"), [&t](QWidget& w) {
        t.settle();
        t.user().click(&w, name("buttonAgreeLicense"));
        t.shot(&w, QStringLiteral("registration-offer"));
        t.user().click(&w, name("buttonAgree"));
    });
    for (const char* tip : {"registration-requested", "registration-submitted"})
        t.prompter().drive(QStringLiteral("LMRegTipWindowController"), [&t, tip](QWidget& w) {
            t.settle();
            t.shot(&w, name(tip));
            t.user().click(&w, name("onOKEvent"));
        });
    t.prompter().drive(QStringLiteral("LMRegSuccessWindowController"), [&t](QWidget& w) {
        t.settle();
        t.shot(&w, QStringLiteral("registration-success"));
        t.registrationSaved = t.user().click(&w, name("saveAccountEvent"));
    });
    return connectLine(t, lmnet::kNetTypeCdma3G, "btn3G", QStringLiteral("3G"), QString());
}

// The registration the 3G step agreed to: the account the operator's SMS brought is saved and
// listed in the account login window, which the application view's login button opens once
// the account is logged out.
LMTour::Result registration(LMTour& t) {
    if (!t.waitFor([&] { return t.registrationSaved; }, 60))
        return LMTour::Result::failed(
            QStringLiteral("the registration did not end in its success window (shown: %1)")
                .arg(t.prompter().shown().join(QStringLiteral("; "))));
    t.settle(300);
    const QVariantMap profile = LMDataCenter::defaultCenter()
                                    .configTable()
                                    .configForKey(QStringLiteral("PassportProfile"))
                                    .toMap();
    if (!profile.value(QStringLiteral("Account")).toStringList().contains(kTourAccount))
        return LMTour::Result::failed(QStringLiteral("the registered account was not saved"));
    PassportLogin& login = PassportLogin::Instance();
    QWidget* view = t.delegate().applicationView();
    // The login of before the dial is being made again: the button logs it out once it is done.
    t.waitFor([&] { return !login.attemptRunning() && !login.needReloadPassport(); }, 40);
    if (login.isPassportLogined()) {
        if (!t.user().click(view, name("btnLogin")))
            return couldNot(t);
        if (!t.waitFor([&] { return !login.isPassportLogined(); }, 20))
            return LMTour::Result::failed(QStringLiteral("the login button did not log out"));
    }
    bool listed = false;
    t.prompter().drive(QStringLiteral("LMPassportLoginView"), [&](QWidget& w) {
        t.settle();
        // Logged out, the window offers the saved accounts: the registered one among them,
        // picked with the arrow keys.
        auto* box = find<QComboBox>(w, "cbbAccountList");
        if (box && box->findText(kTourAccount) >= 0) {
            for (int i = 0; i < box->count() && box->currentText() != kTourAccount; ++i)
                t.user().key(box, Qt::Key_Down);
            listed = box->currentText() == kTourAccount;
        }
        t.settle();
        t.shot(&w, QStringLiteral("login-window-accounts"));
        t.user().click(&w, name("btnCancel"));
    });
    if (!t.user().click(view, name("btnLogin")))
        return couldNot(t);
    if (!t.waitFor([&] { return t.prompter().unused().isEmpty(); }, 20))
        return LMTour::Result::failed(QStringLiteral("the login window did not show"));
    t.waitFor([&] { return topLevel("LMPassportLoginView") == nullptr; }, 10);
    if (!listed)
        return LMTour::Result::failed(
            QStringLiteral("the login window does not list the registered account"));
    return LMTour::Result::done();
}

// Wired PPPoE through the dial daemon, with the account the preferences step saved (its
// password from the run's credential store).
LMTour::Result connectPppoe(LMTour& t) {
    return connectLine(t, lmnet::kNetTypeADSL, "btnAdsl", QStringLiteral("PPPoE"),
                       QStringLiteral("pppoe-"));
}

// An SMS from 36963 while the account window is closed: the tray's badge, and its click opens
// the window with the message.
LMTour::Result accountMessage(LMTour& t) {
    if (!t.cardControl(
            QStringLiteral("sms %1 %2").arg(name(uim::kAccountServiceNumber), kAccountText)))
        return LMTour::Result::failed(QStringLiteral("the card did not take the account SMS"));
    DlgAccountInfoMessage* w = openAccountMessages(t, kAccountText);
    if (!w)
        return LMTour::Result::failed(
            QStringLiteral("the account window did not show the SMS from 36963"));
    t.settle(300);
    t.shot(w, QStringLiteral("account-window"));
    if (!t.user().click(w, name("closeWindow")))
        return couldNot(t);
    return LMTour::Result::done();
}

LMTour::Result messageManager(LMTour& t) {
    std::atomic<bool> cardSms{false};
    auto& center = lumora::NotificationCenter::defaultCenter();
    const auto id = center.addObserver(name(lmcdma::kDeviceRecvMsgNotificationName),
                                       [&](const lumora::Notification&) { cardSms = true; });
    const bool sent = t.cardControl(QStringLiteral("sms %1 %2").arg(kCardSmsFrom, kCardSmsText));
    const bool stored = sent && t.waitFor([&] { return cardSms.load(); });
    center.removeObserver(id);
    if (!stored)
        return LMTour::Result::failed(QStringLiteral("the card SMS did not arrive"));

    // The package query (功能 > 套餐查询): "108" to 36963, answered by the operator's SMS.
    t.prompter().drive(QStringLiteral("uimAccountAlert"), [&t](QWidget& w) {
        auto* close = find<QPushButton>(w, "cancelButton");
        t.waitFor([&] { return close && close->isEnabled(); });
        t.shot(&w, QStringLiteral("package-query"));
        t.user().click(close);
    });
    if (!t.user().chooseMenuItem(t.mainWindow(), QStringLiteral("onQueryMenuEvent")))
        return couldNot(t);
    DlgAccountInfoMessage* reply = openAccountMessages(t, kPackageReplyPart);
    if (!reply)
        return LMTour::Result::failed(QStringLiteral("no reply to \"108\" from 36963"));
    if (!t.user().click(reply, name("closeWindow")))
        return couldNot(t);

    if (!t.user().chooseMenuItem(t.mainWindow(), QStringLiteral("onMessageMgrMenuEvent")))
        return couldNot(t);
    QWidget* window = nullptr;
    if (!t.waitFor([&] { return (window = topLevel("LMMMView")) != nullptr; }, 20))
        return LMTour::Result::failed(QStringLiteral("the message manager window did not show"));
    t.settle(800);
    t.shot(window, QStringLiteral("message-manager"));

    // The card's node lists what the card holds: the SMS sent above is among it.
    auto* tree = window->findChild<QTreeView*>(QStringLiteral("messageIndexTable"));
    auto* table = window->findChild<QTableView*>(QStringLiteral("resultTable"));
    if (!tree || !table || !tree->model())
        return LMTour::Result::failed(QStringLiteral("the message manager has no outline"));
    const QModelIndex card = tree->model()->index(0, 0, tree->model()->index(0, 0));
    if (!t.user().clickItem(tree, card))
        return couldNot(t);
    if (!t.waitFor([&] { return tableHolds(*table, kCardSmsText); }, 20))
        return LMTour::Result::failed(QStringLiteral("the card's SMS is not listed"));
    t.settle(300);
    t.shot(window, QStringLiteral("message-manager-card"));

    // The package information holds the operator's reply to "108".
    if (!t.user().pressToolBarItem(window, QStringLiteral("serviceInfo")))
        return couldNot(t);
    if (!t.waitFor([&] { return tableHolds(*table, kPackageReplyPart); }, 20))
        return LMTour::Result::failed(QStringLiteral("the reply to \"108\" is not listed"));
    t.settle(300);
    t.shot(window, QStringLiteral("message-manager-package"));
    if (!t.user().close(window))
        return couldNot(t);
    return LMTour::Result::done();
}

// The card was in its slot when the client started: the PIN check ran during start-up (the
// tour typed the PIN as soon as the dialog came) and the card is open.
LMTour::Result cardAtStart(LMTour& t) {
    if (!t.waitFor([&] { return t.cardArrived(); }, 90))
        return LMTour::Result::failed(
            QStringLiteral("the card plugged at start-up was not opened (asked: %1)")
                .arg(t.prompter().shown().join(QStringLiteral("; "))));
    if (!t.prompter().shown().contains(QStringLiteral("modal: DlgPinVerify")))
        return LMTour::Result::failed(QStringLiteral("no PIN check at start-up"));
    waitForBars(t);
    t.settle(300);
    t.shot(t.delegate().window(), QStringLiteral("card-at-start"));
    return LMTour::Result::done();
}

LMTour::Result disconnect(LMTour& t) {
    auto& d = t.delegate();
    auto conn = d.net().getCurConn();
    if (!conn || conn->getState() != lmnet::kStateConnected)
        return LMTour::Result::notBuilt(QStringLiteral("nothing connected to hang up"));
    // The line is going: the world is behind the portal again.
    setLinkState("portal");
    if (!t.user().pressToolBarItem(t.mainWindow(), QStringLiteral("connectState")))
        return couldNot(t);
    if (!t.waitFor([&] { return conn->getState() == lmnet::kStateDisconnected; }, 60))
        return LMTour::Result::failed(QStringLiteral("the connection was not hung up"));
    if (!t.waitFor([&] { return d.curViewIndex() == lmclient::kConnectView; }, 20))
        return LMTour::Result::failed(QStringLiteral("the connect view did not come back"));
    t.settle(600);
    t.shot(d.window(), QStringLiteral("disconnected"));
    return LMTour::Result::done();
}

// The preferences window (Lumora > 偏好设置...): every page shown by its toolbar item and shot;
// a PPPoE account typed and saved (its password in the run's credential store, an empty text
// in the file).
LMTour::Result preferencesWindow(LMTour& t) {
    if (!t.user().chooseMenuItem(t.mainWindow(), QStringLiteral("onSetMenuEvent")))
        return couldNot(t);
    QWidget* w = nullptr;
    if (!t.waitFor([&] { return (w = topLevel("LMProfileSetting")) != nullptr; }))
        return LMTour::Result::failed(QStringLiteral("the preferences window did not show"));
    const std::pair<const char*, const char*> pages[] = {
        {"prefs-basic", "basicView"},       {"prefs-auto", "autoView"},
        {"prefs-passport", "passportView"}, {"prefs-pin", "pinView"},
        {"prefs-wifi", "wifiView"},         {"prefs-wlan", "wlanView"},
        {"prefs-vpdn", "vpdnView"},         {"prefs-dsl", "dslView"},
    };
    for (const auto& [shotName, item] : pages) {
        if (!t.user().pressToolBarItem(w, name(item)))
            return couldNot(t);
        t.settle();
        t.shot(w, name(shotName));
    }
    QWidget* dsl = w->findChild<QWidget*>(QStringLiteral("dslSettingView"));
    if (!t.user().type(dsl, QStringLiteral("accountTF"), kTourPppoeAccount) ||
        !t.user().type(dsl, QStringLiteral("passwordSTF"), kTourPppoePassword))
        return couldNot(t);
    t.settle();
    t.shot(w, QStringLiteral("prefs-dsl-typed"));
    t.say(QStringLiteral("typed the PPPoE account and a password of %1 characters")
              .arg(kTourPppoePassword.size()));
    if (!t.user().close(w))
        return couldNot(t);

    auto& table = LMDataCenter::defaultCenter().configTable();
    QFile file(table.configFileName());
    if (!file.open(QIODevice::ReadOnly))
        return LMTour::Result::failed(QStringLiteral("no configuration file"));
    const QVariantMap inFile = lumora::configfile::decode(file.readAll()).config;
    const QVariant filePassword = lumora::valueForKeyPath(inFile, u"NetworkProfile.ADSL.Password");
    const QVariant kept = table.configDictionary().value(u"NetworkProfile.ADSL.Password");
    if (lumora::valueForKeyPath(inFile, u"NetworkProfile.ADSL.UserName") != kTourPppoeAccount ||
        filePassword != QString() || kept != kTourPppoePassword)
        return LMTour::Result::failed(
            QStringLiteral("the PPPoE account was not saved as expected"));
    t.say(
        QStringLiteral("saved: the file holds the account and an empty password; the run's "
                       "credential store holds the password"));
    return LMTour::Result::done();
}

// The about window and the help page from the menus (addresses recorded, not opened: host and
// path only).
LMTour::Result aboutAndHelp(LMTour& t) {
    const auto before = t.opener().opened().size();
    if (!t.user().chooseMenuItem(t.mainWindow(), QStringLiteral("onAboutMenuEvent")))
        return couldNot(t);
    QWidget* about = nullptr;
    if (!t.waitFor([&] { return (about = topLevel("AboutWindow")) != nullptr; }))
        return LMTour::Result::failed(QStringLiteral("the about window did not show"));
    t.settle();
    t.shot(about, QStringLiteral("about"));
    if (!t.user().click(about, QStringLiteral("OfficeUrlEvent")) || !t.user().close(about))
        return couldNot(t);
    if (!t.user().chooseMenuItem(t.mainWindow(), QStringLiteral("onHelpMenuEvent")))
        return couldNot(t);
    if (!t.waitFor([&] { return t.opener().opened().size() >= before + 2; }, 10))
        return LMTour::Result::failed(QStringLiteral("help was not opened"));
    const QList<QUrl> opened = t.opener().opened().mid(before);
    for (const QUrl& u : opened)
        t.say(QStringLiteral("opened %1 %2")
                  .arg(u.scheme() == QLatin1String("file") ? QStringLiteral("file") : u.host(),
                       u.path()));
    if (!opened.last().path().endsWith(QLatin1String("/help.htm")))
        return LMTour::Result::failed(QStringLiteral("help was not help.htm"));
    return LMTour::Result::done();
}

}  // namespace

std::vector<LMTour::Step> LMTour::steps() {
    return {
        {QStringLiteral("launch"), launch},
        {QStringLiteral("plug"), plug},
        // The operator is reachable on the loopback before any connection.
        {QStringLiteral("account login"), lmTourAccountLogin},
        {QStringLiteral("sign-on"), lmTourSignOn},
        {QStringLiteral("update"), lmTourUpdate},
        {QStringLiteral("data card"), lmTourDataCard},
        {QStringLiteral("preferences"), preferencesWindow},
        {QStringLiteral("about and help"), aboutAndHelp},
        {QStringLiteral("3G connect"), connect3G},
        {QStringLiteral("registration"), registration},
        {QStringLiteral("statistics"), lmTourStatistics},
        {QStringLiteral("account message"), accountMessage},
        {QStringLiteral("message badge"), lmTourMessageBadge},
        {QStringLiteral("message manager"), messageManager},
        {QStringLiteral("disconnect"), disconnect},
        {QStringLiteral("PPPoE connect"), connectPppoe},
        {QStringLiteral("operator reports"), lmTourOperatorReports},
        {QStringLiteral("PPPoE disconnect"), disconnect},
    };
}

std::vector<LMTour::Step> LMTour::cardAtStartSteps() {
    return {
        {QStringLiteral("launch"), launch},
        {QStringLiteral("card at start-up"), cardAtStart},
    };
}

struct LMTour::Watch {
    std::atomic<bool> monitor{false};
    std::atomic<bool> card{false};
    lumora::NotificationCenter::ObserverId id = 0;
    lumora::NotificationCenter::ObserverId device = 0;
};

LMTour::LMTour(LumoraClientAppDelegate& delegate, QString runFolder)
    : delegate_(delegate),
      runFolder_(std::move(runFolder)),
      prompter_(std::make_unique<lumora::ui::ScriptedPrompter>(
          [this](const QString& why) { say(QStringLiteral("unexpected: %1").arg(why)); })),
      user_(std::make_unique<lumora::ui::UserDriver>([this](const QString& why) {
          refused_ << why;
          say(QStringLiteral("could not press: %1").arg(why));
      })),
      opener_(std::make_unique<lumora::ui::ScriptedUrlOpener>()),
      watch_(std::make_unique<Watch>()) {
    lumora::ui::Prompter::install(prompter_.get());
    // Addresses go to the record, never to a browser of the machine.
    lumora::ui::UrlOpener::install(opener_.get());
    watch_->id = lumora::NotificationCenter::defaultCenter().addObserver(
        name(lmclient::kNetEventNotificationName),
        [w = watch_.get()](const lumora::Notification&) { w->monitor = true; });
    // Card arrivals, from the start: a card in its slot at start-up arrives before any step.
    watch_->device = lumora::NotificationCenter::defaultCenter().addObserver(
        name(lmcdma::kDeviceNotificationName), [w = watch_.get()](const lumora::Notification& n) {
            if (n.userInfo.value(name(lmcdma::kOperationKey)).toInt() == 1)
                w->card = true;
        });
    QDir().mkpath(runFolder_ + QStringLiteral("/screenshots"));
}

LMTour::~LMTour() {
    lumora::NotificationCenter::defaultCenter().removeObserver(watch_->id);
    lumora::NotificationCenter::defaultCenter().removeObserver(watch_->device);
    lumora::ui::UrlOpener::install(nullptr);
    lumora::ui::Prompter::install(nullptr);
}

QWidget* LMTour::mainWindow() const {
    return delegate_.window();
}

bool LMTour::monitorReported() const {
    return watch_->monitor.load();
}

bool LMTour::cardArrived() const {
    return watch_->card.load();
}

void LMTour::expectCardAtStart() {
    typePinWhenAsked(*this);
}

void LMTour::say(const QString& line) const {
    std::printf("tour: %s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

bool LMTour::waitFor(const std::function<bool()>& pred, int seconds) {
    QElapsedTimer timer;
    timer.start();
    while (!pred()) {
        if (delegate_.isQuitting())
            return false;
        if (timer.elapsed() > seconds * 1000LL)
            return false;
        QEventLoop loop;
        QTimer::singleShot(10, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

void LMTour::settle(int milliseconds) {
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

bool LMTour::shot(QWidget* window, const QString& what) {
    if (!window)
        return false;
    const QString path = QStringLiteral("%1/screenshots/%2-%3.png")
                             .arg(runFolder_)
                             .arg(++shots_, 2, 10, QLatin1Char('0'))
                             .arg(what);
    const bool ok = lumora::ui::saveScreenshot(window, path);
    say(ok ? QStringLiteral("screenshot %1").arg(path)
           : QStringLiteral("could not save %1").arg(path));
    return ok;
}

bool LMTour::cardControl(const QString& line) {
    // Non-blocking: a card program that is not listening must not hang the tour.
    return lmWriteCardControl(runFolder_, line);
}

int LMTour::run(const std::vector<Step>& steps) {
    for (const Step& s : steps) {
        step_ = s.name;
        refused_.clear();
        say(QStringLiteral("step %1").arg(s.name));
        Result r = s.run(*this);
        // A press the user could not make inside a window's driver fails the step too.
        if (r.outcome != Outcome::Failed && !refused_.isEmpty())
            r = Result::failed(
                QStringLiteral("could not press: %1").arg(refused_.join(QStringLiteral("; "))));
        switch (r.outcome) {
            case Outcome::Done:
                say(QStringLiteral("%1: ok").arg(s.name));
                break;
            case Outcome::NotBuilt:
                say(QStringLiteral("%1: not built yet (%2)").arg(s.name, r.why));
                break;
            case Outcome::Failed:
                say(QStringLiteral("%1: FAILED: %2").arg(s.name, r.why));
                return 1;
        }
    }
    const QStringList left = prompter_->unused();
    if (!left.isEmpty())
        say(QStringLiteral("left unused: %1").arg(left.join(QStringLiteral(", "))));
    say(QStringLiteral("done; screenshots in %1/screenshots").arg(runFolder_));
    return 0;
}
