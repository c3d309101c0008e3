#pragma once
// The simulated card's messages: how an incoming message is stored or delivered, how the card
// writes a message's header and body, and its own text conversions (UTF-8 to and from UCS-2,
// through iconv; nothing shared with the engine).
#include <string>
#include <string_view>
#include <vector>

#include "sim/card/Dialect.h"

namespace lumora::sim {

// A message from the network.
struct IncomingSms {
    enum class Delivery {
        ByCnmi,     // as the card's CNMI setting says: mt 2 delivered, else stored (+CMTI at mt 1)
        Stored,     // stored in mem3, with +CMTI
        Delivered,  // in a ^HCMT report with its body
    };
    std::string sender = "13800000000";
    std::string text;  // UTF-8
    int format = 0;    // 1 ASCII, 6 UCS-2; 0: 1 when the text is ASCII, else 6
    Delivery delivery = Delivery::ByCnmi;
    // Delivered with the header of the stored-message read reply, the status after the 12
    // numbers; some cards send that form instead of the shorter one.
    bool readReplyHeader = false;
    std::string storage;  // "ME" or "SM"; empty: the card's mem3
    // A long message's part: the header in front of the body, or the trailer after it.
    bool part = false;
    bool trailerForm = false;
    int reference = 0, total = 0, sequence = 0;
    int year = 2013, month = 4, day = 9, hour = 9, minute = 5, second = 3;
};

// UTF-8 to UCS-2 big endian (characters outside the BMP become U+FFFD); and back.
std::string utf8ToUcs2(std::string_view utf8);
std::string ucs2ToUtf8(std::string_view ucs2);

// The parts of a long message as the network delivers them: the text cut into pieces of
// `charsPerPart` characters, each a part of `total` with the given reference, in sequence
// order (tests reorder, drop or repeat them).
std::vector<IncomingSms> longSmsParts(const IncomingSms& whole, int charsPerPart);

// The message arrives: kept in its storage with +CMTI, or delivered with ^HCMT; a full
// storage refuses it and reports ^SMMEMFULL. Runs under the card's lock (a handler's context).
void arriveSms(CardContext& ctx, const IncomingSms& sms);

// "^HCMGR:"-style header fields after the colon, the body with its end marker and trailer.
std::string smsHeaderFields(const StoredSms& m, bool withStat);
std::string smsBodyBytes(const StoredSms& m);

}  // namespace lumora::sim
