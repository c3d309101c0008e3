// Fuzz target: the vCard reader. The values it reads must come back unchanged through the writer
// and the reader again.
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
    const QStringList values = readVCard(*text);
    if (values.size() != 15)
        __builtin_trap();
    const QString card = writeVCard(values);
    // The card text between "BEGIN:VCARD\nVERSION:3.0\n" and "END:VCARD\n".
    if (readVCard(QStringView(card).mid(24).chopped(10)) != values)
        __builtin_trap();
    return 0;
}
