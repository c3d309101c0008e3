#pragma once
// The link's console lines. They name commands and give lengths; they never carry the text of a
// command or of a reply (a PIN, a password or an SMS body may be in either).
#include <functional>
#include <string_view>

namespace vserial {

// Writes one line (a newline is added when missing) to the console: standard output, or the
// sink installed by setConsoleSink. Any thread.
void consoleLine(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Replaces the console (tests capture it, benchmarks silence it); an empty function restores
// standard output. The sink is called with one whole line at a time, never concurrently.
using ConsoleSink = std::function<void(std::string_view line)>;
void setConsoleSink(ConsoleSink sink);

}  // namespace vserial
