// The marketing interface's answer is parsed as XML on the request worker thread; the statistics
// report reads the installed browser's "application.ini" and compares version texts.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "webinterface/MarketingReply.h"
#include "webinterface/StatisticsFormat.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    if (const auto r = lumora::web::parseMarketingReply(body)) {
        // A message handed on must itself be a document the parser takes.
        if (r->newMessage && !lumora::web::parseMarketingReply(*r->newMessage))
            __builtin_trap();
    }
    if (const auto browser = lumora::web::browserFromApplicationIni(body)) {
        if (browser->empty() || browser->back() != ')')
            __builtin_trap();
    }
    (void)lumora::web::leadingInt(body);
    return 0;
}
