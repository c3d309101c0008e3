#pragma once
// Internal to the log writer.
#include <string_view>

namespace lumora::logfile {
// Hands `line` to one write call (continuing only after a short write). True when anything
// was written.
bool writeLine(int fd, std::string_view line);
}  // namespace lumora::logfile
