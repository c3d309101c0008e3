#pragma once
// The simulated card's AT dialect as a table: each row maps a command pattern to a handler that
// reads and changes the card's state and returns the card's answer. The card tries the rows in
// order against the whole command line; the first match answers. Extend the dialect by adding
// rows (SimCard::addRows) and fields to CardState; the card's I/O does not change.
#include <chrono>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/Clock.h"
#include "sim/card/NetworkAccount.h"

namespace lumora::sim {

// A message held in one of the card's storages.
struct StoredSms {
    std::string sender;  // the other party's number
    int stat = 0;        // 0 received unread, 1 received read, 2 stored unsent, 3 stored sent
    int format = 1;      // 1 ASCII, 6 UCS-2
    int lang = 0;
    int year = 2013, month = 4, day = 9, hour = 9, minute = 5, second = 3;
    std::string body;     // as the card keeps it: ASCII, or UCS-2 big endian; a 6-byte
                          // concatenation header included in front when the message has one
    std::string trailer;  // ",ref,total,seq" of a long message's part in the trailer form
};

struct Storage {
    int capacity = 50;
    std::map<int, StoredSms> messages;  // by index, from 0
    bool full() const { return static_cast<int>(messages.size()) >= capacity; }
};

// A message the card sent (HCMGS), for tests to read back.
struct SentSms {
    std::string da;
    int format = 1;
    std::string body;  // the bytes after the prompt, without the end marker
    std::string text;  // the body as UTF-8 (header left out)
    bool concatenated = false;
    int reference = 0, total = 0, sequence = 0;
};

enum class PinState { Ready, Pin, Puk, Puk2 };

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
    int rssi = 20;     // +CSQ
    int hdrRssi = 60;  // ^HDRCSQ
    // Commands (as the row names them, e.g. "+CGMI") whose test form "=?" answers ERROR.
    std::set<std::string> unsupportedTests;

    // ^SYSINFO and modes. sim_state follows the PIN machine (1 usable, 255 locked).
    int srvStatus = 2, srvDomain = 3, roamStatus = 0, sysMode = 8;
    std::string supportedModes = "2,4,8";
    int prefMode = 8;
    Clock::Duration modeDelay = std::chrono::milliseconds(500);  // ^PREFMODE= to ^MODE:

    // The PIN machine: three wrong PINs need the PUK, ten wrong PUKs lock the card (PUK2).
    PinState pin = PinState::Ready;
    bool pinLock = false;  // PIN protection (CLCK "SC")
    std::string pinCode = "1234";
    std::string pukCode = "12345678";
    int pinTries = 3;
    int pukTries = 10;

    // SMS: text mode, storages for reading (mem1), writing (mem2) and receiving (mem3).
    int cmgf = 0;
    std::string mem1 = "ME", mem2 = "ME", mem3 = "ME";
    std::map<std::string, Storage> storages = {{"ME", {50, {}}}, {"SM", {30, {}}}};
    int cnmiMode = 0, cnmiMt = 0, cnmiBm = 0, cnmiDs = 0;
    int smsAck = 0, smsPrt = 0, smsFmt = 1, smsPrv = 0;  // ^HSMSSS
    int nextMr = 1;
    std::vector<SentSms> sent;
    // The package query ("108" to "36963") is answered by a UCS-2 message from 36963 after
    // this delay; its text holds U+4E1A, whose second byte is 1A.
    std::string packageNumber = "36963";
    std::string packageReply =
        "尊敬的用户：您本月套餐内的上网业务剩余流量为1.2GB，业务详情请回复109。";
    Clock::Duration packageDelay = std::chrono::milliseconds(200);

    // The dial account kept in the card.
    std::string pppUser, pppPassword;
    // The Modem port (ModemPort.h): the accounts the network lets on (user -> password) and
    // the address it gives.
    std::map<std::string, std::string> networkAccounts = {{kCardNetworkUser, kCardNetworkPassword}};
    std::string networkAddress = "10.64.23.7";
    // UIM authentication.
    bool ssdRefuse = false;
    std::string authAlgs = "\"CAVE\",\"MD5\"";
    // Voice.
    std::string dialled;
    int volume = 4, mute = 0;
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
    int bodyUnit = 1;           // 2: the text is UCS-2, ended by the unit 00 1A (not a 1A byte)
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
    static Reply textPrompt(std::function<Reply(std::string_view body, CardContext& ctx)> onBody,
                            int bodyUnit = 1);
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
    // Runs `action` `after` past the answer (on Clock::current()), under the card's lock, with
    // a context of its own: it may change the state and report (its reports then come at once
    // unless they say otherwise).
    virtual void later(Clock::Duration after, std::function<void(CardContext&)> action) = 0;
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

// The card's whole dialect, the one the AT command description file of the client is written
// for: the basic rows and storages, SMS in ASCII and UCS-2 (reading, listing, writing,
// deleting, sending, long messages), the PIN machine, modes, signal, the dial account, UIM
// authentication and voice (sim/card/FullDialect.cpp).
std::vector<CommandRow> fullDialect();

}  // namespace lumora::sim
