// The contacts store: new contacts, look-ups by number and identifier, group membership by
// whole identifier, Chinese-aware name order, the journal hook of saveOper, and a closed store.
#include <gtest/gtest.h>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <QDir>
#include <QRegularExpression>
#include <thread>

#include "LMDataMgr/store/NameCollation.h"
#include "StoresFixture.h"
#include "platform/testing/Eventually.h"

using lumora::store::NameCollation;

namespace {

// Attributes are set before addNewContact because that call also saves. Whatever a test changes
// afterwards is pending until saveChanges or saveOper. By default the contact is present and in no
// group.
std::shared_ptr<Contact> addContact(LMContactDataMgr& store, const QString& name,
                                    const QString& group = QStringLiteral(""),
                                    const QString& deleted = QStringLiteral("0")) {
    auto c = LMContactDataMgr::newContact(store);
    c->setContactName(name);
    c->setContactGroups(group);
    c->setDeleted(deleted);
    EXPECT_TRUE(store.addNewContact(c));
    return c;
}

// The identifier comes from the caller, unlike a contact's, so tests can choose ones that contain
// each other, such as \"1\" and \"12\".
std::shared_ptr<ContactGroup> addGroup(LMContactDataMgr& store, const QString& id,
                                       const QString& name) {
    auto g = LMContactDataMgr::newContactGroup(store);
    g->setGroupID(id);
    g->setGroupName(name);
    EXPECT_TRUE(store.addGroup(g));
    return g;
}

// Keeps the order of the list, since some tests check it. A missing list becomes \"(nil)\", which
// keeps it distinct from an empty one.
QStringList names(const std::optional<LMContactDataMgr::Contacts>& list) {
    if (!list)
        return {"(nil)"};
    QStringList out;
    for (const auto& c : *list)
        out << c->ContactName();
    return out;
}

// Records every journalled change as "<kind>:<identifier>:<operation>".
class RecordingSync : public ContactSync {
  public:
    QStringList log;
    // Called after the entry is logged, and for contacts only. It runs on the thread that called
    // saveOper, in the middle of its work.
    std::function<void()> onJournal;

    void saveOperWithContact(const std::shared_ptr<Contact>& c, int oper) override {
        // Uses the name, not the ContactID, because new contacts get random identifiers that an
        // expected log could not contain.
        log << QStringLiteral("contact:%1:%2").arg(c->ContactName()).arg(oper);
        if (onJournal)
            onJournal();
    }
    void saveOperWithGroup(const std::shared_ptr<ContactGroup>& g, int oper) override {
        log << QStringLiteral("group:%1:%2").arg(g->GroupID()).arg(oper);
    }
    bool initWithLMContactDataMgr(LMContactDataMgr* store) override {
        // The pointer is kept only to be compared with the store; this class never calls through
        // it.
        bound = store;
        return true;
    }
    void sync() override { ++syncs; }
    // A fixed value, so that the store can return 3 only by asking its sync object.
    qint64 syncState() const override { return 3; }

    LMContactDataMgr* bound = nullptr;
    int syncs = 0;
};

}  // namespace

TEST(ContactStore, NewContactIsPresentEmptyAndHasAnUpperCaseUuid) {
    StoresFixture fx;
    auto c = LMContactDataMgr::newContact(fx.contacts);
    ASSERT_TRUE(c);
    EXPECT_TRUE(fx.contacts.addNewContact(c));
    // The identifier is read before closing, as it is the only way to find this contact again.
    const QString id = c->ContactID();
    fx.contacts.close();  // read back from the file

    const auto back = fx.contacts.getContactWithID(id);
    ASSERT_TRUE(back);
    // A different object shows that the contact was loaded again. Getting c back would prove
    // nothing about the file.
    EXPECT_NE(back, c);
    EXPECT_TRUE(
        QRegularExpression("^[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}$").match(id).hasMatch());
    // Text attributes must be stored as empty strings, not left null. The two exceptions are the
    // generated identifier and Deleted, which starts as \"0\".
    for (const QString& name : Contact::textAttributeNames()) {
        SCOPED_TRACE(name.toStdString());
        const QVariant v = back->value(name);
        if (name == "ContactID")
            EXPECT_EQ(v.toString(), id);
        else if (name == "Deleted")
            EXPECT_EQ(v.toString(), "0");
        else
            EXPECT_TRUE(v.isValid() && v.toString().isEmpty());
    }
    EXPECT_EQ(Contact::textAttributeNames().size(), 28);
    // DeletedDay is a date, not one of the 28 text attributes, and it has no value until the
    // contact is deleted.
    EXPECT_FALSE(back->DeletedDay().isValid());
    EXPECT_TRUE(QFile::exists(fx.accountFile("Contacts")));
}

