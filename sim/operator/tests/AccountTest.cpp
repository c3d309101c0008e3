// The account login (the Author checked with OpenSSL against requests the real login module
// builds), the sign-on with the issued tokens, the registration with its key rotation and SMS,
// and what the recording keeps of it all.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QUrl>
#include <mutex>

#include "accountlogin/KeyFile.h"
#include "accountlogin/LoginBody.h"
#include "accountlogin/LoginSettings.h"
#include "accountlogin/TextConv.h"
#include "accountlogin/TripleDes.h"
#include "platform/core/AppPaths.h"
#include "platform/core/AtomicFile.h"
#include "platform/testing/Eventually.h"
#include "sim/operator/tests/PeerFixture.h"

namespace lumora::sim::test {
namespace {

const char* kAccountScenario = R"({
  "mailDomain": "mail.example",
  "accounts": [{"user": "18900001111@mail.example", "password": "S3cret&pw", "userId": "U7"}],
  "hotspotAccounts": [{"user": "18900001111", "password": "hot&spot=1", "province": "gd"}],
  "card": {"imsi": "460036591234567", "phone": "18900001111", "controlFifo": "card.ctl"}
})";

// One fixed stamp serves login and registration, so a test can alter a single digit and know that
// the rest is unchanged.
constexpr const char* kStamp = "20130409090503";

// The client's side of the key file, read through the login module's own code.
struct ClientKeys {
    std::string keyFileKey;
    login::KeyFile file;
    login::WorkingKey key1;

    // Loads in order of need: the key that opens the key file, the file itself, then the working
    // key chosen from both. A failed load or parse leaves an empty value here, and SetUp checks
    // key1.error before a peer is started.
    ClientKeys() {
        const std::string resources = resourcesDir();
        keyFileKey = login::loadKeyFileKey(resources).value_or("");
        std::string xml;
        readWholeFile(resources + "/XmlKey.xml", xml);
        file = login::parseKeyFile(xml).file.value_or(login::KeyFile{});
        key1 = login::selectWorkingKey(file, keyFileKey, false);
    }
};

// ASCII text of a decrypted UTF-16 little-endian buffer, up to its zero unit.
std::string asciiOf(const std::vector<unsigned char>& plain) {
    // Takes the low byte of each pair, which is enough for ASCII. The bytes 41 00 42 00 00 00 give
    // "AB", and an odd last byte is ignored because i + 1 must stay inside the buffer.
    std::string out;
    for (std::size_t i = 0; i + 1 < plain.size() && (plain[i] || plain[i + 1]); i += 2)
        out += static_cast<char>(plain[i]);
    return out;
}

// Opens an encrypted key text with another key and reads the plain bytes as key text. An empty
// result stands for failure, which is why the callers assert a size of 48.
std::string workingKeyOf(const std::string& keyText, const std::string& under) {
    const auto plain = login::triDesDecryptB64(keyText, under);
    if (!plain)
        return {};
    return login::keyTextOfUtf16(plain->data(), plain->size(), 48).value_or("");
}

// "Author=...&KeyVer=...&UTCTimeStamp=..." as the account plug-in sends it.
std::string registrationBody(const std::string& imsi, const std::string& keyText,
                             const std::string& version) {
    // The plain text joins card and stamp, as in 460036591234567$20130409090503, and is encrypted
    // as UTF-16. The Base64 goes into the body without form encoding, and a failed encryption
    // gives an empty Author.
    std::u16string plain;
    for (char c : imsi + "$" + kStamp)
        plain += static_cast<char16_t>(c);
    const auto bytes = login::utf16leBytes(plain, true);
    const auto author = login::triDesEncryptB64(bytes.data(), bytes.size(), keyText);
    return "Author=" + author.value_or("") + "&KeyVer=" + version + "&UTCTimeStamp=" + kStamp;
}

// Swaps the text between "key=" and the next "&", or the end of the body for the last field. In
// "KeyVer=3&UTCTimeStamp=1" with value 9 for KeyVer, at is 0 and end is 8, so the one character at
// position 7 is replaced. The key must be present, and the value goes in without encoding.
std::string replaceField(std::string body, const std::string& key, const std::string& value) {
    const auto at = body.find(key + "=");
    const auto end = body.find('&', at);
    return body.replace(at + key.size() + 1,
                        (end == std::string::npos ? body.size() : end) - at - key.size() - 1,
                        value);
}

