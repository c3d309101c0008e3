/*
 * Formats printf-style messages and delivers each line to one place: the sink if one is set, else
 * the log descriptor, else standard output. ConsoleLine() passes over the descriptor. The sink and
 * the descriptor have separate locks, and LogLine() has released the first before it takes the
 * second.
 */
#include "VeltranaAT/ATLog.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include "LMDataMgr/log/LMLogC.h"

namespace vat {
namespace {

std::atomic<int> g_logFileHandle{-1};
// Shared: a line being written; exclusive: the descriptor being replaced and closed.
std::shared_mutex g_logFileMutex;
std::mutex g_sinkMutex;
std::function<void(std::string_view)> g_sink;

// Defined after the lock it takes, so it is destroyed before it.
struct CloseLogAtUnload {
    ~CloseLogAtUnload() { ReplaceLogHandle(-1); }
} g_closeLogAtUnload;

// Measures first, on a copy because vsnprintf uses up its va_list, then writes. "%d" with 42 gives
// n = 2, a buffer of 3 for the terminator, and 2 characters returned.
std::string Format(const char* fmt, va_list args) {
    va_list copy;
    va_copy(copy, args);
    const int n = std::vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    if (n <= 0)
        return {};
    std::vector<char> buf(static_cast<std::size_t>(n) + 1);
    std::vsnprintf(buf.data(), buf.size(), fmt, args);
    return std::string(buf.data(), static_cast<std::size_t>(n));
}

bool ToSink(const std::string& line) {
    // Held while the sink runs, so the sink must not log through these functions itself: the mutex
    // is not recursive.
    std::lock_guard g(g_sinkMutex);
    if (!g_sink)
        return false;
    g_sink(line);
    return true;
}

void ToConsole(const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

}  // namespace

// Closes nothing, unlike ReplaceLogHandle(): the previous descriptor stays open.
void SetLogHandle(int fd) {
    g_logFileHandle.store(fd < 0 ? -1 : fd);
}

int LogHandle() {
    return g_logFileHandle.load();
}

// The exclusive lock waits for lines being written, so none goes to a closed descriptor. Passing
// the current descriptor again leaves it open.
void ReplaceLogHandle(int fd) {
    std::unique_lock g(g_logFileMutex);
    const int old = g_logFileHandle.exchange(fd < 0 ? -1 : fd);
    if (old >= 0 && old != fd)
        closeLogFile(old);
}

void LogLine(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    const std::string line = Format(fmt, args);
    va_end(args);
    if (ToSink(line))
        return;
    {
        std::shared_lock g(g_logFileMutex);
        const int fd = g_logFileHandle.load();
        if (fd >= 0) {
            writeLog(fd, line.data(), line.size());
            return;
        }
    }
    ToConsole(line);
}

void ConsoleLine(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    const std::string line = Format(fmt, args);
    va_end(args);
    if (!ToSink(line))
        ToConsole(line);
}

// Matches whole names, case included. "GSN" counts only with action 1.
bool IsQuietCommand(std::string_view name, int action) {
    static constexpr std::string_view kQuiet[] = {
        "CPIN",  "CLCK", "CPWD", "PPPCFG", "HCMGR",  "HCMGL",     "HCMGS",
        "HCMGW", "CAVE", "VPM",  "MD5",    "SSDUPD", "SSDUPDCFM",
    };
    for (const auto q : kQuiet) {
        if (name == q)
            return true;
    }
    return name == "GSN" && action == 1;  // ESN with the UIM id
}

// An empty function brings back the normal destinations.
void SetLineSinkForTests(std::function<void(std::string_view)> sink) {
    std::lock_guard g(g_sinkMutex);
    g_sink = std::move(sink);
}

}  // namespace vat
