// Message bodies out of the card's output, and long messages put together from their parts.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "VeltranaAT/LongSms.h"
#include "VeltranaAT/XmlParser.h"
#include "platform/core/Clock.h"

using namespace std::string_literals;
using namespace std::chrono_literals;

namespace {

std::string Header(int ref, int total, int seq) {
    // The s suffix keeps the zero byte; as a plain C string the literal would end after 05.
    // Header(7, 3, 2) gives 05 00 03 07 03 02: six bytes, an even number, so UCS-2 text behind it
    // stays aligned on two-byte units.
    return "\x05\x00\x03"s + static_cast<char>(ref) + static_cast<char>(total) +
           static_cast<char>(seq);
}

// A read reply's text after "HCMGR:" for an ASCII part in the header form.
std::string AsciiPart(const std::string& text, int ref, int total, int seq) {
    // The body starts after the first CR LF and ends at 1A. The leading fields are the same for
    // every part, so only the header tells parts apart.
    return "13800000000,2013,4,9,9,5,3,0,1,10,0,0,0,0\r\n" + Header(ref, total, seq) + text +
           "\x1a\r\n\r\nOK";
}

// A result of 0 means the extraction is done, 14 that a part was stored and others are awaited,
// and 1 that no body could be taken.
struct Got {
    int result;
    std::string text;
};

// The sender belongs to the key that joins parts, so calls that leave it at the default can
// complete each other's messages.
Got Extract(const std::string& text, unsigned format, const char* sender = "13800000000",
            bool hex = false) {
    char out[2048] = {};
    int length = 0;
    const int r = vat::CXmlParser::GetSmsData(text.data(), static_cast<unsigned>(text.size()), out,
                                              sizeof out, format, length, hex, sender);
    // Built from the length, not up to the first zero, because UCS-2 text such as 41 00 42 00
    // holds zero bytes.
    return {r, std::string(out, static_cast<std::size_t>(length))};
}

// The store is static and outlives a test; a part left behind could complete a message in the next
// one.
class LongSms : public ::testing::Test {
  protected:
    void SetUp() override { vat::CXmlParser::LongSmsStore().Clear(); }
    void TearDown() override { vat::CXmlParser::LongSmsStore().Clear(); }
};

}  // namespace

TEST(SmsBody, ExtractionTable) {
    struct Case {
        const char* what;
        std::string text;
        // 1 is read as single bytes and 6 as two-byte units; 3 stands for a format that is
        // refused.
        unsigned format;
        // With hex digits the end marker is a single 1A even for format 6, since the digits
        // themselves are plain characters.
        bool hex;
        int result;
        // UCS-2 arrives high byte first and leaves low byte first: 4E 1A becomes 1A 4E. The end is
        // sought in steps of two bytes, so in 4E 00 1A 20 00 1A the first 00 1A lies across two
        // units and is text; only the last one ends the body.
        std::string body;
    } cases[] = {
        {"ASCII", "\r\n^HCMT:1,2\r\nhello\x1a\r\n", 1, false, 0, "hello"},
        {"no CR LF: nothing", "^HCMT:1,2", 1, false, 0, ""},
        {"no end marker", "h\r\nhello", 1, false, 1, ""},
        {"other format", "h\r\nhello\x1a", 3, false, 1, ""},
        {"UCS-2 to UTF-16LE", "h\r\n\x00\x41\x00\x42\x00\x1a"s, 6, false, 0, "\x41\x00\x42\x00"s},
        // U+4E1A holds a 1A byte: not the end; 00 1A must be a whole unit.
        {"UCS-2 with U+4E1A", "h\r\n\x4e\x1a\x52\xa1\x00\x1a"s, 6, false, 0, "\x1a\x4e\xa1\x52"s},
        {"UCS-2 with 00 1A across two units", "h\r\n\x4e\x00\x1a\x20\x00\x1a"s, 6, false, 0,
         "\x00\x4e\x20\x1a"s},
        {"digits stay text unless the variant says hex", "h\r\n4142\x1a", 1, false, 0, "4142"},
        {"hex where the variant says so", "h\r\n4142\x1a", 1, true, 0, "AB"},
        {"odd-length hex stays text", "h\r\n414\x1a", 1, true, 0, "414"},
        {"hex UCS-2", "h\r\n4E1A52A1\x1a", 6, true, 0, "\x1a\x4e\xa1\x52"s},
        {"a trailer that reads nothing is a plain message", "h\r\nhi\x1a,x\r\n", 1, false, 0, "hi"},
    };
    for (const auto& c : cases) {
        vat::CXmlParser::LongSmsStore().Clear();
        const Got g = Extract(c.text, c.format, "s", c.hex);
        EXPECT_EQ(g.result, c.result) << c.what;
        EXPECT_EQ(g.text, c.body) << c.what;
    }
}

