// The four contact file layouts: exact clean forms, quoting and escaping, the lenient readers,
// and python's csv and vobject modules reading what we write.
#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonObject>

#include "LMDataMgr/contactfiles/ContactLayouts.h"
#include "LMDataMgr/contactfiles/Utf16Text.h"
#include "PinnedZone.h"
#include "PythonOracle.h"
#include "QtPrinters.h"
#include "platform/testing/TempDir.h"

// Local times in the expected texts are China Standard Time (UTC+8).
LUMORA_PIN_TIME_ZONE("Asia/Shanghai");

using namespace lumora::contactfiles;
using lumora::test::runPython;
using lumora::test::TempDir;

namespace {

// The expected header is spelled out by hand, not built from the layout table, so a moved or
// renamed column fails the test. It has 33 names, indexes 0 to 32, and no comma after the last.
// The line feed belongs to it, because findCsvHeader accepts a header only together with its line
// end.
const QString kGenericHeader = QStringLiteral(
    "姓名,常用手机,常用邮箱,常用固话,常用传真,公司,生日,昵称,性别,星座,血型,个人主页,H家电话,蓝讯,"
    "VPN电话,LumoraLIVE,QQ,MSN,家庭地址,家庭邮编,家庭传真,家庭固话,部门,职务,公司固话,商务电话,"
    "公司邮箱,公司地址,公司邮编,公司主页,备注,商务手机,商务邮箱\n");
// Foxmail has 36 names, so a row of 35 fields is already too short for it. Like the generic
// header, this text ends with a line feed and without a trailing comma.
const QString kFoxmailHeader = QStringLiteral(
    "名,姓,姓名,昵称,电子邮件地址,手机,传呼机,QQ,ICQ,个人主页,性别,生日,爱好,家庭所在国家,"
    "家庭所在省,家庭所在市,家庭所在地邮政编码,家庭所在街道,家庭电话1,家庭电话2,家庭传真,公司,"
    "公司所在国家,公司所在省,公司所在市,公司所在地邮政编码,公司所在街道,公司网页,职位,部门,"
    "办公电话1,办公电话2,公司传真,附注,foxaddrID,foxaddrListMembers\n");

// Gives each column its own value, counted from 1: numbered(3, "v") is v1, v2, v3. Because no two
// values are equal, a swapped or skipped column cannot go unnoticed.
QStringList numbered(int n, const QString& prefix) {
    QStringList v;
    for (int i = 0; i < n; ++i)
        v << prefix + QString::number(i + 1);
    return v;
}

// Values that need quoting or escaping, and some that must come through untouched.
const QStringList kTricky = {
    QStringLiteral("a,b"),
    QStringLiteral("say \"hi\""),
    QStringLiteral("line1\nline2"),
    QStringLiteral("crlf\r\nend"),
    QStringLiteral("cr\ronly"),
    QStringLiteral("sep\u2028arated"),
    QStringLiteral("  blanks kept  "),
    QStringLiteral("\"leading quote"),
    QStringLiteral("张三,李四"),
    QStringLiteral("emoji \U0001F600"),
    QStringLiteral("back\\slash;semi"),
    QString(),
};

// Column c gets entry (c + shift) % 12 of kTricky: with shift 5, column 10 gets entry 15 % 12 = 3,
// the CR LF text. Running shift from 0 to 11 therefore puts each tricky value once into each
// filled column.
QStringList rowWithTricky(const Layout& l, int shift) {
    QStringList v;
    for (std::size_t c = 0; c < l.columns.size(); ++c) {
        // Outlook columns without an attribute stay empty because readCsvRow does not read them. A
        // value here would be written but come back empty, and the comparison of whole rows after
        // the round trip would fail.
        if (l.type == FileType::OutlookCsv && !l.columns[c].attribute)
            v << QString();
        else
            v << kTricky[(qsizetype(c) + shift) % kTricky.size()];
    }
    return v;
}

// joinCsvRow leaves out the line end, so it is added here for each row; csvHeaderLine already
// brings its own.
QString writeCsv(const Layout& l, const std::vector<QStringList>& rows) {
    QString text = csvHeaderLine(l);
    for (const auto& r : rows)
        text += joinCsvRow(l, r) + u'\n';
    return text;
}

// The ASSERT macros need a function returning void, and they leave only this helper: the calling
// test is marked as failed but runs on. The file is closed when f goes out of scope, so the bytes
// are on disk before Python is started.
void writeFile(const std::string& path, const QByteArray& bytes) {
    QFile f(QString::fromStdString(path));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    ASSERT_EQ(f.write(bytes), bytes.size());
}

}  // namespace

