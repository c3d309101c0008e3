// Contact import and export on real stores: the file bytes, python's csv module on them, every
// field through export and import in each layout, the import's results and the mended faults.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QProcess>
#include <csignal>

#include "LMDataMgr/contactfiles/ContactsFileManager.h"
#include "LMDataMgr/contactfiles/Utf16Text.h"
#include "LMDataMgr/sync/Sync.h"
#include "PinnedZone.h"
#include "PythonOracle.h"
#include "QtPrinters.h"
#include "StoresFixture.h"

// Local times in the expected texts are China Standard Time (UTC+8).
LUMORA_PIN_TIME_ZONE("Asia/Shanghai");

using namespace lumora::contactfiles;
using lumora::store::Record;

namespace {

// An import returns this when it took nothing from the file at all, which is a different answer
// from 0. A readable file whose rows add no contact can still give 0, as the "header only" case
// shows.
constexpr qint64 kNotFound = ContactsFileManager::NSNotFound;

// One set of stores plus a manager on them. The manager gets the account through a callback that
// reads `user` each time it is called, so a test can change or clear the login after construction.
// The callback captures `this`, so the fixture has to stay where it was built.
struct Fixture : StoresFixture {
    QString user = kAccount;
    ContactsFileManager manager{contacts, [this] { return user; }};

