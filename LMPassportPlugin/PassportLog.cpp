/*
 * Builds the whole line first, writes it with one call and flushes, so it appears at once.
 */
#include "LMPassportPlugin/PassportLog.h"

#include <cstdio>

namespace lumora::passport {

void log(const QString& line) {
    const QByteArray bytes = (QStringLiteral("[LMPassportPlugin] ") + line + u'\n').toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stderr);
    std::fflush(stderr);
}

}  // namespace lumora::passport
