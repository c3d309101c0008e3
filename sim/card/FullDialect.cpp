// The simulated card's whole dialect. The client's AT command description file is written for
// it; the engine's conformance test runs every described command against these rows.
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "sim/card/CardSms.h"
#include "sim/card/Dialect.h"

namespace lumora::sim {
namespace {

// A group that took no part in the match, or matched no characters, gives the fallback, which is
// how the rows treat parameters the host left out: for AT+CMGD=5 the second group is unmatched and
// toInt(m[2]) is 0. The rows pass groups of digits only, as std::stoi needs.
int toInt(const std::ssub_match& m, int fallback = 0) {
    return m.matched && m.length() > 0 ? std::stoi(m.str()) : fallback;
}

// Commands that need the UIM card answer this while its PIN or PUK is wanted.
std::optional<Reply> pinWanted(const CardState& s) {
    // An empty optional means the command may go on. Rows that need the card test this before they
    // change any state. The code tells the host what is missing: 11 the PIN, 12 the PUK, 18 PUK2.
    switch (s.pin) {
        case PinState::Ready:
            return std::nullopt;
        case PinState::Pin:
            return Reply::cmeError(11);
        case PinState::Puk:
            return Reply::cmeError(12);
        case PinState::Puk2:
            return Reply::cmeError(18);
    }
    return std::nullopt;
}

// The text is the first field of the +CPIN? answer; the tries left for the PIN and for the PUK
// follow it there.
const char* pinCodeText(PinState p) {
    switch (p) {
        case PinState::Ready:
            return "READY";
        case PinState::Pin:
            return "SIM PIN";
        case PinState::Puk:
            return "SIM PUK";
        case PinState::Puk2:
            return "SIM PUK2";
    }
    return "READY";
}

// A wrong PIN: one try less; none left wants the PUK.
Reply wrongPin(CardState& s) {
    // +CPIN, +CLCK and +CPWD share this count, so wrong codes add up across them. From 3 tries,
    // two wrong codes leave 1 and the state as it was; the third leaves 0 and sets Puk. That last
    // try is still answered 16, and the next command that needs the card gets 12.
    if (s.pinTries > 0)
        --s.pinTries;
    if (s.pinTries == 0)
        s.pin = PinState::Puk;
    return Reply::cmeError(16);
}

// The card's keyed digests, stand-ins for its authentication algorithms: hexadecimal digits
// that depend on every input byte.
std::string digest(const std::string& in, uint64_t seed, int digits) {
    // The seed changes the start value, so one input gives different digits under different seeds;
    // the rows below use 1 to 5 to keep their results apart. Nothing is remembered between calls:
    // the same input and seed give the same digits again.
    uint64_t h = 1469598103934665603ULL ^ seed;
    for (const char c : in) {
        h ^= static_cast<unsigned char>(c);
        h *= 1099511628211ULL;
    }
    std::string out;
    // Each round adds 16 digits: 6 or 8 are cut from one block, 16 take it whole and 32 need two.
    // The value is stirred after each round, or the second block would repeat the first.
    while (static_cast<int>(out.size()) < digits) {
        char buf[17];
        std::snprintf(buf, sizeof buf, "%016llX", static_cast<unsigned long long>(h));
        out += buf;
        h = (h ^ 0x9E3779B97F4A7C15ULL) * 1099511628211ULL;
    }
    return out.substr(0, static_cast<std::size_t>(digits));
}

Reply cpmsAnswer(CardState& s) {
    // Each storage becomes a pair, messages held and capacity. If all three names point to one
    // storage with 2 of 50 places taken, the answer is +CPMS: 2,50,2,50,2,50.
    const auto fill = [&](const std::string& mem) {
        const Storage& st = s.storages[mem];
        return std::to_string(st.messages.size()) + "," + std::to_string(st.capacity);
    };
    return Reply::info({"+CPMS: " + fill(s.mem1) + "," + fill(s.mem2) + "," + fill(s.mem3)});
}

// What the card makes of a text sent after the prompt.
SentSms sentFrom(const std::string& da, int format, std::string_view body) {
    SentSms sent;
    sent.da = da;
    sent.format = format;
    // The view belongs to the caller, so the record takes its own copy. This copy keeps the bytes
    // as sent, header included; only the text set below is stripped and decoded.
    sent.body = std::string(body);
    std::string_view text = body;
    // The size test comes first, so a short body is never read past its end. The bytes 05 00 03 2A
    // 02 01 give reference 42, part 1 of 2.
    if (text.size() >= 6 && text[0] == '\x05' && text[1] == '\x00' && text[2] == '\x03') {
        sent.concatenated = true;
        // The cast matters where char is signed: a reference byte C8 has to come out as 200, not
        // as a negative number.
        sent.reference = static_cast<unsigned char>(text[3]);
        sent.total = static_cast<unsigned char>(text[4]);
        sent.sequence = static_cast<unsigned char>(text[5]);
        text.remove_prefix(6);
    }
    // The header must be off by now, or its six bytes would be decoded as characters. Format 6 is
    // UCS-2; the bytes of other formats are taken as they are.
    sent.text = format == 6 ? ucs2ToUtf8(text) : std::string(text);
    return sent;
}

}  // namespace

// Each row has a name, a pattern for the command line and a handler that gets the match, works on
// ctx.state() and returns the reply. Commands followed by a text return a second handler through
// textPrompt, which runs when the body has come. Those second handlers and the delayed ones
// capture by value, because the match refers to a command line that need not exist any more by
// then.
std::vector<CommandRow> fullDialect() {
    std::vector<CommandRow> rows = {
        // Identity and set-up beyond the basic rows.
        {"+CIMI", R"(AT\+CIMI)",
         [](const std::smatch&, CardContext& ctx) {
             if (auto r = pinWanted(ctx.state()))
                 return *r;
             return Reply::info({ctx.state().imsi});
         }},
        {"+CFUN=", R"(AT\+CFUN=([014]))",
         [](const std::smatch& m, CardContext& ctx) {
             // The pattern admits only 0, 1 and 4, so no range check is needed here. ModemPort
             // connects a dialled call only while this value is 1.
             ctx.state().cfun = toInt(m[1]);
             return Reply::ok();
         }},

        // Network.
        {"^HDRCSQ", R"(AT\^HDRCSQ)",
         [](const std::smatch&, CardContext& ctx) {
             return Reply::info({"^HDRCSQ:" + std::to_string(ctx.state().hdrRssi)});
         }},
        {"^SYSINFO", R"(AT\^SYSINFO)",
         [](const std::smatch&, CardContext& ctx) {
             const CardState& s = ctx.state();
             char buf[96];
             // Five ints of at most 11 characters, the 9 of the prefix and four commas make 68, so
             // the 96 bytes always hold the whole line. The last field is 1 when the PIN state is
             // Ready and 255 while a PIN or PUK is wanted.
             std::snprintf(buf, sizeof buf, "^SYSINFO:%d,%d,%d,%d,%d", s.srvStatus, s.srvDomain,
                           s.roamStatus, s.sysMode, s.pin == PinState::Ready ? 1 : 255);
             return Reply::info({buf});
         }},
        {"^PREFMODE=?", R"(AT\^PREFMODE=\?)",
         [](const std::smatch&, CardContext& ctx) {
             return Reply::info({"^PREFMODE:(" + ctx.state().supportedModes + ")"});
         }},
        {"^PREFMODE=", R"(AT\^PREFMODE=(\d+))",
         [](const std::smatch& m, CardContext& ctx) {
             const std::string mode = m[1].str();
             // Tested before anything is changed, so a refused mode leaves prefMode and sysMode as
             // they were.
             if (ctx.state().supportedModes.find(mode) == std::string::npos)
                 return Reply::cmeError(50);
             const int n = std::stoi(mode);
             // The preference changes at once but sysMode only after modeDelay, so a host that
             // asks ^SYSINFO straight after the OK still reads the old mode.
             ctx.state().prefMode = n;
             // The network takes a moment; then SYSINFO shows the mode and ^MODE reports it.
             ctx.later(ctx.state().modeDelay, [n](CardContext& c) {
                 // The state is set before the report goes out, so a host that reacts to ^MODE by
                 // asking ^SYSINFO finds the new mode.
                 c.state().sysMode = n;
                 c.report("^MODE:" + std::to_string(n));
             });
             return Reply::ok();
         }},

        // The dial account.
        {"^PPPCFG=", R"re(AT\^PPPCFG="([^"]*)","([^"]*)")re",
         [](const std::smatch& m, CardContext& ctx) {
             // ModemPort compares the host's AUTH line with these two values and then with the
             // network's accounts. Nothing is checked here: a pair the network does not know still
             // gets OK and shows up only as AUTH FAILED during a call.
             ctx.state().pppUser = m[1].str();
             ctx.state().pppPassword = m[2].str();
             return Reply::ok();
         },
         true},

        // PIN.
        {"+CPIN?", R"(AT\+CPIN\?)",
         [](const std::smatch&, CardContext& ctx) {
             const CardState& s = ctx.state();
             return Reply::info({std::string("+CPIN: ") + pinCodeText(s.pin) + "," +
                                 std::to_string(s.pinTries) + "," + std::to_string(s.pukTries)});
         }},
        {"+CPIN=", R"re(AT\+CPIN="([^"]*)"(?:,"([^"]*)")?)re",
         [](const std::smatch& m, CardContext& ctx) {
             CardState& s = ctx.state();
             // One string is a PIN; two are the PUK and a new PIN. What counts is whether the
             // second group matched, so an empty second string is still the PUK form.
             if (!m[2].matched) {
                 // The dereference of pinWanted() below is sound because Ready is answered with 3
                 // first and Pin does not enter this branch, which leaves Puk and Puk2, and both
                 // give a reply.
                 if (s.pin != PinState::Pin)
                     return s.pin == PinState::Ready ? Reply::cmeError(3) : *pinWanted(s);
                 if (m[1].str() != s.pinCode)
                     return wrongPin(s);
                 s.pin = PinState::Ready;
                 s.pinTries = 3;
                 return Reply::ok();
             }
             // The PUK form works in the Puk state alone. A card that is ready or still wants its
             // PIN answers 3, and one that has used up its PUK tries answers 18.
             if (s.pin != PinState::Puk)
                 return s.pin == PinState::Puk2 ? Reply::cmeError(18) : Reply::cmeError(3);
             if (m[1].str() != s.pukCode) {
                 // From 10 tries, the tenth wrong PUK leaves 0 and sets Puk2. This command gives
                 // no way back from there, as both of its forms then answer 18.
                 if (s.pukTries > 0)
                     --s.pukTries;
                 if (s.pukTries == 0)
                     s.pin = PinState::Puk2;
                 return Reply::cmeError(16);
             }
             // The new PIN is stored only once the PUK has matched. pinTries must be refilled with
             // it: left at 0, the next wrong PIN would lead straight back to the PUK.
             s.pinCode = m[2].str();
             s.pin = PinState::Ready;
             s.pinTries = 3;
             s.pukTries = 10;
             return Reply::ok();
         },
         true},
        {"+CLCK?", R"re(AT\+CLCK="SC",2)re",
         [](const std::smatch&, CardContext& ctx) {
             // Answered in any PIN state, as there is no pinWanted() test; changing the lock,
             // below, needs a ready card and the right PIN.
             return Reply::info({"+CLCK: " + std::to_string(ctx.state().pinLock ? 1 : 0)});
         }},
        {"+CLCK=", R"re(AT\+CLCK="SC",([01]),"([^"]*)")re",
         [](const std::smatch& m, CardContext& ctx) {
             CardState& s = ctx.state();
             if (auto r = pinWanted(s))
                 return *r;
             // Three wrong codes here put even a ready card into the Puk state. The lock is
             // changed only after the match, and a right PIN gives back all three tries.
             if (m[2].str() != s.pinCode)
                 return wrongPin(s);
             s.pinLock = m[1].str() == "1";
             s.pinTries = 3;
             return Reply::ok();
         },
         true},
        {"+CPWD=", R"re(AT\+CPWD="SC","([^"]*)","([^"]*)")re",
         [](const std::smatch& m, CardContext& ctx) {
             CardState& s = ctx.state();
             if (auto r = pinWanted(s))
                 return *r;
             if (m[1].str() != s.pinCode)
                 return wrongPin(s);
             // From now on +CPIN, +CLCK and this command compare with the new code. The lock
             // setting stays as it was.
             s.pinCode = m[2].str();
             s.pinTries = 3;
             return Reply::ok();
         },
         true},

        // SMS settings and storages.
        {"+CMGF=", R"(AT\+CMGF=([01]))",
         [](const std::smatch& m, CardContext& ctx) {
             if (auto r = pinWanted(ctx.state()))
                 return *r;
             ctx.state().cmgf = toInt(m[1]);
             return Reply::ok();
         }},
        {"+CPMS=", R"re(AT\+CPMS="(ME|SM)"(?:,"(ME|SM)")?(?:,"(ME|SM)")?)re",
         [](const std::smatch& m, CardContext& ctx) {
             CardState& s = ctx.state();
             if (auto r = pinWanted(s))
                 return *r;
             // Listing, reading and deleting work in mem1 and writing in mem2. A name left out
             // keeps its earlier choice, so AT+CPMS="SM" moves the first three and leaves writing
             // where it was.
             s.mem1 = m[1].str();
             if (m[2].matched)
                 s.mem2 = m[2].str();
             if (m[3].matched)
                 s.mem3 = m[3].str();
             return cpmsAnswer(s);
         }},
        {"+CNMI=", R"(AT\+CNMI=(\d)(?:,(\d))?(?:,(\d))?(?:,(\d))?)",
         [](const std::smatch& m, CardContext& ctx) {
             CardState& s = ctx.state();
             if (auto r = pinWanted(s))
                 return *r;
             // Unlike with +CPMS, parameters left out do not keep their value but become 0:
             // AT+CNMI=1,2 sets cnmiMode to 1 and cnmiMt to 2 and clears the other two.
             s.cnmiMode = toInt(m[1]);
             s.cnmiMt = toInt(m[2]);
             s.cnmiBm = toInt(m[3]);
             s.cnmiDs = toInt(m[4]);
             return Reply::ok();
         }},
        {"^HSMSSS=", R"(AT\^HSMSSS=(\d),(\d),(\d+),(\d))",
         [](const std::smatch& m, CardContext& ctx) {
             CardState& s = ctx.state();
             if (auto r = pinWanted(s))
                 return *r;
             s.smsAck = toInt(m[1]);
             s.smsPrt = toInt(m[2]);
             // Later ^HCMGS commands take their encoding from this value: 6 means UCS-2, and any
             // other number is treated as 1.
             s.smsFmt = toInt(m[3]);
             s.smsPrv = toInt(m[4]);
             return Reply::ok();
         }},

        // Listing, reading, deleting.
        {"^HCMGL=", R"(AT\^HCMGL=([0-4]))",
         [](const std::smatch& m, CardContext& ctx) {
             CardState& s = ctx.state();
             if (auto r = pinWanted(s))
                 return *r;
             const int stat = toInt(m[1]);
             Reply r;
             // A stat of 4 lists each message; 0 to 3 must equal the stored value. Listing does
             // not mark anything as read, and an empty storage gives a reply without lines, not an
             // error.
             for (const auto& [index, msg] : s.storages[s.mem1].messages) {
                 if (stat == 4 || msg.stat == stat)
                     r.line("^HCMGL:" + std::to_string(index) + "," + std::to_string(msg.stat));
             }
             return r;
         }},
        {"^HCMGR=", R"(AT\^HCMGR=(\d+)(?:,([01]))?)",
         [](const std::smatch& m, CardContext& ctx) {
             CardState& s = ctx.state();
             if (auto r = pinWanted(s))
                 return *r;
             auto& messages = s.storages[s.mem1].messages;
             const auto it = messages.find(toInt(m[1]));
             if (it == messages.end())
                 return Reply::cmsError(321);
             Reply r;
             r.secretLine("^HCMGR:" + smsHeaderFields(it->second, true));
             r.body(smsBodyBytes(it->second));
             // The header was built above, so it shows the message as it was before this change. A
             // second parameter of 1 reads without marking; 0 or none turns stat 0 into 1, and
             // other values stay.
             if (toInt(m[2]) == 0 && it->second.stat == 0)
                 it->second.stat = 1;  // read now
             return r;
         }},
        {"+CMGD=", R"(AT\+CMGD=(\d+)(?:,([0-4]))?)",
         [](const std::smatch& m, CardContext& ctx) {
             CardState& s = ctx.state();
             if (auto r = pinWanted(s))
                 return *r;
             auto& messages = s.storages[s.mem1].messages;
             const int flag = toInt(m[2]);
             // Without a flag the index counts, and a missing message is an error. With a flag the
             // index is ignored, and the answer is OK even if nothing was deleted.
             if (flag == 0) {
                 if (messages.erase(toInt(m[1])) == 0)
                     return Reply::cmsError(321);
                 return Reply::ok();
             }
             // 1 read, 2 read and sent, 3 read, sent and unsent, 4 all.
             for (auto it = messages.begin(); it != messages.end();) {
                 // Flag 2 deletes stat 1 and 3 and keeps 0 and 2; flag 3 takes 2 as well, so only
                 // unread messages, stat 0, remain.
                 const int st = it->second.stat;
                 const bool gone =
                     flag == 4 || st == 1 || (flag >= 2 && st == 3) || (flag >= 3 && st == 2);
                 // erase() returns the element after the deleted one; stepping on from the erased
                 // iterator itself would be undefined.
                 it = gone ? messages.erase(it) : std::next(it);
             }
             return Reply::ok();
         }},

        // Sending and writing: the text follows the prompt.
        {"^HCMGS=", R"re(AT\^HCMGS="([^"]*)")re",
         [](const std::smatch& m, CardContext& ctx) {
             if (auto r = pinWanted(ctx.state()))
                 return *r;
             const std::string da = m[1].str();
             // Fixed when the prompt is asked for, because the unit given with it must fit the
             // body: for UCS-2 the end is looked for in steps of two bytes, since a single 1A byte
             // can be half of a character.
             const int format = ctx.state().smsFmt == 6 ? 6 : 1;
             return Reply::textPrompt(
                 [da, format](std::string_view body, CardContext& c) {
                     CardState& s = c.state();
                     const SentSms sent = sentFrom(da, format, body);
                     s.sent.push_back(sent);
                     // The number ties the answer to the later report: ^HCMGS:7 now, ^HCMGSS:7
                     // after 100 ms. The report needs its own copy, as nextMr has already moved
                     // on.
                     const int mr = s.nextMr++;
                     c.later(std::chrono::milliseconds(100),
                             [mr](CardContext& c2) { c2.report("^HCMGSS:" + std::to_string(mr)); });
                     // Compares the decoded text and not the body, so 108 matches in UCS-2 as well
                     // as in single bytes. The reply is an incoming message of its own, due after
                     // packageDelay and independent of the send report.
                     if (da == s.packageNumber && sent.text == "108") {
                         IncomingSms reply;
                         reply.sender = s.packageNumber;
                         reply.text = s.packageReply;
                         reply.format = 6;
                         c.later(s.packageDelay,
                                 [reply](CardContext& c2) { arriveSms(c2, reply); });
                     }
                     return Reply::info({"^HCMGS:" + std::to_string(mr)});
                 },
                 format == 6 ? 2 : 1);
         }},
        {"^HCMGW=",
         R"re(AT\^HCMGW="([^"]*)"(?:,(\d+))?(?:,(\d+))?(?:,(\d+))?(?:,(\d+))?(?:,(\d+))?(?:,(\d+))?)re",
         [](const std::smatch& m, CardContext& ctx) {
             if (auto r = pinWanted(ctx.state()))
                 return *r;
             StoredSms msg;
             msg.sender = m[1].str();
             // Fields left out get stat 2, format 1 and language 0. The second, fourth and fifth
             // fields are accepted but not used: "123",0,3 after the equals sign stores stat 3 in
             // format 1.
             msg.stat = toInt(m[3], 2);
             msg.format = toInt(m[6], 1) == 6 ? 6 : 1;
             msg.lang = toInt(m[7]);
             return Reply::textPrompt(
                 [msg](std::string_view body, CardContext& c) mutable {
                     CardState& s = c.state();
                     Storage& storage = s.storages[s.mem2];
                     // Tested when the body arrives and not at the prompt, so messages stored in
                     // the meantime count. A refusal stores nothing.
                     if (storage.full())
                         return Reply::cmsError(322);
                     msg.body = std::string(body);
                     // Finds the lowest free index, so places of deleted messages are used again:
                     // with 0, 1 and 3 taken the new message gets 2.
                     int index = 0;
                     while (storage.messages.count(index))
                         ++index;
                     storage.messages[index] = msg;
                     return Reply::info({"^HCMGW:" + std::to_string(index)});
                 },
                 msg.format == 6 ? 2 : 1);
         }},

        // UIM authentication: keys and results are secrets.
        {"^CAVE=", R"(AT\^CAVE=([0-9A-F]+))",
         [](const std::smatch& m, CardContext&) {
             return Reply{}.secretLine("^CAVE:" + digest(m[1].str(), 1, 6));
         },
         true},
        {"^SSDUPD=", R"(AT\^SSDUPD=([0-9A-F]+))",
         [](const std::smatch& m, CardContext& ctx) {
             // With ssdRefuse set the answer is 51 and no digest is made. Neither path changes the
             // state, so repeating the command repeats the answer.
             if (ctx.state().ssdRefuse)
                 return Reply::cmeError(51);
             return Reply{}.secretLine("^SSDUPD:" + digest(m[1].str(), 2, 8));
         },
         true},
        {"^SSDUPDCFM=", R"(AT\^SSDUPDCFM=(([0-9A-F]{2})+))",
         [](const std::smatch&, CardContext&) { return Reply::ok(); }, true},
        {"^VPM=", R"(AT\^VPM=([0-9A-F]+),([0-9A-F]+))",
         [](const std::smatch& m, CardContext&) {
             // The comma keeps the two fields apart; without it AB,C and A,BC would give the same
             // input. Two seeds then make two separate results of 16 digits from it.
             const std::string in = m[1].str() + "," + m[2].str();
             return Reply{}.secretLine("^VPM:" + digest(in, 3, 16) + "," + digest(in, 4, 16));
         },
         true},
        {"^MD5=", R"(AT\^MD5=(\d+),(\d+))",
         [](const std::smatch& m, CardContext&) {
             const std::string id = m[1].str();
             const std::size_t length = static_cast<std::size_t>(toInt(m[2]));
             return Reply::textPrompt([id, length](std::string_view body, CardContext&) {
                 // The command gives the length in bytes, but the body is hexadecimal text with
                 // two digits for each: a length of 8 needs exactly 16 digits. Another size or any
                 // other character is refused with 50.
                 if (body.size() != 2 * length ||
                     body.find_first_not_of("0123456789ABCDEFabcdef") != std::string_view::npos) {
                     return Reply::cmeError(50);
                 }
                 return Reply{}.secretLine("^MD5:" + digest(id + std::string(body), 5, 32));
             });
         },
         true},
        {"^UIMAUTH=?", R"(AT\^UIMAUTH=\?)",
         [](const std::smatch&, CardContext& ctx) {
             return Reply::info({"^UIMAUTH:" + ctx.state().authAlgs});
         }},

        // Voice.
        {"+CDV", R"(AT\+CDV([0-9*#+]+))",
         [](const std::smatch& m, CardContext& ctx) {
             // The number is only noted, until +CHV clears it. Data calls do not come through
             // here; ModemPort handles ATD itself.
             ctx.state().dialled = m[1].str();
             return Reply::ok();
         }},
        {"^DTMF=", R"(AT\^DTMF=(\d),(\d+))",
         [](const std::smatch&, CardContext&) { return Reply::ok(); }},
        {"+CHV", R"(AT\+CHV)",
         [](const std::smatch&, CardContext& ctx) {
             ctx.state().dialled.clear();
             return Reply::ok();
         }},
        {"A", R"(ATA)", [](const std::smatch&, CardContext&) { return Reply::ok(); }},
        {"+CLVL=", R"(AT\+CLVL=(\d))",
         [](const std::smatch& m, CardContext& ctx) {
             ctx.state().volume = toInt(m[1]);
             return Reply::ok();
         }},
        {"+CMUT=", R"(AT\+CMUT=([01]))",
         [](const std::smatch& m, CardContext& ctx) {
             ctx.state().mute = toInt(m[1]);
             return Reply::ok();
         }},
    };
    // Moving empties the rows of the vector it takes them from, so this relies on basicDialect()
    // making a new one for each call.
    for (auto& row : basicDialect())
        rows.push_back(std::move(row));
    return rows;
}

}  // namespace lumora::sim
