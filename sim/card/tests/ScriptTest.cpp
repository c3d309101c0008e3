// The card's script language and its own command-line reading: pure functions, table tests.
#include <gtest/gtest.h>

#include "sim/card/LineParser.h"
#include "sim/card/Script.h"

using namespace std::chrono_literals;
using lumora::sim::CardLineParser;
using lumora::sim::parseScript;

// Checks the two readers of text behind the simulated card: parseScript(), which turns fault rules
// into a list or an error with its line, and CardLineParser, which turns reads of any size into
// commands, message bodies and cancels. The line parser is fed bytes and then asked for events
// until none is left. The caller switches it to body mode after a command that prompts, and it
// returns to command mode by itself when the body ends or is cancelled.
TEST(Script, ValidRules) {
    const auto p = parseScript(R"(
# identity with faults
on 'AT\+CGMI' split 1 echo-apart
on AT\+CSQ delay 3000 times 2      # a word works as a pattern too
on 'AT\+X' reply "+X: 1" "+X: 2" cme 10
on 'AT\+Y' raw "\r\n> \x1a" stray-ok report "^MODE:4" report '^HDRRSSI:\x'
on 'AT\+Z' reply "only" nofinal
on 'AT\+H' hangup
on 'AT\+R' reset
on 'AT\^HCMGS=.*' prompt
on 'AT\+E' error noreply
on 'AT\+F' final "+CMS ERROR: 321"
)");
    ASSERT_TRUE(p.ok()) << p.errorLine << ": " << p.error;
    ASSERT_EQ(p.rules.size(), 10u);
    EXPECT_EQ(p.rules[0].pattern, R"(AT\+CGMI)");
    EXPECT_EQ(p.rules[0].splitBytes, 1u);
    EXPECT_TRUE(p.rules[0].echoApart);
    EXPECT_FALSE(p.rules[0].replacesAnswer());
    EXPECT_EQ(p.rules[1].delay, 3000ms);
    EXPECT_EQ(p.rules[1].times, 2);
    EXPECT_EQ(*p.rules[2].lines, (std::vector<std::string>{"+X: 1", "+X: 2"}));
    EXPECT_EQ(*p.rules[2].final, "+CME ERROR: 10");
    EXPECT_EQ(*p.rules[3].raw, "\r\n> \x1a");
    EXPECT_TRUE(p.rules[3].strayOk);
    EXPECT_EQ(p.rules[3].reportsInside, (std::vector<std::string>{"^MODE:4", R"(^HDRRSSI:\x)"}));
    EXPECT_EQ(*p.rules[4].final, "");
    EXPECT_TRUE(p.rules[5].hangUp);
    EXPECT_TRUE(p.rules[6].reset);
    EXPECT_TRUE(p.rules[7].prompt);
    EXPECT_TRUE(p.rules[8].noReply);
    EXPECT_EQ(*p.rules[9].final, "+CMS ERROR: 321");
}

TEST(Script, ErrorsNameTheLine) {
    const struct {
        const char* script;
        int line;
        const char* error;
    } rows[] = {
        {"reply \"x\"", 1, "a rule starts with \"on\""},
        {"\n\non", 3, "\"on\" needs a command pattern"},
        {"on 'AT(' ok", 1, "bad pattern"},
        {"on AT fly", 1, "unknown action \"fly\""},
        {"on AT delay", 1, "delay needs a number"},
        {"on AT delay -5", 1, "delay needs a number"},
        {"on AT split 0", 1, "split needs a number of at least 1"},
        {"on AT reply", 1, "reply needs at least one quoted line"},
        {"on AT reply \"x", 1, "unterminated quoted text"},
        {"on AT reply 'x", 1, "unterminated quoted text"},
        {"on AT reply \"\\q\"", 1, "unknown escape \\q"},
        {"on AT raw \"\\x4\"", 1, "\\x needs two hexadecimal digits"},
        {"on AT \"text\"", 1, "expected an action"},
        {"on AT ok\non AT times x", 2, "times needs a number"},
    };
    for (const auto& r : rows) {
        const auto p = parseScript(r.script);
        EXPECT_FALSE(p.ok()) << r.script;
        EXPECT_EQ(p.errorLine, r.line) << r.script;
        // Only part of the message is compared, leaving room for further detail around it.
        EXPECT_NE(p.error.find(r.error), std::string::npos) << r.script << " -> " << p.error;
        // One bad line discards the whole script: in the last row the first rule is valid, yet no
        // rules come back.
        EXPECT_TRUE(p.rules.empty());
    }
}

namespace {
using Kind = CardLineParser::Event::Kind;
struct Ev {
    Kind kind;
    std::string text;
    bool operator==(const Ev& o) const { return kind == o.kind && text == o.text; }
};
// Lets a failed EXPECT_EQ print events as kind and text instead of raw bytes.
std::ostream& operator<<(std::ostream& os, const Ev& e) {
    return os << static_cast<int>(e.kind) << ":" << e.text;
}
}  // namespace

