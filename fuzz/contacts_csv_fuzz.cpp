// Fuzz target: the contact CSV reader (UTF-16 file, header search, records, rows). What it reads
// must come back unchanged through the writer and the reader again.
#include <cstddef>
#include <cstdint>

#include "LMDataMgr/contactfiles/ContactLayouts.h"
#include "LMDataMgr/contactfiles/Utf16Text.h"

using namespace lumora::contactfiles;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto text =
        decodeUtf16(QByteArrayView(reinterpret_cast<const char*>(data), qsizetype(size)));
    if (!text)
        return 0;
    const auto header = findCsvHeader(*text);
    const Layout& l = layout(header ? header->type : FileType::GenericCsv);
    const auto records = splitCsvRecords(QStringView(*text).mid(header ? header->bodyStart : 0));
    for (const auto& record : records) {
        const auto values = readCsvRow(l, record);
        if (!values)
            continue;
        if (values->size() != qsizetype(l.columns.size()))
            __builtin_trap();
        const auto again = splitCsvRecords(joinCsvRow(l, *values));
        if (again.size() != 1 || readCsvRow(l, again[0]) != values)
            __builtin_trap();
    }
    return 0;
}
