// SMS records as dictionaries, texts for the engine, and signal bars.
#include <gtest/gtest.h>

#include <cstring>

#include "LMCdmaMgr/SignalBars.h"
#include "LMCdmaMgr/SmsText.h"

using lmcdma::engineSmsText;
using lmcdma::engineText;
using lmcdma::messageContent;
using lmcdma::signalBars;
using lmcdma::SignalScale;
using lmcdma::smsDictionary;

namespace {

// Stores each UTF-16 unit low byte first, so U+4E1A becomes 1A 4E. The loop condition asks for
// room for both bytes, so text longer than the field is cut at a whole unit. The zeroed record
// supplies the terminating zero unit unless the text fills the field.
_MSG ucs2Message(const std::u16string& text) {
    _MSG m{};
    m.uiSize = DV_SIZE_MSG;
    m.iFormat = DV_FORMAT_UCS2;
    for (std::size_t i = 0; i < text.size() && 2 * i + 1 < sizeof m.szText; ++i) {
        m.szText[2 * i] = static_cast<char>(text[i] & 0xFF);
        m.szText[2 * i + 1] = static_cast<char>(text[i] >> 8);
    }
    return m;
}

}  // namespace

TEST(SmsText, Ucs2ContentUpToItsZeroUnitWithinTheField) {
    const std::u16string shortText = u"您好，套餐余额100元";
    EXPECT_EQ(messageContent(ucs2Message(shortText)), QString::fromStdU16String(shortText));

    // A reassembled long message reaches the notification whole, not cut at 70 characters.
    std::u16string longText;
    // 150 different characters, so a piece lost, repeated or swapped would show in the comparison
    // of the text, not just in its length.
    for (int i = 0; i < 150; ++i)
        longText += static_cast<char16_t>(u'一' + i);
    EXPECT_EQ(messageContent(ucs2Message(longText)).size(), 150);
    EXPECT_EQ(messageContent(ucs2Message(longText)), QString::fromStdU16String(longText));

    // A field filled to its end has no terminating zero: it is read to the end and no further.
    const std::u16string full(1024, u'字');
    // 1024 units of two bytes fill the 2048-byte field exactly, leaving no zero unit to stop at.
    EXPECT_EQ(messageContent(ucs2Message(full)).size(), 1024);

    // A character whose UCS-2 form holds the byte 0x1A (U+4E1A) is kept.
    EXPECT_EQ(messageContent(ucs2Message(u"业务")), QString::fromStdU16String(u"业务"));
}

TEST(SmsText, OtherFormatsAsTextUpToTheirZero) {
    // The bytes are a std::string so that a row can hold a zero inside: "ab\0cd" is given its
    // length, 5, because the plain literal would end at the zero and test nothing.
    const struct {
        int format;
        std::string bytes;
        QString content;
    } rows[] = {
        {DV_FORMAT_ASCII, "Balance: 12.5", QStringLiteral("Balance: 12.5")},
        {DV_FORMAT_OTHER, "abc", QStringLiteral("abc")},
        {DV_FORMAT_ASCII, std::string("ab\0cd", 5), QStringLiteral("ab")},
        {DV_FORMAT_ASCII, "\xD6\xD0\xCE\xC4", QString::fromUtf8("中文")},  // GBK
        {DV_FORMAT_ASCII, "a\xFF", QString::fromUtf8("a\xEF\xBF\xBD")},    // not GBK
        {DV_FORMAT_ASCII, "", QString()},
    };
    for (const auto& r : rows) {
        _MSG m{};
        m.iFormat = r.format;
        // Copies no terminator; the zeroed record provides it. A row must therefore stay shorter
        // than szText.
        std::memcpy(m.szText, r.bytes.data(), r.bytes.size());
        EXPECT_EQ(messageContent(m), r.content) << r.bytes;
    }
    _MSG full{};
    full.iFormat = DV_FORMAT_ASCII;
    std::memset(full.szText, 'x', sizeof full.szText);  // no terminating zero
    std::memset(full.szTime, '9', sizeof full.szTime);
    EXPECT_EQ(messageContent(full).size(), 2048);
    EXPECT_EQ(smsDictionary(full).value("RecvTime").toString().size(), 20);
}

TEST(SmsText, Dictionary) {
    _MSG m = ucs2Message(u"测试");
    m.iIndex = 7;
    std::strcpy(m.szNumber, "36963");
    std::strcpy(m.szTime, "2013-04-09 17:05:03");
    const QVariantMap d = smsDictionary(m);
    EXPECT_EQ(d.value("MsgID"), QVariant(7));
    EXPECT_EQ(d.value("PhoneNum").toString(), "36963");
    EXPECT_EQ(d.value("Content").toString(), QString::fromStdU16String(u"测试"));
    EXPECT_EQ(d.value("RecvTime").toString(), "2013-04-09 17:05:03");
    // Four entries are the four checked above, so a message whose iStorage is zero carries no
    // Storage key. The key appears once the message is marked as lying on the card.
    EXPECT_EQ(d.size(), 4);
    m.iStorage = DV_MEMORY_CARD;  // deleted from its own storage
    EXPECT_EQ(smsDictionary(m).value("Storage"), QVariant(2));
}

TEST(SmsText, TextsForSending) {
    EXPECT_EQ(engineSmsText("108"), std::string("108"));
    // The literal is split because a and b are hexadecimal digits: written together, \xC4ab would
    // be read as a single escape.
    EXPECT_EQ(engineSmsText(QString::fromUtf8("中文ab")), std::string("\xD6\xD0\xCE\xC4"
                                                                      "ab"));
    EXPECT_EQ(engineSmsText(QString::fromUtf8("\xF0\x9F\x98\x80")), std::nullopt);  // no GBK form
    // A null string gives an empty text, not nullopt, which keeps "nothing to send" apart from
    // "cannot be encoded" in the line above.
    EXPECT_EQ(engineSmsText(QString()), std::string());
    EXPECT_EQ(engineText("plain"), QStringLiteral("plain"));
}

TEST(SignalBars, Thresholds) {
    // Rows sit at or near the steps: on 1X, 5 gives one bar and 6 gives two, 27 gives four and 28
    // gives five. The value 99 means no bars on 1X, although 90 and 125 give five, while EV-DO
    // treats it as an ordinary high value. The largest unsigned value must stay at five bars;
    // taken as a signed number it would turn negative.
    const struct {
        unsigned raw;
        int cdma1x;
        int evdo;
    } rows[] = {
        {0, 0, 0},  {1, 1, 1},  {5, 1, 1},  {6, 2, 1},   {14, 3, 1},          {20, 4, 1},
        {25, 4, 2}, {27, 4, 2}, {28, 5, 2}, {31, 5, 2},  {50, 5, 3},          {75, 5, 4},
        {89, 5, 4}, {90, 5, 5}, {99, 0, 5}, {125, 5, 5}, {0xFFFFFFFFu, 5, 5},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(signalBars(SignalScale::Cdma1x, r.raw), r.cdma1x) << "1X " << r.raw;
        EXPECT_EQ(signalBars(SignalScale::EvDo, r.raw), r.evdo) << "EV-DO " << r.raw;
    }
}
