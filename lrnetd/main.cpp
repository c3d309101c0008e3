// lrnetd: the PPPoE dial daemon. Runs as root under its systemd unit; listens on 127.0.0.1.
//
//   lrnetd [--port N] [--marker TEXT] [--backend pppd|script] [--script FILE] [--record FILE]
//          [--pppd PATH] [--sysfs DIR] [--pid-folder DIR] [--end-grace SECONDS]
//          [--port-file FILE] [--idle-timeout SECONDS] [--request-timeout SECONDS]
//          [--links FOLDER]
//
// --port 0 takes a free port; the port is printed ("lrnetd: listening on 127.0.0.1:N") and
// written to --port-file. SIGTERM or SIGINT ends every dial and the daemon. --links (script
// backend only): the simulated world's link board, where a dial is marked while it is up.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>

#include "lrnetd/Daemon.h"
#include "lrnetd/PppdBackend.h"
#include "lrnetd/ScriptBackend.h"

namespace {

lrnetd::Daemon* g_daemon = nullptr;

extern "C" void onSignal(int) {
    if (g_daemon)
        g_daemon->requestStop();
}

int usage() {
    std::cerr
        << "usage: lrnetd [--port N] [--marker TEXT] [--backend pppd|script] [--script FILE]\n"
           "              [--record FILE] [--pppd PATH] [--sysfs DIR] [--pid-folder DIR]\n"
           "              [--end-grace SECONDS] [--port-file FILE]\n"
           "              [--idle-timeout SECONDS] [--request-timeout SECONDS] [--links FOLDER]\n";
    return 2;
}

// Seconds, fractions allowed, more than 0 and at most a day.
bool parseSeconds(const std::string& text, std::chrono::milliseconds& out) {
    char* end = nullptr;
    const double s = std::strtod(text.c_str(), &end);
    if (text.empty() || *end != '\0' || !(s > 0) || s > 86400)
        return false;
    out = std::chrono::milliseconds(static_cast<long long>(s * 1000 + 0.5));
    return out.count() > 0;
}

}  // namespace

int main(int argc, char** argv) {
    lrnetd::DaemonOptions options;
    lrnetd::PppdOptions pppd;
    std::string backend = "pppd", scriptPath, recordPath, portFile, linkBoard;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (i + 1 >= argc)
            return usage();
        const std::string v = argv[++i];
        if (a == "--port") {
            const long p = std::strtol(v.c_str(), nullptr, 10);
            if (p < 0 || p > 65535)
                return usage();
            options.port = static_cast<std::uint16_t>(p);
        } else if (a == "--marker") {
            options.marker = v;
        } else if (a == "--backend") {
            backend = v;
        } else if (a == "--script") {
            scriptPath = v;
        } else if (a == "--record") {
            recordPath = v;
        } else if (a == "--pppd") {
            pppd.pppd = v;
        } else if (a == "--sysfs") {
            pppd.sysfsRoot = v;
        } else if (a == "--pid-folder") {
            pppd.pidFolder = v;
        } else if (a == "--end-grace") {
            options.endGrace = std::chrono::milliseconds(std::atol(v.c_str()) * 1000);
        } else if (a == "--port-file") {
            portFile = v;
        } else if (a == "--idle-timeout") {
            if (!parseSeconds(v, options.idleTimeout))
                return usage();
        } else if (a == "--request-timeout") {
            if (!parseSeconds(v, options.requestTimeout))
                return usage();
        } else if (a == "--links") {
            linkBoard = v;
        } else {
            return usage();
        }
    }

    std::unique_ptr<lrnetd::Backend> chosen;
    if (backend == "pppd") {
        chosen = std::make_unique<lrnetd::PppdBackend>(pppd);
    } else if (backend == "script") {
        std::ifstream in(scriptPath);
        if (!in) {
            std::cerr << "lrnetd: cannot read the script " << scriptPath << "\n";
            return 1;
        }
        std::stringstream text;
        text << in.rdbuf();
        std::string error;
        auto script = lrnetd::parseScript(text.str(), error);
        if (!script) {
            std::cerr << "lrnetd: " << scriptPath << ": " << error << "\n";
            return 1;
        }
        chosen = std::make_unique<lrnetd::ScriptBackend>(std::move(*script), recordPath, linkBoard);
    } else {
        return usage();
    }

    ::signal(SIGPIPE, SIG_IGN);
    lrnetd::Daemon daemon(options, std::move(chosen));
    std::string error;
    if (!daemon.listen(error)) {
        std::cerr << "lrnetd: cannot listen on " << error << "\n";
        return 1;
    }
    std::cout << "lrnetd: listening on 127.0.0.1:" << daemon.port() << std::endl;
    if (!portFile.empty()) {
        const std::string tmp = portFile + ".tmp";
        std::ofstream(tmp) << daemon.port() << "\n";
        std::rename(tmp.c_str(), portFile.c_str());
    }
    g_daemon = &daemon;
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    ::sigaction(SIGTERM, &sa, nullptr);
    ::sigaction(SIGINT, &sa, nullptr);
    daemon.run();
    g_daemon = nullptr;
    return 0;
}
