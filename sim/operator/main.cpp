// sim-operator: the simulated operator as a program, for `make run` and for trying the client
// by hand.
//
//   sim-operator --scenario <file> --run-folder <folder> [--http-port <n>] [--https-port <n>]
//                [--resources <folder>] [--write-settings]
//
// Prints its addresses and the CA file, one line per answered request (scheme, method, path,
// status and what the peer decided; never a query or a body), and answers until SIGINT or
// SIGTERM. --write-settings writes the run's ClientSettings.plist, LMWebUrlConfig.plist and
// PassportSettings.plist into the run folder.
#include <signal.h>

#include <QDir>
#include <QString>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <string>

#include "platform/core/AppPaths.h"
#include "sim/operator/Operator.h"
#include "sim/operator/RunFiles.h"

namespace {

int usage() {
    std::cerr << "usage: sim-operator --scenario <file> --run-folder <folder>\n"
                 "                    [--http-port <n>] [--https-port <n>]\n"
                 "                    [--resources <folder>] [--write-settings]\n";
    return 2;
}

std::mutex g_out;

void say(const std::string& line) {
    std::lock_guard g(g_out);
    std::cout << "sim-operator: " << line << std::endl;
}

}  // namespace

int main(int argc, char** argv) {
    std::string scenarioFile, runFolder, resources;
    int httpPort = 0, httpsPort = 0;
    bool writeSettings = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        if (a == "--scenario" || a == "--run-folder" || a == "--http-port" || a == "--https-port" ||
            a == "--resources") {
            const char* v = value();
            if (!v)
                return usage();
            if (a == "--scenario")
                scenarioFile = v;
            else if (a == "--run-folder")
                runFolder = v;
            else if (a == "--resources")
                resources = v;
            else if (a == "--http-port")
                httpPort = std::atoi(v);
            else
                httpsPort = std::atoi(v);
        } else if (a == "--write-settings") {
            writeSettings = true;
        } else {
            return usage();
        }
    }
    if (scenarioFile.empty() || runFolder.empty() || httpPort < 0 || httpsPort < 0)
        return usage();
    if (resources.empty())
        resources = lumora::resourcesDir();

    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);  // before the servers' threads exist

    const auto loaded = lumora::sim::loadScenarioFile(QString::fromStdString(scenarioFile));
    if (!loaded.scenario) {
        std::cerr << "sim-operator: " << loaded.error << "\n";
        return 1;
    }
    if (!QDir().mkpath(QString::fromStdString(runFolder))) {
        std::cerr << "sim-operator: cannot make the run folder " << runFolder << "\n";
        return 1;
    }
    runFolder = QDir(QString::fromStdString(runFolder)).absolutePath().toStdString();

    lumora::sim::OperatorOptions options;
    options.runFolder = runFolder;
    options.httpPort = httpPort;
    options.httpsPort = httpsPort;
    options.resourcesDir = resources;
    options.onAnswered = [](const lumora::sim::RecordedRequest& r) {
        say(r.scheme + " " + r.method + " " + r.path + " -> " + std::to_string(r.status) + " " +
            r.outcome);
    };
    try {
        lumora::sim::SimOperator peer(*loaded.scenario, options);
        say("http " + peer.httpUrl("/"));
        say("https " + peer.httpsUrl("/"));
        say("ca-file " + peer.caFile());
        say("control " + peer.httpUrl("/_control/"));
        if (writeSettings) {
            QString error;
            if (!lumora::sim::writeRunFiles(peer, QString::fromStdString(resources),
                                            QString::fromStdString(runFolder), &error)) {
                std::cerr << "sim-operator: " << error.toStdString() << "\n";
                return 1;
            }
            say("settings " + runFolder + "/ClientSettings.plist " + runFolder +
                "/LMWebUrlConfig.plist " + runFolder + "/PassportSettings.plist");
        }
        say("ready");
        int sig = 0;
        sigwait(&stopSignals, &sig);
        peer.stop();
        say("stopped after " + std::to_string(peer.requests().size()) + " requests");
    } catch (const std::exception& e) {
        std::cerr << "sim-operator: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
