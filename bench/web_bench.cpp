// Throughput of the web interface framework's request queue: N GETs queued at once to a
// loopback server, against curl's command-line tool fetching the same N addresses in one run
// (one connection, one after another, like the queue's single worker).
//
// usage: web_bench [N=1000] [rounds=5]   (prints the best round of each)
#include <fcntl.h>
#include <httplib.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QString>
#include <QtGlobal>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/http/Http.h"
#include "webinterface/HttpAccess.h"
#include "webinterface/LMAccessQueue.h"
#include "webinterface/LMHttpData.h"

// Times the same loopback GETs three ways in each round: through the access queue, through a bare
// Session and through a spawned curl process, keeping the smallest time of each. main first starts
// the server on its own thread, writes curl's config files and warms up the queue. The measuring
// functions return seconds; runCurlTool returns -1 for a failed run, which the rounds leave out of
// the minimum.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

std::string itemUrl(int port, int i) {
    return "http://127.0.0.1:" + std::to_string(port) + "/item/" + std::to_string(i);
}

// The records are built before the clock starts, so only queueing and fetching are timed. The
// callbacks capture this function's locals by reference, so it must not return before all n of
// them have run.
double runQueue(LMAccessQueue& queue, int port, int n) {
    std::mutex m;
    std::condition_variable cv;
    int done = 0, failed = 0;
    std::vector<std::shared_ptr<LMHttpData>> records;
    records.reserve(n);
    for (int i = 0; i < n; ++i) {
        auto d = LMHttpData::initWithTarget([&](const std::shared_ptr<LMHttpData>& r) {
            // Held through notify_all, so the waiter cannot wake, return and destroy cv while it
            // is still being notified.
            std::lock_guard g(m);
            if (!r->result() || r->stateCode() != 200)
                ++failed;
            // A failed request counts as done too; otherwise the wait below would never end.
            if (++done == n)
                cv.notify_all();
        });
        d->setUrl(QString::fromStdString(itemUrl(port, i)));
        records.push_back(std::move(d));
    }
    const auto t0 = Clock::now();
    for (auto& d : records)
        queue.enqueueHttpAccess(d);
    std::unique_lock lk(m);
    cv.wait(lk, [&] { return done == n; });
    const auto t = seconds(Clock::now() - t0);
    if (failed)
        std::fprintf(stderr, "queue: %d requests failed\n", failed);
    return t;
}

// One Session serves all n requests in turn, with no queue, records or callbacks. A failed request
// is printed but stays in the time.
double runSession(int port, int n) {
    lumora::http::Session s;
    const auto t0 = Clock::now();
    for (int i = 0; i < n; ++i) {
        lumora::http::Request req;
        req.url = itemUrl(port, i);
        if (s.perform(req).status != 200)
            std::fprintf(stderr, "session: request failed\n");
    }
    return seconds(Clock::now() - t0);
}

// curl -s -K <file>: one curl process fetching every address of the file in turn.
double runCurlTool(const std::string& config) {
    std::vector<std::string> args = {"curl", "-s", "-K", config};
    // Points into the strings of args, which must stay unchanged until the spawn; the list has to
    // end with a null pointer.
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    // The time runs from before the spawn until curl has exited, so it includes the process's
    // start-up.
    const auto t0 = Clock::now();
    if (posix_spawnp(&pid, "curl", &fa, nullptr, argv.data(), environ) != 0) {
        posix_spawn_file_actions_destroy(&fa);
        return -1;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    const auto t = seconds(Clock::now() - t0);
    posix_spawn_file_actions_destroy(&fa);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? t : -1;
}

}  // namespace

// The queue's console lines are formatted as usual and then dropped, so the terminal's speed
// does not enter the figure.
void dropMessage(QtMsgType, const QMessageLogContext&, const QString&) {}

int main(int argc, char** argv) {
    qInstallMessageHandler(dropMessage);
    const int n = argc > 1 ? std::atoi(argv[1]) : 1000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    lumora::http::globalInit();

    httplib::Server server;
    server.set_tcp_nodelay(true);
    // httplib closes a kept-alive connection after this many requests: 4,100 for n = 1000, more
    // than one run needs.
    server.set_keep_alive_max_count(n * 4 + 100);
    const std::string body(64, 'x');
    server.Get(R"(/item/(\d+))", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(body, "text/plain");
    });
    const int port = server.bind_to_any_port("127.0.0.1");
    // listen_after_bind blocks until server.stop(), hence the separate thread; the loop below
    // holds back the first request until the server runs.
    std::thread listener([&] { server.listen_after_bind(); });
    while (!server.is_running())
        std::this_thread::yield();

    auto writeConfig = [&](char* path, int count) {
        // mkstemp replaces the X's in the caller's array with the real name, which curl and unlink
        // use later.
        const int fd = mkstemp(path);
        std::ofstream cfg(path);
        for (int i = 0; i < count; ++i)
            cfg << "url = \"" << itemUrl(port, i) << "\"\noutput = \"/dev/null\"\n";
        close(fd);
    };
    char cfgPath[] = "/tmp/web-bench-XXXXXX";
    char oneUrlPath[] = "/tmp/web-bench-one-XXXXXX";
    writeConfig(cfgPath, n);
    writeConfig(oneUrlPath, 1);

    HttpAccess access;
    LMAccessQueue queue(access);
    queue.startQueuePrcocess();
    runQueue(queue, port, 20);  // warm-up: connection and caches

    // 1e9 stands for "no result yet"; if every curl run fails, bestCurl keeps it and the report
    // says the tool is not available.
    double bestQueue = 1e9, bestSession = 1e9, bestCurl = 1e9, bestCurlOne = 1e9;
    for (int r = 0; r < rounds; ++r) {
        bestQueue = std::min(bestQueue, runQueue(queue, port, n));
        bestSession = std::min(bestSession, runSession(port, n));
        const double c = runCurlTool(cfgPath);
        if (c > 0)
            bestCurl = std::min(bestCurl, c);
        // A single GET shows roughly what curl's start-up costs; it is printed on its own, not
        // subtracted from bestCurl.
        const double one = runCurlTool(oneUrlPath);
        if (one > 0)
            bestCurlOne = std::min(bestCurlOne, one);
    }
    queue.stopQueueProcess();
    server.stop();
    listener.join();
    unlink(cfgPath);
    unlink(oneUrlPath);

    std::printf("web_bench: %d GETs to a loopback server, best of %d rounds\n", n, rounds);
    // For example, a best time of 0.25 s with n = 1000 prints 250.0 ms and 4000 req/s.
    std::printf("  access queue (LMAccessQueue)  %8.1f ms  %8.0f req/s\n", bestQueue * 1e3,
                n / bestQueue);
    std::printf("  platform/http Session alone   %8.1f ms  %8.0f req/s\n", bestSession * 1e3,
                n / bestSession);
    if (bestCurl < 1e9) {
        std::printf("  curl command-line tool (-K)   %8.1f ms  %8.0f req/s\n", bestCurl * 1e3,
                    n / bestCurl);
        std::printf("  curl tool start-up, one GET   %8.1f ms\n", bestCurlOne * 1e3);
        // Below 1 the queue was faster: 0.05 s against 0.10 s prints 0.50.
        std::printf("  queue / curl tool time ratio  %8.2f\n", bestQueue / bestCurl);
    } else {
        std::printf("  curl command-line tool: not available\n");
    }
    return 0;
}
