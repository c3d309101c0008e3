/*
 * Converts text to marked little-endian UTF-16 and strictly back again. Both directions go unit by
 * unit through Qt's endian helpers, so the bytes mean the same on hosts of either byte order.
 */
#include "LMDataMgr/contactfiles/Utf16Text.h"

#include <QtEndian>

namespace lumora::contactfiles {

QByteArray encodeUtf16LeWithBom(QStringView text) {
    QByteArray out;
    // Two bytes for the mark and two per QChar: "A" becomes FF FE 41 00.
    out.resize(2 + text.size() * 2);
    char* p = out.data();
    *p++ = char(0xFF);
    *p++ = char(0xFE);
    for (const QChar c : text) {
        qToLittleEndian<quint16>(c.unicode(), p);
        p += 2;
    }
    return out;
}

std::optional<QString> decodeUtf16(QByteArrayView bytes) {
    if (bytes.size() % 2 != 0)
        return std::nullopt;
    const auto* p = reinterpret_cast<const uchar*>(bytes.data());
    qsizetype n = bytes.size();
    bool little = false;
    if (n >= 2 && p[0] == 0xFF && p[1] == 0xFE) {
        little = true;
        p += 2;
        n -= 2;
    } else if (n >= 2 && p[0] == 0xFE && p[1] == 0xFF) {
        p += 2;
        n -= 2;
    }
    QString out(n / 2, Qt::Uninitialized);
    QChar* dst = out.data();
    for (qsizetype i = 0; i < n; i += 2)
        *dst++ = QChar(little ? qFromLittleEndian<quint16>(p + i) : qFromBigEndian<quint16>(p + i));

    // Pairing is checked on the decoded units: a pair such as D83D DE00 is stepped over as one, so
    // its low half is not taken for a stray.
    const QChar* s = out.constData();
    const qsizetype len = out.size();
    for (qsizetype i = 0; i < len; ++i) {
        if (s[i].isHighSurrogate()) {
            if (i + 1 >= len || !s[i + 1].isLowSurrogate())
                return std::nullopt;
            ++i;
        } else if (s[i].isLowSurrogate()) {
            return std::nullopt;
        }
    }
    return out;
}

}  // namespace lumora::contactfiles
