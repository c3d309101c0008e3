// The address-book synchronisation against a loopback server that plays the operator's
// address-book server: it records the query and body, and answers with canned replies. The
// posted journal is read back by python's XML parser; store files by the sqlite3 tool.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QStringEncoder>
#include <string_view>

#include "LMDataMgr/sync/Sync.h"
#include "PinnedZone.h"
#include "PythonOracle.h"
#include "QtPrinters.h"
#include "StoresFixture.h"
#include "platform/foundation/PropertyList.h"
#include "platform/testing/Eventually.h"
#include "platform/testing/HttpServer.h"

// Local times in the expected texts are China Standard Time (UTC+8).
LUMORA_PIN_TIME_ZONE("Asia/Shanghai");

using lumora::test::HttpReply;
using lumora::test::HttpRequestRecord;
using lumora::test::HttpServer;

namespace {

// The name a contact is stored under when the reply sends an empty ContactName.
const QString kUnnamed = QStringLiteral("未命名联系人");

// Reads the database file with the command-line tool, independently of the store's own code.
// Columns come back separated by '|' and rows by line feeds; blanks at both ends of the whole
// output are trimmed, so a query that cares about them has to bracket its values.
QString sqlite3(const QString& file, const QString& sql) {
    QProcess p;
    p.start("sqlite3", {"-batch", file, sql});
    EXPECT_TRUE(p.waitForFinished(60000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// The children are pasted in unescaped, so a caller can also send character references or broken
// markup.
std::string reply(const std::string& children) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Result>" + children + "</Result>";
}

// Adds a Sync and a loopback server to the stores. Saving a contact or group through the store
// journals it, a run posts that journal to /sync, and the posted states are collected in `states`:
// 1 when a run starts, then 2 for failure or 3 for success. Register the server's answer before
// starting a run that is to reach it.
struct SyncFixture : StoresFixture {
    HttpServer server;
    std::vector<qint64> states;
    Sync* sync = nullptr;

    SyncFixture() {
        // Contains + and / on purpose, so that the queries checked below show the token being
        // escaped.
        base.setCurrentUtk("tok+en/1");
        auto s = std::make_unique<Sync>(
            Sync::Services{&center, [this] { return &messages; },
                           [this] { return QString::fromStdString(server.url("/sync")); }});
        // Taken before ownership passes to the contact store. The pointer is valid only while that
        // Sync is installed; a test that installs another must set it again.
        sync = s.get();
        contacts.setSync(std::move(s));
        contacts.initSync();
        center.addObserver(
            this, "MsgAddressbookSyncState", {}, [this](const lumora::Notification& n) {
                // The state travels as a decimal text and is turned into a number here.
                states.push_back(n.userInfo.value("AddressbookSyncState").toString().toLongLong());
            });
    }
    // Has to happen before the members go: the contact store, which owns the Sync, belongs to the
    // base class and is destroyed after `states`. A state posted that late would otherwise be
    // added to a destroyed vector.
    ~SyncFixture() { center.removeObserver(this); }

    // Starts a synchronisation and runs the event loop until its last state is posted.
    void runSync() {
        // Without this the final state of an earlier run would satisfy ended() at once.
        states.clear();
        contacts.sync();
        waitForEnd();
    }
    void waitForEnd() {
        QDeadlineTimer guard(lumora::test::kHangGuard);
        // The outcome is delivered through this thread's event loop, so the wait has to process
        // events instead of sleeping. Each round waits at most 50 ms, so that the guard is looked
        // at even if no event arrives.
        while (!(ended()) && !guard.hasExpired())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        ASSERT_TRUE(ended()) << "synchronisation did not end";
    }
    // Looks at the last state alone. Tests that expect 1, 3, 1, 3 rely on the second 1 being
    // posted before the loop above looks again.
    bool ended() const { return !states.empty() && (states.back() == 2 || states.back() == 3); }

    // Saving is what puts the contact into the journal, so each call also adds an entry to
    // syncLocalTemp.xml unless a batch is open.
    std::shared_ptr<Contact> addContact(const QString& name, const QString& mobile,
                                        const QString& group = QString("")) {
        auto c = LMContactDataMgr::newContact(contacts);
        c->setContactName(name);
        c->setMobile(mobile);
        c->setContactGroups(group);
        contacts.saveOper();
        return c;
    }
    std::shared_ptr<ContactGroup> addGroup(const QString& id, const QString& name) {
        auto g = LMContactDataMgr::newContactGroup(contacts);
        g->setGroupID(id);
        g->setGroupName(name);
        contacts.saveOper();
        return g;
    }
    QString file(const QString& name) const { return accountFile(name); }
    bool exists(const QString& name) const { return QFileInfo::exists(file(name)); }
    // A missing file and an empty one both read as an empty array; use exists() where the
    // difference matters.
    QByteArray read(const QString& name) const {
        QFile f(file(name));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    void write(const QString& name, const QByteArray& bytes) const {
        // A test may write a file before a store has created the account's folder.
        QDir().mkpath(QFileInfo(file(name)).path());
        QFile f(file(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    // Empty if contactConfig is missing or cannot be read, as well as when no time stamp is in it.
    QString storedTimeStamp() const {
        const auto v = lumora::readPropertyListFile(file("contactConfig"));
        return v ? v->toMap().value("lastTimeStamp").toString() : QString();
    }
    // Sorted, so that comparisons do not depend on the order in which the store returns contacts.
    QStringList contactIds() {
        QStringList out;
        if (const auto all = contacts.getAllContacts())
            for (const auto& c : *all)
                out << c->ContactID();
        out.sort();
        return out;
    }
    // Taken from the journal in memory and left in its own order, because that order is part of
    // what is tested.
    QStringList journalIds() {
        QStringList out;
        if (const auto j = sync->getSyncLocalTempXmlDoc())
            for (const auto& e : j->contacts())
                out << e.id();
        return out;
    }
};

// The posted journal as python's XML parser reads it: per list, the entries' (name, text) pairs.
QJsonObject journalByPython(const std::string& body) {
    lumora::test::TempDir tmp;
    const std::string path = tmp.write("body", body);
    return lumora::test::runPython(R"(
import json, sys, xml.etree.ElementTree as ET
body = open(sys.argv[1], 'rb').read()
assert body.startswith(b'Contacts='), body[:20]
root = ET.fromstring(body[len('Contacts='):])
assert root.tag == 'ContactUpdate' and [c.tag for c in root] == ['GroupList', 'ContactList']
print(json.dumps({l.tag: [[[c.tag, c.text or ''] for c in e] for e in l] for l in root}))
)",
                                   {QString::fromStdString(path)})
        .object();
}

}  // namespace

TEST(Sync, JournalKeepsOneEntryPerRecordAtTheEnd) {
    SyncFixture fx;
    auto a = fx.addContact("甲", "13800000001");
    auto b = fx.addContact("乙", "13800000002");
    // Renaming A moves its entry behind B's, and deleting B then moves B behind A, so the journal
    // ends as A, B with one entry each.
    a->setContactName("甲二");
    fx.contacts.saveOper();
    b->setDeleted("1");
    fx.contacts.saveOper();
    fx.addGroup("G1", "朋友");

    // Read from the file, so this covers what was written and not just what is in memory.
    const auto j = lumora::sync::readJournal(fx.read("syncLocalTemp.xml").toStdString());
    ASSERT_TRUE(j);
    ASSERT_EQ(j->contacts().size(), 2u);
    EXPECT_EQ(j->contacts()[0].id(), a->ContactID());
    // The clock stands at 09:05:03 UTC, which is 17:05:03 at UTC+8.
    EXPECT_EQ(j->contacts()[0].children[1].second, "2013-04-09 17:05:03");  // local time
    // Index 4 is the second attribute: ContactID, UpdateTime, Status and ContactGroups come before
    // it.
    EXPECT_EQ(j->contacts()[0].children[4], (std::pair<QString, QString>("ContactName", "甲二")));
    EXPECT_EQ(j->contacts()[1].id(), b->ContactID());
    EXPECT_EQ(j->contacts()[1].children.size(), 3u);  // deleted: identifier, time, "0"
    EXPECT_EQ(j->contacts()[1].children[2].second, "0");
    ASSERT_EQ(j->groups().size(), 1u);
    EXPECT_EQ(j->groups()[0].children[2].second, "朋友");
}

TEST(Sync, JournalledChangesRenameAndRemoveRecentContacts) {
    SyncFixture fx;
    fx.messages.insertToRecentContactsWithMobile("13800000001", "旧");
    fx.messages.insertToRecentContactsWithMobile("13800000002", "乙");
    // Saving a contact with the number of a recent one gives that recent contact the new name; 旧
    // becomes 甲.
    auto a = fx.addContact("甲", "13800000001");
    auto b = fx.addContact("乙", "13800000002");
    // Marking the contact as deleted and saving removes the recent contact with its number, which
    // leaves one of the two.
    b->setDeleted("1");
    fx.contacts.saveOper();
    // Recent contacts live in the SMS store's context, so they are fetched there, with an empty
    // query that matches them all.
    auto ctx = fx.sms.managedObjectContext();
    const auto recent = ctx->fetch<LMRecentContact>(lumora::store::Query());
    ASSERT_TRUE(recent);
    ASSERT_EQ(recent->size(), 1u);
    EXPECT_EQ(recent->front()->contactPhoneNumber(), "13800000001");
    EXPECT_EQ(recent->front()->contactName(), "甲");
}

TEST(Sync, FirstSynchronisationSendsTheJournalAndAppliesTheReply) {
    SyncFixture fx;
    // The ampersand checks that names are escaped on the way into the journal: python must read
    // the same text back.
    fx.addGroup("G1", "朋友 & 家人");
    auto local = fx.addContact("张三", "13800000001", "G1");
    fx.server.on(
        "POST", "/sync",
        HttpReply::text(reply("<ErrCode>0</ErrCode><TimeStamp>20130409170503</TimeStamp>"
                              "<GroupList><Group><GroupID>G2</GroupID><GroupName>同事</GroupName>"
                              "<Status>1</Status></Group></GroupList>"
                              "<ContactList><Contact><ContactID>S1</ContactID><Status>1</Status>"
                              "<ContactName>李四</ContactName><Mobile>13900000001</Mobile>"
                              "<ContactGroups>G2</ContactGroups><Email>l@s.cn</Email>"
                              "<IsLunar>1</IsLunar></Contact></ContactList>")));
    fx.runSync();
    EXPECT_EQ(fx.states, (std::vector<qint64>{1, 3}));

    ASSERT_EQ(fx.server.requestCount(), 1u);
    const HttpRequestRecord req = fx.server.requests()[0];
    // Nothing is stored yet, so the time stamp is 1; the verification code is sent empty.
    EXPECT_EQ(req.query, "Token=tok%2Ben%2F1&TimeStamp=1&VerifyCode=");
    const QJsonObject posted = journalByPython(req.body);
    const QJsonArray groups = posted["GroupList"].toArray();
    ASSERT_EQ(groups.size(), 1);
    EXPECT_EQ(groups[0].toArray()[2].toArray(), QJsonArray({"GroupName", "朋友 & 家人"}));
    const QJsonArray sent = posted["ContactList"].toArray();
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0].toArray()[0].toArray(), QJsonArray({"ContactID", local->ContactID()}));
    // Three fixed children and 23 attributes, the same layout the journal tests expect.
    EXPECT_EQ(sent[0].toArray().size(), 26);

    // The reply is in the store, the time stamp stored, the journal and the reply gone.
    auto s1 = fx.contacts.getContactWithID("S1");
    ASSERT_TRUE(s1);
    EXPECT_EQ(s1->ContactName(), "李四");
    // Not in the reply: it is worked out from the name, l for 李 and s for 四.
    EXPECT_EQ(s1->FirstLetter(), "ls");
    EXPECT_EQ(s1->ContactGroups(), "G2");
    EXPECT_EQ(s1->Email(), "l@s.cn");
    EXPECT_EQ(s1->IsLunar(), "1");
    EXPECT_EQ(fx.storedTimeStamp(), "20130409170503");
    EXPECT_FALSE(fx.exists("syncLocalTemp.xml"));
    EXPECT_FALSE(fx.exists("syncServerTemp.xml"));
    // The copy of the journal as sent is a working file as well and must not outlast a successful
    // run.
    EXPECT_FALSE(fx.exists("syncSentTemp.xml"));
    // Asks the file itself, which shows that the contact was saved and is not merely held in
    // memory.
    EXPECT_EQ(sqlite3(fx.file("Contacts"),
                      "SELECT ContactName, Mobile FROM Contact WHERE ContactID = 'S1'"),
              "李四|13900000001");

    // The next synchronisation sends the stored time stamp and no journal.
    fx.runSync();
    ASSERT_EQ(fx.server.requestCount(), 2u);
    EXPECT_EQ(fx.server.requests()[1].query,
              "Token=tok%2Ben%2F1&TimeStamp=20130409170503&VerifyCode=");
    EXPECT_EQ(fx.server.requests()[1].body, "Contacts=");
}

TEST(Sync, ARefusedReplyChangesNothing) {
    // In the second reply the refusal comes last, after a time stamp, a wipe, a contact and a
    // group removal. It leaves no trace only if the whole reply is judged before its first item is
    // applied.
    const std::string replies[] = {
        reply("<ErrCode>1</ErrCode><TimeStamp>7</TimeStamp>"
              "<ContactList><C><ContactID>S1</ContactID><ContactName>x</ContactName></C>"
              "</ContactList>"),
        // Changes, a time stamp and an order to start over before the refusal.
        reply("<TimeStamp>7</TimeStamp><DeleteAll>1</DeleteAll>"
              "<ContactList><C><ContactID>S1</ContactID><ContactName>x</ContactName></C></"
              "ContactList>"
              "<GroupList><G><GroupID>G1</GroupID><Status>0</Status></G></GroupList>"
              "<ErrCode>-3</ErrCode>"),
    };
    for (const auto& r : replies) {
        SyncFixture fx;
        fx.addGroup("G1", "朋友");
        auto local = fx.addContact("张三", "13800000001", "G1");
        // Kept as bytes: after the refusal the file must be identical, so that the next run sends
        // the same changes again.
        const QByteArray journal = fx.read("syncLocalTemp.xml");
        fx.server.on("POST", "/sync", HttpReply::text(r));
        fx.runSync();
        EXPECT_EQ(fx.states, (std::vector<qint64>{1, 2}));
        EXPECT_EQ(fx.contactIds(), QStringList{local->ContactID()});
        // G1 survives although the second reply gives it Status 0.
        EXPECT_EQ(fx.contacts.getAllGroups()->size(), 1u);
        EXPECT_EQ(fx.read("syncLocalTemp.xml"), journal);
        EXPECT_FALSE(fx.exists("contactConfig"));
        EXPECT_FALSE(fx.exists("syncServerTemp.xml"));
        // DeleteAll normally saves a copy named Contacts.<time>; a refused reply must not get as
        // far as making one.
        EXPECT_TRUE(QDir(fx.file("")).entryList({"Contacts.*"}).isEmpty());
    }
}

TEST(Sync, DeleteAllKeepsACopyAndRebuildsFromTheReply) {
    SyncFixture fx;
    fx.addGroup("G1", "旧组");
    auto old = fx.addContact("旧", "13800000001", "G1");
    auto gone = fx.addContact("已删", "13800000002");
    // A deleted contact is only marked, so its row is still in the store when the wipe arrives.
    gone->setDeleted("1");
    fx.contacts.saveOper();
    fx.server.on(
        "POST", "/sync",
        HttpReply::text(
            reply("<ErrCode>0</ErrCode><DeleteAll>1</DeleteAll>"
                  "<GroupList><G><GroupID>G9</GroupID><GroupName>新组</GroupName></G></GroupList>"
                  "<ContactList><C><ContactID>N1</ContactID><ContactName>新</ContactName>"
                  "<Mobile>13900000009</Mobile><ContactGroups>G9</ContactGroups></C>"
                  "</ContactList><TimeStamp>42</TimeStamp>")));
    fx.runSync();
    EXPECT_EQ(fx.states.back(), 3);

    // The copy: the file as it was, named with the local time (UTC+8 in this test).
    const QString copy = fx.file("Contacts.20130409170503");
    ASSERT_TRUE(QFileInfo::exists(copy));
    // Masks out the read permissions of group and others and expects none of them: the copy holds
    // the same personal data as the book.
    EXPECT_EQ(QFileInfo(copy).permissions() & (QFile::ReadOther | QFile::ReadGroup),
              QFile::Permissions());
    // The copy has both contacts, the marked one included, so it was made before anything was
    // removed.
    EXPECT_EQ(sqlite3(copy, "SELECT ContactName FROM Contact ORDER BY ContactName"), "已删\n旧");
    EXPECT_EQ(sqlite3(copy, "SELECT GroupName FROM ContactGroup"), "旧组");

    // The book: the reply's contacts and groups, and the contact marked deleted.
    EXPECT_EQ(sqlite3(fx.file("Contacts"), "SELECT ContactID FROM Contact ORDER BY ContactID"),
              gone->ContactID() + "\nN1");
    EXPECT_EQ(sqlite3(fx.file("Contacts"), "SELECT GroupID, GroupName FROM ContactGroup"),
              "G9|新组");
    EXPECT_FALSE(fx.contacts.getContactWithID(old->ContactID()));
    EXPECT_EQ(fx.storedTimeStamp(), "42");
}

TEST(Sync, ReplyEntriesTable) {
    SyncFixture fx;
    fx.addGroup("G1", "朋友");
    auto removed = fx.addContact("要删", "13800000005");
    fx.messages.insertToRecentContactsWithMobile("13800000005", "要删");
    fx.messages.insertToRecentContactsWithMobile("13900000002", "旧名");
    auto existing = fx.addContact("旧名", "13900000002");
    // The reply mixes entries that are applied with ones that are not: a group and a contact
    // without an identifier, a reference to an unknown group, and a Status that is no number.
    fx.server.on("POST", "/sync",
                 HttpReply::text(reply(
                     "<ErrCode>0</ErrCode>"
                     "<GroupList><G><GroupID>G2</GroupID><GroupName></GroupName></G>"
                     "<G><GroupName>无号</GroupName></G></GroupList>"
                     "<ContactList>"
                     "<C><ContactID>A</ContactID><ContactName></ContactName><Mobile></Mobile></C>"
                     "<C><ContactID>B</ContactID><ContactName>Bob 张</ContactName>"
                     "<ContactGroups>NOPE</ContactGroups><IsLunar>2</IsLunar></C>"
                     "<C><ContactID>C</ContactID><ContactGroups>G1</ContactGroups></C>"
                     "<C><ContactID>D</ContactID><ContactGroups>G2</ContactGroups></C>"
                     "<C><ContactName>no id</ContactName></C>"
                     "<C><ContactID>" +
                     removed->ContactID().toStdString() +
                     "</ContactID><Status>0</Status><ContactName>not read</ContactName></C>"
                     "<C><ContactID>" +
                     existing->ContactID().toStdString() +
                     "</ContactID><ContactName>新名</ContactName><Status>x</Status></C>"
                     "</ContactList>")));
    fx.runSync();
    ASSERT_EQ(fx.states.back(), 3);

    // A has empty elements and gets the placeholders for name and number. C leaves the same
    // elements out and gets none. In B the unknown group and the IsLunar value 2 are stored as
    // empty, and its initials keep the Latin text as it is: "Bob 张" gives "Bob z".
    struct Case {
        const char* id;
        QString name, mobile, firstLetter, group, isLunar;
    } cases[] = {
        {"A", kUnnamed, "空号", "wmmlxr", "", ""},
        {"B", "Bob 张", "", "Bob z", "", ""},
        {"C", "", "", "", "G1", ""},
        {"D", "", "", "", "", ""},  // G2 was removed for its empty name
    };
    for (const auto& c : cases) {
        const auto contact = fx.contacts.getContactWithID(c.id);
        ASSERT_TRUE(contact) << c.id;
        EXPECT_EQ(contact->ContactName(), c.name) << c.id;
        EXPECT_EQ(contact->Mobile(), c.mobile) << c.id;
        EXPECT_EQ(contact->FirstLetter(), c.firstLetter) << c.id;
        EXPECT_EQ(contact->ContactGroups(), c.group) << c.id;
        EXPECT_EQ(contact->IsLunar(), c.isLunar) << c.id;
        EXPECT_EQ(contact->Deleted(), "0") << c.id;
    }
    EXPECT_FALSE(fx.contacts.getObject(1, "G2"));
    // Status 0 removes the contact, and the name sent along with it has no effect.
    EXPECT_FALSE(fx.contacts.getContactWithID(removed->ContactID()));
    // A Status of "x" is not taken as a removal, so this entry is an ordinary change of name.
    EXPECT_EQ(fx.contacts.getContactWithID(existing->ContactID())->ContactName(), "新名");
    // A, B, C, D and the renamed contact; the entry without an identifier added nothing.
    EXPECT_EQ(fx.contactIds().size(), 5);

    // Recent contacts: the removed contact's number is gone, the renamed one follows.
    QStringList recent;
    const auto list = fx.messages.getRecentContactsListWithCount(10, true);
    ASSERT_TRUE(list);
    for (const auto& r : *list)
        recent << r->contactPhoneNumber() + "=" + r->contactName();
    EXPECT_EQ(recent, QStringList{"13900000002=新名"});
}

// A reply in the encoding its XML declaration (or byte-order mark) names is read as that
// encoding; one whose bytes are not that encoding is refused and changes nothing. Either way no
// replacement character reaches the store. The GB bytes are written out by hand (python's
// codecs give the same); UTF-16 comes from Qt's encoder.
TEST(Sync, ReplyEncodingsTable) {
    const QString name = QStringLiteral("张三");
    // Joins the declaration and the name as raw bytes, so the two can disagree about the encoding.
    auto doc = [](std::string_view declaration, std::string_view nameBytes) {
        return std::string(declaration) +
               "<Result><ErrCode>0</ErrCode><ContactList><Contact><ContactID>S1</ContactID>"
               "<ContactName>" +
               std::string(nameBytes) + "</ContactName></Contact></ContactList></Result>";
    };
    // Builds the document as UTF-8 and converts it whole, declaration included. `mark` decides
    // whether a byte-order mark comes first.
    auto utf16 = [&](QStringConverter::Encoding e, bool mark, const char* declared,
                     const QString& text) {
        QStringEncoder enc(
            e, mark ? QStringConverter::Flag::WriteBom : QStringConverter::Flag::Default);
        const QByteArray bytes =
            enc.encode(QString::fromStdString(doc(declared, text.toStdString())));
        return bytes.toStdString();
    };
    const char* gbk = "<?xml version=\"1.0\" encoding=\"GBK\"?>\n";
    const char* utf8 = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    const char* zhangSanGbk = "\xD5\xC5\xC8\xFD";  // 张三
    // The GB2312 row needs a decoder for the larger set: 镕 has the trail byte 0x46, below the 0xA1
    // where GB2312 begins. In the row cut short, 0xC8 is followed by '<' (0x3C), which cannot be a
    // trail byte. The lone surrogate goes in at an even offset so that it stays a whole code unit,
    // and with an explicit length because its first byte is zero.
    struct Case {
        const char* what;
        std::string bytes;
        QString stored;  // null: refused (state 2)
    } cases[] = {
        {"GBK", doc(gbk, zhangSanGbk), name},
        {"gbk in single quotes, blank lines first",
         doc("\n\n<?xml version='1.0' encoding = 'gbk' ?>", zhangSanGbk), name},
        {"GB2312 declared, a GBK character sent (朱镕基)",
         doc("<?xml version=\"1.0\" encoding=\"GB2312\"?>", "\xD6\xEC\xE9\x46\xBB\xF9"),
         QStringLiteral("朱镕基")},
        {"GB18030, a four-byte character",
         doc("<?xml version=\"1.0\" encoding=\"GB18030\"?>", "\xD5\xC5\x94\x39\xFC\x36"),
         QStringLiteral("张😀")},
        {"UTF-8 with a mark", "\xEF\xBB\xBF" + doc(utf8, name.toStdString()), name},
        {"no declaration: UTF-8", doc("", name.toStdString()), name},
        {"UTF-16LE with a mark",
         utf16(QStringConverter::Utf16LE, true, "<?xml version=\"1.0\" encoding=\"UTF-16\"?>",
               name),
         name},
        {"UTF-16BE with a mark",
         utf16(QStringConverter::Utf16BE, true, "<?xml version=\"1.0\" encoding=\"UTF-16\"?>",
               name),
         name},
        {"UTF-16LE without a mark",
         utf16(QStringConverter::Utf16LE, false, "<?xml version=\"1.0\" encoding=\"UTF-16\"?>",
               name),
         name},
        {"UTF-16BE without a mark or declaration",
         utf16(QStringConverter::Utf16BE, false, "", name), name},
        {"labelled UTF-16, sent as UTF-8",
         doc("<?xml version=\"1.0\" encoding=\"utf-16\"?>", name.toStdString()), name},
        // Refused.
        {"GBK bytes without a declaration", doc("", zhangSanGbk), {}},
        {"GBK bytes declared UTF-8", doc(utf8, zhangSanGbk), {}},
        {"GBK with a lead byte cut short", doc(gbk, "\xD5\xC5\xC8"), {}},
        {"GBK with a byte no GB encoding has", doc(gbk, "\xD5\xC5\xFF"), {}},
        {"UTF-16LE with a lone surrogate",
         utf16(QStringConverter::Utf16LE, true, "", name).insert(60, "\x00\xD8", 2),
         {}},
        {"an encoding iconv does not know",
         doc("<?xml version=\"1.0\" encoding=\"X-LUMORA-NONE\"?>", "abc"),
         {}},
        {"an encoding name that is none",
         doc("<?xml version=\"1.0\" encoding=\"GBK//IGNORE\"?>", zhangSanGbk),
         {}},
        {"a reference to no character", doc(utf8, "&#xD800;"), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SyncFixture fx;
        fx.addContact("甲", "13800000001");
        const QByteArray journal = fx.read("syncLocalTemp.xml");
        fx.server.on("POST", "/sync", HttpReply::text(c.bytes));
        fx.runSync();
        const auto s1 = fx.contacts.getContactWithID("S1");
        // Refused means the same as for any failed run: state 2, no contact, and a journal left
        // byte for byte as it was.
        if (c.stored.isNull()) {
            EXPECT_EQ(fx.states, (std::vector<qint64>{1, 2}));
            EXPECT_FALSE(s1);
            EXPECT_EQ(fx.read("syncLocalTemp.xml"), journal);
        } else {
            EXPECT_EQ(fx.states, (std::vector<qint64>{1, 3}));
            // An empty text stands in for a missing contact, so the check fails with a readable
            // message instead of dereferencing null.
            EXPECT_EQ(s1 ? s1->ContactName() : QString(), c.stored);
            EXPECT_FALSE(fx.exists("syncLocalTemp.xml"));
        }
        // 65533 is U+FFFD, the replacement character a lenient decoder puts in for bytes it cannot
        // read. The count is taken for refused replies too.
        EXPECT_EQ(sqlite3(fx.file("Contacts"),
                          "SELECT count(*) FROM Contact WHERE instr(ContactName, char(65533))"),
                  "0");
    }
}

// The server's identifiers and group references are kept as sent, blanks included: " C7 " is
// another contact than the local "C7", and a local edit of it goes up as " C7 ". A group
// reference names a group only when some group has exactly that text as its GroupID.
TEST(Sync, ServerIdentifiersAreKeptAsSentTable) {
    SyncFixture fx;
    auto twin = fx.addContact("本地", "13800000007");
    // Gives the local contact the server's identifier without its blanks, so any trimming on the
    // way in would overwrite it.
    twin->setContactID("C7");
    fx.contacts.saveOper();
    fx.server.on(
        "POST", "/sync",
        HttpReply::text(reply(
            "<ErrCode>0</ErrCode><GroupList>"
            "<Group><GroupID>G1</GroupID><GroupName>朋友</GroupName></Group>"
            "<Group><GroupID> G2 </GroupID><GroupName>同事</GroupName></Group></GroupList>"
            "<ContactList>"
            "<Contact><ContactID> C7 </ContactID><ContactName>服务器</ContactName>"
            "<ContactGroups> G1 </ContactGroups></Contact>"
            "<Contact><ContactID>C8&#9;</ContactID><ContactGroups> G2 </ContactGroups></Contact>"
            "<Contact><ContactID>C9</ContactID><ContactGroups>G2</ContactGroups></Contact>"
            "<Contact><ContactID>\nC10</ContactID><ContactGroups>G1</ContactGroups></Contact>"
            "</ContactList>")));
    fx.runSync();
    ASSERT_EQ(fx.states.back(), 3);

    // " G1 " matches no group, because the group is called "G1", so the reference is dropped; " G2
    // " matches its group exactly and stays. C9 asks for "G2", which does not exist without the
    // blanks.
    struct Case {
        QString id, name, groups;
    } cases[] = {
        {"C7", "本地", ""},  // the local contact, untouched
        {" C7 ", "服务器", ""}, {"C8\t", "", " G2 "}, {"C9", "", ""}, {"\nC10", "", "G1"},
    };
    for (const auto& c : cases) {
        const auto contact = fx.contacts.getContactWithID(c.id);
        ASSERT_TRUE(contact) << '"' << c.id.toStdString() << '"';
        EXPECT_EQ(contact->ContactName(), c.name) << '"' << c.id.toStdString() << '"';
        EXPECT_EQ(contact->ContactGroups(), c.groups) << '"' << c.id.toStdString() << '"';
    }
    // The brackets make the blanks visible and protect them from the trimming in sqlite3(). " G2 "
    // sorts first because a blank comes before G.
    EXPECT_EQ(sqlite3(fx.file("Contacts"),
                      "SELECT '[' || GroupID || ']' FROM ContactGroup "
                      "ORDER BY GroupID"),
              "[ G2 ]\n[G1]");

    // A local edit of " C7 " goes up under that identifier.
    auto edited = fx.contacts.getContactWithID(" C7 ");
    edited->setContactName("服务器二");
    fx.contacts.saveOper();
    // Takes the place of the first answer, so the second run does not bring the same contacts
    // again.
    fx.server.on("POST", "/sync", HttpReply::text(reply("<ErrCode>0</ErrCode>")));
    fx.runSync();
    const QJsonArray sent = journalByPython(fx.server.requests()[1].body)["ContactList"].toArray();
    // One entry: the local contact went up in the first run and left the journal then, so just the
    // edit is waiting.
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0].toArray()[0].toArray(), QJsonArray({"ContactID", " C7 "}));
}

// The first synchronisation of an account that has no folder yet (nothing journalled, the store
// never opened) makes the folder, private, and stores and applies the reply.
TEST(Sync, FirstSynchronisationMakesTheAccountFolderTable) {
    struct Case {
        const char* missing;  // the folder removed before the synchronisation, with all below it
        std::string reply;
        bool contact;  // the reply brings contact S1
    } cases[] = {
        {"UserData/13312345678",
         reply("<ErrCode>0</ErrCode><TimeStamp>9</TimeStamp><ContactList><C><ContactID>S1"
               "</ContactID><ContactName>李四</ContactName></C></ContactList>"),
         true},
        {"UserData", reply("<ErrCode>0</ErrCode><TimeStamp>9</TimeStamp>"), false},
        {"", reply("<ErrCode>0</ErrCode><DeleteAll>1</DeleteAll><TimeStamp>9</TimeStamp>"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.missing);
        SyncFixture fx;
        // With an empty name the path ends in a slash, which cleanPath removes; that case takes
        // away the whole data folder.
        const QString missing = QDir::cleanPath(fx.folder + u'/' + QLatin1String(c.missing));
        QDir(missing).removeRecursively();
        ASSERT_FALSE(QFileInfo::exists(fx.file("")));
        fx.server.on("POST", "/sync", HttpReply::text(c.reply));
        fx.runSync();
        EXPECT_EQ(fx.states, (std::vector<qint64>{1, 3}));
        // With nothing journalled the request is still sent, with nothing after "Contacts=".
        EXPECT_EQ(fx.server.requests().at(0).body, "Contacts=");
        EXPECT_EQ(fx.storedTimeStamp(), "9");
        EXPECT_FALSE(fx.exists("syncServerTemp.xml"));
        EXPECT_EQ(bool(fx.contacts.getContactWithID("S1")), c.contact);
        // Every folder made on the way is private.
        const QString account = QDir::cleanPath(fx.file(""));
        // Climbs from the account's folder to the one that was removed and stops when the path
        // gets shorter than that: one folder in the first case, two for UserData, three for the
        // data folder itself.
        for (QString f = account; f.size() >= missing.size(); f = QFileInfo(f).path()) {
            struct stat st {};
            ASSERT_EQ(::stat(QFile::encodeName(f).constData(), &st), 0) << f.toStdString();
            // The whole mode is compared, so a folder that is too strict fails as well as one that
            // is open to others.
            EXPECT_EQ(st.st_mode & 0777, 0700u) << f.toStdString();
        }
    }
}

TEST(Sync, EditsDuringTheTransferStayInTheJournal) {
    SyncFixture fx;
    auto a = fx.addContact("甲", "13800000001");
    auto b = fx.addContact("乙", "13800000002");
    fx.server.on("POST", "/sync", HttpReply::text(reply("<ErrCode>0</ErrCode>")));
    // runSync() is not used here, because the edits have to fall between starting the transfer and
    // processing its outcome.
    fx.states.clear();
    fx.contacts.sync();  // the transfer runs; its outcome waits for this thread's event loop
    b->setContactName("乙二");
    fx.contacts.saveOper();
    auto c = fx.addContact("丙", "13800000003");
    fx.waitForEnd();
    EXPECT_EQ(fx.states.back(), 3);
    // A equals what was sent and is removed. B was sent as 乙 but is now 乙二, so it stays, followed
    // by C, which was not sent at all.
    EXPECT_EQ(fx.journalIds(), QStringList({b->ContactID(), c->ContactID()}));
    // The file must agree with the journal in memory, or a restart would bring A back.
    const auto onDisk = lumora::sync::readJournal(fx.read("syncLocalTemp.xml").toStdString());
    ASSERT_TRUE(onDisk);
    EXPECT_EQ(onDisk->contacts().size(), 2u);

    // The next synchronisation sends exactly those, and then the journal is empty.
    fx.runSync();
    const QJsonArray sent = journalByPython(fx.server.requests()[1].body)["ContactList"].toArray();
    ASSERT_EQ(sent.size(), 2);
    // The entry carries the text of the later edit, not the one the first run sent.
    EXPECT_EQ(sent[0].toArray()[4].toArray(), QJsonArray({"ContactName", "乙二"}));
    EXPECT_FALSE(fx.exists("syncLocalTemp.xml"));
}

// The account changes while the transfer runs. The reply (which orders a wipe) is not applied
// to the account now current; it waits in the first account's folder, and that account's
// next synchronisation applies it there.
TEST(Sync, AReplyAfterAnAccountSwitchWaitsForItsAccount) {
    for (const char* how : {"log-in as another account", "log-out"}) {
        SCOPED_TRACE(how);
        const bool logout = std::string_view(how) == "log-out";
        SyncFixture fx;
        // After a log-out the stores work in the folder named "default".
        const QString other = logout ? "default" : "13900000000";
        auto mine = fx.addContact("甲", "13800000001");
        fx.server.on("POST", "/sync",
                     HttpReply::text(reply("<ErrCode>0</ErrCode><DeleteAll>1</DeleteAll>"
                                           "<ContactList><C><ContactID>N1</ContactID>"
                                           "<ContactName>新</ContactName></C></ContactList>"
                                           "<TimeStamp>7</TimeStamp>")));
        // The other account has an address book of its own.
        const QString otherFolder = fx.folder + "/UserData/" + other;
        fx.states.clear();
        fx.contacts.sync();  // the transfer runs; its outcome waits for this thread's loop
        // Logging out takes just the notification, whereas a log-in sets the new account first and
        // then announces it.
        if (logout) {
            fx.center.post("PassportLogout");
        } else {
            fx.base.setCurrentUid(other);
            fx.center.post("PassportLogin");
        }
        // Added before the outcome is processed, so the wipe in the reply would hit this contact
        // if it were applied to the account now current.
        auto theirs = LMContactDataMgr::newContact(fx.contacts);
        theirs->setContactName("乙");
        ASSERT_TRUE(fx.contacts.addNewContact(theirs));
        fx.waitForEnd();
        // The server answered with success, yet the run ends as failed because its reply could not
        // be applied.
        EXPECT_EQ(fx.states.back(), 2);

        // The other account's book is as it was: nothing wiped, no copy, no time stamp.
        EXPECT_EQ(fx.contacts.getAllContacts()->size(), 1u);
        EXPECT_TRUE(fx.contacts.getContactWithID(theirs->ContactID()));
        EXPECT_TRUE(
            QDir(otherFolder).entryList({"Contacts.*", "sync*", "contactConfig"}).isEmpty());
        // The reply and the journal as sent wait in the first account's folder.
        EXPECT_TRUE(fx.exists("syncServerTemp.xml"));
        EXPECT_TRUE(fx.exists("syncSentTemp.xml"));
        EXPECT_TRUE(fx.exists("syncLocalTemp.xml"));
        // No time stamp is stored either: it may be recorded only together with the changes it
        // stands for.
        EXPECT_FALSE(fx.exists("contactConfig"));

        // A synchronisation while the binding is still the first account's is refused.
        fx.runSync();
        // A refused start posts 2 without a 1 before it and sends nothing, so the count of
        // requests stays at one.
        EXPECT_EQ(fx.states, std::vector<qint64>{2});
        EXPECT_EQ(fx.server.requestCount(), 1u);

        // Back in the first account: its next synchronisation applies the reply there.
        fx.center.post("PassportLogout");
        fx.base.setCurrentUid(StoresFixture::kAccount);
        fx.base.setCurrentUtk("tok+en/1");
        fx.center.post("PassportLogin");
        // Binds the Sync to the account again; until then a start is refused, as checked above.
        fx.contacts.initSync();
        EXPECT_TRUE(fx.contacts.getContactWithID(mine->ContactID()));
        fx.server.on("POST", "/sync", HttpReply::text(reply("<ErrCode>0</ErrCode>")));
        fx.runSync();
        // The first 1, 3 belongs to the waiting reply and the second to the request sent after it.
        EXPECT_EQ(fx.states, (std::vector<qint64>{1, 3, 1, 3}));
        // The waiting reply's wipe took out 甲 and then added N1.
        EXPECT_EQ(fx.contactIds(), QStringList{"N1"});
        // The wipe made its usual copy, this time in the folder of the account it was meant for.
        EXPECT_EQ(QDir(fx.file("")).entryList({"Contacts.*"}).size(), 1);
        EXPECT_EQ(fx.storedTimeStamp(), "7");
        EXPECT_FALSE(fx.exists("syncServerTemp.xml"));
        // The other account still has its contact.
        EXPECT_EQ(sqlite3(otherFolder + "/Contacts", "SELECT ContactName FROM Contact"), "乙");
    }
}

TEST(Sync, LeftoverReplyIsAppliedFirstAndASecondSyncIsIgnored) {
    SyncFixture fx;
    auto a = fx.addContact("甲", "13800000001");
    auto b = fx.addContact("乙", "13800000002");
    // The earlier synchronisation sent A only and stored its reply, then the process ended.
    lumora::sync::Journal sent;
    // Built by the same function that journals contacts and under the same fixed clock, so it
    // equals the journal's own entry for A. With any difference A would count as edited since and
    // be sent again.
    sent.put(lumora::sync::JournalList::Contacts,
             fx.sync->createContactXMLElement(a, ContactSync::kOperChanged));
    // Both files are needed to resume: the reply to apply, and the journal as sent, which tells
    // which entries the server has acknowledged.
    fx.write("syncSentTemp.xml", lumora::sync::writeJournal(sent));
    fx.write("syncServerTemp.xml",
             QByteArray::fromStdString(reply(
                 "<ErrCode>0</ErrCode><TimeStamp>5</TimeStamp><ContactList><C>"
                 "<ContactID>L1</ContactID><ContactName>遗留</ContactName></C></ContactList>")));
    // An observer that starts a synchronisation when the leftover reply has been applied.
    int successes = 0;
    fx.center.addObserver(
        &successes, "MsgAddressbookSyncState", {}, [&](const lumora::Notification& n) {
            // The counter goes up only for a 3, and sync() is called at the first of them, while
            // the outer run is still busy. The second 3 makes the counter 2 and starts nothing.
            if (n.userInfo.value("AddressbookSyncState") == "3" && ++successes == 1)
                fx.contacts.sync();
        });
    fx.server.on("POST", "/sync", HttpReply::text(reply("<ErrCode>0</ErrCode>")));
    fx.states.clear();
    fx.contacts.sync();
    fx.waitForEnd();
    // The observer refers to a local variable, so it is taken off before that goes out of scope.
    fx.center.removeObserver(&successes);

    // Two pairs and no more: a nested run that was accepted would have added states of its own.
    EXPECT_EQ(fx.states, (std::vector<qint64>{1, 3, 1, 3}));
    EXPECT_EQ(fx.server.requestCount(), 1u);  // the sync() during the leftover was ignored
    EXPECT_TRUE(fx.contacts.getContactWithID("L1"));
    // The request carried the time stamp of the leftover reply and only B (A was acknowledged).
    EXPECT_EQ(fx.server.requests()[0].query, "Token=tok%2Ben%2F1&TimeStamp=5&VerifyCode=");
    const QJsonArray posted =
        journalByPython(fx.server.requests()[0].body)["ContactList"].toArray();
    ASSERT_EQ(posted.size(), 1);
    EXPECT_EQ(posted[0].toArray()[0].toArray()[1].toString(), b->ContactID());
}

TEST(Sync, FailuresKeepTheJournal) {
    // `setup` runs once the contact is journalled, so each case has something to lose. `requests`
    // is 0 only without a token, where the run fails before it reaches the server.
    struct Case {
        const char* name;
        std::function<void(SyncFixture&)> setup;
        size_t requests;
        bool replyFileLeft;
    } cases[] = {
        {"no token", [](SyncFixture& fx) { fx.base.setCurrentUtk(QString()); }, 0, false},
        {"HTTP 500",
         [](SyncFixture& fx) {
             // The body alone would mean success, so it is the HTTP status that makes this run
             // fail.
             fx.server.on("POST", "/sync", HttpReply::text(reply("<ErrCode>0</ErrCode>"), 500));
         },
         1, false},
        {"connection dropped",
         [](SyncFixture& fx) {
             auto r = HttpReply::text(reply("<ErrCode>0</ErrCode>"));
             r.drop = true;
             fx.server.on("POST", "/sync", r);
         },
         1, false},
        {"not XML",
         [](SyncFixture& fx) { fx.server.on("POST", "/sync", HttpReply::text("<html")); }, 1,
         false},
        {"empty answer",
         [](SyncFixture& fx) { fx.server.on("POST", "/sync", HttpReply::text("")); }, 1, false},
    };
    for (const auto& c : cases) {
        SyncFixture fx;
        fx.addContact("甲", "13800000001");
        const QByteArray journal = fx.read("syncLocalTemp.xml");
        c.setup(fx);
        fx.runSync();
        EXPECT_EQ(fx.states.back(), 2) << c.name;
        EXPECT_EQ(fx.server.requestCount(), c.requests) << c.name;
        // Unchanged bytes mean that the same changes go up with the next run.
        EXPECT_EQ(fx.read("syncLocalTemp.xml"), journal) << c.name;
        EXPECT_EQ(fx.exists("syncServerTemp.xml"), c.replyFileLeft) << c.name;
        EXPECT_FALSE(fx.exists("contactConfig")) << c.name;
    }
}

TEST(Sync, NoAddressFails) {
    SyncFixture fx;
    auto s = std::make_unique<Sync>(
        Sync::Services{&fx.center, [&] { return &fx.messages; }, [] { return QString(); }});
    // Installing the new Sync replaces the one the fixture made, so the pointer has to follow, and
    // initSync() must be called for the new object.
    fx.sync = s.get();
    fx.contacts.setSync(std::move(s));
    fx.contacts.initSync();
    fx.runSync();
    // The run is announced before the address is looked at, so observers see a start and a failure
    // even though nothing is sent.
    EXPECT_EQ(fx.states, (std::vector<qint64>{1, 2}));
    EXPECT_EQ(fx.server.requestCount(), 0u);
}

TEST(Sync, DestroyedDuringTheTransferOrInsideItsLastPost) {
    SyncFixture fx;
    fx.addContact("甲", "13800000001");
    lumora::test::Signal release;
    fx.server.onHandler("POST", "/sync", [&](const HttpRequestRecord&) {
        // Holds the answer back, so the transfer is certain to be under way when the Sync is
        // destroyed.
        release.wait();
        return HttpReply::text(reply("<ErrCode>0</ErrCode>"));
    });
    fx.contacts.sync();
    // Waits until the request has reached the server; destroying the object earlier could test a
    // transfer that had not begun.
    ASSERT_TRUE(fx.server.waitForRequests(1));
    fx.contacts.setSync(nullptr);  // cancels the transfer and joins its thread
    // Comes after the destruction, which therefore must not depend on an answer. The server's
    // handler still needs it to finish.
    release.set();
    for (int i = 0; i < 20; ++i)  // what the transfer queued to this thread finds it gone
        QCoreApplication::processEvents();
    // Just the start was seen: a destroyed Sync posts no final state, not even a failure.
    EXPECT_EQ(fx.states, (std::vector<qint64>{1}));

    // An observer that destroys the object while it posts its final state.
    auto owned = std::make_unique<Sync>(
        Sync::Services{&fx.center, [&] { return &fx.messages; },
                       [&] { return QString::fromStdString(fx.server.url("/sync")); }});
    owned->initWithLMContactDataMgr(&fx.contacts);
    // Runs inside the object's own post. Once that returns, the object must touch none of its
    // members.
    fx.center.addObserver(&owned, "MsgAddressbookSyncState", {},
                          [&](const lumora::Notification& n) {
                              if (n.userInfo.value("AddressbookSyncState") == "3")
                                  owned.reset();
                          });
    fx.states.clear();
    owned->sync();
    fx.waitForEnd();
    fx.center.removeObserver(&owned);
    // The observer did run and destroy the object, and the final state still reached the fixture's
    // observer.
    EXPECT_FALSE(owned);
    EXPECT_EQ(fx.states, (std::vector<qint64>{1, 3}));
}

TEST(Sync, DamagedJournalIsMovedAsideAndANewOneBegun) {
    SyncFixture fx;
    // Cut off in the middle, as after an interrupted write, so it cannot be read as a journal.
    fx.write("syncLocalTemp.xml", "<ContactUpdate><GroupList>");
    fx.contacts.initSync();
    auto a = fx.addContact("甲", "13800000001");
    EXPECT_EQ(fx.journalIds(), QStringList{a->ContactID()});
    // The damaged file is renamed and not deleted, so its contents can still be looked at, and the
    // new journal takes over the usual name.
    EXPECT_EQ(QDir(fx.file("")).entryList({"syncLocalTemp.xml.broken-*"}).size(), 1);
}

TEST(Sync, BatchWritesTheJournalOnceAndDropsWhatFailed) {
    SyncFixture fx;
    auto a = fx.addContact("甲", "13800000001");
    const QByteArray before = fx.read("syncLocalTemp.xml");
    // From here to endJournalBatch saved changes are collected, and the journal's file is not
    // rewritten for each one.
    fx.sync->beginJournalBatch();
    fx.addContact("乙", "13800000002");
    fx.addContact("丙", "13800000003");
    EXPECT_EQ(fx.read("syncLocalTemp.xml"), before);  // nothing written yet
    fx.sync->endJournalBatch(true);
    // The entry from before the batch and the two collected in it.
    EXPECT_EQ(
        lumora::sync::readJournal(fx.read("syncLocalTemp.xml").toStdString())->contacts().size(),
        3u);

    fx.sync->beginJournalBatch();
    fx.addContact("丁", "13800000004");
    // With false, what was collected is dropped: the journal keeps its three entries, and the one
    // for 丁 is not among them.
    fx.sync->endJournalBatch(false);
    EXPECT_EQ(fx.journalIds().size(), 3);
}

// Single edits, each saved by the store, keep the journal in memory as its file holds it.
TEST(Sync, SingleEditsKeepTheJournalAsItsFileHoldsIt) {
    SyncFixture fx;
    auto a = fx.addContact("甲", "13800000001");
    auto b = fx.addContact("乙", "13800000002");
    fx.addGroup("G1", "朋友");
    // The edit moves A behind B and the deletion then moves B behind A, so replacing is covered as
    // well as appending.
    a->setContactName("甲二");
    fx.contacts.saveOper();
    b->setDeleted("1");
    fx.contacts.saveOper();
    const QByteArray file = fx.read("syncLocalTemp.xml");
    const auto fromFile = lumora::sync::readJournal(file.toStdString());
    ASSERT_TRUE(fromFile);
    // Both sides are optionals; since the one from the file is known to hold a journal, equality
    // also means that there is one in memory.
    EXPECT_EQ(fx.sync->getSyncLocalTempXmlDoc(), fromFile);
    EXPECT_EQ(fx.journalIds(), QStringList({a->ContactID(), b->ContactID()}));
    // Writing what was read gives the same bytes, so reading loses nothing, neither order nor
    // text.
    EXPECT_EQ(lumora::sync::writeJournal(*fromFile), file);
}

TEST(Sync, VerifyCodeSummarisesContactsPerGroup) {
    SyncFixture fx;
    // Added in reverse, so the expected G1 before G2 shows that the summary does not follow the
    // order of creation.
    fx.addGroup("G2", "b");
    fx.addGroup("G1", "a");
    fx.addContact("x", "1", "G1");
    fx.addContact("y", "2", "G1");
    // In no group and then marked deleted, so it is missing from the total as well: 2, not 3.
    auto z = fx.addContact("z", "3");
    z->setDeleted("1");
    fx.contacts.saveOper();
    // <c><t>2</t><g n="G1">2</g><g n="G2">0</g></c>, digest by python's hashlib.
    EXPECT_EQ(fx.sync->verifyCode(),
              lumora::sync::md5UpperHex("<c><t>2</t><g n=\"G1\">2</g><g n=\"G2\">0</g></c>"));
    // The check above takes its expected value from md5UpperHex as well, so that function is
    // compared with python's digest of the same text.
    EXPECT_EQ(lumora::sync::md5UpperHex("<c><t>2</t><g n=\"G1\">2</g><g n=\"G2\">0</g></c>"),
              lumora::test::runPython(R"(
import hashlib, json
print(json.dumps([hashlib.md5(b'<c><t>2</t><g n="G1">2</g><g n="G2">0</g></c>').hexdigest().upper()]))
)")
                  .array()[0]
                  .toString());
}
