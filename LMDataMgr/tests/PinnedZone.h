#pragma once
// Pins the test program's local time zone before main() runs, so the local-time texts the
// tests expect hold however the program is started (CTest, a shell, a debugger). Every file of
// one test program that uses it names the same zone.
#include <cstdlib>
#include <ctime>

namespace lumora::test {

inline bool pinTimeZone(const char* zone) {
    ::setenv("TZ", zone, 1);
    ::tzset();
    return true;
}

}  // namespace lumora::test

// A name of its own per use: with unity builds several test files share one translation unit.
#define LUMORA_PIN_TIME_ZONE_JOIN2(a, b) a##b
#define LUMORA_PIN_TIME_ZONE_JOIN(a, b) LUMORA_PIN_TIME_ZONE_JOIN2(a, b)
#define LUMORA_PIN_TIME_ZONE(zone)                                \
    [[maybe_unused]] static const bool LUMORA_PIN_TIME_ZONE_JOIN( \
        lumoraTimeZonePinned, __COUNTER__) = ::lumora::test::pinTimeZone(zone)
