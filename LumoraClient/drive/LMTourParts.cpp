#include "LumoraClient/drive/LMTourParts.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialog>
#include <QEnterEvent>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QStackedWidget>
#include <QToolBar>
#include <QUrl>
#include <atomic>
#include <memory>

#include "LumoraClient/ClientServices.h"
#include "LumoraClient/DataCardInfo/LMDataCardInfoWindowController.h"
#include "LumoraClient/LMClientNet.h"
#include "LumoraClient/LMClientParts.h"
#include "LumoraClient/LMMainWindow.h"
#include "LumoraClient/LMNetStatistics.h"
#include "LumoraClient/LMPopMsgCenter.h"
#include "LumoraClient/LMUpdateWindowController.h"
#include "LumoraClient/LMViews.h"
#include "LumoraClient/LumoraClientAppDelegate.h"
#include "LumoraClient/PassportAPI.h"
#include "LumoraClient/PassportLogin.h"
#include "include/LMClientNotifications.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/http/Http.h"
#include "platform/ui/ScriptedPrompter.h"
#include "platform/ui/TrayIcon.h"
#include "platform/ui/UrlOpener.h"
#include "platform/ui/UserDriver.h"
#include "uim/AccountWindows.h"
#include "uim/LMUimMgr.h"
#include "uim/UimNotifications.h"

namespace {

// The scenario's account (sim/operator/scenarios/demo.json).
const QString kTourUser = QStringLiteral("18900001111@lumora.example");
const QString kTourPassword = QStringLiteral("demo-pass1");

template <class T>
T* partOf(QWidget& w, const char* name) {
    return w.findChild<T*>(QString::fromLatin1(name));
}

// "https://host:port/path" of an address: what the transcript may show of it.
QString hostAndPath(const QUrl& url) {
    return url.adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo).toString();
}

}  // namespace

// Logged out, the mail button of the connect view signs on through the account: the login
// window first (the run's operator account typed, both kept), then the sign-on page for the
// browser.
//
// Off line the client's network monitor reports off line again and again (2, 4, 16 and then
// 256 s apart), and the client logs the account out at each report, which closes the login
// window and drops a login under way. When one lands while the window is up (a loaded machine
// moves the step onto one), the tour does what its user would: it opens the window again.
LMTour::Result lmTourAccountLogin(LMTour& t) {
    PassportLogin& login = PassportLogin::Instance();
    if (login.isPassportLogined())
        return LMTour::Result::failed(QStringLiteral("an account is logged in already"));
    auto& center = lumora::NotificationCenter::defaultCenter();
    auto offLineReports = std::make_shared<std::atomic<int>>(0);
    const auto id =
        center.addObserver(QString::fromLatin1(lmclient::kNetEventNotificationName),
                           [offLineReports](const lumora::Notification& n) {
                               if (n.userInfo.contains(QStringLiteral("NetState")) &&
                                   n.userInfo.value(QStringLiteral("NetState")).toInt() == 0)
                                   ++*offLineReports;
                           });
    const std::shared_ptr<void> unobserve(nullptr, [&](void*) { center.removeObserver(id); });
    constexpr int kAttempts = 3;
    qsizetype before = 0;  // the pages opened before the attempt's click
    for (int attempt = 1;; ++attempt) {
        const int reportsBefore = offLineReports->load();
        bool driven = false, typed = false, closedByClient = false;
        t.prompter().drive(QStringLiteral("LMPassportLoginView"), [&](QWidget& w) {
            // Asked before each press: nothing runs the main loop between the question and the
            // press, so a window the client closed is never pressed.
            const auto stillShown = [&] {
                closedByClient = closedByClient || !w.isVisible();
                return !closedByClient;
            };
            const std::shared_ptr<void> done(nullptr, [&](void*) { driven = true; });
            t.settle();
            if (!stillShown() || !t.user().type(&w, QStringLiteral("cbbAccountList"), kTourUser))
                return;
            if (!stillShown() ||
                !t.user().type(&w, QStringLiteral("textFieldPassword"), kTourPassword))
                return;
            for (const char* keep : {"checkBoxSaveAccount", "checkBoxSavePassword"})
                if (auto* box = partOf<QCheckBox>(w, keep); box && !box->isChecked()) {
                    if (!stillShown())
                        return;
                    t.user().click(box);
                }
            t.settle();
            if (!stillShown())
                return;
            t.shot(&w, QStringLiteral("login-window"));
            t.say(QStringLiteral(
                      "typed the account %1 and its password (%2 characters), pressed 登录")
                      .arg(kTourUser)
                      .arg(kTourPassword.size()));
            typed = true;
            t.user().click(&w, QStringLiteral("btnLogin"));
            // The window closes itself at the successful end; a failure leaves it with a sheet.
            if (!t.waitFor([&] { return !login.attemptRunning(); }, 40) ||
                !login.isPassportLogined()) {
                if (stillShown())
                    t.user().close(&w);
            }
        });
        before = t.opener().opened().size();
        if (!t.user().click(t.delegate().connectView(), QStringLiteral("mailApplicationAction")))
            return LMTour::Result::failed(t.user().error());
        if (!t.waitFor([&] { return driven && !login.attemptRunning(); }, 60) || !driven)
            return LMTour::Result::failed(QStringLiteral("the login window did not show"));
        // The browser reads the page it is started with at once (a logout removes it).
        if (login.isPassportLogined()) {
            if (!t.waitFor([&] { return t.opener().opened().size() > before; }, 30))
                return LMTour::Result::failed(QStringLiteral("the mail link was not opened"));
            t.signOnPage = t.opener().opened().constLast().toLocalFile();
            QFile page(t.signOnPage);
            if (page.open(QIODevice::ReadOnly)) {
                t.signOnPageText = QString::fromUtf8(page.readAll());
                break;
            }
        }
        const bool loggedOutByReport = offLineReports->load() > reportsBefore;
        if (loggedOutByReport && !login.isPassportLogined() && attempt < kAttempts) {
            t.say(QStringLiteral("the client's off-line report %1 the login window; opened again")
                      .arg(typed ? QStringLiteral("ended the login and closed")
                                 : QStringLiteral("closed")));
            continue;
        }
        if (!typed)
            return LMTour::Result::failed(
                QStringLiteral("the login window closed before the login"));
        if (login.isPassportLogined())
            return LMTour::Result::failed(QStringLiteral("the forwarding page cannot be read"));
        return LMTour::Result::failed(QStringLiteral("the login failed: %1")
                                          .arg(t.prompter().shown().join(QStringLiteral("; "))));
    }
    const QUrl target(LMDataCenter::defaultCenter()
                          .configTable()
                          .urlWithKeyPath(QStringLiteral("Link_WebMailUrl"))
                          .toString());
    t.say(QStringLiteral("mail link %1%2 through the sign-on (a %3 page)")
              .arg(target.host(), target.path(), t.opener().opened().constLast().scheme()));
    t.settle(300);
    t.shot(t.delegate().window(), QStringLiteral("logged-in"));
    return LMTour::Result::done();
}

