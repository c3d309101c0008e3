// The synchronisation's texts: journal entries and document, request, reply, verification code,
// and the pinyin initials.
#include <gtest/gtest.h>

#include <QDir>
#include <functional>

#include "LMDataMgr/sync/JournalBatch.h"
#include "LMDataMgr/sync/PinyinTable.h"
#include "LMDataMgr/sync/SyncProtocol.h"
#include "PinnedZone.h"
#include "QtPrinters.h"
#include "platform/testing/TempDir.h"

// Local times in the expected texts are China Standard Time (UTC+8).
LUMORA_PIN_TIME_ZONE("Asia/Shanghai");

using namespace lumora::sync;

namespace {

// Answers the attribute callback with a name for ContactName and a null string for the rest. The
// time defaults to a constant, so two calls with the same arguments give equal entries and can be
// compared whole.
JournalEntry contact(const QString& id, const QString& name, const QString& time = "t") {
    return contactEntry(id, time, JournalOper::Changed, [&](const QString& attr) {
        return attr == u"ContactName" ? name : QString();
    });
}

// Drops the texts and keeps the element names in order, so that a layout can be compared with a
// plain list.
QStringList names(const TextChildren& children) {
    QStringList out;
    for (const auto& c : children)
        out << c.first;
    return out;
}

}  // namespace

TEST(SyncJournal, EntriesHaveTheirElementsInOrder) {
    const auto changed = contact("C1", "张三", "2013-04-09 17:05:03");
    // Three fixed elements come first; ContactGroups is the first of the attributes that follow
    // them.
    EXPECT_EQ(names(changed.children).mid(0, 4),
              QStringList({"ContactID", "UpdateTime", "Status", "ContactGroups"}));
    // 26 children: the three fixed ones and 23 attributes. Attributes without a value are still
    // counted, since the helper supplies a text for ContactName alone.
    EXPECT_EQ(changed.children.size(), 3u + 23u);
    EXPECT_EQ(changed.children.back().first, "IsLunar");
    EXPECT_EQ(changed.children[2].second, "1");
    EXPECT_EQ(changed.id(), "C1");

    // The callback itself fails the test, so this checks that the attributes are not even asked
    // for, which is more than their absence from the result shows.
    const auto deleted = contactEntry("C1", "t", JournalOper::Deleted, [](const QString&) {
        ADD_FAILURE() << "a deleted contact carries no attributes";
        return QString();
    });
    EXPECT_EQ(names(deleted.children), QStringList({"ContactID", "UpdateTime", "Status"}));
    EXPECT_EQ(deleted.children[2].second, "0");

    EXPECT_EQ(names(groupEntry("G", "t", "朋友", 1).children),
              QStringList({"GroupID", "UpdateTime", "GroupName", "Status"}));
    EXPECT_EQ(groupEntry("G", "t", "朋友", 0).children[3].second, "0");
    // A status of 1 or 0 is written as it is; 7 leaves the element out, so the entry ends after
    // GroupName with three children.
    EXPECT_EQ(groupEntry("G", "t", "朋友", 7).children.size(), 3u);  // no Status
}

TEST(SyncJournal, ANewChangeReplacesTheEntryAtTheEnd) {
    Journal j;
    j.put(JournalList::Contacts, contact("A", "a1"));
    j.put(JournalList::Contacts, contact("B", "b1"));
    // The second put of A takes the first one out and appends the new entry, so the order becomes
    // B, A and the text is "a2".
    j.put(JournalList::Contacts, contact("A", "a2"));
    ASSERT_EQ(j.contacts().size(), 2u);
    EXPECT_EQ(j.contacts()[0].id(), "B");
    EXPECT_EQ(j.contacts()[1], contact("A", "a2"));
    // The same identifier in the other list replaces nothing: entries are matched within their own
    // list.
    j.put(JournalList::Groups, groupEntry("A", "t", "g", 1));  // another list
    EXPECT_EQ(j.contacts().size(), 2u);
    EXPECT_EQ(j.groups().size(), 1u);
}

