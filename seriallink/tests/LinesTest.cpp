// Framing of the card's output: names, token lists, the line splitter and the assembler that
// joins reads into lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "seriallink/Lines.h"

using namespace std::string_literals;
using vserial::CLineAssembler;
using vserial::FormatName;
using vserial::SplitTokens;

// The name is what a command's tokens are compared with, so a changed row changes which lines
// complete a command. "\r\n+CME ERROR: 10" loses its CR LF, is cut at the colon, drops the sign
// and has its space turned into a hyphen: "CME-ERROR".
TEST(Lines, FormatName) {
    const struct {
        std::string line, name;
    } rows[] = {
        {"\r\n+CSQ: 20,99", "CSQ"},
        {"\r\n+CME ERROR: 10", "CME-ERROR"},
        {"\r\nOK", "OK"},
        {"OK", "OK"},
        {"\r\n^SYSINFO:2,3,0,4,1", "SYSINFO"},
        {"\r\n$QCSQ: 1", "QCSQ"},
        {"\r\n", ""},
        {"\r", ""},
        {"\r\n> ", ">"},
        {":after colon", "after-colon"},   // ":" first: the text after it
        {"\r\nNO CARRIER", "NO-CARRIER"},  // no ":": the whole line
        {"\r\nA/B C", "A-B-C"},
        {"\r\n++CSQ: 1", "+CSQ"},  // one leading sign only
        {"\r\n  +CPIN: READY", "CPIN"},
    };
    for (const auto& r : rows)
        EXPECT_EQ(FormatName(r.line), r.name) << r.line;
}

// Empty pieces count at the front and in the middle but not at the end, so "OK|" and "OK" give the
// same list.
TEST(Lines, SplitTokens) {
    const struct {
        std::string text;
        std::vector<std::string> pieces;
    } rows[] = {
        {"", {}},
        {"OK", {"OK"}},
        {"OK|CPIN", {"OK", "CPIN"}},
        {"OK|", {"OK"}},      // a final bar gives no empty piece
        {"|OK", {"", "OK"}},  // a leading bar an empty first piece
        {"A||B", {"A", "", "B"}},
        {" OK | ERROR ", {" OK ", " ERROR "}},  // trimming is the caller's
    };
    for (const auto& r : rows)
        EXPECT_EQ(SplitTokens(r.text), r.pieces) << r.text;
}

// A CR LF both ends one line and opens the next, so lines keep the CR LF in front of them. The
// search for a line's end starts after that opening pair; otherwise each line would end where it
// begins.
TEST(Lines, SplitterEndsLinesAtTheNextCrLf) {
    const std::string text = "\r\n+CSQ: 20,99\r\n\r\nOK\r\n";
    vserial::CBufferCmd split(text);
    std::vector<std::string> lines;
    std::vector<bool> terminated;
    while (auto d = split()) {
        // Copied before Step moves on, so the list does not depend on the view staying valid.
        lines.emplace_back(d.line.View());
        terminated.push_back(d.terminated);
        split.Step(d);
    }
    EXPECT_EQ(lines, (std::vector<std::string>{"\r\n+CSQ: 20,99", "\r\n", "\r\nOK", "\r\n"}));
    // The last CR LF has nothing after it to end it, so it alone is unterminated. The assembler
    // holds such a rest back until more bytes come.
    EXPECT_EQ(terminated, (std::vector<bool>{true, true, true, false}));
}

namespace {

// One Append call: the bytes and the mark that tells older reads from newer ones.
struct Read {
    std::string bytes;
    uint64_t mark = 0;
};
// An empty text means there is no echo to remove. Bytes whose mark is below fromMark are left
// alone even if they look like the echo.
struct Echo {
    std::string text;
    uint64_t fromMark = 0;
};
struct Out {
    std::string text;
    uint64_t mark = 0;
    bool operator==(const Out& o) const { return text == o.text && mark == o.mark; }
};
// Spells out CR, LF and NUL so that a failed comparison shows them. It must stay in the namespace
// of Out, where the test library finds it by argument type.
std::ostream& operator<<(std::ostream& os, const Out& o) {
    std::string shown;
    for (char c : o.text) {
        if (c == '\r')
            shown += "\\r";
        else if (c == '\n')
            shown += "\\n";
        else if (c == '\0')
            shown += "\\0";
        else
            shown += c;
    }
    return os << "{" << shown << "," << o.mark << "}";
}

// Feeds the reads one after the other (removing the echo after each, as the link does) and
// collects every line handed on.
std::vector<Out> assemble(const std::vector<Read>& reads, const Echo& echo = {},
                          std::size_t limit = CLineAssembler::kDefaultLimit) {
    CLineAssembler a(limit);
    std::vector<Out> out;
    // Once the echo has gone no further search is made, so a later line with the same text
    // survives.
    bool removed = false;
    for (const auto& r : reads) {
        a.Append(r.bytes, r.mark);
        for (;;) {
            // Tried before each Next, because a line handed on too early would carry the echo with
            // it. With "AT+C" then "SQ\r\r\nOK\r\n" the first try fails, Next has no whole line
            // yet, and the try after the second read succeeds.
            if (!removed && !echo.text.empty())
                removed = a.RemoveEcho(echo.text, echo.fromMark);
            auto line = a.Next();
            if (!line)
                break;
            out.push_back({std::string(line->text), line->mark});
        }
    }
    // Bytes still pending are not returned, which is why rows ending in CR LF expect no final
    // "\r\n".
    return out;
}

}  // namespace

