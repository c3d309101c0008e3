#pragma once
// Keeping a damaged file instead of overwriting it.
#include <QString>
#include <QStringList>

namespace lumora {

// Renames `path` to "<path>.broken-<YYYYMMDD-HHMMSS>" (local time of Clock::current(), with
// "-2", "-3", ... added when that name is taken) and each existing companion
// "<path><suffix>" to "<new path><suffix>", so a store keeps its journal beside it.
// Returns the new path, or an empty text (and `error` set) when `path` could not be renamed.
QString moveAside(const QString& path, const QStringList& companionSuffixes = {},
                  QString* error = nullptr);

}  // namespace lumora
