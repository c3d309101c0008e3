// The login module's core: key file, working keys, login body, token file and the process-wide
// state, against key files made with the openssl command line and decrypted back by libcrypto.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <thread>

#include "accountlogin/KeyFile.h"
#include "accountlogin/LoginBody.h"
#include "accountlogin/LoginModule.h"
#include "accountlogin/TextConv.h"
#include "accountlogin/TokenFile.h"
#include "accountlogin/tests/Oracle.h"
#include "platform/core/Clock.h"
#include "platform/testing/TempDir.h"

namespace lumora::login {
namespace {

using test::Bytes;

// The keys are 48 hex digits, 24 bytes, which is the length openssl3des insists on. They differ
// from one another so that a body encrypted under the wrong key cannot decrypt to the expected
// text.
const std::string kKeyFileKey = "00112233445566778899AABBCCDDEEFF0123456789ABCDEF";
const std::string kWk1 = "1F2E3D4C5B6A79880123456789ABCDEFFEDCBA9876543210";
const std::string kWk2 = "A1B2C3D4E5F60718293A4B5C6D7E8F90A1B2C3D4E5F60718";
const std::string kPassportKey = "0F1E2D3C4B5A69788796A5B4C3D2E1F00F1E2D3C4B5A6978";
// FakeClock's wall start, 2013-04-09 09:05:03 UTC, in the pinned zone UTC+8.
const std::string kStamp = "20130409170503";

// The key file made once per process: openssl runs are the slow part.
const std::string& xmlKey() {
    // Being a function-local static, the text is made when a test first asks for it. If openssl
    // cannot be run, the exception therefore surfaces in that test and not before main.
    static const std::string xml = test::makeXmlKey(kKeyFileKey, kWk1, kWk2, kPassportKey);
    return xml;
}

using test::capture;
using test::g_captured;

using test::decryptAuthor;

// Returns the value still percent-escaped, or "<missing>" when the name is absent, so a lost field
// shows up as a failed comparison and not as an empty value.
std::string field(const std::string& body, const std::string& name) {
    return test::formField(body, name);
}

// Only letters, digits and the escapes of "+", "/" and "=".
bool authorAlphabet(const std::string& author) {
    // A character that is not alphanumeric must begin one of the three upper-case escapes. The
    // step of 2 plus the loop's own ++i passes the whole escape, so in "a%2Bc" the scan goes from
    // index 1 to 4. A raw "+", a lower-case "%2b" and an escape cut off at the end are refused, as
    // is an empty string.
    for (std::size_t i = 0; i < author.size(); ++i) {
        const char c = author[i];
        if (std::isalnum(static_cast<unsigned char>(c)))
            continue;
        const std::string esc = author.substr(i, 3);
        if (esc != "%2B" && esc != "%2F" && esc != "%3D")
            return false;
        i += 2;
    }
    return !author.empty();
}

// Builds the exact bytes decryption must give, fill included, because openssl3des runs without
// padding and strips nothing. For "secret$" and the 14-digit stamp, 21 UTF-16 units take 42 bytes
// and end up as 48.
Bytes expectedPlain(const std::u16string& text) {
    Bytes b = utf16leBytes(text, true);
    while (b.size() % 8 != 0)
        b.push_back(0);
    return b;
}

class LoginTest : public ::testing::Test {
  protected:
    // POSIX zone strings count hours west of Greenwich as positive, so "CST-8" means UTC+8 and
    // 09:05:03 UTC becomes the 170503 in kStamp. The setting holds for the whole process and is
    // not put back afterwards.
    static void SetUpTestSuite() {
        ::setenv("TZ", "CST-8", 1);  // no daylight saving: the stamp is fixed
        ::tzset();
    }
    void SetUp() override {
        // g_captured is global and would otherwise carry the call count of an earlier test into
        // this one.
        g_captured = {};
        // These are the good files a test starts from. Several tests replace or remove them after
        // init and expect the next login to notice, so the module has to read them at login time
        // and not at init.
        keys_.write("XmlKey.xml", xmlKey());
        keys_.write("LoginSettings.xml", test::loginSettingsXml(kKeyFileKey));
        ASSERT_EQ(module_.init(keys_.path().c_str(), tokens_.path().c_str()), 0);
    }
    void TearDown() override { module_.close(); }

