/*
 * Stores a reply's values as bytes, line by line, and converts them to numbers only when asked.
 * AddParam fills a line during parsing; the value getters of CRetParse reach it through Line,
 * which turns a bad line number into null, so they answer as for an absent name.
 */
#include "VeltranaAT/RetParse.h"

#include <algorithm>
#include <cstring>

#include "VeltranaAT/ATText.h"

namespace vat {

bool CAtCmdParam::AddParam(const char* name, const char* value, unsigned length) {
    // A null value is accepted with length 0 and stored as an empty one.
    if (name == nullptr || (value == nullptr && length != 0))
        return false;
    const std::size_t nameLength = std::strlen(name);
    if (nameLength > kMaxName || length > kMaxValue)
        return false;
    values_.try_emplace(std::string(name, nameLength), value ? std::string(value, length) : "");
    return true;
}

unsigned CAtCmdParam::GetParam(const char* name, char* out, std::size_t capacity) const {
    if (name == nullptr || out == nullptr)
        return 0;
    const auto v = Find(name);
    if (!v)
        return 0;
    const std::size_t n = std::min(v->size(), capacity);
    std::memcpy(out, v->data(), n);
    return static_cast<unsigned>(n);
}

std::optional<std::string_view> CAtCmdParam::Find(std::string_view name) const {
    const auto it = values_.find(name);
    if (it == values_.end())
        return std::nullopt;
    // A view into the stored string: valid while this object lives, since a value once added is
    // not replaced.
    return std::string_view(it->second);
}

const CAtCmdParam* CRetParse::Line(int line) const {
    if (line < 0 || static_cast<std::size_t>(line) >= lines_.size())
        return nullptr;
    return lines_[static_cast<std::size_t>(line)].get();
}

int CRetParse::GetParamSize(int line) const {
    const CAtCmdParam* l = Line(line);
    return l ? static_cast<int>(l->Size()) : 0;
}

int CRetParse::GetParam(const char* name, char* out, int line, std::size_t capacity) const {
    const CAtCmdParam* l = Line(line);
    if (l == nullptr || out == nullptr)
        return 0;
    return static_cast<int>(l->GetParam(name, out, capacity));
}

bool CRetParse::GetParam(const char* name, unsigned& out, int line) const {
    // Cleared first, so a caller that ignores the answer reads 0 instead of an old value.
    out = 0;
    const CAtCmdParam* l = Line(line);
    const auto v = l && name ? l->Find(name) : std::nullopt;
    if (!v)
        return false;
    const auto n = LeadingDecimal(*v);
    out = n ? static_cast<unsigned>(*n) : 0;
    return true;
}

int CRetParse::GetParam(const char* name, int line) const {
    const CAtCmdParam* l = Line(line);
    const auto v = l && name ? l->Find(name) : std::nullopt;
    if (!v)
        return -1;
    const auto n = LeadingDecimal(*v);
    // Text without a leading number gives 0, which sets it apart from the -1 of an absent name.
    return n ? static_cast<int>(*n) : 0;
}

std::optional<std::string> CRetParse::GetText(const char* name, int line) const {
    const CAtCmdParam* l = Line(line);
    const auto v = l && name ? l->Find(name) : std::nullopt;
    if (!v)
        return std::nullopt;
    // A copy, so the text stays usable after the result is gone.
    return std::string(*v);
}

}  // namespace vat
