#pragma once
// One command call's request: up to six sub-commands (name, form, priority, parameter values)
// that BuildCmd turns, with the description file, into the link's command record.
//
// Built on the caller's stack, used by one thread. Its destructor takes the command out of the
// queue, so a late completion from the link finds nothing.
//
// Every value is checked before it is written into a command: against its parameter's pattern
// (a whole-text match; a parameter without a pattern takes only an empty value) and for the
// characters that would end or break an AT command (", CR, LF, Ctrl-Z, ESC), whatever the
// description file says. The one exception is the text written after the card's prompt (an
// SMS body with its own Ctrl-Z, a challenge): given with AddBody, allowed only for a variant
// whose command text is empty, and checked by the caller.
#include <array>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "VeltranaAT/CmdData.h"
#include "include/ATComm.h"

namespace vat {

class CCmdInfo {
  public:
    static constexpr int kMaxSubCommands = 6;
    static constexpr std::size_t kMaxName = 30;  // the item's szName
    static constexpr std::size_t kMaxParamName = 29;
    static constexpr std::size_t kMaxValue = 266;
    static constexpr std::size_t kMaxCommandText = 261;
    static constexpr std::size_t kMaxBodyText = sizeof(tagAT_CMD_ITEM::szText);  // 262

    CCmdInfo() = default;
    virtual ~CCmdInfo();
    CCmdInfo(const CCmdInfo&) = delete;
    CCmdInfo& operator=(const CCmdInfo&) = delete;

    // Starts the next sub-command; false (nothing changes) when six are there already.
    bool AddCmd(const char* name);
    // The current sub-command's form (0 plain, 1 SET, 2 READ, 3 TEST) and priority.
    void SetCmdAction(unsigned form);
    void SetCmdPrior(unsigned priority);
    // A parameter value of the current sub-command. False for no sub-command, a name of more
    // than 29 characters, a negative length or a value of more than 266 bytes; BuildCmd then
    // fails too, so a value is never silently left out.
    bool AddParam(const char* name, const char* value, int length);
    bool AddParam(const char* name, unsigned number);  // written in decimal
    // The text written after the prompt: bytes as they are, up to 262.
    bool AddBody(const char* name, const char* bytes, int length);
    // Copies at most `capacity` bytes of the value given for `name` in sub-command `sub`; the
    // bytes copied, 0 when not given.
    int FindParamIndex(const char* name, int sub, char* out, std::size_t capacity) const;
    // A new random (version 4) UUID as 36 lower-case characters and a NUL (37 bytes).
    static void CreateGuid(char* out);

    // Builds every sub-command into the command record and `data`'s item (which ends up
    // holding the last one) and queues `data` under the last item's identifier. False, with
    // the reason in LastError(), when a sub-command has no description of its form, a required
    // value is missing, a value is refused, a text does not fit, or the queue refused the
    // command. Once only.
    bool BuildCmd(const CAtCmdDataPtr& data);

    const tagAT_CMD& GetCmd() const { return cmd_; }
    // The command's identifier (the last item's), empty until it was queued.
    const char* GetGuid() const { return guid_; }
    const std::string& LastError() const { return error_; }
    // The build failed only because the queue refused the command (the engine is closed): to
    // the caller the command was not handed over.
    bool QueueRefused() const { return queueRefused_; }

  private:
    struct Param {
        std::string name;
        std::string value;
        bool body = false;
    };
    struct Sub {
        std::string name;
        unsigned action = 0;
        unsigned priority = 0;
        std::vector<Param> params;
    };

    bool Fail(std::string why);

    std::array<Sub, kMaxSubCommands> subs_{};
    int current_ = -1;
    bool refused_ = false;  // a value was refused by AddParam
    bool built_ = false;
    bool queueRefused_ = false;
    tagAT_CMD cmd_{};
    char guid_[42] = {};
    std::string error_;
};

// Applies a description file's "fmt" to one value. Only formats with exactly one conversion
// of the parameter's kind are accepted ("%s" for strings; "%d", "%i", "%u", "%x", "%X", "%o"
// with flags, width and precision for numbers), "%%" as a literal; an empty format gives the
// value as it is. False for any other format.
bool FormatStringParam(const std::string& fmt, const std::string& value, std::string& out);
bool FormatIntParam(const std::string& fmt, long long value, std::string& out);

}  // namespace vat