    // Sends the result to the recording callback, so the outcome of a login is read from
    // g_captured. A key2 of 0 uses Key1, and the tests pass 1 for the PassportLogin form.
    LoginError login(const char* user, const char* password, int key2 = 0) {
        return module_.loginRequestWithReason("https://login.example/auth", user, password, capture,
                                              key2);
    }

    // The order of these members matters: scoped_ is built from clock_, and destruction runs in
    // reverse, so module_ goes before the folders it was given and scoped_ goes before clock_.
    FakeClock clock_;
    ScopedClock scoped_{clock_};
    lumora::test::TempDir keys_, tokens_;
    LoginModule module_;
};

// Takes the body apart with libcrypto under kWk1 and compares the plain text byte for byte. Both
// sides are turned into hex so that a mismatch prints readably.
TEST_F(LoginTest, AuthorDecryptsToPasswordAndStampInUtf16) {
    struct Row {
        const char* password;
        std::u16string plain;
    };
    // The stamp is ASCII digits, so copying char by char into char16_t is a correct conversion.
    const std::u16string stamp16(kStamp.begin(), kStamp.end());
    // The rows cover an empty password, three-byte UTF-8, a character beyond U+FFFF that needs a
    // surrogate pair, and form characters such as "+" and "&", which must reach the plain text
    // unescaped.
    const Row rows[] = {
        {"secret", u"secret$" + stamp16},
        {"", u"$" + stamp16},
        {"\xe5\xaf\x86\xe7\xa0\x81\x61\x62", u"\u5bc6\u7801ab$" + stamp16},
        {"\xf0\x9f\x98\x80", u"\U0001F600$" + stamp16},
        {"a b+c/d=e&f", u"a b+c/d=e&f$" + stamp16},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.password);
        // Cleared for each row, so that the count of 1 below belongs to this login alone.
        g_captured = {};
        ASSERT_EQ(login("alice@example.net", r.password), LoginError::None);
        ASSERT_EQ(g_captured.calls, 1);
        EXPECT_EQ(g_captured.url, "https://login.example/auth");
        EXPECT_EQ(field(g_captured.body, "UserName"), "alice@example.net");
        EXPECT_EQ(field(g_captured.body, "KeyVer"), "7");
        EXPECT_EQ(field(g_captured.body, "UTCTimeStamp"), kStamp);
        EXPECT_EQ(test::toHex(decryptAuthor(g_captured.body, kWk1)),
                  test::toHex(expectedPlain(r.plain)));
        // Base64 may contain "+", "/" and "=". A bare "+" would be read as a blank by a form
        // decoder, so the body must carry these characters as escapes.
        EXPECT_TRUE(authorAlphabet(field(g_captured.body, "Author")));
    }
}

TEST_F(LoginTest, BodyLayoutAndUserNameAsGiven) {
    ASSERT_EQ(login("a&b=c", "pw"), LoginError::None);
    // The cipher text is taken from the body itself, since the decryption test already covers its
    // content. What is checked here is the order of the fields and the separators between them.
    const std::string author = field(g_captured.body, "Author");
    // The user name is not form-encoded, so it splits the form: the body is compared whole.
    EXPECT_EQ(g_captured.body,
              "UserName=a&b=c&Author=" + author + "&KeyVer=7&UTCTimeStamp=" + kStamp);
}

// ECB under one key gives equal output for equal input, so with the password unchanged the stamp
// is what must make the second Author differ. The first value is copied out before the next login
// overwrites g_captured.
TEST_F(LoginTest, StampFollowsTheClockAndChangesTheAuthor) {
    ASSERT_EQ(login("u", "same"), LoginError::None);
    const std::string first = field(g_captured.body, "Author");
    clock_.advance(std::chrono::seconds(1));
    ASSERT_EQ(login("u", "same"), LoginError::None);
    EXPECT_EQ(field(g_captured.body, "UTCTimeStamp"), "20130409170504");
    EXPECT_NE(field(g_captured.body, "Author"), first);
    EXPECT_EQ(loginTimeStamp(clock_.wallNow()), "20130409170504");
}

// makeXmlKey encrypts the passport key under wk2, and wk2 under the key-file key. The Author
// decrypts here only if the module recovered that inner key, and version 9 comes from the
// PassportLogin form where Key1 would give 7.
TEST_F(LoginTest, Key2FormUsesThePassportKeyAndVersion) {
    ASSERT_EQ(login("u", "pw", 1), LoginError::None);
    EXPECT_EQ(field(g_captured.body, "KeyVer"), "9");
    EXPECT_EQ(test::toHex(decryptAuthor(g_captured.body, kPassportKey)),
              test::toHex(expectedPlain(u"pw$" + std::u16string(kStamp.begin(), kStamp.end()))));
}

TEST_F(LoginTest, MissingKeyFileGivesOneEmptyCallback) {
    // SetUp has written the file, so it is taken away again after init and before the login.
    std::remove(keys_.file("XmlKey.xml").c_str());
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(module_.loginRequest("https://x", "u", "pw", capture, 0));
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(g_captured.calls, 1);
    EXPECT_EQ(g_captured.body, "");
    EXPECT_EQ(g_captured.url, "");
    EXPECT_EQ(out,
              "Could not load test file 'XmlKey.xml'. Error='No such file or directory'. "
              "Exiting.\n");
}

TEST_F(LoginTest, EveryFailureGivesOneEmptyCallbackAndNoSecret) {
    // These two keys are encrypted properly, so decryption succeeds and the fault appears only in
    // the recovered text: 48 characters that are not hex digits, and 40 digits, 20 bytes where 24
    // are needed.
    const std::string notHexKey =
        test::makeXmlKey(kKeyFileKey, std::string(48, 'Z'), kWk2, kPassportKey);
    const std::string shortKey =
        test::makeXmlKey(kKeyFileKey, kWk1.substr(0, 40), kWk2, kPassportKey);
    struct Row {
        const char* name;
        std::string xmlKey;
        std::string settings;
        const char* password;
        int key2;
        LoginError error;
    };
    const std::string goodSettings = test::loginSettingsXml(kKeyFileKey);
    const std::string otherKey = "FFEEDDCCBBAA99887766554433221100FEDCBA9876543210";
    // Each row is meant to break one thing and names the error expected for it. "QUJD" decodes to
    // 3 bytes, which is no whole cipher block. A wrong key-file key cannot be noticed while
    // decrypting, as ECB without padding checks nothing, so it comes out as an invalid working
    // key. Dropping two digits from the setting leaves 46. The bytes e5 af are the first two of a
    // three-byte character.
    const Row rows[] = {
        {"not XML", "<XmlKey><Ver>", goodSettings, "pw", 0, LoginError::KeyFileNotXml},
        {"other root", "<Keys><Ver>1</Ver></Keys>", goodSettings, "pw", 0, LoginError::NoKeyRoot},
        {"no Key1", "<XmlKey><Ver>1</Ver></XmlKey>", goodSettings, "pw", 0, LoginError::NoKey},
        {"Key1 not 8-byte blocks", "<XmlKey><Ver>1</Ver><Key1>QUJD</Key1></XmlKey>", goodSettings,
         "pw", 0, LoginError::KeyNotDecryptable},
        {"working key not hex", notHexKey, goodSettings, "pw", 0, LoginError::WorkingKeyInvalid},
        {"working key short", shortKey, goodSettings, "pw", 0, LoginError::WorkingKeyInvalid},
        {"other key-file key", xmlKey(), test::loginSettingsXml(otherKey), "pw", 0,
         LoginError::WorkingKeyInvalid},
        {"no settings", xmlKey(), "", "pw", 0, LoginError::SettingsInvalid},
        {"short setting", xmlKey(), test::loginSettingsXml(kKeyFileKey.substr(2)), "pw", 0,
         LoginError::SettingsInvalid},
        {"no version",
         "<XmlKey><Key1>" + test::opensslEncB64(kKeyFileKey, test::utf16KeyPlain(kWk1)) +
             "</Key1></XmlKey>",
         goodSettings, "pw", 0, LoginError::NoKeyVersion},
        {"Key2 form missing",
         "<XmlKey><Ver>1</Ver><Key2>" +
             test::opensslEncB64(kKeyFileKey, test::utf16KeyPlain(kWk2)) + "</Key2></XmlKey>",
         goodSettings, "pw", 1, LoginError::NoKey},
        {"password not UTF-8", xmlKey(), goodSettings, "pw\xff", 0, LoginError::PasswordNotUtf8},
        {"password cut UTF-8", xmlKey(), goodSettings, "\xe5\xaf", 0, LoginError::PasswordNotUtf8},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // Both files are rewritten for each row, so no row inherits the damage done by the one
        // before.
        keys_.write("XmlKey.xml", r.xmlKey);
        keys_.write("LoginSettings.xml", r.settings);
        g_captured = {};
        ::testing::internal::CaptureStdout();
        EXPECT_EQ(login("user", r.password, r.key2), r.error);
        const std::string out = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(g_captured.calls, 1);
        EXPECT_EQ(g_captured.body, "");
        EXPECT_EQ(g_captured.url, "");
        // Searching for an empty string succeeds at position 0, which would fail this check for an
        // empty password, so a control byte is searched for in that case.
        EXPECT_EQ(out.find(r.password[0] ? r.password : "\x01"), std::string::npos);
        EXPECT_EQ(out.find(kWk1), std::string::npos);
    }
}

TEST_F(LoginTest, MissingArgumentsAndUninitialisedModule) {
    // A null password still earns the callback its one call. With a null callback the false return
    // is the whole report.
    EXPECT_EQ(module_.loginRequestWithReason("u", "n", nullptr, capture, 0),
              LoginError::BadArguments);
    EXPECT_EQ(g_captured.calls, 1);
    EXPECT_FALSE(module_.loginRequest("u", "n", "p", nullptr, 0));  // nothing to call

    // A module that never saw init must answer through the callback too. The record is cleared
    // first because the call above has already left its count at 1.
    LoginModule fresh;
    g_captured = {};
    EXPECT_EQ(fresh.loginRequestWithReason("u", "n", "p", capture, 0), LoginError::NotInitialised);
    EXPECT_EQ(g_captured.calls, 1);
    EXPECT_EQ(g_captured.body, "");
}

// A callback may call the module again: the module holds no lock while it runs.
LoginModule* g_reentered = nullptr;
// The login callback is a plain function with no context argument, so the module and the result
// travel through globals.
int g_reenteredResult = 0;
// If the module held a non-recursive lock during the callback, getToken would wait on it and the
// test would hang instead of failing an expectation.
int reenter(const char*, const char*) {
    char buf[64];
    g_reenteredResult = g_reentered->getToken(TokenField::Token, buf, sizeof buf);
    return 0;
}

TEST_F(LoginTest, CallbackMayCallTheModule) {
    tokens_.write("PassportLogin.xml", "<PassportLogin><Token Val=\"abc\"/></PassportLogin>");
    g_reentered = &module_;
    EXPECT_TRUE(module_.loginRequest("u", "n", "p", reenter, 0));
    // 3 is the length of "abc", which shows that getToken completed inside the callback.
    EXPECT_EQ(g_reenteredResult, 3);
}

TEST(LoginModulePaths, LongPathsAreRefusedNotCut) {
    lumora::test::TempDir base;
    // "<folder>/XmlKey.xml" of exactly 258 and 259 characters.
    const auto folderFor = [&](std::size_t pathLen, const char* file) {
        // The 2 counts the slash after the base folder and the one before the file name. What
        // remains of pathLen is filled with "k", so the whole path has exactly the length asked
        // for.
        const std::size_t fixed = base.path().size() + 2 + std::strlen(file);
        return base.path() + "/" + std::string(pathLen - fixed, 'k');
    };
    const std::string ok = folderFor(258, "XmlKey.xml");
    const std::string tooLong = folderFor(259, "XmlKey.xml");
    // "/XmlKey.xml" has 11 characters, so the folder itself must have 247.
    ASSERT_EQ(ok.size() + 11, 258u);

    LoginModule m;
    EXPECT_EQ(m.init(ok.c_str(), base.path().c_str()), 0);
    EXPECT_EQ(m.curlReferences(), 1);
    // The accepted path is one character shorter than this. The same limit is then tried on the
    // token folder with its own file name, and a null folder is refused with the same code.
    EXPECT_EQ(m.init(tooLong.c_str(), base.path().c_str()), LoginModule::kPathRefused);
    EXPECT_EQ(m.init(base.path().c_str(), folderFor(259, "PassportLogin.xml").c_str()),
              LoginModule::kPathRefused);
    EXPECT_EQ(m.init(nullptr, base.path().c_str()), LoginModule::kPathRefused);
    EXPECT_EQ(m.curlReferences(), 1);  // refused calls take nothing

    // The paths of the accepted call are still in use, whole: a key file there is found.
    const std::string rel = ok.substr(base.path().size() + 1);
    base.write(rel + "/XmlKey.xml", xmlKey());
    // This path has 247 + 18 = 265 characters and must still be opened whole, though it is longer
    // than the limit tested with "XmlKey.xml".
    base.write(rel + "/LoginSettings.xml", test::loginSettingsXml(kKeyFileKey));
    g_captured = {};
    EXPECT_TRUE(m.loginRequest("u", "n", "p", capture, 0));
    m.close();
}

// Each accepted init adds one reference and each close returns one, never going below zero. After
// two inits the count is 2, two closes bring it to 0, and the third changes nothing.
TEST(LoginModuleCurl, CloseGivesBackOnlyWhatInitTook) {
    lumora::test::TempDir dir;
    LoginModule m;
    m.close();  // nothing taken: nothing given back
    EXPECT_EQ(m.curlReferences(), 0);
    EXPECT_EQ(m.init(dir.path().c_str(), dir.path().c_str()), 0);
    EXPECT_EQ(m.init(dir.path().c_str(), dir.path().c_str()), 0);
    EXPECT_EQ(m.curlReferences(), 2);
    m.close();
    m.close();
    m.close();
    EXPECT_EQ(m.curlReferences(), 0);
}

class TokenTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(module_.init(dir_.path().c_str(), dir_.path().c_str()), 0); }
    void TearDown() override { module_.close(); }
    lumora::test::TempDir dir_;
    LoginModule module_;
};

