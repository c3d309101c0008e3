/*
 * Turns a message from the network into what the card keeps or sends. arriveSms builds a
 * StoredSms, encodes its text, adds a part's header or trailer, and then either reports it with
 * smsHeaderFields and smsBodyBytes or puts it into a storage. longSmsParts works before that: it
 * cuts a long text into incoming messages of the kind arriveSms takes. The storages and the CNMI
 * setting come from the card state in the context.
 */
#include "sim/card/CardSms.h"

#include <iconv.h>

#include <cstdio>

namespace lumora::sim {
namespace {

std::string convert(const char* to, const char* from, std::string_view in) {
    iconv_t cd = ::iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1))
        return {};
    // Room for the worst growth, so iconv does not stop for lack of space: a UTF-8 byte becomes at
    // most 2 bytes of UCS-2, and 2 bytes of UCS-2 at most 3 of UTF-8.
    std::string out(in.size() * 4 + 16, '\0');
    char* src = const_cast<char*>(in.data());
    std::size_t srcLeft = in.size();
    char* dst = out.data();
    std::size_t dstLeft = out.size();
    while (srcLeft > 0) {
        if (::iconv(cd, &src, &srcLeft, &dst, &dstLeft) != static_cast<std::size_t>(-1))
            break;
        // An unconvertible character: skip one byte of it and go on.
        ++src;
        --srcLeft;
    }
    ::iconv_close(cd);
    out.resize(out.size() - dstLeft);
    return out;
}

bool isAscii(std::string_view text) {
    for (const char c : text) {
        // Without the cast, a byte of 0x80 or more is negative where char is signed and would pass
        // as ASCII.
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    }
    return true;
}

// Characters of a UTF-8 text (lead bytes).
std::vector<std::string> utf8Characters(std::string_view text) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        const std::size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        out.emplace_back(text.substr(i, n));
        i += n;
    }
    return out;
}

}  // namespace

std::string utf8ToUcs2(std::string_view utf8) {
    return convert("UCS-2BE", "UTF-8", utf8);
}

std::string ucs2ToUtf8(std::string_view ucs2) {
    return convert("UTF-8", "UCS-2BE", ucs2);
}

std::vector<IncomingSms> longSmsParts(const IncomingSms& whole, int charsPerPart) {
    const auto chars = utf8Characters(whole.text);
    // Rounds up: 135 characters at 67 a part give (135 + 66) / 67 = 3. Empty text gives no parts,
    // and charsPerPart must be above 0.
    const int total = static_cast<int>((chars.size() + charsPerPart - 1) / charsPerPart);
    std::vector<IncomingSms> parts;
    for (int i = 0; i < total; ++i) {
        IncomingSms p = whole;
        p.text.clear();
        for (std::size_t c = static_cast<std::size_t>(i) * charsPerPart;
             c < chars.size() && c < static_cast<std::size_t>(i + 1) * charsPerPart; ++c) {
            p.text += chars[c];
        }
        p.part = true;
        p.total = total;
        p.sequence = i + 1;
        // Decided on the whole text, since arriveSms would otherwise pick format 1 for a part that
        // happens to be all ASCII.
        if (p.format == 0)
            p.format = isAscii(whole.text) ? 1 : 6;
        parts.push_back(std::move(p));
    }
    return parts;
}

std::string smsHeaderFields(const StoredSms& m, bool withStat) {
    char buf[160];
    std::snprintf(buf, sizeof buf, "%s,%d,%d,%d,%d,%d,%d,%d,%d,%zu,0,0,0", m.sender.c_str(), m.year,
                  m.month, m.day, m.hour, m.minute, m.second, m.lang, m.format, m.body.size());
    std::string out = buf;
    if (withStat)
        out += "," + std::to_string(m.stat);
    return out;
}

std::string smsBodyBytes(const StoredSms& m) {
    std::string out = m.body;
    // In UCS-2 the end marker is the unit 00 1A, so a zero byte goes before the 1A.
    if (m.format == 6)
        out.push_back('\0');
    out.push_back('\x1a');
    out += m.trailer;
    return out;
}

void arriveSms(CardContext& ctx, const IncomingSms& sms) {
    CardState& s = ctx.state();
    StoredSms m;
    m.sender = sms.sender;
    m.format = sms.format != 0 ? sms.format : (isAscii(sms.text) ? 1 : 6);
    m.body = m.format == 6 ? utf8ToUcs2(sms.text) : sms.text;
    m.year = sms.year;
    m.month = sms.month;
    m.day = sms.day;
    m.hour = sms.hour;
    m.minute = sms.minute;
    m.second = sms.second;
    if (sms.part && !sms.trailerForm) {
        const char header[6] = {0x05,
                                0x00,
                                0x03,
                                static_cast<char>(sms.reference),
                                static_cast<char>(sms.total),
                                static_cast<char>(sms.sequence)};
        // The length is given because the header holds a zero byte; reference, total and sequence
        // take one byte each, so a reference of 300 arrives as 44.
        m.body.insert(0, header, 6);
    } else if (sms.part) {
        m.trailer = "," + std::to_string(sms.reference) + "," + std::to_string(sms.total) + "," +
                    std::to_string(sms.sequence);
    }
    const bool delivered = sms.delivery == IncomingSms::Delivery::Delivered ||
                           (sms.delivery == IncomingSms::Delivery::ByCnmi && s.cnmiMt == 2);
    if (delivered) {
        ctx.reportRaw("\r\n^HCMT:" + smsHeaderFields(m, sms.readReplyHeader) + "\r\n" +
                          smsBodyBytes(m) + "\r\n",
                      "report ^HCMT [" + std::to_string(m.body.size()) + " bytes]");
        return;
    }
    const std::string mem = sms.storage.empty() ? s.mem3 : sms.storage;
    Storage& storage = s.storages[mem];
    if (storage.full()) {
        ctx.report("^SMMEMFULL:\"" + mem + "\"");
        return;
    }
    // The lowest free index is used again: with 0, 1 and 3 taken, the message goes to 2.
    int index = 0;
    while (storage.messages.count(index))
        ++index;
    storage.messages[index] = m;
    const bool report = sms.delivery == IncomingSms::Delivery::Stored || s.cnmiMt == 1;
    if (report)
        ctx.report("+CMTI: \"" + mem + "\"," + std::to_string(index));
    // The message that takes the last place is kept and followed by this report; the next one is
    // refused above.
    if (storage.full())
        ctx.report("^SMMEMFULL:\"" + mem + "\"");
}

}  // namespace lumora::sim