// Gives each test the client's keys and a peer running kAccountScenario. The hook may be called on
// another thread than the test's, so smsTexts is read and written under m, and smsCount tells a
// test when a text has come.
class AccountTest : public PeerTest {
  protected:
    ClientKeys keys;
    std::mutex m;
    std::vector<std::string> smsTexts;
    lumora::test::Counter smsCount;

    void SetUp() override {
        // Without a usable key the later failures would say nothing about the peer, so this is
        // checked before the start.
        ASSERT_EQ(keys.key1.error, login::LoginError::None);
        start(kAccountScenario);
        peer->setSmsHook([this](const std::string& from, const std::string& text) {
            std::lock_guard g(m);
            smsTexts.push_back(from + " " + text);
            // Counted after the text is stored, so a test that waited for the count finds the text
            // in smsTexts.
            smsCount.add();
        });
    }

    std::string loginBody(const std::string& user, const std::string& password) const {
        return login::buildLoginBody(user, password, kStamp, keys.key1).body;
    }

    // The login data travel in the query; the POST body is empty.
    httplib::Result postLogin(const std::string& body) {
        return https()->Post("/passport/login?" + body, "", "application/x-www-form-urlencoded");
    }
};

// Sends one good login and then variants that each change one thing, and checks reply code,
// recorded outcome, user id and token together.
TEST_F(AccountTest, LoginChecksTheAuthorAgainstTheKeyFile) {
    const std::string user = "18900001111@mail.example";
    const std::string good = loginBody(user, "S3cret&pw");
    const std::string author = between(good + "&", "Author=", "&");
    // The last block holds the stamp (ECB: another block would only garble the password).
    std::string tampered = QUrl::fromPercentEncoding(author.c_str()).toStdString();
    // The Author was percent-decoded first so that the change hits a Base64 character and not part
    // of an escape. Swapping A for B, and another character for A, makes sure the text really
    // changes.
    char& c = tampered[tampered.size() - 6];
    c = c == 'A' ? 'B' : 'A';
    tampered = login::urlencode(tampered);
    struct Row {
        const char* name;
        std::string query;
        const char* code;
        const char* outcome;
    };
    const std::vector<Row> rows{
        {"right password", good, "0", "login ok"},
        {"wrong password", loginBody(user, "S3cret&pX"), "-3002", "wrong password"},
        {"unknown account", loginBody("someone@mail.example", "S3cret&pw"), "-3001",
         "unknown account"},
        {"stamp block altered", replaceField(good, "Author", tampered), "-3005", "bad author"},
        {"other key version", replaceField(good, "KeyVer", "9"), "-3005", "bad author"},
        {"stamp differs", replaceField(good, "UTCTimeStamp", "20130409090504"), "-3005",
         "bad author"},
        {"Author not form-decoded",
         replaceField(good, "Author", QUrl::fromPercentEncoding(author.c_str()).toStdString()),
         "-3005", "bad author"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto res = postLogin(row.query);
        ASSERT_TRUE(res);
        ASSERT_TRUE(isXml(res->body)) << res->body;
        EXPECT_EQ(xmlValue(res->body, "Result", "Code"), row.code);
        // The requests run one after the other, so back() is the one just answered.
        EXPECT_EQ(peer->requests("login").back().outcome, row.outcome);
        // One flag drives both checks below: a refused login must carry neither a user id nor a
        // token.
        const bool ok = std::string(row.code) == "0";
        EXPECT_EQ(xmlValue(res->body, "UserInfo", "UserID"), ok ? "U7" : "<none>");
        EXPECT_EQ(xmlValue(res->body, "PassPortToken", "Val") != "<none>", ok);
    }
}

// Logs in to obtain the four tokens, then breaks one condition at a time: an altered token, a
// target that is refused, and tokens that lose characters in decoding.
TEST_F(AccountTest, SignOnNeedsTheIssuedTokens) {
    const auto login = postLogin(loginBody("18900001111@mail.example", "S3cret&pw"));
    ASSERT_TRUE(login);
    std::map<std::string, std::string> tokens;
    for (const char* name : {"PassPortToken", "UDBToken", "UserToken", "Token"})
        tokens[name] = xmlValue(login->body, name, "Val");
    // Without a "+" in the token the last request of this test would lose nothing in decoding and
    // prove nothing.
    ASSERT_NE(tokens["Token"].find('+'), std::string::npos);
    const std::string target = peer->httpsUrl("/page/Link_WebMailUrl");
    const auto query = [&](const std::map<std::string, std::string>& t, const std::string& to) {
        std::string q = "/Set742Cookie.aspx?";
        for (const char* name : {"PassPortToken", "UDBToken", "UserToken", "Token"})
            q += std::string(name) + "=" + login::urlencode(t.at(name)) + "&";
        return q + "RedirectUrl=" + login::urlencode(to);
    };
    auto res = https()->Get(query(tokens, target));
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 302);
    EXPECT_EQ(res->get_header_value("Location"), target);

    // One altered token out of four is enough for a 403.
    auto wrong = tokens;
    wrong["UserToken"] += "x";
    EXPECT_EQ(https()->Get(query(wrong, target))->status, 403);
    // The tokens are right here, so the 400 answers the redirect target itself.
    EXPECT_EQ(https()->Get(query(tokens, "javascript:alert(1)"))->status, 400);
    // Tokens sent without form encoding lose their "+" on the way.
    std::string raw = "/Set742Cookie.aspx?";
    for (const auto& [name, value] : tokens)
        raw += name + "=" + value + "&";
    EXPECT_EQ(https()->Get(raw + "RedirectUrl=" + login::urlencode(target))->status, 403);
}

