/*
 * Hands out the process's wireless backend, an installed one or else a NetworkManager default
 * built on first need, and maps signal percents linearly to -100 to -40 dBm.
 */
#include "platform/wlan/Wlan.h"

#include <atomic>
#include <cmath>

#include "platform/wlan/NetworkManagerWlan.h"

namespace lumora::wlan {

namespace {
std::atomic<Backend*> g_installed{nullptr};
}  // namespace

Backend& current() {
    if (Backend* b = g_installed.load())
        return *b;
    static NetworkManagerBackend networkManager;
    return networkManager;
}

void install(Backend* backend) {
    g_installed.store(backend);
}

int rssiFromPercent(int percent) {
    percent = std::clamp(percent, 0, 100);
    return static_cast<int>(std::lround(percent * 0.6)) - 100;
}

}  // namespace lumora::wlan
