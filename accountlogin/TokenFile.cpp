/*
 * Parses the given XML text afresh on each call and looks up one attribute of one child element of
 * the root.
 */
#include "accountlogin/TokenFile.h"

#include "platform/xml/SafeXml.h"

namespace lumora::login {

TokenRead readTokenValue(std::string_view xml, TokenField field) {
    TokenRead out;
    TiXmlDocument doc;
    if (!parseXml(doc, xml, &out.xmlError))
        return out;
    out.xml = true;
    const TiXmlElement* root = doc.RootElement();
    // A document with another root still reports `xml` as true, but carries no value.
    if (!root || root->ValueStr() != "PassportLogin")
        return out;
    const TokenPlace place = placeOf(field);
    const TiXmlElement* e = root->FirstChildElement(place.element);
    const char* v = e ? e->Attribute(place.attribute) : nullptr;
    if (v)
        out.value = std::string(v);
    return out;
}

}  // namespace lumora::login
