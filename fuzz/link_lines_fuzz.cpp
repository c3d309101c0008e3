// The serial link's line assembler over arbitrary card output. The input is cut into reads at
// every 0xFF byte; a read that starts with 0xFE names an echo (the rest of it) instead of
// carrying bytes. Whatever the bytes, the lines handed on plus what is still pending are the
// bytes read, minus the echoes removed, in order.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "seriallink/Lines.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    vserial::CLineAssembler lines(256);
    std::string kept;    // bytes fed, minus removed echoes
    std::string handed;  // bytes of the lines handed on
    uint64_t mark = 0;
    std::size_t start = 0;
    while (start <= input.size()) {
        auto end = input.find('\xff', start);
        if (end == std::string_view::npos)
            end = input.size();
        const std::string_view read = input.substr(start, end - start);
        start = end + 1;
        if (!read.empty() && read.front() == '\xfe') {
            const std::string_view echo = read.substr(1);
            const std::size_t before = kept.size() - handed.size();
            if (lines.RemoveEcho(echo, 0)) {  // any pending byte may hold it
                if (lines.Pending() + echo.size() != before)
                    std::abort();
                const auto at = kept.find(echo, handed.size());
                if (at == std::string::npos)
                    std::abort();
                kept.erase(at, echo.size());
            }
            continue;
        }
        lines.Append(read, ++mark);
        kept.append(read);
        while (auto line = lines.Next()) {
            if (line->text.empty() || line->mark > mark)
                std::abort();
            handed.append(line->text);
        }
        if (handed.size() + lines.Pending() != kept.size())
            std::abort();
        if (kept.compare(0, handed.size(), handed) != 0)
            std::abort();
    }
    return 0;
}