TEST(ContactLayouts, HeaderLinesAreTheLayouts) {
    EXPECT_EQ(csvHeaderLine(layout(FileType::GenericCsv)), kGenericHeader);
    EXPECT_EQ(csvHeaderLine(layout(FileType::FoxmailCsv)), kFoxmailHeader);
    const QString outlook = csvHeaderLine(layout(FileType::OutlookCsv));
    EXPECT_TRUE(outlook.startsWith(u"\"英文称谓\",\"名\",\"中间名\",\"姓\","));
    EXPECT_TRUE(outlook.endsWith(u",\"助理的姓名\",\"住宅地址 - 邮箱\",\"子女\"\n"));
    // Outlook quotes each of its 92 names, which makes 184 quotes. This also shows that no name
    // contains a quote of its own.
    EXPECT_EQ(outlook.count(u'"'), 2 * 92);
    // There are only 91 commas because the header has no comma after its last name. Outlook data
    // rows do have one, so header and rows must not share one way of ending.
    EXPECT_EQ(outlook.count(u','), 91);
}

// Import depends on the mobile number as the key of a contact. For each layout, the column found
// by property name must be the one stored as keyColumn, and that column must fill the Mobile
// attribute.
TEST(ContactLayouts, KeyColumnsCarryMobile) {
    struct Case {
        FileType type;
        const char* property;
    } cases[] = {{FileType::GenericCsv, "phoneNumber"},
                 {FileType::FoxmailCsv, "phone"},
                 {FileType::OutlookCsv, "mobile"},
                 {FileType::VCard, "vPhone"}};
    for (const auto& c : cases) {
        const Layout& l = layout(c.type);
        EXPECT_EQ(columnOfProperty(l, QString::fromLatin1(c.property)), l.keyColumn);
        EXPECT_STREQ(l.columns[std::size_t(l.keyColumn)].attribute, "Mobile");
    }
    // The generic layout's surprises: MSN_ID under "LumoraLIVE", Mobile2 under "商务手机".
    const Layout& g = layout(FileType::GenericCsv);
    EXPECT_STREQ(g.columns[15].attribute, "MSN_ID");
    // Index 17 is the column headed "MSN", and it maps to nothing: the MSN_ID value sits at index
    // 15 instead. Moving the mapping to the matching header would change where existing files put
    // the value.
    EXPECT_EQ(g.columns[17].attribute, nullptr);
    EXPECT_STREQ(g.columns[24].attribute, "BusinessMobile");
    EXPECT_STREQ(g.columns[31].attribute, "Mobile2");
    const Layout& o = layout(FileType::OutlookCsv);
    EXPECT_STREQ(o.columns[78].attribute, "Gender");
    // A null attribute marks a column that exists in the file but has no counterpart in a contact.
    // Of Outlook's 92 columns only 11 are mapped; the other 81 just hold their places.
    int mapped = 0;
    for (const auto& col : o.columns)
        mapped += col.attribute != nullptr;
    EXPECT_EQ(mapped, 11);
}

// Values without special characters must be written as they are, so for the generic and Foxmail
// layouts a row is nothing more than its values joined by commas, with no comma at the end.
TEST(ContactLayouts, CleanRowsAreThePlainLayouts) {
    const QStringList g = numbered(33, "v");
    EXPECT_EQ(joinCsvRow(layout(FileType::GenericCsv), g), g.join(u','));
    const QStringList f = numbered(36, "f");
    EXPECT_EQ(joinCsvRow(layout(FileType::FoxmailCsv), f), f.join(u','));

    // The list starts with 92 null strings. Filling only indexes 1 and 40 checks that empty fields
    // are quoted too and that both values keep their positions.
    QStringList o(92);
    o[1] = "王五";
    o[40] = "13800000001";
    QString expected;
    // Each field adds its quotes and a comma, the last field included, so the row starts with
    // \"\",\"王五\",\"\" and ends with a comma after the final pair of quotes.
    for (int i = 0; i < 92; ++i)
        expected += u'"' + o[i] + QStringLiteral("\",");
    EXPECT_EQ(joinCsvRow(layout(FileType::OutlookCsv), o), expected);

    // A blank or an empty value is not a reason to quote.
    QStringList blanks(33);
    blanks[0] = " x ";
    EXPECT_EQ(joinCsvRow(layout(FileType::GenericCsv), blanks), blanks.join(u','));
}

