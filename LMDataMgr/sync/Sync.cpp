/*
 * Synchronises the address book with a server. Changes are recorded in a journal kept in memory
 * and on disk; onBeginSync() sends it from a worker thread, and the reply returns to the main
 * thread, is stored in a file and then applied to the contact store in one save. The stages are
 * chained by notifications, and busy_ lets one round run at a time. A store must be bound with
 * initWithLMContactDataMgr(), because its account folder fixes the journal, reply, sent and config
 * paths. A reply file still there is taken up by the next round.
 */
#include "LMDataMgr/sync/Sync.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QVariantMap>

#include "LMDataMgr/Console.h"
#include "LMDataMgr/ContactRecords.h"
#include "LMDataMgr/LMContactDataMgr.h"
#include "LMDataMgr/LMDataCenter.h"
#include "LMDataMgr/LMMessageDataMgr.h"
#include "LMDataMgr/LMSmsDataMgr.h"
#include "LMDataMgr/MessageRecords.h"
#include "LMDataMgr/MoveAside.h"
#include "LMDataMgr/WallClock.h"
#include "LMDataMgr/sync/PinyinTable.h"
#include "platform/core/AtomicFile.h"
#include "platform/core/Thread.h"
#include "platform/foundation/Deployment.h"
#include "platform/foundation/MainThread.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/PropertyList.h"
#include "platform/http/Http.h"
#include "platform/http/Url.h"

using lumora::consoleLine;
using lumora::sync::Journal;
using lumora::sync::JournalEntry;
using lumora::sync::JournalList;
using lumora::sync::ReplyItem;
using lumora::sync::SyncReply;
using lumora::sync::TextChildren;

namespace {

// The first two are posted and observed with the Sync object itself as their object, which ties
// them to one instance; the state notification carries no object.
const QString kBeginSync = QStringLiteral("MSG_BEGIN_SYNC");
const QString kParseSyncResult = QStringLiteral("MSG_PARSE_SYNC_RESULT");
const QString kStateNotification = QStringLiteral("MsgAddressbookSyncState");
const QString kStateKey = QStringLiteral("AddressbookSyncState");
const QString kTimeStampKey = QStringLiteral("lastTimeStamp");
const QString kUnnamed = QStringLiteral("未命名联系人");
// These two replace an empty ContactName and an empty Mobile in a reply. Mobile2 is among the
// plain attributes, so an empty one stays empty.
const QString kNoNumber = QStringLiteral("空号");

// The attributes a reply entry sets as they stand.
const QStringList kPlainAttributes = {
    "Mobile2",       "Email",          "Email2",          "PhoneNumber",   "FaxNumber",
    "MSN_ID",        "QQ_ID",          "ContactNickName", "Gender",        "Birthday",
    "Constellation", "BloodType",      "HomeAddress",     "HomeZipCode",   "HomePhoneNumber",
    "Company",       "CompanyAddress", "CompanyZipCode",  "BusinessMobile"};

std::string fileName(const QString& path) {
    return QFile::encodeName(path).toStdString();
}

QString localNow(const QString& format) {
    // A bulk change journals thousands of records within a second or two, and each local-time
    // conversion looks the zone up again: the text is made once per second of the clock.
    struct Cached {
        qint64 second = -1;
        QString format;
        QString text;
    };
    // Each thread has its own copy, so no lock is needed.
    thread_local Cached cached;
    const auto since = lumora::Clock::current().wallNow().time_since_epoch();
    const qint64 ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
    // Rounds down before 1970 too: -1 ms gives (-1 - 999) / 1000 = -1, where plain division would
    // give 0 and merge two different seconds.
    const qint64 second = ms >= 0 ? ms / 1000 : (ms - 999) / 1000;
    if (second != cached.second || format != cached.format) {
        cached.text = QDateTime::fromMSecsSinceEpoch(ms).toLocalTime().toString(format);
        cached.second = second;
        cached.format = format;
    }
    return cached.text;
}

std::optional<QByteArray> readFile(const QString& path) {
    std::string bytes;
    if (!lumora::readWholeFile(fileName(path), bytes))
        return std::nullopt;
    return QByteArray::fromStdString(bytes);
}

void removeFile(const QString& path) {
    // Paths are empty while no account folder is known. A file that does not exist is no error
    // here, so the result is not looked at.
    if (!path.isEmpty())
        QFile::remove(path);
}

QString firstLetters(const QString& name) {
    QByteArray letters;
    letters.reserve(name.size());
    // Works per UTF-16 unit: "王Li" gives "wLi", and a character outside the basic plane gives two
    // letters, one for each surrogate.
    for (const QChar c : name)
        letters += pinyinFirstLetter(c.unicode());
    return QString::fromLatin1(letters);
}

// The text of the first child of that name, as sent (an identifier: a blank is part of it),
// or nullopt.
std::optional<QString> firstChild(const TextChildren& children, const char* name) {
    for (const auto& [n, text] : children) {
        if (n == QLatin1String(name))
            return text;
    }
    return std::nullopt;
}

// The most entries a journal batch may hold for the journal in memory to take them after the
// batch is written; a larger batch (a contact import) leaves the journal to be read again.
constexpr std::size_t kBatchKeptInMemory = 1000;

// The largest reply taken: "AddressbookSyncMaxBodyBytes" of the deployment settings, 64 MiB
// when it is not set. A reply that orders a wipe carries the whole address book (some 700 bytes
// a contact), so this is far above the other interfaces' limit.
std::size_t maxReplyBytes() {
    // Read once per process, at the first request; a setting changed later has no effect until
    // restart. Text that is not a number converts to 0 and so takes the default, as do zero and
    // negative values.
    static const std::size_t limit = [] {
        const qlonglong v =
            lumora::clientSetting(QStringLiteral("AddressbookSyncMaxBodyBytes")).toLongLong();
        return v > 0 ? std::size_t(v) : std::size_t(64) * 1024 * 1024;
    }();
    return limit;
}

}  // namespace

