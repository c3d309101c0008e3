/*
 * Turns the probes' separate reports into one verdict, decided under the mutex and handed to the
 * hooks after it is released.
 */
#include "LMNetMgr/NetCycle.h"

namespace lmnet {

CycleCount::CycleCount(std::size_t probes, Hooks hooks)
    : hooks_(std::move(hooks)), reported_(probes, false) {}

bool CycleCount::report(std::size_t probe, int state) {
    bool online = false;
    {
        std::lock_guard g(m_);
        if (posted_ || probe >= reported_.size() || reported_[probe])
            return false;
        reported_[probe] = true;
        // With three probes, the first two off-line reports leave offline_ at 1 and 2 and return
        // false; the third makes it 3, equal to the size, and goes on to post.
        if (state == kProbeOnline) {
            online = true;
        } else if (++offline_ < reported_.size()) {
            return false;
        }
        // Marked before the hooks run, so a report racing with them never posts twice.
        posted_ = true;
    }
    if (online && hooks_.stopOthers)
        hooks_.stopOthers(probe);
    if (hooks_.post)
        hooks_.post(online ? kProbeOnline : kProbeOffline);
    return true;
}

bool CycleCount::posted() const {
    std::lock_guard g(m_);
    return posted_;
}

std::size_t CycleCount::offlineCount() const {
    std::lock_guard g(m_);
    return offline_;
}

}  // namespace lmnet
