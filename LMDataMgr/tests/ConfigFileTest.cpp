// The "Perferences.dat" content: typed CBOR, the scramble, the saved-password positions.
#include <gtest/gtest.h>

#include <tuple>

#include <QByteArray>
#include <QCborMap>
#include <QCborValue>
#include <QDateTime>
#include <QFile>
#include <QProcess>

#include "LMDataMgr/LMConfigTable.h"
#include "LMDataMgr/config/ConfigFile.h"
#include "platform/testing/TempDir.h"

namespace cf = lumora::configfile;

namespace {

// Holds values of the types the file has to keep apart, nested as the real settings are. The round
// trip, the password positions and the Python script below all compare against these literals, so
// a value changed here has to change there too.
QVariantMap typedConfig() {
    QByteArray bytes;
    // The counter is an int because an eight-bit one would wrap before it reached 256. The blob
    // thus holds each byte value once, zero included, and cannot pass through a text conversion
    // unharmed.
    for (int i = 0; i < 256; ++i)
        bytes.append(static_cast<char>(i));
    return QVariantMap{
        {"NetworkProfile",
         QVariantMap{
             {"ADSL", QVariantMap{{"UserName", QString::fromUtf8("宽带用户")},
                                  {"Password", "adsl-secret"},
                                  {"AutoDial", true},
                                  {"KeepPassword", qlonglong(1)}}},
             {"VPDN", QVariantMap{{"UserName", QVariantList{"a", "b", "c"}},
                                  {"Password", QVariantList{"pa", "", "pc"}}}},
             {"Wireless",
              QVariantList{QVariantMap{{"NetworkSSID", "campus"}, {"NetworkKey", "wifi-key"}}}},
         }},
        {"PassportProfile", QVariantMap{{"Password", QVariantList{"p0", qlonglong(5)}}}},
        {"Numbers", QVariantMap{{"int", qlonglong(-42)},
                                {"big", qlonglong(9007199254740993LL)},
                                {"real", 0.1},
                                {"wholeReal", 2.0},
                                {"text7", "7"}}},
        {"When", QDateTime(QDate(2013, 4, 9), QTime(9, 5, 3, 250), Qt::UTC)},
        {"Blob", bytes},
        {"Empty", QVariantMap{}},
        {"EmptyList", QVariantList{}},
    };
}

}  // namespace

TEST(ConfigFile, ScrambleIsItsOwnInverseAndKeepsLength) {
    QByteArray all;
    for (int i = 0; i < 256; ++i)
        all.append(static_cast<char>(i));
    const QByteArray once = LMConfigTable::EnOrDecodeData(all);
    ASSERT_EQ(once.size(), all.size());
    // The cast matters where char is signed: bytes from 0x80 up would otherwise compare as
    // negative numbers against the int on the right.
    for (int i = 0; i < 256; ++i)
        EXPECT_EQ(static_cast<unsigned char>(once[i]), i ^ cf::kScramble);
    EXPECT_EQ(LMConfigTable::EnOrDecodeData(once), all);
    EXPECT_TRUE(LMConfigTable::EnOrDecodeData({}).isEmpty());
}

// Comparing the whole map is not enough by itself, because QVariant compares numbers across types:
// true equals 1 and 2.0 equals an integer 2. The typeId checks catch a value that came back equal
// but with another type.
TEST(ConfigFile, RoundTripKeepsEveryType) {
    const QVariantMap config = typedConfig();
    const auto decoded = cf::decode(cf::encode(config));
    ASSERT_EQ(decoded.status, cf::DecodeStatus::Ok) << decoded.error.toStdString();
    EXPECT_EQ(decoded.config, config);
    const QVariantMap numbers = decoded.config["Numbers"].toMap();
    EXPECT_EQ(numbers["int"].typeId(), QMetaType::LongLong);
    // The number is 2^53 + 1, the smallest positive integer a double cannot hold; a detour through
    // one would give 9007199254740992.
    EXPECT_EQ(numbers["big"].toLongLong(), 9007199254740993LL);  // not squeezed through a double
    EXPECT_EQ(numbers["wholeReal"].typeId(), QMetaType::Double);
    EXPECT_EQ(numbers["text7"].typeId(), QMetaType::QString);
    const QVariantMap adsl = decoded.config["NetworkProfile"].toMap()["ADSL"].toMap();
    EXPECT_EQ(adsl["AutoDial"].typeId(), QMetaType::Bool);
    EXPECT_EQ(decoded.config["When"].typeId(), QMetaType::QDateTime);
    EXPECT_EQ(decoded.config["Blob"].typeId(), QMetaType::QByteArray);
    EXPECT_EQ(decoded.config["Empty"].typeId(), QMetaType::QVariantMap);
}

