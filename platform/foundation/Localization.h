#pragma once
// The client's one localisation table, "Localizable.plist" in its Resources folder: a
// dictionary of key -> text where the Chinese text is the key. A missing key (or a missing
// table) gives the key itself.
#include <QString>

namespace lumora {
QString localized(const QString& key);
// Replaces the table (tests, tools); an empty path reloads the one in Resources.
void loadLocalizationTable(const QString& path = {});
}  // namespace lumora
