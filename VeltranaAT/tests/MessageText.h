#pragma once
// Message texts in the tests: what a record holds, and what the iconv program (an oracle
// outside the engine's own conversions) makes of a text.
#include <string>

#include "include/VeltranaAT.h"

namespace msgtest {

// The text of a record: ASCII, or UTF-16LE converted to UTF-8.
std::string TextOf(const _MSG& msg);
// `in` converted by the iconv program, e.g. from "UTF-8" to "GBK" or "UCS-2BE";
// "<iconv failed>" when it refuses.
std::string IconvProgram(const std::string& from, const std::string& to, const std::string& in);

}  // namespace msgtest