    // Saves at once, so the contact is in the store before the import looks for matches and before
    // sql() reads the file. Pass "1" as `deleted` for a contact that is only marked deleted and
    // still has its row.
    std::shared_ptr<Contact> add(const QString& name, const QString& mobile,
                                 const QString& deleted = QString("0")) {
        auto c = LMContactDataMgr::newContact(contacts);
        c->setContactName(name);
        c->setMobile(mobile);
        c->setDeleted(deleted);
        contacts.saveOper();
        return c;
    }
    QString path(const QString& name) const {
        return QString::fromStdString(tmp.file("files/" + name.toStdString()));
    }
    // QFile does not create folders, hence the mkpath. The file is flushed and closed when `f`
    // goes out of scope at the return, so the caller can import it straight away.
    QString write(const QString& name, const QString& text) const {
        QDir().mkpath(QString::fromStdString(tmp.file("files")));
        QFile f(path(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(encodeUtf16LeWithBom(text));
        return path(name);
    }
    // Asks the sqlite3 program, a separate process, so a test sees what was really committed to
    // the file and not what the store objects hold in memory. Columns come back joined with "|"
    // and rows with a line break; NULL and empty text look the same, which is why some queries
    // select IS NULL. The trim removes the last line end.
    QString sql(const QString& query) const {
        QProcess p;
        p.start("sqlite3", {"-batch", accountFile("Contacts"), query});
        EXPECT_TRUE(p.waitForFinished(60000));
        EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
        return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
    }
    // The contacts in the store file (none when the store never opened).
    int count() {
        // Without this check, querying a store that has no file would make sqlite3 fail and trip
        // the exit code check in sql(). The count below has no condition on Deleted, so contacts
        // marked deleted are counted too.
        if (!QFile::exists(accountFile("Contacts")))
            return 0;
        return sql("SELECT count(*) FROM Contact").toInt();
    }
};

// A vector of Contact pointers does not convert to a vector of Record pointers, so the elements
// are converted one by one through the iterator range.
std::vector<std::shared_ptr<Record>> records(
    std::initializer_list<std::shared_ptr<Contact>> contacts) {
    return {contacts.begin(), contacts.end()};
}

// A file that cannot be opened reads as empty bytes, so a comparison of two reads does not tell a
// missing file from an empty one.
QByteArray readBytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Builds one CSV line from the few fields that matter: row(4, {{0, "a"}, {2, "b"}}) gives "a,,b,".
// Each index must be below `columns`. Nothing is quoted, so values must not contain commas, quotes
// or line breaks, and the caller adds the line end.
QString row(int columns, std::initializer_list<std::pair<int, QString>> values) {
    QStringList fields(columns);
    for (const auto& [i, v] : values)
        fields[i] = v;
    return fields.join(u',');
}

// In the generic layout a row has 33 fields, with the name in column 0 and the mobile in column 1.
QString genericRow(const QString& name, const QString& mobile) {
    return row(33, {{0, name}, {1, mobile}});
}

// The text already ends with its line break, so rows are appended directly; the CRLF case chops
// that one character off first.
const QString kGeneric = csvHeaderLine(layout(FileType::GenericCsv));

// Runs `fn` with the process's file-size limit at `bytes`.
template <class Fn>
auto withFileSizeLimit(rlim_t bytes, Fn fn) {
    // The limit holds for the whole process and for whichever file `fn` writes, so keep unrelated
    // writes out of `fn`. `fn` must return a value, which is passed on once the old settings are
    // back.
    struct rlimit old {};
    getrlimit(RLIMIT_FSIZE, &old);
    // Writing past the limit raises SIGXFSZ, which by default ends the process. With the signal
    // ignored the write call fails with an error instead, and that error is what the tests want
    // the code to meet.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    // Only the soft limit is lowered. The hard limit stays as it was, because an ordinary process
    // could not raise it again afterwards.
    small.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &small);
    auto result = fn();
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    return result;
}

}  // namespace

// Each case breaks one rule and leaves the other arguments valid, so a refusal can be put down to
// that rule. A refusal has to return false, fill in a reason and leave no file behind.
TEST(ContactsExport, RefusalsCreateNothing) {
    Fixture fx;
    const auto c = fx.add("张三", "13800000001");
    // Made beforehand so that the emptiness check at the end looks at a real folder.
    QDir().mkpath(QString::fromStdString(fx.tmp.file("files")));
    struct Case {
        const char* name;
        std::vector<std::shared_ptr<Record>> list;
        QString path;
        // A plain number and not a FileType, so that values outside the enum can be passed. 1100
        // to 1103 are the valid types; 1099 and 1104 sit just outside on either side.
        qint64 type;
    } cases[] = {
        {"empty list", {}, fx.path("a.csv"), 1100},
        {"no path", records({c}), "", 1100},
        {"type below", records({c}), fx.path("a.csv"), 1099},
        {"type above", records({c}), fx.path("a.csv"), 1104},
        {"csv as vCard", records({c}), fx.path("a.csv"), 1103},
        {"vcf as CSV", records({c}), fx.path("a.vcf"), 1101},
        {"no folder part", records({c}), "a.csv", 1100},
    };
    for (const auto& k : cases) {
        QString why;
        EXPECT_FALSE(fx.manager.exportContactPerson(k.list, k.path, k.type, &why)) << k.name;
        EXPECT_FALSE(why.isEmpty()) << k.name;
    }
    EXPECT_TRUE(QDir(QString::fromStdString(fx.tmp.file("files"))).isEmpty());
    // A path without a folder would land in the working directory, which the check of the test
    // folder does not cover.
    EXPECT_FALSE(QFile::exists("a.csv"));
    // Other extensions go with every type.
    EXPECT_TRUE(fx.manager.exportContactPerson(records({c}), fx.path("a.txt"), 1103));
    EXPECT_TRUE(fx.manager.exportContactPerson(records({c}), fx.path("b.txt"), 1102));
}

// The expected text is put together by hand with row(), which pins the column positions as well as
// the encoding: name in 0, mobile in 1, MSN_ID in 15.
TEST(ContactsExport, GenericFileBytes) {
    Fixture fx;
    auto a = fx.add("张三", "13800000001");
    a->setValue(u"MSN_ID", "msn-id");
    auto b = fx.add("李四", "13800000002");
    std::vector<std::shared_ptr<Record>> list = records({a, b});
    list.push_back(fx.messages.newSystemMsg(fx.messages));  // not a contact: skipped
    const QString file = fx.path("out/contacts.csv");
    ASSERT_TRUE(fx.manager.exportContactPerson(list, file, 1100));

    const QString expected = kGeneric + row(33, {{0, "张三"}, {1, "13800000001"}, {15, "msn-id"}}) +
                             "\n" + genericRow("李四", "13800000002") + "\n";
    EXPECT_EQ(readBytes(file), encodeUtf16LeWithBom(expected));
    // The mask keeps just the group and other read bits, and both must be off: exported contacts
    // are readable by their owner alone.
    EXPECT_EQ(QFile(file).permissions() & (QFile::ReadOther | QFile::ReadGroup),
              QFile::Permissions());

    // An independent reader checks the file. The utf-16 codec uses up the byte order mark, and
    // newline='' hands line ends to the csv module untouched. The script prints the field count of
    // each row, then columns 15 and 17 of the first contact.
    const auto doc = lumora::test::runPython(R"(
import csv, json, sys
with open(sys.argv[1], encoding='utf-16', newline='') as f:
    rows = list(csv.reader(f))
print(json.dumps([[len(r) for r in rows], rows[1][15], rows[1][17]]))
)",
                                             {file});
    // Three rows of 33 fields: the header and the two contacts. The system message in the list
    // left no row, not even a blank one.
    EXPECT_EQ(doc.array()[0].toArray(), QJsonArray({33, 33, 33}));
    EXPECT_EQ(doc.array()[1].toString(), "msn-id");  // "LumoraLIVE", not "MSN"
    EXPECT_EQ(doc.array()[2].toString(), "");
}

