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

#define LUMORA_PIN_TIME_ZONE(zone) \
    [[maybe_unused]] static const bool lumoraTimeZonePinned = ::lumora::test::pinTimeZone(zone)