// The first stored contact with the number decides. If it has no name, the answer is nil even when
// a later contact with that number has one. A deleted contact still counts, so 02788886666 gives
// 王五.
TEST(ContactStore, LookUpByPhoneNumber) {
    StoresFixture fx;
    auto business = addContact(fx.contacts, "张三");
    business->setBusinessMobile("13900000001");
    auto nameless = addContact(fx.contacts, "");
    nameless->setMobile("13900000002");
    auto named = addContact(fx.contacts, "李四");  // later, same number: does not count
    named->setMobile2("13900000002");
    auto deleted = addContact(fx.contacts, "王五", "", "1");
    deleted->setHomePhoneNumber("02788886666");
    auto phone = addContact(fx.contacts, "赵六");
    phone->setPhoneNumber("02788887777");
    // The numbers were set after addContact had saved, so they are still pending and have to be
    // written here.
    ASSERT_TRUE(fx.contacts.saveChanges());

    struct Row {
        const char* number;
        const char* name;  // nullptr: no contact
    };
    // The numbers are spread over five different attributes. 1390000000 is one digit short of two
    // stored numbers and must not match as a prefix, and \"%\" must not work as a wildcard.
    const Row rows[] = {
        {"13900000001", "张三"}, {"13900000002", nullptr}, {"02788886666", "王五"},
        {"02788887777", "赵六"}, {"1390000000", nullptr},  {"", nullptr},
        {"%", nullptr},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.number);
        const auto c = fx.contacts.getContactWithPhoneNumber(QString::fromUtf8(r.number));
        if (r.name)
            EXPECT_EQ(c ? c->ContactName() : "(nil)", QString::fromUtf8(r.name));
        else
            EXPECT_FALSE(c);
    }
    // A null string is tested apart from the empty one in the table; neither may match the
    // contacts whose number attributes are empty.
    EXPECT_FALSE(fx.contacts.getContactWithPhoneNumber(QString()));
}