// Fault: the export wrote the file in place and reported success whatever happened.
TEST(ContactsExport, AFailedWriteKeepsTheOldFileAndSaysSo) {
    Fixture fx;
    // 5000 characters at two bytes each make at least 10,000 bytes, well over the 4096 allowed
    // below, so the export cannot be written in full. The contact is saved before the limit
    // applies.
    auto a = fx.add(QString(5000, u'长'), "13800000001");
    const QString file = fx.write("keep.csv", "old contents");
    const QByteArray before = readBytes(file);
    QString why;
    const bool ok = withFileSizeLimit(
        4096, [&] { return fx.manager.exportContactPerson(records({a}), file, 1100, &why); });
    EXPECT_FALSE(ok);
    EXPECT_FALSE(why.isEmpty());
    EXPECT_EQ(readBytes(file), before);
    // Only the old file may remain. Hidden files are listed too, so a leftover temporary file with
    // a dot name would be noticed.
    EXPECT_EQ(QDir(QFileInfo(file).path()).entryList(QDir::Files | QDir::Hidden).size(), 1);
}

// Every field a layout carries comes back through export and import, awkward texts included.
TEST(ContactsFiles, EveryFieldRoundTripsInEachLayout) {
    // Texts that need quoting or escaping in CSV or vCard, blanks that a trim would lose, a
    // character outside the basic plane that takes two UTF-16 units, and one from the private use
    // area.
    const QStringList awkward = {
        "张三, 李四", "say \"hi\"",       "two\nlines", "semi;colon", "back\\slash",
        "  blanks  ", "emoji \U0001F600", "Ω\uF8FF",    "plain",
    };
    for (FileType type :
         {FileType::GenericCsv, FileType::FoxmailCsv, FileType::OutlookCsv, FileType::VCard}) {
        Fixture source;
        const Layout& l = layout(type);
        auto c = LMContactDataMgr::newContact(source.contacts);
        int k = 0;
        QMap<QString, QString> expected;
        for (const Column& col : l.columns) {
            // A column without an attribute has no contact field behind it, so there is nothing to
            // set or to expect back.
            if (!col.attribute)
                continue;
            const QString attr = QString::fromLatin1(col.attribute);
            // Mobile needs a proper number, since rows are taken by their number. The other fields
            // take the awkward texts in turn, with the attribute name added so that no two values
            // are equal: a swap of two columns then shows up even after the nine texts start
            // again.
            const QString v = attr == u"Mobile" ? QStringLiteral("13800000001")
                                                : awkward[k++ % awkward.size()] + attr;
            c->setValue(attr, v);
            expected[attr] = v;
        }
        source.contacts.saveOper();
        const QString file = source.path(type == FileType::VCard ? "all.vcf" : "all.csv");
        ASSERT_TRUE(source.manager.exportContactPerson(records({c}), file, qint64(type)));

        // A second, empty store, so that whatever is found there can only have come from the file.
        Fixture target;
        ASSERT_EQ(target.manager.importContactPersonFromFile(file, "ignored"), 0) << int(type);
        const auto all = target.contacts.getAllContacts();
        ASSERT_TRUE(all);
        ASSERT_EQ(all->size(), 1u);
        const auto& got = all->front();
        // Goes through all text attributes of a contact, not just those in the layout. A field the
        // layout does not carry must come back empty, which catches a value landing in the wrong
        // attribute. ContactID is left out of the comparison, and Deleted must be "0".
        for (const QString& attr : Contact::textAttributeNames()) {
            if (attr == u"ContactID")
                continue;
            const QString want = attr == u"Deleted" ? QString("0") : expected.value(attr, "");
            EXPECT_EQ(got->value(attr).toString(), want) << int(type) << " " << attr.toStdString();
        }
    }
}

