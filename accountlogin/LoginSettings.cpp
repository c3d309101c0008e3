/*
 * Fetches the key-file key from the settings file and accepts it only in one strict form. Loading
 * reads the whole file and leaves every check to the parser, so a missing file and a malformed key
 * look the same to the caller.
 */
#include "accountlogin/LoginSettings.h"

#include "platform/xml/SafeXml.h"

#include <cctype>

#include "platform/core/AtomicFile.h"

namespace lumora::login {

std::optional<std::string> parseKeyFileKey(std::string_view settingsXml) {
    TiXmlDocument doc;
    if (!parseXml(doc, settingsXml))
        return std::nullopt;
    const TiXmlElement* root = doc.RootElement();
    if (!root || root->ValueStr() != "LoginSettings")
        return std::nullopt;
    const TiXmlElement* key = root->FirstChildElement("KeyFileKey");
    const char* text = key ? key->GetText() : nullptr;
    if (!text)
        return std::nullopt;
    // Texts keep their whitespace as written; a key on a line of its own is still the key.
    std::string hex(text);
    // Both searches give npos together, for a text of blanks alone; it becomes empty and fails the
    // length test.
    const auto first = hex.find_first_not_of(" \t\r\n");
    const auto last = hex.find_last_not_of(" \t\r\n");
    hex = first == std::string::npos ? std::string() : hex.substr(first, last - first + 1);
    if (hex.size() != 48)
        return std::nullopt;
    for (char& c : hex) {
        // The cast matters: isxdigit is undefined for negative values, which a plain char above
        // 0x7F can have.
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return std::nullopt;
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return hex;
}

std::optional<std::string> loadKeyFileKey(const std::string& folder) {
    std::string bytes;
    if (!readWholeFile(folder + "/" + kLoginSettingsFile, bytes))
        return std::nullopt;
    return parseKeyFileKey(bytes);
}

}  // namespace lumora::login
