// The marketing interface's answer is parsed as XML on the request worker thread.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "webinterface/MarketingReply.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    if (const auto r = lumora::web::parseMarketingReply(body)) {
        // A message handed on must itself be a document the parser takes.
        if (r->newMessage && !lumora::web::parseMarketingReply(*r->newMessage))
            __builtin_trap();
    }
    return 0;
}
