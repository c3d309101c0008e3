/*
 * Runs the SQL behind the address book and feeds its pending changes to the synchronisation. Lists
 * for callers come through fetchContacts and fetchGroups, which turn a closed store or a failed
 * query into std::nullopt. Edits are made on the records and stay pending in the context until a
 * save writes them or rollBack drops them. saveOper copies the pending lists, lets go of the
 * store, hands the records to sync_ and then saves. addNewContact and addGroup save without a
 * journal entry, so a change meant for the synchronisation must still be pending when saveOper
 * runs.
 */
#include "LMDataMgr/LMContactDataMgr.h"

#include <SQLiteCpp/Database.h>

#include "LMDataMgr/Console.h"
#include "LMDataMgr/store/NameCollation.h"
#include "LMDataMgr/sync/Sync.h"

using lumora::consoleLine;
using lumora::store::Query;

namespace {

// Texts of the ORDER BY lists; the record id decides between equal keys.
const QString kByName = QStringLiteral("ContactName COLLATE LMLocalized, pk");
const QString kByGroupName = QStringLiteral("GroupName COLLATE LMLocalized, pk");
const QString kByGroupId = QStringLiteral("GroupID, pk");
const QString kStoreOrder = QStringLiteral("pk");

}  // namespace

// ---- class methods ----

LMContactDataMgr& LMContactDataMgr::defaultContactDataMgr() {
    // C++ builds a local static once even when threads race, and the Sync is attached before a
    // caller can see the object. It is never deleted, so it stays valid for code that runs during
    // process exit.
    static LMContactDataMgr* store = [] {
        auto* s = new LMContactDataMgr(baseDataMgr());
        s->setSync(std::make_unique<Sync>());
        return s;
    }();
    return *store;
}

std::shared_ptr<Contact> LMContactDataMgr::newContact(LMContactDataMgr& store) {
    auto ctx = store.managedObjectContext();
    if (!ctx)
        return nullptr;
    // The Deleted "0" set by initialiseNew matters to the queries: getContactsInGroup asks for
    // Deleted = '0', so a contact without that value would be missing there while getAllContacts
    // would still list it.
    auto contact = ctx->insertNew<Contact>();
    contact->initialiseNew();
    return contact;
}

std::shared_ptr<ContactGroup> LMContactDataMgr::newContactGroup(LMContactDataMgr& store) {
    auto ctx = store.managedObjectContext();
    if (!ctx)
        return nullptr;
    return ctx->insertNew<ContactGroup>();
}

// ---- objects ----

LMContactDataMgr::LMContactDataMgr(DataMgr& base, lumora::NotificationCenter& center)
    : DataMgr(base,
              StoreOptions{QStringLiteral("LMContactComDataModel"), QStringLiteral("Contacts"),
                           &contactsSchema()},
              center) {}

LMContactDataMgr::~LMContactDataMgr() = default;

void LMContactDataMgr::prepareConnection(SQLite::Database& db) {
    // SQLite keeps collations per connection, so this has to run before a by-name query does. A
    // failure throws instead of leaving a connection on which those queries cannot run.
    if (!lumora::store::NameCollation::registerOn(db.getHandle()))
        throw std::runtime_error("cannot register the name collation");
}

std::optional<LMContactDataMgr::Contacts> LMContactDataMgr::fetchContacts(const Query& query,
                                                                          const char* errorLine) {
    auto ctx = managedObjectContext();
    if (!ctx)
        return std::nullopt;
    QString error;
    auto rows = ctx->fetch<Contact>(query, &error);
    if (!rows && errorLine)
        consoleLine(QString::fromUtf8(errorLine).arg(error));
    return rows;
}

std::optional<LMContactDataMgr::Groups> LMContactDataMgr::fetchGroups(const Query& query,
                                                                      const char* errorLine) {
    auto ctx = managedObjectContext();
    if (!ctx)
        return std::nullopt;
    QString error;
    auto rows = ctx->fetch<ContactGroup>(query, &error);
    if (!rows && errorLine)
        consoleLine(QString::fromUtf8(errorLine).arg(error));
    return rows;
}

bool LMContactDataMgr::addNewContact(const std::shared_ptr<Contact>& contact) {
    auto ctx = managedObjectContext();
    // ctx stays in scope to the end, so no other thread can switch the store between the ownership
    // check and the save. A null contact skips the check and still saves what is pending.
    if (contact && !ownsRecord(ctx, contact))
        return false;
    return saveChanges();
}

bool LMContactDataMgr::addGroup(const std::shared_ptr<ContactGroup>& group) {
    auto ctx = managedObjectContext();
    if (group && !ownsRecord(ctx, group))
        return false;
    return saveChanges();
}