// Tells apart a readable map that merely lacks "config" (NoConfig) from bytes that cannot be taken
// as a configuration (Undecodable). The table treats the two differently: it moves a file of the
// second kind aside.
TEST(ConfigFile, DecodeSortsGoodFromBadBytes) {
    const QByteArray good = cf::encode(QVariantMap{{"a", 1}});
    QCborMap noConfig;
    noConfig.insert(QStringLiteral("other"), 1);
    QCborMap configNotMap;
    configNotMap.insert(QStringLiteral("config"), QStringLiteral("text"));
    struct Row {
        const char* name;
        QByteArray bytes;
        cf::DecodeStatus status;
    };
    // Each bad row breaks one thing. "not scrambled" holds the same CBOR as "map without config",
    // so only the missing scramble changes its status. The trailing byte is a complete CBOR item
    // by itself, so decode has to check that the first item ends the input. In "deep nesting" each
    // byte opens a one-element array, 100000 levels deep, and decode must refuse it rather than
    // recurse until the stack runs out.
    const Row rows[] = {
        {"good", good, cf::DecodeStatus::Ok},
        {"map without config", cf::scramble(QCborValue(noConfig).toCbor()),
         cf::DecodeStatus::NoConfig},
        {"config not a map", cf::scramble(QCborValue(configNotMap).toCbor()),
         cf::DecodeStatus::Undecodable},
        {"root not a map", cf::scramble(QCborValue(QStringLiteral("x")).toCbor()),
         cf::DecodeStatus::Undecodable},
        {"not scrambled", QCborValue(noConfig).toCbor(), cf::DecodeStatus::Undecodable},
        {"truncated", good.left(good.size() - 1), cf::DecodeStatus::Undecodable},
        {"trailing bytes", good + cf::scramble("\x01"), cf::DecodeStatus::Undecodable},
        {"text file", QByteArray("hello, world\n"), cf::DecodeStatus::Undecodable},
        {"one byte", QByteArray(1, '\0'), cf::DecodeStatus::Undecodable},
        {"deep nesting", cf::scramble(QByteArray(100000, '\x81')), cf::DecodeStatus::Undecodable},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        const auto d = cf::decode(r.bytes);
        EXPECT_EQ(d.status, r.status) << d.error.toStdString();
        // A reason is required just for undecodable bytes; the other two statuses make no promise
        // about the error text.
        if (r.status == cf::DecodeStatus::Undecodable) {
            EXPECT_FALSE(d.error.isEmpty());
        }
    }
}

// A position is named by its key path from the root, a list element by its index. Texts under
// "Password" and "NetworkKey" count, and an empty one is still listed, since it marks a place a
// password can return to.
TEST(ConfigFile, SavedPasswordPositions) {
    QVariantMap config = typedConfig();
    const auto pw = cf::savedPasswords(config);
    std::vector<std::pair<QString, QString>> got;
    for (const auto& p : pw)
        got.emplace_back(p.keyPath, p.value);
    // The comparison depends on order: QVariantMap iterates its keys sorted, so ADSL comes before
    // VPDN and Wireless, and NetworkProfile before PassportProfile.
    const std::vector<std::pair<QString, QString>> expected = {
        {"NetworkProfile.ADSL.Password", "adsl-secret"},
        {"NetworkProfile.VPDN.Password.0", "pa"},
        {"NetworkProfile.VPDN.Password.1", ""},
        {"NetworkProfile.VPDN.Password.2", "pc"},
        {"NetworkProfile.Wireless.0.NetworkKey", "wifi-key"},
        {"PassportProfile.Password.0", "p0"},  // element 1 is a number, not a password
    };
    EXPECT_EQ(got, expected);

    // Emptying works on a copy and replaces texts in place, so lists keep their length and the
    // positions their names. The number beside a password and the list of user names must come
    // through unchanged.
    const QVariantMap emptied = cf::withPasswordsEmptied(config);
    for (const auto& p : cf::savedPasswords(emptied))
        EXPECT_EQ(p.value, "") << p.keyPath.toStdString();
    EXPECT_EQ(emptied["PassportProfile"].toMap()["Password"].toList()[1], qlonglong(5));
    EXPECT_EQ(emptied["NetworkProfile"].toMap()["VPDN"].toMap()["UserName"],
              (QVariantList{"a", "b", "c"}));
    EXPECT_EQ(config, typedConfig());  // the original is untouched
}

