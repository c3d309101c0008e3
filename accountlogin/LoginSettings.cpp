#include "accountlogin/LoginSettings.h"

#include <tinyxml.h>

#include <cctype>

#include "platform/core/AtomicFile.h"

namespace lumora::login {

std::optional<std::string> parseKeyFileKey(std::string_view settingsXml) {
    TiXmlDocument doc;
    doc.Parse(std::string(settingsXml).c_str(), nullptr, TIXML_ENCODING_UTF8);
    if (doc.Error())
        return std::nullopt;
    const TiXmlElement* root = doc.RootElement();
    if (!root || root->ValueStr() != "LoginSettings")
        return std::nullopt;
    const TiXmlElement* key = root->FirstChildElement("KeyFileKey");
    const char* text = key ? key->GetText() : nullptr;
    if (!text)
        return std::nullopt;
    std::string hex(text);
    if (hex.size() != 48)
        return std::nullopt;
    for (char& c : hex) {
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
