/*
 * Turns the XML bodies of login, registration and update replies into plain values, and builds the
 * strings that go with them: error keys, the sign-on address and readable sizes. Each parser gets
 * its root element from one shared helper and copies what it needs out of a local document, so no
 * result points into the XML. An unusable body is reported apart from a readable one that lacks
 * the expected elements. The update answer is then judged by a separate step, which decides
 * whether there is an address worth offering.
 */
#include "LumoraClient/ClientReplies.h"

#include <tinyxml.h>

#include <climits>
#include <cstdio>
#include <initializer_list>

#include "accountlogin/TextConv.h"
#include "platform/xml/SafeXml.h"

namespace lumora::client {

namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Returns a view into the caller's characters, so it must not outlive them; an all-blank input
// gives an empty view.
std::string_view trimmed(std::string_view s) {
    while (!s.empty() && isBlank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && isBlank(s.back()))
        s.remove_suffix(1);
    return s;
}

// A missing attribute reads as an empty string, because building a std::string from a null pointer
// is undefined. Callers therefore cannot tell absent from empty.
std::string attribute(const TiXmlElement& e, const char* name) {
    const char* v = e.Attribute(name);
    return v ? std::string(v) : std::string();
}

// The element's own text: its direct text children joined (CDATA included).
std::string textOf(const TiXmlElement& e) {
    std::string out;
    for (const TiXmlNode* n = e.FirstChild(); n; n = n->NextSibling())
        if (const TiXmlText* t = n->ToText())
            out += t->Value();
    return out;
}

// Folds only the letters A to Z and compares other bytes as they are, so the result does not
// depend on the locale.
bool equalsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

// The returned element belongs to doc, which must stay alive while it is used. Null stands for an
// empty body, one that does not parse, or one without a root.
const TiXmlElement* rootOf(TiXmlDocument& doc, std::string_view body) {
    if (body.empty() || !parseXml(doc, body))
        return nullptr;
    return doc.RootElement();
}

// The first element, in document order, on the path of child names below `from`.
const TiXmlElement* firstOnPath(const TiXmlElement* from,
                                std::initializer_list<const char*>::const_iterator begin,
                                std::initializer_list<const char*>::const_iterator end) {
    // An empty path matches the starting element. Otherwise the search backtracks: if the first
    // item lacks the rest of the path, the next item of that name is tried, so a value found may
    // come from a later sibling.
    if (begin == end)
        return from;
    for (const TiXmlElement* c = from->FirstChildElement(*begin); c;
         c = c->NextSiblingElement(*begin))
        if (const TiXmlElement* found = firstOnPath(c, begin + 1, end))
            return found;
    return nullptr;
}

// No value means the path does not exist; an element that exists without text gives an empty
// string.
std::optional<std::string> textOnPath(const TiXmlElement* root,
                                      std::initializer_list<const char*> path) {
    if (const TiXmlElement* e = firstOnPath(root, path.begin(), path.end()))
        return textOf(*e);
    return std::nullopt;
}

}  // namespace

// Skips blanks, takes one optional sign and stops at the first character that is not a digit: "
// -12x" gives -12, and text without digits gives 0.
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
        // Tested before multiplying, since signed overflow is undefined. Values too large are
        // clamped to the end of the range that matches the sign.
        if (v > (LLONG_MAX - d) / 10)
            return negative ? LLONG_MIN : LLONG_MAX;
        v = v * 10 + d;
    }
    return negative ? -v : v;
}

LoginReply parseLoginReply(std::string_view body) {
    LoginReply r;
    TiXmlDocument doc;
    const TiXmlElement* root = rootOf(doc, body);
    if (!root)
        return r;
    // Holds unless a Result element turns up, so a well-formed reply without one stays distinct
    // from an unusable body.
    r.kind = LoginReply::Kind::NoResult;
    for (const TiXmlElement* e = root->FirstChildElement(); e; e = e->NextSiblingElement()) {
        const std::string_view name = e->Value();
        if (name == "Result") {
            r.code = std::string(trimmed(attribute(*e, "Code")));
            // Compared as text, so a missing Code, or one such as "00", is a failure as well.
            // Elements after a failed Result are not read.
            if (r.code != "0") {
                r.kind = LoginReply::Kind::Failure;
                r.errMsg = attribute(*e, "ErrMsg");
                return r;
            }
            r.kind = LoginReply::Kind::Success;
        } else if (name == "UserInfo") {
            r.values["UserID"] = attribute(*e, "UserID");
            r.values["UserName"] = attribute(*e, "UserName");
        } else if (name == "PassPortToken") {
            r.values["PassportToken"] = attribute(*e, "Val");
        } else {
            // Other elements are stored under their own name; a repeated name overwrites the
            // earlier value.
            r.values[std::string(name)] = attribute(*e, "Val");
        }
    }
    return r;
}

