#pragma once
// Signal bars (0 to 5) from the card's raw signal values.
namespace lmcdma {

enum class SignalScale { Cdma1x, EvDo };

// The raw value is compared unsigned against the scale's thresholds, highest first.
// 1X 99 is the card's "not known" and shows no bars.
int signalBars(SignalScale scale, unsigned raw);

}  // namespace lmcdma