// Walks one card through a sequence in which each step builds on state the peer kept from earlier
// ones: the keys rotate, the old key is refused, the new one registers, and the password from the
// SMS logs in.
TEST_F(AccountTest, RegistrationRotatesKeysThenRegistersBySms) {
    // Every request takes the next answer of the plan, also one whose Author is refused.
    setPlan(Endpoint::Register, R"({"result": "rotate"})");
    const std::string imsi = "460036591234567";
    // The server decodes nothing: the Author's Base64 counts only as it is.
    const std::string plainBody = registrationBody(imsi, keys.key1.keyText, keys.key1.version);
    const std::string author = between(plainBody + "&", "Author=", "&");
    // If the Base64 held none of these characters, encoding would change nothing and the refusal
    // below would not be tested.
    ASSERT_NE(author.find_first_of("+/="), std::string::npos);
    // This refused request uses up an answer as well, but the plan's single entry repeats, so the
    // next request still gets the rotation.
    https()->Post("/passport/uimautoreg",
                  replaceField(plainBody, "Author", login::urlencode(author)),
                  "application/x-www-form-urlencoded");
    EXPECT_EQ(peer->requests("register").back().outcome, "bad author");
    auto res = https()->Post("/passport/uimautoreg",
                             registrationBody(imsi, keys.key1.keyText, keys.key1.version),
                             "application/x-www-form-urlencoded");
    ASSERT_TRUE(res);
    EXPECT_EQ(xmlValue(res->body, "Result", "Code"), "999999");
    const std::string val = xmlValue(res->body, "Key", "Val");
    const std::string ver = xmlValue(res->body, "Key", "Ver");
    // The new version is the old one plus 1, and the requests under the new key send it as KeyVer.
    EXPECT_EQ(ver, std::to_string(std::stoi(keys.key1.version) + 1));

    // "Val" opens under the current Key2 working key to two key texts, each a working key
    // under the key-file key.
    const std::string key2 = workingKeyOf(keys.file.key2, keys.keyFileKey);
    ASSERT_EQ(key2.size(), 48u);
    // The decrypted text is the new Key1, a bar and the new Key2. A failed decryption gives an
    // empty text, which the check for the bar catches.
    const std::string texts =
        asciiOf(login::triDesDecryptB64(val, key2).value_or(std::vector<unsigned char>{}));
    const auto bar = texts.find('|');
    ASSERT_NE(bar, std::string::npos) << texts;
    const std::string newKey1 = workingKeyOf(texts.substr(0, bar), keys.keyFileKey);
    ASSERT_EQ(newKey1.size(), 48u);
    ASSERT_EQ(workingKeyOf(texts.substr(bar + 1), keys.keyFileKey).size(), 48u);

    // The old key is refused from now on; the new one registers, and the SMS follows.
    setPlan(Endpoint::Register, R"({"result": "ok"})");
    res = https()->Post("/passport/uimautoreg",
                        registrationBody(imsi, keys.key1.keyText, keys.key1.version),
                        "application/x-www-form-urlencoded");
    EXPECT_EQ(xmlValue(res->body, "Result", "Code"), "-3005");
    // Key and version are right but the IMSI is not the card's, so the refusal shows that the peer
    // compares the decrypted IMSI too.
    res = https()->Post("/passport/uimautoreg", registrationBody("460030000000000", newKey1, ver),
                        "application/x-www-form-urlencoded");
    EXPECT_EQ(peer->requests("register").back().outcome, "bad author") << "another card's IMSI";
    res = https()->Post("/passport/uimautoreg", registrationBody(imsi, newKey1, ver),
                        "application/x-www-form-urlencoded");
    EXPECT_EQ(xmlValue(res->body, "Result", "Code"), "0");
    EXPECT_EQ(xmlValue(res->body, "UserInfo", "UserName"), "18900001111@mail.example");
    ASSERT_TRUE(smsCount.waitFor(1));
    std::string sms;
    {
        std::lock_guard g(m);
        sms = smsTexts.at(0);
    }
    // rfind from position 0 tests for a prefix: the scenario's default sender and the space the
    // hook put after it.
    EXPECT_EQ(sms.rfind("10659742 ", 0), 0u);
    for (const char* marker : {"注册成功", "帐号是18900001111@mail.example", "密码为"})
        EXPECT_NE(sms.find(marker), std::string::npos) << marker;
    // The password is what follows the marker up to the end of the text. The marker takes several
    // bytes per character in UTF-8, hence its size() as the offset.
    const std::string password = sms.substr(sms.find("密码为") + std::string("密码为").size());
    ASSERT_EQ(password.size(), 6u);
    // The new account logs in, and the card now counts as registered.
    EXPECT_EQ(xmlValue(postLogin(loginBody("18900001111@mail.example", password))->body, "Result",
                       "Code"),
              "0");
    // The scenario leaves "registered" at false, so the "1" comes from the registration above.
    EXPECT_EQ(xmlValue(https()->Get("/wifi/account?IMSI=" + imsi + "&CheckRegistered=1")->body,
                       "REGISTERED"),
              "1");

    // Three requests meet two answers: the first gets the error, and the second and third both get
    // rotateBad because the last entry repeats.
    setPlan(Endpoint::Register, R"([{"result": "error", "code": -20, "errMsg": "号码已注册"},
                                     {"result": "rotateBad"}])");
    res = https()->Post("/passport/uimautoreg", registrationBody(imsi, newKey1, ver),
                        "application/x-www-form-urlencoded");
    EXPECT_EQ(xmlValue(res->body, "Result", "Code"), "-20");
    EXPECT_EQ(xmlValue(res->body, "Result", "ErrMsg"), "号码已注册");
    // A rotation whose "Val" has no separator leaves the peer's keys as they were.
    res = https()->Post("/passport/uimautoreg", registrationBody(imsi, newKey1, ver),
                        "application/x-www-form-urlencoded");
    EXPECT_EQ(xmlValue(res->body, "Result", "Code"), "999999");
    // The value is opened with the Key2 that the first rotation delivered, no longer with the one
    // from the key file.
    EXPECT_EQ(asciiOf(login::triDesDecryptB64(xmlValue(res->body, "Key", "Val"),
                                              workingKeyOf(texts.substr(bar + 1), keys.keyFileKey))
                          .value_or(std::vector<unsigned char>{}))
                  .find('|'),
              std::string::npos);
    res = https()->Post("/passport/uimautoreg", registrationBody(imsi, newKey1, ver),
                        "application/x-www-form-urlencoded");
    // "bad rotation" rather than "bad author" means that the request passed the Author check with
    // newKey1 and ver again.
    EXPECT_EQ(peer->requests("register").back().outcome, "bad rotation") << "still the same keys";
}

