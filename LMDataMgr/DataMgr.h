#pragma once
// The base of the record stores (contacts, SMS, pushed messages) and the keeper of the current
// account.
//
// The base singleton (defaultDataMgr()) holds the account: its name (setCurrentUserId, given
// by the client after a login, "default" after a logout, null before the first login) and its
// token. Every store reads both from its base, never from its own copy.
//
// A store is one SQLite file (store/StoreFile.h) in its folder, opened on first use:
// - the account folder "<data folder>/UserData/<account name>" by default. There is none
//   before the first login, and none for a name that cannot be a folder name (one with "/",
//   a leading ".", or a control character: refused with a console message); the store then
//   does not open, its queries answer empty and its changes are not stored;
// - a subclass may choose another folder (storeFolder()).
// A file that is not a database of the store's schema is moved aside with its journal
// ("<file>.broken-<time>"), the error is presented once (setErrorPresenter), and a new, empty
// file is started at once, so the use that found the damage goes on (a package message that
// arrives then is kept, not left on the card).
//
// Account switch: each object (the base included) observes "PassportLogin" and
// "PassportLogout"; a login closes the store (pending changes are discarded) and from then on
// only the next logout is heard; a logout closes it, sets the object's account to "default"
// and its token to null, and from then on only the next login is heard. The store opens again
// at its next use, in the folder of the account then current.
//
// Thread contract: each store has one recursive lock. managedObjectContext() takes it and
// hands out the context under it (ContextAccess, like SharedMap's accessor): all work on the
// store's context and records happens while it is held, so a store may be used from the main
// thread and from workers (the card's report thread). Keep such a scope free of waits on
// other threads and of notification posts. The account handlers run on the posting thread.
#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "LMDataMgr/store/Context.h"
#include "LMDataMgr/store/Entity.h"
#include "LMDataMgr/store/Record.h"
#include "platform/foundation/NotificationCenter.h"

namespace SQLite {
class Database;
}

class DataMgr {
  public:
    using Record = lumora::store::Record;
    using Context = lumora::store::Context;

    // The store's context while its lock is held; null (lock still held) when the store
    // cannot open. Do not keep the Context pointer beyond the scope.
    class [[nodiscard]] ContextAccess {
      public:
        ContextAccess(ContextAccess&& o) noexcept
            : guard_(std::move(o.guard_)), context_(std::exchange(o.context_, nullptr)) {}
        ContextAccess& operator=(ContextAccess&&) = delete;
        explicit operator bool() const { return context_ != nullptr; }
        Context* get() const { return context_; }
        Context* operator->() const { return context_; }
        Context& operator*() const { return *context_; }

      private:
        friend class DataMgr;
        ContextAccess(std::recursive_mutex& m, Context* c) : guard_(m), context_(c) {}
        std::unique_lock<std::recursive_mutex> guard_;
        Context* context_;
    };

    // ---- class methods ----

    // The base singleton on the process's data folder (DataFolder.h), observing the default
    // notification centre. The first call creates it, then the contacts, SMS and
    // pushed-message stores (LMContactDataMgr, LMSmsDataMgr, LMMessageDataMgr singletons);
    // all live until the process ends.
    static DataMgr& defaultDataMgr();
    // Set the base singleton's account name and token; answer true.
    static bool setCurrentUserId(const QString& uid);
    static bool setCurrentUserToken(const QString& utk);
    // A new random UUID: 36 upper-case characters, "-" after the 8th, 12th, 16th, 20th digit.
    static QString UUIDString();
    // The text's UTF-8 bytes, AES-256 encrypted (store/Crypto.h), as Base64 without line
    // breaks; a null text on failure.
    static QString encryptString(const QString& text, const QString& key);
    // The reverse; a null text when the Base64, the cipher text or its UTF-8 is bad.
    static QString decryptString(const QString& base64, const QString& key);

    // A store file that could not be used.
    struct StoreError {
        QString databaseName;  // the store's file name ("Messages", "sms", "Contacts")
        QString path;          // where it was
        QString keptAs;        // where it was moved aside; empty when it could not be moved
        QString reason;        // why it could not be used (English, for the console)
        // The console's line.
        QString message() const;
    };
    // Shows a store error to the user (the client installs its alert). Called once per damaged
    // file, on the thread that opened the store, with the store's lock held: hand the alert to
    // the main thread, do not block. Without one, the error only reaches the console.
    using ErrorPresenter = std::function<void(const StoreError& error)>;
    static void setErrorPresenter(ErrorPresenter presenter);

