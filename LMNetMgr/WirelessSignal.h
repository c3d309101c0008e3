#pragma once
// Signal bars of a wireless network and the age rules of a cached reading, shared by the
// campus or home wireless connection and the hotspot connection (each keeps a cache of its
// own).
//
// Bars are drawn like the data card's: 5 is the strongest band, 1 the weakest, 0 no signal.
//
// Threads: WirelessSignalCache may be used from any thread (one lock). Standard C++ only.
#include <mutex>
#include <optional>

#include "platform/core/Clock.h"

namespace lmnet {

// Bars of an RSSI in dBm: <= -88 gives 1, -87..-67 2, -66..-45 3, -44..-23 4, -22..-1 5, and 0
// or more (no reading) 0.
int wirelessBars(int rssi);

// One cached reading and how long it stays fresh: 16 s after a non-zero value; after a 0, 4 s
// when the reading before was not 0, else 4 s more than the wait before (8, 12, 16 s), at most
// 16 s. Ages run on lumora::Clock::current().
class WirelessSignalCache {
  public:
    // The cached value while it is younger than its wait; nullopt when a new reading is due
    // (also before the first one).
    std::optional<int> fresh() const;
    // The last value stored (0 before the first).
    int value() const;
    // Stores a reading taken now and sets how long it stays fresh.
    void store(int bars);
    // How long the last reading stays fresh.
    lumora::Clock::Duration wait() const;

  private:
    mutable std::mutex m_;
    int value_ = 0;
    lumora::Clock::Duration wait_{};
    std::optional<lumora::Clock::TimePoint> takenAt_;
};

}  // namespace lmnet
