#include "LMDataMgr/contactfiles/ContactsFileManager.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "LMDataMgr/ContactRecords.h"
#include "LMDataMgr/LMContactDataMgr.h"
#include "LMDataMgr/LMDataCenter.h"
#include "LMDataMgr/contactfiles/Utf16Text.h"
#include "LMDataMgr/sync/SyncProtocol.h"
#include "platform/core/AtomicFile.h"

using namespace lumora::contactfiles;
using lumora::store::Context;
using lumora::store::Query;

namespace {

const QString kCardBegin = QStringLiteral("BEGIN:VCARD\nVERSION:3.0\n");
const QString kCardEnd = QStringLiteral("END:VCARD\n");

// The first contact in store order that has the number in any of its five number fields,
// whatever its name and whether or not it is marked deleted. One index look-up per field.
std::shared_ptr<Contact> contactWithNumber(Context& ctx, const QString& number) {
    static const QString where = QStringLiteral(
        "pk = (SELECT min(pk) FROM ("
        "SELECT pk FROM Contact WHERE Mobile = ?1 UNION ALL "
        "SELECT pk FROM Contact WHERE Mobile2 = ?1 UNION ALL "
        "SELECT pk FROM Contact WHERE PhoneNumber = ?1 UNION ALL "
        "SELECT pk FROM Contact WHERE HomePhoneNumber = ?1 UNION ALL "
        "SELECT pk FROM Contact WHERE BusinessMobile = ?1))");
    const auto rows = ctx.fetch<Contact>(Query(where, {number}, {}, 1));
    return rows && !rows->empty() ? rows->front() : nullptr;
}

bool markedDeleted(const Contact& c) {
    return lumora::sync::leadingInteger(c.Deleted()).value_or(0) != 0;
}

bool validKey(const QString& number) {
    return number.size() == 11 || number.size() == 12;
}

// Saves the store's pending changes through saveOper, with the journal written once. On a
// failed save every pending change (and what the journal took of it) is dropped.
bool saveAll(LMContactDataMgr& store) {
    ContactSync* sync = store.m_sync();
    if (sync)
        sync->beginJournalBatch();
    store.saveOper();
    bool saved = false;
    {
        auto ctx = store.managedObjectContext();
        saved = ctx && !ctx->hasChanges();
        if (ctx && !saved)
            ctx->rollback();
    }
    if (sync)
        sync->endJournalBatch(saved);
    return saved;
}

}  // namespace

struct ContactsFileManager::Import {
    ContactsFileManager& manager;
    Context& ctx;
    qint64 valid = 0;
    qint64 duplicates = 0;
    bool failed = false;

    void take(std::unique_ptr<FileModel> model) {
        if (!validKey(model->keyNumber()))
            return;
        ++valid;
        const auto existing = contactWithNumber(ctx, model->keyNumber());
        if (existing && markedDeleted(*existing)) {
            model->convertToContactModel(existing, manager.store_);
            existing->setDeletedDay(QDateTime());
        } else if (existing) {
            manager.numbersExisted_.push_back(std::move(model));
            ++duplicates;
        } else if (!model->convertToContactModel(nullptr, manager.store_)) {
            failed = true;
        }
    }
};

ContactsFileManager::ContactsFileManager()
    : ContactsFileManager(LMContactDataMgr::defaultContactDataMgr(), [] {
          return LMDataCenter::defaultCenter()
              .memoryDictionary()
              .value(u"PassportInfo.UserName")
              .toString();
      }) {}

ContactsFileManager::ContactsFileManager(LMContactDataMgr& store,
                                         std::function<QString()> currentUser)
    : store_(store), currentUser_(std::move(currentUser)) {}