TEST(SyncJournal, ReplacingInAJournalReadFromAFile) {
    // A foreign file may hold a record twice: the first entry is the one replaced.
    auto j = readJournal(
        "<ContactUpdate><GroupList/><ContactList>"
        "<Contact><ContactID>A</ContactID><x>1</x></Contact>"
        "<Contact><ContactID>B</ContactID></Contact>"
        "<Contact><ContactID>A</ContactID><x>2</x></Contact>"
        "</ContactList></ContactUpdate>");
    ASSERT_TRUE(j);
    // From A(1), B, A(2) the put takes out A(1) and appends, which leaves B, A(2), A(new): still
    // three entries.
    j->put(JournalList::Contacts, contact("A", "new"));
    ASSERT_EQ(j->contacts().size(), 3u);
    EXPECT_EQ(j->contacts()[0].id(), "B");
    // children[0] is the ContactID, so children[1] is the <x> that tells the two old entries
    // apart.
    EXPECT_EQ(j->contacts()[1].children[1].second, "2");
    EXPECT_EQ(j->contacts()[2], contact("A", "new"));
    // B leaves the front and goes to the end, so A(2) moves up to index 0 and the order is A(2),
    // A(new), B.
    j->put(JournalList::Contacts, contact("B", "b"));
    EXPECT_EQ(j->contacts()[0].children[1].second, "2");
    EXPECT_EQ(j->contacts()[2], contact("B", "b"));
}

// A batch written piece by piece gives exactly the document of the journal with the batch's
// own journal put into it, the way every journal was written before: same records replaced,
// same order, same bytes, for a journal with a record twice (a file made so), records changed
// twice within the batch, both lists, and texts that need escaping.
TEST(SyncJournal, BatchWrittenPieceByPieceIsTheSameDocument) {
    auto existing = readJournal(
        "<ContactUpdate><GroupList><Group><GroupID>G</GroupID></Group></GroupList><ContactList>"
        "<Contact><ContactID>A</ContactID><x>1</x></Contact>"
        "<Contact><ContactID>B</ContactID></Contact>"
        "<Contact><ContactID>A</ContactID><x>2</x></Contact>"
        "</ContactList></ContactUpdate>");
    ASSERT_TRUE(existing);
    using Put = std::pair<JournalList, JournalEntry>;
    // The second batch comes down to D(d2), B, A(a2) for contacts and G, H for groups, because a
    // later put of the same identifier moves its entry to the end.
    const std::vector<std::vector<Put>> batches = {
        {{JournalList::Contacts, contact("C", "c")}},
        {{JournalList::Contacts, contact("A", "a & <b>")},
         {JournalList::Contacts, contact("D", "d\r\n")},
         {JournalList::Contacts, contact("D", "d2 张三")},
         {JournalList::Groups, groupEntry("G", "t", "g2", 1)},
         {JournalList::Groups, groupEntry("H", "t", "h", 0)},
         {JournalList::Contacts, contact("B", "b")},
         {JournalList::Contacts, contact("A", "a2")}},
    };
    lumora::test::TempDir tmp;
    // Each batch runs against an empty journal, where nothing can be replaced, and against the one
    // holding A twice.
    for (const Journal& start : {Journal{}, *existing}) {
        for (const auto& puts : batches) {
            Journal expected = start;
            Journal alone;
            // Made anew in each round and destroyed at its end, which the check for an empty
            // directory after the loops depends on.
            JournalBatch batch(QString::fromStdString(tmp.path()));
            for (const auto& [which, entry] : puts) {
                // The puts are folded into a journal of their own before they meet the starting
                // one. Put straight into it, the two changes of A would take out both old A
                // entries; folded, they count as one change and take out just the first.
                alone.put(which, entry);
                batch.put(which, entry);
            }
            // putAll is given a copy, because `alone` is compared with the batch's entries further
            // down.
            expected.putAll(Journal(alone));
            QByteArray written;
            ASSERT_TRUE(batch.write(start, [&](std::string_view piece) {
                written.append(piece.data(), qsizetype(piece.size()));
                return true;
            }));
            EXPECT_EQ(written, writeJournal(expected));
            EXPECT_EQ(batch.entries(), alone);
            // A sink that refuses stops the writing.
            int pieces = 0;
            // The sink accepts pieces 1 and 2 and refuses the third, so write must return false
            // after exactly three calls. It also shows that a batch can be written a second time.
            EXPECT_FALSE(batch.write(start, [&](std::string_view) { return ++pieces < 3; }));
            EXPECT_EQ(pieces, 3);
        }
    }
    // The batch's temporary file is gone with it.
    EXPECT_TRUE(QDir(QString::fromStdString(tmp.path())).isEmpty());
}

