// The key file and the token file are data files; the key-file key setting is a resource.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "accountlogin/KeyFile.h"
#include "accountlogin/LoginSettings.h"
#include "accountlogin/TokenFile.h"

// Both parsers of the key file and the token readers get the same bytes, and their results are
// dropped, so a run fails only when a call crashes or a sanitizer reports.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto parsed = lumora::login::parseKeyFile(text);
    if (parsed.file) {
        // Forty-eight 'A' characters are all hexadecimal digits, 24 bytes' worth; static, so built
        // once for all runs.
        static const std::string key(48, 'A');
        (void)lumora::login::selectWorkingKey(*parsed.file, key, false);
        (void)lumora::login::selectWorkingKey(*parsed.file, key, true);
    }
    (void)lumora::login::readTokenValue(text, lumora::login::TokenField::UserID);
    (void)lumora::login::readTokenValue(text, lumora::login::TokenField::PassportToken);
    (void)lumora::login::parseKeyFileKey(text);
    (void)lumora::login::keyTextOfUtf16(data, size, 50);
    return 0;
}
