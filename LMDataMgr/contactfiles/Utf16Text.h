#pragma once
// The text encoding of contact files: UTF-16 with a byte-order mark.
//
// Pure functions, any thread.
#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>
#include <optional>

namespace lumora::contactfiles {

// The byte-order mark FF FE followed by the text in UTF-16 little-endian order.
QByteArray encodeUtf16LeWithBom(QStringView text);

// Reads UTF-16: a byte-order mark (FF FE little-endian, FE FF big-endian) decides the order and
// is not part of the text; without one the text is read big-endian, the order Unicode gives
// unmarked UTF-16. Nullopt for an odd number of bytes or a surrogate without its partner.
std::optional<QString> decodeUtf16(QByteArrayView bytes);

}  // namespace lumora::contactfiles
