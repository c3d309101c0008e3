/*
 * Turns the byte counters of the current connection into two rate titles, sampled once a pass by a
 * loop on a clock thread. start() gives each run a fresh inbox and pass counter, run() keeps the
 * previous counters as locals and posts the titles, and rateOf() and rateTitle() do the
 * arithmetic. What ties a run to the main thread is its inbox, which stop() closes.
 */
#include "LumoraClient/LMTransRate.h"

#include <chrono>
#include <cstdio>

#include "include/LMNetConn.h"
#include "include/LMNetInfo.h"

using namespace std::chrono_literals;

namespace lmclient {

QString rateTitle(std::uint64_t bytesPerSecond) {
    const float rate = static_cast<float>(bytesPerSecond);
    float value;
    const char* unit;
    // The unit is chosen on the whole number, before rounding: 1572864 gives "1.5MB/s", while
    // 1048575 is still below 2^20 and prints as "1024.0KB/s".
    if (bytesPerSecond >= (1ull << 30)) {
        value = rate / 1073741824.0f;
        unit = "GB/s";
    } else if (bytesPerSecond >= (1ull << 20)) {
        value = rate / 1048576.0f;
        unit = "MB/s";
    } else {
        value = rate / 1024.0f;
        unit = "KB/s";
    }
    return QString::asprintf("%0.1f%s", value, unit);
}

std::uint64_t rateOf(std::uint64_t last, std::uint64_t now) {
    // A last count of 0 means "not sampled", so the samples 0, 500, 800 give the rates 0, 0 and
    // 300.
    if (last == 0 || now <= last)
        return 0;
    return now - last;
}

}  // namespace lmclient

LMTransRateMonitor::LMTransRateMonitor(CurrentConnection current, Show show)
    : current_(std::move(current)), show_(std::move(show)) {}

LMTransRateMonitor::~LMTransRateMonitor() {
    stop();
    // The thread's function uses this object, so it must have ended before the members go.
    thread_.join();
}

void LMTransRateMonitor::start() {
    stop();
    // Each run has its own inbox and count: the old run may still post while it ends.
    inbox_ = LMMainInbox();
    passes_ = std::make_shared<std::atomic<int>>(0);
    thread_.start("trans rate", [this, inbox = inbox_, passes = passes_](LMClockThread::Run& t) {
        run(t, inbox, *passes);
    });
}

void LMTransRateMonitor::stop() {
    thread_.stop();
    // Titles of the thread that ended are not shown any more.
    inbox_.close();
}

void LMTransRateMonitor::run(LMClockThread::Run& t, const LMMainInbox& inbox,
                             std::atomic<int>& passes) {
    std::uint64_t bytesInCount = 0;
    std::uint64_t bytesOutCount = 0;
    for (;;) {
        auto connection = current_ ? current_() : nullptr;
        if (!connection || connection->getState() != lmnet::kStateConnected)
            return;
        LMNetInfo record{};
        record.size = kLMNetInfoSize;
        connection->netInfo(&record);
        if (record.state == 0)
            return;
        const std::uint64_t down = lmclient::rateOf(bytesInCount, record.bytesIn);
        const std::uint64_t up = lmclient::rateOf(bytesOutCount, record.bytesOut);
        bytesInCount = record.bytesIn;
        bytesOutCount = record.bytesOut;
        ++passes;
        inbox.post([show = show_, d = lmclient::rateTitle(down), u = lmclient::rateTitle(up)] {
            if (show)
                show(d, u);
        });
        if (!t.sleepFor(1s)) {
            std::fprintf(stderr, "canceled\n");
            return;
        }
        // This state was read before the wait, so a record that is not connected still has its
        // rates posted once.
        if (record.state != lmnet::kStateConnected)
            return;
    }
}
