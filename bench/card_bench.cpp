// The AT command engine's card interface as the device manager calls it: the staged
// VeltranaAT.so loaded with dlopen, initialised over the staged serial link against the
// simulated card, and DV_ calls timed from call to return. The engine's log goes to a file, as
// in the client; the link's console lines go to /dev/null.
//   1  one single-command call (DV_GetSupportMode: AT^PREFMODE=? and its one-line answer; no
//      cache in front of it) with the card in instant mode, against the floor: a bare client
//      writing the same command bytes to a card of the same kind and reading to the final line;
//      the slowest call is printed too (a sleep or a polling interval would show there);
//   2  the same call with the card paced at 115200 baud, against the line time of the bytes
//      exchanged (10 bits a byte, both ways);
//   3  a storm of 200 stored-message reports (+CMTI), each making the engine read the message:
//      from the first report to the last callback, against the same 200 reads
//      (DV_GetMessageByMsgID) issued back to back by one caller; every message must arrive.
//
// `card_bench --parts` runs the Google Benchmark parts instead (the single-command call and a
// cached getter for scale).
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "bench/figures/Figures.h"
#include "include/VeltranaAT.h"
#include "platform/core/AppPaths.h"
#include "platform/testing/TempDir.h"
#include "sim/card/SimCard.h"

namespace {

constexpr int kRounds = 9;
constexpr int kCallsPerRound = 200;
constexpr int kPacedRounds = 7;
constexpr int kPacedCallsPerRound = 40;
constexpr int kStormRounds = 7;
constexpr int kStorm = 200;
constexpr long kBaud = 115200;

// A private folder for the run, removed with what is in it.
using Folder = lumora::test::TempDir;

std::unique_ptr<lumora::sim::SimCard> makeCard(const Folder& folder, lumora::sim::Pace pace) {
    lumora::sim::CardOptions o;
    o.folder = folder.path();
    o.rows = lumora::sim::fullDialect();
    o.pace = pace;
    o.baud = kBaud;
    return std::make_unique<lumora::sim::SimCard>(o);
}

// The messages the engine hands to its callback (a plain function: one engine per process).
struct Arrivals {
    std::mutex m;
    std::condition_variable cv;
    std::vector<_MSG> messages;

    void clear() {
        std::lock_guard g(m);
        messages.clear();
    }
    // Waits (real time; a hang guard) until n messages have arrived; how many did.
    std::size_t waitFor(std::size_t n) {
        std::unique_lock lk(m);
        cv.wait_for(lk, std::chrono::seconds(30), [&] { return messages.size() >= n; });
        return messages.size();
    }
};
Arrivals g_arrivals;

void onMessage(_MSG message) {
    std::lock_guard g(g_arrivals.m);
    g_arrivals.messages.push_back(message);
    g_arrivals.cv.notify_all();
}

// The engine open on `card`; closed and unloaded at the end.
class OpenEngine {
  public:
    explicit OpenEngine(lumora::sim::SimCard& card) {
        const std::string lib = lumora::frameworksDir() + "/" VELTRANA_AT_LIBRARY;
        handle_ = ::dlopen(lib.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle_) {
            error_ = ::dlerror();
            return;
        }
        const auto path = sym<PFN_DV_SetPathAndXmlFile>("DV_SetPathAndXmlFile");
        const auto log = sym<PFN_DV_SetLogDataPath>("DV_SetLogDataPath");
        const auto port = sym<PFN_DV_SetDevicePort>("DV_SetDevicePort");
        const auto init = sym<PFN_DV_Init>("DV_Init");
        const auto onMsg = sym<PFN_SetCallbackForIncommingMsg>("SetCallbackForIncommingMsg");
        getSupportMode = sym<PFN_DV_GetSupportMode>("DV_GetSupportMode");
        getNetworkSignal = sym<PFN_DV_GetNetworkSignal>("DV_GetNetworkSignal");
        getMessageByMsgID = sym<PFN_DV_GetMessageByMsgID>("DV_GetMessageByMsgID");
        close_ = sym<PFN_DV_Close>("DV_Close");
        if (!path || !log || !port || !init || !onMsg || !getSupportMode || !getNetworkSignal ||
            !getMessageByMsgID || !close_) {
            error_ = "the staged engine lacks its card interface";
            return;
        }
        path(lumora::frameworksDir().c_str(), lumora::resourcePath("VeltranaAT.xml").c_str());
        log(folder_.path().c_str());
        port(card.atPort().c_str());
        onMsg(&onMessage);
        if (const int r = init(0); r != 0)
            error_ = "DV_Init gave " + std::to_string(r);
    }
    ~OpenEngine() {
        if (close_)
            close_();
        if (handle_)
            ::dlclose(handle_);
    }
    const std::string& error() const { return error_; }

