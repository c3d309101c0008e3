#pragma once
// A key and value table kept as an XML property list (a dictionary) in a file of the caller's
// choosing. The client itself creates none; the table is offered for the deliverables that
// keep small per-user facts.
//
// Thread contract: every method may be called from any thread (one lock per table).
#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <mutex>
#include <optional>

class LMUserInfoTable {
  public:
    LMUserInfoTable() = default;
    LMUserInfoTable(const LMUserInfoTable&) = delete;
    LMUserInfoTable& operator=(const LMUserInfoTable&) = delete;

    // Remembers `path` as the file name and reads its dictionary. False, and no dictionary,
    // when the file is missing or does not hold a property-list dictionary.
    bool loadData(const QString& path);
    // The value of `key`; invalid without a dictionary or for an unknown key.
    QVariant userInfoForKey(const QString& key) const;
    // Sets a value; nothing without a dictionary (a load that found none).
    void setUserInfo(const QVariant& value, const QString& key);
    // Writes the dictionary to the file name, replacing the file atomically (0600): a failed
    // write leaves the previous file whole and answers false. True without writing when there
    // is no dictionary or no file name.
    bool save();

    std::optional<QVariantMap> userInfoDictionary() const;
    QString userInfoFileName() const;

  private:
    mutable std::mutex m_;
    std::optional<QVariantMap> dictionary_;
    QString fileName_;
};
