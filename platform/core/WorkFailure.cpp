#include "platform/core/WorkFailure.h"

#include <cstdio>
#include <mutex>

namespace lumora {
namespace {

std::mutex g_sinkMutex;

WorkFailureSink& sink() {
    static WorkFailureSink s;
    return s;
}

}  // namespace

std::string exceptionText(const std::exception_ptr& e) {
    try {
        if (e)
            std::rethrow_exception(e);
    } catch (const std::exception& x) {
        return x.what();
    } catch (...) {
    }
    return "unknown exception";
}

void logWorkFailure(std::string_view work, std::string_view what) {
    std::string line = "[work] ";
    line.append(work.empty() ? std::string_view("unnamed work") : work);
    line.append(" failed: ");
    line.append(what);
    std::lock_guard g(g_sinkMutex);
    if (sink()) {
        sink()(line);
        return;
    }
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
}

WorkFailureSink setWorkFailureSink(WorkFailureSink s) {
    std::lock_guard g(g_sinkMutex);
    WorkFailureSink previous = std::move(sink());
    sink() = std::move(s);
    return previous;
}

std::optional<std::string> runLoggingFailure(std::string_view work,
                                             const std::function<void()>& fn) {
    try {
        fn();
        return std::nullopt;
    } catch (...) {
        std::string what = exceptionText(std::current_exception());
        logWorkFailure(work, what);
        return what;
    }
}

}  // namespace lumora
