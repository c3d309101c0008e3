// The plug-in's readers of outside input and its cipher steps, as tables; rotations and
// Authors are made and checked with OpenSSL, independently of the plug-in's cipher code.
#include <gtest/gtest.h>

#include "LMPassportPlugin/PassportCrypto.h"
#include "LMPassportPlugin/PassportParsers.h"
#include "accountlogin/tests/Oracle.h"

namespace lumora::passport {
namespace {

namespace oracle = lumora::login::test;

const std::string kDomain = "lumora.example";

struct SmsRow {
    const char* name;
    std::string text;
    std::string domain;
    // Unset when the parser must refuse the text; otherwise the user name and the password.
    std::optional<std::pair<std::string, std::string>> expected;
};

TEST(RegistrationSms, Table) {
    using P = std::pair<std::string, std::string>;
    const std::vector<SmsRow> rows = {
        {"the operator's text",
         "恭喜您注册成功！您的Lumora帐号是18900001111@lumora.example，密码为123456", kDomain,
         P{"18900001111@lumora.example", "123456"}},
        {"password is the whole rest", "注册成功，帐号是u@lumora.example，密码为ab c。", kDomain,
         P{"u@lumora.example", "ab c。"}},
        {"the domain also before the marker",
         "服务邮箱help@lumora.example：注册成功，帐号是18900001111@lumora.example，密码为654321",
         kDomain, P{"18900001111@lumora.example", "654321"}},
        {"the domain only before the marker",
         "服务邮箱help@lumora.example：注册成功，帐号是18900001111，密码为654321", kDomain,
         std::nullopt},
        {"three markers, another domain", "注册成功，帐号是18900001111@other.example，密码为1",
         kDomain, std::nullopt},
        {"empty user name", "注册成功，帐号是@lumora.example，密码为123456", kDomain, std::nullopt},
        {"empty password", "注册成功，帐号是1@lumora.example，密码为", kDomain, std::nullopt},
        {"no success marker", "您的帐号是1@lumora.example，密码为2", kDomain, std::nullopt},
        {"no account marker", "注册成功，1@lumora.example，密码为2", kDomain, std::nullopt},
        {"no password marker", "注册成功，帐号是1@lumora.example", kDomain, std::nullopt},
        {"no mail domain set", "注册成功，帐号是1@lumora.example，密码为2", "", std::nullopt},
        {"empty text", "", kDomain, std::nullopt},
    };
    for (const auto& row : rows) {
        const auto sms = parseRegistrationSms(row.text, row.domain);
        // Stops the test on a mismatch, because the checks below dereference row.expected whenever
        // sms is set.
        ASSERT_EQ(sms.has_value(), row.expected.has_value()) << row.name;
        if (sms) {
            EXPECT_EQ(sms->userName, row.expected->first) << row.name;
            EXPECT_EQ(sms->password, row.expected->second) << row.name;
        }
    }
}

TEST(ServerAnswer, Table) {
    struct Row {
        const char* body;
        // xml tells whether the parser returns an answer at all; the fields after it are compared
        // just for rows where it does.
        bool xml, hasResult;
        long long code;
        std::string errMsg;
        bool userInfo, key;
    };
    // A body without a Result leaves code at 0, the same value as Code="0", so hasResult is what
    // tells the two apart. A Result counts as a direct child of the root: the one inside Inner is
    // not found and its 7 is not reported. Code is read as a leading integer, so " 12abc" gives
    // 12.
    const std::vector<Row> rows = {
        {R"(<Root><Result Code="0" ErrMsg=""/><UserInfo UserName="1@x"/></Root>)", true, true, 0,
         "", true, false},
        {R"(<Root><Result Code="0"/></Root>)", true, true, 0, "", false, false},
        {R"(<Root><UserInfo/></Root>)", true, false, 0, "", true, false},
        {R"(<Root><Result Code="-1" ErrMsg="号码不支持"/></Root>)", true, true, -1, "号码不支持",
         false, false},
        {R"(<Root><Result Code="-5"/></Root>)", true, true, -5, "", false, false},
        {R"(<Root><Result Code="999999"/><Key Val="QUJD" Ver="3"/></Root>)", true, true, 999999, "",
         false, true},
        {R"(<Root><Result Code=" 12abc"/></Root>)", true, true, 12, "", false, false},
        {R"(<Root><Inner><Result Code="7"/></Inner></Root>)", true, false, 0, "", false, false},
        {"not xml at all", false, false, 0, "", false, false},
        {"", false, false, 0, "", false, false},
        {"<Root><Result Code=\"1\">", false, false, 0, "", false, false},
    };
    for (const auto& row : rows) {
        const auto a = parseServerAnswer(row.body);
        ASSERT_EQ(a.has_value(), row.xml) << row.body;
        // Refused bodies have no fields to compare, and dereferencing the empty answer would be
        // undefined.
        if (!a)
            continue;
        EXPECT_EQ(a->hasResult, row.hasResult) << row.body;
        EXPECT_EQ(a->code, row.code) << row.body;
        EXPECT_EQ(a->errMsg, row.errMsg) << row.body;
        EXPECT_EQ(a->hasUserInfo, row.userInfo) << row.body;
        EXPECT_EQ(a->hasKey, row.key) << row.body;
    }
    // A Key without Ver is still read: its Val is returned and keyVer tests false.
    const auto key = parseServerAnswer(R"(<Root><Result Code="999999"/><Key Val="QUJD"/></Root>)");
    ASSERT_TRUE(key);
    EXPECT_EQ(key->keyVal, "QUJD");
    EXPECT_FALSE(key->keyVer);
}

TEST(LookupAnswer, TagsInAnyCaseAndRegisteredBothWays) {
    struct Row {
        const char* body;
        // Optional because an empty element and a missing one differ: <phone></phone> gives an
        // empty text, while a body with no phone element leaves the field unset.
        std::optional<std::string> phone;
        std::optional<bool> registered;
    };
    const std::vector<Row> rows = {
        {"<QUERYPHONENOFROMIMSI><PHONE>18900001111</PHONE><REGISTERED>1</REGISTERED>"
         "</QUERYPHONENOFROMIMSI>",
         "18900001111", true},
        {"<Query><Phone>18900001111</Phone><Registered>0</Registered></Query>", "18900001111",
         false},
        {"<q><phone>1</phone><registered>YES</registered></q>", "1", true},
        {"<q><phone>1</phone><registered>true</registered></q>", "1", true},
        {"<q><phone>1</phone><registered>no</registered></q>", "1", false},
        {"<q><phone></phone></q>", "", std::nullopt},
        {"<q><registered>1</registered></q>", std::nullopt, true},
    };
    for (const auto& row : rows) {
        const auto a = parseLookupAnswer(row.body);
        ASSERT_TRUE(a) << row.body;
        EXPECT_EQ(a->phone, row.phone) << row.body;
        EXPECT_EQ(a->registered, row.registered) << row.body;
    }
    // Unclosed markup and an empty body give no answer at all, whereas a well-formed body that
    // lacks a field gives an answer with that field unset.
    EXPECT_FALSE(parseLookupAnswer("<html><body>portal"));
    EXPECT_FALSE(parseLookupAnswer(""));
}

// Differs from parseLookupAnswer in how the registered text is judged: here 2 counts as registered
// and the word "true" does not, while the look-up accepts "true" and "YES". Swapping one parser
// for the other would change the result for such bodies.
TEST(SelectorAnswer, NamesWithoutCaseRegisteredOnlyByANumber) {
    auto a = parseSelectorAnswer("<Q><Phone>189</Phone><REGISTERED>2</REGISTERED></Q>");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->phone, "189");
    EXPECT_TRUE(a->registered);
    a = parseSelectorAnswer("<Q><phone>189</phone><registered>true</registered></Q>");
    ASSERT_TRUE(a);
    EXPECT_FALSE(a->registered);
    a = parseSelectorAnswer("<Q><registered>0</registered></Q>");
    ASSERT_TRUE(a);
    EXPECT_FALSE(a->phone);
    EXPECT_FALSE(a->registered);
    EXPECT_FALSE(parseSelectorAnswer("garbage"));
}

TEST(Texts, BooleansAndIntegers) {
    // Blanks, a sign or zeros do not make a text true by themselves: " 01" is true through its 1
    // and "-3" through its 3, while "000", " " and "-0" are false.
    for (const char* yes : {"1", "YES", "y", "true", "T", " 01", "-3", "9"})
        EXPECT_TRUE(boolOfText(yes)) << yes;
    for (const char* no : {"0", "", "no", "false", "000", " ", "abc", "-0"})
        EXPECT_FALSE(boolOfText(no)) << no;
    // Digits are read after leading blanks and a sign, up to the first character that is no digit,
    // so " -12x" gives -12. With no digits in front the result is 0, and a number too large for
    // the type is held at LLONG_MAX instead of wrapping.
    EXPECT_EQ(leadingInteger("999999"), 999999);
    EXPECT_EQ(leadingInteger(" -12x"), -12);
    EXPECT_EQ(leadingInteger("x12"), 0);
    EXPECT_EQ(leadingInteger("99999999999999999999999"), LLONG_MAX);
}

TEST(KeyFile, ReadWriteRoundTripAndRefusals) {
    // The second text holds <, > and &, so the round trip passes only if the writer escapes them
    // and the reader turns them back.
    const PassportKeys keys{"a+b/c=", "d<e>&f", 42};
    const std::string xml = keyFileXml(keys);
    // rfind with position 0 can match at the start alone, so this is a prefix test.
    EXPECT_EQ(xml.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>", 0), 0u);
    EXPECT_LT(xml.find("<Key1>"), xml.find("<Key2>"));
    EXPECT_LT(xml.find("<Key2>"), xml.find("<Ver>"));
    const auto back = parseKeyFile(xml);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->key1, keys.key1);
    EXPECT_EQ(back->key2, keys.key2);
    EXPECT_EQ(back->keyVer, 42);
    EXPECT_TRUE(back->complete());

    // A file with a key missing still parses, so a caller has to ask complete() before using the
    // keys; a different root element is refused outright.
    const auto partial = parseKeyFile("<XmlKey><Key1>x</Key1></XmlKey>");
    ASSERT_TRUE(partial);
    EXPECT_FALSE(partial->complete());
    EXPECT_FALSE(parseKeyFile("<Other><Key1>x</Key1></Other>"));
    EXPECT_FALSE(parseKeyFile("not xml"));
}

TEST(KeyTexts, TwoNonEmptyTextsAroundOneBar) {
    const auto k = splitKeyTexts("abc|def");
    ASSERT_TRUE(k);
    EXPECT_EQ(k->key1, "abc");
    EXPECT_EQ(k->key2, "def");
    // Both sides must hold text and there must be exactly one bar: "a|b|c" is refused, not cut at
    // its first or last bar.
    for (const char* bad : {"abcdef", "abc|", "|def", "|", "", "a|b|c"})
        EXPECT_FALSE(splitKeyTexts(bad)) << bad;
}

// ---- cipher steps -------------------------------------------------------------------------

const std::string kKeyFileKey = "00112233445566778899AABBCCDDEEFF0123456789ABCDEF";
// The key that wraps a rotation's Val in these tests. Like the two new working keys below, it is
// 48 hex digits, which is 24 bytes, the length of a full Triple DES key.
const std::string kWk2 = "A1B2C3D4E5F60718293A4B5C6D7E8F90A1B2C3D4E5F60718";
const std::string kNewWk1 = "0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF";
const std::string kNewWk2 = "FEDCBA9876543210FEDCBA9876543210FEDCBA9876543210";

// A key text as the key files carry it, made by OpenSSL.
std::string keyText(const std::string& keyHex, const std::string& working) {
    // What gets encrypted is the working key's hex text as UTF-16 characters, not the 24 bytes it
    // stands for; the encrypting key, in contrast, is turned into bytes first.
    return oracle::opensslBase64(
        oracle::openssl3des(oracle::fromHex(keyHex), oracle::utf16KeyPlain(working), true));
}

// A rotation's "Val" as the server makes it: "<text>" as UTF-16LE with a zero unit and zero
// fill, under the Key2 working key.
std::string rotationVal(const std::string& text, const std::string& key2Working) {
    return oracle::opensslBase64(
        oracle::openssl3des(oracle::fromHex(key2Working), oracle::utf16KeyPlain(text), true));
}

TEST(Rotation, BothTextsMustDecryptToWorkingKeys) {
    // A rotation has two layers. Each working key is encrypted under the key file's key, the two
    // results are joined by a bar, and the joined text is encrypted again under kWk2, so
    // decodeRotation needs both keys.
    const std::string k1 = keyText(kKeyFileKey, kNewWk1);
    const std::string k2 = keyText(kKeyFileKey, kNewWk2);

    const auto good = decodeRotation(rotationVal(k1 + "|" + k2, kWk2), kWk2, kKeyFileKey);
    ASSERT_TRUE(good);
    EXPECT_EQ(good->key1, k1);
    EXPECT_EQ(good->key2, k2);
    // decodeRotation returns the key texts still encrypted, as the key file stores them;
    // decryptKeyText removes the inner layer.
    EXPECT_EQ(decryptKeyText(good->key1, kKeyFileKey), kNewWk1);

    struct Row {
        const char* name;
        std::string val;
    };
    // The rows fail at different depths. Some open correctly under kWk2 but hold no bar, an empty
    // side or texts that do not decrypt to working keys; in one of these the first text is good
    // and the second is under the wrong key, so both must be checked. "QUJD" is four Base64
    // characters, three bytes, less than one 8-byte cipher block.
    const std::vector<Row> refused = {
        {"no bar", rotationVal(k1 + k2, kWk2)},
        {"one text empty", rotationVal(k1 + "|", kWk2)},
        {"texts that are not key texts", rotationVal("Zm9v|YmFy", kWk2)},
        {"a text under another key", rotationVal(k1 + "|" + keyText(kWk2, kNewWk2), kWk2)},
        {"under another working key", rotationVal(k1 + "|" + k2, kNewWk1)},
        {"not Base64 of blocks", "QUJD"},
        {"empty", ""},
    };
    for (const auto& row : refused)
        EXPECT_FALSE(decodeRotation(row.val, kWk2, kKeyFileKey)) << row.name;
}

TEST(Request, AuthorPlainAndBody) {
    const auto plain = authorPlain("460036591234567", "20130409170503");
    ASSERT_TRUE(plain);
    const std::string text = "460036591234567$20130409170503";
    // Two bytes for each character plus a two-byte zero unit: 15 digits, the dollar sign and 14
    // digits make 30 characters, so 62 bytes.
    ASSERT_EQ(plain->size(), text.size() * 2 + 2);
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Little-endian order: the character comes in the low byte first, and the high byte of
        // these ASCII characters is zero.
        EXPECT_EQ((*plain)[2 * i], static_cast<unsigned char>(text[i]));
        EXPECT_EQ((*plain)[2 * i + 1], 0);
    }
    EXPECT_EQ(plain->back(), 0);

    // The Author as it is, its Base64 characters and padding too.
    EXPECT_EQ(registrationBody("ab+c/d==", 7, "20130409170503"),
              "Author=ab+c/d==&KeyVer=7&UTCTimeStamp=20130409170503");
}

TEST(Request, LowBytesStopAtTheZeroUnit) {
    const unsigned char bytes[] = {'A', 0, 'b', 0, 0, 0, 'x', 0};
    // The units are A, b, zero and x; reading ends at the zero unit, so x is left out although it
    // lies within the given size.
    EXPECT_EQ(lowBytesOfUtf16(bytes, sizeof bytes), "Ab");
    // Three bytes hold one whole unit, and the odd byte left over is dropped.
    EXPECT_EQ(lowBytesOfUtf16(bytes, 3), "A");
    // A null pointer gives an empty text even with a size that is not zero.
    EXPECT_EQ(lowBytesOfUtf16(nullptr, 4), "");
}

}  // namespace
}  // namespace lumora::passport
