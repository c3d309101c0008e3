#pragma once
// Message bodies out of the card's text-mode output, and the reassembly of long messages.
//
// A body follows the first CR LF of a delivered-message report or of a read reply (after
// "HCMGR:"), and ends at the end marker: the byte 1A, or for UCS-2 (format 6) the unit 00 1A
// (a 1A byte inside a character, as in U+4E1A, is not the end). A long message's part carries
// its reference, number of parts and sequence number either in a 6-byte header in front of
// the body (05 00 03 ref total seq) or in a trailer after the end marker (",ref,total,seq").
#include <boost/thread/mutex.hpp>
#include <chrono>
#include <cstddef>
#include <list>
#include <string>
#include <string_view>

#include "platform/core/Clock.h"

namespace vat {

struct SmsPart {
    bool present = false;  // a header or a trailer was read
    int reference = 0;
    int total = 0;
    int sequence = 0;
};

struct ExtractedSms {
    bool found = false;  // a body was there (the text had a CR LF)
    std::string text;    // format 1: the bytes up to the first NUL; format 6: UTF-16LE
    SmsPart part;
};

// Extracts the body. 0: done (found false when there was no CR LF, nothing extracted);
// 1: no end marker, or a format other than 1 and 6. `hexBody`: the variant says its body is
// hexadecimal text, which is decoded when it is valid hexadecimal of even length (a body that
// is not stays as it is). Pure.
int ExtractSmsBody(std::string_view text, unsigned format, bool hexBody, ExtractedSms& out);

// One stored part of a long message.
struct _LONG_MSG {
    std::string sender;
    int reference = 0;
    int total = 0;
    int sequence = 0;
    std::string text;
    lumora::Clock::TimePoint stored{};
};

// The parts of long messages received so far. A message is keyed by its sender, reference and
// number of parts; it is complete when parts 1 to N are all there. A part that is already
// stored is ignored. Parts older than 60 s (on the clock seam) are dropped. Any thread.
class CLongSmsStore {
  public:
    static constexpr std::chrono::seconds kMaxAge{60};

    // Stores the part, or, when it completes its message, replaces `text` with the parts'
    // texts in sequence order, removes them and answers true. A message of one part, and a
    // part whose numbers make no sense (sequence outside 1..total, more than 255 parts), is
    // complete at once (text unchanged).
    bool GetLongSms(std::string_view sender, std::string& text, int reference, int total,
                    int sequence);
    // Removes every part with that reference (any sender) and every part older than 60 s;
    // with -1 only the old ones.
    void ClearLongSms(int reference);
    void Clear();
    std::size_t Size() const;

  private:
    void DropOld(lumora::Clock::TimePoint now);

    mutable boost::mutex m_csLongSms;
    std::list<_LONG_MSG> m_lsLongSms;
};

}  // namespace vat
