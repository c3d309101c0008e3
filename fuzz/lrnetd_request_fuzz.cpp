// lrnetd's request framing and command parsing: any local user can send these bytes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "lrnetd/Protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    lrnetd::RequestDecoder decoder;
    // Fed in two pieces, so a split inside a frame is exercised too.
    const std::size_t half = size / 2;
    decoder.feed(std::string_view(reinterpret_cast<const char*>(data), half));
    std::string text;
    while (decoder.next(text) == lrnetd::RequestDecoder::Result::Request)
        (void)lrnetd::parseCommand(text);
    decoder.feed(std::string_view(reinterpret_cast<const char*>(data) + half, size - half));
    while (decoder.next(text) == lrnetd::RequestDecoder::Result::Request) {
        const auto command = lrnetd::parseCommand(text);
        if (const auto* dial = std::get_if<lrnetd::DialCommand>(&command))
            (void)lrnetd::stripMarker(dial->user, "^#2");
    }
    return 0;
}
