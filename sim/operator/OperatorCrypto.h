#pragma once
// The simulated operator's side of the account cryptography, done with OpenSSL's libcrypto so
// the peer checks the client's code instead of sharing it: Triple-DES (three keys, ECB, no
// padding: the texts carry their own zero fill), Base64, the key file's working keys, and the
// key rotation's "Val".
//
// Texts that travel encrypted are UTF-16 little-endian with a terminating zero unit, filled
// with zero bytes to a multiple of 8.
//
// Pure functions; thread-safe.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumora::sim {

using Bytes = std::vector<unsigned char>;

std::optional<Bytes> hexBytes(std::string_view hex);  // nullopt unless an even count of digits
std::string hexText(const Bytes& b);                  // upper case
std::string base64Encode(const Bytes& b);
std::optional<Bytes> base64Decode(std::string_view text);  // strict: nullopt for stray bytes

// EVP_des_ede3_ecb with padding off. Nullopt unless the key has 24 bytes and the data is a
// non-empty multiple of 8 bytes.
std::optional<Bytes> tripleDes(const Bytes& key24, const Bytes& data, bool encrypt);

Bytes utf16Plain(std::u16string_view text);
// The units up to the first zero unit; nullopt when there is none.
std::optional<std::u16string> utf16Text(const Bytes& plain);

std::string encryptText(std::u16string_view text, const Bytes& key24);
std::optional<std::u16string> decryptText(std::string_view b64, const Bytes& key24);

// The 24-byte key of a key text (its first 48 characters, hexadecimal digits).
std::optional<Bytes> keyOfText(std::u16string_view keyText);

Bytes randomBytes(std::size_t n);

struct WorkingKey {
    std::string version;  // "KeyVer" of requests made with it
    Bytes key;
    std::string keyText;  // what the key file carries: Base64 under the key-file key
};

// What the key file and the key-file key setting give.
struct KeyMaterial {
    Bytes keyFileKey;
    WorkingKey key1;                     // "Key1" with "Ver"
    WorkingKey key2;                     // "Key2" with "Ver"
    std::optional<WorkingKey> passport;  // the "PassportLogin" form (under Key2), when present
};

// Reads the key file ("XmlKey.xml": the root "XmlKey" and a second top-level element
// "PassportLogin") and the settings file with "KeyFileKey". Nullopt with a reason.
std::optional<KeyMaterial> loadKeyMaterial(const std::string& keyFile,
                                           const std::string& settingsFile, std::string* error);

// A fresh working key as the key files carry it: random, its text encrypted under `kfk`.
WorkingKey makeWorkingKey(const Bytes& keyFileKey, std::string version);

// The rotation's "Val": "<Key1 text>|<Key2 text>" encrypted under the current Key2 working key.
std::string rotationVal(const WorkingKey& newKey1, const WorkingKey& newKey2,
                        const Bytes& currentKey2);

}  // namespace lumora::sim
