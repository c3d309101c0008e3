// sim-operator: the simulated operator as a program, for `make run` and for trying the client
// by hand. Options: program() below, or `sim-operator --help`.
//
// Prints its addresses and the CA file, one line per answered request (scheme, method, path,
// status and what the peer decided; never a query or a body), and answers until SIGINT or
// SIGTERM.
#include <signal.h>

#include <QDir>
#include <QString>
#include <iostream>
#include <mutex>
#include <string>

#include "platform/core/AppPaths.h"
#include "platform/core/CommandLine.h"
#include "sim/operator/Operator.h"
#include "sim/operator/RunFiles.h"

namespace {

// Shared by the parser in main and by refuse(), so options and usage errors come from one
// description.
const lumora::cli::Program& program() {
    static const lumora::cli::Program p{
        "sim-operator",
        "The simulated operator: its web interfaces, probe sites and hotspot portal on loopback.",
        {
            {"--scenario", "FILE", "the JSON scenario it plays (required)"},
            {"--run-folder", "FOLDER", "where its certificate and files go (required)"},
            {"--http-port", "N", "the HTTP port on 127.0.0.1 (default 0: a free one)"},
            {"--https-port", "N", "the HTTPS port on 127.0.0.1 (default 0: a free one)"},
            {"--resources", "FOLDER", "the client's resources (default: the staged client's)"},
            {"--write-settings", "",
             "write the run's ClientSettings, LMWebUrlConfig and PassportSettings lists"},
        },
        ""};
    return p;
}

std::mutex g_out;

// The lock keeps a line whole when the onAnswered callback speaks while main is printing.
// std::endl flushes, so whoever reads the output through a pipe sees "ready" at once.
void say(const std::string& line) {
    std::lock_guard g(g_out);
    std::cout << "sim-operator: " << line << std::endl;
}

}  // namespace

int main(int argc, char** argv) {
    const auto read = lumora::cli::read(program(), argc, argv);
    // No arguments means the run ends here with the exit code the parser chose.
    if (!read.arguments)
        return read.exitCode;
    const lumora::cli::Arguments& args = *read.arguments;

    const std::string scenarioFile = args.value("--scenario").value_or("");
    std::string runFolder = args.value("--run-folder").value_or("");
    std::string resources = args.value("--resources").value_or("");
    const bool writeSettings = args.has("--write-settings");
    // Zero asks for a free port, so an option that is not given needs no further handling.
    int ports[2] = {0, 0};
    const char* portNames[2] = {"--http-port", "--https-port"};
    for (int i = 0; i < 2; ++i) {
        const auto text = args.value(portNames[i]);
        if (!text)
            continue;
        // A text that is no integer from 0 to 65535, such as 70000, is refused before anything is
        // started.
        const auto port = lumora::cli::integer(*text, 0, 65535);
        if (!port)
            return lumora::cli::refuse(
                program(), std::string(portNames[i]) + ": not a port number: \"" + *text + "\"");
        ports[i] = static_cast<int>(*port);
    }
    const int httpPort = ports[0], httpsPort = ports[1];
    // An option given with an empty text counts as not given.
    if (scenarioFile.empty() || runFolder.empty())
        return lumora::cli::refuse(program(), "--scenario and --run-folder are required");
    if (resources.empty())
        resources = lumora::resourcesDir();

    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // New threads inherit the mask, so a signal is left for sigwait below instead of ending the
    // process. One that arrives during start-up stays pending and is taken as soon as sigwait is
    // reached.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);  // before the servers' threads exist

    const auto loaded = lumora::sim::loadScenarioFile(QString::fromStdString(scenarioFile));
    if (!loaded.scenario) {
        std::cerr << "sim-operator: " << loaded.error << "\n";
        return 1;
    }
    // mkpath also makes the parent folders and succeeds when the folder is already there.
    if (!QDir().mkpath(QString::fromStdString(runFolder))) {
        std::cerr << "sim-operator: cannot make the run folder " << runFolder << "\n";
        return 1;
    }
    // Made absolute, so the printed settings paths hold for a reader in another directory.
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
        // The files are made from the running peer and before "ready", so a script that waits for
        // that word finds them in place. The early return destroys the peer on its way out.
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
        // Blocks main until SIGINT or SIGTERM; which of them came makes no difference.
        sigwait(&stopSignals, &sig);
        // Stopped before counting, so the total is taken after the peer has been told to end.
        peer.stop();
        say("stopped after " + std::to_string(peer.requests().size()) + " requests");
    } catch (const std::exception& e) {
        std::cerr << "sim-operator: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
