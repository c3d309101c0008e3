#include "LumoraClient/LMClientParts.h"

#include <QAction>
#include <QToolBar>
#include <QWidget>

#include "LMDataMgr/LMDataCenter.h"
#include "LumoraClient/LMClientNet.h"
#include "LumoraClient/LMDockView.h"
#include "LumoraClient/LMMainWindow.h"
#include "LumoraClient/LMNetStatistics.h"
#include "LumoraClient/LMPopMsgCenter.h"
#include "LumoraClient/LMUpdateWindowController.h"
#include "LumoraClient/LumoraClientAppDelegate.h"
#include "LumoraClient/PassportLogin.h"
#include "include/LMClientNotifications.h"
#include "include/LMNetConn.h"
#include "platform/foundation/NotificationCenter.h"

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
    // The connecting view shows the tile grey while a connect or disconnect runs.
    QPointer<LMDockView> guard(dock);
    d.addHook(D::Hook::PreConnect, [guard] {
        if (guard)
            guard->resetDockView();
    });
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