TEST(ContactStore, GroupMembershipIsTheWholeIdentifier) {
    StoresFixture fx;
    // \"1\" is part of \"12\", so a search for text inside the attribute would put 丙 into the
    // first group as well.
    auto one = addGroup(fx.contacts, "1", "同学");
    auto twelve = addGroup(fx.contacts, "12", "同事");
    auto unnamed = addGroup(fx.contacts, "3", "");
    auto noId = LMContactDataMgr::newContactGroup(fx.contacts);
    noId->setGroupName("无编号");
    addContact(fx.contacts, "甲", "1");
    addContact(fx.contacts, "乙", "1", "1");  // deleted
    addContact(fx.contacts, "丙", "12");
    addContact(fx.contacts, "丁", "");
    auto nullGroup = addContact(fx.contacts, "戊");
    // A null ContactGroups has to count as no group when listing, just like the empty string that
    // 丁 has.
    nullGroup->setValue(Contact::Attr::ContactGroups, QVariant());
    addContact(fx.contacts, "己", "", "1");  // deleted, in no group
    addContact(fx.contacts, "庚", "3");
    ASSERT_TRUE(fx.contacts.saveChanges());

    struct Row {
        const char* what;
        std::shared_ptr<ContactGroup> group;
        QStringList expected;
    };
    // No group, a group without an identifier and a group with an empty name all mean
    // \"ungrouped\". So the last row gives 丁 and 戊, not 庚, who really carries \"3\". 己 is
    // ungrouped too but deleted, and therefore not listed.
    const Row rows[] = {
        {"group 1", one, {"甲"}},
        {"group 12", twelve, {"丙"}},
        {"no group", nullptr, {"丁", "戊"}},
        {"group without identifier", noId, {"丁", "戊"}},
        {"group with an empty name", unnamed, {"丁", "戊"}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        QStringList got = names(fx.contacts.getContactsInGroup(r.group));
        // Both sides are sorted because only membership matters here, and the name order depends
        // on the collation available.
        got.sort();
        QStringList expected = r.expected;
        expected.sort();
        EXPECT_EQ(got, expected);
    }

    // Counts include deleted contacts and match the identifier literally.
    struct Count {
        const char* id;
        unsigned n;
    };
    // \"1\" counts 甲 and the deleted 乙. The empty identifier counts 丁 and the deleted 己, but not
    // 戊, whose attribute is null rather than empty. The last four would match something if taken
    // as patterns.
    for (const auto& c : {Count{"1", 2}, Count{"12", 1}, Count{"3", 1}, Count{"", 2},
                          Count{"1%", 0}, Count{"_", 0}, Count{"*", 0}, Count{"?2", 0}}) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(fx.contacts.QueryContactCountByGroupId(c.id), c.n);
    }

    // Removing group "1" takes its present member only; group "12" keeps its own.
    RecordingSync* journal = new RecordingSync;
    // The store takes ownership, and the raw pointer stays usable for reading the log while the
    // store keeps this object.
    fx.contacts.setSync(std::unique_ptr<ContactSync>(journal));
    EXPECT_TRUE(fx.contacts.removeGroup(one));
    fx.contacts.saveOper();
    // removeGroup leaves its changes pending, so saveOper journals them: the group as removed (0)
    // and 甲 as changed (1). 乙 does not appear because a deleted member is not touched.
    EXPECT_EQ(journal->log, (QStringList{"group:1:0", "contact:甲:1"}));
    // Closing first makes the checks below read what was written to the file.
    fx.contacts.close();
    EXPECT_EQ(names(fx.contacts.getContactsInGroup(twelve)), QStringList{"丙"});
    EXPECT_EQ(fx.contacts.QueryContactCountByGroupId("1"), 1u);  // the deleted one keeps it
    EXPECT_FALSE(fx.contacts.getObject(1, "1"));
    QStringList ungrouped = names(fx.contacts.getContactsInGroup(nullptr));
    ungrouped.sort();
    EXPECT_EQ(ungrouped, (QStringList{"丁", "戊", "甲"}));
}

TEST(ContactStore, NamesSortChineseAware) {
    StoresFixture fx;
    // 李四 is added third and again last, so the order of equal names can be checked. abc and Abd
    // would change places if upper case were sorted first.
    for (const char* n : {"张三", "abc", "李四", "Abd", "王五", "阿", "李四"})
        addContact(fx.contacts, QString::fromUtf8(n));
    // The identifiers ascend while the names do not, so the two group queries have to give
    // different orders.
    for (const auto& [id, name] : {std::pair{"g1", "张"}, {"g2", "Bob"}, {"g3", "李"}})
        addGroup(fx.contacts, id, QString::fromUtf8(name));

    const auto list = fx.contacts.getContactsInGroup(nullptr);
    ASSERT_TRUE(list);
    const auto byName = fx.contacts.getAllGroups();
    const auto byId = fx.contacts.queryAllGroupsOrderbyIdAsc();
    ASSERT_TRUE(byName && byId);
    QStringList groups, ids;
    for (const auto& g : *byName)
        groups << g->GroupName();
    for (const auto& g : *byId)
        ids << g->GroupID();
    EXPECT_EQ(ids, (QStringList{"g1", "g2", "g3"}));
    // Equal names keep the order they were stored in.
    std::vector<qint64> twins;
    // Object ids grow in the order of storing, so the smaller one belongs to the 李四 added first.
    for (const auto& c : *list)
        if (c->ContactName() == "李四")
            twins.push_back(c->objectId());
    ASSERT_EQ(twins.size(), 2u);
    EXPECT_LT(twins[0], twins[1]);
    // The skip comes after the checks that hold in both modes; only the exact name orders below
    // need the locale.
    if (!NameCollation::localeCollationWorks())
        GTEST_SKIP() << "this Qt has no Chinese-aware collation; the fallback order applies";
    // By pinyin this is a, li, li, wang, zhang, with the Latin names after the Chinese ones.
    EXPECT_EQ(names(list), (QStringList{"阿", "李四", "李四", "王五", "张三", "abc", "Abd"}));
    EXPECT_EQ(groups, (QStringList{"李", "张", "Bob"}));
}

