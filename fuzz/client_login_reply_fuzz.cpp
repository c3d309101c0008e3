// The account login's reply arrives from the network; its failing code picks an alert text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "LumoraClient/ClientReplies.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace lumora::client;
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    const LoginReply r = parseLoginReply(body);
    // A reply never reports more than it holds.
    if (r.code.size() > size || r.errMsg.size() > size)
        __builtin_trap();
    if (r.kind == LoginReply::Kind::Success && r.code != "0")
        __builtin_trap();
    (void)loginErrorKey(r.code);
    SignOnTokens tokens;
    for (const auto& [key, value] : r.values) {
        if (value.size() > size)
            __builtin_trap();
        tokens.token = value;
    }
    (void)signOnAddress("https://sso.example/Set742Cookie.aspx", tokens, body);
    return 0;
}
