#pragma once
// The engine's polling cache: the signal and system information last read from the card, the
// results of the commands that read them, and what the mode-change rule needs. One per
// process; every field behind one lock, since command callers and report threads both update
// it. Times are on the clock seam.
#include <boost/thread/locks.hpp>
#include <boost/thread/mutex.hpp>
#include <chrono>
#include <optional>

#include "include/VeltranaAT.h"
#include "platform/core/Clock.h"

namespace vat {

struct PollState {
    std::optional<lumora::Clock::TimePoint> lastPoll;   // the last complete poll; none before
    lumora::Clock::TimePoint started{};                 // the last initialisation
    std::optional<lumora::Clock::TimePoint> modeSetAt;  // the last successful mode change
    int curMode = 0;                                    // the mode last set; 0 none
    unsigned cdma1xSignal = 0;                          // raw rssi of +CSQ
    unsigned hdrSignal = 0;                             // raw ^HDRCSQ value
    _DV_SYSTEM_INFO sysInfo{DV_SIZE_SYSTEM_INFO, 0, 0, 0, 0, 0};
    int retNetworkSignal = -1;  // results of the last poll's commands; -1 before the first
    int retEvdoSignal = -1;
    int retSysInfo = -1;
};

class CPollCache {
  public:
    static constexpr std::chrono::seconds kFreshFor{13};
    // A mode report of the mode just set keeps (or makes) the cache fresh for 3 more seconds.
    static constexpr std::chrono::seconds kModeReportAge{10};
    static constexpr std::chrono::seconds kModeSetAging{14};

    static CPollCache& Instance();

    // Initialisation and closing: no poll, started now, no mode set, signals 0, system
    // information zeros, results -1.
    void Reset();
    // Runs f(state) under the lock; f must not send commands.
    template <class F>
    auto With(F&& f) {
        boost::lock_guard<boost::mutex> g(m_);
        return f(state_);
    }
    PollState Snapshot() const;
    // The last complete poll is at most 13 s old.
    bool IsFresh() const;
    // A mode was set: the cache is aged by 14 s (the next getter polls) and the mode and the
    // moment are remembered for the mode-change rule.
    void NoteModeSet(int mode);
    // A mode report: when it is the mode last set, the cached system information takes it and
    // a cache older than 10 s is dated 10 s back. Returns the cached system mode from before.
    int OnModeReport(int mode);
    // An EV-DO report: the cached value becomes `value` unless the last EV-DO poll failed;
    // false when ignored.
    bool OnHdrReport(int value);

  private:
    mutable boost::mutex m_;
    PollState state_;
};

}  // namespace vat
