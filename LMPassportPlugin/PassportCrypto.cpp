/*
 * Turns key texts into working keys, builds the parts of a registration request, and checks the
 * keys a rotation brings. A rotation passes through most of it: the value is decrypted, its UTF-16
 * text narrowed to ASCII and split by splitKeyTexts, and each half tried with decryptKeyText and
 * isWorkingKey before either is handed back. Failures come back as nullopt, and no state is kept
 * between calls.
 */
#include "LMPassportPlugin/PassportCrypto.h"

#include "LMPassportPlugin/PassportParsers.h"
#include "accountlogin/LoginCrypto.h"

namespace lumora::passport {

std::string lowBytesOfUtf16(const unsigned char* bytes, std::size_t len) {
    std::string out;
    if (!bytes)
        return out;
    // The bound i + 1 < len drops an odd last byte: 5 bytes are read as two units.
    for (std::size_t i = 0; i + 1 < len; i += 2) {
        if (bytes[i] == 0 && bytes[i + 1] == 0)
            break;
        out += static_cast<char>(bytes[i]);
    }
    return out;
}

std::optional<std::string> decryptKeyText(std::string_view b64, std::string_view keyText) {
    const auto plain = login::triDesDecryptB64(b64, keyText);
    if (!plain)
        return std::nullopt;
    return lowBytesOfUtf16(plain->data(), plain->size());
}

bool isWorkingKey(std::string_view text) {
    return login::parseKeyText(text).has_value();
}

std::optional<std::vector<unsigned char>> authorPlain(std::string_view imsi,
                                                      std::string_view stamp) {
    const std::string plain = std::string(imsi) + "$" + std::string(stamp);
    const auto units =
        login::utf8ToUtf16(reinterpret_cast<const unsigned char*>(plain.data()), plain.size());
    if (!units)
        return std::nullopt;
    return login::utf16leBytes(*units, true);
}

std::string registrationBody(std::string_view authorB64, std::int64_t keyVer,
                             std::string_view stamp) {
    // The server splits at "&" and at the first "=" of a field and decodes nothing, so the
    // Base64's "+", "/" and "=" padding reach it only as they are.
    return "Author=" + std::string(authorB64) + "&KeyVer=" + std::to_string(keyVer) +
           "&UTCTimeStamp=" + std::string(stamp);
}

std::optional<RotatedKeys> decodeRotation(std::string_view val, std::string_view key2Working,
                                          std::string_view keyFileKey) {
    if (val.empty() || !isWorkingKey(key2Working))
        return std::nullopt;
    const auto plain = login::triDesDecryptB64(val, key2Working);
    if (!plain)
        return std::nullopt;
    std::u16string units;
    for (std::size_t i = 0; i + 1 < plain->size(); i += 2) {
        const char16_t u = static_cast<char16_t>((*plain)[i] | ((*plain)[i + 1] << 8));
        if (u == 0)
            break;
        units += u;
    }
    // Key texts are Base64: anything outside ASCII is not one.
    std::string text;
    // Checked before narrowing, since a cast alone would turn U+0141 into "A" and let a foreign
    // text pass.
    for (char16_t u : units) {
        if (u >= 0x80)
            return std::nullopt;
        text += static_cast<char>(u);
    }
    const auto parts = splitKeyTexts(text);
    if (!parts)
        return std::nullopt;
    // The decryption here is only a trial: the texts returned are still encrypted, and one bad
    // half refuses the pair, so a caller never gets just one new key.
    for (const std::string* key : {&parts->key1, &parts->key2}) {
        const auto working = decryptKeyText(*key, keyFileKey);
        if (!working || !isWorkingKey(*working))
            return std::nullopt;
    }
    return RotatedKeys{parts->key1, parts->key2};
}

}  // namespace lumora::passport
