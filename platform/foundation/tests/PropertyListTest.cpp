/*
 * Checks property list reading and writing from several sides: a round trip through the project's
 * own code, an exchange with Python's plistlib, refusal of malformed input, and lenient reading of
 * a bare value. sample() supplies the values for the first two, so a type added there is also
 * covered by the round trip. The last test writes a property list as a localization table and
 * looks strings up in it.
 */
#include <gtest/gtest.h>

#include <QDateTime>
#include <QFile>
#include <QProcess>

#include "platform/foundation/Localization.h"
#include "platform/foundation/PropertyList.h"
#include "platform/testing/TempDir.h"

using lumora::readPropertyList;
using lumora::writePropertyList;

namespace {

// The values are picked to expose lossy conversions. 9007199254740993 is 2^53 + 1, which a double
// cannot hold, so it would change if integers passed through floating point. The strings mix
// markup characters, quotes, repeated blanks and line ends, and the list holds an empty map and an
// empty list, which must stay distinct.
QVariantMap sample() {
    QByteArray bytes;
    // Each byte value from 0 to 255 occurs once, so zero bytes and values above 127 are covered
    // too.
    for (int i = 0; i < 256; ++i) bytes.append(static_cast<char>(i));
    QVariantMap inner{{"Password", QString()}, {"UserName", QString::fromUtf8("用户")}};
    return QVariantMap{
        {"text", QString::fromUtf8("中文 & <tag> \"q\" 'a'")},
        {"spaces", QString("  two  spaces\n\tand a tab\r\nCRLF  ")},
        {"empty", QString()},
        {"int", qlonglong(-42)},
        {"big", qlonglong(9007199254740993LL)},
        {"real", 0.1},
        {"yes", true},
        {"no", false},
        {"date", QDateTime(QDate(2013, 4, 9), QTime(9, 5, 3), Qt::UTC)},
        {"data", bytes},
        {"list", QVariantList{QVariantMap{}, QVariantList{}, inner, qlonglong(7)}},
        {"NetworkProfile", QVariantMap{{"ADSL", inner}}},
    };
}

QString python() { return QStringLiteral("/usr/bin/python3"); }

}  // namespace

TEST(PropertyList, RoundTripKeepsEveryType) {
    const QVariant v = sample();
    auto bytes = writePropertyList(v);
    ASSERT_TRUE(bytes);
    QString error;
    auto back = readPropertyList(*bytes, &error);
    ASSERT_TRUE(back) << error.toStdString();
    EXPECT_EQ(*back, v);
    // QVariant equality converts between numeric types, so the comparison above would accept an
    // integer that came back as a double; the type ids are checked separately.
    EXPECT_EQ(back->toMap()["int"].typeId(), QMetaType::LongLong);
    EXPECT_EQ(back->toMap()["real"].typeId(), QMetaType::Double);
}

// python3's plistlib, an independent reader, sees the same values and types; what it writes back
// reads as the original.
TEST(PropertyList, PythonPlistlibAgrees) {
    lumora::test::TempDir tmp;
    const QString ours = QString::fromStdString(tmp.file("ours.plist"));
    const QString theirs = QString::fromStdString(tmp.file("theirs.plist"));
    ASSERT_TRUE(lumora::writePropertyListFile(ours, sample()));
    // With -c, sys.argv[1] and sys.argv[2] are the two paths that follow the script. A failed
    // assert makes Python exit with a nonzero code and print the offending value, where one is
    // given, to standard error, which the exit code check below reports.
    const char* script = R"PY(
import plistlib, sys, datetime
with open(sys.argv[1], 'rb') as f:
    d = plistlib.load(f)
assert d['text'] == '中文 & <tag> "q" \'a\'', d['text']
assert d['spaces'] == '  two  spaces\n\tand a tab\r\nCRLF  ', repr(d['spaces'])
assert d['empty'] == ''
assert type(d['int']) is int and d['int'] == -42
assert d['big'] == 9007199254740993
assert type(d['real']) is float and d['real'] == 0.1
assert d['yes'] is True and d['no'] is False
assert d['date'] == datetime.datetime(2013, 4, 9, 9, 5, 3), d['date']
assert d['data'] == bytes(range(256))
assert d['list'][0] == {} and d['list'][1] == [] and d['list'][3] == 7
assert d['NetworkProfile']['ADSL']['UserName'] == '用户'
with open(sys.argv[2], 'wb') as f:
    plistlib.dump(d, f, fmt=plistlib.FMT_XML)
)PY";
    QProcess p;
    p.start(python(), {"-c", script, ours, theirs});
    // The limit is in milliseconds; the call also returns false when the interpreter could not be
    // started.
    ASSERT_TRUE(p.waitForFinished(60000));
    ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    QString error;
    auto back = lumora::readPropertyListFile(theirs, &error);
    ASSERT_TRUE(back) << error.toStdString();
    // plistlib turns CR LF into LF when it writes; everything else must come back as it was.
    QVariantMap expected = sample();
    expected["spaces"] = expected["spaces"].toString().replace("\r\n", "\n");
    const QVariantMap got = back->toMap();
    // The loop below walks the expected keys and would miss an extra one in the file, so the key
    // lists are compared first.
    EXPECT_EQ(got.keys(), expected.keys());
    for (const auto& key : expected.keys()) EXPECT_EQ(got[key], expected[key]) << key.toStdString();
}