// A comma, a quote or a line break makes the generic writer quote a field, and a quote inside is
// doubled. The Unicode breaks U+2029 and U+0085 count as line breaks too, since splitCsvRecords
// would otherwise end the record there.
TEST(ContactLayouts, QuotingFollowsRfc4180) {
    struct Case {
        QString value;
        QString written;
    } cases[] = {
        {"plain", "plain"},
        {"a,b", "\"a,b\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"l1\nl2", "\"l1\nl2\""},
        {"l1\r\nl2", "\"l1\r\nl2\""},
        {"x\u2029y", "\"x\u2029y\""},
        {"x\u0085y", "\"x\u0085y\""},
    };
    for (const auto& c : cases) {
        // Only column 0 is filled, so the line begins with the written form of the value and the
        // other 32 fields add just commas. For say \"hi\" the 8 characters become 12: two outer
        // quotes and two doubled ones.
        QStringList row(33);
        row[0] = c.value;
        const QString line = joinCsvRow(layout(FileType::GenericCsv), row);
        EXPECT_EQ(line.left(c.written.size()), c.written) << c.value.toStdString();
        const auto records = splitCsvRecords(line);
        // A single record shows that a line break inside quotes did not split the row. This has to
        // hold before records[0] is used.
        ASSERT_EQ(records.size(), 1u) << c.value.toStdString();
        const auto values = readCsvRow(layout(FileType::GenericCsv), records[0]);
        ASSERT_TRUE(values);
        EXPECT_EQ((*values)[0], c.value);
    }
}

// The splitter knows no layout, so records may differ in length. An empty line gives no record,
// but a line with two commas gives three empty fields and a line of blanks gives one. An opening
// quote that never closes is kept as plain text, so the damage stays on its own line instead of
// swallowing the rest of the file.
TEST(ContactLayouts, SplitterCases) {
    struct Case {
        const char* name;
        QString body;
        std::vector<QStringList> records;
    } cases[] = {
        {"lf", "a,b\nc,d\n", {{"a", "b"}, {"c", "d"}}},
        {"crlf", "a,b\r\nc,d\r\n", {{"a", "b"}, {"c", "d"}}},
        {"no final line end", "a,b\nc,d", {{"a", "b"}, {"c", "d"}}},
        {"empty lines", "\n\na,b\n\r\n\nc\n", {{"a", "b"}, {"c"}}},
        {"lone cr and separators",
         "a\rb\u2028c\u2029d\u0085e",
         {{"a"}, {"b"}, {"c"}, {"d"}, {"e"}}},
        {"quoted line break", "\"x\ny\",z\nw\n", {{"x\ny", "z"}, {"w"}}},
        {"doubled quotes", "\"a\"\"b\",\"\"\n", {{"a\"b", ""}}},
        {"trailing comma", "\"a\",\"b\",\n", {{"a", "b", ""}}},
        {"only commas", ",,\n", {{"", "", ""}}},
        {"unterminated quote stays on its line", "\"abc,d\ne,f\n", {{"\"abc", "d"}, {"e", "f"}}},
        {"text after closing quote", "\"ab\"cd,e\n", {{"abcd", "e"}}},
        {"quote inside unquoted field", "ab\"c,d\n", {{"ab\"c", "d"}}},
        {"blanks are content", "  \n", {{"  "}}},
    };
    for (const auto& c : cases) {
        // Only the text of each field is compared. Outer quotes are gone by then and doubled ones
        // are single again, while a quote in the middle of an unquoted field is still there.
        const auto got = splitCsvRecords(c.body);
        std::vector<QStringList> texts;
        for (const auto& r : got) {
            QStringList fields;
            for (const auto& f : r)
                fields << f.text;
            texts.push_back(fields);
        }
        EXPECT_EQ(texts, c.records) << c.name;
    }
}

