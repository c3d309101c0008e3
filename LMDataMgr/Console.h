#pragma once
// The data store's console lines (standard error, one line each, flushed). Never hand it a
// password, token or SMS body: name lengths instead.
#include <QString>

namespace lumora {

void consoleLine(const QString& line);

}  // namespace lumora