// What the browser does with the page the mail link gave it: follows it to the operator, which
// answers with the target. The page carries the tokens of the login that made it: an off-line
// report of the client's that has logged the account out since does not concern the browser.
LMTour::Result lmTourSignOn(LMTour& t) {
    if (t.signOnPage.isEmpty())
        return LMTour::Result::failed(QStringLiteral("no forwarding page was opened"));
    t.say(QStringLiteral("the browser gets the private page %1").arg(t.signOnPage));
    const auto m = QRegularExpression(QStringLiteral("href=\"([^\"]+)\"")).match(t.signOnPageText);
    if (!m.hasMatch())
        return LMTour::Result::failed(QStringLiteral("the forwarding page has no address"));
    QString address = m.captured(1);
    address.replace(QStringLiteral("&amp;"), QStringLiteral("&"));
    lumora::http::Request req;
    req.url = address.toStdString();
    req.caFile = PassportAPI::Instance().services().caFile.toStdString();
    req.httpsOnly = true;
    req.maxRedirects = 0;
    const auto r = lumora::http::perform(req);
    t.say(QStringLiteral("sign-on at %1: %2 to %3")
              .arg(hostAndPath(QUrl(address)))
              .arg(r.status)
              .arg(hostAndPath(QUrl(QString::fromStdString(r.header("Location"))))));
    if (r.status != 302)
        return LMTour::Result::failed(QStringLiteral("the operator refused the sign-on"));
    return LMTour::Result::done();
}

LMTour::Result lmTourMessageBadge(LMTour& t) {
    lumora::ui::TrayIcon* tray = t.delegate().trayIcon();
    if (!tray)
        return LMTour::Result::notBuilt(QStringLiteral("no tray icon"));
    // An account message arriving while its window is closed is queued as a pop-up: the tray
    // shows its badge.
    const QString text = QStringLiteral("尊敬的用户，您本月的账单已出，请登录网上营业厅查询。");
    if (!t.cardControl(
            QStringLiteral("sms %1 %2").arg(QString::fromLatin1(uim::kAccountServiceNumber), text)))
        return LMTour::Result::failed(QStringLiteral("the card did not take the account SMS"));
    if (!t.waitFor([&] { return !tray->badge().isEmpty(); }, 10))
        return LMTour::Result::failed(QStringLiteral("no badge on the tray icon"));
    const QString path = t.runFolder() + QStringLiteral("/screenshots/tray-badge.png");
    tray->icon().save(path);
    t.say(QStringLiteral("tray badge %1, picture %2").arg(tray->badge(), path));
    // The click on the tray icon opens the message.
    t.user().clickTrayIcon(tray);
    if (!t.waitFor([&] { return tray->badge().isEmpty(); }, 10))
        return LMTour::Result::failed(QStringLiteral("the badge stayed after the click"));
    auto* w = LMUimMgr::defaultUimMgr().accountInfoMessageController();
    if (!t.waitFor([&] { return w && w->isVisible() && w->arrayContent().contains(text); }, 10))
        return LMTour::Result::failed(QStringLiteral("the click did not open the message"));
    if (!t.user().click(w, QStringLiteral("closeWindow")))
        return LMTour::Result::failed(t.user().error());
    return LMTour::Result::done();
}