// Locale mode follows Chinese rules, while Fallback works from code units once case is set aside.
// Both must give a total order: 0 only for identical strings, so that even two spellings of the
// same accented letter keep a fixed order.
TEST(ContactStore, NameCollationModes) {
    struct Row {
        const char* a;
        const char* b;
        int locale;    // sign in Locale mode
        int fallback;  // sign in Fallback mode
    };
    const Row rows[] = {
        {"李", "张", -1, +1},           // pinyin li < zhang; code units U+674E > U+5F20
        {"abc", "Abd", -1, -1},         // case is secondary in both
        {"Abc", "abc", +1, -1},         // ...and then decides: a total order
        {"", "a", -1, -1},              //
        {"阿", "abc", -1, +1},          // zh_CN puts Han before Latin
        {"same", "same", 0, 0},         //
        {"e\u0301", "\u00e9", -1, -1},  // canonically equal: still one fixed order
    };
    NameCollation fallback(NameCollation::Mode::Fallback);
    const bool localeWorks = NameCollation::localeCollationWorks();
    // Only the sign of a comparison has a meaning, so results are reduced to -1, 0 or +1 before
    // they are compared with the table.
    auto sign = [](int v) { return (v > 0) - (v < 0); };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.a) + " / " + r.b);
        const QString a = QString::fromUtf8(r.a), b = QString::fromUtf8(r.b);
        EXPECT_EQ(sign(fallback.compare(a, b)), r.fallback);
        // Swapping the arguments must turn the sign round. Sorting gives no dependable result with
        // a comparison that breaks this.
        EXPECT_EQ(sign(fallback.compare(b, a)), -r.fallback);
        if (localeWorks) {
            NameCollation locale(NameCollation::Mode::Locale);
            EXPECT_EQ(sign(locale.compare(a, b)), r.locale);
            EXPECT_EQ(sign(locale.compare(b, a)), -r.locale);
        }
    }
    EXPECT_EQ(NameCollation().mode(),
              localeWorks ? NameCollation::Mode::Locale : NameCollation::Mode::Fallback);

    // Registered on a connection, the collation orders rows; the table knows nothing of it.
    SQLite::Database db(":memory:", SQLite::OPEN_READWRITE);
    // SQLite keeps collations per connection, so each connection that sorts with LMLocalized needs
    // this call before its query.
    ASSERT_TRUE(NameCollation::registerOn(db.getHandle(), NameCollation::Mode::Fallback));
    db.exec("CREATE TABLE t(name TEXT); INSERT INTO t VALUES ('b'),('张'),('A'),('a'),(NULL)");
    SQLite::Statement q(db, "SELECT coalesce(name, '-') FROM t ORDER BY name COLLATE LMLocalized");
    QStringList order;
    while (q.executeStep())
        order << QString::fromUtf8(q.getColumn(0).getText());
    // NULL never reaches the collation, as SQLite puts it first, shown here as \"-\". A and a
    // differ only in case, so the code units 0x41 and 0x61 decide, and 张 comes last with U+5F20.
    EXPECT_EQ(order, (QStringList{"-", "A", "a", "b", "张"}));
}

