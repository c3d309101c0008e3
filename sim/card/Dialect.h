#pragma once
// The simulated card's AT dialect as a table: each row maps a command pattern to a handler that
// reads and changes the card's state and returns the card's answer. The card tries the rows in
// order against the whole command line; the first match answers. Extend the dialect by adding
// rows (SimCard::addRows) and fields to CardState; the card's I/O does not change.
#include <functional>
#include <regex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/Clock.h"

namespace lumora::sim {

// Everything the card remembers. Handlers run one at a time (under the card's lock).
struct CardState {
    bool echo = true;  // on at start and after a reset
    int cmee = 0;
    int cfun = 1;
    std::string manufacturer = "VELTRANA";
    std::string model = "VT-C810";
    std::string revision = "11.608.02.07.00";
    std::string imsi = "460036591234567";
    std::string esn = "0x80F3A2B1";
    std::string uimid = "0x5C21A0E7";
    std::string meid = "A1000021C3D4E5";
    std::string hardware = "CD1VT810M";
    int rssi = 20;  // +CSQ
    // Commands (as the row names them, e.g. "+CGMI") whose test form "=?" answers ERROR.
    std::set<std::string> unsupportedTests;
};

// A run of output bytes and how the transcript shows them.
struct Piece {
    std::string bytes;
    std::string shown;
};

class CardContext;

// The card's answer to one command.
struct Reply {
    std::vector<Piece> pieces;  // information lines and bodies, in order
    std::string final = "OK";   // the final result line; empty: none
    bool prompt = false;        // "\r\n> ": the next text up to Ctrl-Z goes to onBody
    std::function<Reply(std::string_view body, CardContext& ctx)> onBody;

    // CR LF text CR LF.
    Reply& line(std::string text);
    // A line the transcript shows only by its length (it holds a secret).
    Reply& secretLine(std::string text);
    // Bytes as they are (a message body and its end marker), shown by their length.
    Reply& body(std::string bytes);
    Reply& then(std::string finalLine) {
        final = std::move(finalLine);
        return *this;
    }

    static Reply ok() { return Reply{}; }
    static Reply error() { return Reply{}.then("ERROR"); }
    static Reply cmeError(int code);
    static Reply cmsError(int code);
    static Reply none() { return Reply{}.then(""); }
    static Reply info(std::initializer_list<std::string> lines);
    static Reply textPrompt(std::function<Reply(std::string_view body, CardContext& ctx)> onBody);
};

// What a handler may do besides answering. The effects happen after the answer is sent.
class CardContext {
  public:
    virtual ~CardContext() = default;
    virtual CardState& state() = 0;
    // An unsolicited line "\r\n<line>\r\n", `after` past the answer (on Clock::current()).
    virtual void report(std::string line, Clock::Duration after = {}) = 0;
    // Unsolicited bytes as they are (a delivered message with its body), shown as `shown`.
    virtual void reportRaw(std::string bytes, std::string shown, Clock::Duration after = {}) = 0;
    // The card goes away after the answer: its side of the port closes.
    virtual void hangUp() = 0;
};

using Handler = std::function<Reply(const std::smatch& match, CardContext& ctx)>;

struct CommandRow {
    std::string name;     // counters and transcript, e.g. "+CGMI"
    std::string pattern;  // ECMAScript, case-insensitive, matched against the whole line
    Handler handler;
    bool secret = false;  // the transcript shows the command as its name and length
};

// The first cut: plain AT, echo, reset, identity, CMEE, CFUN, CSQ and the test form of any
// command.
std::vector<CommandRow> basicDialect();

}  // namespace lumora::sim
