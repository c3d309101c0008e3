#include "LMDataMgr/contactfiles/ContactsFileManager.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <algorithm>
#include <unordered_map>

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

// The contacts that hold any of a set of numbers in one of their five number fields, kept up
// to date while an import changes them, so that each row is looked up without a query: what
// one query per row would find ("the first contact in store order that has the number now,
// whatever its name, deleted ones included"), at the cost of a few queries per import.
class NumberIndex {
  public:
    // Adds `numbers` to those looked up and loads the contacts that hold any of them. An import
    // loads its rows' numbers chunk by chunk; a contact already known (loaded, or made or
    // changed by the import) keeps its place and is noted under the new numbers too.
    bool load(Context& ctx, const QSet<QString>& numbers) {
        QStringList all;
        for (const QString& n : numbers) {
            if (!numbers_.contains(n)) {
                numbers_.insert(n);
                all << n;
            }
        }
        constexpr qsizetype kChunk = 200;
        for (qsizetype from = 0; from < all.size(); from += kChunk) {
            const QStringList chunk = all.mid(from, kChunk);
            QStringList marks;
            for (qsizetype i = 0; i < chunk.size(); ++i)
                marks << QStringLiteral("?%1").arg(i + 1);
            const QString in = QStringLiteral(" IN (") + marks.join(u',') + u')';
            QStringList terms;
            for (const char* field : kNumberFields)
                terms << QLatin1String(field) + in;
            const auto rows = ctx.fetch<Contact>(Query(terms.join(QStringLiteral(" OR ")),
                                                       QVariantList(chunk.begin(), chunk.end())));
            if (!rows)
                return false;
            for (const auto& c : *rows) {
                const auto known = order_.find(c.get());
                note(c, known != order_.end() ? known->second : c->objectId());
            }
        }
        return true;
    }

    std::shared_ptr<Contact> find(const QString& number) const {
        const auto it = byNumber_.find(number);
        if (it == byNumber_.end())
            return nullptr;
        for (const Candidate& cand : it->second) {
            if (holds(*cand.contact, number))
                return cand.contact;
        }
        return nullptr;
    }

    // A contact the import made: after every row of the store, in the order they are made.
    void added(const std::shared_ptr<Contact>& c) { note(c, kAddedOrder + added_++); }
    // A contact the import changed (its numbers may be new).
    void changed(const std::shared_ptr<Contact>& c, qint64 order) { note(c, order); }

  private:
    static constexpr const char* kNumberFields[] = {"Mobile", "Mobile2", "PhoneNumber",
                                                    "HomePhoneNumber", "BusinessMobile"};
    static constexpr int kNumberAttrs[] = {
        Contact::Attr::Mobile, Contact::Attr::Mobile2, Contact::Attr::PhoneNumber,
        Contact::Attr::HomePhoneNumber, Contact::Attr::BusinessMobile};
    struct Candidate {
        qint64 order;
        std::shared_ptr<Contact> contact;
    };

    static bool holds(const Contact& c, const QString& number) {
        for (int a : kNumberAttrs) {
            if (c.value(a).toString() == number)
                return true;
        }
        return false;
    }

    void note(const std::shared_ptr<Contact>& c, qint64 order) {
        order_.emplace(c.get(), order);
        for (int a : kNumberAttrs) {
            const QString n = c->value(a).toString();
            if (n.isEmpty() || !numbers_.contains(n))
                continue;
            auto& list = byNumber_[n];
            if (std::any_of(list.begin(), list.end(),
                            [&](const Candidate& x) { return x.contact == c; }))
                continue;
            const auto at =
                std::upper_bound(list.begin(), list.end(), order,
                                 [](qint64 o, const Candidate& x) { return o < x.order; });
            list.insert(at, Candidate{order, c});
        }
    }

    // Rows of the file come after every row of the store (whose keys are row numbers).
    static constexpr qint64 kAddedOrder = qint64(1) << 62;

