#pragma once
// Triple-DES of the account subsystems: three independent DES keys (K1, K2, K3 = bytes 0-7,
// 8-15, 16-23), electronic code book, zero fill, with the key given as hexadecimal text and
// the ciphertext carried as Base64.
//
// Pure functions; thread-safe.
#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumora::login {

inline constexpr std::size_t kKeyTextDigits = 48;

struct TripleDesKey {
    std::array<unsigned char, 24> bytes{};
};

// The key of a key text: its first 48 characters must be hexadecimal digits (0-9, A-F; a-f
// are read alike); anything after them is ignored. Nullopt for a shorter or garbled text.
std::optional<TripleDesKey> parseKeyText(std::string_view keyText);
// The same for a zero-terminated text, read no further than its zero byte or 48 characters.
std::optional<TripleDesKey> parseKeyText(const char* keyText);

// Encrypt-decrypt-encrypt under K1, K2, K3 after filling `data` up with zero bytes to a
// multiple of 8. Empty for `len` 0 (there is nothing to encrypt).
std::vector<unsigned char> tripleDesEncrypt(const unsigned char* data, std::size_t len,
                                            const TripleDesKey& key);
// Decrypt-encrypt-decrypt under K3, K2, K1; the zero fill stays. Nullopt unless `len` is a
// positive multiple of 8.
std::optional<std::vector<unsigned char>> tripleDesDecrypt(const unsigned char* data,
                                                           std::size_t len,
                                                           const TripleDesKey& key);

// Base64 of tripleDesEncrypt. Nullopt when `data` is null, `len` 0 or the key text invalid.
std::optional<std::string> triDesEncryptB64(const unsigned char* data, std::size_t len,
                                            std::string_view keyText);
// tripleDesDecrypt of the lenient Base64 decoding of `b64` (read up to its zero byte or its
// end). Nullopt when the key text is invalid or the text does not decode to a positive
// multiple of 8 bytes.
std::optional<std::vector<unsigned char>> triDesDecryptB64(std::string_view b64,
                                                           std::string_view keyText);

}  // namespace lumora::login
