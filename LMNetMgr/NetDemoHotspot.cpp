// The hotspot part of net-demo: the simulated operator (its probe sites, hotspot gateway and
// https portal) with the campus world's "Corvinet" hotspot. The monitor finds the machine off
// line behind the portal, a WiFi password is requested, the hotspot logs in over https (the
// monitor then posts on line with type 21) and logs off.
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

#include <QComboBox>
#include "LMDataMgr/LMDataCenter.h"
#include "LMDataMgr/LMProvinceMgr.h"
#include "LMNetMgr/LMNetChecker.h"
#include "LMNetMgr/LMNetMgrCenter.h"
#include "LMNetMgr/LMWiFiAccountHelper.h"
#include "LMNetMgr/LMWifiConn.h"
#include "LMNetMgr/LMWireless.h"
#include "LMNetMgr/LMWirelessSet.h"
#include "LMNetMgr/NetDemoPPPoE.h"
#include "platform/core/AppPaths.h"
#include "platform/credentials/CredentialStore.h"
#include "platform/foundation/Deployment.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/ScriptedPrompter.h"
#include "sim/operator/Operator.h"
#include "sim/operator/RunFiles.h"
#include "sim/operator/Scenario.h"
#include "sim/wifi/SimWifi.h"
#include "sim/wifi/SimWifiNetconfig.h"