// A journal written after every change (each entry's element kept from one writing to the next)
// gives the document of the same changes made with no writing in between.
TEST(SyncJournal, WrittenAfterEachChangeAsIfWrittenOnce) {
    using Step = std::function<void(Journal&)>;
    // The steps run in order on one journal. Between them they append, replace, remove, merge and
    // copy, the operations after which a kept element could be out of date.
    const std::vector<Step> steps = {
        [](Journal& j) { j.put(JournalList::Contacts, contact("A", "a")); },
        [](Journal& j) { j.put(JournalList::Contacts, contact("B", "b & <c>")); },
        [](Journal& j) { j.put(JournalList::Groups, groupEntry("G", "t", "g", 1)); },
        [](Journal& j) { j.put(JournalList::Contacts, contact("A", "a2")); },  // moves to the end
        [](Journal& j) { j.put(JournalList::Contacts, contact("C", "c")); },
        [](Journal& j) {
            // The entry for B equals the one put earlier, so removeUnchanged takes it out and
            // leaves A and C.
            Journal sent;
            sent.put(JournalList::Contacts, contact("B", "b & <c>"));
            j.removeUnchanged(sent);
        },
        [](Journal& j) {
            Journal later;
            later.put(JournalList::Contacts, contact("C", "c2"));
            later.put(JournalList::Groups, groupEntry("H", "t", "h", 0));
            j.putAll(std::move(later));
        },
        [](Journal& j) { j = Journal(j); },  // a copy keeps what was written
        [](Journal& j) { j.put(JournalList::Contacts, contact("A", "a3")); },
    };
    // `written` lives through all steps and is serialised after each one. `once` is rebuilt from
    // nothing for each n and serialised a single time, so a stale or missing kept element shows up
    // as a difference at the step that caused it.
    Journal written;
    for (std::size_t n = 1; n <= steps.size(); ++n) {
        steps[n - 1](written);
        Journal once;
        for (std::size_t i = 0; i < n; ++i)
            steps[i](once);
        EXPECT_EQ(writeJournal(written), writeJournal(once)) << "after step " << n;
    }
}

TEST(SyncJournal, OnlyEntriesUnchangedSinceSendingAreRemoved) {
    Journal j;
    j.put(JournalList::Contacts, contact("A", "a"));
    j.put(JournalList::Contacts, contact("B", "b"));
    j.put(JournalList::Groups, groupEntry("G", "t", "g", 1));
    // A copy, not a reference: it has to keep the state at sending while the journal goes on
    // changing.
    const Journal sent = j;
    j.put(JournalList::Contacts, contact("B", "b-edited"));  // during the transfer
    j.put(JournalList::Contacts, contact("C", "c"));         // new during the transfer
    // Whole entries are compared, not identifiers. A and G equal what was sent and go; B has the
    // same identifier but another text and stays, and C was never sent.
    j.removeUnchanged(sent);
    ASSERT_EQ(j.contacts().size(), 2u);
    EXPECT_EQ(j.contacts()[0], contact("B", "b-edited"));
    EXPECT_EQ(j.contacts()[1].id(), "C");
    EXPECT_TRUE(j.groups().empty());
}

