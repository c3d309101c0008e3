// Fuzz target: the address-book server's reply (its decoding included) and the journal reader.
// A decoded reply is always UTF-8. A journal read back from what the writer made of it is a
// fixed point of writing and reading; replacing entries (put) agrees with a plain list model,
// and a journal written before the replacements (each entry's element kept) is written after
// them as a journal of the same entries made afresh.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include <QByteArrayView>

#include "LMDataMgr/sync/SyncProtocol.h"

using namespace lumora::sync;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    if (const auto text = replyAsUtf8(bytes);
        text && !QByteArrayView(text->data(), qsizetype(text->size())).isValidUtf8())
        __builtin_trap();
    if (const auto reply = parseSyncResult(bytes)) {
        (void)reply->succeeded();
        (void)reply->deletesAll();
        (void)reply->lastTimeStamp();
    }
    if (const auto journal = readJournal(bytes)) {
        const auto once = readJournal(writeJournal(*journal).toStdString());
        if (!once)
            __builtin_trap();
        const auto twice = readJournal(writeJournal(*once).toStdString());
        if (!twice || *twice != *once)
            __builtin_trap();
        // Every entry put again, in order, into the journal and into a model.
        Journal replaced = *journal;
        (void)writeJournal(replaced);
        std::vector<JournalEntry> model = journal->contacts();
        for (const auto& e : journal->contacts()) {
            replaced.put(JournalList::Contacts, e);
            const auto first = std::find_if(model.begin(), model.end(), [&](const JournalEntry& m) {
                return m.id() == e.id();
            });
            if (first != model.end())
                model.erase(first);
            model.push_back(e);
        }
        if (replaced.contacts() != model)
            __builtin_trap();
        Journal afresh;
        for (const auto& e : replaced.groups())
            afresh.append(JournalList::Groups, e);
        for (const auto& e : model)
            afresh.append(JournalList::Contacts, e);
        if (writeJournal(replaced) != writeJournal(afresh))
            __builtin_trap();
    }
    return 0;
}
