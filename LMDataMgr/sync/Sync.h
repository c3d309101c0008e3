#pragma once
// The address-book synchronisation of the contacts store with the operator's address-book
// server.
//
// Locally it keeps a journal of every contact and group changed since the last successful
// synchronisation ("syncLocalTemp.xml" in the account folder, SyncProtocol.h), fed by the
// store's saveOper. sync() posts the journal to the server ("AddressbookSyncUrl" of the URL
// table, with the account's token and the last time stamp) and applies the reply: the server's
// changes since that time stamp, possibly an order to start over ("DeleteAll": the store file is
// first copied aside as "Contacts.<yyyyMMddHHmmss>").
//
// Files of the account folder bound by initWithLMContactDataMgr:
//   "syncLocalTemp.xml"   the journal, rewritten whole (atomically) after each journalled change
//   "syncServerTemp.xml"  the last reply until it has been applied (a leftover one is applied
//                         at the start of the next synchronisation)
//   "syncSentTemp.xml"    the journal as it was sent, kept with the reply: what a successful
//                         reply acknowledges
//   "contactConfig"       property list, "lastTimeStamp": the server's last time stamp
//
// Applying a reply is one transaction on the store: a reply with an "ErrCode" other than "0"
// changes nothing; the time stamp is stored only after the store was saved; journal entries
// changed while the request was under way stay for the next synchronisation.
//
// A synchronisation belongs to the account it was bound to (initWithLMContactDataMgr): it
// starts only while that account is the store's current one (state 2 otherwise), and a reply
// that arrives after the account was left (a log-out, a log-in as another account, a new
// binding) is not applied: it is kept in that account's folder with the journal as sent, and
// that account's next synchronisation applies it first, as any leftover reply.
//
// States (m_nSyncState, posted as "MsgAddressbookSyncState" with "AddressbookSyncState" the
// number as decimal text): 0 not done, 1 running, 2 failed, 3 succeeded (4 is never set). A
// sync() while one runs is ignored, also while a leftover reply is being applied.
//
// Thread contract: main thread only, with a running Qt event loop: the HTTP transfer runs on a
// worker thread of its own and its outcome comes back through runOnMain. Observers of the
// state notification may call sync() and may destroy this object (nothing of it is touched
// after such a post).
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "LMDataMgr/ContactSync.h"
#include "LMDataMgr/sync/JournalBatch.h"
#include "LMDataMgr/sync/SyncProtocol.h"

class LMContactDataMgr;
class LMMessageDataMgr;
class Contact;
class ContactGroup;

namespace lumora {
class NotificationCenter;
struct Notification;
namespace http {
class CancelToken;
struct Response;
}  // namespace http
}  // namespace lumora

class Sync : public ContactSync {
  public:
    enum class State : qint64 { NotDone = 0, Doing = 1, Failed = 2, Succeeded = 3, Timeout = 4 };
    // "SYNC_STATE_NOT_DONE", "SYNC_STATE_DOING", ...
    static const char* toString(State state);

    // What the synchronisation reaches beside the contacts store. Empty members take the
    // process's defaults: the default notification centre, the message store singleton and
    // the data centre's URL table.
    struct Services {
        lumora::NotificationCenter* center = nullptr;
        std::function<LMMessageDataMgr*()> messages;  // recent contacts; may answer null
        std::function<QString()> syncAddress;         // the server's address
    };

    Sync();
    explicit Sync(Services services);
    ~Sync() override;
    Sync(const Sync&) = delete;
    Sync& operator=(const Sync&) = delete;

    // ---- ContactSync ----

    // Keeps the store (not owned; it must outlive the binding) and the account folder current
    // now; state 0. False for a null store.
    bool initWithLMContactDataMgr(LMContactDataMgr* store) override;
    // Journal one change (ContactSync::kOperChanged / kOperDeleted) and rename or remove the
    // recent contacts of the contact's numbers. Nothing is journalled while unbound.
    void saveOperWithContact(const std::shared_ptr<Contact>& contact, int operType) override;
    void saveOperWithGroup(const std::shared_ptr<ContactGroup>& group, int operType) override;
    void beginJournalBatch() override;
    void endJournalBatch(bool keep) override;
    // Starts a synchronisation (posts "MSG_BEGIN_SYNC" to itself; the start runs before this
    // returns, the transfer after it).
    void sync() override;
    qint64 syncState() const override { return qint64(state_); }

