// lrnetd: the PPPoE dial daemon. Runs as root under its systemd unit; listens on 127.0.0.1.
// Its options: program() below, or `lrnetd --help`.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include "lrnetd/Daemon.h"
#include "lrnetd/PppdBackend.h"
#include "lrnetd/ScriptBackend.h"
#include "platform/core/CommandLine.h"

namespace {

// A signal handler receives no context, so it reaches the daemon through this pointer. It is set
// only while main() has a listening daemon to run.
lrnetd::Daemon* g_daemon = nullptr;

// Does no shutdown work itself, only asks for it; once the pointer is null again, a signal has no
// effect.
extern "C" void onSignal(int) {
    if (g_daemon)
        g_daemon->requestStop();
}

// Built on the first call and kept, so reading the command line and refusing a value use the same
// table.
const lumora::cli::Program& program() {
    static const lumora::cli::Program p{
        "lrnetd",
        "The PPPoE dial daemon of LumoraClient: dials through pppd for the client on 127.0.0.1.",
        {
            {"--port", "N", "TCP port on 127.0.0.1 (default 10237; 0 takes a free one)"},
            {"--port-file", "FILE", "write the port there once listening"},
            {"--marker", "TEXT", "the client's user-name marker (default ^#2)"},
            {"--backend", "pppd|script", "dial through pppd (default) or a script"},
            {"--script", "FILE", "the script of the script backend"},
            {"--record", "FILE", "the script backend's record of requests"},
            {"--links", "FOLDER", "the simulated world's link board (script backend)"},
            {"--pppd", "PATH", "the pppd program (default /usr/sbin/pppd)"},
            {"--sysfs", "DIR", "where the network interfaces are listed (default /sys)"},
            {"--pid-folder", "DIR", "where pppd writes its pid files (default /var/run)"},
            {"--end-grace", "SECONDS", "how long a dial may take to end (default 5)"},
            {"--idle-timeout", "SECONDS", "close a silent connection after (default 60)"},
            {"--request-timeout", "SECONDS", "close an unfinished request after (default 30)"},
        },
        "Prints \"lrnetd: listening on 127.0.0.1:N\". SIGTERM or SIGINT ends every dial and the\n"
        "daemon."};
    return p;
}

// Seconds, fractions allowed, up to a day; 0 only where `zeroAllowed`.
std::optional<std::chrono::milliseconds> secondsValue(const std::string& text, bool zeroAllowed) {
    const auto s = lumora::cli::seconds(text, 0, 86400);
    if (!s)
        return std::nullopt;
    // Adding 0.5 before the cut rounds to the nearest millisecond: 0.0006 s gives 1.1 and so 1 ms,
    // 0.0004 s gives 0.9 and so 0.
    const std::chrono::milliseconds ms(static_cast<long long>(*s * 1000 + 0.5));
    // Tested after rounding, so 0.0004 is refused like a plain 0 where zero is not allowed.
    if (ms.count() == 0 && !zeroAllowed)
        return std::nullopt;
    return ms;
}

}  // namespace