TEST_F(AccountTest, DefaultSmsHookWritesToTheCardControlFifo) {
    // The fixture's peer carries the hook that collects texts, so it is dropped and another is
    // started without one. The FIFO is made in between, so it exists before the new peer runs.
    peer.reset();
    const std::string fifo = dir.file("card.ctl");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    start(kAccountScenario);
    // Gives the reply's code, or "<no answer>" for a failed request, so that a comparison fails
    // with a readable text instead of a crash.
    const auto registerCard = [&] {
        const auto res =
            https()->Post("/passport/uimautoreg",
                          registrationBody("460036591234567", keys.key1.keyText, keys.key1.version),
                          "application/x-www-form-urlencoded");
        return res ? xmlValue(res->body, "Result", "Code") : "<no answer>";
    };

    // O_NONBLOCK lets open() return although no writer has the FIFO open yet, and keeps read()
    // from waiting while it is empty.
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    EXPECT_EQ(registerCard(), "0");
    std::string line;
    // The line may arrive late or in pieces, so each try appends what is there until a newline is
    // seen.
    EXPECT_TRUE(lumora::test::eventually([&] {
        char buf[512];
        const ssize_t n = ::read(reader, buf, sizeof buf);
        if (n > 0)
            line.append(buf, static_cast<std::size_t>(n));
        return line.find('\n') != std::string::npos;
    }));
    ::close(reader);
    EXPECT_EQ(line.rfind("sms 10659742 ", 0), 0u) << line;
    EXPECT_NE(line.find("注册成功"), std::string::npos);
    // The control format is made of lines, so the whole message has to fit in one.
    EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1);

    // Nobody reads any more: the peer neither blocks nor fails, and still stops.
    EXPECT_EQ(registerCard(), "0");
    peer->stop();
}