bool LMContactDataMgr::removeContact(const std::shared_ptr<Contact>& contact) {
    return removeObject(contact);
}

bool LMContactDataMgr::removeGroup(const std::shared_ptr<ContactGroup>& group) {
    auto ctx = managedObjectContext();
    if (!group)
        return true;
    if (!ownsRecord(ctx, group))
        return false;
    // Whole-identifier equality: group "1" must not take the members of group "12".
    const auto members = ctx->fetch<Contact>(Query(
        QStringLiteral("ContactGroups = ? AND Deleted = '0'"), {group->GroupID()}, kStoreOrder));
    // The emptied contacts become pending updates and the group a pending deletion, so one later
    // saveOper journals the members as changed and the group as deleted. Contacts with Deleted "1"
    // keep the old GroupID.
    if (members) {
        for (const auto& c : *members)
            c->setContactGroups(QStringLiteral(""));
    }
    ctx->deleteObject(group);
    return true;
}

std::optional<LMContactDataMgr::RecordList> LMContactDataMgr::changedObjects(int kind) {
    auto ctx = managedObjectContext();
    if (!ctx)
        return std::nullopt;
    // Here kind selects the sort of change; in getObject the same parameter name selects contact
    // or group, so the two numberings must not be mixed.
    switch (kind) {
        case 0:
            return ctx->insertedObjects();
        case 1:
            return ctx->updatedObjects();
        case 2:
            return ctx->deletedObjects();
    }
    return std::nullopt;
}

std::optional<LMContactDataMgr::Contacts> LMContactDataMgr::getContactsInGroup(
    const std::shared_ptr<ContactGroup>& group) {
    const QString groupId = group ? group->GroupID() : QString();
    // A group whose GroupID is "7" but whose name is empty gets the contacts without a group, not
    // those holding "7".
    const bool noGroup = !group || groupId.isEmpty() || group->GroupName().isEmpty();
    if (noGroup)
        return fetchContacts(
            Query(QStringLiteral("(ContactGroups IS NULL OR ContactGroups = '') AND Deleted = '0'"),
                  {}, kByName),
            "读取指定分组联系人错误 %1");
    return fetchContacts(
        Query(QStringLiteral("ContactGroups = ? AND Deleted = '0'"), {groupId}, kByName),
        "读取指定分组联系人错误 %1");
}

// Deleted is not tested, so a soft-deleted contact is found as well. Should two rows share the
// ContactID, the one with the lowest pk is returned.
std::shared_ptr<Contact> LMContactDataMgr::getContactWithID(const QString& contactId) {
    const auto rows =
        fetchContacts(Query(QStringLiteral("ContactID = ?"), {contactId}, kStoreOrder, 1),
                      "获取指定联系人错误 %1");
    return rows && !rows->empty() ? rows->front() : nullptr;
}

std::shared_ptr<DataMgr::Record> LMContactDataMgr::getObject(int kind, const QString& guid) {
    if (kind == 0) {
        const auto rows = fetchContacts(
            Query(QStringLiteral("ContactID = ?"), {guid}, kStoreOrder, 1), "获取指定对象错误 %1");
        return rows && !rows->empty() ? rows->front() : nullptr;
    }
    if (kind == 1) {
        const auto rows = fetchGroups(Query(QStringLiteral("GroupID = ?"), {guid}, kStoreOrder, 1),
                                      "获取指定对象错误 %1");
        return rows && !rows->empty() ? rows->front() : nullptr;
    }
    return nullptr;
}

std::optional<LMContactDataMgr::Contacts> LMContactDataMgr::getAllContacts() {
    // IS NOT treats NULL as different from '1', so a contact whose Deleted is NULL is listed; with
    // <> the comparison would yield NULL and drop it.
    auto rows = fetchContacts(Query(QStringLiteral("Deleted IS NOT '1'"), {}, kStoreOrder),
                              "获取联系人错误 %1");
    if (rows && rows->empty()) {
        consoleLine(QStringLiteral("获取联系人错误 (null)"));
        return std::nullopt;
    }
    return rows;
}

std::optional<LMContactDataMgr::Groups> LMContactDataMgr::getAllGroups() {
    return fetchGroups(Query({}, {}, kByGroupName), "获取分组错误 %1");
}

std::shared_ptr<Contact> LMContactDataMgr::getContactWithPhoneNumber(const QString& number) {
    if (number.isEmpty())
        return nullptr;
    const auto rows =
        fetchContacts(Query(QStringLiteral("Mobile = ?1 OR Mobile2 = ?1 OR PhoneNumber = ?1 OR "
                                           "HomePhoneNumber = ?1 OR BusinessMobile = ?1"),
                            {number}, kStoreOrder, 1),
                      nullptr);
    if (!rows || rows->empty())
        return nullptr;
    // Only the first match counts, even when a later one has a name.
    const auto& first = rows->front();
    return first->ContactName().isEmpty() ? nullptr : first;
}

