#pragma once
// The transfer rates of the current connection, shown in the window's toolbar.
//
// LMTransRateMonitor runs one rate thread at a time: start() stops a running one, and the new
// one begins once the old one has ended. Each pass reads the current connection's statistics (it
// must exist and be connected, and its record's state must not be 0, else the thread ends quietly),
// forms the download and upload rates from the growth of the byte counts since the last pass (0 on
// the first pass and when a count did not grow), hands the two titles to the main thread, and waits
// a second on the clock. The byte counts of the last pass belong to the thread, so a new thread
// always starts from "no sample yet".
//
// Thread contract: start() and stop() on the main thread, neither waits for the thread; titles
// reach `show` on the main thread, and are dropped once stop() or a new start() has returned.
// join() blocks until the thread has ended: the final shutdown only.
#include <QString>
#include <atomic>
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
    void join() { thread_.join(); }
    bool isRunning() const { return thread_.isRunning(); }
    // Passes made by the thread of the last start() (main thread).
    int passes() const { return passes_->load(); }

  private:
    void run(LMClockThread::Run& t, const LMMainInbox& inbox, std::atomic<int>& passes);

    CurrentConnection current_;
    Show show_;
    LMMainInbox inbox_;
    std::shared_ptr<std::atomic<int>> passes_ = std::make_shared<std::atomic<int>>(0);
    LMClockThread thread_;
};