    // ---- objects ----

    // An account keeper without a store (the base singleton's kind; tests make their own).
    explicit DataMgr(const QString& dataFolder, lumora::NotificationCenter& center =
                                                    lumora::NotificationCenter::defaultCenter());
    // Stops observing; closes the store. A base must outlive the stores that read it.
    virtual ~DataMgr();
    DataMgr(const DataMgr&) = delete;
    DataMgr& operator=(const DataMgr&) = delete;

    // The base's account name and token.
    QString getCurrentUserId() const;
    QString getCurrentUserToken() const;
    // This object's own account fields (the base's are the ones stores read).
    QString currentUid() const;
    void setCurrentUid(const QString& uid);
    QString currentUtk() const;
    void setCurrentUtk(const QString& utk);

    // The data folder.
    QString applicationSupportDirectory() const { return dataFolder_; }
    // "<data folder>/Config/", created (0700) when missing; a null text, after a console line,
    // when it cannot be created.
    QString getConfigFilePath() const;
    // "<data folder>/UserData/<account name>", or a null text when the base has no account or
    // its name cannot be a folder name.
    QString getCurrentUserDataPath() const;
    // Whether `name` may become a folder name: not empty, no "/", no leading ".", no control
    // character.
    static bool isSafeFolderName(const QString& name);

    const QString& databaseName() const { return databaseName_; }
    const QString& dataModelName() const { return dataModelName_; }

    // Takes the store's lock and opens the store when it is closed.
    ContextAccess managedObjectContext();
    // Saves the context; false (console "模块数据保存失败！<error>,<reason>") when it fails or
    // the store cannot open. The changes then stay pending.
    bool saveChanges();
    // Deletes the record and saves. False, with nothing done, for a record that is not one of
    // this store's open context (fetched before an account switch, already removed, never
    // inserted): what it stood for is not in the store now. When the save is refused the record
    // stays (its deletion is taken back; other pending changes stay pending) and the result is
    // false.
    bool removeObject(const std::shared_ptr<Record>& record);
    // Whether the store is open now.
    bool isOpen() const;
    // The folder the open store's file is in; a null text while closed. Hold
    // managedObjectContext() to know that it stays so.
    QString openStoreFolder() const;
    // Closes the store, discarding pending changes.
    void close();

    // The account-switch handlers (see above).
    void userLogin(const lumora::Notification& n);
    void userLogout(const lumora::Notification& n);

  protected:
    // The base singleton alone, for the stores' own singletons (defaultDataMgr() creates
    // the stores, so they must not call it while being created).
    static DataMgr& baseDataMgr();
    // The centre this object observes; the stores post their notifications on it.
    lumora::NotificationCenter& notificationCenter() const { return center_; }

    struct StoreOptions {
        QString dataModelName;                // the schema's name, for messages
        QString databaseName;                 // the file name inside the store's folder
        const lumora::store::Schema* schema;  // lives as long as the store
        int busyTimeoutMs = 1000;             // wait for another connection's lock
    };
    // A store whose account is `base`'s, on `base`'s data folder.
    DataMgr(DataMgr& base, StoreOptions options,
            lumora::NotificationCenter& center = lumora::NotificationCenter::defaultCenter());

    // Whether `record` belongs to the open context of `context`; for a record that does not, a
    // console line and false (callers then refuse the operation rather than report it done).
    bool ownsRecord(const ContextAccess& context, const std::shared_ptr<Record>& record) const;

    // The folder of the store file; a null text when the store cannot open now. Default: the
    // account folder.
    virtual QString storeFolder() const;
    // Called on every newly opened connection before use (collations, pragmas).
    virtual void prepareConnection(SQLite::Database& db);

  private:
    void observe(const QString& name);
    void stopObserving(const QString& name);
    void openLocked();

    DataMgr* base_;  // this for a base
    QString dataFolder_;
    lumora::NotificationCenter& center_;
    QString dataModelName_ = QStringLiteral("LMContactComDataModel");
    QString databaseName_;
    const lumora::store::Schema* schema_ = nullptr;
    int busyTimeoutMs_ = 1000;

    mutable std::mutex accountMutex_;
    QString currentUid_;
    QString currentUtk_;

    std::shared_ptr<std::recursive_mutex> storeLock_;
    std::unique_ptr<Context> context_;
    QString contextFolder_;  // the folder context_ was opened in
    QString refusedName_;    // the last account name refused as a folder name

    std::mutex observerMutex_;
    std::map<QString, lumora::NotificationCenter::ObserverId> observers_;
};