TEST(ContactLayouts, RowsNeedEveryColumn) {
    const Layout& g = layout(FileType::GenericCsv);
    // Takes the first record only. Text without a record and a row that readCsvRow rejects both
    // give nullopt, so the checks below cannot tell these two apart.
    auto read = [](const Layout& l, const QString& line) {
        const auto r = splitCsvRecords(line);
        return r.empty() ? std::nullopt : readCsvRow(l, r[0]);
    };
    // 32 fields are one short of the generic layout's 33, and the row is refused as a whole rather
    // than padded.
    EXPECT_FALSE(read(g, numbered(32, "x").join(u',')));
    // An extra field does no harm: the 34th value, x34, is dropped and the result has exactly 33
    // values.
    const auto v34 = read(g, numbered(34, "x").join(u','));
    ASSERT_TRUE(v34);
    EXPECT_EQ(*v34, numbered(33, "x"));
    EXPECT_FALSE(read(layout(FileType::FoxmailCsv), numbered(35, "x").join(u',')));
    EXPECT_TRUE(read(layout(FileType::FoxmailCsv), numbered(36, "x").join(u',')));

    // Outlook: 92 fields suffice (the trailing "," is not needed); unmapped columns are not
    // read; fields that were not quoted lose their stray quotes.
    const Layout& o = layout(FileType::OutlookCsv);
    // The join puts no comma at the end, so this line really has 91 fields. With a trailing comma
    // it would have an empty 92nd field and be accepted.
    EXPECT_FALSE(read(o, QStringList(91, "\"\"").join(u',')));
    QStringList fields(92, "\"\"");
    // Column 0 has no attribute, so its text is skipped and the value comes back empty, although
    // the column itself is needed for the count.
    fields[0] = "\"ignored\"";
    fields[1] = "\"王五\"";
    // This field does not begin with a quote, so the splitter keeps the two quotes inside it.
    // Reading the row as Outlook then removes them, which leaves 13800000001.
    fields[40] = "13\"800\"000001";
    const auto v = read(o, fields.join(u','));
    ASSERT_TRUE(v);
    EXPECT_EQ((*v)[0], QString());
    EXPECT_EQ((*v)[1], "王五");
    EXPECT_EQ((*v)[40], "13800000001");
}

// The header may follow other lines, and its text decides the file type. Without a line end it is
// not accepted, even when all the names match.
TEST(ContactLayouts, HeaderIsFoundWithItsLineEnd) {
    const QString g = kGenericHeader;
    const QString f = kFoxmailHeader;
    const QString o = csvHeaderLine(layout(FileType::OutlookCsv));
    struct Case {
        const char* name;
        QString text;
        std::optional<FileType> type;
        // Index of the first character after the header's line end. With CR LF the header loses
        // its one line feed and gains two characters, hence size + 1; after \"junk\" and its line
        // feed everything moves by 5.
        qsizetype bodyStart;
    } cases[] = {
        {"generic", g + "row\n", FileType::GenericCsv, g.size()},
        {"foxmail", f + "row\n", FileType::FoxmailCsv, f.size()},
        {"outlook", o, FileType::OutlookCsv, o.size()},
        {"crlf", g.chopped(1) + "\r\nrow", FileType::GenericCsv, g.size() + 1},
        {"after other lines", "junk\n" + f, FileType::FoxmailCsv, 5 + f.size()},
        {"without line end", g.chopped(1), std::nullopt, 0},
        {"other header", "Name,Mobile\n", std::nullopt, 0},
    };
    for (const auto& c : cases) {
        const auto h = findCsvHeader(c.text);
        // This must stop the case on a mismatch: below, c.type is dereferenced whenever h has a
        // value, which is valid only if both agree.
        ASSERT_EQ(h.has_value(), c.type.has_value()) << c.name;
        if (h) {
            EXPECT_EQ(h->type, *c.type) << c.name;
            EXPECT_EQ(h->bodyStart, c.bodyStart) << c.name;
        }
    }
}