// Most values come from a Val attribute, but UserID is an attribute of UserInfo. An empty Val is a
// success of length 0, unlike a missing element, which gives -1.
TEST_F(TokenTest, GettersReadTheirValues) {
    dir_.write("PassportLogin.xml",
               "<?xml version=\"1.0\"?><PassportLogin>"
               "<Result Code=\"0\"/><UserInfo UserID=\"10086\" UserName=\"n\"/>"
               "<Token Val=\"tok+/=\"/><UDBToken Val=\"udb\"/><UserToken Val=\"ut-1\"/>"
               "<PassPortToken Val=\"pp\"/><SmsGateway Val=\"\"/></PassportLogin>");
    const std::pair<TokenField, std::string> rows[] = {
        {TokenField::Token, "tok+/="},   {TokenField::UDBToken, "udb"},
        {TokenField::UserToken, "ut-1"}, {TokenField::PassportToken, "pp"},
        {TokenField::SmsGateway, ""},    {TokenField::UserID, "10086"},
    };
    for (const auto& [f, value] : rows) {
        SCOPED_TRACE(value);
        char buf[16];
        // Filling with "x" first makes the clearing visible. For "tok+/=" the call returns 6 and
        // the other 10 bytes must have become zero.
        std::memset(buf, 'x', sizeof buf);
        ASSERT_EQ(module_.getToken(f, buf, sizeof buf), static_cast<int>(value.size()));
        EXPECT_EQ(std::string(buf), value);
        EXPECT_EQ(std::string(buf + value.size(), sizeof buf - value.size()),
                  std::string(sizeof buf - value.size(), '\0'));  // the whole buffer cleared
    }
}

