// The AT engine's report matcher and message extraction over arbitrary card output. The input
// is offered to the report matcher line by line, as the serial link cuts it (each line starts
// with the CR LF that ended the one before), with the client's description file loaded and no
// report threads started; then, as a whole, to the message extraction in both formats and to
// the long-message store. Whatever the bytes: no crash, and texts fit their records.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "VeltranaAT/ATLog.h"
#include "VeltranaAT/LongSms.h"
#include "VeltranaAT/XmlParser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static vat::CXmlParser* xml = [] {
        vat::SetLineSinkForTests([](std::string_view) {});
        vat::CXmlParser* p = vat::CXmlParser::GetInstance();
        if (!p->Init(VELTRANA_AT_DESCRIPTION))
            std::abort();
        p->StopReports();
        return p;
    }();
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    std::size_t start = 0;
    while (start < input.size()) {
        auto next = input.find("\r\n", start + 2);
        if (next == std::string_view::npos)
            next = input.size();
        const std::string line(input.substr(start, next - start));
        xml->IsURC(line.c_str(), static_cast<unsigned>(line.size()));
        start = next;
    }

    vat::CXmlParser::LongSmsStore().Clear();
    for (unsigned format : {1u, 6u}) {
        for (bool hex : {false, true}) {
            char out[2048];
            int length = -1;
            const int r =
                vat::CXmlParser::GetSmsData(input.data(), static_cast<unsigned>(size), out,
                                            sizeof out, format, length, hex, "sender");
            if (r != 0 && r != 1 && r != 14)
                std::abort();
            if (length < 0 || length > 2047 || (format == 6 && length % 2 != 0))
                std::abort();
            // A second sender with the same numbers never completes the first one's message.
            vat::CXmlParser::GetSmsData(input.data(), static_cast<unsigned>(size), out, sizeof out,
                                        format, length, hex, "other");
        }
    }
    vat::CXmlParser::LongSmsStore().Clear();
    return 0;
}