// Elements of a "Password" list are named by the "Account" list beside it; an element without
// a text account keeps its index name.
TEST(ConfigFile, PasswordListElementsAreNamedByAccount) {
    // The lists differ in length and the accounts include an empty text, a number and a repeated
    // name, one for each case in which the plain account name cannot serve.
    const QVariantMap config{
        {"P", QVariantMap{{"Account", QVariantList{"a", "", 7, "a"}},
                          {"Password", QVariantList{"1", "2", "3", "4", "5"}}}}};
    std::vector<std::tuple<QString, QString, QString>> got;
    for (const auto& p : cf::savedPasswords(config))
        got.emplace_back(p.keyPath, p.value, p.indexKeyPath);
    // The third column is the index name the element would otherwise have, filled only where the
    // account names it. Index 3 is the second "a": it becomes "P.Password[a]#2", as the plain name
    // belongs to index 0, and keeps "P.Password.3" as its index name.
    const std::vector<std::tuple<QString, QString, QString>> expected = {
        {"P.Password[a]", "1", "P.Password.0"},
        {"P.Password.1", "2", ""},  // empty account
        {"P.Password.2", "3", ""},  // not a text
        {"P.Password[a]#2", "4", "P.Password.3"},
        {"P.Password.4", "5", ""},  // beyond the accounts
    };
    EXPECT_EQ(got, expected);
}

// An independent reader (python3's cbor2) decodes the unscrambled file the table saved and sees
// the same values with their types, and no password.
TEST(ConfigFile, IndependentCborReaderAgrees) {
    lumora::test::TempDir tmp;
    const QString path = QString::fromStdString(tmp.file("Perferences.dat"));
    {
        // With no credential store the passwords are simply emptied on saving, which is what the
        // script expects. The URL table's path names a file that does not exist.
        LMConfigTable table(nullptr, QString::fromStdString(tmp.file("no-urls.plist")));
        // No file exists yet; the call is needed because a table has no dictionary to fill before
        // something has been opened.
        table.openFromFile(path);
        table.configDictionary().replace(typedConfig());
        ASSERT_TRUE(table.saveToFile(path));
    }
    // Takes the file's path and the scramble key as arguments. A failed assert ends Python with a
    // non-zero exit code and its trace on standard error; "ok" is printed only after the last
    // check.
    const char* script = R"PY(
import sys, cbor2, datetime
key = int(sys.argv[2])
raw = bytes(b ^ key for b in open(sys.argv[1], 'rb').read())
doc = cbor2.loads(raw)
assert list(doc.keys()) == ['config'], doc.keys()
c = doc['config']
adsl = c['NetworkProfile']['ADSL']
assert adsl['UserName'] == '宽带用户'
assert adsl['Password'] == ''
assert adsl['AutoDial'] is True
assert type(adsl['KeepPassword']) is int and adsl['KeepPassword'] == 1
n = c['Numbers']
assert type(n['int']) is int and n['int'] == -42
assert n['big'] == 9007199254740993
assert type(n['real']) is float and n['real'] == 0.1
assert type(n['wholeReal']) is float and n['wholeReal'] == 2.0
assert n['text7'] == '7'
assert c['When'] == datetime.datetime(2013, 4, 9, 9, 5, 3, 250000, tzinfo=datetime.timezone.utc), c['When']
assert c['Blob'] == bytes(range(256))
assert c['NetworkProfile']['VPDN']['Password'] == ['', '', '']
assert c['NetworkProfile']['Wireless'][0] == {'NetworkSSID': 'campus', 'NetworkKey': ''}
assert c['PassportProfile']['Password'] == ['', 5]
assert b'secret' not in raw and b'wifi-key' not in raw
assert c['Empty'] == {} and c['EmptyList'] == []
print('ok')
)PY";
    QProcess py;
    // With "-c" Python puts "-c" itself in sys.argv[0], so the path arrives as argv[1] and the key
    // as argv[2].
    py.start("/usr/bin/python3", {"-c", script, path, QString::number(cf::kScramble)});
    // Also false when the interpreter could not be started, so the exit code below is read only
    // from a process that ran to its end.
    ASSERT_TRUE(py.waitForFinished(60000));
    EXPECT_EQ(py.exitCode(), 0) << py.readAllStandardError().toStdString();
    EXPECT_EQ(py.readAllStandardOutput().trimmed(), "ok");
}
