// net-demo: the network manager's connections on simulated peers, for `make run` until the
// client exists.
//
// lrnetd runs in script mode (lrnetd/demo.script) as the dial daemon; the network
// configuration is the simulated one (a wired and a wireless interface) and the wireless
// interface a simulated campus (sim/wifi/scenarios/campus.json). A wired PPPoE dial comes up
// and is hung up; then the campus network is joined with PPPoE over the wireless link.
//
// Without a display (or with --offscreen) it runs offscreen and types for the user; the login
// dialogs are saved as screenshots in the run folder, and it exits 0. With a display the
// dialogs are the user's to fill.
//
// usage: net-demo [--offscreen] [run folder]   (default: a new folder under /tmp)
#include <stdlib.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "LMNetMgr/NetDemoPPPoE.h"
#include "platform/core/AppPaths.h"
#include "platform/netconfig/NetConfig.h"
#include "platform/netconfig/SimulatedNetwork.h"
#include "platform/ui/ScriptedPrompter.h"
#include "platform/ui/Windows.h"

namespace fs = std::filesystem;
namespace netconfig = lumora::netconfig;

namespace {

std::string g_run;
int g_failures = 0;

void say(const std::string& text) {
    std::printf("net-demo: %s\n", text.c_str());
    std::fflush(stdout);
}

bool spinUntil(const std::function<bool()>& pred, int seconds) {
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

netconfig::InterfaceInfo interfaceOf(const char* name, QLatin1String type, const char* mac) {
    netconfig::InterfaceInfo i;
    i.name = QString::fromLatin1(name);
    i.type = type;
    i.flags = netconfig::kInterfaceUp | netconfig::kInterfaceRunning;
    i.hardwareAddress = QString::fromLatin1(mac);
    i.bytesIn = 1843200;
    i.bytesOut = 409600;
    i.packetsIn = 1500;
    i.packetsOut = 900;
    return i;
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    bool offscreen = !::getenv("DISPLAY") && !::getenv("WAYLAND_DISPLAY");
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--offscreen")
            offscreen = true;
        else
            g_run = argv[i];
    }
    if (g_run.empty()) {
        char tmpl[] = "/tmp/net-demo-XXXXXX";
        if (!::mkdtemp(tmpl))
            return 1;
        g_run = tmpl;
    }
    std::error_code ec;
    fs::remove_all(g_run, ec);
    fs::create_directories(g_run + "/data");
    g_run = fs::absolute(g_run).string();
    // A simulated run: the run's data folder, the in-memory credential store, simulated
    // backends.
    ::setenv("XDG_DATA_HOME", (g_run + "/data").c_str(), 1);
    ::setenv("LUMORA_SIMULATION", g_run.c_str(), 1);
    if (offscreen)
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);

    QApplication app(argc, argv);
    QApplication::setApplicationDisplayName(QStringLiteral("LumoraClient"));

    netconfig::SimulatedScenario scenario;
    scenario.interfaces = {
        interfaceOf("eth0", netconfig::kTypeEthernet, "02:00:00:4C:55:01"),
        interfaceOf("wlan0", netconfig::kTypeIEEE80211, "02:4C:55:00:00:01"),
    };
    scenario.interfaces[1].flags = netconfig::kInterfaceUp;  // not associated yet
    auto net = std::make_shared<netconfig::SimulatedNetwork>(scenario);
    netconfig::ScopedBackend useNet(net);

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
    demo.run = g_run;
    demo.scripted = scripted.get();
    demo.say = say;
    demo.shot = shot;
    demo.spinUntil = spinUntil;

    bool ok = false;
    {
        netdemo::Lrnetd lrnetd;
        const QString stage = QString::fromStdString(lumora::appDir());
        if (!lrnetd.start(demo, stage + QStringLiteral("/../LRePPPoE/lrnetd"),
                          QStringLiteral(LUMORA_LRNETD_DEMO_SCRIPT))) {
            say("lrnetd could not be started");
        } else {
            ok = netdemo::runPPPoE(demo) &&
                 netdemo::runCampus(demo, QStringLiteral(LUMORA_CAMPUS_SCENARIO));
        }
    }
    lumora::ui::runQuitHandlers();
    if (!ok || g_failures) {
        say("failed; run folder " + g_run);
        return 1;
    }
    say("done; run folder " + g_run);
    return 0;
}
