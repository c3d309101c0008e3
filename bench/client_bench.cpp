// The client's start-up, offscreen on simulated peers (a run folder of its own, no card):
//   9a  from the start of the staged client to its connect view painted, against a bare Qt
//       Widgets program showing one window (bare_window), in alternating rounds;
//   9b  the client's peak resident memory at that moment, the bare program's beside it.
//
// Both programs are told the monotonic time at which the parent started them and print
// "painted <CLOCK_MONOTONIC ns> <VmHWM KiB>" at their first paint, then leave.
#include <time.h>

#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

#include "bench/figures/Figures.h"

using benchfig::Goal;

namespace {

constexpr int kRounds = 7;

long long monotonicNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

struct Start {
    bool ok = false;
    double seconds = 0;
    long rssKiB = 0;
};

Start startOnce(const std::string& program, const std::vector<std::string>& args) {
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), args.begin(), args.end());
    const long long t0 = monotonicNs();
    const benchfig::ChildResult r = benchfig::runChild(argv, {}, true);
    Start s;
    std::istringstream in(r.output);
    std::string word;
    long long painted = 0;
    while (in >> word) {
        if (word == "painted" && in >> painted >> s.rssKiB)
            break;
    }
    if (!r.ok || painted <= t0) {
        benchfig::failed(program + " did not report its first paint");
        return s;
    }
    s.ok = true;
    s.seconds = static_cast<double>(painted - t0) / 1e9;
    return s;
}

}  // namespace

int main() {
    QTemporaryDir run;
    if (!run.isValid()) {
        benchfig::failed("no temporary folder");
        return benchfig::exitStatus();
    }
    const std::string folder = run.path().toStdString();
    for (const char* sub : {"/data", "/config", "/cache", "/runtime", "/ports"})
        std::system(("mkdir -p -m 700 '" + folder + sub + "'").c_str());
    // Everything the client writes stays in the run folder.
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::setenv("LUMORA_SIMULATION", folder.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (folder + "/data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (folder + "/config").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (folder + "/cache").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (folder + "/runtime").c_str(), 1);
    ::setenv("LUMORA_SERIAL_PORT_DIR", (folder + "/ports").c_str(), 1);

    const std::string client = LUMORA_CLIENT_PROGRAM;
    const std::string bare = LUMORA_BARE_WINDOW_PROGRAM;
    std::vector<double> clientRss, bareRss;
    const auto medians = benchfig::alternate(
        kRounds,
        [&] {
            const Start s = startOnce(client, {"--startup-probe"});
            clientRss.push_back(static_cast<double>(s.rssKiB));
            return s.seconds;
        },
        [&] {
            const Start s = startOnce(bare, {});
            bareRss.push_back(static_cast<double>(s.rssKiB));
            return s.seconds;
        });
    benchfig::report({"9a", "client: start-up to the painted connect view (offscreen, simulated)",
                      medians.ours, "one bare Qt window", medians.peer, Goal::RatioAtMost, 3.0});
    benchfig::report({"9b", "client: resident memory at the painted connect view",
                      benchfig::median(clientRss), "one bare Qt window", benchfig::median(bareRss),
                      Goal::BelowMiB, 150});
    return benchfig::exitStatus();
}