// The 15 values go to fixed lines in the order of the layout. BEGIN, VERSION and END make it 18
// lines, and an empty value keeps its line, so the count does not depend on the contact.
TEST(ContactLayouts, CleanCardIsThePlainForm) {
    QStringList v = numbered(15, "v");
    const QString card = writeVCard(v);
    EXPECT_EQ(card,
              "BEGIN:VCARD\nVERSION:3.0\nFN:v1\nTEL;CELL;VOICE:v2\nTEL:v3\nFAX:v4\n"
              "EMAIL;PREF;INTERNET:v5\nX-WAB-GENDER:v6\nBDAY:v7\nX-ASTR:v8\nX-BLOODT:v9\n"
              "X-QQ:v10\nADR;TYPE=HOME:v11\nTEL;TYPE=HOME:v12\nORG:v13\n"
              "TEL;TYPE=WORK;TYPE=CELL:v14\nADR;TYPE=WORK:v15\nEND:VCARD\n");
    // An empty contact still has every line.
    EXPECT_EQ(writeVCard(QStringList(15)).count(u'\n'), 18);
}

// Writing and reading are checked against separate columns because the pair is not a full round
// trip: CR LF, a lone CR and LF are all written as \\n, and all come back as a line feed.
TEST(ContactLayouts, VCardEscapingCases) {
    struct Case {
        QString value, escaped, readBack;
    } cases[] = {
        {"a,b", "a\\,b", "a,b"},
        {"a;b", "a\\;b", "a;b"},
        {"a\\b", "a\\\\b", "a\\b"},
        {"l1\nl2", "l1\\nl2", "l1\nl2"},
        {"l1\r\nl2", "l1\\nl2", "l1\nl2"},
        {"l1\rl2", "l1\\nl2", "l1\nl2"},
        {"plain 张三", "plain 张三", "plain 张三"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(escapeVCardValue(c.value), c.escaped) << c.value.toStdString();
        EXPECT_EQ(unescapeVCardValue(c.escaped), c.readBack) << c.value.toStdString();
    }
    // Other writers' escapes: "\N" and "\:" are read; an unknown escape stays as written.
    EXPECT_EQ(unescapeVCardValue(u"a\\Nb\\:c\\x\\"), "a\nb:c\\x\\");
}

// A property counts only when its whole prefix, parameters included, stands at the start of a
// line, whatever its case. The first such line wins and a missing one leaves an empty value. In
// the folded case the line break and one blank are removed, so the blank before the break and the
// second one after it remain: two blanks in \"long  name\".
TEST(ContactLayouts, VCardReaderMatchesPropertiesAtLineStarts) {
    struct Case {
        const char* name;
        QString card;
        int column;
        QString value;
    } cases[] = {
        {"simple", "FN:张三\nTEL;CELL;VOICE:13800000001\n", 1, "13800000001"},
        {"no key line", "FN:张三\nTEL:010\n", 1, ""},
        {"prefix inside a value", "FN:x TEL;CELL;VOICE:1\nNOTE:TEL:2\n", 1, ""},
        {"TEL: is not TEL;TYPE=HOME:", "TEL;TYPE=HOME:1\n", 2, ""},
        {"first line wins", "TEL:1\nTEL:2\n", 2, "1"},
        {"any case", "tel;cell;voice:138\n", 1, "138"},
        {"crlf", "FN:a\r\nORG:b\r\n", 12, "b"},
        {"folded", "ORG:long \r\n  name\r\n", 12, "long  name"},
        {"last line without line end", "FN:tail", 0, "tail"},
        {"escaped", "ADR;TYPE=HOME:a\\,b\\nc\n", 10, "a,b\nc"},
    };
    for (const auto& c : cases) {
        const QStringList v = readVCard(c.card);
        // The list has 15 entries however few lines the card has; it is checked first because
        // c.column is used as an index right after.
        ASSERT_EQ(v.size(), 15) << c.name;
        EXPECT_EQ(v[c.column], c.value) << c.name;
    }
}

TEST(ContactLayouts, Utf16WithByteOrderMark) {
    const QString text = QStringLiteral("张三,\U0001F600\n");
    const QByteArray le = encodeUtf16LeWithBom(text);
    // The mark FF FE comes first, then 张, U+5F20, with its low byte 20 before 5F.
    EXPECT_EQ(le.left(4), QByteArray("\xFF\xFE\x20\x5F", 4));
    EXPECT_EQ(decodeUtf16(le), text);

    QByteArray be("\xFE\xFF", 2);
    // Builds the big-endian form by hand, high byte first. The loop runs over UTF-16 units, so the
    // emoji is written as its two surrogates, D83D and DE00.
    for (QChar c : text)
        be += char(c.unicode() >> 8), be += char(c.unicode() & 0xFF);
    EXPECT_EQ(decodeUtf16(be), text);
    EXPECT_EQ(decodeUtf16(be.mid(2)), text);  // unmarked: big-endian
    // Empty input is valid and gives an empty text. The comparison would fail for nullopt, which
    // is kept for broken input.
    EXPECT_EQ(decodeUtf16(QByteArray()), QString());

    EXPECT_FALSE(decodeUtf16(le.chopped(1)));                              // odd length
    // The length is passed explicitly because the next case contains a zero byte, where a plain C
    // string would end. Here the bytes 3D D8 are the unit D83D with no second half after it.
    EXPECT_FALSE(decodeUtf16(QByteArray("\xFF\xFE\x3D\xD8", 4)));          // high surrogate alone
    EXPECT_FALSE(decodeUtf16(QByteArray("\xFF\xFE\x00\xDE\x41\x00", 6)));  // low surrogate alone
}

// Python's csv module, reading the UTF-16 file as any spreadsheet would, sees every value of
// every row, and our own reader sees the same.
TEST(ContactLayouts, PythonCsvReadsWhatWeWrite) {
    TempDir tmp;
    for (FileType t : {FileType::GenericCsv, FileType::FoxmailCsv, FileType::OutlookCsv}) {
        const Layout& l = layout(t);
        std::vector<QStringList> rows;
        // Twelve rows per layout, one for each starting point in kTricky, so a value is tried at
        // the start, in the middle and at the end of a row.
        for (int shift = 0; shift < kTricky.size(); ++shift)
            rows.push_back(rowWithTricky(l, shift));
        const std::string path = tmp.file("contacts" + std::to_string(int(t)) + ".csv");
        writeFile(path, encodeUtf16LeWithBom(writeCsv(l, rows)));

        // newline='' matters: without it Python would turn the CR LF and lone CR inside quoted
        // fields into line feeds before the csv module sees them, and those values would no longer
        // match.
        const auto doc = runPython(R"(
import csv, json, sys
with open(sys.argv[1], encoding='utf-16', newline='') as f:
    print(json.dumps(list(csv.reader(f))))
)",
                                   {QString::fromStdString(path)});
        const QJsonArray got = doc.array();
        ASSERT_EQ(got.size(), qsizetype(rows.size()) + 1) << int(t);
        // The comma after the last Outlook field reads as one more empty field, so its rows are 93
        // wide. The other two layouts give 33 and 36.
        const qsizetype width = qsizetype(l.columns.size()) + (l.quoteAll ? 1 : 0);
        EXPECT_EQ(got[0].toArray().size(), qsizetype(l.columns.size()));  // header: no trailing ","
        for (std::size_t r = 0; r < rows.size(); ++r) {
            // Record 0 is the header, so row r is found at r + 1.
            const QJsonArray fields = got[qsizetype(r) + 1].toArray();
            ASSERT_EQ(fields.size(), width) << int(t) << " row " << r;
            for (std::size_t c = 0; c < l.columns.size(); ++c)
                EXPECT_EQ(fields[qsizetype(c)].toString(), rows[r][qsizetype(c)])
                    << int(t) << " row " << r << " column " << c;
        }

        const auto text = decodeUtf16(encodeUtf16LeWithBom(writeCsv(l, rows)));
        ASSERT_TRUE(text);
        const auto header = findCsvHeader(*text);
        ASSERT_TRUE(header);
        // The search must start behind the header, or the header itself would be returned as the
        // first contact.
        const auto records = splitCsvRecords(QStringView(*text).mid(header->bodyStart));
        ASSERT_EQ(records.size(), rows.size());
        for (std::size_t r = 0; r < rows.size(); ++r) {
            const auto v = readCsvRow(l, records[r]);
            ASSERT_TRUE(v);
            // Whole rows can be compared because rowWithTricky left the unread Outlook columns
            // empty.
            EXPECT_EQ(*v, rows[r]);
        }
    }
}