    PFN_DV_GetSupportMode getSupportMode = nullptr;
    PFN_DV_GetNetworkSignal getNetworkSignal = nullptr;
    PFN_DV_GetMessageByMsgID getMessageByMsgID = nullptr;

  private:
    template <class Fn>
    Fn sym(const char* name) {
        return reinterpret_cast<Fn>(::dlsym(handle_, name));
    }

    Folder folder_;
    void* handle_ = nullptr;
    PFN_DV_Close close_ = nullptr;
    std::string error_;
};

// The floor: a bare raw client on a card's port. No threads, no queues, no line matching
// beyond finding the final line.
class BareClient {
  public:
    explicit BareClient(const std::string& port)
        : fd_(::open(port.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC)) {
        termios t{};
        ::tcgetattr(fd_, &t);
        ::cfmakeraw(&t);
        ::tcsetattr(fd_, TCSANOW, &t);
    }
    ~BareClient() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    bool ok() const { return fd_ >= 0; }

    // Writes `command` and reads to the final line; the bytes read ("" on failure).
    std::string exchange(const std::string& command) {
        if (::write(fd_, command.data(), command.size()) != ssize_t(command.size()))
            return {};
        std::string got;
        char buf[512];
        while (!got.ends_with("OK\r\n") && !got.ends_with("ERROR\r\n")) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 5000) <= 0)
                return {};
            const ssize_t n = ::read(fd_, buf, sizeof buf);
            if (n <= 0)
                return {};
            got.append(buf, static_cast<std::size_t>(n));
        }
        return got;
    }

  private:
    int fd_;
};

// The command line the engine sent last, as the card received it.
std::string lastCommand(const lumora::sim::SimCard& card) {
    const auto commands = card.commands();
    return commands.empty() ? std::string() : commands.back();
}

// `calls` single-command calls; seconds each, the slowest in `slowest`.
double engineCalls(OpenEngine& engine, lumora::sim::SimCard& card, int calls, double& slowest) {
    const std::size_t before = card.commandsReceived();
    double total = 0;
    for (int i = 0; i < calls; ++i) {
        int modes = 0;
        int r = -1;
        const double s = benchfig::timed([&] { r = engine.getSupportMode(&modes); });
        if (r != 0) {
            benchfig::failed("DV_GetSupportMode gave " + std::to_string(r));
            return 0;
        }
        slowest = std::max(slowest, s);
        total += s;
    }
    if (card.commandsReceived() - before != std::size_t(calls))
        benchfig::failed("DV_GetSupportMode sent more than one command a call");
    return total / calls;
}

double floorCalls(BareClient& client, const std::string& command, int calls, double& slowest,
                  std::size_t& exchanged) {
    double total = 0;
    for (int i = 0; i < calls; ++i) {
        std::string got;
        const double s = benchfig::timed([&] { got = client.exchange(command); });
        if (!got.ends_with("OK\r\n")) {
            benchfig::failed("the bare client got no answer to " + command);
            return 0;
        }
        exchanged = command.size() + got.size();
        slowest = std::max(slowest, s);
        total += s;
    }
    return total / calls;
}

// Figures 1 and 2: the engine's card and the floor's card are of the same kind and pace (the
// engine keeps its port open from DV_Init to DV_Close, so the floor cannot share it).
void singleCommand(lumora::sim::Pace pace) {
    const bool paced = pace == lumora::sim::Pace::Serial;
    Folder folder, floorFolder;
    auto card = makeCard(folder, pace);
    auto floorCard = makeCard(floorFolder, pace);
    floorCard->withState([](lumora::sim::CardState& s) { s.echo = false; });  // as DV_Init sets it
    OpenEngine engine(*card);
    BareClient client(floorCard->atPort());
    if (!engine.error().empty() || !client.ok()) {
        benchfig::failed(engine.error().empty() ? "the bare client did not open its port"
                                                : engine.error());
        return;
    }
    int modes = 0;
    engine.getSupportMode(&modes);
    const std::string command = lastCommand(*card) + "\r";
    std::size_t exchanged = 0;
    double slowestOurs = 0, slowestFloor = 0;
    const int calls = paced ? kPacedCallsPerRound : kCallsPerRound;
    const auto m = benchfig::alternate(
        paced ? kPacedRounds : kRounds,
        [&] { return engineCalls(engine, *card, calls, slowestOurs); },
        [&] { return floorCalls(client, command, calls, slowestFloor, exchanged); });
    if (!paced) {
        benchfig::report({"1", "one single-command DV_ call (DV_GetSupportMode), card instant",
                          m.ours, "bare client floor", m.peer, benchfig::Goal::RatioAtMost, 2.0,
                          "slowest call " + benchfig::duration(slowestOurs) + ", floor's " +
                              benchfig::duration(slowestFloor)});
        return;
    }
    const double lineTime = double(exchanged) * 10.0 / double(kBaud);
    benchfig::report({"2", "the same call, card paced at 115200 baud", m.ours,
                      "line time of " + std::to_string(exchanged) + " bytes", lineTime,
                      benchfig::Goal::RatioAtMost, 1.2,
                      "bare client " + benchfig::duration(m.peer)});
}