// What a successful apply leaves to do after the store has been saved.
struct Sync::Outcome {
    // Held as plain text because a deleted contact can no longer be asked for its numbers after
    // the save.
    struct Recent {
        bool remove;
        QString mobile, name;
    };
    std::vector<Recent> recent;
};

const char* Sync::toString(State state) {
    switch (state) {
        case State::NotDone:
            return "SYNC_STATE_NOT_DONE";
        case State::Doing:
            return "SYNC_STATE_DOING";
        case State::Failed:
            return "SYNC_STATE_FAILED";
        case State::Succeeded:
            return "SYNC_STATE_SUCCESSEDED";
        case State::Timeout:
            return "SYNC_STATE_TIMEOUT";
    }
    return "SYNC_STATE_UNKNOWN";
}

Sync::Sync() : Sync(Services{}) {}

// center_ is chosen from services_, so services_ has to be declared before it in the class:
// members are initialised in declaration order, not in the order of this list.
Sync::Sync(Services services)
    : services_(std::move(services)),
      center_(services_.center ? *services_.center : lumora::NotificationCenter::defaultCenter()),
      alive_(std::make_shared<bool>(true)) {
    center_.addObserver(this, kBeginSync, lumora::NotificationObject(this),
                        [this](const lumora::Notification&) { onBeginSync(); });
    center_.addObserver(this, kParseSyncResult, lumora::NotificationObject(this),
                        [this](const lumora::Notification&) { onParseSyncResult(); });
}

Sync::~Sync() {
    // The observers capture this, so they go first. The cleared flag then turns a result already
    // queued for the main thread into a no-op, and the join waits until the worker no longer uses
    // the object. The flag is a plain bool that the main thread reads, so destruction belongs on
    // that thread as well.
    center_.removeObserver(this);
    *alive_ = false;
    if (cancel_)
        cancel_->cancel();
    if (worker_.joinable())
        worker_.join();
}

LMMessageDataMgr* Sync::messages() const {
    // The service may supply null, which is why the callers test the pointer.
    return services_.messages ? services_.messages() : &LMMessageDataMgr::defaultMessageDataMgr();
}

// Binds to the account that is current now; the paths do not follow a later account change, which
// boundAccountIsCurrent() detects. Without an account folder all four paths stay empty and the
// journal cannot be used.
bool Sync::initWithLMContactDataMgr(LMContactDataMgr* store) {
    if (!store)
        return false;
    store_ = store;
    accountFolder_ = store->getCurrentUserDataPath();
    auto inFolder = [&](const char* name) {
        return accountFolder_.isEmpty() ? QString() : accountFolder_ + u'/' + QLatin1String(name);
    };
    journalPath_ = inFolder("syncLocalTemp.xml");
    replyPath_ = inFolder("syncServerTemp.xml");
    sentPath_ = inFolder("syncSentTemp.xml");
    configPath_ = inFolder("contactConfig");
    // Drops the journal of an earlier binding, which would otherwise be written into this
    // account's folder. The new one is loaded at first use.
    journal_.reset();
    state_ = State::NotDone;
    return true;
}

// ---- journal ----

JournalEntry Sync::createContactXMLElement(const std::shared_ptr<Contact>& contact,
                                           int operType) const {
    // Any operType other than kOperDeleted is journaled as a change, whereas a group entry
    // receives its operType unconverted.
    const auto oper = operType == kOperDeleted ? lumora::sync::JournalOper::Deleted
                                               : lumora::sync::JournalOper::Changed;
    return lumora::sync::contactEntry(
        contact->ContactID(), localNow("yyyy-MM-dd HH:mm:ss"), oper,
        [&](const QString& attribute) { return contact->value(attribute).toString(); });
}

JournalEntry Sync::createGroupXMLElement(const std::shared_ptr<ContactGroup>& group,
                                         int operType) const {
    return lumora::sync::groupEntry(group->GroupID(), localNow("yyyy-MM-dd HH:mm:ss"),
                                    group->GroupName(), operType);
}

// Compares the folder remembered at binding with the store's folder at this moment, so it has to
// be asked again after anything that may switch accounts, such as a transfer.
bool Sync::boundAccountIsCurrent() const {
    return store_ && !accountFolder_.isEmpty() &&
           store_->getCurrentUserDataPath() == accountFolder_;
}

