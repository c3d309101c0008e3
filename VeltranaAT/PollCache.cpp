/*
 * Keeps the one process-wide record of the last poll and of the mode last set, under a single
 * lock. Freshness is judged only by the age of lastPoll, so mode sets and mode reports steer the
 * next poll by moving that date.
 */
#include "VeltranaAT/PollCache.h"

namespace vat {

CPollCache& CPollCache::Instance() {
    static CPollCache cache;
    return cache;
}

void CPollCache::Reset() {
    boost::lock_guard<boost::mutex> g(m_);
    state_ = PollState{};
    state_.started = lumora::Clock::current().now();
}

PollState CPollCache::Snapshot() const {
    boost::lock_guard<boost::mutex> g(m_);
    return state_;
}

bool CPollCache::IsFresh() const {
    const auto now = lumora::Clock::current().now();
    boost::lock_guard<boost::mutex> g(m_);
    return state_.lastPoll && now - *state_.lastPoll <= kFreshFor;
}

void CPollCache::NoteModeSet(int mode) {
    const auto now = lumora::Clock::current().now();
    boost::lock_guard<boost::mutex> g(m_);
    // 14 s exceeds the 13 s of kFreshFor, so even a poll made this instant turns stale.
    if (state_.lastPoll)
        *state_.lastPoll -= kModeSetAging;
    state_.curMode = mode;
    state_.modeSetAt = now;
}

int CPollCache::OnModeReport(int mode) {
    const auto now = lumora::Clock::current().now();
    boost::lock_guard<boost::mutex> g(m_);
    const int old = state_.sysInfo.iSysMode;
    if (state_.curMode != 0 && mode == state_.curMode) {
        state_.sysInfo.iSysMode = mode;
        // Dated 10 s back, the cache stays fresh for 13 - 10 = 3 s; a younger poll keeps its own
        // date.
        if (!state_.lastPoll || now - *state_.lastPoll > kModeReportAge)
            state_.lastPoll = now - kModeReportAge;
    }
    return old;
}

bool CPollCache::OnHdrReport(int value) {
    boost::lock_guard<boost::mutex> g(m_);
    if (state_.retEvdoSignal != 0)
        return false;
    state_.hdrSignal = static_cast<unsigned>(value);
    return true;
}

}  // namespace vat