// Covers insertions, edits, soft deletion and real removal in one saveOper. The contact \"kept\"
// is never changed, so it must not show up in the journal.
TEST(ContactStore, SaveOperJournalsEachKindOfChange) {
    StoresFixture fx;
    auto* journal = new RecordingSync;
    fx.contacts.setSync(std::unique_ptr<ContactSync>(journal));
    auto kept = addContact(fx.contacts, "kept");
    auto edited = addContact(fx.contacts, "edited");
    auto softDeleted = addContact(fx.contacts, "soft");
    auto removed = addContact(fx.contacts, "removed");
    auto group = addGroup(fx.contacts, "g", "group");

    // Nothing pending: no journal, no save.
    fx.contacts.saveOper();
    EXPECT_TRUE(journal->log.isEmpty());

    addContact(fx.contacts, "new");  // addNewContact saved it: not pending any more
    // newContact and newContactGroup already register their objects as pending; without an add
    // call they stay so until saveOper.
    auto pendingNew = LMContactDataMgr::newContact(fx.contacts);
    pendingNew->setContactName("pending new");
    auto newGroup = LMContactDataMgr::newContactGroup(fx.contacts);
    newGroup->setGroupID("g2");
    edited->setMobile("13900000003");
    softDeleted->setDeleted("1");
    softDeleted->setDeletedDay(fx.now());
    group->setGroupName("renamed");
    {
        // The context handle lives only inside this block, so it has been released before the
        // store is called again.
        auto ctx = fx.contacts.managedObjectContext();
        ctx->deleteObject(removed);
    }
    // Kind 0 is new objects: one contact and one group. Kind 1 is changed ones: edited, soft and
    // the group, with soft counted once although two attributes changed. Kind 2 is removed ones,
    // and other kinds give nil.
    EXPECT_EQ(fx.contacts.changedObjects(0)->size(), 2u);
    EXPECT_EQ(fx.contacts.changedObjects(1)->size(), 3u);
    EXPECT_EQ(fx.contacts.changedObjects(2)->size(), 1u);
    EXPECT_FALSE(fx.contacts.changedObjects(3));

    fx.contacts.saveOper();
    // New objects come first, then removed, then changed ones, with contacts before groups.
    // Operation 1 stands for new or changed and 0 for removed. The soft-deleted contact is logged
    // as 0 although to the store it is only an edit.
    EXPECT_EQ(journal->log, (QStringList{"contact:pending new:1", "group:g2:1", "contact:removed:0",
                                         "contact:edited:1", "contact:soft:0", "group:g:1"}));
    EXPECT_FALSE(fx.contacts.managedObjectContext()->hasChanges());
    fx.contacts.close();
    EXPECT_EQ(fx.contacts.getContactWithID(edited->ContactID())->Mobile(), "13900000003");
    EXPECT_FALSE(fx.contacts.getContactWithID(removed->ContactID()));
    // The group was never added explicitly, so finding it after the close shows that saveOper also
    // saves new objects.
    EXPECT_TRUE(fx.contacts.haveObjectWithId("g2"));

    // initSync hands the store to the sync object, and sync then passes the call on once.
    fx.contacts.initSync();
    fx.contacts.sync();
    EXPECT_EQ(journal->bound, &fx.contacts);
    EXPECT_EQ(journal->syncs, 1);
    EXPECT_EQ(fx.contacts.syncState(), 3);
}

// The journal may use the store (from any thread) while it runs.
TEST(ContactStore, JournalRunsWithoutTheStoreLock) {
    StoresFixture fx;
    auto* journal = new RecordingSync;
    fx.contacts.setSync(std::unique_ptr<ContactSync>(journal));
    bool otherThreadGotIn = false;
    // The other thread uses this signal by reference, so it must outlive the thread; the join
    // below sees to that.
    lumora::test::Signal done;
    std::thread other;
    // While saveOper is inside the journal, a second thread reads the store. If the lock were
    // still held, that thread would be stuck in getAllContacts and could not set the signal, so
    // the wait would fail.
    journal->onJournal = [&] {
        other = std::thread([&] {
            (void)fx.contacts.getAllContacts();
            done.set();
        });
        otherThreadGotIn = done.wait();
    };
    // Exactly one contact is pending, so the callback runs once. A second run would assign to a
    // thread that has not been joined, which ends the program.
    LMContactDataMgr::newContact(fx.contacts)->setContactName("x");
    fx.contacts.saveOper();
    other.join();  // also when it was shut out: saveOper has let go by now
    EXPECT_TRUE(otherThreadGotIn);
    EXPECT_EQ(journal->log, QStringList{"contact:x:1"});
}