// Each case starts from a fresh store, writes one file, imports it and checks both the return
// value and the rows in the store. Both are needed: 0 alone does not tell two new contacts from
// none.
TEST(ContactsImport, ResultsTable) {
    struct Case {
        const char* name;
        QString file;  // name of the file written, with its text
        QString text;
        // Fills the store before the import. With nullptr the store is left untouched and may not
        // even have a file yet, which count() allows for.
        std::function<void(Fixture&)> before;
        // 0 means no row met a contact that was already there. A positive n means n rows did while
        // others were imported, and a negative n means that all usable rows did. Three rows that
        // all match give -3; one match beside a new contact gives 1.
        qint64 result;
        // Includes contacts marked deleted, so bringing one back does not raise it.
        int contactsAfter;
    } cases[] = {
        {"all new", "a.csv",
         kGeneric + genericRow("a", "13800000001") + "\n" + genericRow("b", "13800000002") + "\n",
         nullptr, 0, 2},
        {"all present", "a.csv",
         kGeneric + genericRow("x", "13800000001") + "\n" + genericRow("y", "13800000002") + "\n" +
             genericRow("z", "13800000003") + "\n",
         [](Fixture& fx) {
             fx.add("a", "13800000001");
             fx.add("b", "13800000002");
             fx.add("c", "13800000003");
         },
         -3, 3},
        {"one new, one present, one deleted", "a.csv",
         kGeneric + genericRow("new", "13800000001") + "\n" + genericRow("dup", "13800000002") +
             "\n" + genericRow("back", "13800000003") + "\n",
         [](Fixture& fx) {
             // Of the three rows, the first is new, the second matches this contact and is the 1
             // in the result, and the third brings back the deleted one without counting as a
             // duplicate. Two contacts plus one new make 3.
             fx.add("present", "13800000002");
             fx.add("gone", "13800000003", "1");
         },
         1, 3},
        {"10 and 13 characters", "a.csv",
         kGeneric + genericRow("ten", "1380000000") + "\n" + genericRow("13", "1380000000012") +
             "\n" + genericRow("twelve", "013800000001") + "\n",
         nullptr, 0, 1},
        {"crlf, no final line end, all present", "a.csv",
         kGeneric.chopped(1) + "\r\n" + genericRow("x", "13800000001") + "\r\n" +
             genericRow("y", "13800000002"),
         [](Fixture& fx) {
             fx.add("a", "13800000001");
             fx.add("b", "13800000002");
         },
         -2, 2},
        {"short rows are not counted", "a.csv",
         kGeneric + "13800000001,only\n" + genericRow("y", "13800000002") + "\n",
         [](Fixture& fx) { fx.add("b", "13800000002"); }, -1, 1},
        {"nameless contact is found by number", "a.csv",
         kGeneric + genericRow("", "13800000001") + "\n",
         [](Fixture& fx) { fx.add("", "13800000001"); }, -1, 1},
        {"found by another number field", "a.csv", kGeneric + genericRow("x", "13800000009") + "\n",
         [](Fixture& fx) {
             // The mobile "1" cannot match the row, so the duplicate can only be found through the
             // business mobile.
             auto c = fx.add("a", "1");
             c->setBusinessMobile("13800000009");
             fx.contacts.saveOper();
         },
         -1, 1},
        {"same number twice in the file", "a.csv",
         kGeneric + genericRow("a", "13800000001") + "\n" + genericRow("b", "13800000001") + "\n",
         nullptr, 1, 1},
        // Rows are taken a thousand at a time: a number seen in an earlier part of the file,
        // and contacts of the store whose numbers come late, are still found.
        {"2,500 rows", "a.csv",
         [] {
             QString text = kGeneric;
             for (int i = 0; i < 2500; ++i) {
                 const int n = i == 1500 ? 10 : i;  // row 1500 repeats row 10
                 text += genericRow(QString::number(i), QString::number(13800000000LL + n)) + "\n";
             }
             return text;
         }(),
         [](Fixture& fx) {
             // Row 2400 matches this contact and row 1500 repeats the number of row 10, which
             // gives the result 2. Row 2100 brings back the deleted contact and is not counted.
             // The 2500 rows hold 2499 different numbers, and both contacts here have one of them,
             // so 2499 contacts remain.
             fx.add("present", "13800002400");
             fx.add("gone", "13800002100", "1");
         },
         2, 2499},
        {"header only", "a.csv", kGeneric, nullptr, 0, 0},
        {"foxmail", "a.csv",
         csvHeaderLine(layout(FileType::FoxmailCsv)) + row(36, {{2, "f"}, {5, "13800000001"}}) +
             "\n",
         nullptr, 0, 1},
        {"no known header", "a.csv", "Name,Mobile\nx,13800000001\n", nullptr, kNotFound, 0},
        {"other extension", "a.txt", kGeneric + genericRow("a", "13800000001") + "\n", nullptr,
         kNotFound, 0},
        {"empty file", "a.csv", "", nullptr, kNotFound, 0},
        {"vcards, the second without END", "a.vcf",
         writeVCard({"a", "13800000001"}) + "BEGIN:VCARD\nVERSION:3.0\nFN:b\n"
                                            "TEL;CELL;VOICE:13800000002\n",
         nullptr, 0, 1},
        {"vcards with crlf", "a.vcf",
         QString(writeVCard({"a", "13800000001"}) + writeVCard({"b", "13800000002"}))
             .replace("\n", "\r\n"),
         nullptr, 0, 2},
        {"vcard without a key number", "a.vcf", writeVCard({"a"}), nullptr, 0, 0},
        {"end before begin", "a.vcf", "END:VCARD\n" + writeVCard({"a", "13800000001"}), nullptr,
         kNotFound, 0},
        {"no card", "a.vcf", "FN:a\n", nullptr, kNotFound, 0},
    };
    for (const auto& c : cases) {
        Fixture fx;
        if (c.before)
            c.before(fx);
        const QString file = fx.write(c.file, c.text);
        EXPECT_EQ(fx.manager.importContactPersonFromFile(file, "x"), c.result) << c.name;
        EXPECT_EQ(fx.count(), c.contactsAfter) << c.name;
    }
}

