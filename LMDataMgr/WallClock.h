#pragma once
// "Now" for the stores' time stamps and date ranges, from the suite's one clock (tests install
// a FakeClock to set it).
#include <QDateTime>
#include <chrono>

#include "platform/core/Clock.h"

namespace lumora {

inline QDateTime wallClockNow() {
    const auto since = Clock::current().wallNow().time_since_epoch();
    return QDateTime::fromMSecsSinceEpoch(
        std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

}  // namespace lumora
