#pragma once
// XML property lists (the format of the resources "LMWebUrlConfig", "LMProvinceInfo",
// "Localizable.plist" and of several data files).
//
// Types: dict <-> QVariantMap, array <-> QVariantList, string <-> QString,
// integer <-> qlonglong, real <-> double, true/false <-> bool, date <-> QDateTime (UTC),
// data <-> QByteArray (Base64 in the file).
#include <QByteArray>
#include <QString>
#include <QVariant>
#include <optional>

namespace lumora {

// Parses a property list document; nullopt with a reason in *error on malformed input.
std::optional<QVariant> readPropertyList(const QByteArray& xml, QString* error = nullptr);
std::optional<QVariant> readPropertyListFile(const QString& path, QString* error = nullptr);

// Serialises `value`; nullopt with a reason for types a property list cannot hold (null
// values, other variant types) and for texts with characters XML 1.0 forbids.
std::optional<QByteArray> writePropertyList(const QVariant& value, QString* error = nullptr);
// Writes atomically (see platform/core/AtomicFile.h) with `mode`.
bool writePropertyListFile(const QString& path, const QVariant& value, int mode = 0600,
                           QString* error = nullptr);

}  // namespace lumora
