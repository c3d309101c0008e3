#pragma once
// The address-book synchronisation's texts, as pure functions: the journal of local changes
// ("syncLocalTemp.xml", the body of the request), the request address and body, the server's
// reply, and the verification summary.
//
// The journal:
//   <?xml version="1.0" encoding="UTF-8"?>
//   <ContactUpdate><GroupList><Group>...</Group></GroupList><ContactList><Contact>...
//   </Contact></ContactList></ContactUpdate>
// An entry is a flat element whose children carry texts; its first child is the record's
// identifier ("GroupID", "ContactID"). A record has at most one entry per list.
//
// Any thread; nothing here touches a file or a store. A journal is used by one thread at a time
// (writing it keeps its entries' encoded elements).
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>
#include <list>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace lumora::sync {

using TextChildren = std::vector<std::pair<QString, QString>>;  // element name, text

// ---- journal ----

struct JournalEntry {
    TextChildren children;  // in document order; the first is the identifier
    QString id() const;     // the first child's text ("" when there is none)
    bool operator==(const JournalEntry&) const = default;
};

enum class JournalList { Groups, Contacts };

// The two lists of entries, in order. Replacing a record's entry (put) takes constant time
// however long the journal is: a bulk change journals thousands of records, many of them
// already in the journal. Each entry keeps its element as the document holds it once it has
// been written: the journal is written whole after every change, and only the changed entry
// needs encoding again.
class Journal {
  public:
    Journal() = default;
    Journal(const Journal& o);
    Journal& operator=(const Journal& o);
    Journal(Journal&&) noexcept = default;
    Journal& operator=(Journal&&) noexcept = default;

    // The entries of one list in order (a copy), and the lists themselves.
    std::vector<JournalEntry> groups() const;    // "GroupList"
    std::vector<JournalEntry> contacts() const;  // "ContactList"
    // Hands `fn` each entry of the list in order with its element as the document holds it
    // (appendJournalEntry); stops, returning false, as soon as `fn` returns false.
    bool forEachEncoded(
        JournalList which,
        const std::function<bool(const JournalEntry&, const QByteArray&)>& fn) const;

    // Replaces the record's entry: the first entry with the same identifier leaves the list and
    // `entry` is appended at its end.
    void put(JournalList which, JournalEntry entry);
    // Appends `entry` as it stands (entries read from a file, duplicates included).
    void append(JournalList which, JournalEntry entry);
    // put() of every entry of `later`, list by list in its order: the journal ends as if
    // `later`'s changes had been put here one by one.
    void putAll(Journal&& later);
    // Removes every entry that is still exactly as in `sent` (same list, same children):
    // what the server has received. Entries changed since stay.
    void removeUnchanged(const Journal& sent);
    bool isEmpty() const { return groups_.entries.empty() && contacts_.entries.empty(); }
    // Whether the list has an entry of the record `id`.
    bool contains(JournalList which, const QString& id) const {
        return list(which).byId.count(id) != 0;
    }
    bool operator==(const Journal& o) const {
        return groups_ == o.groups_ && contacts_ == o.contacts_;
    }

  private:
    struct Node {
        JournalEntry entry;
        mutable QByteArray encoded;  // empty until first written
    };
    struct List {
        std::list<Node> entries;
        // Identifier -> its entries, in list order (more than one only in a file made so).
        std::unordered_map<QString, std::vector<std::list<Node>::iterator>> byId;
        void append(JournalEntry entry);
        void reindex();
        bool operator==(const List& o) const;
    };
    List& list(JournalList which) { return which == JournalList::Groups ? groups_ : contacts_; }
    const List& list(JournalList which) const {
        return which == JournalList::Groups ? groups_ : contacts_;
    }

    List groups_, contacts_;
};

// The operation of a journalled change.
enum class JournalOper : int { Deleted = 0, Changed = 1 };

// The contact attributes an entry of a changed contact carries, in element order (after
// "ContactID", "UpdateTime" and "Status").
const QStringList& journalContactAttributes();

// "GroupID", "UpdateTime", "GroupName", then "Status" ("1" changed, "0" deleted; none for any
// other operation number).
JournalEntry groupEntry(const QString& groupId, const QString& updateTime, const QString& groupName,
                        int oper);
