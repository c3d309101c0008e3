#pragma once
// The configuration table: the dictionary of "Perferences.dat" (format: config/ConfigFile.h)
// and the read-only URL table "LMWebUrlConfig.plist" of the client's resources.
//
// The dictionary is shared by every thread of the process and reached only through
// configDictionary() (config/SharedMap.h: one-line reads by dotted key path, a scoped
// accessor for changes in place). It changes on disk only when a caller calls save().
//
// Saved passwords ("Password" and "NetworkKey" texts and the texts of "Password" lists) are
// kept by the credential store, one item per position (named as config/ConfigFile.h says:
// list elements by their account); the file holds them as empty texts. In memory the table
// holds the passwords, so callers read and write them like any value.
//
// The table owns every item of its credential store's application. A save writes the file
// first and the items after it, so a failed file write changes neither. An item is removed
// only when its password was cleared by a caller or its position left the table, never
// because its secret could not be read: a position whose item was unreadable at load (the
// store was not reachable, e.g. at a log-in before the keyring started) stays unknown, and no
// save writes or removes its item. While any position is unknown, items of positions that
// left the table are kept too (they cannot be told from an unknown position's); the next
// session that reads every position removes them.
//
// Thread contract: every method may be called from any thread. save() and the loads talk to
// the credential store (D-Bus) and the disk without holding the dictionary's lock.
#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>

#include "LMDataMgr/config/SharedMap.h"

namespace lumora::credentials {
class CredentialStore;
}

class LMConfigTable {
  public:
    using LogSink = std::function<void(const QString& line)>;

    // `credentials` may be null (no store: passwords are only emptied in the file).
    // `urlTablePath` empty: Resources/LMWebUrlConfig.plist. `lock` is the data centre's one
    // lock (null: a lock of its own). `log` receives failure lines (besides standard error).
    explicit LMConfigTable(std::shared_ptr<lumora::credentials::CredentialStore> credentials,
                           const QString& urlTablePath = {},
                           std::shared_ptr<lumora::SharedMap::Mutex> lock = {}, LogSink log = {});
    ~LMConfigTable();
    LMConfigTable(const LMConfigTable&) = delete;
    LMConfigTable& operator=(const LMConfigTable&) = delete;

    // Remembers `path` as the file name and reads it (openFromFile).
    bool loadData(const QString& path);

    // Reads the file into the table, replacing the dictionary:
    // - missing or empty file: empty table, false;
    // - a file that cannot be decoded: moved aside as "<path>.broken-<time>", empty table,
    //   false (it is never overwritten);
    // - otherwise the file's dictionary (empty when it holds none), true.
    // Empty saved passwords are then filled from the credential store.
    bool openFromFile(const QString& path);

    // A configuration file that could not be decoded at a load: where it was, where it was
    // moved aside (empty when it could not be moved) and why (English, for the console).
    struct Damage {
        QString path;
        QString keptAs;
        QString reason;
    };
    // The damage of the last load, once: the next call answers nothing until a load finds
    // another damaged file. The client tells the user (the preferences start empty).
    std::optional<Damage> takeDamage();

    // Writes the table to `path`: replaces the file atomically (0600) with the passwords
    // emptied, then stores the changed saved passwords in the credential store and removes the
    // items no longer in use (see above). A store that cannot be reached does not stop the file
    // write (the failure is logged once). Answers whether the file was written; a failed write
    // leaves the previous file and every item as they were.
    bool saveToFile(const QString& path);

    // saveToFile(configFileName()); false when no dictionary was loaded or no file name is set.
    bool save();

    // The top-level value of `key` (a copy); invalid before a load or for an unknown key.
    QVariant configForKey(const QString& key) const;
    // Sets a top-level value; nothing before a load.
    void setConfig(const QVariant& value, const QString& key);

    // The dictionary. Before the first load it is empty, and save() answers false.
    lumora::SharedMap& configDictionary() { return config_; }

    QString configFileName() const;

    // Called once, on the thread that met it, when saved passwords can be neither kept nor
    // read (the credential store is not reachable, or its keyring is locked); at once when
    // that happened before. The window tells the user. Empty: nobody is told.
    void setPasswordsNotKeptHandler(std::function<void()> handler);

    // The URL table, read once at construction; never written.
    const QVariantMap& urlDictionary() const { return urls_; }
    // The value at a dotted key path of the URL table; invalid when it is missing.
    QVariant urlWithKeyPath(const QString& keyPath) const;

    // The file scramble (a new array of the same length; the same call undoes it).
    static QByteArray EnOrDecodeData(const QByteArray& data);

  private:
    void report(const QString& line) const;
    void credentialStoreFailed(const std::string& why);
    void tellPasswordsNotKept();
    void fillPasswords(QVariantMap& config);
    void storePasswords(const QVariantMap& config);

    std::shared_ptr<lumora::credentials::CredentialStore> credentials_;
    LogSink log_;
    QVariantMap urls_;
    lumora::SharedMap config_;
    bool loaded_ = false;      // guarded by config_'s lock
    QString fileName_;         // guarded by config_'s lock
    quint64 snapshotSeq_ = 0;  // guarded by config_'s lock
    std::mutex saveMutex_;     // taken after config_'s lock, never before it
    quint64 savedSeq_ = 0;     // guarded by saveMutex_
    QString savedPath_;        // guarded by saveMutex_
    bool savedOk_ = false;     // guarded by saveMutex_
    // What the credential store holds, as far as this table knows; guarded by saveMutex_.
    std::map<std::string, std::string> stored_;
    // Positions whose item could not be read at the last load; guarded by saveMutex_.
    std::set<std::string> unknown_;
    std::atomic<bool> credentialFailureLogged_{false};
    std::mutex notKeptMutex_;  // the handler and whether it was called
    std::function<void()> notKeptHandler_;
    bool notKeptTold_ = false;
    std::optional<Damage> damage_;  // guarded by config_'s lock
};
