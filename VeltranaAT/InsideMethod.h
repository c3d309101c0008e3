#pragma once
// The engine's single AT commands, one static method each, on the call pattern of
// CCmdExecutor::RunCommand: build, hand over, wait, parse. The card interface (CardEngine.h)
// combines them; report handling uses the storage selection and the message read.
//
// Any thread. Every method blocks its caller until the card answers or the command's time-out
// passes. Codes: 0 success, 4 time-out or no reply (the card went), 1 a reply that did not
// parse (SYSINFO: -1); the codes
// for a command that was not built and one that was not handed over differ by method and are
// given with each.
#include <boost/thread/recursive_mutex.hpp>
#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "VeltranaAT/CmdData.h"
#include "VeltranaAT/CmdInfo.h"
#include "VeltranaAT/RetParse.h"
#include "include/VeltranaAT.h"

namespace vat {

// How one command call ended, and its parsed reply.
struct CmdCall {
    enum class Outcome {
        NotBuilt,       // no description of the form, a value refused, a text that does not fit
        NotHandedOver,  // no link, or the engine is closing
        TimedOut,
        // The link ended it without a reply: the port closed under it (the card went) or it
        // could not be written. Nothing was answered, so nothing can be concluded from it.
        NoReply,
        NotParsed,  // no success token, or no line matched
        Done,
    };
    Outcome outcome = Outcome::NotBuilt;
    CRetParse result;
    std::string reply;  // the raw reply the link delivered (empty when none)

    // The function's code: the two given for the first two outcomes, 4 on time-out and when
    // the link ended the command without a reply, 1 when not parsed, else the parse result. Prints
    // "\r\nerror execute\r\n" for a command not handed over whose code is 3, as the card interface
    // always has.
    int Code(int notBuilt, int notHandedOver) const;
};
const char* toString(CmdCall::Outcome outcome);

class CInsideMethod {
  public:
    using Params = std::initializer_list<std::pair<const char*, std::string_view>>;

    // Held while a storage is selected and the commands that rely on that selection run
    // (read, list, delete, write, send), by command callers and report threads alike, so no
    // other selection comes between. Recursive: a function holding it may call others that
    // take it.
    static boost::recursive_mutex& StorageLock();

    // One command of one sub-command with these values.
    static CmdCall Call(const char* name, unsigned form, Params params = {});
    // A command already described in `info` (several sub-commands, a text after the prompt).
    static CmdCall Call(CCmdInfo& info);
    // The description file has a variant of this name and form.
    static bool IsDescribed(const char* name, unsigned form);

    // ATE (SET: value 0 or 1). -1 not built or not handed over.
    static int _DV_Echo(bool on);
    // CFUN (SET: fun), CMEE (SET: n). 0 when the description lacks the command, -1 when the
    // value was refused or the command not handed over.
    static int _DV_SetOperateMode(unsigned fun);
    static int _DV_SetTerminalErrRep(unsigned n);
    // ATCTA (SET: value), the card's packet-data inactivity time-out in seconds. -1 not built
    // (not described, or a value the description refuses) or not handed over. Nothing in the
    // card interface calls it.
    static int _DV_CTA(unsigned value);
    // The folder of a path: the text before its last "/" or "\" copied into `out` without a
    // terminating NUL; returns its length. -1 (out untouched) when the path is null or has no
    // separator, or when the folder is longer than `capacity` bytes. Nothing calls it.
    static int _GetXmlPath(const char* path, char* out, std::size_t capacity);

    // Identity values into `out` (a C string of at most capacity - 1 characters), emptied when
    // it holds "^" or "+" (a report taken for the value). -1 not built; 3 not handed over
    // (CGMI, CIMI, GSN, CGMM, CGMR) or -1 (HWVER, MEID).
    static int _DV_GetManufInfo(char* out, std::size_t capacity);
    static int _DV_GetImsiInfo(char* out, std::size_t capacity);
    static int _DV_GetEsnInfo(char* out, std::size_t capacity);
    static int _DV_GetProductName(char* out, std::size_t capacity);
    static int _DV_GetSoftVersion(char* out, std::size_t capacity);
    static int _DV_GetHardVersion(char* out, std::size_t capacity);
    static int _DV_GetMeid(char* out, std::size_t capacity);

    // SYSINFO into info: each field only when its value is there. 1 without a command when the
    // size field is not 24; -1 not built or not parsed; 3 not handed over.
    static int _DV_GetSystemInfo(_DV_SYSTEM_INFO* info);
    // CSQ (rssi), HDRCSQ (hdr_rssi). `value` is set only when the card gave it. 0 when not
    // built (the description lacks the command); -1 not handed over.
    static int _DV_GetNetworkSignal(unsigned& value, bool& got);
    static int _DV_GetEVDONetworkSignal(unsigned& value, bool& got);

    // CLCK (plain: fac "SC", mode 2): the PIN-lock status. -1 not built or not handed over.
    static int _DV_GetPinStatus(unsigned& status);
    // CMGF (plain: mode 1), text mode. -1 not built or not handed over.
    static int _DV_SmsFormatInit();

    // CPMS (SET: mem1, mem2, mem3 = storage): the storage's used count and capacity.
    // -1 not built; 3 not handed over.
    static int _DV_GetMemStatus(const char* storage, unsigned& used, unsigned& total);
    // HSMSSS (SET: ack, prt, fmt, prv). 0 when the description lacks it, -1 for a refused
    // value, 3 not handed over.
    static int _DV_SetMessageParams(int ack, int prt, int fmt, int prv);
    // CNMI (SET: mode 1, mt, bm 0, ds). Codes as HSMSSS.
    static int _DV_SetMessageReport(int mt, bool ds);
    // HCMGL (plain: stat): the index of every listed message in list order (-1 where a line
    // has none); an empty storage is an empty list (0). -1 not built; 3 not handed over.
    static int _DV_GetSmsList(std::vector<int>& indexes, int stat);
    // HCMGR (plain: index, mode 0) into msg (size, index, number, time, status, format,
    // text; the storage is the caller's). -1 not built or not handed over; 4 time-out; 1 not
    // parsed, no "HCMGR:" in the reply, or no end to the body; else 0. A part of a long
    // message whose other parts have not been read yet gives 0 with the part's own text and
    // *incomplete true; the part that completes it gives the whole text.
    static int _DV_ReadOnSms(unsigned index, _MSG& msg, bool* incomplete = nullptr);
    // CMGD (plain: index, flag). -1 not built; 3 not handed over.
    static int _DV_DeleteMessgae(int index, unsigned flag);

    // Characters of a text as the card counts them for splitting: a byte of 0x80 or more
    // starts a two-byte (GBK) character, any other byte is one.
    static std::vector<std::string_view> SmsCharacters(std::string_view text);
    static std::size_t _DV_GetMessageCharCount(std::string_view text);
    // Parts of 67 characters for a text of `characters` characters.
    static int _DV_GetCountMessage(std::size_t characters);
};

}  // namespace vat
