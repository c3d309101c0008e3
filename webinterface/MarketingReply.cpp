/*
 * Turns the XML answer of the marketing interface into a MarketingReply. parseMarketingReply()
 * gives nothing only if there is no usable XML; missing parts leave the default interval or an
 * unset field. The helpers gather text, match element names and read numbers leniently.
 */
#include "webinterface/MarketingReply.h"

#include <climits>

#include "platform/xml/SafeXml.h"

namespace lumora::web {
namespace {

// All text below an element, in document order.
std::string textOf(const TiXmlElement* e) {
    std::string out;
    // Goes down into child elements and skips other nodes such as comments: a<b>12</b>c gives
    // a12c.
    for (const TiXmlNode* n = e->FirstChild(); n; n = n->NextSibling()) {
        if (const TiXmlText* t = n->ToText())
            out += t->Value();
        else if (const TiXmlElement* c = n->ToElement())
            out += textOf(c);
    }
    return out;
}

bool named(const TiXmlElement* e, const char* name) {
    return e && e->ValueStr() == name;
}

// Looks for an Item whose first child reads SendMessageInterval and takes the number from its
// second child. An Item without children ends the search with the default.
int intervalOf(const TiXmlElement* root) {
    int interval = kDefaultMessageInterval;
    if (!named(root, "Interface"))
        return interval;
    for (const TiXmlElement* cfg = root->FirstChildElement("ConfigClient"); cfg;
         cfg = cfg->NextSiblingElement("ConfigClient")) {
        for (const TiXmlElement* item = cfg->FirstChildElement("Item"); item;
             item = item->NextSiblingElement("Item")) {
            const TiXmlElement* first = item->FirstChildElement();
            if (!first)
                return interval;
            if (textOf(first) != "SendMessageInterval")
                continue;
            const TiXmlElement* second = first->NextSiblingElement();
            if (!second)
                return interval;
            // Text without a leading number gives 0, which the poll raises to its minimum.
            return leadingInt(textOf(second));
        }
    }
    return interval;
}

}  // namespace

// Reads an optional sign and digits after blanks, and ignores the rest: "-12x" gives -12, "210.3"
// gives 210, and empty text gives 0.
int leadingInt(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r'))
        ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '-' || s[i] == '+'))
        negative = s[i++] == '-';
    long long v = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
        v = v * 10 + (s[i] - '0');
        // Capping at each digit also keeps v * 10 within long long: "3000000000" ends as
        // 2147483647.
        if (v > INT_MAX)
            v = INT_MAX;  // a huge interval stays huge, not negative
    }
    return static_cast<int>(negative ? -v : v);
}

std::optional<MarketingReply> parseMarketingReply(std::string_view body) {
    TiXmlDocument doc;
    if (!parseXml(doc, body))
        return std::nullopt;
    const TiXmlElement* root = doc.RootElement();
    if (!root)
        return std::nullopt;

    MarketingReply r;
    r.interval = intervalOf(root);
    // Accepted under any root, unlike the interval and the update time, which need "Interface".
    if (const TiXmlElement* msg = root->FirstChildElement("NewMessage")) {
        TiXmlPrinter printer;
        // Prints without indentation or line breaks; the message keeps its own NewMessage tags.
        printer.SetStreamPrinting();
        msg->Accept(&printer);
        r.newMessage = printer.Str();
    }
    if (named(root, "Interface")) {
        for (const TiXmlElement* info = root->FirstChildElement("ReturnInformation"); info;
             info = info->NextSiblingElement("ReturnInformation")) {
            if (const TiXmlElement* t = info->FirstChildElement("UpdateTime")) {
                // The first UpdateTime found wins. An empty element gives an empty string, not an
                // unset field.
                r.updateTime = textOf(t);
                break;
            }
        }
    }
    return r;
}

}  // namespace lumora::web
