/*
 * Joins text and newline into one UTF-8 buffer, so a single fwrite carries the line.
 */
#include "LMDataMgr/Console.h"

#include <cstdio>

namespace lumora {

void consoleLine(const QString& line) {
    const QByteArray bytes = line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stderr);
    std::fflush(stderr);
}

}  // namespace lumora