// Loads the journal once and then answers from memory. On false journal_ stays unset, and callers
// must not dereference it.
bool Sync::ensureJournal() {
    if (journal_)
        return true;
    if (journalPath_.isEmpty())
        return false;
    if (!lumora::makeFolders(fileName(accountFolder_))) {
        consoleLine(QStringLiteral("SYNCLOG: cannot make the account folder for the journal"));
        return false;
    }
    // No file means no pending changes. The empty journal exists in memory alone until the first
    // change is written.
    if (!QFileInfo::exists(journalPath_)) {
        journal_ = Journal{};
        return true;
    }
    const auto bytes = readFile(journalPath_);
    // A file that exists but cannot be read may still hold unsent changes, so no empty journal is
    // started that would later overwrite it.
    if (!bytes) {
        consoleLine(QStringLiteral("SYNCLOG: cannot read the journal"));
        return false;
    }
    QString why;
    journal_ = lumora::sync::readJournal(bytes->toStdString(), &why);
    if (!journal_) {
        // Every later change would be lost behind a damaged file: keep it for inspection and
        // start a new journal.
        const QString aside = lumora::moveAside(journalPath_);
        consoleLine(QStringLiteral("SYNCLOG: journal unreadable (%1), moved to %2")
                        .arg(why, QFileInfo(aside).fileName()));
        // The damaged file is still in place here, and a new journal would overwrite it at the
        // next write.
        if (aside.isEmpty())
            return false;
        journal_ = Journal{};
    }
    return true;
}

std::optional<Journal> Sync::getSyncLocalTempXmlDoc() {
    if (!ensureJournal())
        return std::nullopt;
    // Returns a copy: changes made to it do not reach the journal that is sent.
    return journal_;
}

bool Sync::writeJournalFile() {
    if (!journal_ || journalPath_.isEmpty())
        return false;
    // A journal of many contacts is megabytes: written from the encoded bytes, not a copy.
    const QByteArray bytes = lumora::sync::writeJournal(*journal_);
    const auto r = lumora::writeFileAtomically(
        fileName(journalPath_), std::string_view(bytes.constData(), std::size_t(bytes.size())));
    if (!r)
        consoleLine(QStringLiteral("SYNCLOG: cannot write the journal: %1")
                        .arg(QString::fromStdString(r.message)));
    return bool(r);
}

void Sync::renameRecent(const QString& mobile, const QString& name) {
    if (mobile.isEmpty())
        return;
    // While a batch is open the change is queued, so that a dropped batch leaves the recent
    // contacts alone and a kept one can filter the many numbers in one pass.
    if (batchDepth_ > 0) {
        deferredRecent_.push_back({false, mobile, name});
        return;
    }
    if (LMMessageDataMgr* m = messages())
        m->updateRecentContactWithMobile(mobile, name);
}

void Sync::removeRecent(const QString& mobile) {
    if (mobile.isEmpty())
        return;
    if (batchDepth_ > 0) {
        deferredRecent_.push_back({true, mobile, {}});
        return;
    }
    if (LMMessageDataMgr* m = messages())
        m->removeRecentContactByMobile(mobile);
}

void Sync::applyDeferredRecent() {
    // Takes the queue into a local and leaves the member empty, so an early return below does not
    // carry these changes into the next batch.
    auto changes = std::move(deferredRecent_);
    deferredRecent_.clear();
    LMMessageDataMgr* m = messages();
    if (!m || changes.empty())
        return;
    // The recent contacts are few, the numbers of a bulk change many: only numbers that have
    // a recent contact go to the SMS store, in the order the changes came.
    QSet<QString> recent;
    {
        // The context and the fetched rows are released at the end of this block, before the loop
        // below calls on the message manager.
        auto ctx = m->smsDataMgr().managedObjectContext();
        if (!ctx)
            return;
        const auto rows = ctx->fetch<LMRecentContact>(lumora::store::Query());
        if (!rows)
            return;
        for (const auto& r : *rows)
            recent.insert(r->contactPhoneNumber());
    }
    for (const auto& c : changes) {
        if (!recent.contains(c.mobile))
            continue;
        if (c.remove) {
            m->removeRecentContactByMobile(c.mobile);
            // Keeps the set in step with the store: a later rename of the same number in this
            // batch is then skipped, since its recent contact is gone.
            recent.remove(c.mobile);
        } else {
            m->updateRecentContactWithMobile(c.mobile, c.name);
        }
    }
}

void Sync::saveOperWithContact(const std::shared_ptr<Contact>& contact, int operType) {
    if (!contact)
        return;
    // Recent contacts are updated before the journal is looked at, so they follow the change even
    // when no journal can be opened. Both numbers are handled, as either may have a recent
    // contact.
    if (operType == kOperDeleted) {
        removeRecent(contact->Mobile());
        removeRecent(contact->Mobile2());
    } else {
        const QString name = contact->ContactName();
        renameRecent(contact->Mobile(), name);
        renameRecent(contact->Mobile2(), name);
    }
    // Needed inside a batch too: endJournalBatch() merges into journal_ and writes nothing if it
    // was not loaded.
    if (!ensureJournal())
        return;
    journalEntry(JournalList::Contacts, createContactXMLElement(contact, operType));
}

