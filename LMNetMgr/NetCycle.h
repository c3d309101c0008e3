#pragma once
// The counting of one check cycle of the network monitor: its probes report from their own
// threads; the first report of "on line" wins at once (the other probes are stopped), and the
// cycle is off line only when every probe has reported off line. The cycle's verdict is posted
// exactly once; reports after it are ignored.
//
// Threads: report() may be called from any thread, also several at once. The hooks run on the
// reporting thread without the counter's lock held (they may call back into it); exactly one
// report() runs them.
//
// Standard C++ only, so ThreadSanitizer covers it.
#include <cstddef>
#include <functional>
#include <mutex>
#include <vector>

namespace lmnet {

// Probe and cycle results.
inline constexpr int kProbeOffline = 0;
inline constexpr int kProbeOnline = 2;

class CycleCount {
  public:
    struct Hooks {
        // The winning probe's index: stop every other probe.
        std::function<void(std::size_t winner)> stopOthers;
        // The verdict: kProbeOnline or kProbeOffline.
        std::function<void(int state)> post;
    };

    CycleCount(std::size_t probes, Hooks hooks);

    // Probe `probe` found `state` (kProbeOnline; anything else counts as off line). A probe
    // counts once: a second report of the same probe, an unknown index and every report after
    // the verdict are ignored. True when this report posted the verdict.
    bool report(std::size_t probe, int state);

    bool posted() const;
    // Probes that reported off line so far.
    std::size_t offlineCount() const;

  private:
    const Hooks hooks_;
    mutable std::mutex m_;
    std::vector<bool> reported_;
    std::size_t offline_ = 0;
    bool posted_ = false;
};

}  // namespace lmnet
