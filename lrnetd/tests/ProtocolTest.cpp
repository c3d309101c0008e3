// Framing and command parsing of the dial-daemon protocol.
#include <gtest/gtest.h>

#include <climits>

#include "lrnetd/Protocol.h"
#include "lrnetd/tests/RawClient.h"

using namespace lrnetd;
using lrnetd::test::frame;

TEST(RequestDecoder, TakesWholeRequestsHoweverTheBytesArrive) {
    RequestDecoder d;
    const std::string two = frame("pppoe status") + frame("pppoe hangup 7");
    std::string text;
    // One byte at a time: nothing until the first request is whole.
    for (std::size_t i = 0; i + 1 < frame("pppoe status").size(); ++i) {
        d.feed(two.substr(i, 1));
        ASSERT_EQ(d.next(text), RequestDecoder::Result::NeedMore);
    }
    // The first frame is 12 + 3 = 15 bytes, so the loop has fed 14. This feed brings its closing
    // NUL together with the whole second frame, and next() must hand the two out one at a time.
    d.feed(two.substr(frame("pppoe status").size() - 1));
    ASSERT_EQ(d.next(text), RequestDecoder::Result::Request);
    EXPECT_EQ(text, "pppoe status");
    ASSERT_EQ(d.next(text), RequestDecoder::Result::Request);
    EXPECT_EQ(text, "pppoe hangup 7");
    EXPECT_EQ(d.next(text), RequestDecoder::Result::NeedMore);
}

TEST(RequestDecoder, RefusesMalformedFramesForGood) {
    // One character over the limit. The row that uses it feeds only the two length bytes, so the
    // refusal has to come from the announced length, before any text arrives.
    const std::string tooLong(kMaxRequestText + 1, 'x');
    struct Row {
        const char* name;
        // Built with explicit sizes because the bytes hold NULs. The length counts its own two
        // bytes, the text and the NUL, so 3 is the least; in the third row, length 5 leaves two
        // text bytes and puts 'c' where the NUL belongs.
        std::string bytes;
    } rows[] = {
        {"length below three", std::string("\x02\x00", 2)},
        {"length beyond the limit", frame(tooLong).substr(0, 2)},
        {"no terminating NUL", std::string("\x05\x00"
                                           "abc",
                                           5)},
        {"NUL inside the text", std::string("\x06\x00"
                                            "a\0b\0",
                                            6)},
    };
    for (const auto& row : rows) {
        RequestDecoder d;
        d.feed(row.bytes);
        std::string text;
        EXPECT_EQ(d.next(text), RequestDecoder::Result::Malformed) << row.name;
        // A good frame after a bad one must not revive the decoder.
        d.feed(frame("pppoe status"));
        EXPECT_EQ(d.next(text), RequestDecoder::Result::Malformed) << row.name;
    }
    // The other side of the limit: exactly kMaxRequestText characters still pass.
    RequestDecoder longest;
    longest.feed(frame(std::string(kMaxRequestText, 'x')));
    std::string text;
    EXPECT_EQ(longest.next(text), RequestDecoder::Result::Request);
}

TEST(Reply, CarriesItsLengthLittleEndianAndTheText) {
    // Two characters plus 3 give 5, low byte first; the explicit size keeps the literal's NULs.
    EXPECT_EQ(encodeReply("up"), std::string("\x05\x00up\0", 5));
}

TEST(ParseCommand, DialTakesExactlyThreePrintableWords) {
    const auto ok = parseCommand("pppoe dialup eth0 ^#2user p@ss");
    ASSERT_TRUE(std::holds_alternative<DialCommand>(ok));
    EXPECT_EQ(std::get<DialCommand>(ok).interface, "eth0");
    // parseCommand() passes the marker through as part of the user name; taking it off is left to
    // stripMarker().
    EXPECT_EQ(std::get<DialCommand>(ok).user, "^#2user");
    EXPECT_EQ(std::get<DialCommand>(ok).password, "p@ss");

    const char* refused[] = {
        "pppoe dialup eth0 user",                   // two arguments
        "pppoe dialup eth0 user x D /root/log",     // the log-file form
        "pppoe dialup eth0 user pass N",            // the trailing option
        "pppoe dialup eth0 user  pass",             // an empty word
        "pppoe dialup eth0 user pa\tss",            // a control character
        "pppoe dialup eth0 user pa\x7fss",          // DEL
        "pppoe dialup ../x user pass",              // not an interface name
        "pppoe dialup abcdefghijklmnop user pass",  // 16 bytes
    };
    for (const char* text : refused) {
        const auto c = parseCommand(text);
        ASSERT_TRUE(std::holds_alternative<InvalidCommand>(c)) << text;
        // A refused dialup still reports dial as true, whereas the refused hangup, status and
        // unknown texts in the next test report false.
        EXPECT_TRUE(std::get<InvalidCommand>(c).dial) << text;
    }
}

TEST(ParseCommand, StatusAndHangup) {
    EXPECT_TRUE(std::holds_alternative<StatusCommand>(parseCommand("pppoe status")));
    const auto h = parseCommand("pppoe hangup 2147483647");
    ASSERT_TRUE(std::holds_alternative<HangupCommand>(h));
    // The largest int is accepted, while 2147483648, one more, is among the refused texts below,
    // so the number must not wrap around.
    EXPECT_EQ(std::get<HangupCommand>(h).pid, INT_MAX);
    for (const char* text :
         {"pppoe hangup -1", "pppoe hangup 0", "pppoe hangup 2147483648", "pppoe hangup 12x",
          "pppoe hangup", "pppoe status now", "pppoe", "ppp status", ""}) {
        const auto c = parseCommand(text);
        ASSERT_TRUE(std::holds_alternative<InvalidCommand>(c)) << text;
        EXPECT_FALSE(std::get<InvalidCommand>(c).dial) << text;
    }
}

TEST(StripMarker, TakesOnlyALeadingMarker) {
    EXPECT_EQ(stripMarker("^#2alice", "^#2"), "alice");
    EXPECT_EQ(stripMarker("alice", "^#2"), "alice");
    EXPECT_EQ(stripMarker("al^#2ice", "^#2"), "al^#2ice");
    // A text that is nothing but the marker comes back whole rather than empty.
    EXPECT_EQ(stripMarker("^#2", "^#2"), "^#2");
}