void Sync::saveOperWithGroup(const std::shared_ptr<ContactGroup>& group, int operType) {
    if (!group || !ensureJournal())
        return;
    journalEntry(JournalList::Groups, createGroupXMLElement(group, operType));
}

// The callers have run ensureJournal(), so journal_ is set here. An open batch takes the entry and
// leaves both the journal and its file untouched.
void Sync::journalEntry(JournalList which, JournalEntry entry) {
    if (batch_) {
        batch_->put(which, entry);
        return;
    }
    // Memory is changed before the file, so an entry whose write fails is still carried by the
    // next successful write.
    journal_->put(which, std::move(entry));
    writeJournalFile();
}

void Sync::beginJournalBatch() {
    // The batch's entries wait aside, encoded in a file of their own: a kept batch is written
    // into the journal's file in one pass, a dropped one leaves it as it was, and neither the
    // entries nor the whole document are held in memory at once.
    if (batchDepth_++ == 0) {
        // Batches nest, and the outermost call alone creates the storage. It lies in the journal's
        // folder, or in the system's temporary folder when there is no journal path or the folder
        // cannot be made.
        QString folder = QFileInfo(journalPath_).path();
        if (journalPath_.isEmpty() || !lumora::makeFolders(fileName(folder)))
            folder = QDir::tempPath();
        batch_ = std::make_unique<lumora::sync::JournalBatch>(folder);
    }
}

// The keep of the outermost end decides for the whole batch: begin, begin, end(false), end(true)
// keeps everything. An end without a begin is ignored.
void Sync::endJournalBatch(bool keep) {
    if (batchDepth_ == 0 || --batchDepth_ > 0)
        return;
    // Clearing batch_ at once sends any following change straight to the journal again. The local
    // owner removes the temporary file when this function returns.
    std::unique_ptr<lumora::sync::JournalBatch> batch = std::move(batch_);
    if (keep && batch && !batch->isEmpty() && journal_ && !journalPath_.isEmpty()) {
        const auto r = lumora::writeFileAtomically(
            fileName(journalPath_),
            [&](const lumora::ByteSink& sink) { return batch->write(*journal_, sink); });
        if (r) {
            // The journal in memory takes the batch's entries, unless the batch is a bulk change
            // (an import): then it is read again from the file at its next use rather than held
            // here with every entry of the batch. Reading it is the costly part of a change: a
            // single edit must not pay it.
            std::optional<Journal> entries;
            // The file is already complete here, so entries that cannot be read back cost just a
            // reload. The count includes superseded entries: 1000 are taken into memory, 1001 are
            // not.
            if (batch->count() <= kBatchKeptInMemory)
                entries = batch->entries();
            if (entries)
                journal_->putAll(std::move(*entries));
            else
                journal_.reset();
        } else {
            consoleLine(QStringLiteral("SYNCLOG: cannot write the journal: %1")
                            .arg(QString::fromStdString(r.message)));
            // Kept in memory, so the next journal write still carries the batch.
            if (auto entries = batch->entries())
                journal_->putAll(std::move(*entries));
            else
                consoleLine(QStringLiteral("SYNCLOG: the batch's journal entries were lost"));
        }
    }
    // The recent contacts follow the kept changes whether or not the journal could be written,
    // since the contacts themselves were changed either way.
    if (keep)
        applyDeferredRecent();
    else
        deferredRecent_.clear();
}

// ---- time stamp ----

QString Sync::lastTimeStamp() const {
    // A null string means that no stamp is stored, so the next request is made without one.
    if (configPath_.isEmpty() || !QFileInfo::exists(configPath_))
        return QString();
    const auto v = lumora::readPropertyListFile(configPath_);
    if (!v || v->typeId() != QMetaType::QVariantMap)
        return QString();
    return v->toMap().value(kTimeStampKey).toString();
}

QString Sync::getLastSyncTime() const {
    const QString t = lastTimeStamp();
    // Tests for null rather than empty, so a stored empty stamp counts as present. The text is
    // escaped for use in a URL; the request itself passes the raw lastTimeStamp() on.
    if (t.isNull())
        return QString();
    return QString::fromStdString(lumora::http::escapeComponent(t.toStdString()));
}

bool Sync::updateCommitTime(const QString& timeStamp) {
    // The file is read and written back as a whole, so that its other keys survive the new stamp.
    QVariantMap config;
    if (!configPath_.isEmpty() && QFileInfo::exists(configPath_)) {
        if (const auto v = lumora::readPropertyListFile(configPath_);
            v && v->typeId() == QMetaType::QVariantMap)
            config = v->toMap();
    }
    config.insert(kTimeStampKey, timeStamp);
    if (configPath_.isEmpty() || !lumora::writePropertyListFile(configPath_, config)) {
        consoleLine(QStringLiteral("更新联系人配置文件 提交时间字段 失败"));
        return false;
    }
    return true;
}

// ---- state ----

