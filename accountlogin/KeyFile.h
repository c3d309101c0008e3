#pragma once
// The key file "XmlKey.xml": working keys encrypted under the key-file key.
//
//   <XmlKey><Ver>..</Ver><Key1>Base64</Key1><Key2>Base64</Key2></XmlKey>
//   <PassportLogin><Key Val="Base64"/><Ver>..</Ver></PassportLogin>   (second top-level element)
//
// Key1 and Key2 are the Triple-DES encryption, under the key-file key, of a working key written
// as UTF-16 little-endian text of 48 hexadecimal digits with a zero unit. The PassportLogin form
// holds a further key of the same shape (first attribute of "Key", at most 50 units read)
// encrypted under the Key2 working key.
//
// Pure functions over the file's bytes; thread-safe.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "accountlogin/LoginError.h"

namespace lumora::login {

// The texts of the file as found; a missing element leaves its text empty.
struct KeyFile {
    bool hasRoot = false;  // the root element is "XmlKey"
    std::string version, key1, key2;
    bool hasPassportLogin = false;
    std::string passportKey, passportVersion;
};

struct KeyFileParse {
    std::optional<KeyFile> file;  // nullopt: not XML
    std::string xmlError;         // the XML reader's description when not XML
};

KeyFileParse parseKeyFile(std::string_view xml);

struct WorkingKey {
    LoginError error = LoginError::None;
    std::string keyText;  // 48 hexadecimal digits when error is None
    std::string version;  // sent as "KeyVer"
};

// The working key of the Key1 form, or of the PassportLogin form (through Key2) when `key2`.
WorkingKey selectWorkingKey(const KeyFile& file, std::string_view keyFileKey, bool key2);

// The ASCII text of a decrypted UTF-16 little-endian key: up to `maxUnits` units, ending early
// at a zero unit. Nullopt when a unit is not ASCII or the text is not at least 48 hexadecimal
// digits.
std::optional<std::string> keyTextOfUtf16(const unsigned char* bytes, std::size_t len,
                                          std::size_t maxUnits);

}  // namespace lumora::login
