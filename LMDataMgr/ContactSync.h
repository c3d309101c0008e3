#pragma once
// What the contacts store needs of its synchronisation object: the journal hook that saveOper
// calls for every pending change, and the binding, start and state that initSync, sync and
// syncState forward to. The address-book synchronisation implements it.
//
// Thread contract: the store calls these on the caller's thread (the main thread) and holds
// none of its locks while doing so, so an implementation may use the contacts store and the
// SMS store (renaming recent contacts) and post notifications. The contact and group records
// it is given are live records of the contacts store; reading them takes the store's lock
// for the moment of each read. A record journalled as deleted is no longer in the store (or
// is about to leave it) but keeps its values.
#include <QtGlobal>
#include <memory>

class Contact;
class ContactGroup;
class LMContactDataMgr;

class ContactSync {
  public:
    // The operation argument of the journal hook.
    enum OperType : int { kOperDeleted = 0, kOperChanged = 1 };

    virtual ~ContactSync() = default;

    // Journal one change: kOperChanged for a new or changed record, kOperDeleted for one
    // removed from the store or marked deleted.
    virtual void saveOperWithContact(const std::shared_ptr<Contact>& contact, int operType) = 0;
    virtual void saveOperWithGroup(const std::shared_ptr<ContactGroup>& group, int operType) = 0;

    // Bulk changes (a contact import): from beginJournalBatch to the matching endJournalBatch
    // the journal is kept in memory and written to its file once, at the end; `keep` false
    // drops what the batch journalled (its save failed). Batches nest.
    virtual void beginJournalBatch() {}
    virtual void endJournalBatch(bool keep) { (void)keep; }

    // Binds the object to the store and to the account folder current now; false when it
    // cannot be bound.
    virtual bool initWithLMContactDataMgr(LMContactDataMgr* store) = 0;
    // Starts a synchronisation.
    virtual void sync() = 0;
    // The synchronisation state (0 not done, 1 running, 2 failed, 3 succeeded).
    virtual qint64 syncState() const = 0;
};
