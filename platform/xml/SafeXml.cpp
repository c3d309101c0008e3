/*
 * Checks XML text before TinyXML parses it, and escapes text that is to be written as XML.
 * parseXml first runs xmlNestingDepth over the raw bytes, then parses a padded copy and turns each
 * kind of failure into false plus an optional message. escapeXml works apart from both. The only
 * state shared between calls is TinyXML's whitespace setting, made on the first parse.
 */
#include "platform/xml/SafeXml.h"

#include <mutex>

namespace lumora {
namespace {

// Longer than any run TinyXML reads past a zero: a 4-byte UTF-8 sequence or an entity name.
constexpr std::size_t kPadding = 16;

// Without an end mark this gives s.size(), so an unterminated comment or closing tag finishes the
// scan.
std::size_t skipPast(std::string_view s, std::size_t from, std::string_view end) {
    const auto at = s.find(end, from);
    return at == std::string_view::npos ? s.size() : at + end.size();
}

}  // namespace

int xmlNestingDepth(std::string_view s, int limit) {
    int depth = 0, deepest = 0;
    std::size_t i = 0;
    while (i < s.size()) {
        if (s[i] != '<') {
            ++i;
            continue;
        }
        const std::string_view rest = s.substr(i);
        // Comments and CDATA also begin with "<!", so they are tested before that general case,
        // which would stop at the first '>' inside them.
        if (rest.starts_with("<!--")) {
            i = skipPast(s, i + 4, "-->");
        } else if (rest.starts_with("<![CDATA[")) {
            i = skipPast(s, i + 9, "]]>");
        } else if (rest.starts_with("<?")) {
            i = skipPast(s, i + 2, "?>");
        } else if (rest.starts_with("<!")) {
            i = skipPast(s, i + 2, ">");
        } else if (rest.starts_with("</")) {
            // A stray closing tag leaves the depth at 0 and cannot offset later nesting:
            // "</a><b><c>" still gives 2.
            if (depth > 0)
                --depth;
            i = skipPast(s, i + 2, ">");
        } else {
            // An opening tag: find its end outside quoted attribute values.
            char quote = 0;
            std::size_t j = i + 1;
            for (; j < s.size(); ++j) {
                const char c = s[j];
                if (quote) {
                    if (c == quote)
                        quote = 0;
                } else if (c == '"' || c == '\'') {
                    quote = c;
                } else if (c == '>') {
                    break;
                }
            }
            // A tag cut off by the end of the text counts as opened, while "<a/>" adds no level.
            const bool selfClosing = j < s.size() && j > i + 1 && s[j - 1] == '/';
            if (!selfClosing) {
                if (++depth > deepest)
                    deepest = depth;
                if (deepest > limit)
                    return -1;
            }
            i = j + 1;
        }
    }
    return deepest;
}

std::string escapeXml(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    // Bytes of multi-byte UTF-8 characters never equal these ASCII ones, so they pass unchanged.
    // Escaped text is escaped again: "&lt;" becomes "&amp;lt;".
    for (const char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\r':
                out += "&#13;";
                break;
            default:
                out.push_back(c);
        }
    }
    return out;
}

bool parseXml(TiXmlDocument& doc, std::string_view bytes, std::string* error, int maxDepth) {
    static std::once_flag once;
    std::call_once(once, [] { TiXmlBase::SetCondenseWhiteSpace(false); });

    if (xmlNestingDepth(bytes, maxDepth) < 0) {
        if (error)
            *error = "XML nested deeper than " + std::to_string(maxDepth) + " levels";
        return false;
    }
    std::string padded;
    padded.reserve(bytes.size() + kPadding);
    padded.append(bytes);
    padded.append(kPadding, '\0');
    doc.Parse(padded.c_str(), nullptr, TIXML_ENCODING_UTF8);
    if (doc.Error()) {
        if (error)
            *error = "XML error at line " + std::to_string(doc.ErrorRow()) + ": " + doc.ErrorDesc();
        return false;
    }
    // A document without an element can still parse without error; refusing it lets callers use
    // RootElement() after true.
    if (!doc.RootElement()) {
        if (error)
            *error = "XML document holds no element";
        return false;
    }
    return true;
}

}  // namespace lumora
