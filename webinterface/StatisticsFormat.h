#pragma once
// Texts of the marketing query and the statistics reports. Pure functions (any thread, no I/O).
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lumora::web {

// Joins query or form fields with "&": a field is preceded by "&" once the text is at least two
// characters long. Callers escape every value (lumora::http::escapeComponent).
class FieldList {
  public:
    void add(std::string_view field);
    // "name=" followed by the escaped value.
    void add(std::string_view name, std::string_view value);
    const std::string& text() const { return text_; }

  private:
    std::string text_;
};

struct PlatformFacts {
    std::string clientVersion;           // "Versions" of "VersionInfo"
    std::string innerVersion;            // "InnerVersion"
    std::string osVersion;               // "OsVersion"
    std::string language;                // "Language"
    std::optional<std::string> browser;  // "<name> <version>(<build>)", when one was found
    unsigned long long memoryMB = 0;     // physical memory in units of 1048576 bytes
};

// The platform document: the declaration and <Platform> with Client, OS, Language, Browser
// (only when known) and Memory, without separators. Attribute values are XML-escaped.
std::string platformXml(const PlatformFacts& facts);

// The activity document: <Activity> with one <Service Name="Mac_<name>" Activity="<count>"
// Ver="1.0"/> per entry, in the given order.
std::string activityXml(const std::vector<std::pair<std::string, long long>>& counts);

// The installed browser from a Mozilla "application.ini" text ([App] Name, Version, BuildID):
// "Firefox 115.5.0esr(20231113000000)"; nullopt when Name or Version is missing.
std::optional<std::string> browserFromApplicationIni(std::string_view ini);

// Folders where Debian installs a browser's application.ini, tried in order.
extern const char* const kBrowserIniPaths[];
extern const std::size_t kBrowserIniPathCount;

}  // namespace lumora::web
