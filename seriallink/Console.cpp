#include "seriallink/Console.h"

#include <boost/thread/lock_guard.hpp>
#include <boost/thread/mutex.hpp>
#include <cstdarg>
#include <cstdio>
#include <string>

namespace vserial {
namespace {

struct ConsoleState {
    boost::mutex m;
    ConsoleSink sink;
};

// A plain static, not a leaked one: the library is loaded and unloaded once per card, and the
// link's threads have been joined before it goes.
ConsoleState& state() {
    static ConsoleState s;
    return s;
}

}  // namespace

void consoleLine(const char* format, ...) {
    char buf[512];
    va_list ap;
    va_start(ap, format);
    const int n = std::vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    if (n < 0)
        return;
    std::string line(buf, static_cast<std::size_t>(n) < sizeof buf ? n : sizeof buf - 1);
    if (line.empty() || line.back() != '\n')
        line.push_back('\n');
    auto& s = state();
    boost::lock_guard<boost::mutex> g(s.m);
    if (s.sink) {
        s.sink(line);
    } else {
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fflush(stdout);
    }
}

void setConsoleSink(ConsoleSink sink) {
    auto& s = state();
    boost::lock_guard<boost::mutex> g(s.m);
    s.sink = std::move(sink);
}

}  // namespace vserial
