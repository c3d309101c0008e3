#pragma once
// The address book of the logged-in account: contacts and groups in the store file "Contacts"
// of the account folder (DataMgr.h: opened on first use, closed at each account switch).
//
// Deleting a contact in the user's sense is a soft delete (Deleted "1", DeletedDay set) so
// that the synchronisation can report it; removeContact deletes for good. saveOper hands the
// pending changes to the synchronisation's journal (ContactSync.h) before saving.
//
// Group membership: a contact's ContactGroups holds the GroupID of its one group (empty: no
// group); membership is equality of the whole identifier.
//
// Names (ContactName, GroupName) sort Chinese-aware (store/NameCollation.h).
//
// Results: a std::nullopt list or a null record is the "nil" answer (store closed, fetch
// error with its console line, or nothing found where so stated).
//
// Thread contract: every method takes the store's lock (DataMgr.h) for its duration, so it
// may be called from any thread; saveOper calls the journal without holding it. For several
// calls as one step (bulk import: new, fill, ..., save) hold managedObjectContext() around
// them, and inside such a scope call only this store (no other store, no saveOper, no
// post): no method holds this store's lock while calling into another store, so no two
// store locks are ever nested.
#include <QString>
#include <memory>
#include <optional>
#include <vector>

#include "LMDataMgr/ContactRecords.h"
#include "LMDataMgr/ContactSync.h"
#include "LMDataMgr/DataMgr.h"

class LMContactDataMgr : public DataMgr {
  public:
    using Contacts = std::vector<std::shared_ptr<Contact>>;
    using Groups = std::vector<std::shared_ptr<ContactGroup>>;
    using RecordList = lumora::store::Context::RecordList;

    // The singleton on the base singleton's account (created by DataMgr::defaultDataMgr() or
    // on the first call; lives until the process ends).
    static LMContactDataMgr& defaultContactDataMgr();
    // A new contact (every text empty, Deleted "0", a new UUID as ContactID) or a new, empty
    // group, inserted into the store's context and not saved; null when the store cannot
    // open. The store is the singleton unless given.
    static std::shared_ptr<Contact> newContact(LMContactDataMgr& store = defaultContactDataMgr());
    static std::shared_ptr<ContactGroup> newContactGroup(
        LMContactDataMgr& store = defaultContactDataMgr());

    // A contacts store on `base`'s account, observing `center` for the account switch.
    explicit LMContactDataMgr(DataMgr& base, lumora::NotificationCenter& center =
                                                 lumora::NotificationCenter::defaultCenter());
    ~LMContactDataMgr() override;

    // Save the store (the record was inserted by newContact / newContactGroup).
    // A record that is not in the open store (made before an account switch) is refused:
    // false, nothing saved; so in removeContact and removeGroup.
    bool addNewContact(const std::shared_ptr<Contact>& contact);
    bool addGroup(const std::shared_ptr<ContactGroup>& group);
    // Deletes the contact for good and saves.
    bool removeContact(const std::shared_ptr<Contact>& contact);
    // Empties ContactGroups of every present contact (Deleted "0") of the group and deletes
    // the group, without saving (the caller saves, normally through saveOper). True (also for
    // a null group).
    bool removeGroup(const std::shared_ptr<ContactGroup>& group);
    // The pending inserted (0), updated (1) or deleted (2) records; nullopt for another kind
    // or a closed store.
    std::optional<RecordList> changedObjects(int kind);

    // The present contacts (Deleted "0") of the group, by name. For a null group, a group
    // without GroupID or one with an empty name: the present contacts in no group.
    std::optional<Contacts> getContactsInGroup(const std::shared_ptr<ContactGroup>& group);
    // The contact with that ContactID, or null.
    std::shared_ptr<Contact> getContactWithID(const QString& contactId);
    // Kind 0: the contact with that ContactID; kind 1: the group with that GroupID; null
    // when none or for another kind.
    std::shared_ptr<Record> getObject(int kind, const QString& guid);
    // Every contact not marked deleted (Deleted other than "1"), in store order; nullopt when
    // there is none.
    std::optional<Contacts> getAllContacts();
    // Every group by name; empty when there is none.
    std::optional<Groups> getAllGroups();
    // The first contact (store order, deleted ones included) with the number as Mobile,
    // Mobile2, PhoneNumber, HomePhoneNumber or BusinessMobile (exact text), when its name is
    // not empty; else null. Null for an empty number.
    std::shared_ptr<Contact> getContactWithPhoneNumber(const QString& number);
    // Discards every pending change.
    void rollBack();
    // Whether a group has that GroupID or a contact has that ContactID.
    bool haveObjectWithId(const QString& id);

    // The synchronisation object (owned; none until set).
    void setSync(std::unique_ptr<ContactSync> sync);
    ContactSync* m_sync() const { return sync_.get(); }
    // Bind, start, state: forwarded to the synchronisation object (state 0 without one).
    void initSync();
    void sync();
    qint64 syncState() const;
    // Journals the pending changes (inserted: changed; deleted: deleted; updated: deleted for
    // a contact whose Deleted is "1", else changed), then saves when there was any.
    void saveOper();

    // Every group by GroupID.
    std::optional<Groups> queryAllGroupsOrderbyIdAsc();
    // The number of contacts, deleted ones included, whose ContactGroups is the text; 0 on
    // an error.
    unsigned QueryContactCountByGroupId(const QString& groupId);

  protected:
    void prepareConnection(SQLite::Database& db) override;

  private:
    std::optional<Contacts> fetchContacts(const lumora::store::Query& query, const char* errorLine);
    std::optional<Groups> fetchGroups(const lumora::store::Query& query, const char* errorLine);

    std::unique_ptr<ContactSync> sync_;
};
