/*
 * Reads the key file's texts and unwraps the working key that signs a login. Parsing collects the
 * texts and judges none of them, so a missing element shows up later as a specific error from the
 * selection. The selection decrypts one key text under the key-file key, and for the PassportLogin
 * form uses that result to decrypt a second one. Each decrypted key passes through the same UTF-16
 * and hexadecimal check before it is used.
 */
#include "accountlogin/KeyFile.h"

#include "platform/xml/SafeXml.h"

#include "accountlogin/TripleDes.h"

namespace lumora::login {
namespace {

// Units of the Key1/Key2 working key text, and of the PassportLogin form's key text.
constexpr std::size_t kWorkingKeyUnits = 48;
constexpr std::size_t kPassportKeyUnits = 50;

// A null parent, a missing element and a text of blanks alone give the same empty string, so
// callers test for empty and nothing else.
std::string textOf(const TiXmlElement* parent, const char* name) {
    const TiXmlElement* e = parent ? parent->FirstChildElement(name) : nullptr;
    const char* t = e ? e->GetText() : nullptr;
    if (!t)
        return {};
    // Texts keep their whitespace as written; the values themselves never hold any at the ends.
    const std::string s(t);
    const auto first = s.find_first_not_of(" \t\r\n");
    const auto last = s.find_last_not_of(" \t\r\n");
    return first == std::string::npos ? std::string() : s.substr(first, last - first + 1);
}

// Decrypts a Base64 key text under `underKey` and reads its UTF-16 text.
WorkingKey decryptKey(const std::string& b64, std::string_view underKey, std::size_t maxUnits) {
    WorkingKey out;
    if (b64.empty()) {
        out.error = LoginError::NoKey;
        return out;
    }
    const auto plain = triDesDecryptB64(b64, underKey);
    if (!plain) {
        out.error = LoginError::KeyNotDecryptable;
        return out;
    }
    auto text = keyTextOfUtf16(plain->data(), plain->size(), maxUnits);
    if (!text) {
        out.error = LoginError::WorkingKeyInvalid;
        return out;
    }
    out.keyText = std::move(*text);
    return out;
}

}  // namespace

KeyFileParse parseKeyFile(std::string_view xml) {
    KeyFileParse out;
    TiXmlDocument doc;
    if (!parseXml(doc, xml, &out.xmlError))
        return out;
    // A document with another root still yields a KeyFile; hasRoot then stays false and
    // selectWorkingKey answers NoKeyRoot.
    KeyFile file;
    const TiXmlElement* root = doc.RootElement();
    if (root && root->ValueStr() == "XmlKey") {
        file.hasRoot = true;
        file.version = textOf(root, "Ver");
        file.key1 = textOf(root, "Key1");
        file.key2 = textOf(root, "Key2");
    }
    // Searched from the document and not from the root, because this element stands beside
    // "XmlKey" at the top level.
    if (const TiXmlElement* pl = doc.FirstChildElement("PassportLogin")) {
        file.hasPassportLogin = true;
        const TiXmlElement* key = pl->FirstChildElement("Key");
        const TiXmlAttribute* first = key ? key->FirstAttribute() : nullptr;
        if (first && first->Value())
            file.passportKey = first->Value();
        file.passportVersion = textOf(pl, "Ver");
    }
    out.file = std::move(file);
    return out;
}

std::optional<std::string> keyTextOfUtf16(const unsigned char* bytes, std::size_t len,
                                          std::size_t maxUnits) {
    if (!bytes)
        return std::nullopt;
    std::string text;
    // Stops before a lone last byte. A key of 48 digits and a zero unit is 98 bytes, 104 after
    // zero fill; a limit of 50 units ends at the zero unit, a limit of 48 just before it.
    for (std::size_t i = 0; i + 1 < len && text.size() < maxUnits; i += 2) {
        if (bytes[i + 1] != 0 || bytes[i] >= 0x80)
            return std::nullopt;
        if (bytes[i] == 0)
            break;
        text += static_cast<char>(bytes[i]);
    }
    if (!parseKeyText(text))
        return std::nullopt;
    return text;
}

WorkingKey selectWorkingKey(const KeyFile& file, std::string_view keyFileKey, bool key2) {
    WorkingKey out;
    if (!file.hasRoot) {
        out.error = LoginError::NoKeyRoot;
        return out;
    }
    // Tested before decrypting, so that a bad setting is reported as such and not as an
    // undecryptable key.
    if (!parseKeyText(keyFileKey)) {
        out.error = LoginError::SettingsInvalid;
        return out;
    }
    out = decryptKey(key2 ? file.key2 : file.key1, keyFileKey, kWorkingKeyUnits);
    if (out.error != LoginError::None)
        return out;
    out.version = file.version;
    if (key2) {
        if (!file.hasPassportLogin || file.passportKey.empty()) {
            return WorkingKey{LoginError::NoKey, {}, {}};
        }
        // The view of out.keyText stays valid during the call; the Key2 working key is replaced
        // when the result is assigned.
        out = decryptKey(file.passportKey, out.keyText, kPassportKeyUnits);
        if (out.error != LoginError::None)
            return out;
        // The PassportLogin form sends its own version, so an empty "Ver" under the root does not
        // matter here.
        out.version = file.passportVersion;
    }
    if (out.version.empty())
        return WorkingKey{LoginError::NoKeyVersion, {}, {}};
    return out;
}

}  // namespace lumora::login