TEST(SyncJournal, DocumentRoundTripsAwkwardTexts) {
    Journal j;
    j.put(JournalList::Groups, groupEntry("G<1>", "t", "a&b \"q\" 'x'", 1));
    // An XML parser turns a literal CR LF into a single LF, so the text comes back equal only if
    // the carriage return is written as a character reference. The tab and the trailing blanks
    // must survive as well.
    j.put(JournalList::Contacts, contact("C1", "line1\r\nline2\ttab  "));
    j.put(JournalList::Contacts, contact("C2", "emoji \U0001F600 张三"));
    j.put(JournalList::Contacts,
          contactEntry("C3", "t", JournalOper::Deleted, [](const QString&) { return QString(); }));
    const QByteArray xml = writeJournal(j);
    EXPECT_TRUE(xml.startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ContactUpdate>"));
    EXPECT_TRUE(xml.contains("<GroupList><Group><GroupID>G&lt;1&gt;</GroupID>"));
    const auto back = readJournal(xml.toStdString());
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, j);

    // An empty journal still has both lists, each with an opening and a closing tag, and a line
    // feed at the end. The comparison is by bytes.
    EXPECT_EQ(writeJournal(Journal{}),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ContactUpdate><GroupList></GroupList>"
              "<ContactList></ContactList></ContactUpdate>\n");
}

TEST(SyncJournal, CharactersXmlCannotCarryAreLeftOut) {
    Journal j;
    // The literal is split after each hex escape, because the letters b and c are hex digits and
    // would be read as part of it. The lone surrogate is added as a QChar since a string literal
    // cannot name one.
    j.put(JournalList::Contacts, contact("C", QStringLiteral("a\x01"
                                                             "b\x1F"
                                                             "c\uFFFE") +
                                                  QChar(0xD800) + QStringLiteral("d")));
    const auto back = readJournal(writeJournal(j).toStdString());
    ASSERT_TRUE(back);
    // Held in a variable so that the children looped over below outlive the expression even if
    // contacts() returns by value.
    const auto backContacts = back->contacts();
    for (const auto& [name, text] : backContacts[0].children) {
        if (name == u"ContactName") {
            EXPECT_EQ(text, "abcd");
        }
    }
}

TEST(SyncJournal, UnreadableJournals) {
    // After the two texts that are no XML come a document cut off before its root closes, one with
    // another root, and one without a ContactList.
    const char* cases[] = {
        "",
        "not xml",
        "<ContactUpdate><GroupList></GroupList>",
        "<Other><GroupList/><ContactList/></Other>",
        "<ContactUpdate><GroupList/></ContactUpdate>",
    };
    for (const char* c : cases) {
        QString why;
        EXPECT_FALSE(readJournal(c, &why)) << c;
        EXPECT_FALSE(why.isEmpty()) << c;
    }
    // Reading accepts the two lists in either order, although writing puts GroupList first.
    EXPECT_TRUE(readJournal("<ContactUpdate><ContactList/><GroupList/></ContactUpdate>"));
}

TEST(SyncRequest, AddressAndBody) {
    // An empty time stamp is sent as 1. The token is percent-encoded, so + / = become %2B %2F %3D,
    // while the journal goes into the body as it is. The address meant for the log has neither
    // scheme nor query and so does not show the token.
    const auto r = buildSyncRequest("http://ab.example/sync", "tok+/=", "", "", "<x/>");
    EXPECT_EQ(r.url, "http://ab.example/sync?Token=tok%2B%2F%3D&TimeStamp=1&VerifyCode=");
    EXPECT_EQ(r.body, "Contacts=<x/>");
    EXPECT_EQ(r.logAddress, "ab.example/sync");

    const auto later =
        buildSyncRequest("http://ab.example/sync", "abc", "2013-04-09 09:05:03", "", "");
    // The blank becomes %20 and the colons %3A; the hyphens stay.
    EXPECT_EQ(later.url,
              "http://ab.example/sync?Token=abc&TimeStamp=2013-04-09%2009%3A05%3A03&VerifyCode=");
    EXPECT_EQ(later.body, "Contacts=");
}

