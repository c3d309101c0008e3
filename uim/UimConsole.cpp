/*
 * Encodes a line as UTF-8 and writes it out at once.
 */
#include "uim/UimConsole.h"

#include <cstdio>

namespace uim {

void console(const QString& line) {
    const QByteArray bytes = line.toUtf8();
    std::fprintf(stdout, "%s\n", bytes.constData());
    std::fflush(stdout);
}

}  // namespace uim
