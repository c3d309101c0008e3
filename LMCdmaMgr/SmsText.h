#pragma once
// Texts of the engine's records as the rest of the suite sees them, and the other way round.
// Pure functions over the record's bytes (the card's data): every field is read within its
// bounds, whatever the record holds.
#include <QString>
#include <QVariantMap>
#include <optional>
#include <string>
#include <string_view>

#include "include/VeltranaAT.h"

namespace lmcdma {

// A C string inside a fixed field: up to its terminating zero or the field's end.
std::string_view fieldText(const char* field, std::size_t size);

// Bytes the engine hands over as text: ASCII as it is; bytes of 0x80 and above are read as
// GBK, the engine's encoding for such texts, and a sequence that is not GBK becomes U+FFFD.
QString engineText(std::string_view bytes);

// "Content": format 6 (UCS-2), the UTF-16 little-endian units up to the first zero unit or the
// end of the field (a long message is handed over whole, up to 1024 units); any other format,
// the field's text up to its zero.
QString messageContent(const _MSG& msg);

// The SMS dictionary: "MsgID" (the record's index), "PhoneNum", "Content", "RecvTime", and
// "Storage" (1 device memory, 2 card) when the record names one.
QVariantMap smsDictionary(const _MSG& msg);

// A text as the engine takes it for sending: ASCII as it is, other characters in GBK (the
// engine sends such a text as UCS-2). Empty when a character has no GBK form.
std::optional<std::string> engineSmsText(const QString& text);

}  // namespace lmcdma
