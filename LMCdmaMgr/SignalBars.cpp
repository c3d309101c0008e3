#include "LMCdmaMgr/SignalBars.h"

namespace lmcdma {
namespace {

struct BarRow {
    int bars;
    unsigned cdma1x;  // 1X raw (+CSQ rssi) at least
    unsigned evdo;    // EV-DO raw (^HDRCSQ) at least
};

constexpr BarRow kBars[] = {
    {5, 28, 90}, {4, 20, 75}, {3, 14, 50}, {2, 6, 25}, {1, 1, 1},
};

// +CSQ reports 99 when the card has no value; it is not a strong signal.
constexpr unsigned kCsqUnknown = 99;

}  // namespace

int signalBars(SignalScale scale, unsigned raw) {
    if (scale == SignalScale::Cdma1x && raw == kCsqUnknown)
        return 0;
    for (const auto& row : kBars) {
        const unsigned threshold = scale == SignalScale::Cdma1x ? row.cdma1x : row.evdo;
        if (raw >= threshold)
            return row.bars;
    }
    return 0;
}

}  // namespace lmcdma