TEST_F(TokenTest, FailuresLeaveTheBufferUntouched) {
    // The length is passed apart from the real buffer size, so that a call with no room can be
    // tried while all 8 bytes are still watched for writes.
    const auto untouched = [&](const char* name, TokenField f, int len) {
        SCOPED_TRACE(name);
        char buf[8];
        std::memset(buf, 'x', sizeof buf);
        EXPECT_EQ(module_.getToken(f, buf, len), -1);
        EXPECT_EQ(std::string(buf, sizeof buf), std::string(sizeof buf, 'x'));
    };
    ::testing::internal::CaptureStdout();
    untouched("no file", TokenField::UserToken, 8);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "Could not load test file 'PassportLogin.xml'. Error='No such file or directory'. "
              "Exiting.\n");

    // The root element is never closed, so the parse fails although the Token looks complete.
    dir_.write("PassportLogin.xml", "<PassportLogin><Token Val=\"1234567\"/>");
    ::testing::internal::CaptureStdout();
    untouched("not XML", TokenField::Token, 8);
    EXPECT_NE(::testing::internal::GetCapturedStdout().find("'PassportLogin.xml'"),
              std::string::npos);

    // Eight characters need nine bytes with the closing zero. The value must be refused and not
    // cut.
    dir_.write("PassportLogin.xml",
               "<PassportLogin><Token Val=\"12345678\"/><UserInfo Name=\"n\"/></PassportLogin>");
    untouched("value and zero do not fit", TokenField::Token, 8);
    untouched("no element", TokenField::UDBToken, 8);
    untouched("no attribute", TokenField::UserID, 8);
    untouched("no room at all", TokenField::Token, 0);
    EXPECT_EQ(module_.getToken(TokenField::Token, nullptr, 8), -1);

    dir_.write("PassportLogin.xml", "<Other><Token Val=\"1\"/></Other>");
    untouched("other root", TokenField::Token, 8);

    // Seven characters and the zero fill the 8 bytes exactly, the longest value this buffer can
    // take.
    dir_.write("PassportLogin.xml", "<PassportLogin><Token Val=\"1234567\"/></PassportLogin>");
    char exact[8];
    EXPECT_EQ(module_.getToken(TokenField::Token, exact, sizeof exact), 7);  // just fits
    EXPECT_STREQ(exact, "1234567");
}

// Init from one thread while another logs in: the shared paths never tear.
TEST_F(LoginTest, InitAndLoginFromTwoThreads) {
    // The second folder holds the same keys, so a login succeeds with either one, and a failure
    // points to a path caught halfway through a change.
    lumora::test::TempDir other;
    other.write("XmlKey.xml", xmlKey());
    other.write("LoginSettings.xml", test::loginSettingsXml(kKeyFileKey));
    std::thread initer([&] {
        for (int i = 0; i < 50; ++i) {
            // SetUp's init keeps one reference throughout, so these paired calls never bring the
            // count to zero while the other thread logs in.
            module_.init((i % 2 ? other : keys_).path().c_str(), tokens_.path().c_str());
            module_.close();
        }
    });
    int ok = 0;
    for (int i = 0; i < 50; ++i)
        ok += login("u", "p") == LoginError::None;
    // Joined before the result is checked, since the thread uses other and the fixture, and
    // destroying a joinable std::thread ends the program.
    initer.join();
    EXPECT_EQ(ok, 50);
}

}  // namespace
}  // namespace lumora::login
