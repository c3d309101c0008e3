// DES, Triple-DES, Base64 and the text helpers against OpenSSL's libcrypto and fixed tables.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "accountlogin/LoginCrypto.h"
#include "accountlogin/tests/Oracle.h"

namespace lumora::login {
namespace {

using test::Bytes;
using test::fromHex;
using test::toHex;

// Runs one block through the raw block functions, without the length checks and zero fill of
// Encode and Decode. Both `key8` and `block` must hold at least 8 bytes, as only their pointers
// are passed on.
Bytes des(const Bytes& key8, const Bytes& block, bool encrypt) {
    Bytes out(8);
    const DES_Crypto d;
    if (encrypt) {
        d.des_en(block.data(), key8.data(), out.data());
    } else {
        d.des_de(block.data(), key8.data(), out.data());
    }
    return out;
}

// Repeats an 8-byte key three times. In encrypt-decrypt-encrypt the first two passes then cancel
// out, so a Triple-DES oracle can check single DES.
Bytes kkk(const Bytes& k) {
    Bytes out = k;
    out.insert(out.end(), k.begin(), k.end());
    out.insert(out.end(), k.begin(), k.end());
    return out;
}

// Mirrors the fill done by encryption, so that the oracle gets whole blocks: 9 bytes become 16,
// while 8 or 0 bytes stay as they are.
Bytes zeroFilled(Bytes b) {
    while (b.size() % 8 != 0)
        b.push_back(0);
    return b;
}

// Fixed answers are needed beside round trips: two functions that merely undo each other would
// pass a round trip even with a wrong cipher.
TEST(DesCrypto, KnownAnswersMatchTheStandardAndOpenSsl) {
    struct Row {
        const char* key;
        const char* plain;
        const char* cipher;
    };
    const Row rows[] = {
        {"133457799BBCDFF1", "0123456789ABCDEF", "85E813540F0AB405"},  // the standard's example
        {"0E329232EA6D0D73", "8787878787878787", "0000000000000000"},
        {"0123456789ABCDEF", "4E6F772069732074", "3FA40E8A984D4815"},  // "Now is t"
        {"0101010101010101", "8000000000000000", "95F8A5E5DD31D900"},  // weak key
        {"8001010101010101", "0000000000000000", "95A8D72813DAA94D"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.key);
        const Bytes key = fromHex(r.key), plain = fromHex(r.plain);
        EXPECT_EQ(toHex(des(key, plain, true)), r.cipher);
        EXPECT_EQ(toHex(des(key, fromHex(r.cipher), false)), r.plain);
        // Triple-DES with K|K|K is single DES: the OpenSSL oracle must agree.
        EXPECT_EQ(toHex(test::openssl3des(kkk(key), plain, true)), r.cipher);
    }
}

TEST(DesCrypto, RandomBlocksAndKeysMatchOpenSsl) {
    // The fixed seed draws the same cases on each run with the same standard library, so a failure
    // can be repeated.
    std::mt19937 rng(20130409);
    std::uniform_int_distribution<int> byte(0, 255);
    const auto random = [&](std::size_t n) {
        Bytes b(n);
        for (auto& c : b)
            c = static_cast<unsigned char>(byte(rng));
        return b;
    };
    for (int i = 0; i < 300; ++i) {
        const Bytes key = random(24);
        // Lengths run from 1 to 41 bytes, so each remainder modulo 8 comes up, whole blocks
        // included.
        const Bytes data = random(1 + static_cast<std::size_t>(i % 41));
        SCOPED_TRACE(toHex(key) + " " + toHex(data));
        TripleDesKey k;
        std::memcpy(k.bytes.data(), key.data(), 24);

        const Bytes ours = tripleDesEncrypt(data.data(), data.size(), k);
        const Bytes theirs = test::openssl3des(key, zeroFilled(data), true);
        ASSERT_EQ(toHex(ours), toHex(theirs));
        // Decryption does not remove the zero fill, so the result is compared with the filled
        // data, not with the data itself.
        const auto back = tripleDesDecrypt(ours.data(), ours.size(), k);
        ASSERT_TRUE(back);
        EXPECT_EQ(toHex(*back), toHex(zeroFilled(data)));

        // Single DES of the first key against K1|K1|K1.
        const Bytes k1(key.begin(), key.begin() + 8);
        // Encode writes whole blocks, so the output needs the filled size: 41 bytes of data take
        // 48 bytes of room.
        Bytes single(zeroFilled(data).size());
        ASSERT_EQ(DES_Crypto().Encode(data.data(), static_cast<int>(data.size()), k1.data(),
                                      single.data()),
                  static_cast<int>(single.size()));
        EXPECT_EQ(toHex(single), toHex(test::openssl3des(kkk(k1), zeroFilled(data), true)));
    }
}

// The return value is a length or a refusal: -1 for a null input or a length not above zero, and
// -2 when Decode gets a positive length that is not a multiple of 8. A null output only asks for
// the length.
TEST(DesCrypto, EncodeAndDecodeLengths) {
    const DES_Crypto d;
    const Bytes key = fromHex("133457799BBCDFF1");
    unsigned char buf[32] = {};
    const unsigned char src[17] = "0123456789abcdef";
    EXPECT_EQ(d.Encode(src, 8, key.data(), nullptr), 8);
    EXPECT_EQ(d.Encode(src, 9, key.data(), nullptr), 16);
    EXPECT_EQ(d.Encode(src, 0, key.data(), buf), -1);
    EXPECT_EQ(d.Encode(src, -3, key.data(), buf), -1);
    EXPECT_EQ(d.Encode(nullptr, 8, key.data(), buf), -1);
    EXPECT_EQ(d.Decode(src, 16, key.data(), nullptr), 16);
    EXPECT_EQ(d.Decode(src, 12, key.data(), buf), -2);
    EXPECT_EQ(d.Decode(src, 0, key.data(), buf), -1);
    EXPECT_EQ(d.Decode(nullptr, 8, key.data(), buf), -1);

    // In place, with the zero fill written behind the data.
    unsigned char inPlace[16] = {'a', 'b',  'c',  'd',  'e',  'f',  'g',  'h',
                                 'i', 0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55};
    // The 0x55 bytes are leftovers behind nine bytes of data. Encode has to replace these seven
    // with zeros before the second block is encrypted, or the result would differ from the
    // oracle's.
    ASSERT_EQ(d.Encode(inPlace, 9, key.data(), inPlace), 16);
    Bytes expected = test::openssl3des(kkk(key), zeroFilled(test::bytesOf("abcdefghi")), true);
    EXPECT_EQ(toHex(Bytes(inPlace, inPlace + 16)), toHex(expected));
    ASSERT_EQ(d.Decode(inPlace, 16, key.data(), inPlace), 16);
    // Just the nine data bytes are compared, since the rest of the second block is fill.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(inPlace), 9), "abcdefghi");
}

TEST(TripleDes, KeyTexts) {
    // The middle 16 digits are in lower case, which must read like upper case.
    const std::string good = "0123456789ABCDEF0123456789abcdef0123456789ABCDEF";
    EXPECT_TRUE(parseKeyText(good));
    EXPECT_TRUE(parseKeyText(good + "XYZ"));  // only the first 24 bytes count
    EXPECT_TRUE(parseKeyText((good + "\0junk").c_str()));
    // An empty text, a text one digit short, a foreign letter as the 47th character and a blank as
    // the 21st. The last two keep the full length of 48, so only the digit check can refuse them.
    const std::string bad[] = {"", good.substr(0, 47), good.substr(0, 46) + "G0",
                               good.substr(0, 20) + " " + good.substr(21)};
    for (const auto& k : bad) {
        SCOPED_TRACE(k);
        EXPECT_FALSE(parseKeyText(k));
        EXPECT_FALSE(parseKeyText(k.c_str()));
    }
    EXPECT_FALSE(parseKeyText(static_cast<const char*>(nullptr)));
    // A short zero-terminated text is not read past its end.
    const char shortKey[] = "0123";
    // An array argument picks the pointer overload, so the length comes from the zero byte after
    // four characters.
    EXPECT_FALSE(parseKeyText(shortKey));
}

TEST(TripleDes, Base64Forms) {
    const std::string key = "0123456789ABCDEFFEDCBA987654321089ABCDEF01234567";
    // Eight bytes are exactly one block, and 8 bytes take 12 Base64 characters. Nine bytes need
    // two blocks, and 16 bytes take 24 characters.
    const auto eight = triDesEncryptB64(reinterpret_cast<const unsigned char*>("12345678"), 8, key);
    ASSERT_TRUE(eight);
    EXPECT_EQ(eight->size(), 12u);
    const auto nine = triDesEncryptB64(reinterpret_cast<const unsigned char*>("123456789"), 9, key);
    ASSERT_TRUE(nine);
    EXPECT_EQ(nine->size(), 24u);
    EXPECT_EQ(*nine, test::opensslBase64(test::openssl3des(
                         fromHex(key), zeroFilled(test::bytesOf("123456789")), true)));
    EXPECT_FALSE(triDesEncryptB64(reinterpret_cast<const unsigned char*>("x"), 0, key));
    EXPECT_FALSE(triDesEncryptB64(nullptr, 8, key));
    EXPECT_FALSE(
        triDesEncryptB64(reinterpret_cast<const unsigned char*>("12345678"), 8, key.substr(0, 40)));

    const auto back = triDesDecryptB64(*nine, key);
    ASSERT_TRUE(back);
    EXPECT_EQ(toHex(*back), toHex(zeroFilled(test::bytesOf("123456789"))));
    EXPECT_FALSE(triDesDecryptB64("QUJD", key));  // 3 bytes: not a multiple of 8
    EXPECT_FALSE(triDesDecryptB64("", key));
    EXPECT_FALSE(triDesDecryptB64(*nine, "nothex"));
}

// The length is kept apart from the text, so that a row can stop the reading early or, with npos,
// leave the end to the zero byte.
TEST(Base64, DecoderIsLenientAsTheKeyTextsNeed) {
    struct Row {
        std::string text;
        std::size_t len;
        bool ok;
        std::string bytes;
    };
    // What "=" does depends on the characters counted in the current group of four: after none it
    // ends the text, after one it is refused, after two or three it closes a short group. A short
    // group without "=" gives its whole bytes: "QQ" carries 12 bits, of which 8 make "A" and 4 are
    // dropped.
    const Row rows[] = {
        {"QUJD", 4, true, "ABC"},
        {"QUJ", 3, true, "AB"},  // incomplete last group
        {"QQ", 2, true, "A"},
        {"QUI=", 4, true, "AB"},
        {"QQ==", 4, true, "A"},
        {"Q=", 2, false, ""},  // "=" after one counted character
        {"QUJDQ=", 6, false, ""},
        {"Q", 1, true, ""},                        // six bits are dropped
        {"QU JD", 5, true, "ABC"},                 // blank skipped
        {"Q\nU*J!D", 7, true, "ABC"},              // other foreign characters skipped
        {"QUJDRA", 4, true, "ABC"},                // length bound
        {std::string("QU\0JD", 5), 5, true, "A"},  // zero byte ends the text
        {"QUJD=QUJD", 9, true, "ABC"},             // the first "=" ends it
        {"", 0, true, ""},
        {"=", 1, true, ""},
        {"QUJD", std::string::npos, true, "ABC"},  // a zero-ended text of unknown length
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.text);
        const auto got = base64Decode(r.text.data(), r.len);
        // This must be an assertion that ends the test, as `got` is dereferenced below when the
        // row expects a value.
        ASSERT_EQ(got.has_value(), r.ok);
        if (r.ok) {
            EXPECT_EQ(std::string(got->begin(), got->end()), r.bytes);
        }
    }
    EXPECT_FALSE(base64Decode(nullptr, 4));
}

TEST(Base64, EncoderMatchesOpenSslAndRoundTrips) {
    std::mt19937 rng(7);
    // Lengths 0 to 39 cover the three padding cases and the empty input. At 0 the vector's pointer
    // may be null, which the encoder has to accept, while the decoder then gets the valid pointer
    // of an empty string.
    for (std::size_t n = 0; n < 40; ++n) {
        Bytes b(n);
        for (auto& c : b)
            c = static_cast<unsigned char>(rng());
        const std::string ours = base64Encode(b.data(), b.size());
        EXPECT_EQ(ours, test::opensslBase64(b)) << n;
        const auto back = base64Decode(ours.data(), ours.size());
        ASSERT_TRUE(back);
        EXPECT_EQ(*back, b);
    }
}

TEST(TextConv, HexCoderDecode) {
    // Comparing the optional with a vector also fails when there is no value, so no separate check
    // is needed.
    EXPECT_EQ(HexCoderDecode("0A1b"), (Bytes{0x0A, 0x1B}));
    EXPECT_EQ(HexCoderDecode("ABC"), (Bytes{0xAB, 0xC0}));  // odd: a "0" is read after it
    EXPECT_FALSE(HexCoderDecode(""));
    EXPECT_FALSE(HexCoderDecode("G0"));
    EXPECT_FALSE(HexCoderDecode("0 "));
}

TEST(TextConv, Urlencode) {
    // The row with a zero byte gives its length explicitly, since a plain literal would end there.
    // The three bytes of one UTF-8 character are encoded one by one, and "~" is encoded too.
    const std::pair<std::string, std::string> rows[] = {
        {"a b+c", "a+b%2Bc"},          {"AZaz09-._", "AZaz09-._"},
        {"/=~*", "%2F%3D%7E%2A"},      {std::string("\0\xff", 2), "%00%FF"},
        {"\xe4\xb8\xad", "%E4%B8%AD"}, {"", ""},
    };
    for (const auto& [in, out] : rows)
        EXPECT_EQ(urlencode(in), out) << in;
}

TEST(TextConv, Utf8ToUtf16) {
    struct Row {
        std::string utf8;
        bool ok;
        std::u16string units;
    };
    // The bytes E4 B8 AD carry 4, 38 and 2D (hexadecimal), which join as 4000 + E00 + 2D = 4E2D.
    // U+1F600 less 10000 is F600, whose upper and lower ten bits give the pair D83D DE00. The
    // limit is tested from both sides: F4 8F BF BF is U+10FFFF, and F4 90 80 80 would be U+110000.
    const Row rows[] = {
        {"\xe4\xb8\xad\x41", true, u"\u4e2dA"},
        {"", true, u""},
        {"\xc3\xa9", true, u"\u00e9"},
        {"\xef\xbf\xbd", true, u"\ufffd"},
        {"\xf0\x9f\x98\x80", true, u"\U0001F600"},  // becomes a surrogate pair
        {"\xf4\x8f\xbf\xbf", true, u"\U0010FFFF"},
        {std::string("a\0b", 3), true, std::u16string(u"a\0b", 3)},
        {"\xc0\x80", false, u""},          // overlong
        {"\xe0\x80\x80", false, u""},      // overlong
        {"\xf0\x80\x80\x80", false, u""},  // overlong
        {"\xed\xa0\x80", false, u""},      // encoded surrogate
        {"\xf4\x90\x80\x80", false, u""},  // above U+10FFFF
        {"\xf5\x80\x80\x80", false, u""},
        {"\x80", false, u""},      // stray continuation
        {"\xe4\xb8", false, u""},  // cut by the end
        {"\xc3", false, u""},
        {"\xe4\x41\xad", false, u""},  // bad continuation
    };
    for (const Row& r : rows) {
        // The trace shows the bytes in hexadecimal, because the refused rows are not printable
        // text.
        SCOPED_TRACE(test::toHex(test::bytesOf(r.utf8)));
        const auto got =
            utf8ToUtf16(reinterpret_cast<const unsigned char*>(r.utf8.data()), r.utf8.size());
        ASSERT_EQ(got.has_value(), r.ok);
        if (r.ok) {
            EXPECT_EQ(*got, r.units);
        }
    }
}

TEST(TextConv, Utf8IntoCallersArray) {
    const unsigned char text[] = "\xe4\xb8\xad\x41";
    std::uint16_t out[4] = {0xEEEE, 0xEEEE, 0xEEEE, 0xEEEE};
    // Three units are just enough for two characters and the zero unit. The fourth lies outside
    // the stated size and has to keep its marker value.
    EXPECT_EQ(myUTF8_to_UNICODE(out, 3, text, 4), 2);
    EXPECT_EQ(out[0], 0x4E2D);
    EXPECT_EQ(out[1], 0x0041);
    EXPECT_EQ(out[2], 0);
    EXPECT_EQ(out[3], 0xEEEE);

    std::uint16_t small[2] = {0xEEEE, 0xEEEE};
    EXPECT_EQ(myUTF8_to_UNICODE(small, 2, text, 4), -1);  // no room for the zero unit
    // The refused call has not written even the first unit, although that one would have fitted.
    EXPECT_EQ(small[0], 0xEEEE);
    const unsigned char broken[] = "\xe4\xb8";
    EXPECT_EQ(myUTF8_to_UNICODE(out, 4, broken, 2), -1);
    EXPECT_EQ(myUTF8_to_UNICODE(nullptr, 4, text, 4), -1);
    EXPECT_EQ(myUTF8_to_UNICODE(out, 4, text, -1), -1);
}

TEST(TextConv, UnicodeToUtf8TakesLowBytes) {
    // The fifth byte is half a unit and is dropped, so lengths 5 and 4 give the same text.
    const unsigned char src[] = {'A', 0, 'B', 0, 'C'};
    EXPECT_EQ(UnicodeToUtf8(src, 5), "AB");
    EXPECT_EQ(UnicodeToUtf8(src, 4), "AB");
    // The unit 4E2D is stored low byte first, as 2D 4E, and the zero unit adds two more bytes.
    EXPECT_EQ(utf16leBytes(u"A\u4e2d", true), (Bytes{'A', 0, 0x2D, 0x4E, 0, 0}));
}

TEST(LoginSettings, KeyFileKey) {
    const std::string hex = "0123456789abcdef0123456789ABCDEF0123456789ABCDEF";
    // Blanks and line breaks around the key are ignored, and lower-case digits come back in upper
    // case.
    EXPECT_EQ(parseKeyFileKey("<LoginSettings><KeyFileKey>\n  " + hex +
                              "\n</KeyFileKey></LoginSettings>"),
              "0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF");
    // Unlike parseKeyText, this reader wants exactly 48 digits: the second row has one too many
    // and is refused. The others are a digit short, hold a foreign letter, lack the text or the
    // right root, break off, or are empty.
    const std::string bad[] = {
        "<LoginSettings><KeyFileKey>" + hex.substr(1) + "</KeyFileKey></LoginSettings>",
        "<LoginSettings><KeyFileKey>" + hex + "0</KeyFileKey></LoginSettings>",
        "<LoginSettings><KeyFileKey>" + hex.substr(1) + "G</KeyFileKey></LoginSettings>",
        "<LoginSettings><KeyFileKey/></LoginSettings>",
        "<Other><KeyFileKey>" + hex + "</KeyFileKey></Other>",
        "<LoginSettings><KeyFileKey>" + hex,
        "",
    };
    for (const auto& b : bad)
        EXPECT_FALSE(parseKeyFileKey(b)) << b;
}

}  // namespace
}  // namespace lumora::login
