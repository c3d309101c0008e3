#pragma once
// Script mode of the simulated card: per command pattern, a reply that replaces the dialect's
// and the faults to play. One rule per line:
//
//   on <pattern> <action>...        # comment
//
// <pattern> is an ECMAScript expression matched, case-insensitively, against the whole command
// line (without its CR), written as a word or in single quotes ('AT\+CPIN=.*'). Texts are in
// double quotes, which take \r \n \t \\ \" and \xHH, or in single quotes, taken as they are.
// Actions:
//   reply "<line>"...     information lines instead of the dialect's answer (final OK unless
//                         one is given)
//   ok | error | cme <n> | cms <n> | final "<line>" | nofinal
//                         the final line ("nofinal": none, the card says nothing more)
//   raw "<bytes>"         exactly these bytes instead of an answer
//   prompt                answer with the text-entry prompt; the body then gets OK
//   delay <ms>            the answer (not the echo) comes that much later
//   noreply               only the echo
//   split <n>             the answer is written in pieces of n bytes, each read on its own
//   echo-apart            the echo is written, and read, on its own
//   report "<line>"       an unsolicited line inside the answer, before its final line
//   stray-ok              an extra OK after the answer
//   hangup                the card goes away (after the echo)
//   reset                 the card restarts: no answer, echo back on
//   times <n>             the rule applies to the next n matching commands only
// The first rule whose pattern matches (and that has turns left) applies.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/Clock.h"

namespace lumora::sim {

struct ScriptRule {
    std::string pattern;
    std::optional<std::vector<std::string>> lines;
    std::optional<std::string> final;
    std::optional<std::string> raw;
    bool prompt = false;
    Clock::Duration delay{};
    bool noReply = false;
    std::size_t splitBytes = 0;
    bool echoApart = false;
    std::vector<std::string> reportsInside;
    bool strayOk = false;
    bool hangUp = false;
    bool reset = false;
    int times = -1;  // -1: every matching command

    // The rule gives the answer itself instead of the dialect.
    bool replacesAnswer() const { return lines || final || raw || prompt; }
};

struct ScriptParse {
    std::vector<ScriptRule> rules;
    int errorLine = 0;  // 1-based; 0 when the script is valid
    std::string error;
    bool ok() const { return errorLine == 0; }
};

ScriptParse parseScript(std::string_view text);

}  // namespace lumora::sim