TEST(PropertyList, MalformedInputIsRefusedWithAReason) {
    const char* rows[] = {
        "",
        "<plist><dict><key>a</key></dict></plist>",               // key without value
        "<plist><dict><string>x</string></dict></plist>",         // value without key
        "<plist><integer>12x</integer></plist>",                  // bad integer
        "<plist><real>abc</real></plist>",                        // bad real
        "<plist><date>yesterday</date></plist>",                  // bad date
        "<plist><date>2013-04-09T10:25,03Z</date></plist>",       // ISO fraction: not plist
        "<plist><date>2013-04-09T10:25:03+08:00</date></plist>",  // offset: not plist
        "<plist><data>!!!!</data></plist>",                       // bad Base64
        "<plist><set/></plist>",                                  // unknown element
        "<plist><dict><key>a</key><string>x</string></plist>",    // not well-formed
        "<plist></plist>",                                        // no value
    };
    for (const char* row : rows) {
        // A fresh string for each row keeps the message of an earlier row from satisfying the
        // check.
        QString error;
        EXPECT_FALSE(readPropertyList(QByteArray(row), &error)) << row;
        EXPECT_FALSE(error.isEmpty()) << row;
    }
    QString error;
    // An invalid QVariant has no property list element to become, and U+0001 is a character that
    // XML 1.0 does not allow, so both must fail on writing.
    EXPECT_FALSE(writePropertyList(QVariant(), &error));
    EXPECT_FALSE(writePropertyList(QString(QChar(0x1)), &error));
    EXPECT_FALSE(error.isEmpty());
}

// The root here is a dict without a plist element around it. Line breaks and tabs between elements
// carry no value, the blank inside "a b" is kept, and " 5 " is read as the integer 5.
TEST(PropertyList, BareValueAndWhitespaceBetweenElements) {
    auto v = readPropertyList("<?xml version=\"1.0\"?>\n<dict>\n\t<key>k</key>\n\t<array>\n"
                              "\t\t<string>a b</string>\n\t\t<integer> 5 </integer>\n\t</array>\n"
                              "</dict>\n");
    ASSERT_TRUE(v);
    EXPECT_EQ(*v, QVariant(QVariantMap{{"k", QVariantList{QString("a b"), qlonglong(5)}}}));
}

TEST(Localization, TableLookupAndMissingKey) {
    lumora::test::TempDir tmp;
    const QString path = QString::fromStdString(tmp.file("Localizable.plist"));
    ASSERT_TRUE(lumora::writePropertyListFile(
        path, QVariantMap{{QString::fromUtf8("全国中心"), QString::fromUtf8("全国")}}));
    lumora::loadLocalizationTable(path);
    EXPECT_EQ(lumora::localized(QString::fromUtf8("全国中心")), QString::fromUtf8("全国"));
    // A key that the table lacks comes back unchanged, so the caller still has a text to show.
    EXPECT_EQ(lumora::localized(QString::fromUtf8("未知")), QString::fromUtf8("未知"));
    // Loading a file that does not exist must also drop the entries loaded before, which the next
    // lookup proves by returning the key itself.
    lumora::loadLocalizationTable(QString::fromStdString(tmp.file("missing.plist")));
    EXPECT_EQ(lumora::localized(QString::fromUtf8("全国中心")), QString::fromUtf8("全国中心"));
    // The loaded table outlives this test, so the default one is requested again for whatever runs
    // later in the process.
    lumora::loadLocalizationTable();
}
