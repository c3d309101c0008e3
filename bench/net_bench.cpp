// The network monitor's check cycle: the time from starting a cycle (three probes of a loopback
// site, each on its own thread) to its on-line result, against one plain GET of the same site
// on a fresh connection (the floor: what any probe must spend at least).
//
// usage: net_bench [rounds=200]
#include <httplib.h>

#include <QCoreApplication>
#include <QUuid>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "LMNetMgr/LMNetStrategy.h"
#include "bench/figures/Figures.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/http/Http.h"

namespace {

using benchfig::Goal;

struct Site {
    httplib::Server server;
    int port = 0;
    std::thread thread;

    Site() {
        server.Get("/", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("<html><body>home page</body></html>", "text/html");
        });
        port = server.bind_to_any_port("127.0.0.1");
        thread = std::thread([this] { server.listen_after_bind(); });
        while (!server.is_running())
            std::this_thread::yield();
    }
    ~Site() {
        server.stop();
        thread.join();
    }
    std::string url(const char* path) const {
        return "http://127.0.0.1:" + std::to_string(port) + path;
    }
};

// One cycle from its start to its post; failed() when it is not on line.
double cycleOnce(const QStringList& sites) {
    std::mutex m;
    std::condition_variable cv;
    int state = -1;
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    auto& nc = lumora::NotificationCenter::defaultCenter();
    const auto observer = nc.addObserver(
        QString::fromLatin1(LMNetStrategyMessage), [&](const lumora::Notification& n) {
            if (n.userInfo.value(QStringLiteral("ID")) != id)
                return;
            std::lock_guard g(m);
            state = n.userInfo.value(QStringLiteral("NetState")).toInt();
            cv.notify_all();
        });
    double elapsed = 0;
    {
        LMNetStrategy cycle(id, sites, lmnet::ProbeSettings{});
        const auto start = benchfig::Clock::now();
        cycle.startCheck();
        {
            std::unique_lock lock(m);
            cv.wait(lock, [&] { return state >= 0; });
        }
        elapsed = benchfig::seconds(benchfig::Clock::now() - start);
        // The other probes are stopped and joined outside the figure, as the monitor does
        // after the result.
    }
    nc.removeObserver(observer);
    if (state != 2)
        benchfig::failed("a cycle of three answering sites was not on line");
    return elapsed;
}

double plainGet(const std::string& url) {
    lumora::http::Session session;
    lumora::http::Request req;
    req.url = url;
    const auto start = benchfig::Clock::now();
    const auto r = session.perform(req);
    const double elapsed = benchfig::seconds(benchfig::Clock::now() - start);
    if (!r.completed() || r.status != 200)
        benchfig::failed("the plain GET failed");
    return elapsed;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
    QCoreApplication app(argc, argv);
    benchfig::quiet();
    Site site;
    const QStringList sites{QString::fromStdString(site.url("/")),
                            QString::fromStdString(site.url("/")),
                            QString::fromStdString(site.url("/"))};
    const std::string url = site.url("/");
    const auto m = benchfig::alternate(
        rounds, [&] { return cycleOnce(sites); }, [&] { return plainGet(url); });
    // No goal is set: the cycle starts three threads and three connections where the floor makes
    // one, and on a real network the probes' time is the sites' answer time.
    benchfig::report({"9a", "network monitor: a check cycle to its on-line result (3 probes)",
                      m.ours, "one plain GET of the same loopback site", m.peer, Goal::NoGoal, 0,
                      "three probe threads and connections against one"});
    return benchfig::exitStatus();
}