void LMContactDataMgr::rollBack() {
    consoleLine(QStringLiteral("rollBack"));
    auto ctx = managedObjectContext();
    // This also takes back a removeGroup that has not been saved: the members' emptied
    // ContactGroups and the deletion are undone together.
    if (ctx)
        ctx->rollback();
}

bool LMContactDataMgr::haveObjectWithId(const QString& id) {
    auto ctx = managedObjectContext();
    if (!ctx)
        return false;
    // A count that fails is taken as 0, so false means either "not found" or "could not be asked".
    // Contacts are counted only when no group matched.
    if (ctx->count(ContactGroup::entity(), QStringLiteral("GroupID = ?"), {id}).value_or(0) > 0)
        return true;
    return ctx->count(Contact::entity(), QStringLiteral("ContactID = ?"), {id}).value_or(0) > 0;
}

void LMContactDataMgr::setSync(std::unique_ptr<ContactSync> sync) {
    // The former object is destroyed here, which ends the life of a pointer obtained earlier from
    // m_sync().
    sync_ = std::move(sync);
}

void LMContactDataMgr::initSync() {
    if (sync_)
        sync_->initWithLMContactDataMgr(this);
}

void LMContactDataMgr::sync() {
    if (sync_)
        sync_->sync();
}

qint64 LMContactDataMgr::syncState() const {
    return sync_ ? sync_->syncState() : 0;
}

void LMContactDataMgr::saveOper() {
    // The lists hold shared pointers, so the records outlive the inner block; leaving that block
    // releases the store before the journal is called.
    RecordList inserted, deleted, updated;
    {
        auto ctx = managedObjectContext();
        if (!ctx)
            return;
        inserted = ctx->insertedObjects();
        deleted = ctx->deletedObjects();
        updated = ctx->updatedObjects();
    }
    consoleLine(QStringLiteral("add object --> %1d").arg(inserted.size()));
    consoleLine(QStringLiteral("deleted object --> %1d").arg(deleted.size()));
    consoleLine(QStringLiteral("update object --> %1d").arg(updated.size()));

    // The journal runs without this store's lock: it renames recent contacts in the SMS
    // store and posts notifications.
    auto journal = [this](const std::shared_ptr<Record>& r, int contactOper, int groupOper) {
        if (!sync_)
            return;
        if (auto c = std::dynamic_pointer_cast<Contact>(r))
            sync_->saveOperWithContact(c, contactOper);
        else if (auto g = std::dynamic_pointer_cast<ContactGroup>(r))
            sync_->saveOperWithGroup(g, groupOper);
    };
    // One write of the journal file for all of them.
    if (sync_)
        sync_->beginJournalBatch();
    for (const auto& r : inserted)
        journal(r, ContactSync::kOperChanged, ContactSync::kOperChanged);
    for (const auto& r : deleted)
        journal(r, ContactSync::kOperDeleted, ContactSync::kOperDeleted);
    for (const auto& r : updated) {
        const auto c = std::dynamic_pointer_cast<Contact>(r);
        // To the store a soft delete is an ordinary update: a contact whose Deleted went from "0"
        // to "1" sits in the updated list and is journaled as deleted here. For a group c is null,
        // which gives kOperChanged.
        const int oper = c && c->Deleted() == QStringLiteral("1") ? ContactSync::kOperDeleted
                                                                  : ContactSync::kOperChanged;
        journal(r, oper, ContactSync::kOperChanged);
    }
    if (sync_)
        sync_->endJournalBatch(true);
    if (!inserted.empty() || !deleted.empty() || !updated.empty())
        (void)saveChanges();
}

std::optional<LMContactDataMgr::Groups> LMContactDataMgr::queryAllGroupsOrderbyIdAsc() {
    return fetchGroups(Query({}, {}, kByGroupId), nullptr);
}

unsigned LMContactDataMgr::QueryContactCountByGroupId(const QString& groupId) {
    auto ctx = managedObjectContext();
    if (!ctx)
        return 0;
    // Rows with a NULL ContactGroups are not counted, even for an empty groupId, because = does
    // not match NULL in SQL. getContactsInGroup does include them among the contacts without a
    // group.
    const auto n = ctx->count(Contact::entity(), QStringLiteral("ContactGroups = ?"), {groupId});
    return n ? static_cast<unsigned>(*n) : 0;
}
