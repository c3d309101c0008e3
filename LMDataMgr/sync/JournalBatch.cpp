/*
 * Encodes an entry once, appends the bytes to a device and keeps just its id, offset and size in
 * memory; the merged document is later streamed by copying those bytes. put() relies on store(),
 * which moves from temporary file to memory when a write fails, without changing any offset.
 * Writing and reading share the device's single position, so each seeks to its place first. A
 * failed store marks the whole batch unusable for write() and entries().
 */
#include "LMDataMgr/sync/JournalBatch.h"

#include <QFile>

namespace lumora::sync {
namespace {

int index(JournalList which) {
    return which == JournalList::Groups ? 0 : 1;
}

}  // namespace

JournalBatch::JournalBatch(const QString& folder) {
    auto file = std::make_unique<QTemporaryFile>(folder + QStringLiteral("/syncBatch-XXXXXX"));
    if (file->open()) {
        file->setPermissions(QFile::ReadOwner | QFile::WriteOwner);
        device_ = std::move(file);
        return;
    }
    auto memory = std::make_unique<QBuffer>();
    memory->open(QIODevice::ReadWrite);
    device_ = std::move(memory);
}

// end_ advances after a complete write and so marks the end of valid bytes: entries of 100 and 120
// bytes get offsets 0 and 100, and the next gets 220.
bool JournalBatch::store(const QByteArray& bytes, qint64* offset) {
    // A seek empties the file's write buffer: only after a read.
    if ((device_->pos() == end_ || device_->seek(end_)) && device_->write(bytes) == bytes.size()) {
        *offset = end_;
        end_ += bytes.size();
        return true;
    }
    // The file cannot take more (a full disk): what it holds moves to memory, and the batch
    // goes on there, so no change is lost.
    QByteArray held;
    if (!device_->seek(0))
        return false;
    // Reading exactly end_ bytes leaves out any part of the new entry that the failed write left
    // behind.
    held = device_->read(end_);
    if (held.size() != end_)
        return false;
    auto memory = std::make_unique<QBuffer>();
    // QBuffer ignores setData() once open, so the data goes in first.
    memory->setData(held);
    memory->open(QIODevice::ReadWrite);
    device_ = std::move(memory);
    if (!device_->seek(end_) || device_->write(bytes) != bytes.size())
        return false;
    *offset = end_;
    end_ += bytes.size();
    return true;
}

void JournalBatch::put(JournalList which, const JournalEntry& entry) {
    const int w = index(which);
    buffer_.clear();
    appendJournalEntry(buffer_, which, entry);
    Item item{entry.id(), 0, buffer_.size(), false};
    if (!store(buffer_, &item.offset))
        failed_ = true;
    if (const auto it = latest_[w].find(item.id); it != latest_[w].end()) {
        // Putting A, B, A leaves three items with the first superseded, so the output order is B,
        // A: a replaced record moves to the end.
        items_[w][it->second].superseded = true;
        it->second = items_[w].size();
    } else {
        latest_[w].emplace(item.id, items_[w].size());
    }
    items_[w].push_back(std::move(item));
}

bool JournalBatch::readItem(const Item& item, QByteArray& out) {
    if (!device_->seek(item.offset))
        return false;
    out = device_->read(item.size);
    return out.size() == item.size;
}

// Reads the batch without changing it, so it can run again, as entries() does after a failed write
// to the file.
bool JournalBatch::write(const Journal& journal,
                         const std::function<bool(std::string_view)>& sink) {
    auto give = [&](const QByteArray& bytes) {
        return sink(std::string_view(bytes.constData(), std::size_t(bytes.size())));
    };
    if (failed_ || !sink(kJournalHead))
        return false;
    QByteArray piece;
    for (const JournalList which : {JournalList::Groups, JournalList::Contacts}) {
        const int w = index(which);
        // Journal::put removes the first entry of the record; later ones (a file made so)
        // stay.
        std::unordered_map<QString, bool> replaced;
        // False means that the journal's entry is still to be dropped. With A, A, B in the journal
        // and a new A in the batch, the output is A, B, new A.
        for (const auto& [id, at] : latest_[w])
            replaced.emplace(id, false);
        const bool given =
            journal.forEachEncoded(which, [&](const JournalEntry& e, const QByteArray& encoded) {
                if (const auto it = replaced.find(e.id()); it != replaced.end() && !it->second) {
                    it->second = true;
                    return true;
                }
                return give(encoded);
            });
        if (!given)
            return false;
        for (const Item& item : items_[w]) {
            if (item.superseded)
                continue;
            if (!readItem(item, piece) || !give(piece))
                return false;
        }
        if (!sink(which == JournalList::Groups ? kJournalBetweenLists : kJournalTail))
            return false;
    }
    return true;
}

std::optional<Journal> JournalBatch::entries() {
    QByteArray document;
    // Merging into an empty journal leaves the batch's entries alone; they are then parsed back
    // from the document.
    const bool ok = write(Journal{}, [&](std::string_view piece) {
        document.append(piece.data(), qsizetype(piece.size()));
        return true;
    });
    if (!ok)
        return std::nullopt;
    return readJournal(std::string_view(document.constData(), std::size_t(document.size())));
}

}  // namespace lumora::sync