TEST(SmsBody, NothingExtractedLeavesAnEmptyText) {
    // The caller's record may still hold an earlier message.
    for (const auto& [text, format] : std::vector<std::pair<std::string, unsigned>>{
             {"^HCMT:1,2", 1}, {"h\r\nhello", 1}, {"h\r\nhello\x1a", 3}, {"^HCMT:1,2", 6}}) {
        char out[16];
        // The filler and the length of -1 make sure that the zeros checked below were written by
        // the call.
        std::memset(out, 'x', sizeof out);
        int length = -1;
        vat::CXmlParser::GetSmsData(text.data(), static_cast<unsigned>(text.size()), out,
                                    sizeof out, format, length, false, "s");
        EXPECT_EQ(length, 0) << text;
        EXPECT_EQ(out[0], '\0') << text;
        // UCS-2 text ends with a whole zero unit, so both bytes must be cleared.
        if (format == 6) {
            EXPECT_EQ(out[1], '\0') << text;
        }
    }
}

TEST_F(LongSms, PartsInAnyOrderMakeOneText) {
    for (const auto& order : std::vector<std::vector<int>>{{2, 3, 1}, {1, 2, 3}, {3, 1, 2}}) {
        // Sequence numbers start at 1, so the empty entry 0 lets them index the array directly.
        const std::string parts[] = {"", "first ", "second ", "third"};
        std::vector<Got> got;
        for (int seq : order)
            got.push_back(Extract(AsciiPart(parts[seq], 7, 3, seq), 1));
        EXPECT_EQ(got[0].result, 14);
        EXPECT_EQ(got[0].text, parts[order[0]]);  // the part as received
        EXPECT_EQ(got[1].result, 14);
        EXPECT_EQ(got[2].result, 0);
        EXPECT_EQ(got[2].text, "first second third");
        // Completing a message removes its parts, which is why the next order can use reference 7
        // again.
        EXPECT_EQ(vat::CXmlParser::LongSmsStore().Size(), 0u);
    }
}

TEST_F(LongSms, CompleteOnlyWithEveryPartOnce) {
    // A repeated part does not stand in for a missing one.
    EXPECT_EQ(Extract(AsciiPart("a", 1, 3, 1), 1).result, 14);
    EXPECT_EQ(Extract(AsciiPart("a", 1, 3, 1), 1).result, 14);
    // The third arrival of a message of three, yet only parts 1 and 3 are held. Counting arrivals
    // instead of distinct parts would join the text here without "b".
    EXPECT_EQ(Extract(AsciiPart("c", 1, 3, 3), 1).result, 14);
    const Got whole = Extract(AsciiPart("b", 1, 3, 2), 1);
    EXPECT_EQ(whole.result, 0);
    EXPECT_EQ(whole.text, "abc");

    // Two senders with one reference (and one number of parts) are two messages.
    EXPECT_EQ(Extract(AsciiPart("x1", 9, 2, 1), 1, "10086").result, 14);
    // Matched by reference and total alone, this would complete the message of 10086 as "x1y2".
    EXPECT_EQ(Extract(AsciiPart("y2", 9, 2, 2), 1, "10010").result, 14);
    const Got x = Extract(AsciiPart("x2", 9, 2, 2), 1, "10086");
    EXPECT_EQ(x.result, 0);
    EXPECT_EQ(x.text, "x1x2");
    // The same reference with another number of parts is another message too.
    EXPECT_EQ(Extract(AsciiPart("z1", 9, 3, 1), 1, "10010").result, 14);
    // Still waiting are y2 (total 2) and z1 (total 3), both from 10010; the message of 10086 left
    // the store when it was joined.
    EXPECT_EQ(vat::CXmlParser::LongSmsStore().Size(), 2u);

    // Numbers that make no part: the message as it is.
    EXPECT_EQ(Extract(AsciiPart("one", 2, 1, 1), 1).text, "one");
    EXPECT_EQ(Extract(AsciiPart("odd", 2, 3, 5), 1).result, 0);
    EXPECT_EQ(Extract(AsciiPart("zero", 2, 3, 0), 1).result, 0);
}

