// The key file's Base64 pieces behind the cipher. Arbitrary bytes reach the working-key reader
// only when they decrypt under the key-file key, so this target encrypts what the fuzzer gives:
// the plain working keys are the input, the key file is made from them (Base64 texts with
// characters outside the alphabet mixed in, which the lenient decoder skips), read back with
// parseKeyFile and opened with selectWorkingKey. The key found must be the one put in, read
// independently here; a found key then signs a login body with an arbitrary password.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "accountlogin/Base64.h"
#include "accountlogin/KeyFile.h"
#include "accountlogin/LoginBody.h"
#include "accountlogin/TripleDes.h"

using namespace lumora::login;

namespace {

const std::string kKeyFileKey = "0123456789ABCDEFFEDCBA98765432100011223344556677";

// The ASCII text of UTF-16LE units up to a zero unit or `maxUnits`, when it starts with 48
// hexadecimal digits.
std::optional<std::string> expectedKey(const std::vector<unsigned char>& plain,
                                       std::size_t maxUnits) {
    std::vector<unsigned char> padded = plain;
    padded.resize((plain.size() + 7) / 8 * 8, 0);  // the cipher's zero fill
    std::string text;
    for (std::size_t i = 0; i + 1 < padded.size() && text.size() < maxUnits; i += 2) {
        const unsigned char lo = padded[i], hi = padded[i + 1];
        if (hi != 0 || lo >= 0x80)
            return std::nullopt;
        if (lo == 0)
            break;
        text += static_cast<char>(lo);
    }
    if (text.size() < 48)
        return std::nullopt;
    for (std::size_t i = 0; i < 48; ++i) {
        const char c = text[i];
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f')))
            return std::nullopt;
    }
    return text;
}

// Base64 of the cipher text, with characters the decoder skips put in at fuzzed places.
std::string keyText(FuzzedDataProvider& in, const std::vector<unsigned char>& plain,
                    const std::string& underKey) {
    const auto cipher = triDesEncryptB64(plain.data(), plain.size(), underKey);
    if (!cipher)
        return {};
    std::string out;
    static const char kSkipped[] = "!*-.~^|";
    for (const char c : *cipher) {
        if (in.ConsumeBool())
            out += kSkipped[in.ConsumeIntegralInRange<std::size_t>(0, sizeof kSkipped - 2)];
        out += c;
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    const auto plain1 = in.ConsumeBytes<unsigned char>(in.ConsumeIntegralInRange(0, 128));
    const auto plainPassport = in.ConsumeBytes<unsigned char>(in.ConsumeIntegralInRange(0, 128));
    const std::string version = in.ConsumeBool() ? "1.0" : "";
    const std::string user = in.ConsumeRandomLengthString(64);
    const std::string password = in.ConsumeRandomLengthString(64);

    const auto key1 = expectedKey(plain1, 48);
    std::string xml = "<XmlKey><Ver>" + version + "</Ver><Key1>" +
                      keyText(in, plain1, kKeyFileKey) + "</Key1><Key2>" +
                      keyText(in, plain1, kKeyFileKey) + "</Key2></XmlKey>";
    std::optional<std::string> passport;
    if (key1) {
        xml += "<PassportLogin><Key Val=\"" + keyText(in, plainPassport, *key1) + "\"/><Ver>" +
               version + "</Ver></PassportLogin>";
        passport = expectedKey(plainPassport, 50);
    }

    const auto parsed = parseKeyFile(xml);
    if (!parsed.file)
        __builtin_trap();  // the file made here is always XML
    for (const bool viaKey2 : {false, true}) {
        const WorkingKey w = selectWorkingKey(*parsed.file, kKeyFileKey, viaKey2);
        const auto& expected = viaKey2 ? passport : key1;
        if (!expected || version.empty() || (viaKey2 && !key1)) {
            if (w.error == LoginError::None)
                __builtin_trap();
            continue;
        }
        if (w.error != LoginError::None || w.keyText != *expected || w.version != version)
            __builtin_trap();
        const LoginBody body = buildLoginBody(user, password, "20130409090503", w);
        if (body.error == LoginError::None &&
            body.body.find("&KeyVer=" + version) == std::string::npos)
            __builtin_trap();
    }

    // The lenient decoder agrees with the encoder on every byte string.
    const auto again =
        base64Decode(base64Encode(plain1.data(), plain1.size()).c_str(), std::string::npos);
    if (!again || *again != plain1)
        __builtin_trap();
    return 0;
}