// Codes below -3006 share one general key: -3006 gives "Passport_Error_-3006", while -3007 gives
// "Passport_Error".
std::string loginErrorKey(std::string_view code) {
    if (leadingInteger(code) < -3006)
        return "Passport_Error";
    return "Passport_Error_" + std::string(code);
}

// Element names match in any letter case. A later phone replaces an earlier one, but once
// registered is true a later zero does not reset it.
std::optional<RegistrationAnswer> parseRegistrationAnswer(std::string_view body) {
    TiXmlDocument doc;
    const TiXmlElement* root = rootOf(doc, body);
    if (!root)
        return std::nullopt;
    RegistrationAnswer a;
    for (const TiXmlElement* e = root->FirstChildElement(); e; e = e->NextSiblingElement()) {
        const std::string_view name = e->Value();
        if (equalsNoCase(name, "phone"))
            a.phone = textOf(*e);
        else if (equalsNoCase(name, "registered") && leadingInteger(textOf(*e)) != 0)
            a.registered = true;
    }
    return a;
}

std::optional<UpdateAnswer> parseUpdateAnswer(std::string_view body) {
    TiXmlDocument doc;
    const TiXmlElement* root = rootOf(doc, body);
    if (!root)
        return std::nullopt;
    UpdateAnswer a;
    // A different root leaves the answer at its defaults, which is not the same as no answer at
    // all.
    if (std::string_view(root->Value()) != "response")
        return a;
    if (const auto v = textOnPath(root, {"value"}))
        a.value = leadingInteger(*v);
    a.description = textOnPath(root, {"updates", "item", "descript"});
    a.url = textOnPath(root, {"updates", "item", "pkgxmls", "pkgxml", "pkglist", "pkg", "url"});
    return a;
}

UpdateVerdict updateVerdict(const UpdateAnswer& answer) {
    if (answer.value != 1 || !answer.url)
        return UpdateVerdict::Latest;
    // The address goes to the browser: a web address, nothing a browser would open locally.
    const std::string_view url = trimmed(*answer.url);
    for (const std::string_view scheme :
         {std::string_view("https://"), std::string_view("http://")})
        if (url.size() > scheme.size() && equalsNoCase(url.substr(0, scheme.size()), scheme))
            return UpdateVerdict::Update;
    return UpdateVerdict::Latest;
}

std::string signOnAddress(std::string_view base, const SignOnTokens& tokens,
                          std::string_view target) {
    using lumora::login::urlencode;
    std::string out(base);
    // The tokens are encoded because a raw & or = in one would break up the query.
    out += "?PassPortToken=" + urlencode(tokens.passportToken);
    out += "&UDBToken=" + urlencode(tokens.udbToken);
    out += "&UserToken=" + urlencode(tokens.userToken);
    out += "&Token=" + urlencode(tokens.token);
    out += "&RedirectUrl=";
    out += target;
    return out;
}

// Picks the unit by size, prints two decimals and drops zeros at both ends: 1536 bytes is 1.50 and
// becomes "1.5 KB".
std::string stringUnit(std::uint64_t bytes) {
    constexpr std::uint64_t kGB = 1ull << 30;
    constexpr std::uint64_t kMB = 1ull << 20;
    const float count = static_cast<float>(bytes);
    float value = 0;
    const char* unit = "KB";
    if (bytes >= kGB) {
        value = count / static_cast<float>(kGB);
        unit = "GB";
    } else if (bytes < kMB) {
        value = count / 1024.0f;
    } else {
        value = count / static_cast<float>(kMB);
        unit = "MB";
    }
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.2f", static_cast<double>(value));
    std::string_view number(buf);
    while (!number.empty() && number.front() == '0')
        number.remove_prefix(1);
    while (!number.empty() && number.back() == '0')
        number.remove_suffix(1);
    // Only the point is left when the value rounds to 0.00, as for 0 to 5 bytes.
    if (number == ".")
        return "---";
    return std::string(number) + " " + unit;
}

}  // namespace lumora::client
