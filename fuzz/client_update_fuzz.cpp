// The update query's answer arrives from the network; its address may reach the browser.
#include <strings.h>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "LumoraClient/ClientReplies.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace lumora::client;
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    if (const auto a = parseUpdateAnswer(body)) {
        // An update is offered only with a web address (http or https), never one a browser
        // would open locally.
        if (updateVerdict(*a) == UpdateVerdict::Update) {
            const std::string& url = *a->url;
            const std::size_t start = url.find_first_not_of(" \t\r\n");
            if (start == std::string::npos ||
                (strncasecmp(url.c_str() + start, "https://", 8) != 0 &&
                 strncasecmp(url.c_str() + start, "http://", 7) != 0))
                __builtin_trap();
        }
    }
    if (size >= 8) {
        std::uint64_t n = 0;
        for (int i = 0; i < 8; ++i)
            n = (n << 8) | data[i];
        (void)stringUnit(n);
    }
    return 0;
}