    // ---- the rest of the object ----

    lumora::sync::JournalEntry createContactXMLElement(const std::shared_ptr<Contact>& contact,
                                                       int operType) const;
    lumora::sync::JournalEntry createGroupXMLElement(const std::shared_ptr<ContactGroup>& group,
                                                     int operType) const;
    // The journal (read once from its file, then kept in memory; a new one when there is no
    // file). A file that is not a journal is moved aside ("<file>.broken-<time>") and a new
    // journal begun. Nullopt while unbound or when the account folder cannot be made.
    std::optional<lumora::sync::Journal> getSyncLocalTempXmlDoc();
    // Stores the time stamp as "lastTimeStamp" of "contactConfig"; false (console line) when
    // the file cannot be written.
    bool updateCommitTime(const QString& timeStamp);
    // "lastTimeStamp", percent-encoded; a null text when there is none.
    QString getLastSyncTime() const;
    // Sets the state and posts it.
    void postSynState(State state);
    // Applies the reply file and posts 3 or 2; true on success.
    bool parseSyncResult();
    // Remove every contact not marked deleted / every group, and save; not journalled.
    void clearContactTable();
    void clearGroupTable();
    // MD5 (upper-case hexadecimal) of the summary of contacts per group (SyncProtocol.h).
    QString verifyCode();

    State m_nSyncState() const { return state_; }
    const QString& m_strSyncLocalTempFile() const { return journalPath_; }
    const QString& m_strSyncServerTempFile() const { return replyPath_; }

  private:
    struct Outcome;
    void onBeginSync();
    void onTransferDone(lumora::http::Response response);
    void onParseSyncResult();
    void finish(State state);
    State applyReplyFile();
    bool applyReply(const lumora::sync::SyncReply& reply, Outcome& out);
    bool backupStoreFile();
    void wipe();
    bool ensureJournal();
    // Into the batch under way, else into the journal and its file.
    void journalEntry(lumora::sync::JournalList which, lumora::sync::JournalEntry entry);
    // Whether the store's current account is the bound one.
    bool boundAccountIsCurrent() const;
    bool writeJournalFile();
    // Recent contacts of a changed contact's numbers; within a journal batch they wait for its
    // end (and are dropped with a dropped batch).
    void renameRecent(const QString& mobile, const QString& name);
    void removeRecent(const QString& mobile);
    void applyDeferredRecent();
    LMMessageDataMgr* messages() const;
    QString lastTimeStamp() const;

    Services services_;
    lumora::NotificationCenter& center_;
    LMContactDataMgr* store_ = nullptr;
    QString accountFolder_;
    QString journalPath_;
    QString replyPath_;
    QString sentPath_;
    QString configPath_;

    State state_ = State::NotDone;
    bool busy_ = false;  // a synchronisation runs (from its start to its last state post)
    std::optional<lumora::sync::Journal> journal_;
    std::unique_ptr<lumora::sync::JournalBatch> batch_;  // the entries of the batch under way
    int batchDepth_ = 0;
    struct RecentChange {
        bool remove;
        QString mobile, name;
    };
    std::vector<RecentChange> deferredRecent_;
    std::optional<lumora::sync::Journal> sent_;  // the journal of the request under way
    // Where the request under way belongs: the bound account folder and its files when it
    // started.
    struct Started {
        QString folder, replyPath, sentPath;
    };
    Started started_;
    std::string responseData_;

    std::shared_ptr<bool> alive_;  // false once destroyed (read on the main thread only)
    std::shared_ptr<lumora::http::CancelToken> cancel_;
    std::thread worker_;
};
