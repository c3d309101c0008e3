#pragma once
// Why the login module could not build a login request.

namespace lumora::login {

enum class LoginError {
    None,
    BadArguments,       // a null text or callback
    NotInitialised,     // no successful Init yet
    KeyFileUnreadable,  // "XmlKey.xml" missing or unreadable
    KeyFileNotXml,      // "XmlKey.xml" does not parse
    SettingsInvalid,    // the key-file key setting is missing or not 48 hexadecimal digits
    NoKeyRoot,          // no root element "XmlKey"
    NoKeyVersion,       // no "Ver" text for the chosen form
    NoKey,              // no "Key1"/"Key2" text, or no "PassportLogin" "Key" attribute
    KeyNotDecryptable,  // the key text is not Base64 of a multiple of 8 bytes
    WorkingKeyInvalid,  // the decrypted working key is not 48 hexadecimal digits
    PasswordNotUtf8,    // the password is not valid UTF-8
};

constexpr const char* toString(LoginError e) {
    switch (e) {
        case LoginError::None:
            return "none";
        case LoginError::BadArguments:
            return "missing argument";
        case LoginError::NotInitialised:
            return "not initialised";
        case LoginError::KeyFileUnreadable:
            return "key file unreadable";
        case LoginError::KeyFileNotXml:
            return "key file is not XML";
        case LoginError::SettingsInvalid:
            return "key-file key setting missing or invalid";
        case LoginError::NoKeyRoot:
            return "key file has no XmlKey root";
        case LoginError::NoKeyVersion:
            return "key file has no key version";
        case LoginError::NoKey:
            return "key file has no key text";
        case LoginError::KeyNotDecryptable:
            return "key text cannot be decrypted";
        case LoginError::WorkingKeyInvalid:
            return "working key is not 48 hexadecimal digits";
        case LoginError::PasswordNotUtf8:
            return "password is not UTF-8";
    }
    return "?";
}

}  // namespace lumora::login