TEST(LineParser, CommandsBodiesAndNoise) {
    const struct {
        const char* what;
        std::vector<std::string> reads;
        // The parser can't know by itself that a body follows; the loop below plays the card's
        // part.
        bool bodyAfterFirst;  // the card prompts after the first command
        std::vector<Ev> events;
    } rows[] = {
        {"one command", {"AT+CGMI\r"}, false, {{Kind::Command, "AT+CGMI"}}},
        {"split over reads", {"AT+C", "GMI", "\r"}, false, {{Kind::Command, "AT+CGMI"}}},
        {"CR LF ends and the LF is dropped",
         {"AT\r\nATE0\r\n"},
         false,
         {{Kind::Command, "AT"}, {Kind::Command, "ATE0"}}},
        {"empty lines get nothing", {"\r\r\n  \r"}, false, {}},
        {"no CR yet", {"AT+CSQ"}, false, {}},
        {"a body up to Ctrl-Z",
         {"AT^HCMGS=\"1\"\r", "hello\r\nworld\x1a"},
         true,
         {{Kind::Command, "AT^HCMGS=\"1\""}, {Kind::Body, "hello\r\nworld"}}},
        {"ESC cancels the body",
         {"AT^HCMGS=\"1\"\r",
          "abc\x1b"
          "AT\r"},
         true,
         {{Kind::Command, "AT^HCMGS=\"1\""}, {Kind::Cancel, ""}, {Kind::Command, "AT"}}},
        {"an overlong line is handed on",
         {std::string(5000, 'A')},
         false,
         {{Kind::Command, std::string(5000, 'A')}}},
    };
    for (const auto& r : rows) {
        CardLineParser p;
        std::vector<Ev> got;
        for (const auto& read : r.reads) {
            p.feed(read);
            // One read may hold several events, as "AT\r\nATE0\r\n" does, or none yet, as "AT+C"
            // does, so the parser is drained after every feed.
            while (auto e = p.next()) {
                got.push_back({e->kind, e->text});
                // The switch has to come before the next call to next(), or the body's bytes would
                // be read as command lines. It happens once, so after ESC in "abc\x1b" the "AT\r"
                // from the same read is a command again.
                if (r.bodyAfterFirst && got.size() == 1)
                    p.setMode(CardLineParser::Mode::Body);
            }
        }
        EXPECT_EQ(got, r.events) << r.what;
        // Holds for the body rows too, though nothing here switches the mode back.
        EXPECT_EQ(p.mode(), CardLineParser::Mode::Command) << r.what;
    }
}

// A UCS-2 text ends (or is cancelled) only at a whole unit 00 1A (00 1B): U+4E1A and U+4E1B
// hold those bytes as their second half. A long message's 6-byte header may hold any byte.
TEST(LineParser, Ucs2AndConcatenatedBodies) {
    using namespace std::string_literals;
    const struct {
        const char* what;
        // Bytes per character: 1 ends the body at a single 1A, 2 only at the pair 00 1A on an even
        // offset. In 4E 00 1A 20 00 1A the first 00 1A lies at offsets 1 and 2, across the units
        // 4E00 and 1A20, so the body runs on to the last pair.
        int unit;
        // The bodies hold zero bytes, so their literals need the s suffix; built from a plain char
        // pointer they would stop at the first 00.
        std::string body;
        Kind kind;
        std::string text;
    } rows[] = {
        {"UCS-2 with U+4E1A", 2, "\x4e\x1a\x52\xa1\x00\x1a"s, Kind::Body, "\x4e\x1a\x52\xa1"s},
        {"UCS-2 with U+4E1B", 2, "\x4e\x1b\x00\x1a"s, Kind::Body, "\x4e\x1b"s},
        {"UCS-2 cancelled", 2, "\x00\x41\x00\x1b"s, Kind::Cancel, ""},
        {"00 1A across two units", 2, "\x4e\x00\x1a\x20\x00\x1a"s, Kind::Body, "\x4e\x00\x1a\x20"s},
        {"a header holding 1A", 1, "\x05\x00\x03\x04\x1a\x01hi\x1a"s, Kind::Body,
         "\x05\x00\x03\x04\x1a\x01hi"s},
        {"a UCS-2 part's header", 2, "\x05\x00\x03\x04\x02\x1a\x00\x41\x00\x1a"s, Kind::Body,
         "\x05\x00\x03\x04\x02\x1a\x00\x41"s},
    };
    for (const auto& r : rows) {
        CardLineParser p;
        p.setMode(CardLineParser::Mode::Body, r.unit);
        // Three bytes cut a two-byte unit in half, so the parser must keep its place between
        // reads. In the cancelled row the cut falls inside the ending itself: 00 41 00, then 1B.
        p.feed(r.body.substr(0, 3));  // in two reads
        auto none = p.next();
        // No row is complete after three bytes, not even the one whose third byte is 1A.
        EXPECT_FALSE(none) << r.what;
        p.feed(r.body.substr(3));
        const auto e = p.next();
        ASSERT_TRUE(e) << r.what;
        EXPECT_EQ(e->kind, r.kind) << r.what;
        // The text leaves out the end marker but keeps the 6-byte header, whose own 1A doesn't end
        // the body. A cancel gives empty text even though 00 41 had already come.
        EXPECT_EQ(e->text, r.text) << r.what;
        EXPECT_EQ(p.mode(), CardLineParser::Mode::Command) << r.what;
    }
}
