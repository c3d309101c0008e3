// libAccountLogin.so as its callers see it: loaded with dlopen from the staged Frameworks
// folder, its exports looked up by name, run against the staged development key files, and
// checked for leaving libcurl alone.
#include <curl/curl.h>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <set>
#include <sstream>

#include "accountlogin/AccountLogin.h"
#include "accountlogin/tests/Oracle.h"
#include "platform/core/AppPaths.h"
#include "platform/core/Clock.h"
#include "platform/testing/HttpServer.h"
#include "platform/testing/TempDir.h"

namespace lumora::login {
namespace {

using test::Bytes;

// The list serves two checks: each name must be found, and together they must equal the library's
// whole symbol table. A new or renamed export therefore has to be entered here, spelt exactly as
// exported.
const char* const kExports[] = {
    "Init",          "Close",        "LoginRequest",      "GetUDBToken",
    "GetUserID",     "GetUserToken", "GetToken",          "GetPassportToken",
    "GetSmsGateway", "TriDesB64",    "TriDesDecryptoB64", "FreeMemery"};

// This test process is one more user of libcurl, as the client's HTTP code is: it initialises
// libcurl with counting allocators before any test. Were libcurl torn down under it, the next
// transfer would re-initialise libcurl with the C library's allocators and the count would stop.
std::atomic<long> g_curlAllocations{0};
void* countMalloc(std::size_t n) {
    ++g_curlAllocations;
    return std::malloc(n);
}
// Frees are not counted, since the count only has to show that new allocations still come through
// these functions.
void countFree(void* p) {
    std::free(p);
}
void* countRealloc(void* p, std::size_t n) {
    ++g_curlAllocations;
    return std::realloc(p, n);
}
char* countStrdup(const char* s) {
    ++g_curlAllocations;
    return ::strdup(s);
}
void* countCalloc(std::size_t n, std::size_t size) {
    ++g_curlAllocations;
    return std::calloc(n, size);
}

// googletest runs SetUp once before the first test and TearDown once after the last. The
// allocators count only if this is the first initialisation of libcurl in the process; a later one
// just adds a user and leaves the allocators as they are.
class CurlUser : public ::testing::Environment {
  public:
    void SetUp() override {
        ASSERT_EQ(curl_global_init_mem(CURL_GLOBAL_ALL, countMalloc, countFree, countRealloc,
                                       countStrdup, countCalloc),
                  CURLE_OK);
    }
    void TearDown() override { curl_global_cleanup(); }
};
// Initialising this variable registers the environment. googletest takes ownership of the object
// and deletes it, so it must not be deleted here.
[[maybe_unused]] ::testing::Environment* const g_curlUser =
    ::testing::AddGlobalTestEnvironment(new CurlUser);

std::string libraryPath() {
    return frameworksDir() + "/" + ACCOUNT_LOGIN_LIBRARY;
}

// Owns one handle for the length of a scope. Copying is forbidden because two owners would close
// the same handle twice. Pointers got from `fn` must not be called once the object is gone, as the
// library may then be unloaded.
class Library {
  public:
    // RTLD_LOCAL keeps the library's symbols out of the lookup of other modules, so the tests
    // reach them through the handle. A failed load leaves a null handle, which the tests assert on
    // before they look up names.
    Library() : handle_(::dlopen(libraryPath().c_str(), RTLD_LAZY | RTLD_LOCAL)) {}
    ~Library() {
        if (handle_)
            ::dlclose(handle_);
    }
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    void* handle() const { return handle_; }
    template <class F>
    F fn(const char* name) const {
        // The caller names the function type and nothing compares it with the real one, so a wrong
        // `F` shows only when the pointer is called. An unknown name gives null.
        return reinterpret_cast<F>(::dlsym(handle_, name));
    }