// In the row with the echo in mid-read, removal leaves "\r\n^MODE:4\r\n\r\r\nOK\r\n". The second
// line is then "\r\n\r": its opening CR LF and the CR echoed after the command.
TEST(Lines, AssemblerJoinsReadsIntoWholeLines) {
    const struct {
        const char* what;
        std::vector<Read> reads;
        Echo echo;
        // A mark left out is 0, in the reads as well as here.
        std::vector<Out> lines;
    } rows[] = {
        {"one read, the final CR LF waits for the next line",
         {{"\r\n+CSQ: 20,99\r\n\r\nOK\r\n"}},
         {},
         {{"\r\n+CSQ: 20,99"}, {"\r\n"}, {"\r\nOK"}}},
        {"a line in two reads is handed on once, whole", {{"O"}, {"K\r\n"}}, {}, {{"OK"}}},
        {"a report in two reads",
         {{"\r\n+CMTI: \"ME\""}, {",1\r"}, {"\n"}},
         {},
         {{"\r\n+CMTI: \"ME\",1"}}},
        {"CR and LF in different reads", {{"\r\nOK\r"}, {"\n"}}, {}, {{"\r\nOK"}}},
        {"the prompt needs no CR LF", {{"\r\n> "}}, {}, {{"\r\n> "}}},
        {"the prompt in two reads", {{"\r\n"}, {">"}}, {}, {{"\r\n>"}}},
        {"a line keeps the mark of the read its first byte came in",
         {{"\r\nO", 3}, {"K\r\n", 4}},
         {},
         {{"\r\nOK", 3}}},
        {"a line's own bytes decide its mark, not the CR LF that ended the line before",
         {{"\r\n", 1}, {"+CSQ: 1\r\n", 2}},
         {},
         {{"\r\n+CSQ: 1", 2}}},
        {"the stale CR LF before a reply stays with the older read",
         {{"\r\nOK\r\n", 1}, {"\r\nOK\r\n", 2}},
         {},
         {{"\r\nOK", 1}, {"\r\n", 1}, {"\r\nOK", 2}}},
        {"echo at the start of a read",
         {{"AT+CSQ\r\r\n+CSQ: 1,99\r\n\r\nOK\r\n"}},
         {"AT+CSQ"},
         {{"\r"}, {"\r\n+CSQ: 1,99"}, {"\r\n"}, {"\r\nOK"}}},
        {"echo in the middle of a read, and nothing beyond it",
         {{"\r\n^MODE:4\r\nAT+CSQ\r\r\nOK\r\n"}},
         {"AT+CSQ"},
         {{"\r\n^MODE:4"}, {"\r\n\r"}, {"\r\nOK"}}},
        {"echo split over two reads",
         {{"AT+C"}, {"SQ\r\r\nOK\r\n"}},
         {"AT+CSQ"},
         {{"\r"}, {"\r\nOK"}}},
        {"only the first occurrence of the echo goes",
         {{"AT\r\r\nAT\r\n\r\nOK\r\n"}},
         {"AT"},
         {{"\r"}, {"\r\nAT"}, {"\r\n"}, {"\r\nOK"}}},
        {"bytes read before the command was written keep an echo-like text",
         {{"\r\nAT+CSQ", 0}, {"\r\n", 1}},
         {"AT+CSQ", 1},
         {{"\r\nAT+CSQ", 0}}},
        {"NUL bytes inside a line", {{"\r\nA\0B\r\n"s}}, {}, {{"\r\nA\0B"s}}},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(assemble(r.reads, r.echo), r.lines) << r.what;
    }
}

// With a limit of 8 the first 4 bytes wait; the next 6 make 10, and the whole run is handed on,
// not cut at 8.
TEST(Lines, AssemblerHandsOnAnOverlongRunWithoutCrLf) {
    const auto lines = assemble({{"0123"}, {"456789"}}, {}, 8);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, "0123456789");

    // Below the limit and without CR LF the bytes only count as pending, and Reset drops them
    // without handing them on.
    CLineAssembler a(8);
    a.Append("0123", 0);
    EXPECT_FALSE(a.Next());
    EXPECT_EQ(a.Pending(), 4u);
    a.Reset();
    EXPECT_EQ(a.Pending(), 0u);
}
