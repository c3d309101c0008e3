// The PIN, network-mode, dial-account, UIM-authentication and voice functions of the card
// interface. The PIN, PUK and password commands (CPIN, CLCK, CPWD, PPPCFG) and the UIM
// authentication commands are quiet commands of the log (ATLog.h): their values and replies
// never reach ATCommand.log or the console.
#include <cstring>
#include <string>
#include <string_view>

#include "VeltranaAT/ATLog.h"
#include "VeltranaAT/ATText.h"
#include "VeltranaAT/AtInfo.h"
#include "VeltranaAT/CardEngine.h"
#include "VeltranaAT/InsideMethod.h"
#include "VeltranaAT/PollCache.h"

namespace vat::dv {
namespace {

using Outcome = CmdCall::Outcome;

// How a PIN command's failure is told to the caller.
struct PinRules {
    int refused;          // 5 for a PIN, 6 for a PUK
    bool pukTries;        // the tries reported are the PUK's
    bool emptyIsTimeout;  // the verification takes an empty reply as a time-out
    bool pollOnSuccess;   // the card's state changed: read it again
};

// The remaining tries as the card reports them now; 0 when it does not say.
unsigned ReadTries(bool puk) {
    // A separate CPIN read, sent after the failed command, so the count is the one left after that
    // attempt and not the one before it.
    const CmdCall c = CInsideMethod::Call("CPIN", AT_ACTION_READ);
    if (c.Code(-1, -1) != 0)
        return 0;
    unsigned n = 0;
    c.result.GetParam(puk ? "puk_times" : "pin_times", n, 0);
    return n;
}

// Runs one PIN command and turns its outcome into the caller's code: 1 not built, -1 not handed
// over, 4 no answer, 0 accepted, rules.refused for the rest. Only the last path writes tries,
// which may be null, so a caller must not read it after any other result.
int PinCommand(const char* node, unsigned form, CInsideMethod::Params params, int* tries,
               const PinRules& rules) {
    const CmdCall c = CInsideMethod::Call(node, form, params);
    switch (c.outcome) {
        case Outcome::NotBuilt:
            return 1;
        case Outcome::NotHandedOver:
            return -1;
        case Outcome::TimedOut:
        case Outcome::NoReply:
            // The card never answered (silent, or gone): the tries are not re-read on a port
            // that may be dead, and the caller's stay as they were.
            return 4;
        // In both cases a reply phase was completed, so the checks after the switch decide between
        // success, time-out and refusal.
        case Outcome::NotParsed:
        case Outcome::Done:
            break;
    }
    // Both halves count: a result of 0 from a reply that did not parse is not taken as success.
    if (c.outcome == Outcome::Done && c.result.GetResult() == 0) {
        // The poll runs even when the cache is fresh, because what it holds dates from before the
        // card accepted the PIN. It finishes before the caller gets its 0.
        if (rules.pollOnSuccess)
            Poll(false);
        return 0;
    }
    // Must stay ahead of ReadTries: an empty reply counts as silence here, so no further command
    // is sent and tries keeps its value.
    if (rules.emptyIsTimeout && c.reply.empty())
        return 4;
    const unsigned left = ReadTries(rules.pukTries);
    if (tries != nullptr)
        *tries = static_cast<int>(left);
    return rules.refused;
}

// The TEST form of a UIM command, sent before the command itself: 1 when the description
// lacks it, else its code (0 when the card knows the command).
int SupportTest(const char* node) {
    // Asked first, so a command without a described TEST form ends here and no command is sent for
    // it.
    if (!CInsideMethod::IsDescribed(node, AT_ACTION_TEST))
        return 1;
    return CInsideMethod::Call(node, AT_ACTION_TEST).Code(1, 3);
}

// A value of a UIM reply into a caller's buffer of DV_VALUE_CAPACITY bytes.
void CopyValue(const CmdCall& c, const char* name, char* out) {
    // A null buffer means the caller does not want this value. A value absent from the reply is
    // copied as an empty text, so the buffer does not keep its earlier content.
    if (out != nullptr)
        CopyText(out, DV_VALUE_CAPACITY, c.result.GetText(name).value_or(""));
}

// True for a text holding Ctrl-Z or ESC, which would end or cancel the text after the prompt.
// GetMd5Value asks before it appends its own Ctrl-Z, which has to be the only one.
bool HasCommandBreaker(std::string_view text) {
    return text.find_first_of("\x1a\x1b") != std::string_view::npos;
}

}  // namespace

// Works in two steps: the CPIN read gives a first state and the tries, then the lock status
// corrects state and mode. Nothing is written to info unless the first step succeeds.
int GetPinInfo(_PIN_INFO* info) {
    if (info == nullptr)
        return 1;
    const CmdCall c = CInsideMethod::Call("CPIN", AT_ACTION_READ);
    const int code = c.Code(-1, -1);
    if (code != 0)
        return code;
    // Provisional value for a card that still wants a code; READY resets it below, and a
    // successful lock query replaces it in each of its cases.
    info->eModePin = 1;
    const std::string text = c.result.GetText("code").value_or("");
    // An empty code counts as READY. The tests look for a part of the text, so a longer code such
    // as "SIM PIN2" also lands in the PIN branch.
    if (text.empty() || text.find("READY") != std::string::npos) {
        info->eStatePin = DV_PIN_STATE_READY;
        info->eModePin = 0;
    } else if (text.find("SIM PIN") != std::string::npos) {
        info->eStatePin = DV_PIN_STATE_PIN;
    } else if (text.find("SIM PUK") != std::string::npos) {
        info->eStatePin = DV_PIN_STATE_PUK;
    } else {
        info->eStatePin = DV_PIN_STATE_OTHER;
    }
    unsigned n = 0;
    c.result.GetParam("pin_times", n, 0);
    info->uiPinTimes = n;
    c.result.GetParam("puk_times", n, 0);
    info->uiPukTimes = n;

    ConsoleLine("begin get pin status");
    unsigned status = 0;
    const int lock = CInsideMethod::_DV_GetPinStatus(status);
    ConsoleLine("end get pin status");
    // Without a lock status the call still succeeds, with the values of the CPIN read alone: mode
    // 0 for READY, 1 for the other states.
    if (lock != 0)
        return 0;
    // For example, READY with status 0 stays READY with mode 1, READY with status 1 becomes PIN
    // with mode 0, and "SIM PIN" with status 1 stays PIN with mode 1. Callers therefore need both
    // fields to tell an entered PIN from one still wanted.
    switch (status) {
        case 0:  // protection off
            info->eModePin = info->eStatePin == DV_PIN_STATE_READY ? 1 : 0;
            break;
        case 1:  // protection on: READY means the PIN has been entered
            if (info->eStatePin == DV_PIN_STATE_READY) {
                // Once the lock status is known, DV_PIN_STATE_READY reaches the caller only with
                // protection off.
                info->eStatePin = DV_PIN_STATE_PIN;
                info->eModePin = 0;
            } else {
                info->eModePin = 1;
            }
            break;
        default:
            // Replaces whatever state CPIN gave, PUK included; the tries already stored stay
            // valid.
            info->eStatePin = DV_PIN_STATE_LOCK_UNKNOWN;
            info->eModePin = 0;
            break;
    }
    return 0;
}

// The one PIN command whose empty reply gives 4 instead of the refusal code. Success polls the
// card before returning.
int VerifyPIN(const char* pin, int* tries) {
    if (pin == nullptr)
        return 1;
    return PinCommand("CPIN", AT_ACTION_PLAIN, {{"pin", pin}}, tries, {5, false, true, true});
}

// Switches the PIN protection: "SC" is the SIM lock facility of CLCK, and the mode is sent as the
// decimal text of `on`, unchanged. A refusal gives 5 with the PIN's remaining tries.
int OpenRLock(int on, const char* pin, int* tries) {
    if (pin == nullptr)
        return 1;
    const std::string mode = std::to_string(on);
    return PinCommand("CLCK", AT_ACTION_SET, {{"fac", "SC"}, {"mode", mode}, {"password", pin}},
                      tries, {5, false, false, false});
}

int ModifyPIN(const char* oldPin, const char* newPin, int* tries) {
    if (oldPin == nullptr || newPin == nullptr)
        return 1;
    // Names the same "SC" facility as OpenRLock, so the password changed is the SIM PIN.
    return PinCommand("CPWD", AT_ACTION_PLAIN,
                      {{"fac", "SC"}, {"oldpwd", oldPin}, {"newpwd", newPin}}, tries,
                      {5, false, false, false});
}

int UnlockPIN(const char* puk, const char* newPin, int* tries) {
    if (puk == nullptr || newPin == nullptr)
        return 1;
    // Same command and form as VerifyPIN: the PUK travels in the "pin" parameter, and the added
    // "newpin" makes it an unlock. A refusal therefore gives 6 and counts the PUK's tries.
    return PinCommand("CPIN", AT_ACTION_PLAIN, {{"pin", puk}, {"newpin", newPin}}, tries,
                      {6, true, false, true});
}

int GetSupportMode(int* modes) {
    // Set before the command, so a failed call leaves 2 and not an undefined value.
    if (modes != nullptr)
        *modes = 2;
    const CmdCall c = CInsideMethod::Call("PREFMODE", AT_ACTION_TEST);
    const int code = c.Code(-1, -1);
    if (code == 0 && modes != nullptr) {
        // The highest digit found wins: a list "2,4,8" gives 8, "2,4" gives 4, and a text with
        // neither 8 nor 4 gives 2.
        const std::string text = c.result.GetText("modes").value_or("");
        *modes = text.find('8') != std::string::npos   ? 8
                 : text.find('4') != std::string::npos ? 4
                                                       : 2;
    }
    return code;
}

int SetPreMode(int mode) {
    const std::string m = std::to_string(mode);
    const int code =
        CInsideMethod::Call("PREFMODE", AT_ACTION_PLAIN, {{"pref_mode", m}}).Code(-1, -1);
    // The cache learns of the mode only after the card accepted it, so a refused change leaves the
    // cached mode alone.
    if (code == 0)
        CPollCache::Instance().NoteModeSet(mode);
    return code;
}

// Not a pure query: the system information read serves as a probe and its values are dropped, then
// the card is switched to mode 2. The result is 0 only when both steps succeed.
int IsSupportVeltranaAT() {
    _DV_SYSTEM_INFO info{};
    info.uiSize = DV_SIZE_SYSTEM_INFO;
    if (const int r = CInsideMethod::_DV_GetSystemInfo(&info); r != 0)
        return r;
    return SetPreMode(2);
}

int DialUsernameAndPassword(const char* user, const char* password) {
    // A null text gives -1 here, where the PIN functions above give 1.
    if (user == nullptr || password == nullptr)
        return -1;
    return CInsideMethod::Call("PPPCFG", AT_ACTION_PLAIN, {{"user", user}, {"password", password}})
        .Code(-1, -1);
}

int GetUimid(char* esn, char* uimid) {
    if (const int r = SupportTest("GSN"); r != 0)
        return r;
    const CmdCall c = CInsideMethod::Call("GSN", AT_ACTION_SET);
    const int code = c.Code(1, 3);
    // Both buffers are left untouched on failure, and either may be null.
    if (code == 0) {
        CopyValue(c, "esn", esn);
        CopyValue(c, "uimid", uimid);
    }
    return code;
}

int GetRunCaveAuthr(const char* randu, char* authu) {
    if (randu == nullptr)
        return 1;
    if (const int r = SupportTest("CAVE"); r != 0)
        return r;
    const CmdCall c = CInsideMethod::Call("CAVE", AT_ACTION_PLAIN, {{"randu", randu}});
    // Unlike the other UIM values, authu is written even when the code returned is not 0, as long
    // as the command was handed over. Callers must go by the return value, not by the buffer.
    if (c.outcome != Outcome::NotBuilt && c.outcome != Outcome::NotHandedOver)
        CopyValue(c, "authu", authu);
    return c.Code(1, 3);
}

// First half of the SSD update: the card takes randssd and returns randbs, and SSDConfirm later
// hands it the matching authbs. randbs is written only on success.
int SSDUpdate(const char* randssd, char* randbs) {
    if (randssd == nullptr)
        return 1;
    if (const int r = SupportTest("SSDUPD"); r != 0)
        return r;
    const CmdCall c = CInsideMethod::Call("SSDUPD", AT_ACTION_SET, {{"randssd", randssd}});
    const int code = c.Code(1, -1);
    if (code == 0) {
        CopyValue(c, "randbs", randbs);
        return 0;
    }
    // The card's error 51: it refuses the update.
    if (c.outcome == Outcome::NotParsed && c.result.GetParam("error", 0) == 51)
        return DV_RESULT_SSD_REFUSED;
    return code;
}

int SSDConfirm(const char* authbs) {
    if (authbs == nullptr)
        return 1;
    std::string value = authbs;
    // Pads to whole pairs of digits with a leading zero, which keeps the numeric value: "ABC" goes
    // out as "0ABC".
    if (value.size() % 2 != 0)
        value = "0" + value;
    return CInsideMethod::Call("SSDUPDCFM", AT_ACTION_SET, {{"authbs", value}}).Code(1, 3);
}

int GetGeneratekey(const char* randu, const char* authu, char* smekey, char* vpm) {
    if (randu == nullptr || authu == nullptr)
        return 1;
    if (const int r = SupportTest("VPM"); r != 0)
        return r;
    const CmdCall c =
        CInsideMethod::Call("VPM", AT_ACTION_PLAIN, {{"randu", randu}, {"authu", authu}});
    const int code = c.Code(1, 3);
    if (code == 0) {
        CopyValue(c, "smekey", smekey);
        CopyValue(c, "vpm", vpm);
    }
    return code;
}

// Sends one command in two stages: the SET form announces the identifier and the challenge's
// length, then the challenge follows as text after the prompt. The response is written only on
// success.
int GetMd5Value(const char* chapid, const char* challenge, char* response) {
    if (chapid == nullptr || challenge == nullptr)
        return 1;
    if (const int r = SupportTest("MD5"); r != 0)
        return r;
    const std::string_view text = challenge;
    // The challenge and its Ctrl-Z fill the text after the prompt at most.
    if (text.size() > CCmdInfo::kMaxBodyText - 1 || HasCommandBreaker(text))
        return 1;
    // Two hex characters make one byte, so a challenge of 32 characters is announced as 16. The
    // Ctrl-Z added below is not part of this length.
    const std::string length = std::to_string(text.size() / 2);
    const std::string body = std::string(text) + '\x1a';
    CCmdInfo info;
    info.AddCmd("MD5");
    info.SetCmdAction(AT_ACTION_SET);
    info.AddParam("chapid", chapid, static_cast<int>(std::strlen(chapid)));
    info.AddParam("chapchallengelength", length.data(), static_cast<int>(length.size()));
    info.AddCmd("MD5");
    info.SetCmdAction(AT_ACTION_PLAIN);
    info.AddBody("chapchallenge", body.data(), static_cast<int>(body.size()));
    const CmdCall c = CInsideMethod::Call(info);
    const int code = c.Code(1, 3);
    if (code == 0)
        CopyValue(c, "response", response);
    return code;
}

int EnumAuthAlgs(int* flags) {
    // Cleared first, so a failed call reports no algorithm. On success the bits add up: 1 for
    // CAVE, 2 for MD5, 4 for AKA-CAVE.
    if (flags != nullptr)
        *flags = 0;
    const CmdCall c = CInsideMethod::Call("UIMAUTH", AT_ACTION_TEST);
    const int code = c.Code(1, 3);
    if (code != 0 || flags == nullptr)
        return code;
    // Has to stay a named string for the whole loop, since rest and piece are only views into it.
    const std::string auths = c.result.GetText("auths").value_or("");
    std::string_view rest = auths;
    while (true) {
        const auto comma = rest.find(',');
        // Without a further comma this takes all that is left, so the last name is handled before
        // the loop ends. An empty list gives one empty piece, which sets no bit.
        std::string_view piece = rest.substr(0, comma);
        // Quotes and blanks are stripped from both ends, so "CAVE", "MD5" written with quotes and
        // a space gives flags 3.
        while (!piece.empty() && (piece.front() == '"' || piece.front() == ' '))
            piece.remove_prefix(1);
        while (!piece.empty() && (piece.back() == '"' || piece.back() == ' '))
            piece.remove_suffix(1);
        // Whole names are compared, so AKA-CAVE does not also set the CAVE bit. Names not known
        // here are skipped.
        if (EqualsNoCase(piece, "CAVE"))
            *flags |= 1;
        else if (EqualsNoCase(piece, "MD5"))
            *flags |= 2;
        else if (EqualsNoCase(piece, "AKA-CAVE"))
            *flags |= 4;
        if (comma == std::string_view::npos)
            break;
        rest.remove_prefix(comma + 1);
    }
    return code;
}

int CallOut(const char* number) {
    // Up to 24 characters pass. Only the length is checked; the characters go to the card as
    // given.
    if (number == nullptr || std::strlen(number) > 24)
        return 1;
    return CInsideMethod::Call("CDV", AT_ACTION_PLAIN, {{"digits", number}}).Code(-1, -1);
}

int CallDtmf(int digit) {
    // Only the low byte is used and it is sent as a decimal number: 5 goes out as "5", 261 also as
    // "5", and the character '5' as "53".
    const std::string d = std::to_string(digit & 0xFF);
    return CInsideMethod::Call("DTMF", AT_ACTION_PLAIN, {{"call_1", "1"}, {"dtmf_digit", d}})
        .Code(-1, -1);
}

int CallOff() {
    return CInsideMethod::Call("CHV", AT_ACTION_PLAIN).Code(-1, -1);
}

int CallIn() {
    // ATA is the standard command that answers an incoming call.
    return CInsideMethod::Call("ATA", AT_ACTION_PLAIN).Code(-1, -1);
}

int SetVolome(int level) {
    const std::string l = std::to_string(level);
    return CInsideMethod::Call("CLVL", AT_ACTION_PLAIN, {{"level", l}}).Code(-1, -1);
}

int SetMicMute(bool mute) {
    return CInsideMethod::Call("CMUT", AT_ACTION_PLAIN, {{"n", mute ? "1" : "0"}}).Code(-1, -1);
}

}  // namespace vat::dv
