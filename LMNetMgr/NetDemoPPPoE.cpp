/*
 * Runs the PPPoE parts of the demo: a dial daemon in script mode as a child process, two
 * interfaces in the simulated network, a wired dial and a campus wireless connection.
 * Lrnetd::start() has to come before the runs, because it points the daemon client at the port
 * they dial through. Each run hands over its dialog script, calls doConnect() without an account,
 * and then polls the states that PostStates has collected, each wait with a time limit. The
 * hang-up follows the same pattern, and the run's result is whether the expected states were seen.
 */
#include "LMNetMgr/NetDemoPPPoE.h"

#include <unistd.h>

#include <QCheckBox>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <memory>

#include "LMDataMgr/LMDataCenter.h"
#include "LMNetMgr/DaemonClient.h"
#include "LMNetMgr/LMSecurityPPPoEConn.h"
#include "LMNetMgr/LMWireless.h"
#include "LMNetMgr/LMWirelessConn.h"
#include "LMNetMgr/LMWirelessSet.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/netconfig/NetConfig.h"
#include "platform/netconfig/SimulatedNetwork.h"
#include "platform/ui/ScriptedPrompter.h"
#include "sim/wifi/SimWifiNetconfig.h"

namespace netdemo {

namespace {

// The states `conn` posts while this lives (the demo's main prints every post).
class PostStates {
  public:
    // Records only posts whose sender is conn. The observer is registered under this object's
    // address, which the destructor uses to remove it, so the object must stay where it was built.
    explicit PostStates(const LMNetConn* conn) {
        lumora::NotificationCenter::defaultCenter().addObserver(
            this, QString::fromLatin1(lmnet::kConnectNotificationName),
            lumora::NotificationObject(conn), [this](const lumora::Notification& n) {
                std::lock_guard g(m_);
                states_.push_back(n.userInfo.value(QStringLiteral("NetState")).toInt());
            });
    }
    ~PostStates() { lumora::NotificationCenter::defaultCenter().removeObserver(this); }
    // Searches every state since construction, so a short-lived state is not lost between two
    // polls.
    bool has(int state) const {
        std::lock_guard g(m_);
        return std::find(states_.begin(), states_.end(), state) != states_.end();
    }
    std::vector<int> states() const {
        std::lock_guard g(m_);
        return states_;
    }