TEST_F(LongSms, TheTrailerFormAndUcs2) {
    // ",ref,total,seq" after the end marker.
    const std::string p1 = "h\r\n\x4e\x1a\x00\x1a,5,2,1\r\n"s;
    const std::string p2 = "h\r\n\x52\xa1\x00\x1a,5,2,2\r\n"s;
    EXPECT_EQ(Extract(p2, 6).result, 14);
    const Got whole = Extract(p1, 6);
    EXPECT_EQ(whole.result, 0);
    EXPECT_EQ(whole.text, "\x1a\x4e\xa1\x52"s);
    // The header form in UCS-2.
    EXPECT_EQ(Extract("h\r\n" + Header(4, 2, 2) + "\x00\x42\x00\x1a"s, 6).result, 14);
    EXPECT_EQ(Extract("h\r\n" + Header(4, 2, 1) + "\x00\x41\x00\x1a"s, 6).text, "A\0B\0"s);
}

TEST_F(LongSms, PartsOlderThanAMinuteAreDropped) {
    lumora::FakeClock clock;
    lumora::ScopedClock use(clock);
    EXPECT_EQ(Extract(AsciiPart("old", 3, 2, 1), 1).result, 14);
    clock.advance(30s);
    EXPECT_EQ(Extract(AsciiPart("mid", 4, 2, 1), 1).result, 14);
    // Now at 61 s: "old" is 61 s old and past the limit, while "mid" is 31 s old and stays.
    clock.advance(31s);
    // The first part is gone: its sibling alone is not the message.
    EXPECT_EQ(Extract(AsciiPart("new", 3, 2, 2), 1).result, 14);
    // These are "mid" and "new". Had "old" been kept, "new" would have completed it and returned
    // 0.
    EXPECT_EQ(vat::CXmlParser::LongSmsStore().Size(), 2u);
    EXPECT_EQ(Extract(AsciiPart("end", 4, 2, 2), 1).text, "midend");
    // Takes the reference number: "new", under reference 3, is the one part left after "midend"
    // was joined.
    vat::CXmlParser::ClearLongSms(3);
    EXPECT_EQ(vat::CXmlParser::LongSmsStore().Size(), 0u);
}

TEST_F(LongSms, TheWholeTextIsBoundedByTheRecord) {
    // One part fits the 2048-byte buffer, but the joined 3000 bytes do not. The text is then cut
    // and the result is still 0.
    const std::string big(1500, 'x');
    EXPECT_EQ(Extract(AsciiPart(big, 8, 2, 1), 1).result, 14);
    char out[2048];
    int length = 0;
    const std::string last = AsciiPart(big, 8, 2, 2);
    EXPECT_EQ(vat::CXmlParser::GetSmsData(last.data(), static_cast<unsigned>(last.size()), out,
                                          sizeof out, 1, length, false, "13800000000"),
              0);
    // 2048 less one byte for the closing zero.
    EXPECT_EQ(length, 2047);
    EXPECT_EQ(out[2047], '\0');
    // UCS-2 keeps whole units and room for a zero unit.
    EXPECT_EQ(Extract("h\r\n" + Header(6, 2, 1) + std::string(1500, 'A') + "\0\x1a"s, 6).result,
              14);
    const std::string u2 = "h\r\n" + Header(6, 2, 2) + std::string(1500, 'B') + "\0\x1a"s;
    EXPECT_EQ(vat::CXmlParser::GetSmsData(u2.data(), static_cast<unsigned>(u2.size()), out,
                                          sizeof out, 6, length, false, "13800000000"),
              0);
    // Two bytes are kept for the zero unit, which leaves 2046, or 1023 whole units. A limit of
    // 2047 would split the last character.
    EXPECT_EQ(length, 2046);
    EXPECT_EQ(out[2046], '\0');
    EXPECT_EQ(out[2047], '\0');
}