// Figure 3.
void storm() {
    Folder folder;
    auto card = makeCard(folder, lumora::sim::Pace::Instant);
    card->withState([](lumora::sim::CardState& s) { s.storages["ME"].capacity = kStorm + 10; });
    OpenEngine engine(*card);
    if (!engine.error().empty()) {
        benchfig::failed(engine.error());
        return;
    }
    std::vector<_MSG> lastArrivals;
    std::size_t fewest = kStorm;
    const auto m = benchfig::alternate(
        kStormRounds,
        [&] {
            card->withState([](lumora::sim::CardState& s) { s.storages["ME"].messages.clear(); });
            g_arrivals.clear();
            std::size_t arrived = 0;
            const double s = benchfig::timed([&] {
                for (int i = 0; i < kStorm; ++i) {
                    lumora::sim::IncomingSms sms;
                    sms.sender = "1390000" + std::to_string(1000 + i);
                    sms.text = "storm message " + std::to_string(i);
                    sms.delivery = lumora::sim::IncomingSms::Delivery::Stored;
                    sms.storage = "ME";
                    card->deliverSms(std::move(sms));
                }
                arrived = g_arrivals.waitFor(kStorm);
            });
            std::lock_guard g(g_arrivals.m);
            std::set<std::string> senders;
            for (const _MSG& msg : g_arrivals.messages)
                senders.insert(msg.szNumber);
            fewest = std::min({fewest, arrived, senders.size()});
            lastArrivals = g_arrivals.messages;
            return s;
        },
        [&] {
            // The same reads by one caller, of the messages the last storm left in storage.
            return benchfig::timed([&] {
                for (const _MSG& read : lastArrivals) {
                    _MSG msg{};
                    msg.uiSize = DV_SIZE_MSG;
                    if (engine.getMessageByMsgID(DV_MEMORY_DEVICE, read.iIndex, &msg) != 0) {
                        benchfig::failed("DV_GetMessageByMsgID of " + std::to_string(read.iIndex));
                        return;
                    }
                }
            });
        });
    if (fewest != std::size_t(kStorm))
        benchfig::failed("a storm lost messages: " + std::to_string(fewest) + " of " +
                         std::to_string(kStorm) + " arrived");
    benchfig::report({"3", "storm of 200 stored-message reports to the last callback", m.ours,
                      "the 200 reads back to back", m.peer, benchfig::Goal::RatioAtMost, 1.5,
                      "fewest arrived in a round: " + std::to_string(fewest)});
}

// ---- parts (Google Benchmark, `--parts`) ----

void BM_SingleCommandCardCall(benchmark::State& state) {
    Folder folder;
    auto card = makeCard(folder, lumora::sim::Pace::Instant);
    OpenEngine engine(*card);
    if (!engine.error().empty()) {
        state.SkipWithError(engine.error().c_str());
        return;
    }
    for (auto _ : state) {
        int modes = 0;
        if (engine.getSupportMode(&modes) != 0) {
            state.SkipWithError("DV_GetSupportMode failed");
            break;
        }
        benchmark::DoNotOptimize(modes);
    }
}
BENCHMARK(BM_SingleCommandCardCall)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_CachedSignalCardCall(benchmark::State& state) {
    Folder folder;
    auto card = makeCard(folder, lumora::sim::Pace::Instant);
    OpenEngine engine(*card);
    if (!engine.error().empty()) {
        state.SkipWithError(engine.error().c_str());
        return;
    }
    unsigned value = 0;
    engine.getNetworkSignal(&value);  // the poll; the loop reads the cache
    for (auto _ : state) {
        engine.getNetworkSignal(&value);
        benchmark::DoNotOptimize(value);
    }
}
BENCHMARK(BM_CachedSignalCardCall)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--parts") == 0) {
        argv[1] = argv[0];
        --argc;
        ++argv;
        const int devnull = ::open("/dev/null", O_WRONLY);
        if (devnull >= 0)
            ::dup2(devnull, STDOUT_FILENO);
        benchmark::Initialize(&argc, argv);
        benchmark::ConsoleReporter reporter;
        reporter.SetOutputStream(&std::cerr);
        reporter.SetErrorStream(&std::cerr);
        benchmark::RunSpecifiedBenchmarks(&reporter);
        benchmark::Shutdown();
        return 0;
    }
    benchfig::quiet();
    singleCommand(lumora::sim::Pace::Instant);
    singleCommand(lumora::sim::Pace::Serial);
    storm();
    return benchfig::exitStatus();
}