  private:
    void* handle_;
};

using test::capture;
using test::g_captured;

// A text of a staged resource, read without the module's parsers.
std::string resourceText(const std::string& name, const std::string& open,
                         const std::string& close) {
    return test::textBetween(lumora::test::TempDir::read(resourcePath(name)), open, close);
}

// A key text carried as UTF-16LE under `keyHex`, decrypted by libcrypto.
std::string decryptKeyText(const std::string& b64, const std::string& keyHex) {
    const Bytes plain = test::openssl3des(test::fromHex(keyHex), test::opensslUnbase64(b64), false);
    std::string text;
    // Takes the low byte of each two-byte unit and stops at the first one that is zero, be it a
    // terminator or fill. The bytes 41 00 42 00 00 00 00 00 give "AB".
    for (std::size_t i = 0; i + 1 < plain.size() && plain[i] != 0; i += 2) {
        text += static_cast<char>(plain[i]);
    }
    return text;
}

TEST(AccountLoginLibrary, ExportsTheCInterfaceAndNothingElse) {
    Library lib;
    ASSERT_TRUE(lib.handle()) << ::dlerror();
    for (const char* name : kExports)
        EXPECT_TRUE(::dlsym(lib.handle(), name)) << name;
    // No key constant and none of the compiled-in helpers are visible.
    for (const char* name : {"_LMLoginKey", "LMLoginKey", "g_szKeyFile", "urlencode"}) {
        EXPECT_FALSE(::dlsym(lib.handle(), name)) << name;
    }

    // dlsym also searches the libraries this one depends on, so only its own symbol table tells
    // what it defines itself. The rows read address, type and name, and a row with fewer fields is
    // skipped.
    std::istringstream nm(test::runProgram({"nm", "-D", "--defined-only", libraryPath()}));
    std::set<std::string> defined;
    for (std::string line; std::getline(nm, line);) {
        std::istringstream row(line);
        std::string addr, type, name;
        if (row >> addr >> type >> name)
            defined.insert(name);
    }
    // Comparing whole sets fails for a missing export as well as for one too many.
    EXPECT_EQ(defined, std::set<std::string>(std::begin(kExports), std::end(kExports)));
}

class StagedLogin : public ::testing::Test {
  protected:
    // POSIX counts the offset westwards, so "CST-8" is eight hours ahead of UTC. The setting makes
    // local time independent of the machine that runs the tests.
    static void SetUpTestSuite() {
        ::setenv("TZ", "CST-8", 1);
        ::tzset();
    }
    // The entry points are looked up for each test, because each one opens the library anew. The
    // captured request is a global shared between tests and has to be cleared.
    void SetUp() override {
        ASSERT_TRUE(lib_.handle()) << ::dlerror();
        init_ = lib_.fn<AccountLoginInitFn>("Init");
        close_ = lib_.fn<AccountLoginCloseFn>("Close");
        login_ = lib_.fn<AccountLoginRequestFn>("LoginRequest");
        ASSERT_TRUE(init_ && close_ && login_);
        g_captured = {};
    }

