/*
 * Turns contact and group changes into the journal XML and back, builds the request that carries
 * the journal, and reads the server's reply into typed items. On the way out, entries enter a
 * Journal through put or append and are encoded by appendJournalEntry; on the way in, replyAsUtf8
 * settles the encoding before parseSyncResult walks the XML. A reply that cannot be decoded or
 * parsed yields no items but an error text. Each journal list pairs its ordered entries with an
 * index by id that holds iterators into them, so whatever adds or removes entries must keep both
 * in step.
 */
#include "LMDataMgr/sync/SyncProtocol.h"

#include <openssl/evp.h>

#include <QByteArrayView>
#include <algorithm>
#include <iterator>
#include <unordered_map>

#include "platform/core/Iconv.h"
#include "platform/http/Url.h"
#include "platform/xml/SafeXml.h"

namespace lumora::sync {
namespace {

// The character ranges XML 1.0 allows. Surrogate code points (D800 to DFFF) fall outside them, so
// a caller working on UTF-16 units has to deal with pairs before asking, as appendEscaped does.
bool isXmlChar(char32_t c) {
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
           (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

// Appends the UTF-8 form of `text` without a temporary array: a journal holds hundreds of
// thousands of short texts.
void appendUtf8(QByteArray& out, QStringView text) {
    // The old length is remembered so that the text can be started again from there when a
    // surrogate turns up half-way.
    const qsizetype at = out.size();
    out.resize(at + text.size() * 3);  // at most 3 bytes for each unit outside surrogates
    char* p = out.data() + at;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u < 0x80) {
            *p++ = char(u);
        } else if (u < 0x800) {
            *p++ = char(0xC0 | (u >> 6));
            *p++ = char(0x80 | (u & 0x3F));
        } else if (!c.isSurrogate()) {
            *p++ = char(0xE0 | (u >> 12));
            *p++ = char(0x80 | ((u >> 6) & 0x3F));
            *p++ = char(0x80 | (u & 0x3F));
        } else {
            // A surrogate pair needs one four-byte sequence for two units, which this loop cannot
            // form. What was written for this text is dropped and the whole text goes through
            // toUtf8 instead.
            out.truncate(at);
            out += text.toUtf8();
            return;
        }
    }
    // Cuts off the unused part of the three-bytes-a-unit reserve; without this the output would
    // keep stray bytes after the text.
    out.truncate(p - out.constData());
}

// The text without the characters XML 1.0 cannot carry (other C0 controls, U+FFFE, U+FFFF,
// unpaired surrogates), escaped.
void appendEscaped(QByteArray& out, const QString& text) {
    // Most texts need nothing: one conversion, no copies.
    const bool plain = std::all_of(text.cbegin(), text.cend(), [](QChar c) {
        const char16_t u = c.unicode();
        // A carriage return is not plain and takes the slow way, although isXmlChar accepts it and
        // it is kept there. Surrogates take that way too, since only there are pairs told from
        // lone halves.
        return (u >= 0x20 || u == '\t' || u == '\n') && u != '&' && u != '<' && u != '>' &&
               u != '"' && !c.isSurrogate() && u < 0xFFFE;
    });
    if (plain) {
        appendUtf8(out, text);
        return;
    }
    QString clean;
    clean.reserve(text.size());
    const QChar* s = text.constData();
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        if (s[i].isHighSurrogate() && i + 1 < n && s[i + 1].isLowSurrogate()) {
            clean += s[i];
            // Steps over the low half as well; otherwise the next round would see it as unpaired
            // and drop it.
            clean += s[++i];
        } else if (!s[i].isSurrogate() && isXmlChar(s[i].unicode())) {
            clean += s[i];
        }
    }
    out += lumora::escapeXml(clean.toStdString());
}

// Child names are written unescaped, so they must already be valid element names; only the texts
// pass through appendEscaped. An entry without children still gives "<Group></Group>", so an
// encoded entry is not empty.
void appendEntry(QByteArray& out, const char* element, const JournalEntry& e) {
    out += '<';
    out += element;
    out += '>';
    for (const auto& [name, text] : e.children) {
        out += '<';
        appendUtf8(out, name);
        out += '>';
        appendEscaped(out, text);
        out += "</";
        appendUtf8(out, name);
        out += '>';
    }
    out += "</";
    out += element;
    out += '>';
}

// `damaged`, when given, is set for a text that is no UTF-8: what a character reference to no
// character (a surrogate, a value past U+10FFFF) leaves, which would otherwise become U+FFFD.
QString textOf(const TiXmlElement* e, bool* damaged = nullptr) {
    const char* t = e->GetText();
    // An element without text, such as an empty Email, has a null text here. The null QString
    // compares equal to an empty one, so an empty value still matches after being written and read
    // back.
    if (!t)
        return QString();
    if (damaged && !QByteArrayView(t).isValidUtf8())
        *damaged = true;
    return QString::fromUtf8(t);
}

// Keeps document order and repeated names. The order matters because JournalEntry::id takes the
// first child as the id.
TextChildren childTexts(const TiXmlElement* parent, bool* damaged = nullptr) {
    TextChildren out;
    for (const TiXmlElement* c = parent->FirstChildElement(); c; c = c->NextSiblingElement())
        out.emplace_back(QString::fromUtf8(c->Value()), textOf(c, damaged));
    return out;
}

bool isXmlSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The "encoding" of the XML declaration that opens `bytes` (blanks before it allowed); empty
// when there is no declaration or it names none.
std::string_view declaredEncoding(std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size() && isXmlSpace(bytes[i]))
        ++i;
    const std::string_view rest = bytes.substr(i);
    // The blank after "<?xml" rules out other instructions that merely begin with these letters,
    // such as "<?xml-stylesheet".
    if (!rest.starts_with("<?xml") || rest.size() < 6 || !isXmlSpace(rest[5]))
        return {};
    // The blank at index 5 means "?>" is found at 6 or later, so the subtraction cannot wrap. With
    // no "?>" at all the length is huge and substr clamps it to the end of the bytes.
    const std::string_view decl = rest.substr(5, rest.find("?>") - 5);
    std::size_t at = decl.find("encoding");
    if (at == std::string_view::npos)
        return {};
    at += 8;
    while (at < decl.size() && isXmlSpace(decl[at]))
        ++at;
    if (at >= decl.size() || decl[at] != '=')
        return {};
    ++at;
    while (at < decl.size() && isXmlSpace(decl[at]))
        ++at;
    if (at >= decl.size() || (decl[at] != '"' && decl[at] != '\''))
        return {};
    // The value ends at the same kind of quote that opened it. The result is a view into the
    // caller's bytes and is valid only as long as they are.
    const std::size_t close = decl.find(decl[at], at + 1);
    if (close == std::string_view::npos)
        return {};
    return decl.substr(at + 1, close - at - 1);
}