void Sync::postSynState(State state) {
    // Set before posting, so an observer that asks for the state sees the new one. The
    // notification carries the state's number as text.
    state_ = state;
    consoleLine(QStringLiteral("Lumora: postSyncState:%1").arg(QLatin1String(toString(state))));
    center_.post(kStateNotification, {},
                 QVariantMap{{kStateKey, QString::number(static_cast<qint64>(state))}});
}

void Sync::finish(State state) {
    // Cleared before the state is posted, so an observer can start the next synchronisation from
    // inside the notification. Nothing here touches the object afterwards, because an observer may
    // also destroy it.
    busy_ = false;
    postSynState(state);
}

// ---- a synchronisation ----

void Sync::sync() {
    // Does no work itself: the observer registered in the constructor runs onBeginSync().
    center_.post(kBeginSync, lumora::NotificationObject(this));
}

void Sync::onBeginSync() {
    if (busy_)
        return;
    responseData_.clear();
    const QString token = store_ ? store_->getCurrentUserToken() : QString();
    // Without a store or a token nothing can be sent. busy_ is still false, so the state is posted
    // directly and not through finish().
    if (token.isEmpty()) {
        postSynState(State::Failed);
        return;
    }
    // Another account's token must not carry this account's journal, nor its reply land here.
    if (!boundAccountIsCurrent()) {
        consoleLine(QStringLiteral("SYNCLOG: bound to another account than the current one"));
        postSynState(State::Failed);
        return;
    }
    // Set before the first notification goes out: an observer that calls sync() in answer to it
    // would otherwise start a second round inside this one.
    busy_ = true;
    // An observer may destroy this object while a state is posted. The local pointer keeps the
    // flag readable then, so each post is followed by a test before any member is used.
    const auto alive = alive_;
    postSynState(State::Doing);
    if (!*alive)
        return;

    if (!replyPath_.isEmpty() && QFileInfo::exists(replyPath_)) {
        // A reply of an earlier synchronisation that was never applied. Its outcome is posted,
        // then this synchronisation goes on (state 1 again) and a sync() meanwhile is ignored.
        postSynState(applyReplyFile());
        if (!*alive)
            return;
        postSynState(State::Doing);
        if (!*alive)
            return;
    }

    std::string journalXml;
    sent_.reset();
    // The paths are fixed for this request, so a store bound during the transfer cannot redirect
    // the reply into another account's folder.
    started_ = Started{accountFolder_, replyPath_, sentPath_};
    // Without a journal file the request still goes out with an empty journal, and sent_ stays
    // unset; no change is then taken as acknowledged later.
    if (!journalPath_.isEmpty() && QFileInfo::exists(journalPath_) && ensureJournal()) {
        // A snapshot of what is sent. The journal goes on taking changes during the transfer, and
        // the difference tells later which entries the server has not seen.
        sent_ = journal_;
        journalXml = lumora::sync::writeJournal(*journal_).toStdString();
    }
    const QString address = services_.syncAddress ? services_.syncAddress()
                                                  : LMDataCenter::defaultCenter()
                                                        .configTable()
                                                        .urlWithKeyPath("AddressbookSyncUrl")
                                                        .toString();
    if (address.isEmpty()) {
        finish(State::Failed);
        return;
    }
    const auto text = lumora::sync::buildSyncRequest(address.toStdString(), token, lastTimeStamp(),
                                                     "", journalXml);
    consoleLine(QStringLiteral("SYNCLOG: begin request sync page with:%1 (%2 bytes)")
                    .arg(QString::fromStdString(text.logAddress))
                    .arg(text.body.size()));

    lumora::http::Request request;
    request.url = text.url;
    request.method = "POST";
    request.body = text.body;
    request.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
    request.maxBodyBytes = maxReplyBytes();

    // Assigning to a joinable std::thread ends the process. The earlier worker has already handed
    // over its result, since busy_ was false on entry, so this wait is short.
    if (worker_.joinable())
        worker_.join();
    cancel_ = std::make_shared<lumora::http::CancelToken>();
    // The thread owns its request and shares the cancel token, so it reads no members of this
    // object. The pointer to the object is used on the main thread, and there after the flag has
    // been tested.
    worker_ = std::thread([this, request = std::move(request), cancel = cancel_, alive] {
        lumora::setCurrentThreadName("addressbook sync");
        lumora::http::Session session;
        lumora::http::Response response = session.perform(request, cancel.get());
        lumora::runOnMain([this, alive, response = std::move(response)]() mutable {
            if (*alive)
                onTransferDone(std::move(response));
        });
    });
}

void Sync::onTransferDone(lumora::http::Response response) {
    // Covers transfers that brought no full response; a response with an error status passes this
    // test and is caught by the next one.
    if (!response.completed()) {
        consoleLine(QStringLiteral("SYNCLOG: transfer failed: %1")
                        .arg(QLatin1String(lumora::http::toString(response.error))));
        finish(State::Failed);
        return;
    }
    // An error page is not a reply: applying it would drop the journal unsent.
    if (response.status < 200 || response.status > 299) {
        consoleLine(QStringLiteral("SYNCLOG: server answered HTTP %1").arg(response.status));
        finish(State::Failed);
        return;
    }
    // Handed over through the member, since the notification carries no data; onParseSyncResult()
    // takes it from there and clears it once stored.
    responseData_ = std::move(response.body);
    center_.post(kParseSyncResult, lumora::NotificationObject(this));
}

