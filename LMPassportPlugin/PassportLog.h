#pragma once
// The plug-in's console lines (standard error, "[LMPassportPlugin] " first, one line each).
// Never hand it a key, a password, an Author or an SMS body: lengths instead.
#include <QString>

namespace lumora::passport {
void log(const QString& line);
}  // namespace lumora::passport
