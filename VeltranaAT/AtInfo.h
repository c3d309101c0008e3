#pragma once
// One variant of a command or report of the AT command description file, in memory.
//
// The file (XML): the root's first child element named "node" and every element after it are
// nodes; a node's "name" is the command or report name; each child element of a node is one
// variant with "type" (SET 1, READ 2, TEST 3, URC 4, else plain 0) and "waitforevent", and the
// children "sendformat" (command text; "end", "timeout", "failure", "return"), "sendparam"
// (parameters in writing order; "pattern", "dtype", "fmt", "required", "paramindex", "ecode"),
// "recvformat" ("pattern", "multiline", "split", "end", "type", and "body": "hex" when a report
// carries its message body as hexadecimal text) and "recvparam" (the names of the pattern's
// groups, in order; "required").
//
// Texts longer than their fields are refused when the file is loaded (the variant is skipped
// and logged), except a reply pattern of 669 characters or more, which becomes "*" and so
// matches nothing. Patterns are compiled once, Perl syntax, and always matched against a whole
// text.
#include <boost/regex.hpp>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "include/ATComm.h"

class TiXmlElement;

namespace vat {

// Command forms ("type" of a variant, `iAction` of an item).
enum AT_ACTION : int32_t {
    AT_ACTION_PLAIN = 0,
    AT_ACTION_SET = 1,
    AT_ACTION_READ = 2,
    AT_ACTION_TEST = 3,
    AT_ACTION_URC = 4,
};

// A compiled pattern: empty text matches only an empty value; an invalid one matches nothing.
class CPattern {
  public:
    CPattern() = default;
    explicit CPattern(std::string text);
    const std::string& Text() const { return text_; }
    bool IsValid() const { return re_ != nullptr; }
    int GroupCount() const { return re_ ? static_cast<int>(re_->mark_count()) : 0; }
    // Whole-text match. False for an invalid pattern, and when matching gives up (a pattern
    // too costly for the text); `error` then says so.
    bool Match(std::string_view text, boost::match_results<const char*>* groups = nullptr,
               bool* error = nullptr) const;

  private:
    std::string text_;
    std::shared_ptr<const boost::regex> re_;
};

// One parameter of "sendparam", or one group name of "recvparam".
struct tagPARAM_INFO {
    std::string name;  // < 50 characters
    CPattern pattern;  // < 256 characters
    std::string fmt;   // < 256 characters
    bool required = false;
    int32_t paramindex = 0;
    int32_t dtype = 2;     // 0 int, 1 string, 2 written unchanged
    int32_t encoding = 0;  // "ecode": book 1, invertnumber 2, serializenumber 3, ucs2 4, pdu 5,
                           // 7bit 6; stored, not used
};

// "recvformat" with its group names.
struct tagRECV_INFO {
    bool multiline = false;
    CPattern pattern;      // < 669 characters, else "*"
    std::string type;      // report kind: MESSAGE, MESSAGE_REPORT, MODE, HDRRSSI, MSGMEDIUM_FULL
    std::string split;     // < 30 characters
    int32_t end = 0;       // a report is handled once this character has arrived; 0 at once
    bool hexBody = false;  // "body" "hex": a report's message body is hexadecimal text
    std::vector<tagPARAM_INFO> params;
};

class CATInfo {
  public:
    static constexpr std::size_t kMaxName = 127;
    static constexpr std::size_t kMaxWaitForEvent = 127;
    static constexpr std::size_t kMaxToken = 29;  // end, failure, return, split, type
    static constexpr std::size_t kMaxCommand = 259;
    static constexpr std::size_t kMaxParamName = 49;
    static constexpr std::size_t kMaxParamText = 255;  // send pattern and fmt
    static constexpr std::size_t kMaxRecvPattern = 668;

    virtual ~CATInfo() = default;

    // Fills the variant from its element; `type` receives its form. False (with the reason in
    // Error()) for a missing element or name, or a text longer than its field.
    virtual bool ParseCommand(const TiXmlElement* variant, const char* name, int& type);
    // Copies waitforevent, end, return, failure, name, command text and time-out into the
    // item (bounded by the item's fields).
    virtual void GetATInfo(tagAT_CMD_ITEM* item) const;

    int send_GetParamCount() const { return static_cast<int>(sendParams_.size()); }
    const std::string& send_GetPattern() const { return command_; }  // the command text
    int recv_GetParamCount() const { return static_cast<int>(recv_.params.size()); }
    const std::string& recv_GetPattern() const { return recv_.pattern.Text(); }
    bool recv_IsMultiline() const { return recv_.multiline; }

    const std::string& Name() const { return name_; }
    int32_t Type() const { return type_; }
    const std::string& WaitForEvent() const { return waitForEvent_; }
    const std::string& EndText() const { return end_; }
    int64_t Timeout() const { return timeout_; }
    const std::string& Failure() const { return failure_; }
    const std::string& Return() const { return return_; }
    const std::vector<tagPARAM_INFO>& SendParams() const { return sendParams_; }
    const tagRECV_INFO& Recv() const { return recv_; }
    const std::string& Error() const { return error_; }

  private:
    std::string name_;
    std::string waitForEvent_ = "DefaultEvent";
    int32_t type_ = AT_ACTION_PLAIN;
    std::string end_;
    int64_t timeout_ = 2000;
    std::string failure_ = "ERROR";
    std::string return_;
    std::string command_;
    std::vector<tagPARAM_INFO> sendParams_;
    tagRECV_INFO recv_;
    std::string error_;
};

using CATInfoPtr = std::shared_ptr<const CATInfo>;

}  // namespace vat
