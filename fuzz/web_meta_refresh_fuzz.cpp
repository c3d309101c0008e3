// Pages from the operator's servers (or from whatever answers on a captive network) are searched
// for a meta-refresh redirect.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/http/Url.h"
#include "webinterface/MetaRefresh.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view page(reinterpret_cast<const char*>(data), size);
    if (const auto url = lumora::web::findMetaRefreshUrl(page)) {
        // Whatever is followed must be an http(s) address.
        if (!lumora::http::isHttpUrl(*url))
            __builtin_trap();
    }
    return 0;
}