// An encoding name as XML writes one ([A-Za-z][A-Za-z0-9._-]*), upper-cased; empty when it is
// none (nothing else reaches iconv: no "//" suffix that would make it skip bytes).
std::string encodingName(std::string_view name) {
    if (name.empty() || name.size() > 40 ||
        !((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z')))
        return {};
    std::string out;
    for (const char c : name) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                        (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
        if (!ok)
            return {};
        // Upper-casing by hand covers ASCII only and does not depend on the locale.
        // eightBitEncoding compares exactly, so it relies on this form.
        out += (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c;
    }
    return out;
}

// The encoding an 8-bit document's declared name is read as: "" for UTF-8.
std::string eightBitEncoding(const std::string& declared) {
    static const char* const kUtf8[] = {"UTF-8", "UTF8"};
    // A declaration that says UTF-16 was itself read as single bytes: the document cannot be
    // UTF-16. Servers that build the text as UTF-16 and send it as UTF-8 write exactly that.
    static const char* const kLabelledUtf16[] = {"UTF-16", "UTF-16LE",        "UTF-16BE",
                                                 "UCS-2",  "ISO-10646-UCS-2", "UNICODE"};
    // Servers that declare GB2312 send GBK characters beyond it; GB18030 holds both.
    static const char* const kGbFamily[] = {"GB2312", "GBK", "CP936", "X-GBK", "GB18030"};
    auto in = [&](const auto& names) {
        return std::any_of(std::begin(names), std::end(names),
                           [&](const char* n) { return declared == n; });
    };
    // For example a declared "gb2312" arrives as "GB2312" and is read as GB18030, "UTF-16" is read
    // as UTF-8, and "BIG5" is passed on unchanged for iconv to accept or refuse.
    if (declared.empty() || in(kUtf8) || in(kLabelledUtf16))
        return {};
    if (in(kGbFamily))
        return "GB18030";
    return declared;
}

// Takes every child element as one entry whatever its tag; which list it belongs to is decided by
// the caller.
std::vector<JournalEntry> readEntries(const TiXmlElement* list) {
    std::vector<JournalEntry> out;
    for (const TiXmlElement* e = list->FirstChildElement(); e; e = e->NextSiblingElement())
        out.push_back(JournalEntry{childTexts(e)});
    return out;
}

}  // namespace

// The id is the text of the first child by position, not by name, so whoever builds an entry must
// put the id first. An entry without children has a null id.
QString JournalEntry::id() const {
    return children.empty() ? QString() : children.front().second;
}

// Only the entries are copied. The index of the other journal holds iterators into its own lists,
// so both indexes are built anew over the copied nodes.
Journal::Journal(const Journal& o)
    : groups_{o.groups_.entries, {}}, contacts_{o.contacts_.entries, {}} {
    groups_.reindex();
    contacts_.reindex();
}

Journal& Journal::operator=(const Journal& o) {
    if (this != &o) {
        // The copy is complete before this journal is touched, so an exception while copying
        // leaves it as it was.
        Journal copy(o);
        *this = std::move(copy);
    }
    return *this;
}

std::vector<JournalEntry> Journal::groups() const {
    std::vector<JournalEntry> out;
    out.reserve(groups_.entries.size());
    for (const Node& n : groups_.entries)
        out.push_back(n.entry);
    return out;
}

std::vector<JournalEntry> Journal::contacts() const {
    std::vector<JournalEntry> out;
    out.reserve(contacts_.entries.size());
    for (const Node& n : contacts_.entries)
        out.push_back(n.entry);
    return out;
}

// Walks one list in order and hands out each entry with its XML, which is built on first use and
// kept in the node. A journal rewritten after each change thus encodes only the new entries. The
// walk ends, with false, as soon as fn returns false. The kept XML is written from a const method,
// so one journal must not be walked by two threads at once.
bool Journal::forEachEncoded(
    JournalList which,
    const std::function<bool(const JournalEntry&, const QByteArray&)>& fn) const {
    for (const Node& n : list(which).entries) {
        if (n.encoded.isEmpty())
            appendJournalEntry(n.encoded, which, n.entry);
        if (!fn(n.entry, n.encoded))
            return false;
    }
    return true;
}

void Journal::List::append(JournalEntry entry) {
    // The id is taken before the entry is moved into its node, where it could no longer be read
    // from the parameter.
    QString id = entry.id();
    entries.push_back(Node{std::move(entry), {}});
    // Entries sharing an id are indexed oldest first, an order put relies on.
    byId[std::move(id)].push_back(std::prev(entries.end()));
}

void Journal::List::reindex() {
    byId.clear();
    for (auto it = entries.begin(); it != entries.end(); ++it)
        byId[it->entry.id()].push_back(it);
}

// Compares the entries in order; whether their XML has been built yet makes no difference.
bool Journal::List::operator==(const List& o) const {
    return std::equal(entries.begin(), entries.end(), o.entries.begin(), o.entries.end(),
                      [](const Node& a, const Node& b) { return a.entry == b.entry; });
}

// Replaces the oldest entry with the same id, and the new one goes to the end rather than into the
// old place. With entries A, B and a new A the list becomes B, A. If a file held an id twice, one
// put removes only the first of them.
void Journal::put(JournalList which, JournalEntry entry) {
    List& l = list(which);
    if (const auto found = l.byId.find(entry.id()); found != l.byId.end()) {
        auto& at = found->second;
        l.entries.erase(at.front());
        at.erase(at.begin());
        // An id with no entries left must leave the index, because the next put for it calls
        // front() without checking for an empty vector.
        if (at.empty())
            l.byId.erase(found);
    }
    l.append(std::move(entry));
}

void Journal::append(JournalList which, JournalEntry entry) {
    list(which).append(std::move(entry));
}

// Merges a later journal in its own order, so its entries win over older ones with the same id and
// follow the untouched ones.
void Journal::putAll(Journal&& later) {
    for (const JournalList which : {JournalList::Groups, JournalList::Contacts}) {
        for (auto& n : later.list(which).entries)
            put(which, std::move(n.entry));
    }
    // The loop emptied the entries by moving them out, while the nodes and the index were still
    // there; the reset leaves a consistent empty journal.
    later = Journal{};
}

// Drops each entry that equals the one sent under its id, in all children including the update
// time. A contact sent as "Ann" and renamed "Anna" during the request differs and stays for the
// next synchronisation, as does one that was not sent at all.
void Journal::removeUnchanged(const Journal& sent) {
    auto prune = [](List& now, const List& was) {
        std::unordered_map<QString, const JournalEntry*> byId;
        // The map points into the sent journal, which must stay unchanged while pruning runs.
        for (const auto& n : was.entries)
            byId.emplace(n.entry.id(), &n.entry);
        now.entries.remove_if([&](const Node& n) {
            const auto it = byId.find(n.entry.id());
            return it != byId.end() && *it->second == n.entry;
        });
        // remove_if has destroyed nodes that the index still pointed to.
        now.reindex();
    };
    prune(groups_, sent.groups_);
    prune(contacts_, sent.contacts_);
}

const QStringList& journalContactAttributes() {
    static const QStringList names = {
        "ContactGroups",   "ContactName",    "Mobile",          "Mobile2",       "Email",
        "Email2",          "PhoneNumber",    "FaxNumber",       "MSN_ID",        "QQ_ID",
        "ContactNickName", "Gender",         "Birthday",        "Constellation", "BloodType",
        "HomeAddress",     "HomeZipCode",    "HomePhoneNumber", "Company",       "CompanyAddress",
        "CompanyZipCode",  "BusinessMobile", "IsLunar"};
    return names;
}

JournalEntry groupEntry(const QString& groupId, const QString& updateTime, const QString& groupName,
                        int oper) {
    JournalEntry e;
    // GroupID has to come first, since JournalEntry::id reads the first child.
    e.children.emplace_back(QStringLiteral("GroupID"), groupId);
    e.children.emplace_back(QStringLiteral("UpdateTime"), updateTime);
    e.children.emplace_back(QStringLiteral("GroupName"), groupName);
    // A changed group gets Status 1 and a deleted one Status 0; with any other operation the entry
    // has no Status child.
    if (oper == int(JournalOper::Changed))
        e.children.emplace_back(QStringLiteral("Status"), QStringLiteral("1"));
    else if (oper == int(JournalOper::Deleted))
        e.children.emplace_back(QStringLiteral("Status"), QStringLiteral("0"));
    return e;
}

// The three fixed pieces of a journal document: head, groups, between, contacts, tail. Their
// element names must agree with those readJournal asks for, or a written journal could not be read
// again.
const char kJournalHead[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ContactUpdate><GroupList>";
const char kJournalBetweenLists[] = "</GroupList><ContactList>";
const char kJournalTail[] = "</ContactList></ContactUpdate>\n";

void appendJournalEntry(QByteArray& out, JournalList which, const JournalEntry& entry) {
    appendEntry(out, which == JournalList::Groups ? "Group" : "Contact", entry);
}

QByteArray writeJournal(const Journal& journal) {
    QByteArray out = kJournalHead;
    const auto add = [&](const JournalEntry&, const QByteArray& encoded) {
        // Each piece of XML is appended as it comes; returning true keeps the walk going to the
        // end of the list.
        out += encoded;
        return true;
    };
    journal.forEachEncoded(JournalList::Groups, add);
    out += kJournalBetweenLists;
    journal.forEachEncoded(JournalList::Contacts, add);
    out += kJournalTail;
    return out;
}

std::optional<Journal> readJournal(std::string_view bytes, QString* error) {
    TiXmlDocument doc;
    std::string why;
    if (!parseXml(doc, bytes, &why)) {
        if (error)
            *error = QString::fromStdString(why);
        return std::nullopt;
    }
    // The root is used at once, so this relies on parseXml succeeding only for a document that has
    // a root element.
    const TiXmlElement* root = doc.RootElement();
    const TiXmlElement* groups = root->FirstChildElement("GroupList");
    const TiXmlElement* contacts = root->FirstChildElement("ContactList");
    if (std::string_view(root->Value()) != "ContactUpdate" || !groups || !contacts) {
        if (error)
            *error =
                QStringLiteral("not a journal: no ContactUpdate with GroupList and ContactList");
        return std::nullopt;
    }
    Journal j;
    // append and not put: the file's order is kept, and so are entries that repeat an id.
    for (auto& e : readEntries(groups))
        j.append(JournalList::Groups, std::move(e));
    for (auto& e : readEntries(contacts))
        j.append(JournalList::Contacts, std::move(e));
    return j;
}

SyncRequestText buildSyncRequest(std::string_view address, const QString& token,
                                 const QString& timeStamp, std::string_view verifyCode,
                                 std::string_view journalXml) {
    SyncRequestText r;
    // Without an earlier time stamp the request asks with "1", so the query reads "&TimeStamp=1".
    const QString stamp = timeStamp.isEmpty() ? QStringLiteral("1") : timeStamp;
    r.url.assign(address);
    // The address must not carry a query of its own, as the "?" is added here.
    r.url += "?Token=" + http::escapeComponent(token.toStdString());
    r.url += "&TimeStamp=" + http::escapeComponent(stamp.toStdString());
    r.url += "&VerifyCode=" + http::escapeComponent(verifyCode);
    r.body = "Contacts=";
    r.body.append(journalXml);
    // Made from the bare address and not from the finished URL, so the token stays out of the text
    // meant for logs.
    r.logAddress = http::hostAndPath(address);
    return r;
}

// A reply without any ErrCode counts as successful. An empty ErrCode counts as a failure because
// its text is not "0", and with several of them a single failing one decides.
bool SyncReply::succeeded() const {
    return std::none_of(items.begin(), items.end(), [](const ReplyItem& i) {
        return i.kind == ReplyItem::Kind::ErrCode && i.text != u"0";
    });
}

// The last TimeStamp in document order wins. An empty element still gives a value, an empty text,
// which differs from the nullopt of a reply without one.
std::optional<QString> SyncReply::lastTimeStamp() const {
    std::optional<QString> out;
    for (const auto& i : items) {
        if (i.kind == ReplyItem::Kind::TimeStamp)
            out = i.text;
    }
    return out;
}

// Only the exact text "1" orders the deletion; "0", "true" or an empty element does not.
bool SyncReply::deletesAll() const {
    return std::any_of(items.begin(), items.end(), [](const ReplyItem& i) {
        return i.kind == ReplyItem::Kind::DeleteAll && i.text == u"1";
    });
}

// Decides by the bytes first and by the declaration last: a byte order mark, then the zero-byte
// pattern of unmarked UTF-16, then the declared name. The mark is cut off, and a marked reply is
// read by its mark whatever it declares. Text that does not fit the chosen encoding is refused
// rather than repaired.
std::optional<std::string> replyAsUtf8(std::string_view bytes, QString* error) {
    auto fail = [&](const QString& why) -> std::optional<std::string> {
        if (error)
            *error = why;
        return std::nullopt;
    };
    auto fromUtf16 = [&](const char* order, std::string_view units) {
        auto text = lumora::convertStrictly("UTF-8", order, units);
        return text ? std::move(text)
                    : fail(QStringLiteral("the reply is not %1 text").arg(QLatin1String(order)));
    };
    auto validUtf8 = [&](std::string_view text, const QString& why) {
        return QByteArrayView(text.data(), qsizetype(text.size())).isValidUtf8()
                   ? std::optional<std::string>(text)
                   : fail(why);
    };
    // The cast matters where char is signed: a byte such as 0xE4 would be negative there and pass
    // the test for being below 0x80.
    const auto b = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    if (bytes.starts_with("\xEF\xBB\xBF"))
        return validUtf8(bytes.substr(3), QStringLiteral("the reply is not UTF-8 text"));
    if (bytes.starts_with("\xFF\xFE"))
        return fromUtf16("UTF-16LE", bytes.substr(2));
    if (bytes.starts_with("\xFE\xFF"))
        return fromUtf16("UTF-16BE", bytes.substr(2));
    // No mark: an XML document begins with an ASCII character, whose other byte is zero in
    // UTF-16.
    if (bytes.size() >= 2 && b(0) != 0 && b(0) < 0x80 && b(1) == 0)
        return fromUtf16("UTF-16LE", bytes);
    // "<" is the byte 3C, so 3C 00 at the start means little-endian and 00 3C big-endian.
    if (bytes.size() >= 2 && b(0) == 0 && b(1) != 0 && b(1) < 0x80)
        return fromUtf16("UTF-16BE", bytes);

    const std::string_view declared = declaredEncoding(bytes);
    const std::string name = encodingName(declared);
    // A name that was written but is malformed is refused instead of being taken for UTF-8. A
    // missing or empty name goes on and is read as UTF-8.
    if (!declared.empty() && name.empty())
        return fail(QStringLiteral("the reply declares an encoding that is none"));
    const std::string encoding = eightBitEncoding(name);
    // The message names the declared encoding when it was something like "UCS-2", so the log shows
    // why UTF-8 was tried.
    if (encoding.empty())
        return validUtf8(bytes, name.empty() || name.starts_with("UTF")
                                    ? QStringLiteral("the reply is not UTF-8 text")
                                    : QStringLiteral("the reply is not UTF-8 text (declared %1)")
                                          .arg(QString::fromStdString(name)));
    if (auto text = lumora::convertStrictly("UTF-8", encoding.c_str(), bytes))
        return text;
    // Reached only after a failed conversion: opening the converter again tells bytes that do not
    // fit from an encoding iconv does not know. The message quotes the declared name, for example
    // GB2312, and not GB18030 as used.
    lumora::IconvHandle known("UTF-8", encoding.c_str());
    return fail(known.ok() ? QStringLiteral("the reply is not %1 text as declared")
                                 .arg(QString::fromStdString(name))
                           : QStringLiteral("the reply's encoding %1 is unknown")
                                 .arg(QString::fromStdString(name)));
}

std::optional<SyncReply> parseSyncResult(std::string_view bytes, QString* error) {
    const auto text = replyAsUtf8(bytes, error);
    if (!text)
        return std::nullopt;
    TiXmlDocument doc;
    std::string why;
    if (!parseXml(doc, *text, &why)) {
        if (error)
            *error = QString::fromStdString(why);
        return std::nullopt;
    }
    struct Name {
        const char* element;
        ReplyItem::Kind kind;
        bool list;
    };
    // The elements understood below the root; the last column tells whether one holds entries or a
    // single text. Other elements are skipped without an error.
    static constexpr Name kNames[] = {
        {"ErrCode", ReplyItem::Kind::ErrCode, false},
        {"TimeStamp", ReplyItem::Kind::TimeStamp, false},
        {"DeleteAll", ReplyItem::Kind::DeleteAll, false},
        {"GroupList", ReplyItem::Kind::GroupList, true},
        {"ContactList", ReplyItem::Kind::ContactList, true},
    };
    SyncReply reply;
    bool damaged = false;
    // Each known element becomes one item in document order, repeated ones included, so the order
    // of the server's instructions survives. The root's own name is not checked.
    for (const TiXmlElement* c = doc.RootElement()->FirstChildElement(); c;
         c = c->NextSiblingElement()) {
        const std::string_view name = c->Value();
        for (const Name& n : kNames) {
            if (name != n.element)
                continue;
            ReplyItem item{n.kind, {}, {}};
            if (n.list) {
                for (const TiXmlElement* e = c->FirstChildElement(); e; e = e->NextSiblingElement())
                    item.entries.push_back(childTexts(e, &damaged));
            } else {
                // Trimmed so that line breaks or blanks around a value do not defeat the exact
                // comparisons with "0" and "1". Texts inside list entries are kept as they are.
                item.text = textOf(c, &damaged).trimmed();
            }
            reply.items.push_back(std::move(item));
        }
    }
    // One damaged text anywhere rejects the whole reply, so no altered name or number gets through
    // to the caller.
    if (damaged) {
        if (error)
            *error = QStringLiteral("the reply refers to a character that is none");
        return std::nullopt;
    }
    return reply;
}

// Reads blanks, an optional sign and digits, and ignores what follows: " -12ab" gives -12, while
// "ab12" and "-" give nullopt.
std::optional<long long> leadingInteger(QStringView text) {
    qsizetype i = 0;
    while (i < text.size() && text[i].isSpace())
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-'))
        negative = text[i++] == u'-';
    long long value = 0;
    bool digits = false;
    for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
        digits = true;
        // Digits are taken only while the value is below 10^15, so it ends with at most 16 digits
        // and cannot overflow. Further digits are dropped: "12345678901234567890" gives
        // 1234567890123456.
        if (value < 1'000'000'000'000'000LL)
            value = value * 10 + (text[i].unicode() - u'0');
    }
    if (!digits)
        return std::nullopt;
    return negative ? -value : value;
}

// Three contacts, two of them in group 7, give <c><t>3</t><g n="7">2</g></c>. Groups appear in the
// order given, and since the text is hashed, another order gives another code.
QString verifySummary(qint64 contactCount, const std::vector<std::pair<QString, qint64>>& groups) {
    QString s = QStringLiteral("<c><t>%1</t>").arg(contactCount);
    for (const auto& [id, count] : groups)
        s += QStringLiteral("<g n=\"") + id + QStringLiteral("\">") + QString::number(count) +
             QStringLiteral("</g>");
    s += u"</c>";
    return s;
}

// Hashes the UTF-8 bytes; the 16-byte digest becomes 32 hexadecimal digits. A null text comes back
// when OpenSSL refuses the digest, as it can where MD5 is disabled.
QString md5UpperHex(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_Digest(bytes.constData(), std::size_t(bytes.size()), digest, &len, EVP_md5(),
                   nullptr) != 1)
        return QString();
    return QString::fromLatin1(
        QByteArray(reinterpret_cast<const char*>(digest), int(len)).toHex().toUpper());
}

}  // namespace lumora::sync
