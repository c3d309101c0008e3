#pragma once
// The transfer rates of the current connection, shown in the window's toolbar.
//
// LMTransRateMonitor runs one rate thread at a time: start() stops and joins a running one
// first. Each pass reads the current connection's statistics (it must exist and be connected,
// and its record's state must not be 0, else the thread ends quietly), forms the download and
// upload rates from the growth of the byte counts since the last pass (0 on the first pass and
// when a count did not grow), hands the two titles to the main thread, and waits a second on
// the clock. The byte counts of the last pass belong to the thread, so a new thread always
// starts from "no sample yet".
//
// Thread contract: start() and stop() on the main thread (the join waits in a nested event
// loop); titles reach `show` on the main thread, and are dropped once stop() has returned.
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>

#include "LumoraClient/LMClockThread.h"
#include "LumoraClient/LMMainInbox.h"

class LMNetConn;

namespace lmclient {

// "%0.1f%@": 2^30 bytes or more in GB/s, 2^20 or more in MB/s, else KB/s ("1.5MB/s").
QString rateTitle(std::uint64_t bytesPerSecond);
// The rate of a counter that went from `last` to `now`: 0 on the first sample (last 0) and
// when it did not grow.
std::uint64_t rateOf(std::uint64_t last, std::uint64_t now);
// The titles before the first sample.
inline QString zeroRateTitle() {
    return QStringLiteral("0.0 KB/s");
}

}  // namespace lmclient

class LMTransRateMonitor {
  public:
    using CurrentConnection = std::function<std::shared_ptr<LMNetConn>()>;
    using Show = std::function<void(const QString& download, const QString& upload)>;

    LMTransRateMonitor(CurrentConnection current, Show show);
    // stop()
    ~LMTransRateMonitor();

    void start();
    void stop();
    bool isRunning() const { return thread_.isRunning(); }
    // Passes made by the running (or last) thread.
    int passes() const { return passes_.load(); }

  private:
    void run(LMClockThread& t);

    CurrentConnection current_;
    Show show_;
    LMMainInbox inbox_;
    std::atomic<int> passes_{0};
    LMClockThread thread_;
};
