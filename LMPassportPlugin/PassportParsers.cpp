/*
 * Turns XML answers, an SMS and the key file into small structs, and writes the key file back. The
 * XML readers share one path: parseRoot parses into the caller's document, then children of the
 * root are picked by name and their text or attributes copied out. Absent elements leave a field
 * at its default, so a returned struct can still be incomplete and callers have to look at its
 * flags and optionals. Numbers and flags go through leadingInteger and boolOfText, which accept
 * any text and fall back to 0 or false.
 */
#include "LMPassportPlugin/PassportParsers.h"

#include <climits>

#include "platform/xml/SafeXml.h"

namespace lumora::passport {
namespace {

// All text below an element, in document order.
std::string textOf(const TiXmlElement* e) {
    std::string out;
    // Nodes that are neither text nor elements, such as comments, add nothing: "a<b>c</b>d" gives
    // "acd".
    for (const TiXmlNode* n = e->FirstChild(); n; n = n->NextSibling()) {
        if (const TiXmlText* t = n->ToText())
            out += t->Value();
        else if (const TiXmlElement* c = n->ToElement())
            out += textOf(c);
    }
    return out;
}

// The returned element belongs to `doc`, so it is valid only while the caller's document lives.
const TiXmlElement* parseRoot(TiXmlDocument& doc, std::string_view body) {
    if (body.empty() || !parseXml(doc, body))
        return nullptr;
    return doc.RootElement();
}

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Independent of the locale, and bytes of 0x80 and above pass unchanged, so UTF-8 text stays
// intact.
char asciiLower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equalsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (asciiLower(a[i]) != asciiLower(b[i]))
            return false;
    return true;
}

}  // namespace

long long leadingInteger(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size() && isBlank(s[i]))
        ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '-' || s[i] == '+'))
        negative = s[i++] == '-';
    long long v = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
        const int d = s[i] - '0';
        // Tests v * 10 + d > LLONG_MAX without computing it. With v = 922337203685477580, d = 7
        // still fits and gives LLONG_MAX exactly, while d = 8 lowers the limit to
        // 922337203685477579 and saturates.
        if (v > (LLONG_MAX - d) / 10)
            return negative ? LLONG_MIN : LLONG_MAX;
        v = v * 10 + d;
    }
    return negative ? -v : v;
}

bool boolOfText(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size() && isBlank(s[i]))
        ++i;
    if (i < s.size() && (s[i] == '-' || s[i] == '+'))
        ++i;
    // Skipping zeros makes the first other character decide: "007" is true through its 7, "000"
    // runs out and is false.
    while (i < s.size() && s[i] == '0')
        ++i;
    if (i >= s.size())
        return false;
    const char c = s[i];
    return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
}

std::optional<ServerAnswer> parseServerAnswer(std::string_view body) {
    TiXmlDocument doc;
    const TiXmlElement* root = parseRoot(doc, body);
    if (!root)
        return std::nullopt;
    // A document without "Result" still gives an answer, with code 0, so the code means something
    // only together with hasResult.
    ServerAnswer a;
    if (const TiXmlElement* result = root->FirstChildElement("Result")) {
        a.hasResult = true;
        if (const char* code = result->Attribute("Code"))
            a.code = leadingInteger(code);
        if (const char* msg = result->Attribute("ErrMsg"))
            a.errMsg = msg;
    }
    a.hasUserInfo = root->FirstChildElement("UserInfo") != nullptr;
    if (const TiXmlElement* key = root->FirstChildElement("Key")) {
        a.hasKey = true;
        if (const char* val = key->Attribute("Val"))
            a.keyVal = val;
        if (const char* ver = key->Attribute("Ver"))
            a.keyVer = ver;
    }
    return a;
}

std::optional<LookupAnswer> parseLookupAnswer(std::string_view body) {
    // XML names are case-sensitive, so the copy is lowered as a whole before parsing; the phone
    // text comes out in lower case too.
    std::string lowered(body);
    for (char& c : lowered)
        c = asciiLower(c);
    TiXmlDocument doc;
    const TiXmlElement* root = parseRoot(doc, lowered);
    if (!root)
        return std::nullopt;
    LookupAnswer a;
    if (const TiXmlElement* phone = root->FirstChildElement("phone"))
        a.phone = textOf(phone);
    if (const TiXmlElement* reg = root->FirstChildElement("registered"))
        a.registered = boolOfText(textOf(reg));
    return a;
}

