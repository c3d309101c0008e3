/*
 * Formats a calendar time as the fixed-width start of a log line, either from given fields or from
 * the current Clock's wall time.
 */
#include "platform/core/LogTime.h"

#include <chrono>
#include <cstdio>

#include "platform/core/Clock.h"

namespace lumora {

std::string logTimeText(const std::tm& t) {
    char buf[64];
    // tm counts years from 1900 and months from 0. March 5, 2024 at 7:04:09 gives "2024- 3- 5  7:
    // 4: 9 ".
    const int n = std::snprintf(buf, sizeof buf, "%4d-%2d-%2d %2d:%2d:%2d ", t.tm_year + 1900,
                                t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
    return std::string(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
}

std::string logTimeTextNow() {
    const std::time_t secs = std::chrono::system_clock::to_time_t(
        std::chrono::time_point_cast<std::chrono::system_clock::duration>(
            Clock::current().wallNow()));
    std::tm local{};
    localtime_r(&secs, &local);
    return logTimeText(local);
}

}  // namespace lumora
