/*
 * Builds the three-key cipher out of single-DES passes and wraps it in hexadecimal key texts and
 * Base64. The Base64 functions parse the key first and then call the byte-level functions, which
 * take a parsed key. The first pass copies the input into a new buffer and the two later passes
 * work on it in place. No state is kept between calls.
 */
#include "accountlogin/TripleDes.h"

#include <climits>
#include <cstring>

#include "accountlogin/Base64.h"
#include "accountlogin/DesCrypto.h"
#include "accountlogin/TextConv.h"

namespace lumora::login {
namespace {

const unsigned char* k1(const TripleDesKey& k) {
    return k.bytes.data();
}
const unsigned char* k2(const TripleDesKey& k) {
    return k.bytes.data() + 8;
}
const unsigned char* k3(const TripleDesKey& k) {
    return k.bytes.data() + 16;
}

}  // namespace

std::optional<TripleDesKey> parseKeyText(std::string_view keyText) {
    if (keyText.size() < kKeyTextDigits)
        return std::nullopt;
    const auto bytes = HexCoderDecode(keyText.substr(0, kKeyTextDigits));
    if (!bytes || bytes->size() != 24)
        return std::nullopt;
    TripleDesKey key;
    std::memcpy(key.bytes.data(), bytes->data(), key.bytes.size());
    return key;
}

std::optional<TripleDesKey> parseKeyText(const char* keyText) {
    if (!keyText)
        return std::nullopt;
    // The bounded length keeps a longer text from being scanned to its end; a shorter one falls to
    // the size check.
    return parseKeyText(std::string_view(keyText, ::strnlen(keyText, kKeyTextDigits)));
}

std::vector<unsigned char> tripleDesEncrypt(const unsigned char* data, std::size_t len,
                                            const TripleDesKey& key) {
    const DES_Crypto des;
    // The largest accepted length, 2147483640, is itself a multiple of 8, so the filled length
    // still fits an int.
    if (!data || len == 0 || len > static_cast<std::size_t>(INT_MAX - 7))
        return {};
    const int n = static_cast<int>(len);
    // A null output makes Encode return only the filled length, for example 16 for 9 bytes, which
    // sizes the buffer.
    std::vector<unsigned char> buf(static_cast<std::size_t>(des.Encode(data, n, k1(key), nullptr)));
    const int filled = des.Encode(data, n, k1(key), buf.data());
    // The later passes take `filled`, not `n`, since Decode refuses a length that is not a
    // multiple of 8.
    des.Decode(buf.data(), filled, k2(key), buf.data());
    des.Encode(buf.data(), filled, k3(key), buf.data());
    return buf;
}

std::optional<std::vector<unsigned char>> tripleDesDecrypt(const unsigned char* data,
                                                           std::size_t len,
                                                           const TripleDesKey& key) {
    const DES_Crypto des;
    if (!data || len == 0 || len % 8 != 0 || len > static_cast<std::size_t>(INT_MAX)) {
        return std::nullopt;
    }
    const int n = static_cast<int>(len);
    std::vector<unsigned char> buf(len);
    des.Decode(data, n, k3(key), buf.data());
    des.Encode(buf.data(), n, k2(key), buf.data());
    des.Decode(buf.data(), n, k1(key), buf.data());
    return buf;
}

std::optional<std::string> triDesEncryptB64(const unsigned char* data, std::size_t len,
                                            std::string_view keyText) {
    const auto key = parseKeyText(keyText);
    if (!key || !data || len == 0)
        return std::nullopt;
    const auto cipher = tripleDesEncrypt(data, len, *key);
    if (cipher.empty())
        return std::nullopt;
    return base64Encode(cipher.data(), cipher.size());
}

std::optional<std::vector<unsigned char>> triDesDecryptB64(std::string_view b64,
                                                           std::string_view keyText) {
    const auto key = parseKeyText(keyText);
    if (!key)
        return std::nullopt;
    const auto cipher = base64Decode(b64.data(), b64.size());
    // An empty decoding gets past this check and is refused by tripleDesDecrypt for its zero
    // length.
    if (!cipher)
        return std::nullopt;
    return tripleDesDecrypt(cipher->data(), cipher->size(), *key);
}

}  // namespace lumora::login