LMTour::Result lmTourUpdate(LMTour& t) {
    // Lumora > 检查更新...: the process's update window.
    if (!t.user().chooseMenuItem(t.mainWindow(), QStringLiteral("onUpdateMenuEvent")))
        return LMTour::Result::failed(t.user().error());
    LMUpdateWindowController& update = LMUpdateWindowController::defaultUpdateCheck();
    QDialog* w = update.window();
    if (!w || !t.waitFor([&] { return w->isVisible(); }, 10))
        return LMTour::Result::failed(QStringLiteral("the update window did not show"));
    auto* content = partOf<QStackedWidget>(*w, "content");
    QWidget* updateView = partOf<QWidget>(*w, "_viewUpdate");
    if (!t.waitFor([&] { return content && content->currentWidget() == updateView; }, 30)) {
        t.shot(w, QStringLiteral("update-check"));
        return LMTour::Result::failed(QStringLiteral("the update view did not show"));
    }
    t.settle(300);
    t.shot(w, QStringLiteral("update-found"));
    t.say(QStringLiteral("download address %1").arg(hostAndPath(QUrl(update.updateUrl()))));
    if (!t.user().click(w, QStringLiteral("onCancelDown")))
        return LMTour::Result::failed(t.user().error());
    return LMTour::Result::done();
}

LMTour::Result lmTourDataCard(LMTour& t) {
    // 功能 > 上网卡信息: its window lives until it is closed.
    if (!t.user().chooseMenuItem(t.mainWindow(), QStringLiteral("onDataCardInfoMenuEvent")))
        return LMTour::Result::failed(t.user().error());
    QWidget* w = nullptr;
    t.waitFor(
        [&] {
            w = lumora::ui::UserDriver::window(QStringLiteral("LMDataCardInfoWindowController"));
            return w != nullptr;
        },
        10);
    QLabel* phone = w ? partOf<QLabel>(*w, "textPhoneNum") : nullptr;
    QWidget* reg = w ? partOf<QWidget>(*w, "buttonAutoReg") : nullptr;
    if (!phone || !reg)
        return LMTour::Result::failed(QStringLiteral("the data-card window did not show"));
    const bool numbered = t.waitFor([&] { return reg->isVisible(); }, 30);
    t.settle(300);
    t.shot(w, QStringLiteral("data-card"));
    if (!numbered)
        return LMTour::Result::failed(
            QStringLiteral("no number from the registration check: %1").arg(phone->text()));
    t.say(QStringLiteral("the card's number %1").arg(phone->text()));
    if (!t.user().click(w, QStringLiteral("closeWindow")))
        return LMTour::Result::failed(t.user().error());
    return LMTour::Result::done();
}

LMTour::Result lmTourStatistics(LMTour& t) {
    LMNetStatistics* statistics = lmNetStatistics(t.delegate());
    QToolBar* bar = t.delegate().mainWindow()->toolBar();
    if (!statistics || bar->actions().size() < 3)
        return LMTour::Result::notBuilt(QStringLiteral("no statistics pop-over"));
    if (!t.delegate().net().getCurConn())
        return LMTour::Result::notBuilt(QStringLiteral("no current connection to count"));
    // The pointer over the download rate's button.
    QWidget* item = bar->widgetForAction(t.delegate().action("downloadRate"));
    if (!t.user().hover(item))
        return LMTour::Result::failed(t.user().error());
    auto* shown = statistics->viewController();
    if (!shown || !shown->isShown())
        return LMTour::Result::failed(QStringLiteral("the pop-over did not show"));
    t.settle(1500);
    t.shot(t.delegate().window(), QStringLiteral("statistics"));
    t.user().leave(item);
    return LMTour::Result::done();
}

LMTour::Result lmTourOperatorReports(LMTour& t) {
    // The operator prints a line per request it answered ("https GET /marketing -> 200 ...").
    const auto answered = [&](const QString& request) {
        QFile log(t.runFolder() + QStringLiteral("/sim-operator.log"));
        if (!log.open(QIODevice::ReadOnly))
            return 0;
        return static_cast<int>(QString::fromUtf8(log.readAll()).count(request));
    };
    const QString poll = QStringLiteral(" GET /marketing -> 200 ");
    const QString report = QStringLiteral(" POST /statistics -> 200 accepted");
    const bool reached =
        t.waitFor([&] { return answered(poll) >= 1 && answered(report) >= 1; }, 60);
    t.say(QStringLiteral("the operator's record: %1 marketing poll(s), %2 platform report(s)")
              .arg(answered(poll))
              .arg(answered(report)));
    if (!reached)
        return LMTour::Result::failed(
            QStringLiteral("no marketing poll and platform report reached the run's operator"));
    // An accepted report is not sent again for 30 days.
    if (answered(report) != 1)
        return LMTour::Result::failed(QStringLiteral("the platform report was sent again"));
    return LMTour::Result::done();
}
