/*
 * Collects the sub-commands and values of one AT command call and renders them into command text
 * as the description store prescribes. AddCmd opens a sub-command, and the setters, AddParam and
 * AddBody act on the one opened last. BuildCmd then looks up each description, checks and formats
 * the values, and fills both the link's record and the shared entry. Only a complete build is
 * queued, and guid_ is set after that, so it also tells the destructor that there is an entry to
 * remove.
 */
#include "VeltranaAT/CmdInfo.h"

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>
#include <cstdio>
#include <cstring>
#include <optional>

#include "VeltranaAT/ATLog.h"
#include "VeltranaAT/ATText.h"
#include "VeltranaAT/XmlParser.h"

namespace vat {
namespace {

// The characters that end a command line, the text after a prompt, or a quoted value.
bool HasForbiddenCharacter(const std::string& value) {
    return value.find_first_of("\"\r\n\x1a\x1b") != std::string::npos;
}

// A whole decimal number: an optional sign and digits, nothing else.
std::optional<long long> StrictDecimal(const std::string& v) {
    std::size_t i = 0;
    if (i < v.size() && (v[i] == '+' || v[i] == '-'))
        ++i;
    // A lone sign has no digits and is refused. The limit of 18 digits keeps stoll from throwing:
    // 999999999999999999 fits in a long long, while some 19-digit numbers do not.
    if (i == v.size() || v.size() - i > 18)
        return std::nullopt;
    for (std::size_t j = i; j < v.size(); ++j) {
        if (v[j] < '0' || v[j] > '9')
            return std::nullopt;
    }
    return std::stoll(v);
}

// A format cut at its one conversion, so that the number case can be rebuilt with a length
// modifier of its own. For example, %03d%% gives an empty before, the spec %03, the kind d and %
// as after.
struct Conversion {
    std::string before;  // literal text, "%%" already made "%"
    std::string spec;    // "%" flags width precision
    char kind = 0;       // the conversion character
    std::string after;
};

// Exactly one conversion, no length modifier.
std::optional<Conversion> ParseFormat(const std::string& fmt) {
    Conversion c;
    std::string* literal = &c.before;
    for (std::size_t i = 0; i < fmt.size(); ++i) {
        if (fmt[i] != '%') {
            literal->push_back(fmt[i]);
            continue;
        }
        if (i + 1 < fmt.size() && fmt[i + 1] == '%') {
            literal->push_back('%');
            ++i;
            continue;
        }
        if (c.kind != 0)
            return std::nullopt;
        std::size_t j = i + 1;
        while (j < fmt.size() && std::strchr("-+ #0", fmt[j]) != nullptr)
            ++j;
        while (j < fmt.size() && fmt[j] >= '0' && fmt[j] <= '9')
            ++j;
        if (j < fmt.size() && fmt[j] == '.') {
            ++j;
            while (j < fmt.size() && fmt[j] >= '0' && fmt[j] <= '9')
                ++j;
        }
        // Refuses a % with no conversion character after it and a spec of more than 8 characters,
        // the % included. A length modifier is not skipped: in %ld the l becomes the kind, which
        // both callers reject.
        if (j >= fmt.size() || j - i > 8)
            return std::nullopt;
        c.spec = fmt.substr(i, j - i);
        c.kind = fmt[j];
        i = j;
        literal = &c.after;
    }
    if (c.kind == 0)
        return std::nullopt;
    return c;
}

}  // namespace

bool FormatStringParam(const std::string& fmt, const std::string& value, std::string& out) {
    if (fmt.empty()) {
        out = value;
        return true;
    }
    const auto c = ParseFormat(fmt);
    // Only a bare %s passes, because a width or precision could pad or cut the value. The parts
    // are joined as strings, so a %s between quotes turns internet into the same word in quotes.
    if (!c || c->kind != 's' || c->spec != "%")
        return false;
    out = c->before + value + c->after;
    return true;
}

bool FormatIntParam(const std::string& fmt, long long value, std::string& out) {
    const auto c = ParseFormat(fmt.empty() ? std::string("%d") : fmt);
    if (!c || std::strchr("diuxXo", c->kind) == nullptr)
        return false;
    // The ll matches the long long argument whatever the description wrote: %03d becomes %03lld,
    // and 7 gives 007.
    const std::string spec = c->spec + "ll" + c->kind;
    char buf[64];
    const int n = std::snprintf(buf, sizeof buf, spec.c_str(), value);
    // A width can exceed the buffer: %100d needs 100 characters, so it is refused rather than sent
    // cut short.
    if (n < 0 || static_cast<std::size_t>(n) >= sizeof buf)
        return false;
    out = c->before + std::string(buf, static_cast<std::size_t>(n)) + c->after;
    return true;
}

CCmdInfo::~CCmdInfo() {
    if (guid_[0] != '\0')
        CCmdQueue::GetInstance()->Remove(guid_);
}

bool CCmdInfo::AddCmd(const char* name) {
    // current_ is the index of the last sub-command, -1 for none, so at 5 all six places are
    // taken.
    if (current_ + 1 >= kMaxSubCommands || name == nullptr)
        return false;
    ++current_;
    subs_[static_cast<std::size_t>(current_)] = Sub{name, 0, 0, {}};
    return true;
}

void CCmdInfo::SetCmdAction(unsigned form) {
    if (current_ >= 0)
        subs_[static_cast<std::size_t>(current_)].action = form;
}

void CCmdInfo::SetCmdPrior(unsigned priority) {
    if (current_ >= 0)
        subs_[static_cast<std::size_t>(current_)].priority = priority;
}

bool CCmdInfo::AddParam(const char* name, const char* value, int length) {
    if (current_ < 0 || name == nullptr || std::strlen(name) > kMaxParamName || length < 0 ||
        static_cast<std::size_t>(length) > kMaxValue || (value == nullptr && length != 0)) {
        refused_ = true;
        return false;
    }
    subs_[static_cast<std::size_t>(current_)].params.push_back(
        {name, std::string(value ? value : "", static_cast<std::size_t>(length)), false});
    return true;
}

bool CCmdInfo::AddParam(const char* name, unsigned number) {
    const std::string text = std::to_string(number);
    return AddParam(name, text.c_str(), static_cast<int>(text.size()));
}

bool CCmdInfo::AddBody(const char* name, const char* bytes, int length) {
    if (current_ < 0 || name == nullptr || std::strlen(name) > kMaxParamName || length < 0 ||
        static_cast<std::size_t>(length) > kMaxBodyText || (bytes == nullptr && length != 0)) {
        refused_ = true;
        return false;
    }
    subs_[static_cast<std::size_t>(current_)].params.push_back(
        {name, std::string(bytes ? bytes : "", static_cast<std::size_t>(length)), true});
    return true;
}

// Returns a byte count, not an index. The first value added under a name wins, as in BuildCmd; a
// missing value, an empty one and a null out all give 0.
int CCmdInfo::FindParamIndex(const char* name, int sub, char* out, std::size_t capacity) const {
    if (name == nullptr || sub < 0 || sub > current_)
        return 0;
    for (const Param& p : subs_[static_cast<std::size_t>(sub)].params) {
        if (p.name == name) {
            const std::size_t n = std::min(p.value.size(), capacity);
            if (out != nullptr && n != 0)
                std::memcpy(out, p.value.data(), n);
            return static_cast<int>(out ? n : 0);
        }
    }
    return 0;
}

void CCmdInfo::CreateGuid(char* out) {
    // A generator per call: it only asks the system for random bytes. A thread_local one
    // whose destructor does work (Boost's generator holds a descriptor where getrandom is
    // missing) would keep the library mapped after dlclose for as long as any thread that made
    // a command lives.
    boost::uuids::random_generator generate;
    const std::string text = boost::uuids::to_string(generate());
    CopyText(out, 37, text);
}

bool CCmdInfo::Fail(std::string why) {
    error_ = std::move(why);
    return false;
}

bool CCmdInfo::BuildCmd(const CAtCmdDataPtr& data) {
    if (!data)
        return Fail("no command data");
    if (built_)
        return Fail("built already");
    // Set before the checks that follow, so a build that fails there uses up the object too, and a
    // retry needs a new CCmdInfo.
    built_ = true;
    if (current_ < 0)
        return Fail("no sub-command");
    if (refused_)
        return Fail("a value was refused");
    CXmlParser* xml = CXmlParser::GetInstance();
    cmd_ = tagAT_CMD{};
    for (int i = 0; i <= current_; ++i) {
        const Sub& sub = subs_[static_cast<std::size_t>(i)];
        if (sub.name.size() > kMaxName)
            return Fail("command name longer than 30 characters: " + sub.name);
        const CATInfoPtr info = xml->GetAtInfo(sub.name.c_str(), sub.action);
        if (!info) {
            LogLine("[VeltranaAT] error can't found at format:%s", sub.name.c_str());
            return Fail("no description of " + sub.name);
        }
        tagAT_CMD_ITEM& item = data->Item();
        // The item is about to be overwritten, so a reply it owns must be freed first. With
        // several sub-commands each pass reuses this item, and the last one stays in it for the
        // wait and the reply.
        delete[] item.pRes;
        item = tagAT_CMD_ITEM{};
        info->GetATInfo(&item);
        item.iPriority = static_cast<int32_t>(sub.priority);
        CreateGuid(item.szGuid);
        item.iAction = static_cast<int32_t>(sub.action);

        // For the plain and SET forms the values follow the pattern directly, so a separator such
        // as = has to be part of the pattern: AT+CMGF= with the value 1 gives AT+CMGF=1.
        std::string text = info->send_GetPattern();
        bool body = false;
        switch (sub.action) {
            case AT_ACTION_TEST:
                text += "=?";
                break;
            case AT_ACTION_READ:
                text += "?";
                break;
            case AT_ACTION_PLAIN:
            case AT_ACTION_SET: {
                std::string values;
                bool any = false;
                // The description's order decides, not the order of the AddParam calls. With a and
                // b described in that order, adding b as 2 and then a as 1 still gives 1,2.
                for (const tagPARAM_INFO& p : info->SendParams()) {
                    const Param* given = nullptr;
                    for (const Param& g : sub.params) {
                        if (g.name == p.name) {
                            given = &g;
                            break;
                        }
                    }
                    if (given == nullptr) {
                        if (p.required)
                            return Fail(sub.name + ": required parameter " + p.name + " missing");
                        continue;
                    }
                    if (given->body) {
                        // Only the text of an item that follows a prompt is sent unchecked.
                        if (!info->send_GetPattern().empty())
                            return Fail(sub.name + ": " + p.name + " is not a text item");
                        // Raises the length limit for this text; the pattern test below still
                        // applies to the value.
                        body = true;
                    } else if (HasForbiddenCharacter(given->value)) {
                        ConsoleLine("param:%s not support", p.name.c_str());
                        return Fail(sub.name + ": " + p.name + " holds a forbidden character");
                    }
                    bool patternError = false;
                    if (!p.pattern.Match(given->value, nullptr, &patternError)) {
                        if (patternError) {
                            ConsoleLine("\r\npattern:%s not support", p.pattern.Text().c_str());
                        } else {
                            ConsoleLine("param:%s not support", p.name.c_str());
                        }
                        return Fail(sub.name + ": " + p.name + " refused by its pattern");
                    }
                    std::string formatted;
                    bool ok = true;
                    // A dtype of 1 is formatted as text and 0 as a number; with another dtype the
                    // value goes out as given. A number must parse whole, so 12x fails instead of
                    // being sent as 12.
                    if (p.dtype == 1) {
                        ok = FormatStringParam(p.fmt, given->value, formatted);
                    } else if (p.dtype == 0) {
                        const auto number = StrictDecimal(given->value);
                        ok = number && FormatIntParam(p.fmt, *number, formatted);
                    } else {
                        formatted = given->value;
                    }
                    if (!ok)
                        return Fail(sub.name + ": " + p.name + " cannot be formatted");
                    if (any)
                        values += ',';
                    values += formatted;
                    any = true;
                }
                text += values;
                if (text.empty())
                    return Fail(sub.name + ": nothing to send");
                break;
            }
            default:
                return Fail(sub.name + ": unknown form " + std::to_string(sub.action));
        }
        // Command text stops at 261 bytes so that the zeroed szText keeps a NUL after it. A body
        // may fill all 262, and then only uiTextLen marks its end.
        const std::size_t limit = body ? kMaxBodyText : kMaxCommandText;
        if (text.size() > limit)
            return Fail(sub.name + ": text longer than " + std::to_string(limit) + " bytes");
        std::memset(item.szText, 0, sizeof item.szText);
        std::memcpy(item.szText, text.data(), text.size());
        item.uiTextLen = static_cast<uint32_t>(text.size());

        // The record gets a copy without the reply pointer, because the entry alone owns and frees
        // that buffer.
        tagAT_CMD_ITEM copy = item;
        copy.pRes = nullptr;
        copy.uiResLen = 0;
        cmd_.stItem[cmd_.uiCount++] = copy;
    }
    // Queued last, when the record and the item are complete, since other threads can find the
    // entry from here on. A failure leaves guid_ empty, so Execute refuses the command and the
    // destructor removes nothing.
    if (!CCmdQueue::GetInstance()->AddToQueue(data)) {
        queueRefused_ = true;
        return Fail("the command queue is not accepting");
    }
    CopyText(guid_, sizeof guid_, data->Item().szGuid);
    return true;
}

}  // namespace vat