void Sync::onParseSyncResult() {
    consoleLine(QStringLiteral("SYNCLOG:onMsgParseSyncResult"));
    // The reply goes to the folder of the account the request was made for, whichever is
    // current now.
    const Started started = started_;
    // An empty body counts as a failure, not as a reply without changes.
    if (started.replyPath.isEmpty() || responseData_.empty()) {
        finish(State::Failed);
        return;
    }
    // An account whose store was never opened has no folder yet.
    if (const auto made = lumora::makeFolders(fileName(started.folder)); !made) {
        consoleLine(QStringLiteral("SYNCLOG: cannot make the account folder: %1")
                        .arg(QString::fromStdString(made.message)));
        finish(State::Failed);
        return;
    }
    // The sent journal is stored before the new reply, because a reply file is enough for the next
    // synchronisation to apply it, and the acknowledged entries must be known by then. With sent_
    // unset there is no such file and the journal is left as it is.
    removeFile(started.sentPath);
    if (sent_ && !lumora::writeFileAtomically(fileName(started.sentPath),
                                              lumora::sync::writeJournal(*sent_).toStdString())) {
        finish(State::Failed);
        return;
    }
    removeFile(started.replyPath);
    if (!lumora::writeFileAtomically(fileName(started.replyPath), responseData_)) {
        consoleLine(QStringLiteral("SYNCLOG: cannot store the reply"));
        // Without its reply the sent journal says nothing about what the server accepted.
        removeFile(started.sentPath);
        finish(State::Failed);
        return;
    }
    responseData_.clear();
    // Both tests are needed: this object may have been bound to another folder, or the store may
    // have switched accounts under the same binding.
    if (started.folder != accountFolder_ || !boundAccountIsCurrent()) {
        consoleLine(
            QStringLiteral("SYNCLOG: the account changed during the transfer; the reply "
                           "is kept for that account's next synchronisation"));
        finish(State::Failed);
        return;
    }
    finish(applyReplyFile());
}

// Applies a stored reply without any transfer. It posts the outcome but leaves busy_ alone, unlike
// finish().
bool Sync::parseSyncResult() {
    const State s = applyReplyFile();
    postSynState(s);
    return s == State::Succeeded;
}

// ---- applying a reply ----

Sync::State Sync::applyReplyFile() {
    // Failures fall into two kinds. A reply that is not XML or reports a refusal is deleted, as
    // applying it again would change nothing. A missing store, another current account, a failed
    // copy or a failed save leaves the files for a later attempt.
    if (replyPath_.isEmpty())
        return State::Failed;
    const auto bytes = readFile(replyPath_);
    if (!bytes)
        return State::Failed;
    auto discard = [&] {
        removeFile(replyPath_);
        removeFile(sentPath_);
    };
    QString why;
    const auto reply = lumora::sync::parseSyncResult(bytes->toStdString(), &why);
    if (!reply) {
        consoleLine(QStringLiteral("SYNCLOG: reply is not XML (%1)").arg(why));
        discard();
        return State::Failed;
    }
    if (!reply->succeeded()) {
        consoleLine(QStringLiteral("SYNCLOG: server refused the synchronisation"));
        discard();
        return State::Failed;
    }
    if (!store_)
        return State::Failed;
    // The reply is this binding's account's; the store may be in another one by now.
    if (!boundAccountIsCurrent()) {
        consoleLine(QStringLiteral("SYNCLOG: the reply waits for its account"));
        return State::Failed;
    }
    // A copy of the address book as it was, before the server's order wipes it.
    if (reply->deletesAll() && !backupStoreFile())
        return State::Failed;

    Outcome outcome;
    if (!applyReply(*reply, outcome))
        return State::Failed;  // the reply file stays, to be applied by the next sync

    // Stored after the save: a stamp advanced for a reply that was not applied would claim changes
    // that the store does not have.
    if (const auto stamp = reply->lastTimeStamp())
        updateCommitTime(*stamp);
    // Done after the save because these changes go to another store, which a rollback of the
    // contacts would not restore. In an open batch they are queued like any other.
    for (const auto& r : outcome.recent) {
        if (r.remove)
            removeRecent(r.mobile);
        else
            renameRecent(r.mobile, r.name);
    }
    // What the server acknowledged leaves the journal; what changed since it was sent stays.
    if (QFileInfo::exists(sentPath_) && ensureJournal()) {
        const auto sentBytes = readFile(sentPath_);
        const auto sent =
            sentBytes ? lumora::sync::readJournal(sentBytes->toStdString()) : std::nullopt;
        // If the sent journal is missing or unreadable, the journal stays whole and its entries
        // are sent again.
        if (sent) {
            journal_->removeUnchanged(*sent);
            // Removing the empty journal's file makes the next request carry no journal at all.
            if (journal_->isEmpty())
                removeFile(journalPath_);
            else
                writeJournalFile();
        }
    }
    // Comes last, so an interruption before this point leaves the reply to be applied again
    // instead of losing it.
    discard();
    return State::Succeeded;
}