TEST(ContactsImport, NotImported) {
    Fixture fx;
    const QString file = fx.write("a.csv", kGeneric + genericRow("a", "13800000001") + "\n");
    EXPECT_EQ(fx.manager.importContactPersonFromFile(fx.path("missing.csv"), "x"), kNotFound);
    EXPECT_EQ(fx.manager.importContactPersonFromFile("", "x"), kNotFound);
    // The manager asks for the account again at import time, so clearing it here takes effect on
    // the existing manager. The file itself is still good.
    fx.user.clear();  // nobody logged in
    EXPECT_EQ(fx.manager.importContactPersonFromFile(file, "x"), kNotFound);
    // Logged in again, so that the odd byte appended next is the one thing wrong.
    fx.user = "u";
    {
        QFile f(file);  // an odd number of bytes is not UTF-16
        ASSERT_TRUE(f.open(QIODevice::Append));
        f.write("x");
    }
    EXPECT_EQ(fx.manager.importContactPersonFromFile(file, "x"), kNotFound);
    EXPECT_EQ(fx.count(), 0);
}

TEST(ContactsImport, DuplicatesAreOverwrittenOnRequest) {
    Fixture fx;
    auto a = fx.add("a", "13800000001");
    auto b = fx.add("b", "13800000002");
    auto gone = fx.add("gone", "13800000003");
    const QString file =
        fx.write("a.csv", kGeneric + row(33, {{0, "A2"}, {1, "13800000001"}, {2, "a@x.cn"}}) +
                              "\n" + genericRow("B2", "13800000002") + "\n" +
                              genericRow("C2", "13800000003") + "\n");
    // All three rows match, so the import itself changes no contact. It keeps the duplicates in
    // the manager, where numbersExisted() shows them and overwriteContactPerson() uses them; the
    // query below confirms that the old names are still there.
    ASSERT_EQ(fx.manager.importContactPersonFromFile(file, "x"), -3);
    EXPECT_EQ(fx.manager.numbersExisted().size(), 3u);
    EXPECT_EQ(fx.sql("SELECT ContactName FROM Contact ORDER BY pk"), "a\nb\ngone");

    gone->setDeleted("1");  // marked deleted meanwhile: the overwrite brings it back
    gone->setDeletedDay(fx.now());
    fx.contacts.saveOper();
    EXPECT_TRUE(fx.manager.overwriteContactPerson());
    EXPECT_EQ(fx.sql("SELECT ContactName, Email, Deleted, DeletedDay IS NULL FROM Contact "
                     "ORDER BY pk"),
              "A2|a@x.cn|0|1\nB2||0|1\nC2||0|1");

    // A manager that has run no import holds no duplicates, so there is nothing to overwrite and
    // the call returns false.
    ContactsFileManager empty(fx.contacts, [] { return QString("u"); });
    EXPECT_FALSE(empty.overwriteContactPerson());
}

