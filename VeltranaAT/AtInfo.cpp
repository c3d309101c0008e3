/*
 * Turns one XML variant of a command or report into length-checked fields and compiled patterns,
 * and copies the command side of them into a request item. ParseCommand() works through the
 * element from its own attributes to the send and then the receive children, and stops at the
 * first text it refuses, leaving the reason in error_. GetATInfo() only reads the stored fields,
 * so it gives a complete item only after a ParseCommand() that returned true.
 */
#include "VeltranaAT/AtInfo.h"

#include <tinyxml.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "VeltranaAT/ATText.h"

namespace vat {
namespace {

const char* Attr(const TiXmlElement* e, const char* name) {
    return e ? e->Attribute(name) : nullptr;
}

// A child's text without the blanks and line ends of the file's layout.
std::string ElementText(const TiXmlElement* e) {
    const char* t = e ? e->GetText() : nullptr;
    return t ? std::string(Trim(t)) : std::string();
}

int32_t FormOf(const char* type) {
    // The words are case-sensitive: "set" is unknown and, like a missing type, counts as plain.
    if (type == nullptr)
        return AT_ACTION_PLAIN;
    if (std::strcmp(type, "SET") == 0)
        return AT_ACTION_SET;
    if (std::strcmp(type, "READ") == 0)
        return AT_ACTION_READ;
    if (std::strcmp(type, "TEST") == 0)
        return AT_ACTION_TEST;
    if (std::strcmp(type, "URC") == 0)
        return AT_ACTION_URC;
    return AT_ACTION_PLAIN;
}

int32_t EncodingOf(const char* ecode) {
    static constexpr std::pair<const char*, int32_t> kWords[] = {
        {"book", 1}, {"invertnumber", 2}, {"serializenumber", 3},
        {"ucs2", 4}, {"pdu", 5},          {"7bit", 6},
    };
    if (ecode == nullptr)
        return 0;
    for (const auto& [word, code] : kWords) {
        if (std::strcmp(ecode, word) == 0)
            return code;
    }
    return 0;
}

int32_t DecimalOr(const char* text, int32_t fallback) {
    if (text == nullptr)
        return fallback;
    // Text after the number is ignored ("12ab" gives 12), and text without a leading number gives
    // the fallback. LeadingDecimal() stays within the int range, so the cast loses nothing.
    const auto v = LeadingDecimal(text);
    return v ? static_cast<int32_t>(*v) : fallback;
}

void CopyField(char* field, std::size_t size, const std::string& text) {
    CopyText(field, size, text);
}

}  // namespace

// A bad expression does not throw out of the constructor: re_ stays null, which marks the pattern
// invalid, while Text() still returns what was given. Copies share the one compiled expression.
CPattern::CPattern(std::string text) : text_(std::move(text)) {
    try {
        re_ = std::make_shared<const boost::regex>(text_, boost::regex::perl);
    } catch (const std::exception&) {
        re_.reset();
    }
}

bool CPattern::Match(std::string_view text, boost::match_results<const char*>* groups,
                     bool* error) const {
    // Set before the early return, so a caller can tell an unusable pattern from a text that
    // merely differs.
    if (error)
        *error = !re_;
    if (!re_)
        return false;
    try {
        boost::match_results<const char*> local;
        auto& m = groups ? *groups : local;
        // The groups point into `text` and hold no copies, so the bytes behind it must outlive
        // them.
        return boost::regex_match(text.data(), text.data() + text.size(), m, *re_);
    } catch (const std::exception&) {
        // Boost gives up on a match that would take too long; the text does not match.
        if (error)
            *error = true;
        return false;
    }
}

// Expects a freshly made object: parameters are appended and absent attributes leave fields as
// they were, so a second call would mix two variants. On false, the fields read so far stay filled
// and `type` may already be set.
bool CATInfo::ParseCommand(const TiXmlElement* variant, const char* name, int& type) {
    const auto fail = [this](std::string why) {
        error_ = std::move(why);
        return false;
    };
    if (variant == nullptr || name == nullptr)
        return fail("no variant or no name");
    if (std::strlen(name) > kMaxName)
        return fail("name longer than 127 characters");
    name_ = name;
    // An absent attribute is no error and leaves the target alone, which is how failure_ stays
    // "ERROR"; an empty attribute does replace it.
    const auto bounded = [&](const char* text, std::size_t max, std::string& into,
                             const char* what) {
        if (text == nullptr)
            return true;
        if (std::strlen(text) > max) {
            error_ = std::string(what) + " longer than " + std::to_string(max) + " characters";
            return false;
        }
        into = text;
        return true;
    };
    if (!bounded(Attr(variant, "waitforevent"), kMaxWaitForEvent, waitForEvent_, "waitforevent"))
        return false;
    type_ = FormOf(Attr(variant, "type"));
    type = type_;

    if (const TiXmlElement* send = variant->FirstChildElement("sendformat")) {
        if (!bounded(Attr(send, "end"), kMaxToken, end_, "end") ||
            !bounded(Attr(send, "failure"), kMaxToken, failure_, "failure") ||
            !bounded(Attr(send, "return"), kMaxToken, return_, "return")) {
            return false;
        }
        // A missing, non-numeric, zero or negative time-out ends up as 2000; "500" stays 500.
        timeout_ = DecimalOr(Attr(send, "timeout"), 2000);
        if (timeout_ <= 0)
            timeout_ = 2000;
        command_ = ElementText(send);
        if (command_.size() > kMaxCommand)
            return fail("command text longer than 259 characters");
    }
    // Serves both parameter lists. A missing list runs the loop zero times and succeeds with no
    // parameters. With `sending` false, pattern and fmt are neither read nor length-checked.
    const auto readParams = [&](const TiXmlElement* list, std::vector<tagPARAM_INFO>& into,
                                bool sending) {
        for (const TiXmlElement* p = list ? list->FirstChildElement() : nullptr; p;
             p = p->NextSiblingElement()) {
            tagPARAM_INFO info;
            info.name = p->Value() ? p->Value() : "";
            if (info.name.size() > kMaxParamName) {
                error_ = "parameter name longer than 49 characters";
                return false;
            }
            std::string pattern, fmt;
            if (sending && (!bounded(Attr(p, "pattern"), kMaxParamText, pattern, "pattern") ||
                            !bounded(Attr(p, "fmt"), kMaxParamText, fmt, "fmt"))) {
                return false;
            }
            // Without a pattern attribute this compiles the empty text, so only an empty value
            // matches.
            info.pattern = CPattern(pattern);
            info.fmt = fmt;
            const char* required = Attr(p, "required");
            info.required = required && std::strcmp(required, "true") == 0;
            info.paramindex = DecimalOr(Attr(p, "paramindex"), 0);
            const char* dtype = Attr(p, "dtype");
            info.dtype = dtype == nullptr                    ? 2
                         : std::strcmp(dtype, "int") == 0    ? 0
                         : std::strcmp(dtype, "string") == 0 ? 1
                                                             : 2;
            info.encoding = EncodingOf(Attr(p, "ecode"));
            into.push_back(std::move(info));
        }
        return true;
    };
    if (!readParams(variant->FirstChildElement("sendparam"), sendParams_, true))
        return false;

    if (const TiXmlElement* recv = variant->FirstChildElement("recvformat")) {
        const char* pattern = Attr(recv, "pattern");
        std::string p = pattern ? pattern : "";
        // Too long for the field: an expression that matches nothing.
        recv_.pattern = CPattern(p.size() > kMaxRecvPattern ? "*" : p);
        const char* multiline = Attr(recv, "multiline");
        recv_.multiline = multiline && std::strcmp(multiline, "true") == 0;
        if (!bounded(Attr(recv, "split"), kMaxToken, recv_.split, "split") ||
            !bounded(Attr(recv, "type"), kMaxToken, recv_.type, "type")) {
            return false;
        }
        // The code must fit one byte: "13" waits for CR, "256" is refused, and a missing or
        // non-numeric value gives 0.
        recv_.end = DecimalOr(Attr(recv, "end"), 0);
        if (recv_.end < 0 || recv_.end > 255)
            return fail("end is no character code");
        const char* body = Attr(recv, "body");
        recv_.hexBody = body && std::strcmp(body, "hex") == 0;
    }
    return readParams(variant->FirstChildElement("recvparam"), recv_.params, false);
}

void CATInfo::GetATInfo(tagAT_CMD_ITEM* item) const {
    if (item == nullptr)
        return;
    CopyField(item->szWaitForEvent, sizeof item->szWaitForEvent, waitForEvent_);
    CopyField(item->szEnd, sizeof item->szEnd, end_);
    CopyField(item->szReturn, sizeof item->szReturn, return_);
    CopyField(item->szFailure, sizeof item->szFailure, failure_);
    CopyField(item->szName, sizeof item->szName, name_);
    // uiTextLen receives the bytes actually placed in szText, without the NUL, so the two agree
    // even when the command is cut to the field.
    const std::size_t n = std::min(command_.size(), sizeof item->szText - 1);
    std::memcpy(item->szText, command_.data(), n);
    item->szText[n] = '\0';
    item->uiTextLen = static_cast<uint32_t>(n);
    item->iTimeout = timeout_;
}

}  // namespace vat
