#pragma once
// The plug-in's own cipher steps around the registration request: working keys out of key
// texts, the Author of a request, the request body, and the texts of a key rotation.
//
// Key texts ("Key1", "Key2" of the key files) are Base64 of the Triple-DES encryption, under
// the key-file key, of a working key written as UTF-16 little-endian text with a zero unit; a
// working key is 48 hexadecimal digits (accountlogin/TripleDes.h).
//
// Pure functions (standard C++); any thread. Nothing here logs.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumora::passport {

// The low byte of each UTF-16 little-endian unit of `bytes` up to the first zero unit (or the
// end): the 8-bit text of a decrypted working key.
std::string lowBytesOfUtf16(const unsigned char* bytes, std::size_t len);

// The plug-in's own decryption of a key text under `keyText` (the key-file key): decrypted
// whole, then lowBytesOfUtf16. Nullopt when the text cannot be decrypted.
std::optional<std::string> decryptKeyText(std::string_view b64, std::string_view keyText);

// True for a usable working key (its first 48 characters hexadecimal digits).
bool isWorkingKey(std::string_view text);

// The Author's plain bytes: "<imsi>$<stamp>" as UTF-16 little-endian with its zero unit.
// Nullopt when the text is not valid UTF-8.
std::optional<std::vector<unsigned char>> authorPlain(std::string_view imsi,
                                                      std::string_view stamp);

// "Author=<author>&KeyVer=<ver>&UTCTimeStamp=<stamp>", the Author's Base64 as it is: the
// account server reads the fields without decoding them.
std::string registrationBody(std::string_view authorB64, std::int64_t keyVer,
                             std::string_view stamp);

// A rotation's "Val": Base64 of "<Key1 text>|<Key2 text>" (UTF-16LE, zero unit, zero fill)
// under `key2Working` (the current Key2's working key). Gives the two new key texts only when
// both are there and each decrypts under `keyFileKey` to a working key.
struct RotatedKeys {
    std::string key1, key2;
};
std::optional<RotatedKeys> decodeRotation(std::string_view val, std::string_view key2Working,
                                          std::string_view keyFileKey);

}  // namespace lumora::passport