std::optional<SelectorAnswer> parseSelectorAnswer(std::string_view body) {
    TiXmlDocument doc;
    const TiXmlElement* root = parseRoot(doc, body);
    if (!root)
        return std::nullopt;
    SelectorAnswer a;
    // Unlike parseLookupAnswer, this visits every child: a later "phone" replaces an earlier one,
    // and "registered" once true is not reset by a later 0. A "Y" has no leading integer, so it
    // counts as not registered here.
    for (const TiXmlElement* e = root->FirstChildElement(); e; e = e->NextSiblingElement()) {
        if (equalsNoCase(e->ValueStr(), "phone"))
            a.phone = textOf(e);
        else if (equalsNoCase(e->ValueStr(), "registered") && leadingInteger(textOf(e)) != 0)
            a.registered = true;
    }
    return a;
}

std::optional<RegistrationSms> parseRegistrationSms(std::string_view text,
                                                    std::string_view mailDomain) {
    static constexpr std::string_view kSuccess = "注册成功";
    static constexpr std::string_view kAccount = "帐号是";
    static constexpr std::string_view kPassword = "密码为";
    if (mailDomain.empty())
        return std::nullopt;
    if (text.find(kSuccess) == std::string_view::npos)
        return std::nullopt;
    const std::size_t account = text.find(kAccount);
    const std::size_t password = text.find(kPassword);
    if (account == std::string_view::npos || password == std::string_view::npos)
        return std::nullopt;
    // The domain is looked for after the marker: an "@domain" earlier in the text (a greeting,
    // a signature) must not give a range that ends before the name begins.
    const std::size_t nameBegin = account + kAccount.size();
    const std::string at = "@" + std::string(mailDomain);
    const std::size_t domain = text.find(at, nameBegin);
    if (domain == std::string_view::npos)
        return std::nullopt;
    RegistrationSms sms;
    sms.userName = std::string(text.substr(nameBegin, domain + at.size() - nameBegin));
    sms.password = std::string(text.substr(password + kPassword.size()));
    // The name ends with `at` by construction, so a size no greater than that means nothing stood
    // before the "@".
    if (sms.userName.size() <= at.size() || sms.password.empty())
        return std::nullopt;
    return sms;
}

std::optional<PassportKeys> parseKeyFile(std::string_view xml) {
    TiXmlDocument doc;
    const TiXmlElement* root = parseRoot(doc, xml);
    if (!root || root->ValueStr() != "XmlKey")
        return std::nullopt;
    PassportKeys keys;
    if (const TiXmlElement* e = root->FirstChildElement("Key1"))
        keys.key1 = textOf(e);
    if (const TiXmlElement* e = root->FirstChildElement("Key2"))
        keys.key2 = textOf(e);
    // A missing or non-numeric "Ver" gives version 0 and does not refuse the file; missing keys
    // show up through complete().
    if (const TiXmlElement* e = root->FirstChildElement("Ver"))
        keys.keyVer = leadingInteger(textOf(e));
    return keys;
}

// Element names and the root must stay the ones parseKeyFile looks for, as it matches them
// exactly. Escaping keeps a "<" or "&" in a key from breaking the document.
std::string keyFileXml(const PassportKeys& keys) {
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<XmlKey>\n";
    out += "    <Key1>" + escapeXml(keys.key1) + "</Key1>\n";
    out += "    <Key2>" + escapeXml(keys.key2) + "</Key2>\n";
    out += "    <Ver>" + std::to_string(keys.keyVer) + "</Ver>\n";
    out += "</XmlKey>\n";
    return out;
}

std::optional<KeyTexts> splitKeyTexts(std::string_view text) {
    const std::size_t bar = text.find('|');
    // Base64 has no "|", so a second bar means the text is not a pair of keys.
    if (bar == std::string_view::npos || text.find('|', bar + 1) != std::string_view::npos)
        return std::nullopt;
    KeyTexts k{std::string(text.substr(0, bar)), std::string(text.substr(bar + 1))};
    if (k.key1.empty() || k.key2.empty())
        return std::nullopt;
    return k;
}

}  // namespace lumora::passport
