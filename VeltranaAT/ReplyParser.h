#pragma once
// Parsing a command's reply, as the serial link delivers it, into named values. Pure functions
// over bytes (a reply may hold NUL bytes); the only side effect is the engine's log line of a
// line that failed to parse (its length only, for quiet commands).
//
// A reply is the card's lines with the CR LF that begins each, the token line that ended the
// command last: "\r\n+CSQ: 20,99\r\n\r\nOK". The command succeeded only when the link reported
// status 0 and that final line is one of the variant's success tokens: "OK" inside a value
// (a maker's name, a message body) never counts.
#include <string_view>
#include <vector>

#include "VeltranaAT/AtInfo.h"
#include "VeltranaAT/RetParse.h"

namespace vat {

struct ReplyParts {
    std::string_view body;       // everything before the final line (from the reply's start)
    std::string_view finalLine;  // the last line, without its CR LF and trailing line ends
};

// The final line is the text after the last CR LF, once trailing CR and LF are set aside;
// without a CR LF the whole reply is the final line.
ReplyParts SplitFinalLine(std::string_view reply);

// True when the final line's token name is one of `tokens` ("|"-separated; empty means "OK").
bool IsTokenLine(std::string_view finalLine, std::string_view tokens);

// Cuts `data` into lines at `separator`: text before its first occurrence is dropped; each
// piece runs from an occurrence (included) to the next or the end, leading CR and LF skipped
// and trailing ones removed; empty pieces are no lines. A separator at least as long as the
// data makes the whole data one line. Returns the number of lines.
int Split_string(std::string_view data, std::string_view separator,
                 std::vector<std::string_view>& lines);

// Matches one line against the variant's reply pattern as a whole and, on a match, appends its
// named groups to result (group k under the k-th name; empty groups add nothing). The groups
// running out before the names fails only when the first name without a group is required; a
// value longer than its field fails the line.
// `patternError`: set when the pattern is invalid or matching gave up.
bool ParseParams(std::string_view text, const tagRECV_INFO& recv, CRetParse& result,
                 bool* patternError = nullptr);

// The card's error from a failure line: for each failure token (CME-ERROR -> "CME ERROR:"),
// when the final line begins with it and text follows, a line holding "error" with that text.
void FaildProc(const CATInfo& variant, std::string_view finalLine, CRetParse& result);

// Parses a command's reply. `status` is the link's completion status (ATCommStatus). Sets the
// result to 0 and answers whether a line matched (or true when the variant names no values)
// when the command succeeded; otherwise extracts the card's error, sets 4 and answers false.
bool ParseRes(const CATInfo& variant, std::string_view reply, int status, CRetParse& result);

}  // namespace vat