// A lookup needs the right kind and the whole identifier. The list of all contacts leaves out
// deleted ones and is nil, not empty, when none remain.
TEST(ContactStore, LookUpsByIdentifierAndTheAllContactsList) {
    StoresFixture fx;
    EXPECT_FALSE(fx.contacts.getAllContacts());  // none at all: nil
    auto a = addContact(fx.contacts, "a", "", "1");
    EXPECT_FALSE(fx.contacts.getAllContacts());  // all deleted: nil, not an empty list
    auto b = addContact(fx.contacts, "b");
    auto c = addContact(fx.contacts, "c");
    c->setValue(Contact::Attr::Deleted, QVariant());  // missing: present
    auto g = addGroup(fx.contacts, "G-1", "group");
    ASSERT_TRUE(fx.contacts.saveChanges());
    EXPECT_EQ(names(fx.contacts.getAllContacts()), (QStringList{"b", "c"}));

    struct Row {
        int kind;
        QString id;
        QString expected;  // null: nil
    };
    // Kind 0 looks among contacts and kind 1 among groups, so a valid identifier with the wrong
    // kind gives nil. So do the unknown kind 2 and an empty identifier.
    const Row rows[] = {{0, a->ContactID(), "a"}, {0, "G-1", {}}, {1, "G-1", "group"},
                        {1, a->ContactID(), {}},  {2, "G-1", {}}, {0, "", {}}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.kind);
        const auto o = fx.contacts.getObject(r.kind, r.id);
        EXPECT_EQ(o ? o->value(r.kind == 0 ? u"ContactName" : u"GroupName").toString() : QString(),
                  r.expected);
    }
    // While the store stays open, a look-up returns the very object already in use, so edits
    // through either pointer are seen by both.
    EXPECT_EQ(fx.contacts.getContactWithID(b->ContactID()), b);
    EXPECT_FALSE(fx.contacts.getContactWithID("unknown"));
    EXPECT_TRUE(fx.contacts.haveObjectWithId("G-1"));
    EXPECT_TRUE(fx.contacts.haveObjectWithId(a->ContactID()));
    // \"G-\" is only the beginning of \"G-1\" and must not be found.
    EXPECT_FALSE(fx.contacts.haveObjectWithId("G-"));

    b->setContactName("changed");
    fx.contacts.rollBack();
    // Rolling back restores the existing object in place; the pointer held here stays valid and
    // shows the saved name again.
    EXPECT_EQ(b->ContactName(), "b");
    EXPECT_TRUE(fx.contacts.removeContact(b));
    // The removed contact is gone from look-ups at once, without a saveOper. Its identifier can
    // still be read because b keeps the object alive.
    EXPECT_FALSE(fx.contacts.getContactWithID(b->ContactID()));
    (void)g;
}

TEST(ContactStore, BeforeAnyLoginNothingOpens) {
    StoresFixture fx;
    // An empty user id means there is no account folder to open. Each call must then answer with
    // nil, 0 or false.
    fx.base.setCurrentUid(QString());
    EXPECT_FALSE(LMContactDataMgr::newContact(fx.contacts));
    EXPECT_FALSE(LMContactDataMgr::newContactGroup(fx.contacts));
    EXPECT_FALSE(fx.contacts.getAllContacts());
    EXPECT_FALSE(fx.contacts.getAllGroups());
    EXPECT_FALSE(fx.contacts.getContactsInGroup(nullptr));
    EXPECT_FALSE(fx.contacts.getContactWithPhoneNumber("13900000001"));
    EXPECT_FALSE(fx.contacts.changedObjects(0));
    EXPECT_EQ(fx.contacts.QueryContactCountByGroupId("1"), 0u);
    EXPECT_FALSE(fx.contacts.haveObjectWithId("1"));
    // Must simply return: with no open store there is nothing to journal or save.
    fx.contacts.saveOper();
    // Comes last so that it covers all the calls above: none of them may create the data folder as
    // a side effect.
    EXPECT_FALSE(QDir(fx.folder + "/UserData").exists());
}
