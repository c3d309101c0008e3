#include "accountlogin/TokenFile.h"

#include <tinyxml.h>

namespace lumora::login {

TokenRead readTokenValue(std::string_view xml, TokenField field) {
    TokenRead out;
    TiXmlDocument doc;
    doc.Parse(std::string(xml).c_str(), nullptr, TIXML_ENCODING_UTF8);
    if (doc.Error()) {
        out.xmlError = doc.ErrorDesc() ? doc.ErrorDesc() : "";
        return out;
    }
    out.xml = true;
    const TiXmlElement* root = doc.RootElement();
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
