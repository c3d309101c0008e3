#include "LumoraClient/LMClientParts.h"

#include <QAction>
#include <QDir>
#include <QPointer>
#include <QToolBar>
#include <QWidget>

#include "LMDataMgr/LMDataCenter.h"
#include "LumoraClient/LMClientNet.h"
#include "LumoraClient/LMConnectOperation.h"
#include "LumoraClient/LMDockView.h"
#include "LumoraClient/LMMainInbox.h"
#include "LumoraClient/LMMainWindow.h"
#include "LumoraClient/LMNetStatistics.h"
#include "LumoraClient/LMPopMsgCenter.h"
#include "LumoraClient/LMUpdateWindowController.h"
#include "LumoraClient/LumoraClientAppDelegate.h"
#include "LumoraClient/PassportLogin.h"
#include "include/LMClientNotifications.h"
#include "include/LMNetConn.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/Prompter.h"

using D = LumoraClientAppDelegate;

namespace {

// The tile and the pop-over are children of the delegate, found by name, so each delegate
// (a test makes several) has its own and the quit row can release them before the tray and
// the toolbar go.
const QString kDockName = QStringLiteral("lmDockView");
const QString kStatisticsName = QStringLiteral("lmNetStatistics");

CurrentNetInfo currentNetInfo(LMClientNet& net) {
    CurrentNetInfo out;
    const std::shared_ptr<LMNetConn> conn = net.getCurConn();
    if (!conn)
        return out;
    LMNetInfo info{};
    info.size = kLMNetInfoSize;
    if (conn->netInfo(&info) != 0) {
        out.kind = CurrentNetInfo::Kind::Failed;
        return out;
    }
    out.kind = CurrentNetInfo::Kind::Sample;
    out.netType = conn->getType();
    out.bytesIn = info.bytesIn;
    out.bytesOut = info.bytesOut;
    out.connectedSeconds = info.connectedSeconds;
    return out;
}

}  // namespace

void lmStartPopMessages(D& d) {
    LMPopMsgCenter& center = LMPopMsgCenter::defaultCenter();
    center.setTrayIcon(d.trayIcon());
    d.addHook(D::Hook::Reopen, [&center] { center.popMessage(); });
}

void lmStartDockView(D& d) {
    LMDataCenter* data = &d.dataCenter();
    auto* dock = new LMDockView(
        lumora::NotificationCenter::defaultCenter(),
        [data](const QString& line) { data->LogFile().WriteLog(line); }, &d);
    dock->setObjectName(kDockName);
    dock->setTrayIcon(d.trayIcon());
    // The disconnect operation greys the tile when its run starts; the connecting view (made
    // next, lmDockReset()) when a connection reports itself disconnected.
    if (LMDisconnectOperation* op = d.disconnectOperation())
        op->setDockReset(lmDockReset(d));
}

std::function<void()> lmDockReset(const D& d) {
    QPointer<LMDockView> dock(lmDockView(d));
    if (!dock)
        return {};
    return [dock] {
        if (dock)
            dock->resetDockView();
    };
}

namespace {

// The damaged-store alerts reach the main thread through this inbox; the quit closes it.
LMMainInbox& storeAlerts() {
    static LMMainInbox inbox;
    return inbox;
}

}  // namespace

QString lmStoreErrorText(const DataMgr::StoreError& e) {
    const std::pair<const char*, const char*> kinds[] = {{"Messages", "系统消息和套餐消息"},
                                                         {"sms", "短信"},
                                                         {"Contacts", "联系人"},
                                                         {"Perferences.dat", "偏好设置"}};
    QString what = e.databaseName;
    for (const auto& [file, text] : kinds)
        if (e.databaseName == QLatin1String(file))
            what = QString::fromUtf8(text);
    if (e.keptAs.isEmpty())
        return QStringLiteral("%1数据文件“%2”已损坏，无法打开，也未能移到一旁。")
            .arg(what, QDir::toNativeSeparators(e.path));
    return QStringLiteral(
               "%1数据文件“%2”已损坏，无法打开。原文件已保留为“%3”，并已新建一个空的"
               "%1数据文件。")
        .arg(what, QDir::toNativeSeparators(e.path), QDir::toNativeSeparators(e.keptAs));
}

