#pragma once
// What a thread does with an exception that its work let out: one line naming the work and
// what was thrown, then on with the next piece of work. A thread never ends the process
// (std::terminate) for a failure of the work it runs.
//
// Standard C++ only; every function may be called from any thread.
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace lumora {

// what() of a std::exception, "unknown exception" for anything else.
std::string exceptionText(const std::exception_ptr& e);

// Writes "[work] <work> failed: <what>" as one line to the sink (standard error when none is
// installed).
void logWorkFailure(std::string_view work, std::string_view what);

// Where the lines go; an empty sink: standard error. Returns the sink it replaces.
using WorkFailureSink = std::function<void(const std::string& line)>;
WorkFailureSink setWorkFailureSink(WorkFailureSink sink);

// Runs `fn`; what it throws is logged for `work` and its text returned (nullopt when `fn`
// returned).
std::optional<std::string> runLoggingFailure(std::string_view work,
                                             const std::function<void()>& fn);

}  // namespace lumora
