// The operator's registration SMS is text from the network; the mail domain is a setting. The
// first line of the input is the domain, the rest the message.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "LMPassportPlugin/PassportParsers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t nl = input.find('\n');
    const std::string_view domain =
        nl == std::string_view::npos ? "lumora.example" : input.substr(0, nl);
    const std::string_view text = nl == std::string_view::npos ? input : input.substr(nl + 1);
    if (const auto sms = lumora::passport::parseRegistrationSms(text, domain)) {
        // A name and a password taken from the text: the name ends with the domain, the
        // password is the text's end.
        const std::string at = "@" + std::string(domain);
        if (sms->userName.size() <= at.size() || sms->password.empty() ||
            text.find(sms->userName) == std::string_view::npos ||
            sms->userName.compare(sms->userName.size() - at.size(), at.size(), at) != 0 ||
            !text.ends_with(sms->password))
            __builtin_trap();
    }
    (void)lumora::passport::splitKeyTexts(text);
    return 0;
}
