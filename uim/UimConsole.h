#pragma once
// The UIM manager's console lines (standard output, one line each, flushed). Never a PIN, PUK
// or message text: lengths, counts and identifiers only.
#include <QString>

namespace uim {
void console(const QString& line);
}  // namespace uim
