#pragma once
// The time text that begins every line of the suite's logs: "%4d-%2d-%2d %2d:%2d:%2d " in
// local time, the two-place fields padded with a blank (not a zero); 20 characters for
// four-digit years.
#include <ctime>
#include <string>

namespace lumora {
std::string logTimeText(const std::tm& local);
// Local time of Clock::current().wallNow().
std::string logTimeTextNow();
}  // namespace lumora