// "ContactID", "UpdateTime", "Status"; for a change ("1") then one element per attribute of
// journalContactAttributes(), `valueOf(name)` giving its text.
template <class ValueOf>
JournalEntry contactEntry(const QString& contactId, const QString& updateTime, JournalOper oper,
                          ValueOf&& valueOf) {
    JournalEntry e;
    e.children.emplace_back(QStringLiteral("ContactID"), contactId);
    e.children.emplace_back(QStringLiteral("UpdateTime"), updateTime);
    if (oper == JournalOper::Changed) {
        e.children.emplace_back(QStringLiteral("Status"), QStringLiteral("1"));
        for (const QString& name : journalContactAttributes())
            e.children.emplace_back(name, valueOf(name));
    } else {
        e.children.emplace_back(QStringLiteral("Status"), QStringLiteral("0"));
    }
    return e;
}

// The journal document as UTF-8 XML. Texts are escaped; a carriage return is written as a
// character reference so it survives the reader's line-end normalisation; characters XML 1.0
// cannot carry (other C0 controls, U+FFFE, U+FFFF, unpaired surrogates) are left out.
QByteArray writeJournal(const Journal& journal);
// The pieces writeJournal puts together, for a document written piece by piece: the text before
// the first group, between the lists and after the last contact, and one entry of a list.
extern const char kJournalHead[];
extern const char kJournalBetweenLists[];
extern const char kJournalTail[];
void appendJournalEntry(QByteArray& out, JournalList which, const JournalEntry& entry);

// Reads a journal document; nullopt (with a reason) when it is not XML or lacks the
// "ContactUpdate" root with its "GroupList" and "ContactList".
std::optional<Journal> readJournal(std::string_view bytes, QString* error = nullptr);

// ---- request ----

struct SyncRequestText {
    std::string url;         // address + "?Token=..&TimeStamp=..&VerifyCode=.."
    std::string body;        // "Contacts=" + the journal document (UTF-8, not percent-encoded)
    std::string logAddress;  // what may be logged: host and path only
};

// `timeStamp` empty: "1" (the first synchronisation). Token and time stamp are
// percent-encoded; `journalXml` empty gives the body "Contacts=".
SyncRequestText buildSyncRequest(std::string_view address, const QString& token,
                                 const QString& timeStamp, std::string_view verifyCode,
                                 std::string_view journalXml);

// ---- reply ----

struct ReplyItem {
    enum class Kind { ErrCode, TimeStamp, DeleteAll, GroupList, ContactList };
    Kind kind;
    QString text;                       // ErrCode, TimeStamp, DeleteAll: trimmed
    std::vector<TextChildren> entries;  // GroupList, ContactList: one per child element
};

struct SyncReply {
    std::vector<ReplyItem> items;  // the root's children that count, in document order

    // No "ErrCode" other than "0".
    bool succeeded() const;
    // The last "TimeStamp", nullopt when there is none.
    std::optional<QString> lastTimeStamp() const;
    // Some "DeleteAll" is "1".
    bool deletesAll() const;
};

// The reply's text as UTF-8, decoded as the document says it is encoded: by its byte-order
// mark (UTF-8, UTF-16LE, UTF-16BE); else as UTF-16 without a mark when its first character has
// a zero byte; else by the "encoding" of its XML declaration, UTF-8 when there is none. Read
// leniently where servers are known to slip: GB2312 and GBK are read as GB18030, which holds
// both, and a document labelled UTF-16 whose bytes are single-byte text is read as UTF-8.
// Nullopt (with a reason) when the encoding is unknown or the bytes do not decode as it: no
// byte is replaced or skipped.
std::optional<std::string> replyAsUtf8(std::string_view bytes, QString* error = nullptr);

// Reads the server's reply (replyAsUtf8, then XML); nullopt (with a reason) when its bytes do
// not decode, it is not XML, or a text it holds is no Unicode text (a character reference to
// no character). Children of the root other than the five above, and grandchildren of
// entries, are ignored; element texts are as written (an element without text gives "").
std::optional<SyncReply> parseSyncResult(std::string_view bytes, QString* error = nullptr);

// The integer at the start of a text (after blanks, with an optional sign), nullopt when it
// holds no digits there: how "Status" values are read.
std::optional<long long> leadingInteger(QStringView text);

// ---- verification ----

// "<c><t>N</t>" + "<g n=\"ID\">N</g>" per group + "</c>".
QString verifySummary(qint64 contactCount, const std::vector<std::pair<QString, qint64>>& groups);
// Upper-case hexadecimal MD5 of the text's UTF-8 bytes.
QString md5UpperHex(const QString& text);

}  // namespace lumora::sync