bool Sync::applyReply(const SyncReply& reply, Outcome& out) {
    auto ctx = store_->managedObjectContext();
    // Held from here to the save: the open store is the bound account's and stays so.
    if (!ctx || store_->openStoreFolder() != accountFolder_)
        return false;
    // Items are applied in the order of the reply, which matters: a wipe clears what was there
    // before it, and contacts can join just those groups that already exist.
    for (const ReplyItem& item : reply.items) {
        switch (item.kind) {
            case ReplyItem::Kind::ErrCode:
            case ReplyItem::Kind::TimeStamp:
                break;  // decided before (error) and stored after the save (time stamp)
            case ReplyItem::Kind::DeleteAll:
                // Any text other than exactly "1" leaves the address book as it is.
                if (item.text == u"1")
                    wipe();
                break;
            case ReplyItem::Kind::GroupList:
                for (const TextChildren& entry : item.entries) {
                    const auto id = firstChild(entry, "GroupID");
                    if (!id)
                        continue;
                    // The first argument of getObject() selects the type: 1 for groups here, 0 for
                    // contacts below. A known record is updated in place, so attributes missing
                    // from the entry keep their values.
                    auto group = std::dynamic_pointer_cast<ContactGroup>(store_->getObject(1, *id));
                    if (!group) {
                        group = LMContactDataMgr::newContactGroup(*store_);
                        if (!group)
                            return false;
                        group->setGroupID(*id);
                    }
                    bool skippedId = false;
                    for (const auto& [name, text] : entry) {
                        if (name == u"GroupID" && !skippedId) {
                            skippedId = true;
                            continue;
                        }
                        if (name == u"GroupName") {
                            group->setGroupName(text);
                            // An empty name removes the group just as status 0 does. Either one
                            // ends the entry, since later children would be set on a removed
                            // group.
                            if (text.isEmpty()) {
                                store_->removeGroup(group);
                                break;
                            }
                        } else if (name == u"Status" && lumora::sync::leadingInteger(text) == 0) {
                            store_->removeGroup(group);
                            break;
                        }
                    }
                }
                break;
            case ReplyItem::Kind::ContactList:
                for (const TextChildren& entry : item.entries) {
                    const auto id = firstChild(entry, "ContactID");
                    if (!id)
                        continue;
                    auto contact = std::dynamic_pointer_cast<Contact>(store_->getObject(0, *id));
                    if (!contact) {
                        contact = LMContactDataMgr::newContact(*store_);
                        if (!contact)
                            return false;
                        contact->setContactID(*id);
                    }
                    bool removed = false;
                    bool skippedId = false;
                    for (const auto& [name, text] : entry) {
                        if (name == u"ContactID" && !skippedId) {
                            skippedId = true;
                        } else if (name == u"Status") {
                            const auto status = lumora::sync::leadingInteger(text);
                            if (status == 0) {
                                // The numbers are read before the object is deleted. They are
                                // queued in the outcome, because the deletion is not final until
                                // the save.
                                out.recent.push_back({true, contact->Mobile(), {}});
                                out.recent.push_back({true, contact->Mobile2(), {}});
                                ctx->deleteObject(contact);
                                removed = true;
                                break;
                            }
                            // Takes back a local deletion mark: with "0" the contact counts as
                            // present again in wipe() and verifyCode().
                            if (status == 1)
                                contact->setDeleted(QStringLiteral("0"));
                        } else if (name == u"ContactGroups") {
                            // A contact joins a group only if the group exists and has a name.
                            // With no group 7 in the store, "7" is stored as empty text and the
                            // contact ends up without a group.
                            const auto group =
                                std::dynamic_pointer_cast<ContactGroup>(store_->getObject(1, text));
                            contact->setContactGroups(
                                group && !group->GroupName().isEmpty() ? text : QString(""));
                        } else if (name == u"ContactName") {
                            const QString shown = text.isEmpty() ? kUnnamed : text;
                            contact->setContactName(shown);
                            // Derived from the name as shown, placeholder included, so the letters
                            // and the name have to be set together.
                            contact->setFirstLetter(firstLetters(shown));
                        } else if (name == u"Mobile") {
                            contact->setMobile(text.isEmpty() ? kNoNumber : text);
                        } else if (name == u"IsLunar") {
                            // " 1 " is taken as "1"; any other value, such as "2" or an empty one,
                            // leaves the stored flag unchanged.
                            const QString flag = text.trimmed();
                            if (flag == u"0" || flag == u"1")
                                contact->setIsLunar(flag);
                        } else if (kPlainAttributes.contains(name)) {
                            contact->setValue(name, text);
                        }
                    }
                    if (!removed) {
                        // Read after all children were applied, so the order of name and numbers
                        // in the entry does not matter. An entry without a name passes on the
                        // stored one.
                        const QString shown = contact->ContactName();
                        out.recent.push_back({false, contact->Mobile(), shown});
                        out.recent.push_back({false, contact->Mobile2(), shown});
                    }
                }
                break;
        }
    }
    QString error;
    // The wipe and both lists share this one save, so a failure leaves the old address book, not
    // an emptied or half-filled one.
    if (!ctx->save(&error)) {
        consoleLine(QStringLiteral("SYNCLOG: reply not saved (%1); nothing of it kept").arg(error));
        ctx->rollback();
        return false;
    }
    return true;
}