// python3-vobject reads our cards, escapes undone, with the property parameters we wrote.
TEST(ContactLayouts, VobjectReadsWhatWeWrite) {
    TempDir tmp;
    std::vector<QStringList> cards;
    QString text;
    for (int shift = 0; shift < kTricky.size(); ++shift) {
        QStringList v;
        for (int c = 0; c < 15; ++c)
            v << kTricky[(c + shift) % kTricky.size()];
        // Replaces the tricky value in the key column with a number of its own for each card:
        // shift 5 gives 1380000 followed by 0005.
        v[1] = QStringLiteral("1380000%1").arg(shift, 4, 10, QChar(u'0'));
        // vCard has no way to carry a lone CR or U+2028 apart from a line feed; leave them out.
        for (QString& s : v)
            s.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(u'\r', u'\n');
        cards.push_back(v);
        text += writeVCard(v);
    }
    const std::string path = tmp.file("contacts.vcf");
    writeFile(path, encodeUtf16LeWithBom(text));

    // The table turns each property name and its parameters back into the prefix we wrote; an
    // unlisted combination raises a KeyError. vobject splits ADR and ORG at semicolons. Ours are
    // escaped, so the whole address lands in the first part, box, and ORG is joined again.
    const auto doc = runPython(R"(
import json, sys, vobject
names = {('FN', ()): 'FN:', ('TEL', ('CELL', 'VOICE')): 'TEL;CELL;VOICE:', ('TEL', ()): 'TEL:',
         ('FAX', ()): 'FAX:', ('EMAIL', ('PREF', 'INTERNET')): 'EMAIL;PREF;INTERNET:',
         ('X-WAB-GENDER', ()): 'X-WAB-GENDER:', ('BDAY', ()): 'BDAY:', ('X-ASTR', ()): 'X-ASTR:',
         ('X-BLOODT', ()): 'X-BLOODT:', ('X-QQ', ()): 'X-QQ:', ('ADR', ('HOME',)): 'ADR;TYPE=HOME:',
         ('TEL', ('HOME',)): 'TEL;TYPE=HOME:', ('ORG', ()): 'ORG:',
         ('TEL', ('WORK', 'CELL')): 'TEL;TYPE=WORK;TYPE=CELL:', ('ADR', ('WORK',)): 'ADR;TYPE=WORK:'}
out = []
with open(sys.argv[1], encoding='utf-16') as f:
    for card in vobject.readComponents(f.read()):
        d = {}
        for ch in card.getChildren():
            if ch.name in ('VERSION',):
                continue
            key = (ch.name, tuple(ch.singletonparams) + tuple(ch.params.get('TYPE', [])))
            v = ch.value
            if ch.name == 'ADR':
                v = v.box
            elif ch.name == 'ORG':
                v = ';'.join(v)
            d[names[key]] = v
        out.append(d)
print(json.dumps(out))
)",
                               {QString::fromStdString(path)});
    const QJsonArray got = doc.array();
    ASSERT_EQ(got.size(), qsizetype(cards.size()));
    const Layout& l = layout(FileType::VCard);
    for (std::size_t i = 0; i < cards.size(); ++i) {
        const QJsonObject card = got[qsizetype(i)].toObject();
        // Two properties with the same key would overwrite each other in the Python dictionary, so
        // 15 entries show that each line was recognised as a separate property.
        EXPECT_EQ(card.size(), 15);
        for (std::size_t c = 0; c < 15; ++c) {
            const QString prefix = QString::fromUtf16(l.columns[c].header);
            EXPECT_EQ(card.value(prefix).toString(), cards[i][qsizetype(c)])
                << "card " << i << " " << prefix.toStdString();
        }
        // And our reader, on the card text between "VERSION:3.0" and "END:VCARD".
        const QString own = writeVCard(cards[i]);
        // BEGIN:VCARD and VERSION:3.0 take 12 characters each with their line feeds, which makes
        // 24 to skip. END:VCARD with its line feed makes the 10 cut from the end.
        const QStringView inner = QStringView(own).mid(24).chopped(10);
        EXPECT_EQ(readVCard(inner), cards[i]);
    }
}
