/*
 * Turns a command name, a form and a list of values into one AT command, waits for the card's
 * answer and translates it into the integer codes the card interface returns. The command methods
 * build on Call, which runs a CCmdInfo through CCmdExecutor::RunCommand and records the ending as
 * an outcome with the parsed result and the raw reply. CmdCall::Code then maps the outcome to a
 * number. Commands that rely on a selected storage need _DV_GetMemStatus first, and the caller has
 * to hold StorageLock across both, because no method here takes it.
 */
#include "VeltranaAT/InsideMethod.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include "VeltranaAT/ATLog.h"
#include "VeltranaAT/ATText.h"
#include "VeltranaAT/AtInfo.h"
#include "VeltranaAT/CmdExecutor.h"
#include "VeltranaAT/XmlParser.h"

namespace vat {
namespace {

// RunCommand's codes for the first two outcomes, out of the range of every real code.
constexpr int kNotBuilt = INT_MIN;
// Must differ from kNotBuilt, since Call tells the two outcomes apart by these values alone.
constexpr int kNotHandedOver = INT_MIN + 1;

// Writes `out` only on success; with any other code the caller's buffer is unchanged. A reply that
// parsed but lacks the value gives an empty string and still 0.
int Identity(const char* node, const char* value, char* out, std::size_t capacity,
             int notHandedOver) {
    const CmdCall c = CInsideMethod::Call(node, AT_ACTION_PLAIN);
    const int code = c.Code(-1, notHandedOver);
    if (code != 0)
        return code;
    std::string text = c.result.GetText(value).value_or("");
    if (text.find_first_of("^+") != std::string::npos)
        text.clear();
    CopyText(out, capacity, text);
    return 0;
}

// A SET command whose description is optional: a card without it needs no setting, but a
// value the description refuses is a failure.
int OptionalSetting(const char* node, CInsideMethod::Params params, int notHandedOver) {
    // Checked before the call because Call reports a missing description and a refused value both
    // as NotBuilt. After this test, -1 from a command that was not built points to the value.
    if (!CInsideMethod::IsDescribed(node, AT_ACTION_SET))
        return 0;
    return CInsideMethod::Call(node, AT_ACTION_SET, params).Code(-1, notHandedOver);
}

// A command that was not built gives 0 here, so 0 does not prove that a value was read; callers
// have to look at `got`.
int Signal(const char* node, const char* name, unsigned& value, bool& got) {
    got = false;
    const CmdCall c = CInsideMethod::Call(node, AT_ACTION_PLAIN);
    const int code = c.Code(0, -1);
    // Code 0 alone also covers NotBuilt, whose result was never filled, so the outcome is tested
    // as well.
    if (c.outcome == CmdCall::Outcome::Done && code == 0)
        got = c.result.GetParam(name, value, 0);
    return code;
}

}  // namespace

const char* toString(CmdCall::Outcome outcome) {
    switch (outcome) {
        case CmdCall::Outcome::NotBuilt:
            return "not built";
        case CmdCall::Outcome::NotHandedOver:
            return "not handed over";
        case CmdCall::Outcome::TimedOut:
            return "timed out";
        case CmdCall::Outcome::NoReply:
            return "no reply";
        case CmdCall::Outcome::NotParsed:
            return "not parsed";
        case CmdCall::Outcome::Done:
            return "done";
    }
    return "?";
}

// May print, so it is best called once per command and its result kept, as the methods below do.
int CmdCall::Code(int notBuilt, int notHandedOver) const {
    switch (outcome) {
        case Outcome::NotBuilt:
            return notBuilt;
        case Outcome::NotHandedOver:
            if (notHandedOver == 3)
                ConsoleLine("\r\nerror execute\r\n");
            return notHandedOver;
        case Outcome::TimedOut:
        case Outcome::NoReply:
            return 4;
        case Outcome::NotParsed:
            return 1;
        case Outcome::Done:
            return result.GetResult();
    }
    // Reached only when `outcome` holds a value outside the enumeration.
    return notBuilt;
}

// One lock for the whole process, created on first use; the language makes that initialisation
// thread-safe.
boost::recursive_mutex& CInsideMethod::StorageLock() {
    static boost::recursive_mutex lock;
    return lock;
}

// The values are passed with their length, so they need no terminating NUL. They are views, and
// the strings behind them must live until this returns; the methods below keep them in locals.
CmdCall CInsideMethod::Call(const char* name, unsigned form, Params params) {
    CCmdInfo info;
    info.AddCmd(name);
    info.SetCmdAction(form);
    for (const auto& [key, value] : params)
        info.AddParam(key, value.data(), static_cast<int>(value.size()));
    return Call(info);
}

CmdCall CInsideMethod::Call(CCmdInfo& info) {
    CmdCall c;
    CAtCmdDataPtr data;
    // The two private codes go in as the answers for "not built" and "not handed over", so neither
    // can be mistaken for a parse result. The pointer to the command data is taken to get at the
    // raw reply and the link's status.
    const int code = CCmdExecutor::RunCommand(info, c.result, kNotBuilt, kNotHandedOver, &data);
    if (code == kNotBuilt) {
        c.outcome = CmdCall::Outcome::NotBuilt;
        return c;
    }
    if (code == kNotHandedOver) {
        c.outcome = CmdCall::Outcome::NotHandedOver;
        return c;
    }
    int status = 0;
    // Without command data the status stays 0, and a code of 1 then counts as NotParsed, not as
    // NoReply.
    if (data)
        data->GetReply(c.reply, status);
    // RunCommand gives 1 for a reply without the success token and for one whose lines all
    // failed the description; otherwise the parse result (0).
    if (code == 4) {
        c.outcome = CmdCall::Outcome::TimedOut;
    } else if (code == 1 && status == AT_STATUS_WRITE_FAILED) {
        // Not a refusal of the card: a PIN function would otherwise report a wrong PIN.
        c.outcome = CmdCall::Outcome::NoReply;
    } else if (code == 1) {
        // c.result is kept for this outcome too: _DV_GetSmsList reads it to recognise an empty
        // storage.
        c.outcome = CmdCall::Outcome::NotParsed;
    } else {
        c.outcome = CmdCall::Outcome::Done;
    }
    return c;
}

bool CInsideMethod::IsDescribed(const char* name, unsigned form) {
    return CXmlParser::GetInstance()->GetAtInfo(name, form) != nullptr;
}

int CInsideMethod::_DV_Echo(bool on) {
    return Call("ATE", AT_ACTION_SET, {{"value", on ? "1" : "0"}}).Code(-1, -1);
}

int CInsideMethod::_DV_SetOperateMode(unsigned fun) {
    const std::string v = std::to_string(fun);
    return OptionalSetting("CFUN", {{"fun", v}}, -1);
}

int CInsideMethod::_DV_CTA(unsigned value) {
    const std::string v = std::to_string(value);
    return Call("ATCTA", AT_ACTION_SET, {{"value", v}}).Code(-1, -1);
}

// For "/etc/card/at.xml" the last separator is at offset 9, so "/etc/card" is copied and 9
// returned. For "/at.xml" the length is 0, nothing is copied and `out` may be null.
int CInsideMethod::_GetXmlPath(const char* path, char* out, std::size_t capacity) {
    if (path == nullptr)
        return -1;
    const std::string_view text = path;
    const std::size_t at = text.find_last_of("/\\");
    // A folder of exactly `capacity` bytes is accepted, because no terminator is added.
    if (at == std::string_view::npos || at > capacity || (at > 0 && out == nullptr))
        return -1;
    if (at > 0)
        std::memcpy(out, text.data(), at);
    return static_cast<int>(at);
}

int CInsideMethod::_DV_SetTerminalErrRep(unsigned n) {
    const std::string v = std::to_string(n);
    return OptionalSetting("CMEE", {{"n", v}}, -1);
}

int CInsideMethod::_DV_GetManufInfo(char* out, std::size_t capacity) {
    return Identity("CGMI", "manufacturer", out, capacity, 3);
}
int CInsideMethod::_DV_GetImsiInfo(char* out, std::size_t capacity) {
    return Identity("CIMI", "imsi", out, capacity, 3);
}
int CInsideMethod::_DV_GetEsnInfo(char* out, std::size_t capacity) {
    return Identity("GSN", "esn", out, capacity, 3);
}
int CInsideMethod::_DV_GetProductName(char* out, std::size_t capacity) {
    return Identity("CGMM", "production_name", out, capacity, 3);
}
int CInsideMethod::_DV_GetSoftVersion(char* out, std::size_t capacity) {
    return Identity("CGMR", "softversion", out, capacity, 3);
}
int CInsideMethod::_DV_GetHardVersion(char* out, std::size_t capacity) {
    return Identity("HWVER", "hardversion", out, capacity, -1);
}
int CInsideMethod::_DV_GetMeid(char* out, std::size_t capacity) {
    return Identity("MEID", "meid", out, capacity, -1);
}

int CInsideMethod::_DV_GetSystemInfo(_DV_SYSTEM_INFO* info) {
    if (info == nullptr || info->uiSize != DV_SIZE_SYSTEM_INFO)
        return 1;
    const CmdCall c = Call("SYSINFO", AT_ACTION_PLAIN);
    // The size check above already answers 1, so an unparsed reply gets -1 and the two stay
    // distinguishable.
    if (c.outcome == CmdCall::Outcome::NotParsed)
        return -1;
    const int code = c.Code(-1, 3);
    if (code != 0)
        return code;
    // A further value needs one row here, and its field must be an int32_t for the member pointer
    // to fit.
    const struct {
        const char* name;
        int32_t _DV_SYSTEM_INFO::*field;
    } kFields[] = {
        {"srv_status", &_DV_SYSTEM_INFO::iSrvStatus},
        {"srv_domain", &_DV_SYSTEM_INFO::iSrvDomain},
        {"roam_status", &_DV_SYSTEM_INFO::iRoamStatus},
        {"sys_mode", &_DV_SYSTEM_INFO::iSysMode},
        {"sim_state", &_DV_SYSTEM_INFO::iSimState},
    };
    for (const auto& f : kFields) {
        // A field whose value is missing keeps what the caller had in it, so the structure should
        // be initialised before the call.
        if (c.result.GetText(f.name))
            info->*f.field = c.result.GetParam(f.name, 0);
    }
    return 0;
}

int CInsideMethod::_DV_GetNetworkSignal(unsigned& value, bool& got) {
    return Signal("CSQ", "rssi", value, got);
}

int CInsideMethod::_DV_GetEVDONetworkSignal(unsigned& value, bool& got) {
    return Signal("HDRCSQ", "hdr_rssi", value, got);
}

// The status is also 0 after a failure, so the code has to be checked before 0 is read as an
// answer.
int CInsideMethod::_DV_GetPinStatus(unsigned& status) {
    status = 0;
    const CmdCall c = Call("CLCK", AT_ACTION_PLAIN, {{"fac", "SC"}, {"mode", "2"}});
    const int code = c.Code(-1, -1);
    if (code == 0)
        c.result.GetParam("status", status, 0);
    return code;
}

int CInsideMethod::_DV_SmsFormatInit() {
    return Call("CMGF", AT_ACTION_PLAIN, {{"mode", "1"}}).Code(-1, -1);
}

// This changes the card's state as well as reading it: later list, read and delete commands work
// on the storage named here.
int CInsideMethod::_DV_GetMemStatus(const char* storage, unsigned& used, unsigned& total) {
    used = 0;
    total = 0;
    if (storage == nullptr)
        return -1;
    const CmdCall c =
        Call("CPMS", AT_ACTION_SET, {{"mem1", storage}, {"mem2", storage}, {"mem3", storage}});
    const int code = c.Code(-1, 3);
    if (code != 0)
        return code;
    // All three memories are set to the same storage, so the first pair of numbers is enough.
    c.result.GetParam("used1", used, 0);
    c.result.GetParam("total1", total, 0);
    return 0;
}

int CInsideMethod::_DV_SetMessageParams(int ack, int prt, int fmt, int prv) {
    const std::string a = std::to_string(ack), p = std::to_string(prt), f = std::to_string(fmt),
                      v = std::to_string(prv);
    return OptionalSetting("HSMSSS", {{"ack", a}, {"prt", p}, {"fmt", f}, {"prv", v}}, 3);
}

int CInsideMethod::_DV_SetMessageReport(int mt, bool ds) {
    const std::string m = std::to_string(mt);
    return OptionalSetting("CNMI", {{"mode", "1"}, {"mt", m}, {"bm", "0"}, {"ds", ds ? "1" : "0"}},
                           3);
}

int CInsideMethod::_DV_GetSmsList(std::vector<int>& indexes, int stat) {
    // Emptied first, so a failure does not leave indexes of an earlier list behind.
    indexes.clear();
    const std::string s = std::to_string(stat);
    const CmdCall c = Call("HCMGL", AT_ACTION_PLAIN, {{"stat", s}});
    // The success token with no line listed is an empty storage, not a reply that failed.
    if (c.outcome == CmdCall::Outcome::NotParsed && c.result.GetResult() == 0 &&
        c.result.GetResLines() == 0) {
        return 0;
    }
    const int code = c.Code(-1, 3);
    if (code != 0)
        return code;
    for (int line = 0; line < c.result.GetResLines(); ++line)
        indexes.push_back(c.result.GetParam("index", line));
    return 0;
}

// The number, time, status and format come from the parsed result, but the text is taken from the
// raw reply. `msg` is filled step by step, so after a non-zero code it may be partly written and
// must not be used.
int CInsideMethod::_DV_ReadOnSms(unsigned index, _MSG& msg, bool* incomplete) {
    if (incomplete)
        *incomplete = false;
    const std::string i = std::to_string(index);
    const CmdCall c = Call("HCMGR", AT_ACTION_PLAIN, {{"index", i}, {"mode", "0"}});
    const int code = c.Code(-1, -1);
    if (code != 0)
        return code;
    const CRetParse& result = c.result;

    msg.uiSize = DV_SIZE_MSG;
    msg.iIndex = static_cast<int32_t>(index);
    const std::string caller = result.GetText("callerID").value_or("");
    CopyText(msg.szNumber, sizeof msg.szNumber, caller);
    std::snprintf(msg.szTime, sizeof msg.szTime, "%.4d-%.2d-%.2d %.2d:%.2d:%.2d",
                  result.GetParam("year", 0), result.GetParam("month", 0),
                  result.GetParam("day", 0), result.GetParam("hour", 0),
                  result.GetParam("minute", 0), result.GetParam("second", 0));
    msg.iStatus = result.GetParam("stat", 0);
    const int format = result.GetParam("format", 0);
    // 1 and 6 are the formats ExtractSmsBody can decode; other values are folded into
    // DV_FORMAT_OTHER.
    msg.iFormat = format == 1 || format == 6 ? format : DV_FORMAT_OTHER;

    const auto at = MemorySearch(c.reply, "HCMGR:");
    if (at == std::string::npos)
        return 1;
    // Skips the six characters of "HCMGR:". The view keeps its length, so NUL bytes inside a UCS-2
    // body do not cut it short.
    const std::string_view after = std::string_view(c.reply).substr(at + 6);
    if (!after.empty()) {
        int length = 0;
        const int got = CXmlParser::GetSmsData(
            after.data(), static_cast<unsigned>(after.size()), msg.szText, sizeof msg.szText,
            static_cast<unsigned>(msg.iFormat), length, false, caller.c_str());
        // A waiting part is not an error: the function goes on and returns the parse result. A
        // caller that passes no `incomplete` cannot tell such a part from a whole message.
        if (got == 14) {
            if (incomplete)
                *incomplete = true;
        } else if (got != 0) {
            return got;
        }
        ConsoleLine("msgdata: [%d bytes]", length);
    }
    return result.GetResult();
}

int CInsideMethod::_DV_DeleteMessgae(int index, unsigned flag) {
    const std::string i = std::to_string(index), f = std::to_string(flag);
    return Call("CMGD", AT_ACTION_PLAIN, {{"index", i}, {"flag", f}}).Code(-1, 3);
}

// The returned views point into `text`, which must outlive them.
std::vector<std::string_view> CInsideMethod::SmsCharacters(std::string_view text) {
    std::vector<std::string_view> out;
    for (std::size_t i = 0; i < text.size();) {
        // The bytes 41 C4 E3 give two characters, of one and two bytes. A high byte at the very
        // end has no partner and counts as one, which keeps the cut inside the text.
        const std::size_t n =
            static_cast<unsigned char>(text[i]) >= 0x80 && i + 1 < text.size() ? 2 : 1;
        out.push_back(text.substr(i, n));
        i += n;
    }
    return out;
}

std::size_t CInsideMethod::_DV_GetMessageCharCount(std::string_view text) {
    return SmsCharacters(text).size();
}

int CInsideMethod::_DV_GetCountMessage(std::size_t characters) {
    // Rounds up: 67 characters give 133 / 67 = 1 part, 68 give 134 / 67 = 2, and 0 gives 0.
    return static_cast<int>((characters + 66) / 67);
}

}  // namespace vat