// Does not save: the deletions become final with the save in applyReply(), together with what the
// reply puts in their place.
void Sync::wipe() {
    auto ctx = store_->managedObjectContext();
    if (!ctx)
        return;
    // Contacts marked deleted stay: the server has not been told of them yet.
    const auto contacts = ctx->fetch<Contact>(
        lumora::store::Query(QStringLiteral("Deleted IS NULL OR Deleted <> '1'")));
    if (contacts) {
        for (const auto& c : *contacts)
            ctx->deleteObject(c);
    }
    const auto groups = ctx->fetch<ContactGroup>(lumora::store::Query());
    if (groups) {
        for (const auto& g : *groups)
            store_->removeGroup(g);
    }
}

void Sync::clearContactTable() {
    if (!store_)
        return;
    {
        // The context is released at the end of this block, before saveChanges() runs on the
        // store. The filter is the one in wipe(), so contacts marked deleted stay.
        auto ctx = store_->managedObjectContext();
        if (!ctx)
            return;
        const auto contacts = ctx->fetch<Contact>(
            lumora::store::Query(QStringLiteral("Deleted IS NULL OR Deleted <> '1'")));
        if (contacts) {
            for (const auto& c : *contacts)
                store_->removeContact(c);
        }
    }
    store_->saveChanges();
}

void Sync::clearGroupTable() {
    if (!store_)
        return;
    // Unlike the contacts, the groups have no filter: each one the store returns is removed.
    if (const auto groups = store_->getAllGroups()) {
        for (const auto& g : *groups)
            store_->removeGroup(g);
    }
    store_->saveChanges();
}

bool Sync::backupStoreFile() {
    const QString source = accountFolder_ + u'/' + store_->databaseName();
    // With no store file there is nothing to preserve, and the wipe may go ahead.
    if (!QFileInfo::exists(source))
        return true;
    const QString target = source + u'.' + localNow(QStringLiteral("yyyyMMddHHmmss"));
    // The copy holds the account's address book: created private before SQLite opens it.
    const int fd = ::open(fileName(target).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        consoleLine(QStringLiteral("SYNCLOG: cannot create the store copy"));
        return false;
    }
    ::close(fd);

    sqlite3* from = nullptr;
    sqlite3* to = nullptr;
    // The target is opened without SQLITE_OPEN_CREATE, so SQLite uses the file made above with its
    // permissions. If the source fails to open, the second call is skipped and to stays null.
    bool ok =
        sqlite3_open_v2(fileName(source).c_str(), &from, SQLITE_OPEN_READONLY, nullptr) ==
            SQLITE_OK &&
        sqlite3_open_v2(fileName(target).c_str(), &to, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK;
    if (ok) {
        // The store's own connection may hold a write lock for a moment.
        sqlite3_busy_timeout(from, 5000);
        // The backup API reads through SQLite's locking and journal, so the copy is consistent
        // even while the store is in use, which a plain file copy would not ensure. A step of -1
        // copies all pages at once.
        sqlite3_backup* b = sqlite3_backup_init(to, "main", from, "main");
        ok = b && sqlite3_backup_step(b, -1) == SQLITE_DONE;
        // The finish call stands first so that it runs after a failed step too and releases the
        // backup. It accepts the null of a failed init and returns SQLITE_OK for it; ok then keeps
        // the failure.
        ok = sqlite3_backup_finish(b) == SQLITE_OK && ok;
    }
    // The message is fetched before the connections are closed; backup errors are recorded on the
    // destination, which is preferred for that reason.
    if (!ok)
        consoleLine(QStringLiteral("SYNCLOG: store copy failed: %1")
                        .arg(QString::fromUtf8(sqlite3_errmsg(to ? to : from))));
    // Both are closed on failure too, since a failed open usually still returns a handle; closing
    // null does nothing.
    sqlite3_close(from);
    sqlite3_close(to);
    // A partial copy must not pass for a usable one.
    if (!ok)
        QFile::remove(target);
    return ok;
}

QString Sync::verifyCode() {
    if (!store_)
        return QString();
    // Contacts marked deleted are left out. A count that fails is taken as 0, whereas a missing
    // store or context gives a null string.
    qint64 present = 0;
    {
        auto ctx = store_->managedObjectContext();
        if (!ctx)
            return QString();
        present = ctx->count(Contact::entity(), QStringLiteral("Deleted IS NULL OR Deleted <> '1'"))
                      .value_or(0);
    }
    // The pairs go into the hash in ascending id order; the same groups in another order could
    // give a different code.
    std::vector<std::pair<QString, qint64>> groups;
    if (const auto list = store_->queryAllGroupsOrderbyIdAsc()) {
        for (const auto& g : *list)
            groups.emplace_back(g->GroupID(), store_->QueryContactCountByGroupId(g->GroupID()));
    }
    return lumora::sync::md5UpperHex(lumora::sync::verifySummary(present, groups));
}
