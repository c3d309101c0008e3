/*
 * Turns the XML device list into shared CLMDeviceInfo records, or into a code with an error text.
 * loadDeviceList reads the file and passes its bytes to parseDeviceList, which builds each record
 * through trimmed and childText. A missing attribute or child becomes an empty string, so a
 * partial entry is still added to the list.
 */
#include "LMCdmaMgr/DeviceList.h"

#include <tinyxml.h>

#include "platform/core/AtomicFile.h"
#include "platform/xml/SafeXml.h"

namespace {

// Accepts null, which TinyXML returns for an absent attribute and for an element whose first child
// is not text.
std::string trimmed(const char* text) {
    if (!text)
        return {};
    std::string_view s(text);
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!s.empty() && blank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && blank(s.back()))
        s.remove_suffix(1);
    return std::string(s);
}

std::string childText(const TiXmlElement& entry, const char* name) {
    const TiXmlElement* child = entry.FirstChildElement(name);
    return child ? trimmed(child->GetText()) : std::string();
}

}  // namespace

DeviceList parseDeviceList(std::string_view bytes) {
    DeviceList out;
    TiXmlDocument doc;
    if (!lumora::parseXml(doc, bytes, &out.error)) {
        // A document that parsed but holds no element is told apart from one that did not
        // parse (parseXml leaves the document untouched when it refuses the nesting).
        const bool parsed =
            !doc.Error() && lumora::xmlNestingDepth(bytes, lumora::kMaxXmlDepth) >= 0;
        // Only a document without a parse error, within the depth limit and without a root gives
        // -2; a broken or too deeply nested one gives -1.
        out.code = parsed && !doc.RootElement() ? -2 : -1;
        return out;
    }
    const TiXmlElement* root = doc.RootElement();
    // Only direct children of the root are visited, and entries with equal ids each get their own
    // record.
    for (const TiXmlElement* e = root->FirstChildElement("DeviceReg"); e;
         e = e->NextSiblingElement("DeviceReg")) {
        auto record = std::make_shared<CLMDeviceInfo>();
        record->id = trimmed(e->Attribute("id"));
        record->DeviceModel = childText(*e, "DeviceModel");
        record->PCUI = childText(*e, "PCUI");
        record->Diag = childText(*e, "Diag");
        record->Modem = childText(*e, "Modem");
        record->DllName = childText(*e, "DllName");
        record->XmlFile = childText(*e, "XmlFile");
        out.records.push_back(std::move(record));
    }
    return out;
}

DeviceList loadDeviceList(const std::string& configFolder) {
    if (configFolder.empty()) {
        DeviceList out;
        out.code = -1;
        out.error = "no configuration folder";
        return out;
    }
    std::string bytes;
    if (auto r = lumora::readWholeFile(configFolder + "/" + kDeviceListFile, bytes); !r) {
        DeviceList out;
        out.code = -1;
        out.error = r.message;
        return out;
    }
    return parseDeviceList(bytes);
}