void lmStartDataStores(D& d) {
    storeAlerts() = LMMainInbox();
    // Called on the thread that opened the store, with its lock held: the alert waits for
    // the main thread.
    const auto present = [inbox = storeAlerts()](const DataMgr::StoreError& e) {
        inbox.post([text = lmStoreErrorText(e)] {
            lumora::ui::Prompter::current().runAlert(lumora::ui::Alert::notice(text));
        });
    };
    DataMgr::setErrorPresenter(present);
    // Once a session: typed passwords are then kept for this run only, and the saved ones stay
    // in the keyring, unread, for a session that can unlock it.
    d.dataCenter().configTable().setPasswordsNotKeptHandler([inbox = storeAlerts()] {
        inbox.post([] {
            lumora::ui::Prompter::current().runAlert(lumora::ui::Alert::notice(
                QStringLiteral("系统密钥环已锁定或无法使用：本次运行中输入的密码不会被保存，"
                               "已保存的密码暂时无法读取（不会被清除）。")));
        });
    });
    DataMgr::defaultDataMgr();
    // The configuration file was read before any window could say so (the preferences start
    // empty): the same alert, once the loop runs.
    if (const auto damage = d.dataCenter().configTable().takeDamage())
        present({QStringLiteral("Perferences.dat"), damage->path, damage->keptAs, damage->reason});
}

void lmStartAccount(D& d) {
    PassportLogin& login = PassportLogin::Instance();
    d.setBusHandler(QString::fromLatin1(lmclient::kPassportOperationName),
                    [&login](const QVariantMap&) {
                        if (login.isPassportLogined())
                            login.logout(false);
                        else
                            login.runModal();
                    });
    d.addHook(D::Hook::WentOnLine, [&login] { login.autoLogin(); });
    d.addHook(D::Hook::WentOffLine, [&login] { login.logout(false); });
    d.addHook(D::Hook::PreConnect, [&login] { login.logout(true); });
}

void lmStartUpdateCheck(D&) {
    LMUpdateWindowController::defaultUpdateCheck();
}

void lmStartStatistics(D& d) {
    LMMainWindow* window = d.mainWindow();
    QToolBar* bar = window ? window->toolBar() : nullptr;
    if (!bar || bar->actions().size() < 3)
        return;
    QWidget* item = bar->widgetForAction(bar->actions().at(1));
    LMClientNet* net = &d.net();
    auto* statistics = new LMNetStatistics(
        item, item ? item->rect() : QRect(), [net] { return currentNetInfo(*net); }, &d);
    statistics->setObjectName(kStatisticsName);
}

void lmQuitAccount(D&) {
    PassportLogin::Instance().logout(false);
}

void lmQuitClientParts(D& d) {
    if (d.didStart(QStringLiteral("dataMgr"))) {
        DataMgr::setErrorPresenter({});
        d.dataCenter().configTable().setPasswordsNotKeptHandler({});
        storeAlerts().close();
    }
    delete lmNetStatistics(d);
    if (LMDockView* dock = lmDockView(d)) {
        dock->setTrayIcon(nullptr);
        delete dock;
    }
    if (d.didStart(QStringLiteral("popMessages")))
        LMPopMsgCenter::defaultCenter().setTrayIcon(nullptr);
}

LMDockView* lmDockView(const D& d) {
    return d.findChild<LMDockView*>(kDockName, Qt::FindDirectChildrenOnly);
}

LMNetStatistics* lmNetStatistics(const D& d) {
    return d.findChild<LMNetStatistics*>(kStatisticsName, Qt::FindDirectChildrenOnly);
}
