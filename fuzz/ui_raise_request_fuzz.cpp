// Fuzz target: the raise request a second launch sends over the single-instance socket.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/ui/ActivationToken.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view line(reinterpret_cast<const char*>(data), size);
    const auto token = lumora::ui::parseRaiseRequest(line);
    if (token) {
        // What was read is sent again as it was, and never breaks the line.
        const std::string again = lumora::ui::raiseRequest(*token);
        if (again.find('\n') != std::string::npos || lumora::ui::parseRaiseRequest(again) != token)
            __builtin_trap();
        (void)token->startupTime();
    }
    return 0;
}
