/*
 * Reads the operator's answers and builds the login form, keeping no state. Each parser loads the
 * text into a document local to the call and copies strings out of it, because the element
 * pointers die with that document. The gateway, authentication and logoff parsers take the XML as
 * given, and return an empty result, not nullopt, when the XML is good but their element is
 * missing. The account and password parsers first cut the XML out of its comment markers and
 * lower-case it.
 */
#include "LMNetMgr/OperatorReplies.h"

#include <algorithm>
#include <charconv>

#include "platform/xml/SafeXml.h"

namespace lmnet {
namespace {

std::string lower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; });
    return out;
}

std::string trimmed(std::string_view s) {
    const auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!s.empty() && isSpace(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && isSpace(s.back()))
        s.remove_suffix(1);
    return std::string(s);
}

// Accepts null, so callers can pass a child lookup straight in. A missing element and one without
// text both give an empty string.
std::string textOf(const TiXmlElement* e) {
    const char* t = e ? e->GetText() : nullptr;
    return t ? trimmed(t) : std::string();
}

// The whole trimmed text must be the number: " 50 " gives 50, while "50a", "+5", an empty text and
// a value too large for int give nullopt.
std::optional<int> number(std::string_view s) {
    const std::string t = trimmed(s);
    int v = 0;
    const char* end = t.data() + t.size();
    const auto [p, ec] = std::from_chars(t.data(), end, v);
    if (t.empty() || ec != std::errc() || p != end)
        return std::nullopt;
    return v;
}

// The document's root element, or null when the text is no XML document.
const TiXmlElement* rootOf(TiXmlDocument& doc, std::string_view xml) {
    if (!lumora::parseXml(doc, xml))
        return nullptr;
    return doc.RootElement();
}

// The first name must be the root's own; each later one is looked up among direct children. Names
// compare with case, and only the first child of a name is entered, with no second try at a later
// sibling.
const TiXmlElement* path(const TiXmlElement* root, std::initializer_list<const char*> names) {
    auto it = names.begin();
    if (!root || it == names.end() || std::string_view(root->Value()) != *it)
        return nullptr;
    const TiXmlElement* e = root;
    for (++it; e && it != names.end(); ++it)
        e = e->FirstChildElement(*it);
    return e;
}

// Searches depth first, so a match nested in an earlier child wins over a later sibling. The
// starting element itself is not tested.
const TiXmlElement* findFirst(const TiXmlElement* e, const char* name) {
    for (const TiXmlElement* c = e ? e->FirstChildElement() : nullptr; c;
         c = c->NextSiblingElement()) {
        if (std::string_view(c->Value()) == name)
            return c;
        if (const TiXmlElement* d = findFirst(c, name))
            return d;
    }
    return nullptr;
}

}  // namespace

std::string cutOutXml(std::string_view text) {
    static constexpr std::string_view kOpen = "<!--\r\n";
    static constexpr std::string_view kClose = "\r\n-->";
    const auto a = text.find(kOpen);
    if (a != std::string_view::npos) {
        // The search starts behind the opening marker. For "<!--\r\n<a/>\r\n-->" a is 0, the
        // marker takes 6 characters and b is 10, which leaves 10 - 0 - 6 = 4 characters, "<a/>".
        const auto b = text.find(kClose, a + kOpen.size());
        if (b != std::string_view::npos)
            return std::string(text.substr(a + kOpen.size(), b - a - kOpen.size()));
    }
    return std::string(text);
}

std::optional<GatewayRedirect> parseGatewayRedirect(std::string_view xml) {
    TiXmlDocument doc;
    const TiXmlElement* root = rootOf(doc, xml);
    if (!root)
        return std::nullopt;
    GatewayRedirect r;
    // Only a direct child of the root is taken. Without one, the result holds two empty addresses,
    // so a caller has to check loginUrl as well as the optional.
    if (const TiXmlElement* redirect = root->FirstChildElement("Redirect")) {
        r.loginUrl = textOf(redirect->FirstChildElement("LoginURL"));
        r.abortLoginUrl = textOf(redirect->FirstChildElement("AbortLoginURL"));
    }
    return r;
}

std::optional<AuthenticationReply> parseAuthenticationReply(std::string_view xml) {
    TiXmlDocument doc;
    const TiXmlElement* root = rootOf(doc, xml);
    if (!root)
        return std::nullopt;
    AuthenticationReply r;
    if (const TiXmlElement* reply = root->FirstChildElement("AuthenticationReply")) {
        if (const TiXmlElement* code = reply->FirstChildElement("ResponseCode"))
            r.responseCode = number(textOf(code));
        r.logoffUrl = textOf(reply->FirstChildElement("LogoffURL"));
    }
    return r;
}

std::optional<LogoffReply> parseLogoffReply(std::string_view xml) {
    TiXmlDocument doc;
    const TiXmlElement* root = rootOf(doc, xml);
    if (!root)
        return std::nullopt;
    LogoffReply r;
    // The root is compared here because findFirst looks only below the element it is given.
    const TiXmlElement* reply =
        std::string_view(root->Value()) == "LogoffReply" ? root : findFirst(root, "LogoffReply");
    if (reply) {
        r.found = true;
        // Fields keep document order and repeated names stay as separate entries, which is why
        // this is a list of pairs and not a map.
        for (const TiXmlElement* c = reply->FirstChildElement(); c; c = c->NextSiblingElement())
            r.fields.emplace_back(c->Value(), textOf(c));
    }
    return r;
}

std::optional<std::string> parseAccountQuery(std::string_view text) {
    // Lower-casing covers the values as well as the tags, so the names passed to path() must be
    // lower-case. A phone element without text gives an empty string, not nullopt.
    const std::string xml = lower(cutOutXml(text));
    TiXmlDocument doc;
    const TiXmlElement* phone = path(rootOf(doc, xml), {"queryphonenofromimsi", "phone"});
    if (!phone)
        return std::nullopt;
    return textOf(phone);
}

int parsePasswordCode(std::string_view text) {
    const std::string xml = lower(cutOutXml(text));
    TiXmlDocument doc;
    const TiXmlElement* root = rootOf(doc, xml);
    const TiXmlElement* code = path(root, {"result", "code"});
    // The two paths need different root names, so at most one can match. A null root passes
    // through both and ends as -1.
    if (!code)
        code = path(root, {"root", "result", "code"});
    if (!code)
        return -1;
    // An answer whose code really is -1 looks the same as one that could not be read.
    return number(textOf(code)).value_or(-1);
}

bool isMobileNumber(std::string_view user) {
    // The length test comes first, so front() is never called on an empty view.
    return user.size() == 11 && user.front() == '1' &&
           std::all_of(user.begin(), user.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string portalUserName(std::string_view user, std::string_view province,
                           std::string_view realmDomain) {
    if (user.find('@') != std::string_view::npos)
        return std::string(user);
    std::string out(user);
    out += isMobileNumber(user) ? "@cw." : "@wlan.";
    out += province;
    out += '.';
    out += realmDomain;
    return out;
}

std::string portalLoginBody(std::string_view user, std::string_view password,
                            std::string_view province, std::string_view originatingServer,
                            std::string_view realmDomain) {
    // The realm is added here, so callers can pass the user name as typed.
    return "button=Login&UserName=" + portalUserName(user, province, realmDomain) +
           "&Password=" + std::string(password) +
           "&FNAME=0&OriginatingServer=" + std::string(originatingServer);
}

}  // namespace lmnet
