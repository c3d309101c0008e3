#pragma once
// The one way the suite hands bytes to TinyXML (the XML library of every reader here).
//
// TinyXML 2.6 needs help with outside input: it reads a few bytes past the terminating zero
// when the text ends inside a UTF-8 sequence or an entity, and it recurses once per nesting
// level. parseXml() therefore parses a copy followed by zero padding, and refuses documents
// nested deeper than `maxDepth` before TinyXML sees them. Whitespace inside texts is kept as
// written (one process-wide TinyXML setting, always set to the same value).
//
// Never call TiXmlDocument::LoadFile or Parse directly: read the bytes, then parseXml().
#include <tinyxml.h>

#include <string>
#include <string_view>

namespace lumora {

constexpr int kMaxXmlDepth = 256;

// True when `doc` holds the parsed document; otherwise false with a reason in *error.
bool parseXml(TiXmlDocument& doc, std::string_view bytes, std::string* error = nullptr,
              int maxDepth = kMaxXmlDepth);

// The deepest element nesting of `bytes` (a cheap scan that skips comments, CDATA, processing
// instructions, declarations and quoted attribute values); -1 when it exceeds `limit`.
int xmlNestingDepth(std::string_view bytes, int limit);

// `text` escaped for an XML text or a double-quoted attribute value: &, <, >, " as entities
// and CR as a character reference (a raw CR is read back as LF).
std::string escapeXml(std::string_view text);

}  // namespace lumora