TEST(SyncReply, ChildrenInDocumentOrder) {
    const auto reply = parseSyncResult(R"(<?xml version="1.0"?>
<Result>
  <TimeStamp> 20130409 </TimeStamp>
  <Unknown>x</Unknown>
  <GroupList><Group><GroupID>G1</GroupID><GroupName> 朋友 </GroupName><Extra><a/></Extra></Group></GroupList>
  <ErrCode>0</ErrCode>
  <ContactList><Any><ContactID>C1</ContactID><Mobile/></Any><Contact/></ContactList>
  <DeleteAll>1</DeleteAll>
  <TimeStamp>20130410</TimeStamp>
</Result>)");
    ASSERT_TRUE(reply);
    using K = ReplyItem::Kind;
    std::vector<K> kinds;
    for (const auto& i : reply->items)
        kinds.push_back(i.kind);
    // Unknown elements are dropped, and a repeated element gives a second item instead of
    // overwriting the first.
    EXPECT_EQ(kinds, (std::vector<K>{K::TimeStamp, K::GroupList, K::ErrCode, K::ContactList,
                                     K::DeleteAll, K::TimeStamp}));
    // The time stamp loses the blanks around it, unlike the texts inside list entries.
    EXPECT_EQ(reply->items[0].text, "20130409");
    const TextChildren group = reply->items[1].entries.at(0);
    ASSERT_EQ(group.size(), 3u);
    EXPECT_EQ(group[1], (std::pair<QString, QString>("GroupName", " 朋友 ")));  // kept as written
    // Extra holds an element but no text of its own, so it counts as a child with an empty text.
    EXPECT_EQ(group[2].second, "");
    // Entries are taken whatever their element is called, here Any and Contact, and an empty
    // element still gives an entry, one without children.
    ASSERT_EQ(reply->items[3].entries.size(), 2u);
    EXPECT_EQ(reply->items[3].entries[0][1], (std::pair<QString, QString>("Mobile", "")));
    EXPECT_TRUE(reply->items[3].entries[1].empty());
    EXPECT_TRUE(reply->succeeded());
    EXPECT_TRUE(reply->deletesAll());
    // Of several time stamps the last one counts: 20130410, not 20130409.
    EXPECT_EQ(reply->lastTimeStamp(), "20130410");
}

// Where the declaration is and what it names (the encodings themselves: SyncTest's table).
TEST(SyncReply, DeclaredEncodings) {
    // `utf8` is the expected text, or nullopt where the bytes do not fit the encoding that applies
    // and the reply must be refused.
    struct Case {
        std::string bytes;
        std::optional<std::string> utf8;
    } cases[] = {
        {"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><R>\xE9</R>",
         "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><R>\xC3\xA9</R>"},
        {"<?xml version=\"1.0\"?><R>\xE9</R>", std::nullopt},  // none named: UTF-8
        {"<?xml version=\"1.0\" encoding=\"\"?><R>a</R>",
         "<?xml version=\"1.0\" encoding=\"\"?><R>a</R>"},
        // Not a declaration: a processing instruction, a declaration after the root.
        {"<?xml-stylesheet encoding=\"GBK\"?><R>\xD5\xC5</R>", std::nullopt},
        {"<R>\xD5\xC5</R><?xml version=\"1.0\" encoding=\"GBK\"?>", std::nullopt},
        {"<?xml version=\"1.0\" encoding=\"GBK\"?><R>\xD5\xC5</R>",
         "<?xml version=\"1.0\" encoding=\"GBK\"?><R>\xE5\xBC\xA0</R>"},
        {"", ""},
    };
    for (const auto& c : cases) {
        QString why;
        // The declaration itself is not rewritten: the result for the GBK case holds UTF-8 bytes
        // but still says GBK, so whatever parses it must not go by that name again.
        const auto text = replyAsUtf8(c.bytes, &why);
        EXPECT_EQ(text, c.utf8) << c.bytes;
        // The reason is filled in exactly when there is no text, so callers can log it without a
        // check of their own.
        EXPECT_EQ(why.isEmpty(), text.has_value()) << c.bytes;
    }
}