bool ContactsFileManager::exportContactPerson(
    const std::vector<std::shared_ptr<lumora::store::Record>>& list, const QString& path,
    qint64 fileType, QString* error) {
    auto refuse = [&](const QString& why) {
        if (error)
            *error = why;
        return false;
    };
    const auto type = fileTypeFromNumber(fileType);
    if (list.empty())
        return refuse(QStringLiteral("no contacts to export"));
    if (path.isEmpty())
        return refuse(QStringLiteral("no file"));
    if (!type)
        return refuse(QStringLiteral("unknown file type %1").arg(fileType));
    const QString extension = QFileInfo(path).suffix();
    if ((extension == u"csv" && *type == FileType::VCard) ||
        (extension == u"vcf" && *type != FileType::VCard))
        return refuse(QStringLiteral("the extension does not match the file type"));
    const qsizetype slash = path.lastIndexOf(u'/');
    if (slash < 0)
        return refuse(QStringLiteral("the file has no folder"));

    const auto model = makeFileModel(*type);
    QString text;
    if (*type != FileType::VCard)
        text = csvHeaderLine(model->layout());
    for (const auto& record : list) {
        const auto contact = std::dynamic_pointer_cast<Contact>(record);
        if (!contact)
            continue;
        model->setFromContact(contact);
        if (*type == FileType::VCard) {
            text += writeVCard(model->values());
        } else {
            text += joinCsvRow(model->layout(), model->values());
            text += u'\n';
        }
    }

    const QString folder = slash == 0 ? QStringLiteral("/") : path.left(slash);
    if (!QDir().mkpath(folder))
        return refuse(QStringLiteral("cannot create the folder"));
    const QByteArray bytes = encodeUtf16LeWithBom(text);
    const auto written =
        lumora::writeFileAtomically(QFile::encodeName(path).toStdString(),
                                    std::string_view(bytes.constData(), std::size_t(bytes.size())));
    if (!written)
        return refuse(QString::fromStdString(written.message));
    return true;
}

qint64 ContactsFileManager::importContactPersonFromFile(const QString& path, const QString&) {
    if (path.isEmpty() || currentUser_().isEmpty() || !QFileInfo(path).isFile())
        return NSNotFound;
    const QString extension = QFileInfo(path).suffix();
    if (extension != u"csv" && extension != u"vcf")
        return NSNotFound;
    std::string bytes;
    if (!lumora::readWholeFile(QFile::encodeName(path).toStdString(), bytes))
        return NSNotFound;
    const auto text = decodeUtf16(QByteArrayView(bytes.data(), qsizetype(bytes.size())));
    if (!text || text->isEmpty())
        return NSNotFound;
    return importText(*text, extension == u"vcf");
}

qint64 ContactsFileManager::importText(const QString& text, bool vcard) {
    const std::size_t before = numbersExisted_.size();
    qint64 valid = 0;
    qint64 duplicates = 0;
    {
        auto ctx = store_.managedObjectContext();
        if (!ctx)
            return NSNotFound;
        Import import{*this, *ctx};
        if (vcard) {
            // Cards written with CRLF (the vCard standard's line end) read like ours.
            QString cards = text;
            cards.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(u'\r', u'\n');
            qsizetype begin = cards.indexOf(kCardBegin);
            qsizetype end = cards.indexOf(kCardEnd);
            if (begin < 0 || end < 0 || end < begin)
                return NSNotFound;
            while (begin >= 0) {
                const qsizetype start = begin + kCardBegin.size();
                end = cards.indexOf(kCardEnd, start);
                if (end < 0)
                    break;
                auto model = std::make_unique<FileModlevCard>();
                if (model->setVcardModelWithString(QStringView(cards).mid(start, end - start)))
                    import.take(std::move(model));
                begin = cards.indexOf(kCardBegin, end + kCardEnd.size());
            }
        } else {
            const auto header = findCsvHeader(text);
            if (!header)
                return NSNotFound;
            for (const CsvRecord& record :
                 splitCsvRecords(QStringView(text).mid(header->bodyStart))) {
                auto model = makeFileModel(header->type);
                if (model->setFromRecord(record))
                    import.take(std::move(model));
            }
        }
        if (import.failed) {
            ctx->rollback();
            numbersExisted_.resize(before);
            return NSNotFound;
        }
        valid = import.valid;
        duplicates = import.duplicates;
    }
    if (!saveAll(store_)) {
        numbersExisted_.resize(before);
        return NSNotFound;
    }
    if (valid == qint64(numbersExisted_.size()))
        return -valid;
    return duplicates;
}

bool ContactsFileManager::overwriteContactPerson() {
    if (numbersExisted_.empty())
        return false;
    const FileType type = numbersExisted_.front()->fileType();
    {
        auto ctx = store_.managedObjectContext();
        if (!ctx)
            return false;
        for (const auto& model : numbersExisted_) {
            if (model->fileType() != type)
                continue;
            const auto contact = contactWithNumber(*ctx, model->keyNumber());
            if (!contact)
                continue;
            const QString deleted = contact->Deleted();
            if (deleted == u"1" || deleted.isEmpty()) {
                contact->setDeleted(QStringLiteral("0"));
                contact->setDeletedDay(QDateTime());
            }
            if (contact->ContactGroups().isNull())
                contact->setContactGroups(QStringLiteral(""));
            model->overwrite(*contact);
        }
    }
    return saveAll(store_);
}