    // Members are built in the order of declaration and destroyed in reverse, so the clock exists
    // before `scoped_` is made from it and outlives it. Keep this order.
    FakeClock clock_;
    ScopedClock scoped_{clock_};
    Library lib_;
    lumora::test::TempDir data_;
    AccountLoginInitFn init_ = nullptr;
    AccountLoginCloseFn close_ = nullptr;
    AccountLoginRequestFn login_ = nullptr;
};

// Follows the chain of keys with libcrypto alone: the key file key opens Key1 and Key2, and the
// second of these opens the key in the Val attribute. The library then makes a login, whose
// encrypted field is read with the keys found this way.
TEST_F(StagedLogin, DevelopmentKeysSignALoginThatOpenSslReadsBack) {
    std::string kfk = resourceText("LoginSettings.xml", "<KeyFileKey>", "</KeyFileKey>");
    // The element's text may have line breaks around the key, which must go before the digits are
    // counted and used.
    kfk.erase(0, kfk.find_first_not_of(" \n\t"));
    kfk.erase(kfk.find_last_not_of(" \n\t") + 1);
    ASSERT_EQ(kfk.size(), 48u);
    EXPECT_NE(
        lumora::test::TempDir::read(resourcePath("LoginSettings.xml")).find("DEVELOPMENT TEST KEY"),
        std::string::npos);
    const std::string wk1 = decryptKeyText(resourceText("XmlKey.xml", "<Key1>", "</Key1>"), kfk);
    const std::string wk2 = decryptKeyText(resourceText("XmlKey.xml", "<Key2>", "</Key2>"), kfk);
    const std::string pk = decryptKeyText(resourceText("XmlKey.xml", "<Key Val=\"", "\""), wk2);
    ASSERT_EQ(wk1.size(), 48u);
    ASSERT_EQ(pk.size(), 48u);

    ASSERT_EQ(init_(resourcesDir().c_str(), data_.path().c_str()), 0);
    struct Row {
        int key2;
        std::string key;
    };
    // With `key2` 0 the login is encrypted under the text of Key1, with 1 under the key that was
    // itself opened by Key2.
    for (const Row& r : {Row{0, wk1}, Row{1, pk}}) {
        SCOPED_TRACE(r.key2);
        // Cleared for each row, so that the call count of 1 below belongs to this login alone.
        g_captured = {};
        ASSERT_TRUE(
            login_("https://passport.example/login", "13300000000", "pa$s", capture, r.key2));
        ASSERT_EQ(g_captured.calls, 1);
        EXPECT_EQ(g_captured.url, "https://passport.example/login");
        EXPECT_EQ(test::formField(g_captured.body, "UserName"), "13300000000");
        EXPECT_EQ(test::formField(g_captured.body, "KeyVer"), "1");
        EXPECT_EQ(test::formField(g_captured.body, "UTCTimeStamp"), "20130409170503");
        // The plain text is the password, a "$" and the time stamp. The password has a "$" of its
        // own, which shows that it goes in unescaped.
        EXPECT_EQ(test::toHex(test::decryptAuthor(g_captured.body, r.key)),
                  test::toHex(test::utf16KeyPlain("pa$s$20130409170503")));
    }
    close_();
}

TEST_F(StagedLogin, InitRefusesPathsItCannotHold) {
    // The last folder name alone has 260 characters, and the folder is not created.
    const std::string longFolder = data_.path() + "/" + std::string(260, 'x');
    EXPECT_EQ(init_(longFolder.c_str(), data_.path().c_str()), -1);
    EXPECT_EQ(init_(data_.path().c_str(), nullptr), -1);
}

TEST(AccountLoginLibrary, TriDesExportsAgreeWithOpenSsl) {
    Library lib;
    ASSERT_TRUE(lib.handle()) << ::dlerror();
    const auto enc = lib.fn<AccountLoginTriDesB64Fn>("TriDesB64");
    const auto dec = lib.fn<AccountLoginTriDesDecryptoB64Fn>("TriDesDecryptoB64");
    const auto release = lib.fn<AccountLoginFreeMemeryFn>("FreeMemery");
    ASSERT_TRUE(enc && dec && release);

    const std::string key = "0123456789ABCDEFFEDCBA987654321089ABCDEF01234567";
    // Thirteen bytes leave the second block three short, so the expected input is filled up to 16.
    const Bytes data = test::bytesOf("thirteen byte");
    char* b64 = enc(data.data(), static_cast<int>(data.size()), key.c_str());
    ASSERT_TRUE(b64);
    Bytes filled = data;
    filled.resize(16, 0);
    EXPECT_STREQ(b64,
                 test::opensslBase64(test::openssl3des(test::fromHex(key), filled, true)).c_str());

    unsigned char* plain = dec(b64, key.c_str());
    ASSERT_TRUE(plain);
    // The result comes without a length. The two bytes read behind the 16 of plain text must be
    // there and be zero, which ends a UTF-16 text as well.
    EXPECT_EQ(test::toHex(Bytes(plain, plain + 18)), test::toHex(filled) + "0000");
    // Both results belong to the caller and go back through the library's own release function,
    // which also accepts null.
    release(plain);
    release(b64);
    release(nullptr);

    EXPECT_FALSE(enc(nullptr, 8, key.c_str()));
    EXPECT_FALSE(enc(data.data(), 0, key.c_str()));
    EXPECT_FALSE(enc(data.data(), -5, key.c_str()));
    EXPECT_FALSE(enc(data.data(), 8, "0123"));  // short key: refused, not read past
    EXPECT_FALSE(enc(data.data(), 8, nullptr));
    EXPECT_FALSE(dec("QUJD", key.c_str()));  // 3 bytes: not a multiple of 8
    EXPECT_FALSE(dec(nullptr, key.c_str()));
    // This text decodes to 3 + 3 + 2 = 8 bytes, a whole block, so the key text is the reason for
    // the refusal.
    EXPECT_FALSE(dec("QUJDQUJDQUI=", "zz"));
}

TEST(AccountLoginLibrary, GettersReadTheTokenFile) {
    Library lib;
    ASSERT_TRUE(lib.handle()) << ::dlerror();
    lumora::test::TempDir dir;
    const auto init = lib.fn<AccountLoginInitFn>("Init");
    const auto close = lib.fn<AccountLoginCloseFn>("Close");
    // The folder is still empty here: Init succeeds without any key files in it.
    ASSERT_EQ(init(dir.path().c_str(), dir.path().c_str()), 0);
    char buf[32];
    // The marker bytes show whether a failed getter has written to the buffer.
    std::memset(buf, 'x', sizeof buf);
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(lib.fn<AccountLoginGetterFn>("GetUserToken")(buf, sizeof buf), -1);
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(buf[0], 'x');

    // The file appears after Init and is still found, so the getters read it when they are called.
    dir.write("PassportLogin.xml",
              "<PassportLogin><UserToken Val=\"u-token\"/><UserInfo UserID=\"42\"/>"
              "<SmsGateway Val=\"10659\"/></PassportLogin>");
    // The result is the length without the zero byte.
    EXPECT_EQ(lib.fn<AccountLoginGetterFn>("GetUserToken")(buf, sizeof buf), 7);
    EXPECT_STREQ(buf, "u-token");
    EXPECT_EQ(lib.fn<AccountLoginGetterFn>("GetUserID")(buf, sizeof buf), 2);
    // Five characters and the zero byte need 6, so a size of 5 is refused and the "42" of the
    // previous call stays.
    EXPECT_EQ(lib.fn<AccountLoginGetterFn>("GetSmsGateway")(buf, 5), -1);  // "10659" + zero
    EXPECT_STREQ(buf, "42");
    EXPECT_EQ(lib.fn<AccountLoginGetterFn>("GetToken")(buf, sizeof buf), -1);
    close();
}

// Write callback for libcrypto's companion test transfer: `out` is the string set as
// CURLOPT_WRITEDATA. It must return the full byte count, as libcurl takes any other number for an
// error and ends the transfer.
std::size_t collect(char* data, std::size_t size, std::size_t n, void* out) {
    static_cast<std::string*>(out)->append(data, size * n);
    return size * n;
}

TEST(AccountLoginLibrary, LibcurlStaysUsableAfterInitAndClose) {
    lumora::test::HttpServer server;
    server.on("GET", "/ping", lumora::test::HttpReply::text("pong"));
    lumora::test::TempDir dir;

    // The client's and the plug-in's pattern: load, Init, Close, unload; one Close too many.
    for (int round = 0; round < 3; ++round) {
        // Declared inside the loop, so the library is closed at the end of each round and opened
        // again in the next.
        Library lib;
        ASSERT_TRUE(lib.handle()) << ::dlerror();
        const auto init = lib.fn<AccountLoginInitFn>("Init");
        const auto close = lib.fn<AccountLoginCloseFn>("Close");
        ASSERT_EQ(init(dir.path().c_str(), dir.path().c_str()), 0);
        // A second Init with no Close in between has to succeed too.
        ASSERT_EQ(init(dir.path().c_str(), dir.path().c_str()), 0);
        close();
        close();
        close();
    }

    // Taken after the rounds, so that only the transfer below adds to it. The reply alone would
    // prove little, because curl_easy_init sets libcurl up again when needed; the count tells the
    // two cases apart.
    const long before = g_curlAllocations.load();
    CURL* curl = curl_easy_init();
    ASSERT_TRUE(curl);
    std::string body;
    curl_easy_setopt(curl, CURLOPT_URL, server.url("/ping").c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    ASSERT_EQ(curl_easy_perform(curl), CURLE_OK);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(curl);
    EXPECT_EQ(status, 200);
    EXPECT_EQ(body, "pong");
    EXPECT_GT(g_curlAllocations.load(), before);  // still this process's libcurl set-up
}

}  // namespace
}  // namespace lumora::login
