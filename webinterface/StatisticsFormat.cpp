/*
 * Builds the texts that reports carry and picks a browser's name out of an ini text. Form fields
 * gather in a FieldList, the platform document is put together by string concatenation, and the
 * activity document goes through a TinyXML tree. The functions share no state, so each can be
 * called alone and in any order.
 */
#include "webinterface/StatisticsFormat.h"

#include <tinyxml.h>

#include "platform/http/Url.h"
#include "platform/xml/SafeXml.h"

namespace lumora::web {
namespace {

// A carriage return is cut at the back only, which is enough for CRLF files: "[App]\r" becomes
// "[App]" and matches.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

}  // namespace

void FieldList::add(std::string_view field) {
    if (text_.size() >= 2)
        text_ += '&';
    text_ += field;
}

void FieldList::add(std::string_view name, std::string_view value) {
    std::string f(name);
    f += '=';
    f += lumora::http::escapeComponent(value);
    add(f);
}

std::string platformXml(const PlatformFacts& f) {
    std::string x = "<?xml version=\"1.0\" encoding=\"utf-8\" ?><Platform>";
    x += "<Client Ver=\"" + lumora::escapeXml(f.clientVersion) + "\" InnerVer=\"" +
         lumora::escapeXml(f.innerVersion) + "\" />";
    x += "<OS Tag=\"" + lumora::escapeXml(f.osVersion) + "\" />";
    x += "<Language Tag=\"" + lumora::escapeXml(f.language) + "\" />";
    if (f.browser)
        x += "<Browser Tag=\"" + lumora::escapeXml(*f.browser) + "\" />";
    x += "<Memory Tag=\"" + std::to_string(f.memoryMB) + "MB RAM\" />";
    x += "</Platform>";
    return x;
}

std::string activityXml(const std::vector<std::pair<std::string, long long>>& counts) {
    TiXmlDocument doc;
    // LinkEndChild() hands each node to its parent, so doc frees the whole tree and nothing here
    // is deleted by hand.
    doc.LinkEndChild(new TiXmlDeclaration("1.0", "UTF-8", ""));
    auto* root = new TiXmlElement("Activity");
    doc.LinkEndChild(root);
    for (const auto& [name, count] : counts) {
        auto* s = new TiXmlElement("Service");
        s->SetAttribute("Name", "Mac_" + name);
        s->SetAttribute("Activity", std::to_string(count));
        s->SetAttribute("Ver", "1.0");
        root->LinkEndChild(s);
    }
    TiXmlPrinter printer;
    // Stream printing leaves out indentation and line breaks, giving one compact line.
    printer.SetStreamPrinting();
    doc.Accept(&printer);
    return printer.Str();
}

std::optional<std::string> browserFromApplicationIni(std::string_view ini) {
    std::string name, version, build;
    bool inApp = false;
    while (!ini.empty()) {
        const auto nl = ini.find('\n');
        // On a last line without a newline, nl is npos: substr() takes the rest, and ini then
        // becomes empty, which ends the loop.
        const std::string_view line = trim(ini.substr(0, nl));
        ini = nl == std::string_view::npos ? std::string_view() : ini.substr(nl + 1);
        if (line.starts_with('[')) {
            // Any other section header switches reading off again, so a Name or Version outside
            // [App] is ignored.
            inApp = line == "[App]";
            continue;
        }
        if (!inApp)
            continue;
        const auto eq = line.find('=');
        if (eq == std::string_view::npos)
            continue;
        const std::string_view key = trim(line.substr(0, eq));
        const std::string_view value = trim(line.substr(eq + 1));
        if (key == "Name")
            name = value;
        else if (key == "Version")
            version = value;
        else if (key == "BuildID")
            build = value;
    }
    // BuildID may be missing; the parentheses then stay empty, as in "Firefox 115.0()".
    if (name.empty() || version.empty())
        return std::nullopt;
    return name + " " + version + "(" + build + ")";
}

const char* const kBrowserIniPaths[] = {
    "/usr/lib/firefox-esr/application.ini",
    "/usr/lib/firefox/application.ini",
};
// The header declares the array without a bound, so its users cannot take its size and need this
// count.
const std::size_t kBrowserIniPathCount = std::size(kBrowserIniPaths);

}  // namespace lumora::web
