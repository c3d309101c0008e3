#pragma once
// The deployment settings of the account subsystems: the key-file key, the Triple-DES key under
// which the key files ("XmlKey.xml", the account plug-in's "XmlKey.dat") carry their working
// keys. It lives in the settings file "LoginSettings.xml" next to "XmlKey.xml" among the
// client's resources, never in the code; a deployment ships its own file.
//
//   <LoginSettings><KeyFileKey>48 hexadecimal digits</KeyFileKey></LoginSettings>
//
// Thread-safe; nothing is cached, so a replaced file takes effect on the next read.
#include <optional>
#include <string>
#include <string_view>

namespace lumora::login {

inline constexpr const char* kLoginSettingsFile = "LoginSettings.xml";

// The key text of a settings document: exactly 48 hexadecimal digits (surrounding blanks
// allowed), returned in upper case. Nullopt for anything else.
std::optional<std::string> parseKeyFileKey(std::string_view settingsXml);

// Reads "<folder>/LoginSettings.xml". Nullopt when it is missing, unreadable or invalid.
std::optional<std::string> loadKeyFileKey(const std::string& folder);

}  // namespace lumora::login