// Sends login, sign-on, portal, registration and sync requests, collects the secrets they carry,
// then searches the recording for each of them.
TEST_F(AccountTest, RecordingNeverHoldsASecret) {
    const std::string body = loginBody("18900001111@mail.example", "S3cret&pw");
    const auto login = postLogin(body);
    ASSERT_EQ(xmlValue(login->body, "Result", "Code"), "0");
    // The positions matter further down: 0 and 1 are passwords, 2 is the Author as sent, 3 the
    // same decoded, and 4 the PassPortToken. Further entries have to come after these.
    std::vector<std::string> secrets{"S3cret&pw", "hot+spot/1",
                                     between(body + "&", "Author=", "&")};
    secrets.push_back(QUrl::fromPercentEncoding(secrets.back().c_str()).toStdString());
    std::string signOn = "/Set742Cookie.aspx?";
    for (const char* name : {"PassPortToken", "UDBToken", "UserToken", "Token"}) {
        const std::string token = xmlValue(login->body, name, "Val");
        // Both forms are kept, since the recording could hold a token either as decoded or as it
        // stood in the query.
        secrets.push_back(token);
        secrets.push_back(login::urlencode(token));
        signOn += std::string(name) + "=" + login::urlencode(token) + "&";
    }
    EXPECT_EQ(
        https()->Get(signOn + "RedirectUrl=" + login::urlencode(peer->httpsUrl("/page/a")))->status,
        302);
    https()->Post("/portal/login",
                  "button=Login&UserName=18900001111@cw.gd.lumora.example&Password=hot+spot/1",
                  "application/x-www-form-urlencoded");
    const std::string reg =
        registrationBody("460036591234567", keys.key1.keyText, keys.key1.version);
    secrets.push_back(between(reg, "Author=", "&"));
    https()->Post("/passport/uimautoreg", reg, "application/x-www-form-urlencoded");
    https()->Post("/sync?Token=" + login::urlencode(secrets[4]), "Contacts=<ContactUpdate/>",
                  "application/x-www-form-urlencoded");
    // The text may come after the reply to the registration, so it is waited for before it is
    // read.
    ASSERT_TRUE(smsCount.waitFor(1));
    {
        std::lock_guard g(m);
        const std::string text = smsTexts.at(0);
        secrets.push_back(text.substr(text.find("密码为")));
    }

    // Taken after the last request, so that the search covers the whole run.
    const std::string json = peer->requestsJson();
    for (const std::string& secret : secrets) {
        // An empty text would be found in any string and a very short one by chance, so the length
        // is checked first.
        ASSERT_GE(secret.size(), 6u);
        EXPECT_EQ(json.find(secret), std::string::npos) << "secret of length " << secret.size();
        for (const auto& r : peer->requests()) {
            for (const auto& f : r.fields)
                EXPECT_EQ(f.value.find(secret), std::string::npos) << r.path << " " << f.key;
        }
    }
    const RecordedRequest loginRecord = peer->requests("login").at(0);
    const RecordedField* author = loginRecord.field("Author");
    ASSERT_TRUE(author);
    EXPECT_TRUE(author->masked);
    // A masked field still records a length, that of the decoded value in secrets[3] rather than
    // of the encoded form in secrets[2].
    EXPECT_EQ(author->length, secrets[3].size());
    ASSERT_TRUE(loginRecord.field("UserName"));
    EXPECT_EQ(loginRecord.field("UserName")->value, "18900001111@mail.example");
    // The query's key names are recorded in the order in which they were sent.
    EXPECT_EQ(loginRecord.queryKeys,
              (std::vector<std::string>{"UserName", "Author", "KeyVer", "UTCTimeStamp"}));
    const RecordedRequest portalRecord = peer->requests("portalLogin").at(0);
    const RecordedField* password = portalRecord.field("Password");
    ASSERT_TRUE(password);
    EXPECT_TRUE(password->masked);
    // The posted hot+spot/1 has ten characters, as many as the scenario's password.
    EXPECT_EQ(password->length, std::string("hot&spot=1").size());
}

}  // namespace
}  // namespace lumora::sim::test
