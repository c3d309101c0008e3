/*
 * Maps an RSSI to bars through a table of band floors, and keeps the last bars with their time and
 * lifetime under one lock.
 */
#include "LMNetMgr/WirelessSignal.h"

#include <algorithm>
#include <array>
#include <chrono>

namespace lmnet {

namespace {

struct Band {
    int lowest;  // the band's weakest RSSI (dBm)
    int bars;
};
// Strongest band first; anything below the last band still shows one bar.
constexpr std::array<Band, 4> kBands{{{-22, 5}, {-44, 4}, {-66, 3}, {-87, 2}}};

constexpr auto kStep = std::chrono::seconds(4);
constexpr auto kLongest = std::chrono::seconds(16);

}  // namespace

int wirelessBars(int rssi) {
    if (rssi >= 0)
        return 0;  // no reading
    // The first floor reached wins, so the order matters: -50 misses -22 and -44, reaches -66 and
    // gives 3.
    for (const Band& b : kBands)
        if (rssi >= b.lowest)
            return b.bars;
    return 1;
}

std::optional<int> WirelessSignalCache::fresh() const {
    std::lock_guard g(m_);
    // A reading exactly as old as its wait is already stale.
    if (!takenAt_ || lumora::Clock::current().now() - *takenAt_ >= wait_)
        return std::nullopt;
    return value_;
}

int WirelessSignalCache::value() const {
    std::lock_guard g(m_);
    return value_;
}

void WirelessSignalCache::store(int bars) {
    std::lock_guard g(m_);
    // The wait is chosen before value_ is overwritten, since it depends on the previous reading.
    // Readings 3, 0, 0 give 16, 4 and 8 s.
    if (bars != 0)
        wait_ = kLongest;
    else if (value_ != 0)
        wait_ = kStep;
    else
        wait_ = std::min<lumora::Clock::Duration>(wait_ + kStep, kLongest);
    value_ = bars;
    takenAt_ = lumora::Clock::current().now();
}

lumora::Clock::Duration WirelessSignalCache::wait() const {
    std::lock_guard g(m_);
    return wait_;
}

}  // namespace lmnet
