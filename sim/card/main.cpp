// sim-card: the simulated data card as a program, for trying the client or the engine by hand.
//
//   sim-card --dir <folder> [--name <AT port>] [--port <other port>]... [--modem <port>]
//            [--script <file>] [--serial] [--latency <ms>] [--transcript]
//
// Prints the AT port's path, answers until SIGINT or SIGTERM,
// then prints the command counts (and the transcript with --transcript).
#include <signal.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "sim/card/ModemPort.h"
#include "sim/card/SimCard.h"

namespace {

int usage() {
    std::cerr << "usage: sim-card --dir <folder> [--name <AT port>] [--port <other port>]...\n"
                 "                [--modem <port>] [--script <file>] [--serial] [--latency <ms>]\n"
                 "                [--transcript]\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    lumora::sim::CardOptions options;
    options.rows = lumora::sim::fullDialect();
    std::string script;
    bool showTranscript = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        if (a == "--dir" || a == "--name" || a == "--port" || a == "--script" || a == "--latency" ||
            a == "--modem") {
            const char* v = value();
            if (!v)
                return usage();
            if (a == "--dir")
                options.folder = v;
            if (a == "--name")
                options.atName = v;
            if (a == "--port")
                options.otherPorts.emplace_back(v);
            if (a == "--script")
                script = v;
            if (a == "--modem")
                options.modemPort = v;
            if (a == "--latency")
                options.latency = std::chrono::milliseconds(std::atol(v));
        } else if (a == "--serial") {
            options.pace = lumora::sim::Pace::Serial;
        } else if (a == "--transcript") {
            showTranscript = true;
        } else {
            return usage();
        }
    }
    if (options.folder.empty())
        return usage();

    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);  // before the card's threads exist

    try {
        lumora::sim::SimCard card(options);
        if (!script.empty()) {
            std::ifstream in(script);
            if (!in) {
                std::cerr << "sim-card: cannot read " << script << "\n";
                return 1;
            }
            std::stringstream text;
            text << in.rdbuf();
            card.loadScript(text.str());
        }
        std::cout << "AT port: " << card.atPort() << " (" << card.atDevice() << ")\n";
        for (const auto& p : card.otherPortLinks())
            std::cout << "port: " << p << "\n";
        if (card.modem())
            std::cout << "modem port: " << card.modem()->path() << "\n";
        std::cout.flush();
        int sig = 0;
        sigwait(&signals, &sig);
        std::cout << "commands received: " << card.commandsReceived() << "\n";
        if (showTranscript)
            std::cout << card.transcriptText();
    } catch (const std::exception& e) {
        std::cerr << "sim-card: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