// Checks the options, builds the backend, listens, and only then announces the port and runs.
// Returns 0 after a run that was stopped, 1 when the script or the listening fails, and the
// command line helper's own code for bad arguments.
int main(int argc, char** argv) {
    const auto read = lumora::cli::read(program(), argc, argv);
    if (!read.arguments)
        return read.exitCode;
    const lumora::cli::Arguments& args = *read.arguments;

    // Both start with their types' defaults; below, only options that were given change them.
    lrnetd::DaemonOptions options;
    lrnetd::PppdOptions pppd;
    if (const auto port = args.value("--port")) {
        // The range makes the cast to 16 bits below lossless.
        const auto p = lumora::cli::integer(*port, 0, 65535);
        if (!p)
            return lumora::cli::refuse(program(), "--port: not a port number: \"" + *port + "\"");
        options.port = static_cast<std::uint16_t>(*p);
    }
    const struct {
        const char* name;
        // A reference into `options`: storing through the table sets the daemon's option directly,
        // even though the table itself is const.
        std::chrono::milliseconds& value;
        bool zeroAllowed;
    } durations[] = {{"--end-grace", options.endGrace, true},
                     {"--idle-timeout", options.idleTimeout, false},
                     {"--request-timeout", options.requestTimeout, false}};
    for (const auto& d : durations) {
        const auto text = args.value(d.name);
        if (!text)
            continue;
        // Zero is accepted for the end grace alone; the two timeouts must come to at least one
        // millisecond.
        const auto value = secondsValue(*text, d.zeroAllowed);
        if (!value) {
            const std::string range = d.zeroAllowed ? "0 to 86400" : "above 0 up to 86400";
            return lumora::cli::refuse(program(), std::string(d.name) +
                                                      ": not a number of seconds, " + range +
                                                      ": \"" + *text + "\"");
        }
        d.value = *value;
    }
    // Falling back to the field's own value keeps the default when the option is absent.
    options.marker = args.value("--marker").value_or(options.marker);
    pppd.pppd = args.value("--pppd").value_or(pppd.pppd);
    pppd.sysfsRoot = args.value("--sysfs").value_or(pppd.sysfsRoot);
    pppd.pidFolder = args.value("--pid-folder").value_or(pppd.pidFolder);
    const std::string backend = args.value("--backend").value_or("pppd");
    const std::string scriptPath = args.value("--script").value_or("");
    const std::string recordPath = args.value("--record").value_or("");
    const std::string portFile = args.value("--port-file").value_or("");
    const std::string linkBoard = args.value("--links").value_or("");
    // With other names refused here, the else branch below can only mean the script backend.
    if (backend != "pppd" && backend != "script")
        return lumora::cli::refuse(program(), "--backend: pppd or script, not \"" + backend + "\"");

    std::unique_ptr<lrnetd::Backend> chosen;
    if (backend == "pppd") {
        chosen = std::make_unique<lrnetd::PppdBackend>(pppd);
    } else {
        // The script is read and parsed before any port is opened, so a bad one ends the program
        // before a client can connect.
        std::ifstream in(scriptPath);
        if (!in) {
            std::cerr << "lrnetd: cannot read the script " << scriptPath << "\n";
            return 1;
        }
        std::stringstream text;
        // An empty file sets the stream's fail bit, but str() still gives an empty text. That
        // parses to a script without dial lines, which answers every dial with "0".
        text << in.rdbuf();
        std::string error;
        auto script = lrnetd::parseScript(text.str(), error);
        if (!script) {
            std::cerr << "lrnetd: " << scriptPath << ": " << error << "\n";
            return 1;
        }
        chosen = std::make_unique<lrnetd::ScriptBackend>(std::move(*script), recordPath, linkBoard);
    }

    ::signal(SIGPIPE, SIG_IGN);
    // The daemon takes over the backend; `chosen` is null from here on.
    lrnetd::Daemon daemon(options, std::move(chosen));
    std::string error;
    if (!daemon.listen(error)) {
        std::cerr << "lrnetd: cannot listen on " << error << "\n";
        return 1;
    }
    // Comes after listen() so that port() can give the real port when 0 was asked for. std::endl
    // flushes, so a reader on a pipe sees the line while run() is still busy.
    std::cout << "lrnetd: listening on 127.0.0.1:" << daemon.port() << std::endl;
    if (!portFile.empty()) {
        // Written under another name and then renamed, so whoever waits for the port file never
        // reads a half-written one. The unnamed stream closes at the end of its statement, which
        // puts the number in the file before the rename.
        const std::string tmp = portFile + ".tmp";
        std::ofstream(tmp) << daemon.port() << "\n";
        std::rename(tmp.c_str(), portFile.c_str());
    }
    // Set before the handlers are installed, so the first signal they catch already finds the
    // daemon.
    g_daemon = &daemon;
    // Zeroed flags mean no SA_RESTART: a blocking call that a signal interrupts may return with
    // EINTR.
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    ::sigaction(SIGTERM, &sa, nullptr);
    ::sigaction(SIGINT, &sa, nullptr);
    daemon.run();
    // The handlers stay installed after run(), so the pointer is cleared before the local daemon
    // is destroyed on return.
    g_daemon = nullptr;
    return 0;
}