// The card's value at index 7 differs from the constellation in the store. After the overwrite the
// name has changed to that of the card, while the constellation is still the old one.
TEST(ContactsImport, VCardOverwriteKeepsConstellation) {
    Fixture fx;
    auto a = fx.add("a", "13800000001");
    a->setConstellation("白羊");
    fx.contacts.saveOper();
    QStringList v(15);
    v[0] = "A2";
    v[1] = "13800000001";
    v[7] = "金牛";
    ASSERT_EQ(fx.manager.importContactPersonFromFile(fx.write("a.vcf", writeVCard(v)), "x"), -1);
    ASSERT_TRUE(fx.manager.overwriteContactPerson());
    EXPECT_EQ(fx.sql("SELECT ContactName, Constellation FROM Contact"), "A2|白羊");
}

TEST(ContactsImport, BroughtBackContactTakesTheFileValues) {
    Fixture fx;
    auto gone = fx.add("old", "13800000003", "1");
    gone->setDeletedDay(fx.now());
    gone->setEmail("old@x.cn");
    fx.contacts.saveOper();
    const QString file = fx.write(
        "a.csv", kGeneric + row(33, {{0, "new"}, {1, "13800000003"}, {2, "new@x.cn"}}) + "\n");
    // 0, because a contact brought back counts as imported and not as a duplicate. Its values are
    // therefore taken during the import, with no call to overwriteContactPerson().
    EXPECT_EQ(fx.manager.importContactPersonFromFile(file, "x"), 0);
    // Comparing the ContactID inside the query yields 1 when the old record was reused. The single
    // line of output also shows that no second contact was added beside it.
    EXPECT_EQ(fx.sql("SELECT ContactID = '" + gone->ContactID() +
                     "', ContactName, Email, Deleted, DeletedDay IS NULL FROM Contact"),
              "1|new|new@x.cn|0|1");
}