  private:
    mutable std::mutex m_;
    std::vector<int> states_;
};

template <class T>
T* find(QWidget& w, const char* name) {
    // Gives null when no child has both this object name and this type. The scripts use the result
    // directly, so the names must match those set in the dialogs.
    return w.findChild<T*>(QString::fromLatin1(name));
}

// The values 1, 0, 2 become "1, 0, 2"; an empty vector gives an empty string.
std::string join(const std::vector<int>& v) {
    std::string s;
    for (int i : v)
        s += (s.empty() ? "" : ", ") + std::to_string(i);
    return s;
}

}  // namespace

// ---- lrnetd -----------------------------------------------------------------------------------

Lrnetd::~Lrnetd() {
    lmnet::doquit();
    if (process_.state() != QProcess::NotRunning) {
        process_.terminate();  // lrnetd ends its dials on SIGTERM
        // The daemon gets five seconds to end its dials before it is killed. The last wait lets
        // QProcess collect the ended child before the member is destroyed.
        if (!process_.waitForFinished(5000))
            process_.kill();
        process_.waitForFinished(1000);
    }
}

bool Lrnetd::start(const Demo& demo, const QString& program, const QString& script) {
    const QString portFile = QString::fromStdString(demo.run) + QStringLiteral("/lrnetd.port");
    const QString record = QString::fromStdString(demo.run) + QStringLiteral("/lrnetd.record");
    // A port file left by an earlier run in the same folder would satisfy the wait below at once
    // and yield a stale port.
    QFile::remove(portFile);
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.setStandardOutputFile(QString::fromStdString(demo.run) +
                                   QStringLiteral("/lrnetd.log"));
    // Port 0 leaves the choice of a free port to the system, so the number is only known from the
    // port file the daemon writes.
    process_.start(
        program, {QStringLiteral("--backend"), QStringLiteral("script"), QStringLiteral("--script"),
                  script, QStringLiteral("--record"), record, QStringLiteral("--port"),
                  QStringLiteral("0"), QStringLiteral("--port-file"), portFile});
    if (!process_.waitForStarted(5000))
        return false;
    QFile file(portFile);
    // Existence alone is not enough, since the file may be seen after its creation but before the
    // number is in it.
    if (!demo.spinUntil([&] { return file.exists() && file.size() > 0; }, 10))
        return false;
    file.open(QIODevice::ReadOnly);
    // toInt() gives 0 for text that is not a number, so the range check also covers unreadable
    // content. "49152" with a line end is trimmed and gives 49152.
    const int port = QString::fromLatin1(file.readAll()).trimmed().toInt();
    if (port <= 0 || port > 65535)
        return false;
    // The deployment's settings (a simulated run expects its own uid), on the demo's port.
    lmnet::applyDaemonDeploymentSettings();
    // Read back after the deployment settings were applied, so that only the port and the uid
    // differ from them. In the other order the deployment settings could replace the demo's port.
    auto settings = lmnet::daemonClientSettings();
    settings.port = static_cast<std::uint16_t>(port);
    // The daemon is a child of this process and runs under the same uid.
    settings.expectedUid = ::getuid();
    lmnet::setDaemonClientSettings(settings);
    demo.say("lrnetd (script mode) listens on 127.0.0.1:" + std::to_string(port) +
             "; what it is asked is recorded in " + record.toStdString() +
             " (passwords as lengths)");
    return true;
}

// ---- The simulated network ----------------------------------------------------------------

void addDemoInterfaces() {
    namespace netconfig = lumora::netconfig;
    const auto net = netconfig::SimulatedNetwork::current();
    if (!net)
        return;
    const auto make = [](const char* name, QLatin1String type, const char* mac, bool running) {
        netconfig::InterfaceInfo i;
        i.name = QString::fromLatin1(name);
        i.type = type;
        // The up flag is set for both interfaces, the running flag only on request: eth0 gets both
        // bits, while wlan0 starts up but not running, like an adapter with no association yet.
        i.flags = netconfig::kInterfaceUp | (running ? netconfig::kInterfaceRunning : 0u);
        i.hardwareAddress = QString::fromLatin1(mac);
        i.bytesIn = 1843200;
        i.bytesOut = 409600;
        i.packetsIn = 1500;
        i.packetsOut = 900;
        return i;
    };
    net->setInterface(make("eth0", netconfig::kTypeEthernet, "02:00:00:4C:55:01", true));
    net->setInterface(make("wlan0", netconfig::kTypeIEEE80211, "02:4C:55:00:00:01", false));
}

// ---- PPPoE ------------------------------------------------------------------------------------

bool runPPPoE(Demo& demo) {
    if (demo.scripted) {
        // Handed over before doConnect(), which is given no account and so depends on the dialog
        // for one.
        demo.scripted->drive(QStringLiteral("LMPPPoELoginUI"), [demo](QWidget& w) {
            QTest::keyClicks(find<QLineEdit>(w, "textFieldUserName"), QStringLiteral("demo01"));
            QTest::keyClicks(find<QLineEdit>(w, "textFieldPassword"), QStringLiteral("adsl-pass"));
            find<QCheckBox>(w, "buttonAutoDial")->click();
            demo.shot(w, "LMPPPoELoginUI");
            demo.say(
                "PPPoE login: typed user demo01 and a password (9 characters), ticked "
                "auto-dial (and so save-password), pressed 确定");
            find<QPushButton>(w, "okEvent")->click();
        });
    } else {
        demo.say("PPPoE login: enter any user name and password");
    }
    LMSecurityPPPoEConn pppoe(lmnet::kNetTypeADSL);
    // Declared after the connection, so the observer is removed before the connection it filters
    // on is destroyed.
    PostStates posts(&pppoe);
    demo.say("wired PPPoE: doConnect");
    pppoe.doConnect(std::nullopt);
    if (!demo.spinUntil([&] { return posts.has(2) || posts.has(4) || posts.has(6); }, 120) ||
        !posts.has(2)) {
        demo.say("the PPPoE dial did not come up (states " + join(posts.states()) + ")");
        return false;
    }
    demo.say("connected through " + pppoe.dialledInterface().toStdString() + ", daemon's dial " +
             std::to_string(pppoe.pid()) + "; the account is saved as NetworkProfile.ADSL");
    demo.say("wired PPPoE: doDisconnect");
    pppoe.doDisconnect();
    // The wired hang-up counts as ended at state 18, whereas the campus run waits for 8.
    if (!demo.spinUntil([&] { return posts.has(18); }, 60)) {
        demo.say("the hang-up did not end (states " + join(posts.states()) + ")");
        return false;
    }
    demo.say("PPPoE states: " + join(posts.states()));
    return true;
}

// ---- Campus wireless --------------------------------------------------------------------------

bool runCampus(Demo& demo, const QString& scenario) {
    QString error;
    auto world = lumora::sim::SimWifiWorld::load(scenario, error);
    if (!world) {
        demo.say("the campus world cannot be read: " + error.toStdString());
        return false;
    }
    lumora::wlan::ScopedBackend useWorld(*world);
    lumora::sim::publishIntoSimulatedNetwork(*world);

    // The order of these locals matters: conn keeps a plain pointer to wireless, and posts filters
    // on conn. Destruction runs the other way round, with the simulated world going last.
    LMWireless wireless;
    LMWirelessConn conn(nullptr, &wireless, &LMWirelessSet::defaultSet());
    PostStates posts(&conn);
    demo.say("wireless networks in range that are not hotspots: " +
             conn.netList().value_or(QStringList()).join(QStringLiteral(", ")).toStdString());

    if (demo.scripted) {
        demo.scripted->drive(QStringLiteral("WirelessLoginUI"), [demo](QWidget& w) {
            auto* table = find<QTableWidget>(w, "tableViewSSIDList");
            // The list may still be empty when the dialog appears, so the script waits for a first
            // row before it looks for the network by name.
            demo.spinUntil([&] { return table->rowCount() > 0; }, 30);
            for (int r = 0; r < table->rowCount(); ++r)
                if (table->item(r, 0)->text() == QStringLiteral("CampusNet"))
                    table->selectRow(r);
            QTest::keyClicks(find<QLineEdit>(w, "textFieldKey"), QStringLiteral("campus2013"));
            QTest::keyClicks(find<QLineEdit>(w, "textFieldAccount"), QStringLiteral("s2013001"));
            QTest::keyClicks(find<QLineEdit>(w, "textFieldPassword"), QStringLiteral("pppoe-pass"));
            demo.shot(w, "WirelessLoginUI");
            demo.say(
                "campus account: chose CampusNet, typed its key and a PPPoE account "
                "(s2013001), pressed 确定");
            find<QPushButton>(w, "onOKAction")->click();
        });
    } else {
        demo.say("campus account: choose CampusNet (key campus2013) and enter a PPPoE account");
    }
    demo.say("campus wireless: doConnect");
    conn.doConnect(std::nullopt);
    // State 4 does not end this wait, unlike in runPPPoE. A failed attempt is given up after more
    // than 30 posts or after 120 seconds; a cancelled one ends it at once with state 6.
    if (!demo.spinUntil([&] { return posts.has(2) || posts.has(6) || posts.states().size() > 30; },
                        120) ||
        !posts.has(2)) {
        // The worker uses conn and wireless, both locals here, so it is given time to finish
        // before they go out of scope.
        demo.spinUntil([&] { return !conn.workerRunning(); }, 30);
        demo.say("the campus connection did not come up (states " + join(posts.states()) + ")");
        return false;
    }
    // Zeroed first, so the byte count printed below is 0 if netInfo() fills nothing in; the size
    // is set before the call.
    LMNetInfo info{};
    info.size = kLMNetInfoSize;
    conn.netInfo(&info);
    // Read from the dynamic store and not from conn, so the line shows what the simulated system
    // takes as primary. A missing key gives an empty map and an empty name.
    const QVariantMap primary = lumora::netconfig::DynamicStore::create(QStringLiteral("net-demo"))
                                    ->value(QString(lumora::netconfig::kGlobalIPv4Key))
                                    .toMap();
    demo.say("joined " + conn.curSSID().toStdString() + " with PPPoE over " +
             conn.dialledInterface().toStdString() + "; signal " +
             std::to_string(conn.getSignal()) + " bars; primary interface now " +
             primary.value(QString(lumora::netconfig::kPrimaryInterface)).toString().toStdString() +
             "; " + std::to_string(info.bytesIn) + " bytes in on it");
    demo.say("campus wireless: doDisconnect");
    conn.doDisconnect();
    if (!demo.spinUntil([&] { return posts.has(8); }, 60)) {
        demo.say("the campus hang-up did not end");
        return false;
    }
    // State 8 is posted from the hang-up thread itself, which can still be running at that moment.
    // Waiting for its end keeps it from touching conn while the locals are destroyed.
    demo.spinUntil([&] { return !conn.hangupRunning(); }, 10);
    demo.say("campus states: " + join(posts.states()));
    // Comes after the hang-up, which still needs wireless to disassociate, and while the simulated
    // backend is still in place.
    wireless.stopRefreshThread();
    return true;
}

}  // namespace netdemo