namespace netdemo {

// Set-up errors return false at once, before an observer is registered. From the first observer
// on, a failed step only clears ok and the function runs down to the clean-up at its end, so a
// late return added in between would leave observers holding references to dead locals.
bool runHotspot(Demo& demo, const QString& operatorScenario, const QString& worldScenario) {
    QFile file(operatorScenario);
    if (!file.open(QIODevice::ReadOnly)) {
        demo.say("the operator's scenario cannot be read");
        return false;
    }
    const auto parsed = lumora::sim::parseScenario(file.readAll());
    if (!parsed.scenario) {
        demo.say("the operator's scenario: " + parsed.error);
        return false;
    }
    lumora::sim::OperatorOptions o;
    o.runFolder = demo.run;
    lumora::sim::SimOperator peer(*parsed.scenario, o);
    QString error;
    // The run's files are written before reloadClientSettings(), so that the reload can pick them
    // up, and before the first use of the connection centre further down.
    if (!lumora::sim::writeRunFiles(peer, QString::fromStdString(lumora::resourcesDir()),
                                    QString::fromStdString(demo.run), &error)) {
        demo.say("the run's settings: " + error.toStdString());
        return false;
    }
    lumora::reloadClientSettings();
    demo.say("sim/operator: http " + peer.httpUrl("/") + ", https " + peer.httpsUrl("/") +
             " (link state " + peer.linkState() + ")");

    auto world = lumora::sim::SimWifiWorld::load(worldScenario, error);
    if (!world) {
        demo.say("the world cannot be read: " + error.toStdString());
        return false;
    }
    // Declared after world and so destroyed before it: the backend in use never refers to a world
    // that is gone.
    lumora::wlan::ScopedBackend useWorld(*world);
    lumora::sim::publishIntoSimulatedNetwork(*world);

    // This mutex guards events and, further down, states as well. The observers append under it
    // while this function polls through seen and hasState.
    std::mutex m;
    std::vector<std::pair<int, int>> events;  // (NetState, NetType)
    auto& nc = lumora::NotificationCenter::defaultCenter();
    const auto watch = nc.addObserver(
        QString::fromLatin1(lmnet::kNetEventNotificationName), [&](const lumora::Notification& n) {
            const int state = n.userInfo.value(QStringLiteral("NetState")).toInt();
            const int type = n.userInfo.value(QStringLiteral("NetType")).toInt();
            demo.say("monitor: NetState " + std::to_string(state) + ", NetType " +
                     std::to_string(type));
            std::lock_guard g(m);
            events.emplace_back(state, type);
        });
    // Looks through the whole history and not just the last event, so a state that came and went
    // between two polls still counts.
    const auto seen = [&](int state, int type) {
        std::lock_guard g(m);
        return std::find(events.begin(), events.end(), std::pair{state, type}) != events.end();
    };

    LMNetMgrCenter& center = LMNetMgrCenter::defaultCenter();
    bool ok = true;
    // The hotspot associated first (the portal holds every site until a login).
    const auto wifi = center.getWiFiConn();
    {
        // The association waits on the clock: off this thread, which keeps its loop.
        std::atomic<bool> associated{false};
        // The lambda refers to the local flag and to wifi, so the thread must be joined before
        // this block ends. The join also applies when the 30 seconds run out: it then blocks until
        // connectWiFiByPhysics() returns, since destroying a joinable std::thread would terminate
        // the process.
        std::thread associate([&] {
            wifi->connectWiFiByPhysics();
            associated = true;
        });
        demo.spinUntil([&] { return associated.load(); }, 30);
        associate.join();
    }
    center.startNetMonitor();
    // The monitor's off-line verdict carries NetState 0 with NetType -1, no connection type. It is
    // awaited before any login, because afterwards the portal would no longer hold the machine off
    // line.
    if (!demo.spinUntil([&] { return seen(0, -1); }, 30)) {
        demo.say("the monitor did not find the machine off line behind the portal");
        ok = false;
    }

    // A password by SMS, while off line.
    std::atomic<bool> answered{false};
    {
        // The process's data centre read its URL table before the operator was up: the
        // request reads the run's copy, which points at the operator.
        LMDataCenter urls(QString::fromStdString(demo.run + "/hotspot-data"),
                          std::make_shared<lumora::credentials::MemoryCredentialStore>(),
                          QString::fromStdString(demo.run + "/LMWebUrlConfig.plist"));
        LMWiFiAccountHelper::Options ho;
        // The options carry a plain pointer to urls, which is declared before the helper and
        // therefore outlives it. The flag set by the callback lives outside the block for the same
        // reason.
        ho.dataCenter = &urls;
        LMWiFiAccountHelper helper(
            [&](const QVariantMap& r) {
                demo.say("password request: result " +
                         r.value(QStringLiteral("Result")).toString().toStdString() + ", " +
                         r.value(QStringLiteral("Description")).toString().toStdString());
                answered = true;
            },
            ho);
        helper.getPasswordWithAccount(QString::fromStdString(parsed.scenario->card.phone));
        if (!demo.spinUntil([&] { return answered.load(); }, 30)) {
            demo.say("the password request did not answer");
            ok = false;
        }
    }

    // The login through the account dialog.
    const std::string user = parsed.scenario->hotspotAccounts.front().user;
    const std::string password = parsed.scenario->hotspotAccounts.front().password;
    // The scenario holds a province code, while the dialog's combo box is searched by its visible
    // text, so the code is turned into the name first.
    const QString province = LMProvinceMgr::defaultProvinceMgr().provinceNameForCode(
        QString::fromStdString(parsed.scenario->hotspotAccounts.front().province));
    if (demo.scripted) {
        // The script is handed over before doConnect(), which brings up the dialog. It captures
        // copies, so it does not depend on this function's locals when it runs.
        demo.scripted->drive(
            QStringLiteral("WiFiLoginUI"), [demo, user, password, province](QWidget& w) {
                auto* name = w.findChild<QLineEdit*>(QStringLiteral("textFieldUserName"));
                auto* pass = w.findChild<QLineEdit*>(QStringLiteral("textFieldPassword"));
                // keyClicks() adds to the text already in the field, so a prefilled user name has
                // to go first.
                name->clear();
                QTest::keyClicks(name, QString::fromStdString(user));
                QTest::keyClicks(pass, QString::fromStdString(password));
                auto* combo = w.findChild<QComboBox*>(QStringLiteral("comboBoxProvince"));
                // findText() gives -1 for a name that is not in the list, and that index leaves
                // the combo box with no selection.
                combo->setCurrentIndex(combo->findText(province));
                demo.shot(w, "WiFiLoginUI");
                demo.say("hotspot account: typed " + user + " and its password, pressed 登录");
                w.findChild<QPushButton*>(QStringLiteral("onLoginAction"))->click();
            });
    } else {
        demo.say("hotspot account: " + user + " with the password " + "of the operator's scenario");
    }
    std::vector<int> states;
    // Registered before doConnect() so that the first posts are not missed. No sender is given, so
    // posts of other connections under this name are recorded too.
    const auto watchConn = nc.addObserver(
        QString::fromLatin1(lmnet::kConnectNotificationName), [&](const lumora::Notification& n) {
            std::lock_guard g(m);
            states.push_back(n.userInfo.value(QString::fromLatin1(lmnet::kNetStateKey)).toInt());
        });
    const auto hasState = [&](int s) {
        std::lock_guard g(m);
        return std::find(states.begin(), states.end(), s) != states.end();
    };
    demo.say("hotspot: doConnect");
    wifi->doConnect(std::nullopt);
    // States 2, 4 and 6 each end the wait; the second test then separates success from the rest. A
    // post of 4, for example, ends the wait early and still lands in the failure branch, as does a
    // timeout with no post.
    if (!demo.spinUntil([&] { return hasState(2) || hasState(4) || hasState(6); }, 90) ||
        !hasState(2)) {
        demo.say("the hotspot login did not succeed");
        ok = false;
    } else {
        demo.say("hotspot logged in; portal link state " + peer.linkState());
        // The connection's own state 2 does not prove that the monitor noticed: the monitor has to
        // find the line up through its probes and post that itself, hence a separate wait.
        if (!demo.spinUntil([&] { return seen(2, lmnet::kNetTypeWiFi); }, 60)) {
            demo.say("the monitor did not post on line with type 21");
            ok = false;
        }
        demo.say("hotspot: doDisconnect");
        wifi->doDisconnect();
        if (!demo.spinUntil([&] { return hasState(8); }, 60)) {
            demo.say("the logoff did not end");
            ok = false;
        }
        demo.say("after the logoff the portal's link state is " + peer.linkState());
    }
    // The monitor stops first, then the observers go while the vectors and the mutex they refer to
    // still exist. The connections are dropped last, when their posts no longer reach these
    // observers.
    center.stopNetMonitor();
    nc.removeObserver(watch);
    nc.removeObserver(watchConn);
    center.removeAllConn();
    return ok;
}

}  // namespace netdemo
