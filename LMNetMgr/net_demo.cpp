// net-demo: the network manager's connections on simulated peers, for `make run` until the
// client exists.
//
// The simulated card (with its Modem port) appears in the run folder; the device manager opens
// it with the staged engine; the 3G dial-up dials it through the simulated network
// configuration (LUMORA_SIMULATION = the run folder), printing every post with its text. Once
// connected it prints the address, the bytes and the seconds, then hangs up (7, then 8).
// The run's settings copy names the simulated card's dial account.
//
// Then lrnetd runs in script mode (lrnetd/demo.script) as the dial daemon: a wired PPPoE dial
// comes up and is hung up (1, 2, then 7, 8, 18), and the simulated campus
// (sim/wifi/scenarios/campus.json) is joined with PPPoE over the wireless link
// (NetDemoPPPoE.cpp). Without a display the login dialogs are filled for the user and saved as
// screenshots in the run folder; with one they are the user's to fill.
//
// usage: net-demo [run folder]   (default: a new folder under /tmp)
#include <stdlib.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include "LMCdmaMgr/LMCdmaNotifications.h"
#include "LMCdmaMgr/LMDeviceMgr.h"
#include "LMDataMgr/LMDataCenter.h"
#include "LMNetMgr/LMCdma1XConn.h"
#include "LMNetMgr/NetDemoPPPoE.h"
#include "include/LMNetConn.h"
#include "platform/core/AppPaths.h"
#include "platform/foundation/MainThread.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/PropertyList.h"
#include "platform/ui/ScriptedPrompter.h"
#include "platform/ui/Windows.h"
#include "sim/card/ModemPort.h"
#include "sim/card/SimCard.h"
#include "uim/LMUimMgr.h"

namespace fs = std::filesystem;

