/*
 * Takes the text of a message out of a raw reply and joins the parts of a long message.
 * ExtractSmsBody finds the body after the first line, decodes it by format and notes the part
 * numbers, from a header before the text or from numbers behind the end marker.
 * CLongSmsStore::GetLongSms keeps parts until the last missing one arrives, then gives back the
 * whole text. The list of parts is guarded by m_csLongSms, and old ones are dropped when
 * GetLongSms or ClearLongSms runs.
 */
#include "VeltranaAT/LongSms.h"

#include <algorithm>
#include <boost/thread/locks.hpp>
#include <vector>

#include "VeltranaAT/ATLog.h"
#include "VeltranaAT/ATText.h"
#include "VeltranaAT/UdpEncode.h"

namespace vat {
namespace {

constexpr char kEnd = '\x1a';

// The end marker's offset in `body`: the byte 1A, or for UCS-2 the unit 00 1A at an even
// offset. npos when none.
std::size_t FindEndMarker(std::string_view body, unsigned format) {
    if (format != 6)
        return body.find(kEnd);
    // Steps by whole units, so a 1A that is half of a character, as in 4E 1A, does not end the
    // text.
    for (std::size_t i = 0; i + 1 < body.size(); i += 2) {
        if (body[i] == '\0' && body[i + 1] == kEnd)
            return i;
    }
    return std::string_view::npos;
}

// The bytes 05 00 03 2A 03 01 give reference 42, total 3, sequence 1 and are removed from `body`.
// Without that start, `body` is unchanged.
bool TakeHeader(std::string_view& body, SmsPart& part) {
    if (body.size() < 6 || body[0] != '\x05' || body[1] != '\x00' || body[2] != '\x03')
        return false;
    part.present = true;
    part.reference = static_cast<unsigned char>(body[3]);
    part.total = static_cast<unsigned char>(body[4]);
    part.sequence = static_cast<unsigned char>(body[5]);
    body.remove_prefix(6);
    return true;
}

// ",ref,total,seq" up to the next CR: the numbers read, missing ones 0.
void ReadTrailer(std::string_view rest, SmsPart& part) {
    if (rest.empty() || rest.front() != ',')
        return;
    rest.remove_prefix(1);
    // Cut at the line's end, so numbers from later lines are not taken for part numbers.
    const auto cr = rest.find('\r');
    if (cr != std::string_view::npos)
        rest = rest.substr(0, cr);
    const std::string shown(rest);
    int values[3] = {0, 0, 0};
    int count = 0;
    while (count < 3) {
        const auto v = LeadingDecimal(rest);
        if (!v)
            break;
        values[count++] = static_cast<int>(*v);
        const auto comma = rest.find(',');
        if (comma == std::string_view::npos)
            break;
        rest.remove_prefix(comma + 1);
    }
    ConsoleLine("ret:%d %s", count, Printable(shown, 64).c_str());
    if (count == 0)
        return;
    part.present = true;
    part.reference = values[0];
    part.total = values[1];
    part.sequence = values[2];
}

}  // namespace

// 0 does not mean a text was read: without a line break it returns 0 with out.found false. 1 means
// no end marker or an unknown format.
int ExtractSmsBody(std::string_view text, unsigned format, bool hexBody, ExtractedSms& out) {
    out = ExtractedSms{};
    text = SkipLineEnds(text);
    const auto crlf = text.find("\r\n");
    if (crlf == std::string_view::npos)
        return 0;
    std::string_view body = SkipLineEnds(text.substr(crlf + 2));

    // Declared out here because `content` may point into it until the text is converted.
    std::string decoded;
    std::string_view content;
    std::string_view rest;
    bool done = false;
    if (hexBody) {
        const auto end = body.find(kEnd);
        if (end != std::string_view::npos && CUdpEncode::IsHexText(body.substr(0, end))) {
            // Two hex digits make one byte, so "00410042" becomes four bytes.
            decoded.resize(end / 2);
            CUdpEncode::gsmString2Bytes(body.data(),
                                        reinterpret_cast<unsigned char*>(decoded.data()),
                                        static_cast<int>(end));
            content = decoded;
            TakeHeader(content, out.part);
            rest = body.substr(end + 1);
            done = true;
        }
    }
    // Also reached when hex was announced but the body is not hex; it is then read as raw bytes.
    if (!done) {
        TakeHeader(body, out.part);
        const auto end = FindEndMarker(body, format);
        if (end == std::string_view::npos)
            return 1;
        content = body.substr(0, end);
        rest = body.substr(end + (format == 6 ? 2 : 1));
    }
    if (format == 6) {
        std::string units(content);
        CUdpEncode::Unicode2Ascii(units.data(), out.text, units.size());
    } else if (format == 1) {
        const auto nul = content.find('\0');
        out.text.assign(content.substr(0, nul));
    } else {
        ConsoleLine("unknow sms fmt:%u", format);
        return 1;
    }
    // A header in front of the text takes precedence over the trailer.
    if (!out.part.present)
        ReadTrailer(rest, out.part);
    out.found = true;
    return 0;
}

// True means `text` is ready to use, either as it came or joined; false means the part is waiting
// or repeated, and `text` is unchanged.
bool CLongSmsStore::GetLongSms(std::string_view sender, std::string& text, int reference, int total,
                               int sequence) {
    // Concatenation headers count parts in one byte; anything else is not a part.
    if (total <= 1 || total > 255 || sequence < 1 || sequence > total)
        return true;
    const auto now = lumora::Clock::current().now();
    boost::lock_guard<boost::mutex> g(m_csLongSms);
    DropOld(now);
    const auto same = [&](const _LONG_MSG& p) {
        return p.sender == sender && p.reference == reference && p.total == total;
    };
    // Sequences start at 1, hence one extra slot. Stored parts passed the range check with the
    // same total, so their index fits.
    std::vector<const _LONG_MSG*> parts(static_cast<std::size_t>(total) + 1, nullptr);
    for (const auto& p : m_lsLongSms) {
        if (same(p))
            parts[static_cast<std::size_t>(p.sequence)] = &p;
    }
    if (parts[static_cast<std::size_t>(sequence)] != nullptr)
        return false;  // a repeated part: the message waits for the missing ones
    // With total 3 and part 1 stored, part 3 leaves one missing and is stored; part 2 then leaves
    // none, and 1, 2, 3 are joined.
    int missing = 0;
    for (int s = 1; s <= total; ++s) {
        if (s != sequence && parts[static_cast<std::size_t>(s)] == nullptr)
            ++missing;
    }
    if (missing > 0) {
        m_lsLongSms.push_back({std::string(sender), reference, total, sequence, text, now});
        return false;
    }
    std::string whole;
    for (int s = 1; s <= total; ++s) {
        whole += s == sequence ? text : parts[static_cast<std::size_t>(s)]->text;
    }
    text = std::move(whole);
    // Must follow the joining, since `parts` points into the list.
    m_lsLongSms.remove_if(same);
    return true;
}

// Takes no lock itself: the caller must hold m_csLongSms, which is not recursive.
void CLongSmsStore::DropOld(lumora::Clock::TimePoint now) {
    m_lsLongSms.remove_if([&](const _LONG_MSG& p) { return now - p.stored > kMaxAge; });
}

// -1 drops just the expired parts; another reference also removes its parts, whoever sent them.
void CLongSmsStore::ClearLongSms(int reference) {
    const auto now = lumora::Clock::current().now();
    boost::lock_guard<boost::mutex> g(m_csLongSms);
    DropOld(now);
    if (reference != -1)
        m_lsLongSms.remove_if([&](const _LONG_MSG& p) { return p.reference == reference; });
}

void CLongSmsStore::Clear() {
    boost::lock_guard<boost::mutex> g(m_csLongSms);
    m_lsLongSms.clear();
}

// May count expired parts, as it does not call DropOld.
std::size_t CLongSmsStore::Size() const {
    boost::lock_guard<boost::mutex> g(m_csLongSms);
    return m_lsLongSms.size();
}

}  // namespace vat
