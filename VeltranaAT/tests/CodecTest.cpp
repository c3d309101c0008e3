// The SMS text codecs, with the iconv program as the oracle.
#include <gtest/gtest.h>

#include <string>

#include "VeltranaAT/UdpEncode.h"
#include "VeltranaAT/tests/EngineTestSupport.h"

using namespace std::string_literals;

namespace {

// Returns just the bytes the codec wrote, embedded zeros included, or the marker "<refused>" when
// it reports failure.
std::string ToUcs2(const std::string& gbk, unsigned long capacity = 600) {
    std::string out(capacity, '\0');
    const long n =
        vat::CUdpEncode::ASCII2Unicode(gbk, reinterpret_cast<unsigned char*>(out.data()), capacity);
    // The sign is tested before the cast, because a negative count turned into size_t would ask
    // resize for an enormous string.
    if (n < 0)
        return "<refused>";
    out.resize(static_cast<std::size_t>(n));
    return out;
}

}  // namespace

TEST(Codec, GbkToUcs2AgainstTheIconvProgram) {
    const std::string texts[] = {
        "108",
        "业务",  // U+4E1A U+52A1: the first unit's second byte is 1A
        "尊敬的用户：您本月套餐内剩余流量为1.2GB。",
        "ASCII and 中文 mixed, with 标点符号！",
    };
    for (const std::string& utf8 : texts) {
        // The literals are UTF-8, so iconv first makes the GBK input. The expected bytes come from
        // that same GBK, giving codec and oracle one common source.
        const std::string gbk = engtest::IconvProgram("UTF-8", "GBK", utf8);
        const std::string expected = engtest::IconvProgram("GBK", "UCS-2BE", gbk);
        EXPECT_EQ(ToUcs2(gbk), expected) << utf8;
        EXPECT_EQ(ToUcs2(gbk).size() % 2, 0u);
    }
    EXPECT_EQ(ToUcs2(engtest::IconvProgram("UTF-8", "GBK", "业")), "\x4e\x1a"s);
}

TEST(Codec, TheSendingConversionByFormat) {
    unsigned char out[262];
    // The length is the buffer's capacity going in and the byte count coming out, so it is reset
    // before each call.
    unsigned long length = sizeof out;
    EXPECT_TRUE(vat::SmsConvertText(1, "108\x1a", out, length));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), length), "108\x1a");

    // Two GBK characters and the Ctrl-Z: six bytes, ending 00 1A.
    const std::string gbk = engtest::IconvProgram("UTF-8", "GBK", "业务") + "\x1a";
    EXPECT_EQ(vat::SmsTextFormat(gbk), 6);
    // Plain ASCII and empty text both select format 1; the GBK bytes above select 6.
    EXPECT_EQ(vat::SmsTextFormat("108"), 1);
    EXPECT_EQ(vat::SmsTextFormat(""), 1);
    length = sizeof out;
    ASSERT_TRUE(vat::SmsConvertText(6, gbk, out, length));
    // The s suffix keeps the zero byte: a plain literal would end after 52 A1 and lose the widened
    // Ctrl-Z.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), length), "\x4e\x1a\x52\xa1\x00\x1a"s);

    length = sizeof out;
    // A format of 3 is refused and the length is set to zero, leaving no stale count.
    EXPECT_FALSE(vat::SmsConvertText(3, "x", out, length));
    EXPECT_EQ(length, 0u);
}

TEST(Codec, InvalidGbkAndOverflowAreRefused) {
    EXPECT_EQ(ToUcs2("\x81"), "<refused>");         // a lead byte without its trail byte
    EXPECT_EQ(ToUcs2("ab\xff\xffz"), "<refused>");  // not GBK
    const std::string gbk = engtest::IconvProgram("UTF-8", "GBK", "业务");
    EXPECT_EQ(ToUcs2(gbk, 3), "<refused>");  // four bytes do not fit in three
    // An exact fit is accepted: two characters need four bytes and no terminator.
    EXPECT_EQ(ToUcs2(gbk, 4), "\x4e\x1a\x52\xa1"s);
    unsigned char out[4];
    unsigned long length = sizeof out;
    EXPECT_FALSE(vat::SmsConvertText(1, "12345", out, length));
    EXPECT_EQ(length, 0u);
    length = sizeof out;
    EXPECT_FALSE(vat::SmsConvertText(6, "\x81", out, length));
    // No room at all, with or without a buffer.
    for (unsigned char* buffer : {out, static_cast<unsigned char*>(nullptr)}) {
        length = 0;
        // B5 E7 is a valid GBK pair, so only the missing room can cause this refusal.
        EXPECT_FALSE(vat::SmsConvertText(6, "\xb5\xe7", buffer, length));
        EXPECT_EQ(length, 0u);
    }
}

TEST(Codec, UnitsAndHexadecimal) {
    std::string units = "\x00\x41\x00\x42"s;
    std::string out;
    // Despite its name, this swaps the two bytes of each unit: 00 41 becomes 41 00.
    vat::CUdpEncode::Unicode2Ascii(units.data(), out, units.size());
    EXPECT_EQ(out, "\x41\x00\x42\x00"s);
    std::string odd = "\x00\x41\x00"s;
    std::string out2;
    // Three bytes hold one whole unit, and the odd last byte is dropped.
    vat::CUdpEncode::Unicode2Ascii(odd.data(), out2, odd.size());
    EXPECT_EQ(out2, "\x41\x00"s);

    unsigned char bytes[2];
    // The count passed is in hex digits and the result in bytes: 4 in, 2 out.
    EXPECT_EQ(vat::CUdpEncode::gsmString2Bytes("00A1", bytes, 4), 2);
    EXPECT_EQ(bytes[0], 0x00);
    EXPECT_EQ(bytes[1], 0xA1);
    // Four digits and the terminator that EXPECT_STREQ relies on.
    char hex[5];
    EXPECT_EQ(vat::CUdpEncode::gsmBytes2String(bytes, hex, 2), 4u);
    EXPECT_STREQ(hex, "00A1");
    // A non-hex digit and an odd digit count both give -1.
    EXPECT_EQ(vat::CUdpEncode::gsmString2Bytes("0G", bytes, 2), -1);
    EXPECT_EQ(vat::CUdpEncode::gsmString2Bytes("0A1", bytes, 3), -1);
    EXPECT_TRUE(vat::CUdpEncode::IsHexText("4e1A"));
    EXPECT_FALSE(vat::CUdpEncode::IsHexText("123"));
    EXPECT_FALSE(vat::CUdpEncode::IsHexText(""));
}