    QSet<QString> numbers_;
    std::unordered_map<const Contact*, qint64> order_;  // every contact noted, with its place
    std::unordered_map<QString, std::vector<Candidate>> byNumber_;
    qint64 added_ = 0;
};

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
    NumberIndex& index;
    qint64 valid = 0;
    qint64 duplicates = 0;
    bool failed = false;

    void take(std::unique_ptr<FileModel> model) {
        if (!validKey(model->keyNumber()))
            return;
        ++valid;
        const auto existing = index.find(model->keyNumber());
        if (existing && markedDeleted(*existing)) {
            model->convertToContactModel(existing, manager.store_);
            existing->setDeletedDay(QDateTime());
            index.changed(existing, existing->objectId());
        } else if (existing) {
            manager.numbersExisted_.push_back(std::move(model));
            ++duplicates;
        } else if (const auto made = model->convertToContactModel(nullptr, manager.store_)) {
            index.added(made);
        } else {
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
    // The file is built as one UTF-16 buffer, its byte order mark first, sized from the first
    // contact for all of them: on a little-endian machine its memory is the file's bytes and
    // is written as it stands, without a second, encoded copy.
    QString text;
    text += QChar(0xFEFF);
    if (*type != FileType::VCard)
        text += csvHeaderLine(model->layout());
    bool sized = false;
    for (const auto& record : list) {
        const auto contact = std::dynamic_pointer_cast<Contact>(record);
        if (!contact)
            continue;
        const qsizetype before = text.size();
        model->setFromContact(contact);
        if (*type == FileType::VCard) {
            appendVCard(text, model->values());
        } else {
            appendCsvRow(text, model->layout(), model->values());
            text += u'\n';
        }
        if (!sized) {
            sized = true;
            const qsizetype each = text.size() - before;
            text.reserve(text.size() + (each + each / 4) * qsizetype(list.size()));
        }
    }

    const QString folder = slash == 0 ? QStringLiteral("/") : path.left(slash);
    if (!QDir().mkpath(folder))
        return refuse(QStringLiteral("cannot create the folder"));
    QByteArray encoded;
    std::string_view bytes;
    if constexpr (Q_BYTE_ORDER == Q_LITTLE_ENDIAN) {
        bytes = std::string_view(reinterpret_cast<const char*>(text.utf16()),
                                 std::size_t(text.size()) * 2);
    } else {
        encoded = encodeUtf16LeWithBom(QStringView(text).mid(1));
        bytes = std::string_view(encoded.constData(), std::size_t(encoded.size()));
    }
    const auto written = lumora::writeFileAtomically(QFile::encodeName(path).toStdString(), bytes);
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
    std::optional<QString> text;
    {
        // The file's bytes go before the import starts: only the decoded text is kept.
        std::string bytes;
        if (!lumora::readWholeFile(QFile::encodeName(path).toStdString(), bytes))
            return NSNotFound;
        text = decodeUtf16(QByteArrayView(bytes.data(), qsizetype(bytes.size())));
    }
    if (!text || text->isEmpty())
        return NSNotFound;
    return importText(std::move(*text), extension == u"vcf");
}

qint64 ContactsFileManager::importText(QString text, bool vcard) {
    // The file is checked before the store is touched.
    std::optional<CsvHeader> header;
    if (vcard) {
        // Cards written with CRLF (the vCard standard's line end) read like ours.
        text.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(u'\r', u'\n');
        const qsizetype begin = text.indexOf(kCardBegin);
        const qsizetype end = text.indexOf(kCardEnd);
        if (begin < 0 || end < 0 || end < begin)
            return NSNotFound;
    } else {
        header = findCsvHeader(text);
        if (!header)
            return NSNotFound;
    }

    const std::size_t before = numbersExisted_.size();
    qint64 valid = 0;
    qint64 duplicates = 0;
    {
        auto ctx = store_.managedObjectContext();
        if (!ctx)
            return NSNotFound;
        // The rows are taken a chunk at a time: the numbers of a chunk are looked up together,
        // and no more than a chunk of rows is held besides the contacts they make.
        constexpr std::size_t kChunkRows = 1000;
        NumberIndex index;
        Import import{*this, index};
        std::vector<std::unique_ptr<FileModel>> chunk;
        bool loadFailed = false;
        const auto takeChunk = [&] {
            if (loadFailed || import.failed)
                return;
            QSet<QString> numbers;
            for (const auto& m : chunk) {
                if (validKey(m->keyNumber()))
                    numbers.insert(m->keyNumber());
            }
            if (!index.load(*ctx, numbers)) {
                loadFailed = true;
                return;
            }
            for (auto& m : chunk)
                import.take(std::move(m));
            chunk.clear();
        };
        const auto add = [&](std::unique_ptr<FileModel> model) {
            chunk.push_back(std::move(model));
            if (chunk.size() >= kChunkRows)
                takeChunk();
        };
        if (vcard) {
            qsizetype begin = text.indexOf(kCardBegin);
            while (begin >= 0 && !loadFailed && !import.failed) {
                const qsizetype start = begin + kCardBegin.size();
                const qsizetype end = text.indexOf(kCardEnd, start);
                if (end < 0)
                    break;
                auto model = std::make_unique<FileModlevCard>();
                if (model->setVcardModelWithString(QStringView(text).mid(start, end - start)))
                    add(std::move(model));
                begin = text.indexOf(kCardBegin, end + kCardEnd.size());
            }
        } else {
            forEachCsvRecord(QStringView(text).mid(header->bodyStart), [&](CsvRecord&& record) {
                auto model = makeFileModel(header->type);
                if (model->setFromRecord(record))
                    add(std::move(model));
            });
        }
        takeChunk();
        text = QString();
        if (loadFailed || import.failed) {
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
        QSet<QString> numbers;
        for (const auto& model : numbersExisted_)
            numbers.insert(model->keyNumber());
        NumberIndex index;
        if (!index.load(*ctx, numbers))
            return false;
        for (const auto& model : numbersExisted_) {
            if (model->fileType() != type)
                continue;
            const auto contact = index.find(model->keyNumber());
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
            index.changed(contact, contact->objectId());
        }
    }
    return saveAll(store_);
}
