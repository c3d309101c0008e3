/*
 * Converts text between the engine's byte records and Qt strings, in both directions. Incoming
 * fields are first cut to their bounds and then taken as ASCII or run through iconv from GBK,
 * while UCS-2 message bodies bypass iconv and are put together unit by unit. Outgoing text is all
 * or nothing: one character iconv cannot convert rejects the whole text. No state is kept between
 * calls; a conversion that needs iconv opens its own descriptor.
 */
#include "LMCdmaMgr/SmsText.h"

#include <iconv.h>

#include <cerrno>
#include <cstring>

#include "platform/core/Iconv.h"

namespace lmcdma {
namespace {

using Iconv = lumora::IconvHandle;

bool isAscii(std::string_view s) {
    // The loop variable must be unsigned: as a signed char, a byte such as 0xB2 would be negative
    // and pass as ASCII.
    for (unsigned char c : s)
        if (c >= 0x80)
            return false;
    return true;
}

}  // namespace

std::string_view fieldText(const char* field, std::size_t size) {
    return std::string_view(field, ::strnlen(field, size));
}

QString engineText(std::string_view bytes) {
    if (isAscii(bytes))
        return QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()));
    Iconv cd("UTF-8", "GBK");
    if (!cd.ok())
        return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
    std::string out;
    char buf[256];
    char* in = const_cast<char*>(bytes.data());
    std::size_t inLeft = bytes.size();
    // Each pass converts at most one buffer's worth. iconv moves in and inLeft itself, so after
    // E2BIG the next pass resumes where this one stopped.
    while (inLeft > 0) {
        char* o = buf;
        std::size_t oLeft = sizeof buf;
        const std::size_t r = ::iconv(cd.get(), &in, &inLeft, &o, &oLeft);
        out.append(buf, static_cast<std::size_t>(o - buf));
        if (r != static_cast<std::size_t>(-1))
            continue;
        if (errno == E2BIG)
            continue;
        // EILSEQ or EINVAL (a sequence cut at the end): one replacement, then the next byte.
        out += "\xEF\xBF\xBD";
        // Dropping a single byte lets decoding pick up again at once: FF 41 gives U+FFFD and then
        // "A".
        ++in;
        --inLeft;
        ::iconv(cd.get(), nullptr, nullptr, nullptr, nullptr);
    }
    return QString::fromUtf8(out.data(), static_cast<qsizetype>(out.size()));
}

QString messageContent(const _MSG& msg) {
    if (msg.iFormat == DV_FORMAT_UCS2) {
        const auto* bytes = reinterpret_cast<const unsigned char*>(msg.szText);
        constexpr std::size_t kUnits = sizeof msg.szText / 2;
        QString text;
        text.reserve(static_cast<qsizetype>(kUnits));
        for (std::size_t i = 0; i < kUnits; ++i) {
            // Low byte first, whatever the host's byte order: 2D 4E gives 0x4E2D.
            const char16_t unit = static_cast<char16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
            if (unit == 0)
                break;
            text.append(QChar(unit));
        }
        return text;
    }
    return engineText(fieldText(msg.szText, sizeof msg.szText));
}

QVariantMap smsDictionary(const _MSG& msg) {
    QVariantMap d;
    d.insert(QStringLiteral("MsgID"), msg.iIndex);
    d.insert(QStringLiteral("PhoneNum"), engineText(fieldText(msg.szNumber, sizeof msg.szNumber)));
    d.insert(QStringLiteral("Content"), messageContent(msg));
    d.insert(QStringLiteral("RecvTime"), engineText(fieldText(msg.szTime, sizeof msg.szTime)));
    // Where the message is kept, so it is deleted from its own storage.
    if (msg.iStorage == DV_MEMORY_DEVICE || msg.iStorage == DV_MEMORY_CARD)
        d.insert(QStringLiteral("Storage"), msg.iStorage);
    return d;
}

std::optional<std::string> engineSmsText(const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    const std::string_view bytes(utf8.constData(), static_cast<std::size_t>(utf8.size()));
    if (isAscii(bytes))
        return std::string(bytes);
    Iconv cd("GBK", "UTF-8");
    if (!cd.ok())
        return std::nullopt;
    std::string out;
    char buf[256];
    char* in = const_cast<char*>(bytes.data());
    std::size_t inLeft = bytes.size();
    while (inLeft > 0) {
        char* o = buf;
        std::size_t oLeft = sizeof buf;
        const std::size_t r = ::iconv(cd.get(), &in, &inLeft, &o, &oLeft);
        out.append(buf, static_cast<std::size_t>(o - buf));
        // A full buffer is the one error that goes on to another pass.
        if (r == static_cast<std::size_t>(-1) && errno != E2BIG)
            return std::nullopt;
    }
    return out;
}

}  // namespace lmcdma