TEST(SyncReply, Outcomes) {
    // A missing ErrCode counts as success, but one that is present and empty does not. DeleteAll
    // takes effect for 1, also with line breaks around it, and not for 0.
    struct Case {
        const char* xml;
        bool parses, succeeded, deletesAll;
        std::optional<QString> stamp;
    } cases[] = {
        {"<R><ErrCode>0</ErrCode></R>", true, true, false, std::nullopt},
        {"<R><ErrCode>1</ErrCode><TimeStamp>5</TimeStamp></R>", true, false, false, "5"},
        {"<R><TimeStamp>5</TimeStamp><ErrCode>-1</ErrCode></R>", true, false, false, "5"},
        {"<R><ErrCode></ErrCode></R>", true, false, false, std::nullopt},
        {"<R/>", true, true, false, std::nullopt},
        {"<R><DeleteAll>0</DeleteAll></R>", true, true, false, std::nullopt},
        {"<R><DeleteAll>\n1\n</DeleteAll></R>", true, true, true, std::nullopt},
        {"<R><ErrCode>0</ErrCode>", false, false, false, std::nullopt},
        {"garbage", false, false, false, std::nullopt},
        {"", false, false, false, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto r = parseSyncResult(c.xml);
        ASSERT_EQ(r.has_value(), c.parses) << c.xml;
        if (!r)
            continue;
        EXPECT_EQ(r->succeeded(), c.succeeded) << c.xml;
        EXPECT_EQ(r->deletesAll(), c.deletesAll) << c.xml;
        EXPECT_EQ(r->lastTimeStamp(), c.stamp) << c.xml;
    }
}

TEST(SyncReply, StatusNumbers) {
    // Blanks and a sign may come before the digits, and reading stops at the first other
    // character, so "01x" gives 1. Without a single digit the result is nullopt, which keeps an
    // empty text apart from "0".
    struct Case {
        const char* text;
        std::optional<long long> value;
    } cases[] = {{"0", 0},           {"1", 1},   {" 0 ", 0},         {"+1", 1},
                 {"-3", -3},         {"01x", 1}, {"", std::nullopt}, {"x", std::nullopt},
                 {"-", std::nullopt}};
    for (const auto& c : cases)
        EXPECT_EQ(leadingInteger(QString::fromUtf8(c.text)), c.value) << c.text;
}

TEST(SyncVerify, SummaryAndDigest) {
    EXPECT_EQ(verifySummary(0, {}), "<c><t>0</t></c>");
    // The total is passed in and not added up from the groups: 3 in all against 2 and 0, as when
    // one contact belongs to no group.
    const QString s = verifySummary(3, {{"G1", 2}, {"G2", 0}});
    EXPECT_EQ(s, "<c><t>3</t><g n=\"G1\">2</g><g n=\"G2\">0</g></c>");
    // Digests from python's hashlib.
    EXPECT_EQ(md5UpperHex("<c><t>0</t></c>"), "7A4C00DD291E3AFB52D87E0D1B5AE7AE");
    EXPECT_EQ(md5UpperHex(s), "17C8FF98795682F53DDC2C4F9B79363A");
}

TEST(Pinyin, InitialsAndOtherCodeUnits) {
    // Outside the table's range the result is the low byte of the code unit: 0x4DFF gives 0xFF,
    // 0xFF21 gives 0x21, and ASCII characters come back unchanged.
    struct Case {
        char16_t unit;
        char letter;
    } cases[] = {
        {u'\u4E00', 'y'},
        {u'\u4E2D', 'z'},
        {u'\u56FD', 'g'},
        {u'\u5F20', 'z'},
        {u'\u674E', 'l'},
        {u'\u738B', 'w'},
        {u'\u9FA5', 'y'},
        {u'\u5159', 's'},  // by hand
        {u'A', 'A'},
        {u'z', 'z'},
        {u'7', '7'},
        {u'\u4DFF', char(0xFF)},
        {u'\u9FA6', char(0xA6)},
        {u'\uFF21', char(0x21)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(pinyinFirstLetter(c.unit), c.letter) << std::hex << unsigned(c.unit);

    int counts[26] = {};
    for (unsigned u = kPinyinFirst; u <= kPinyinLast; ++u) {
        const char l = pinyinFirstLetter(static_cast<unsigned short>(u));
        // An ASSERT, since a value outside a to z would index past the ends of `counts` on the
        // next line.
        ASSERT_TRUE(l >= 'a' && l <= 'z') << std::hex << u;
        ++counts[l - 'a'];
    }
    // No pinyin syllable begins with i, u or v. Counts cannot be negative, so a sum of 0 means
    // that each of the three is 0.
    EXPECT_EQ(counts['i' - 'a'] + counts['u' - 'a'] + counts['v' - 'a'], 0);
}
