#pragma once
// The journal entries of one batch of changes (a contact import, a bulk edit), kept encoded in
// a temporary file instead of as entries in memory: a batch of tens of thousands of contacts
// would otherwise hold them all, and then the whole encoded document, at once.
//
// write() gives the journal document of a journal with the batch put into it (as
// Journal::putAll of the batch's own journal would), byte for byte what writeJournal gives for
// that journal, piece by piece.
//
// One thread at a time (the contacts store's caller).
#include <QBuffer>
#include <QString>
#include <QTemporaryFile>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "LMDataMgr/sync/SyncProtocol.h"

namespace lumora::sync {

class JournalBatch {
  public:
    // The entries go to a temporary file in `folder` (created 0600, removed with the batch);
    // where none can be made or written, to memory.
    explicit JournalBatch(const QString& folder);
    JournalBatch(const JournalBatch&) = delete;
    JournalBatch& operator=(const JournalBatch&) = delete;

    // Replaces the record's entry in the batch (Journal::put).
    void put(JournalList which, const JournalEntry& entry);
    bool isEmpty() const { return items_[0].empty() && items_[1].empty(); }
    // The entries put, superseded ones included.
    std::size_t count() const { return items_[0].size() + items_[1].size(); }

    // Hands `sink` the document of `journal` with this batch put into it; false when the sink
    // refused a piece or an entry could not be stored or read back.
    bool write(const Journal& journal, const std::function<bool(std::string_view)>& sink);
    // The batch alone as a journal (for when the document could not be written); nullopt when
    // an entry could not be stored or read back.
    std::optional<Journal> entries();

  private:
    struct Item {
        QString id;
        qint64 offset = 0;
        qint64 size = 0;
        bool superseded = false;  // a later entry of the batch replaced it
    };
    bool store(const QByteArray& bytes, qint64* offset);
    bool readItem(const Item& item, QByteArray& out);

    std::unique_ptr<QIODevice> device_;
    qint64 end_ = 0;
    // Per list (JournalList as index): the entries in order, and the last one of each record.
    std::vector<Item> items_[2];
    std::unordered_map<QString, std::size_t> latest_[2];
    QByteArray buffer_;
    bool failed_ = false;  // an entry could not be stored: the batch is incomplete
};

}  // namespace lumora::sync