// Fault: the journal was rewritten after every row. An import is one batch: every contact in
// the journal, written once; a failed save leaves the store and the journal as they were.
TEST(ContactsImport, OneSaveAndOneJournalWrite) {
    Fixture fx;
    auto sync = std::make_unique<Sync>(
        Sync::Services{&fx.center, [&] { return &fx.messages; }, [] { return QString(); }});
    // Ownership passes to the contacts manager below; this plain pointer is kept to look into the
    // journal document later, and is good for as long as the manager holds the sync.
    Sync* s = sync.get();
    fx.contacts.setSync(std::move(sync));
    fx.contacts.initSync();
    // Present already, by a number field other than the mobile: the row that has it, in the
    // last of the look-up chunks, is a duplicate.
    auto first = fx.add("first", "13900000000");
    first->setHomePhoneNumber("13800000420");
    fx.contacts.saveOper();

    QString text = kGeneric;
    // The index is padded to eight digits behind "138", so row 420 has the number 13800000420, the
    // home phone of the contact added above.
    for (int i = 0; i < 450; ++i)
        text +=
            genericRow(QString("n%1").arg(i), QString("138%1").arg(i, 8, 10, QChar('0'))) + "\n";
    const QString file = fx.write("many.csv", text);

    const QString journal = fx.accountFile("syncLocalTemp.xml");
    const QByteArray journalBefore = readBytes(journal);
    // The limit is the store's present size, so the file cannot grow to hold the new contacts and
    // the save fails.
    const qint64 failed = withFileSizeLimit(QFileInfo(fx.accountFile("Contacts")).size(), [&] {
        return fx.manager.importContactPersonFromFile(file, "x");
    });
    EXPECT_EQ(failed, kNotFound);
    EXPECT_EQ(fx.count(), 1);
    EXPECT_EQ(readBytes(journal), journalBefore);
    // The journal document in memory must be back to one contact as well, not just the file;
    // otherwise the next successful write would carry contacts that were never stored.
    EXPECT_EQ(s->getSyncLocalTempXmlDoc()->contacts().size(), 1u);
    EXPECT_TRUE(fx.manager.numbersExisted().empty());

    // The same file again, now without the limit, on the same manager: the failed attempt must
    // leave nothing that disturbs a retry. 449 rows are new and row 420 is the duplicate, so the
    // result is 1 and the store holds 1 + 449 = 450 contacts.
    EXPECT_EQ(fx.manager.importContactPersonFromFile(file, "x"), 1);
    EXPECT_EQ(fx.count(), 450);
    // The entry gives the number from the file, not the contact's own mobile 13900000000.
    EXPECT_EQ(fx.manager.numbersExisted().front()->keyNumber(), "13800000420");
    const auto j = lumora::sync::readJournal(readBytes(journal).toStdString());
    ASSERT_TRUE(j);
    EXPECT_EQ(j->contacts().size(), 450u);
}

// A journal hook that counts: the import journals every contact inside one batch.
TEST(ContactsImport, JournalCallsAreBatched) {
    // Writes down the order of the hook calls and does nothing else. The list belongs to the test
    // and is reached through a pointer, because the recorder itself is handed over to the contacts
    // manager.
    struct Recording : ContactSync {
        std::vector<std::string>* calls;
        explicit Recording(std::vector<std::string>* c) : calls(c) {}
        void saveOperWithContact(const std::shared_ptr<Contact>&, int op) override {
            calls->push_back("contact" + std::to_string(op));
        }
        void saveOperWithGroup(const std::shared_ptr<ContactGroup>&, int) override {}
        void beginJournalBatch() override { calls->push_back("begin"); }
        void endJournalBatch(bool keep) override { calls->push_back(keep ? "end" : "drop"); }
        bool initWithLMContactDataMgr(LMContactDataMgr*) override { return true; }
        void sync() override {}
        qint64 syncState() const override { return 0; }
    };
    Fixture fx;
    std::vector<std::string> calls;
    // Added before the recorder is attached, so this save leaves no calls in the list.
    fx.add("gone", "13800000003", "1");
    fx.contacts.setSync(std::make_unique<Recording>(&calls));
    const QString file = fx.write("a.csv", kGeneric + genericRow("a", "13800000001") + "\n" +
                                               genericRow("b", "13800000002") + "\n" +
                                               genericRow("back", "13800000003") + "\n");
    EXPECT_EQ(fx.manager.importContactPersonFromFile(file, "x"), 0);
    // The import's batch around the store's own (saveOper batches its journal calls too).
    EXPECT_EQ(calls, (std::vector<std::string>{"begin", "begin", "contact1", "contact1", "contact1",
                                               "end", "end"}));
}