namespace {

std::string g_run;
int g_failures = 0;

void say(const std::string& text) {
    std::printf("net-demo: %s\n", text.c_str());
    std::fflush(stdout);
}

// Runs the main loop until `pred` holds or `seconds` pass.
bool spinUntil(const std::function<bool()>& pred, int seconds = 60) {
    QElapsedTimer t;
    t.start();
    while (!pred()) {
        if (t.elapsed() > seconds * 1000)
            return false;
        QEventLoop loop;
        QTimer::singleShot(5, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

void shot(QWidget& w, const char* name) {
    const std::string path = g_run + "/" + name + ".png";
    if (lumora::ui::saveScreenshot(&w, QString::fromStdString(path)))
        say(std::string("screenshot ") + path);
}

// The shipped settings with the simulated card's network account as the default dial
// account: the simulated run reads this copy (platform/foundation/Deployment.h).
bool writeRunSettings(const std::string& run) {
    QVariantMap settings;
    if (const auto shipped = lumora::readPropertyListFile(
            QString::fromStdString(lumora::resourcePath("ClientSettings.plist"))))
        settings = shipped->toMap();
    const lumora::sim::CardState card;
    const auto account = card.networkAccounts.begin();
    settings.insert(QStringLiteral("DefaultDialUserName"), QString::fromStdString(account->first));
    settings.insert(QStringLiteral("DefaultDialPassword"), QString::fromStdString(account->second));
    return lumora::writePropertyListFile(QString::fromStdString(run + "/ClientSettings.plist"),
                                         settings);
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::string run = argc > 1 ? argv[1] : std::string();
    if (run.empty()) {
        char tmpl[] = "/tmp/net-demo-XXXXXX";
        if (!::mkdtemp(tmpl))
            return 1;
        run = tmpl;
    }
    std::error_code ec;
    fs::remove_all(run, ec);
    fs::create_directories(run + "/ports");
    fs::create_directories(run + "/data");
    run = fs::absolute(run).string();
    // Everything simulated and in the run folder: settings, network, data, the card's ports.
    ::setenv("LUMORA_SIMULATION", run.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (run + "/data").c_str(), 1);
    ::setenv("LUMORA_SERIAL_PORT_DIR", (run + "/ports").c_str(), 1);
    const bool offscreen = !::getenv("DISPLAY") && !::getenv("WAYLAND_DISPLAY");
    if (offscreen)
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    g_run = run;
    if (!writeRunSettings(run)) {
        say("cannot write the run's settings in " + run);
        return 1;
    }

    QApplication app(argc, argv);
    QApplication::setApplicationDisplayName(QStringLiteral("LumoraClient"));

    auto& center = lumora::NotificationCenter::defaultCenter();
    std::atomic<bool> arrived{false};
    std::atomic<int> last{-1};
    std::mutex printLock;
    center.addObserver(QString::fromLatin1(lmcdma::kDeviceNotificationName),
                       [&](const lumora::Notification& n) {
                           if (n.userInfo.value(QStringLiteral("Operation")).toInt() == 1)
                               arrived = true;
                       });
    center.addObserver(
        QString::fromLatin1(lmnet::kConnectNotificationName), [&](const lumora::Notification& n) {
            const int state = n.userInfo.value(QString::fromLatin1(lmnet::kNetStateKey)).toInt();
            const int code = n.userInfo.value(QString::fromLatin1(lmnet::kCodeKey)).toInt();
            const QString text =
                n.userInfo.value(QString::fromLatin1(lmnet::kDescriptionKey)).toString();
            std::lock_guard g(printLock);
            say("post: type " +
                n.userInfo.value(QString::fromLatin1(lmnet::kNetTypeKey)).toString().toStdString() +
                ", state " + std::to_string(state) + ", code " + std::to_string(code) +
                (text.isEmpty() ? std::string() : "  " + text.toStdString()));
            last = state;
        });

    // The client's order: the UIM manager first, then the device manager's monitor.
    LMUimMgr::defaultUimMgr();
    LMDeviceMgr& mgr = LMDeviceMgr::defaultDeviceMgr();
    mgr.setPluginFilePath(QString::fromStdString(lumora::frameworksDir()),
                          QString::fromStdString(lumora::resourcesDir()));
    mgr.setDataPath(LMDataCenter::defaultCenter().getDataPath());
    mgr.startMonitor();

    lumora::sim::CardOptions options;
    options.folder = run + "/ports";
    options.otherPorts = {"ttyVT.Modem", "ttyVT.Diag"};
    options.modemPort = "ttyVT.Modem";
    options.rows = lumora::sim::fullDialect();
    auto card = std::make_unique<lumora::sim::SimCard>(options);
    say("simulated card plugged in (its Modem port: " + card->modem()->path() + ")");
    if (!spinUntil([&] { return arrived.load(); })) {
        say("the card was not opened; see " +
            LMDataCenter::defaultCenter().getDataPath().toStdString() + "/Log/Device.log");
        return 1;
    }
    LMStandardAT* cdma = mgr.cdmaObj();
    say("card opened: " + cdma->getDeviceModel().toStdString() + ", 3G signal " +
        std::to_string(cdma->getHdrSignal()) + " bars");

    int result = 1;
    {
        LMCdma3GConn conn;
        say("3G dial (its texts as the connecting view shows them):");
        conn.doConnect(std::nullopt);
        spinUntil([&] {
            const int s = last.load();
            return s == lmnet::kStateConnected || s == lmnet::kStateFailed ||
                   s == lmnet::kStateCancelled;
        });
        if (last == lmnet::kStateConnected) {
            // A few seconds on line: the card's echoes cross the link.
            spinUntil([] { return false; }, 3);
            LMNetInfo info{};
            info.size = kLMNetInfoSize;
            conn.netInfo(&info);
            say("connected: state " + std::to_string(info.state) + ", address " + info.address +
                ", bytes in " + std::to_string(info.bytesIn) + ", bytes out " +
                std::to_string(info.bytesOut) + ", packets in " + std::to_string(info.packetsIn) +
                ", connected " + std::to_string(info.connectedSeconds) + " s");
            say("hanging up:");
            conn.doDisconnect();
            if (spinUntil([&] { return last == lmnet::kStateDisconnected; }) &&
                spinUntil([&] { return !conn.runLoop(); }))
                result = 0;
        }
    }
    say("the log of the dial: " + LMDataCenter::defaultCenter().getDataPath().toStdString() +
        "/Log/Lumora.log");

    card->hangUp();
    spinUntil([&] { return !cdma->IsLoaded(); });
    mgr.stopMonitor();
    {
        // Closing the engine waits for its report threads, which may wait for this thread.
        std::atomic<bool> unloaded{false};
        std::thread unload([cdma, &unloaded] {
            cdma->tryUnloadDevice();
            unloaded = true;
        });
        spinUntil([&] { return unloaded.load(); });
        unload.join();
    }
    card.reset();

    // PPPoE through lrnetd, then the campus network.
    std::unique_ptr<lumora::ui::ScriptedPrompter> scripted;
    std::unique_ptr<lumora::ui::ScopedPrompter> scope;
    if (offscreen) {
        scripted = std::make_unique<lumora::ui::ScriptedPrompter>([](const QString& why) {
            ++g_failures;
            say("script: " + why.toStdString());
        });
        scope = std::make_unique<lumora::ui::ScopedPrompter>(*scripted);
    }
    netdemo::Demo demo;
    demo.run = run;
    demo.scripted = scripted.get();
    demo.say = say;
    demo.shot = shot;
    demo.spinUntil = [](const std::function<bool()>& pred, int seconds) {
        return spinUntil(pred, seconds);
    };
    bool more = false;
    {
        netdemo::Lrnetd lrnetd;
        netdemo::addDemoInterfaces();
        if (!lrnetd.start(
                demo,
                QString::fromStdString(lumora::appDir()) + QStringLiteral("/../LRePPPoE/lrnetd"),
                QStringLiteral(LUMORA_LRNETD_DEMO_SCRIPT)))
            say("lrnetd could not be started");
        else
            more = netdemo::runPPPoE(demo) &&
                   netdemo::runCampus(demo, QStringLiteral(LUMORA_CAMPUS_SCENARIO));
    }
    if (more)
        more = netdemo::runHotspot(demo, QStringLiteral(LUMORA_OPERATOR_SCENARIO),
                                   QStringLiteral(LUMORA_CAMPUS_SCENARIO));
    if (!more || g_failures)
        result = 1;

    lumora::ui::runQuitHandlers();
    say(result == 0 ? "done; run folder " + run
                    : "the demo did not go as expected; run folder " + run);
    return result;
}
